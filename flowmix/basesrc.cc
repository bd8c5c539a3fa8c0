// What every source shares: one streaming thread that makes buffers and
// pushes them downstream, paced by the clock when the source is live, and
// ended by an end-of-stream request.
#include "internal.h"

// Does nothing when the element has no source pad.
static void push_eos(FmxElement *self) {
  FmxPad *pad = fmx_element_get_src_pad(self);
  if (pad) fmx_pad_push_event(pad, fmx_event_new_eos());
}

// Waits until the buffer's end has been reached on the clock. FALSE when the
// wait was cut short by a flush or an end-of-stream request.
static gboolean wait_for_capture(FmxElement *self, FmxBuffer *buf) {
  FmxSourceRuntime *rt = &self->source;
  // A buffer that lacks either a time stamp or a duration is pushed at once.
  if (!FMX_CLOCK_TIME_IS_VALID(buf->timestamp) || !FMX_CLOCK_TIME_IS_VALID(buf->duration)) return TRUE;
  // A live buffer is due when its end is reached. For example, time stamp 0 and duration 20 ms
  // make it due at 20 ms of running time.
  FmxClockTime due = buf->timestamp + buf->duration;
  g_mutex_lock(&rt->lock);
  gboolean ok = TRUE;
  for (;;) {
    if (rt->flushing || rt->eos_requested) {
      ok = FALSE;
      break;
    }
    if (!rt->playing) {
      g_cond_wait(&rt->cond, &rt->lock);
      continue;
    }
    FmxClockTime now = fmx_element_get_running_time(self);
    if (now >= due) break;
    // Uses the same nanosecond-to-microsecond deadline as the sink, rounded up by 1 µs. Each wake
    // rechecks the flush flag, the end-of-stream request and the running time.
    g_cond_wait_until(&rt->cond, &rt->lock, g_get_monotonic_time() + (gint64)((due - now) / 1000) + 1);
  }
  g_mutex_unlock(&rt->lock);
  return ok;
}

static gpointer source_loop(gpointer data) {
  FmxElement *self = FMX_ELEMENT(data);
  FmxSourceRuntime *rt = &self->source;
  const FmxElementDesc *desc = fmx_element_get_desc(self);
  FmxPad *pad = fmx_element_get_src_pad(self);
  for (;;) {
    g_mutex_lock(&rt->lock);
    while (rt->live && !rt->playing && !rt->flushing && !rt->eos_requested) g_cond_wait(&rt->cond, &rt->lock);
    gboolean flushing = rt->flushing;
    gboolean eos = rt->eos_requested;
    g_mutex_unlock(&rt->lock);
    // A flush ends the thread without sending end of stream. A requested end of stream is first
    // pushed downstream.
    if (flushing) break;
    if (eos) {
      push_eos(self);
      break;
    }
    FmxBuffer *buf = NULL;
    FmxFlowReturn ret = desc->create(self, &buf);
    // The source's own end and any create failure both finish the stream with an EOS event.
    if (ret == FMX_FLOW_EOS) {
      push_eos(self);
      break;
    }
    if (ret != FMX_FLOW_OK) {
      push_eos(self);
      break;
    }
    // A wait that was cut short drops the buffer instead of pushing it late.
    if (rt->live && !wait_for_capture(self, buf)) {
      fmx_buffer_unref(buf);
      continue;  // the top of the loop tells a flush from an end-of-stream request
    }
    ret = fmx_pad_push(pad, buf);
    if (ret == FMX_FLOW_OK) continue;
    // FMX_FLOW_FLUSHING and FMX_FLOW_EOS from downstream end the loop quietly. Any other flow
    // result posts an element error and then sends EOS.
    if (ret == FMX_FLOW_FLUSHING || ret == FMX_FLOW_EOS) break;
    FMX_ELEMENT_ERROR(self, FMX_STREAM_ERROR, FMX_STREAM_ERROR_FAILED, g_strdup("Internal data flow error."),
                      g_strdup_printf("streaming task paused, reason %s (%d)", fmx_flow_get_name(ret), ret));
    push_eos(self);
    break;
  }
  return NULL;
}

FmxStateChangeReturn fmx_source_change_state(FmxElement *self, FmxState from, FmxState to) {
  FmxSourceRuntime *rt = &self->source;
  const FmxElementDesc *desc = fmx_element_get_desc(self);
  if (from == FMX_STATE_READY && to == FMX_STATE_PAUSED) {
    g_mutex_lock(&rt->lock);
    rt->flushing = FALSE;
    rt->playing = FALSE;
    rt->eos_requested = FALSE;
    // Liveness is decided once per READY to PAUSED. Without an is_live hook the source is not
    // live.
    rt->live = desc->is_live && desc->is_live(self);
    g_mutex_unlock(&rt->lock);
    // The streaming thread starts here, named after the element. A live source reports NO_PREROLL
    // because it makes no data for the sinks until PLAYING.
    rt->thread = g_thread_new(self->object.name, source_loop, self);
    return rt->live ? FMX_STATE_CHANGE_NO_PREROLL : FMX_STATE_CHANGE_SUCCESS;
  }
  if (from == FMX_STATE_PAUSED && to == FMX_STATE_READY) {
    g_mutex_lock(&rt->lock);
    rt->flushing = TRUE;
    g_cond_broadcast(&rt->cond);
    g_mutex_unlock(&rt->lock);
    // The join waits for source_loop to leave, so no buffer is created after this change returns.
    if (rt->thread) g_thread_join(rt->thread);
    rt->thread = NULL;
    return FMX_STATE_CHANGE_SUCCESS;
  }
  if (from == FMX_STATE_PAUSED || from == FMX_STATE_PLAYING) {
    g_mutex_lock(&rt->lock);
    rt->playing = to == FMX_STATE_PLAYING;
    g_cond_broadcast(&rt->cond);
    gboolean live = rt->live;
    g_mutex_unlock(&rt->lock);
    // A live source going back to PAUSED reports NO_PREROLL again.
    return live && to == FMX_STATE_PAUSED ? FMX_STATE_CHANGE_NO_PREROLL : FMX_STATE_CHANGE_SUCCESS;
  }
  return FMX_STATE_CHANGE_SUCCESS;
}

// Returns FALSE when no streaming thread exists. Otherwise the thread pushes EOS the next time it
// passes the top of its loop, which also covers a thread waking from a capture wait.
gboolean fmx_source_send_eos(FmxElement *self) {
  FmxSourceRuntime *rt = &self->source;
  g_mutex_lock(&rt->lock);
  gboolean running = rt->thread != NULL;
  if (running) {
    rt->eos_requested = TRUE;
    g_cond_broadcast(&rt->cond);
  }
  g_mutex_unlock(&rt->lock);
  return running;
}

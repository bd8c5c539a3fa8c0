// What every sink shares: the first buffer (or end of stream) completes the
// preroll; data then waits for PLAYING and, with "sync", for its time on the
// clock; end of stream is reported to the pipeline once playing.
#include "internal.h"

// Blocks until the data may be rendered. FMX_FLOW_FLUSHING when the sink stops.
static FmxFlowReturn wait_until_due(FmxElement *self, FmxClockTime timestamp) {
  FmxSinkRuntime *rt = &self->sink;
  g_mutex_lock(&rt->lock);
  // The first call after READY to PAUSED, whether for a buffer or an end of stream, commits the
  // sink's asynchronous preroll. prerolled keeps later calls from committing again. The lock is
  // dropped for the commit and taken again before the wait loop.
  if (!rt->prerolled && !rt->flushing) {
    rt->prerolled = TRUE;
    g_mutex_unlock(&rt->lock);
    fmx_element_commit_async(self);
    g_mutex_lock(&rt->lock);
  }
  FmxFlowReturn ret = FMX_FLOW_OK;
  for (;;) {
    if (rt->flushing) {
      ret = FMX_FLOW_FLUSHING;
      break;
    }
    // In PAUSED the data is held here. fmx_sink_change_state broadcasts on cond whenever playing
    // or flushing changes.
    if (!rt->playing) {
      g_cond_wait(&rt->cond, &rt->lock);
      continue;
    }
    // Without sync, or without a valid time stamp (end of stream passes FMX_CLOCK_TIME_NONE), data
    // goes through as soon as the sink plays.
    if (!rt->sync || !FMX_CLOCK_TIME_IS_VALID(timestamp)) break;
    FmxClockTime now = fmx_element_get_running_time(self);
    if (now >= timestamp) break;
    // Times are in nanoseconds and the deadline is in microseconds. For example, 1500 ns still to
    // go gives 1 + 1 = 2 µs. Each wake, including an early one caused by a broadcast, rereads the
    // running time.
    g_cond_wait_until(&rt->cond, &rt->lock, g_get_monotonic_time() + (gint64)((timestamp - now) / 1000) + 1);
  }
  g_mutex_unlock(&rt->lock);
  return ret;
}

// Takes over the caller's buffer reference and drops it on every path. Once the sink has received
// end of stream, further buffers get FMX_FLOW_EOS without rendering.
FmxFlowReturn fmx_sink_chain(FmxPad *pad, FmxBuffer *buf) {
  FmxElement *self = fmx_pad_get_parent_element(pad);
  FmxFlowReturn ret = wait_until_due(self, buf->timestamp);
  if (ret == FMX_FLOW_OK && self->sink.eos) ret = FMX_FLOW_EOS;
  const FmxElementDesc *desc = fmx_element_get_desc(self);
  if (ret == FMX_FLOW_OK && desc->render) ret = desc->render(self, buf);
  fmx_buffer_unref(buf);
  return ret;
}

gboolean fmx_sink_event(FmxPad *pad, FmxEvent *event) {
  FmxElement *self = fmx_pad_get_parent_element(pad);
  const FmxElementDesc *desc = fmx_element_get_desc(self);
  if (event->type == FMX_EVENT_TAG && event->tags)
    fmx_element_post_message(self, fmx_message_new_tag(FMX_OBJECT(self), fmx_tag_list_copy(event->tags)));
  if (event->type == FMX_EVENT_EOS) {
    // End of stream waits for preroll and for PLAYING, but not for the clock. A flush while
    // waiting drops the event and returns FALSE.
    if (wait_until_due(self, FMX_CLOCK_TIME_NONE) != FMX_FLOW_OK) {
      fmx_event_unref(event);
      return FALSE;
    }
    g_mutex_lock(&self->sink.lock);
    self->sink.eos = TRUE;
    g_mutex_unlock(&self->sink.lock);
  }
  // The subclass hook gets its own reference; the EOS message is posted only after the hook
  // returns.
  gboolean ok = desc->event ? desc->event(self, pad, fmx_event_ref(event)) : TRUE;
  if (event->type == FMX_EVENT_EOS) fmx_element_post_message(self, fmx_message_new_eos(FMX_OBJECT(self)));
  fmx_event_unref(event);
  return ok;
}

FmxStateChangeReturn fmx_sink_change_state(FmxElement *self, FmxState from, FmxState to) {
  FmxSinkRuntime *rt = &self->sink;
  g_mutex_lock(&rt->lock);
  // Leaving READY clears every flag. The change stays ASYNC until the first buffer or end of
  // stream commits it in wait_until_due.
  if (from == FMX_STATE_READY && to == FMX_STATE_PAUSED) {
    rt->flushing = FALSE;
    rt->prerolled = FALSE;
    rt->eos = FALSE;
    rt->playing = FALSE;
  } else if (to == FMX_STATE_READY) {
    // Setting flushing releases every waiter in wait_until_due with FMX_FLOW_FLUSHING.
    rt->flushing = TRUE;
    rt->playing = FALSE;
  } else {
    rt->playing = to == FMX_STATE_PLAYING;
  }
  g_cond_broadcast(&rt->cond);
  g_mutex_unlock(&rt->lock);
  if (from == FMX_STATE_READY && to == FMX_STATE_PAUSED) {
    fmx_state_lock();
    fmx_element_mark_async_locked(self);
    fmx_state_unlock();
    return FMX_STATE_CHANGE_ASYNC;
  }
  return FMX_STATE_CHANGE_SUCCESS;
}

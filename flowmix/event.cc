// Events travel downstream with the data: end of stream, tags, and a new
// segment that moves a writer's position (to complete headers).
#include "internal.h"

// The trace is registered once, on first use, and shared by all events.
static FmxTrace *event_trace() {
  static FmxTrace *trace = fmx_trace_register("FmxEvent");
  return trace;
}

static FmxEvent *event_new(FmxEventType type) {
  // Zeroed memory leaves tags NULL and format FMX_FORMAT_UNDEFINED for kinds that do not set them.
  // The caller holds the one reference.
  auto *event = g_new0(FmxEvent, 1);
  event->refcount = 1;
  event->type = type;
  fmx_trace_new(event_trace(), event);
  return event;
}

FmxEvent *fmx_event_new_eos(void) { return event_new(FMX_EVENT_EOS); }

FmxEvent *fmx_event_new_tag(FmxTagList *tags) {
  FmxEvent *event = event_new(FMX_EVENT_TAG);
  // The event owns the list from here on and frees it when the last reference goes.
  event->tags = tags;
  return event;
}

FmxEvent *fmx_event_new_new_segment(FmxFormat format, gint64 start) {
  FmxEvent *event = event_new(FMX_EVENT_NEWSEGMENT);
  event->format = format;
  event->start = start;
  return event;
}

FmxEvent *fmx_event_ref(FmxEvent *event) {
  g_atomic_int_inc(&event->refcount);
  return event;
}

void fmx_event_unref(FmxEvent *event) {
  // NULL is accepted. Only the call that drops the last reference frees the event.
  if (!event || !g_atomic_int_dec_and_test(&event->refcount)) return;
  fmx_trace_free(event_trace(), event);
  if (event->tags) fmx_tag_list_free(event->tags);
  g_free(event);
}

FmxEventType fmx_event_get_type(const FmxEvent *event) { return event->type; }
// The list stays owned by the event and is valid only while the event lives.
const FmxTagList *fmx_event_parse_tag(const FmxEvent *event) { return event->tags; }

void fmx_event_parse_new_segment(const FmxEvent *event, FmxFormat *format, gint64 *start) {
  // Either output pointer may be NULL to skip that value.
  if (format) *format = event->format;
  if (start) *start = event->start;
}

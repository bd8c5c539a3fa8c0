// nullsink: takes everything and drops it; "last-message" describes what
// came last unless "silent" is set.
#include "../internal.h"

namespace {

struct NullSink {
  FmxElement element;
  gboolean silent;
  // Holds the string from the latest set_last_message; owned here and freed on replacement or
  // finalize.
  char *last_message;  // guarded by the object lock
};

enum { PROP_0, PROP_SYNC, PROP_SILENT, PROP_LAST_MESSAGE };
constexpr GParamFlags rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
// Kept from install so set_last_message can notify without looking the property up by name.
GParamSpec *last_message_pspec;

void install(GObjectClass *klass) {
  g_object_class_install_property(klass, PROP_SYNC,
                                  g_param_spec_boolean("sync", "Sync", "Wait for each buffer's time", FALSE, rw));
  g_object_class_install_property(klass, PROP_SILENT,
                                  g_param_spec_boolean("silent", "Silent", "Do not update last-message", FALSE, rw));
  // The property is read-only, so set_property has no case for it.
  last_message_pspec = g_param_spec_string("last-message", "Last message", "What the sink received last", NULL,
                                           static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_property(klass, PROP_LAST_MESSAGE, last_message_pspec);
}

void finalize(FmxElement *element) { g_free(reinterpret_cast<NullSink *>(element)->last_message); }

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<NullSink *>(object);
  if (id == PROP_SYNC)
    self->element.sink.sync = g_value_get_boolean(value);
  else if (id == PROP_SILENT)
    self->silent = g_value_get_boolean(value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<NullSink *>(object);
  switch (id) {
    case PROP_SYNC: g_value_set_boolean(value, self->element.sink.sync); break;
    case PROP_SILENT: g_value_set_boolean(value, self->silent); break;
    case PROP_LAST_MESSAGE:
      g_mutex_lock(&self->element.object.lock);
      g_value_set_string(value, self->last_message);
      g_mutex_unlock(&self->element.object.lock);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Takes ownership of text and frees the previous message.
void set_last_message(NullSink *self, char *text) {
  g_mutex_lock(&self->element.object.lock);
  g_free(self->last_message);
  self->last_message = text;
  g_mutex_unlock(&self->element.object.lock);
  // Notification happens after unlocking, because a handler that reads last-message goes through
  // get_property, which takes the same non-recursive mutex.
  g_object_notify_by_pspec(G_OBJECT(self), last_message_pspec);
}

// Formats as h:mm:ss plus a nine-digit remainder of FMX_SECOND. 3725 seconds plus 5 units gives
// "1:02:05.000000005". Hours do not wrap at 24. Invalid times yield "none". The caller frees the
// result.
char *format_time(FmxClockTime t) {
  if (!FMX_CLOCK_TIME_IS_VALID(t)) return g_strdup("none");
  return g_strdup_printf("%u:%02u:%02u.%09u", (guint)(t / (FMX_SECOND * 3600)), (guint)(t / (FMX_SECOND * 60) % 60),
                         (guint)(t / FMX_SECOND % 60), (guint)(t % FMX_SECOND));
}

FmxFlowReturn render(FmxElement *element, FmxBuffer *buf) {
  auto *self = reinterpret_cast<NullSink *>(element);
  // With silent set, no string is built at all, so the per-buffer cost is skipped.
  if (self->silent) return FMX_FLOW_OK;
  char *ts = format_time(fmx_buffer_get_timestamp(buf));
  char *dur = format_time(fmx_buffer_get_duration(buf));
  set_last_message(self, g_strdup_printf("chain   ******* (%s:sink) (%" G_GSIZE_FORMAT " bytes, timestamp: %s, duration: %s)",
                                         element->object.name, fmx_buffer_get_size(buf), ts, dur));
  g_free(ts);
  g_free(dur);
  return FMX_FLOW_OK;
}

gboolean event(FmxElement *element, FmxPad *, FmxEvent *ev) {
  auto *self = reinterpret_cast<NullSink *>(element);
  if (!self->silent) {
    // The table is indexed directly by the event type value, so its order must follow those
    // values.
    static constexpr const char *names[] = {"", "eos", "tag", "newsegment"};
    set_last_message(self, g_strdup_printf("event   ******* (%s:sink) E (type: %s)", element->object.name,
                                           names[fmx_event_get_type(ev)]));
  }
  // Every event is consumed here and reported as handled, so nothing travels further.
  fmx_event_unref(ev);
  return TRUE;
}

const FmxPadTemplate templates[] = {{"sink", FMX_PAD_SINK, FALSE, NULL}};

}  // namespace

extern const FmxElementDesc fmx_nullsink_desc = {
    .factory = "nullsink",
    .type_name = "FmxNullSink",
    .instance_size = sizeof(NullSink),
    .role = FmxElementRole::sink,
    .templates = templates,
    .n_templates = G_N_ELEMENTS(templates),
    .install_properties = install,
    .finalize = finalize,
    .set_property = set_property,
    .get_property = get_property,
    .event = event,
    .render = render,
};

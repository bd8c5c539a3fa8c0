// passthru: hands data on unchanged, and on request raises an error, a
// warning, an info message, end of stream or another bus message after N
// buffers, so every reaction to the bus can be exercised.
#include "../internal.h"

namespace {

// The integer values of these kinds are the GEnum values registered in kind_type, so their order
// must match that table.
enum class Kind { none, latency, clock_lost, missing_plugin, request_playing, buffering };

// Each *_after field is a 1-based buffer number compared with count, and -1 or 0 never match since
// count is at least 1. count resets at READY→PAUSED.
struct PassThru {
  FmxElement element;
  gint error_after, warning_after, info_after, eos_after, message_after;
  Kind message_kind;
  gboolean drop_eos;
  gint sleep_time;  // microseconds per buffer
  gint count;
};

enum {
  PROP_0,
  PROP_ERROR_AFTER,
  PROP_WARNING_AFTER,
  PROP_INFO_AFTER,
  PROP_EOS_AFTER,
  PROP_MESSAGE_AFTER,
  PROP_MESSAGE_KIND,
  PROP_DROP_EOS,
  PROP_SLEEP_TIME
};

// Registers the enum once, even with concurrent callers, through g_once_init_enter/leave. The
// values table must stay zero-terminated.
GType kind_type() {
  static gsize type_id;
  static const GEnumValue values[] = {
      {(gint)Kind::none, "None", "none"},
      {(gint)Kind::latency, "Latency", "latency"},
      {(gint)Kind::clock_lost, "Clock lost", "clock-lost"},
      {(gint)Kind::missing_plugin, "Missing plugin", "missing-plugin"},
      {(gint)Kind::request_playing, "Request PLAYING", "request-playing"},
      {(gint)Kind::buffering, "Buffering", "buffering"},
      {0, NULL, NULL},
  };
  if (g_once_init_enter(&type_id)) g_once_init_leave(&type_id, g_enum_register_static("FmxPassThruMessage", values));
  return type_id;
}

constexpr GParamFlags rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

// Every threshold shares the range -1..G_MAXINT with default -1; the property name doubles as its
// nick.
GParamSpec *after_spec(const char *name, const char *what) {
  return g_param_spec_int(name, name, what, -1, G_MAXINT, -1, rw);
}

void install(GObjectClass *klass) {
  g_object_class_install_property(klass, PROP_ERROR_AFTER, after_spec("error-after", "Fail at this buffer (-1 = never)"));
  g_object_class_install_property(klass, PROP_WARNING_AFTER,
                                  after_spec("warning-after", "Post a warning at this buffer (-1 = never)"));
  g_object_class_install_property(klass, PROP_INFO_AFTER,
                                  after_spec("info-after", "Post an info message at this buffer (-1 = never)"));
  g_object_class_install_property(klass, PROP_EOS_AFTER,
                                  after_spec("eos-after", "End the stream at this buffer (-1 = never)"));
  g_object_class_install_property(klass, PROP_MESSAGE_AFTER,
                                  after_spec("message-after", "Post message-kind at this buffer (-1 = never)"));
  g_object_class_install_property(klass, PROP_MESSAGE_KIND,
                                  g_param_spec_enum("message-kind", "Message kind", "What message-after posts",
                                                    kind_type(), 0, rw));
  g_object_class_install_property(klass, PROP_DROP_EOS,
                                  g_param_spec_boolean("drop-eos", "Drop EOS", "Swallow end of stream", FALSE, rw));
  g_object_class_install_property(
      klass, PROP_SLEEP_TIME,
      g_param_spec_int("sleep-time", "Sleep time", "Microseconds to wait per buffer", 0, G_MAXINT, 0, rw));
}

// Maps each integer property id to its field so set and get share one path; other ids return NULL
// and fall through to the enum and boolean checks.
gint *int_field(PassThru *self, guint id) {
  switch (id) {
    case PROP_ERROR_AFTER: return &self->error_after;
    case PROP_WARNING_AFTER: return &self->warning_after;
    case PROP_INFO_AFTER: return &self->info_after;
    case PROP_EOS_AFTER: return &self->eos_after;
    case PROP_MESSAGE_AFTER: return &self->message_after;
    case PROP_SLEEP_TIME: return &self->sleep_time;
    default: return NULL;
  }
}

void init(FmxElement *element) {
  auto *self = reinterpret_cast<PassThru *>(element);
  // All thresholds start at -1 so that nothing fires unless asked.
  self->error_after = self->warning_after = self->info_after = self->eos_after = self->message_after = -1;
}

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<PassThru *>(object);
  if (gint *field = int_field(self, id))
    *field = g_value_get_int(value);
  else if (id == PROP_MESSAGE_KIND)
    self->message_kind = static_cast<Kind>(g_value_get_enum(value));
  else if (id == PROP_DROP_EOS)
    self->drop_eos = g_value_get_boolean(value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<PassThru *>(object);
  if (gint *field = int_field(self, id))
    g_value_set_int(value, *field);
  else if (id == PROP_MESSAGE_KIND)
    g_value_set_enum(value, (gint)self->message_kind);
  else if (id == PROP_DROP_EOS)
    g_value_set_boolean(value, self->drop_eos);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

FmxStateChangeReturn change_state(FmxElement *element, FmxState from, FmxState to) {
  if (from == FMX_STATE_READY && to == FMX_STATE_PAUSED) reinterpret_cast<PassThru *>(element)->count = 0;
  return FMX_STATE_CHANGE_SUCCESS;
}

// Posts the message chosen by message-kind from this element. buffering posts two messages, 50
// then 100, in that order.
void post_requested_message(PassThru *self) {
  FmxElement *element = &self->element;
  FmxObject *src = FMX_OBJECT(element);
  switch (self->message_kind) {
    case Kind::none: break;
    case Kind::latency: fmx_element_post_message(element, fmx_message_new_latency(src)); break;
    case Kind::clock_lost:
      fmx_element_post_message(element, fmx_message_new_clock_lost(src, fmx_system_clock_get()));
      break;
    case Kind::missing_plugin:
      fmx_element_post_message(
          element, fmx_message_new_element(src, fmx_structure_new("missing-plugin", "name", G_TYPE_STRING,
                                                                  "Frobnicator decoder", NULL)));
      break;
    case Kind::request_playing:
      fmx_element_post_message(element, fmx_message_new_request_state(src, FMX_STATE_PLAYING));
      break;
    case Kind::buffering:
      fmx_element_post_message(element, fmx_message_new_buffering(src, 50));
      fmx_element_post_message(element, fmx_message_new_buffering(src, 100));
      break;
  }
}

// count is incremented first, so the first buffer is number 1. With error-after 3, buffers 1 and 2
// pass, and the third posts an error, is dropped and returns FLOW_ERROR. Info, warning and message
// fire before the error check, so equal thresholds post all of them. If error-after and eos-after
// are equal, the error wins.
FmxFlowReturn chain(FmxElement *element, FmxPad *, FmxBuffer *buf) {
  auto *self = reinterpret_cast<PassThru *>(element);
  gint n = ++self->count;
  // The sleep blocks the calling streaming thread for every buffer.
  if (self->sleep_time) g_usleep((gulong)self->sleep_time);
  if (n == self->info_after)
    fmx_element_message_full(element, FMX_MESSAGE_INFO, FMX_CORE_ERROR, FMX_CORE_ERROR_FAILED,
                             g_strdup_printf("Information after %d buffers as requested.", n),
                             g_strdup("info-after property set"));
  if (n == self->warning_after)
    FMX_ELEMENT_WARNING(element, FMX_CORE_ERROR, FMX_CORE_ERROR_FAILED,
                        g_strdup_printf("Warning after %d buffers as requested.", n),
                        g_strdup("warning-after property set"));
  if (n == self->message_after) post_requested_message(self);
  if (n == self->error_after) {
    FMX_ELEMENT_ERROR(element, FMX_CORE_ERROR, FMX_CORE_ERROR_FAILED,
                      g_strdup_printf("Failed after %d buffers as requested.", n), g_strdup("error-after property set"));
    fmx_buffer_unref(buf);
    return FMX_FLOW_ERROR;
  }
  // The buffer that reaches eos-after is dropped, EOS goes straight to the src pad, and FLOW_EOS
  // stops upstream.
  if (n == self->eos_after) {
    fmx_buffer_unref(buf);
    fmx_pad_push_event(fmx_element_get_src_pad(element), fmx_event_new_eos());
    return FMX_FLOW_EOS;
  }
  return fmx_pad_push(fmx_element_get_src_pad(element), buf);
}

// Only EOS arriving on the sink pad can be swallowed by drop-eos. The EOS that chain pushes itself
// bypasses this function. Other events are forwarded, and their push result is returned.
gboolean event(FmxElement *element, FmxPad *, FmxEvent *ev) {
  auto *self = reinterpret_cast<PassThru *>(element);
  if (fmx_event_get_type(ev) == FMX_EVENT_EOS && self->drop_eos) {
    fmx_event_unref(ev);
    return TRUE;
  }
  return fmx_pad_push_event(fmx_element_get_src_pad(element), ev);
}

const FmxPadTemplate templates[] = {{"sink", FMX_PAD_SINK, FALSE, NULL}, {"src", FMX_PAD_SRC, FALSE, NULL}};

}  // namespace

extern const FmxElementDesc fmx_passthru_desc = {
    .factory = "passthru",
    .type_name = "FmxPassThru",
    .instance_size = sizeof(PassThru),
    .role = FmxElementRole::filter,
    .templates = templates,
    .n_templates = G_N_ELEMENTS(templates),
    .install_properties = install,
    .init = init,
    .set_property = set_property,
    .get_property = get_property,
    .change_state = change_state,
    .chain = chain,
    .event = event,
};

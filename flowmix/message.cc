// Messages that elements post on the pipeline's bus. Their content lives in
// a structure, so a message can be shown as text whatever its kind.
#include "internal.h"

static FmxTrace *message_trace() {
  static FmxTrace *trace = fmx_trace_register("FmxMessage");
  return trace;
}

// The message takes the structure, which is NULL for EOS and latency, and holds its own reference
// on src until the last unref. Sequence numbers come from one counter shared by every kind:
// g_atomic_int_add returns the old value, so the first message gets 1, the next 2.
static FmxMessage *message_new(FmxMessageType type, FmxObject *src, FmxStructure *structure) {
  static gint seqnum_counter;
  auto *message = g_new0(FmxMessage, 1);
  message->refcount = 1;
  message->type = type;
  message->src = src ? static_cast<FmxObject *>(fmx_object_ref(src)) : NULL;
  message->seqnum = (guint32)g_atomic_int_add(&seqnum_counter, 1) + 1;
  message->structure = structure;
  fmx_trace_new(message_trace(), message);
  return message;
}

FmxMessage *fmx_message_ref(FmxMessage *message) {
  g_atomic_int_inc(&message->refcount);
  return message;
}

// A NULL message is ignored. Only the call that drops the count to zero releases the source
// reference, the structure and the message itself.
void fmx_message_unref(FmxMessage *message) {
  if (!message || !g_atomic_int_dec_and_test(&message->refcount)) return;
  fmx_trace_free(message_trace(), message);
  if (message->src) fmx_object_unref(message->src);
  fmx_structure_free(message->structure);
  g_free(message);
}

// End-of-stream messages carry no structure.
FmxMessage *fmx_message_new_eos(FmxObject *src) { return message_new(FMX_MESSAGE_EOS, src, NULL); }

// Error, warning and info messages share one layout, a structure with "gerror" and "debug" fields,
// which parse_report reads back.
static FmxMessage *report_new(FmxMessageType type, const char *name, FmxObject *src, GError *error,
                              const char *debug) {
  FmxStructure *s = fmx_structure_new(name, "gerror", G_TYPE_ERROR, error, "debug", G_TYPE_STRING, debug, NULL);
  return message_new(type, src, s);
}

FmxMessage *fmx_message_new_error(FmxObject *src, GError *error, const char *debug) {
  return report_new(FMX_MESSAGE_ERROR, "FmxMessageError", src, error, debug);
}

FmxMessage *fmx_message_new_warning(FmxObject *src, GError *error, const char *debug) {
  return report_new(FMX_MESSAGE_WARNING, "FmxMessageWarning", src, error, debug);
}

FmxMessage *fmx_message_new_info(FmxObject *src, GError *error, const char *debug) {
  return report_new(FMX_MESSAGE_INFO, "FmxMessageInfo", src, error, debug);
}

// g_value_take_boxed stores tags without copying, so the caller hands its tag list over to the
// message.
FmxMessage *fmx_message_new_tag(FmxObject *src, FmxTagList *tags) {
  FmxStructure *s = fmx_structure_new_empty("taglist");
  GValue value = G_VALUE_INIT;
  g_value_init(&value, FMX_TYPE_TAG_LIST);
  g_value_take_boxed(&value, tags);
  fmx_structure_take_value(s, "taglist", &value);
  return message_new(FMX_MESSAGE_TAG, src, s);
}

// Percent is clamped before storing: 150 is stored as 100 and -5 as 0.
FmxMessage *fmx_message_new_buffering(FmxObject *src, gint percent) {
  return message_new(FMX_MESSAGE_BUFFERING, src,
                     fmx_structure_new("FmxMessageBuffering", "buffer-percent", G_TYPE_INT, CLAMP(percent, 0, 100),
                                       NULL));
}

// All three states are stored as FMX_TYPE_STATE enum fields, which state_field reads back by name.
FmxMessage *fmx_message_new_state_changed(FmxObject *src, FmxState old_state, FmxState new_state,
                                          FmxState pending) {
  return message_new(FMX_MESSAGE_STATE_CHANGED, src,
                     fmx_structure_new("FmxMessageState", "old-state", FMX_TYPE_STATE, old_state, "new-state",
                                       FMX_TYPE_STATE, new_state, "pending-state", FMX_TYPE_STATE, pending, NULL));
}

FmxMessage *fmx_message_new_clock_lost(FmxObject *src, FmxClock *clock) {
  return message_new(FMX_MESSAGE_CLOCK_LOST, src,
                     fmx_structure_new("FmxMessageClockLost", "clock", FMX_TYPE_CLOCK, clock, NULL));
}

FmxMessage *fmx_message_new_new_clock(FmxObject *src, FmxClock *clock) {
  return message_new(FMX_MESSAGE_NEW_CLOCK, src,
                     fmx_structure_new("FmxMessageNewClock", "clock", FMX_TYPE_CLOCK, clock, NULL));
}

// The message takes over the caller's structure; it is freed with the last unref, as for element
// messages below.
FmxMessage *fmx_message_new_application(FmxObject *src, FmxStructure *structure) {
  return message_new(FMX_MESSAGE_APPLICATION, src, structure);
}

FmxMessage *fmx_message_new_element(FmxObject *src, FmxStructure *structure) {
  return message_new(FMX_MESSAGE_ELEMENT, src, structure);
}

// Like EOS, a latency message carries no structure.
FmxMessage *fmx_message_new_latency(FmxObject *src) { return message_new(FMX_MESSAGE_LATENCY, src, NULL); }

// The requested state is stored under "new-state", the same field name state_field reads for
// state-changed messages.
FmxMessage *fmx_message_new_request_state(FmxObject *src, FmxState state) {
  return message_new(FMX_MESSAGE_REQUEST_STATE, src,
                     fmx_structure_new("FmxMessageRequestState", "new-state", FMX_TYPE_STATE, state, NULL));
}

FmxMessageType fmx_message_get_type(const FmxMessage *message) { return message->type; }
FmxObject *fmx_message_get_src(const FmxMessage *message) { return message->src; }
guint32 fmx_message_get_seqnum(const FmxMessage *message) { return message->seqnum; }
// The structure stays owned by the message.
const FmxStructure *fmx_message_get_structure(const FmxMessage *message) { return message->structure; }

// Linear search of a small table; any type not listed yields "unknown".
const char *fmx_message_type_get_name(FmxMessageType type) {
  static constexpr struct {
    FmxMessageType type;
    const char *name;
  } names[] = {
      {FMX_MESSAGE_EOS, "eos"},
      {FMX_MESSAGE_ERROR, "error"},
      {FMX_MESSAGE_WARNING, "warning"},
      {FMX_MESSAGE_INFO, "info"},
      {FMX_MESSAGE_TAG, "tag"},
      {FMX_MESSAGE_BUFFERING, "buffering"},
      {FMX_MESSAGE_STATE_CHANGED, "state-changed"},
      {FMX_MESSAGE_CLOCK_LOST, "clock-lost"},
      {FMX_MESSAGE_NEW_CLOCK, "new-clock"},
      {FMX_MESSAGE_APPLICATION, "application"},
      {FMX_MESSAGE_ELEMENT, "element"},
      {FMX_MESSAGE_LATENCY, "latency"},
      {FMX_MESSAGE_REQUEST_STATE, "request-state"},
  };
  for (const auto &entry : names)
    if (entry.type == type) return entry.name;
  return "unknown";
}

// Each output is optional. The error is duplicated from the boxed value and the debug text copied
// with g_strdup, so the caller frees both.
static void parse_report(FmxMessage *message, GError **error, char **debug) {
  const FmxStructure *s = message->structure;
  if (error) *error = static_cast<GError *>(g_value_dup_boxed(fmx_structure_get_value(s, "gerror")));
  if (debug) *debug = g_strdup(fmx_structure_get_string(s, "debug"));
}

// On a message of another type, g_return_if_fail logs a critical and returns with the outputs
// untouched; the same guard opens every parse function below.
void fmx_message_parse_error(FmxMessage *message, GError **error, char **debug) {
  g_return_if_fail(message->type == FMX_MESSAGE_ERROR);
  parse_report(message, error, debug);
}

void fmx_message_parse_warning(FmxMessage *message, GError **error, char **debug) {
  g_return_if_fail(message->type == FMX_MESSAGE_WARNING);
  parse_report(message, error, debug);
}

void fmx_message_parse_info(FmxMessage *message, GError **error, char **debug) {
  g_return_if_fail(message->type == FMX_MESSAGE_INFO);
  parse_report(message, error, debug);
}

// The caller owns the returned copy of the tag list.
void fmx_message_parse_tag(FmxMessage *message, FmxTagList **tags) {
  g_return_if_fail(message->type == FMX_MESSAGE_TAG);
  *tags = fmx_tag_list_copy(fmx_value_get_tag_list(fmx_structure_get_value(message->structure, "taglist")));
}

// The value is within 0..100 because it was clamped when the message was made.
void fmx_message_parse_buffering(FmxMessage *message, gint *percent) {
  g_return_if_fail(message->type == FMX_MESSAGE_BUFFERING);
  fmx_structure_get_int(message->structure, "buffer-percent", percent);
}

// Reads an enum field by name and casts it back to FmxState; the field must exist on the message's
// structure.
static FmxState state_field(const FmxMessage *message, const char *field) {
  return static_cast<FmxState>(g_value_get_enum(fmx_structure_get_value(message->structure, field)));
}

void fmx_message_parse_state_changed(FmxMessage *message, FmxState *old_state, FmxState *new_state,
                                     FmxState *pending) {
  g_return_if_fail(message->type == FMX_MESSAGE_STATE_CHANGED);
  if (old_state) *old_state = state_field(message, "old-state");
  if (new_state) *new_state = state_field(message, "new-state");
  if (pending) *pending = state_field(message, "pending-state");
}

// g_value_get_object adds no reference, so the clock returned by both clock parsers is borrowed
// and valid only while the message holds it.
static FmxClock *clock_field(const FmxMessage *message) {
  return static_cast<FmxClock *>(g_value_get_object(fmx_structure_get_value(message->structure, "clock")));
}

void fmx_message_parse_new_clock(FmxMessage *message, FmxClock **clock) {
  g_return_if_fail(message->type == FMX_MESSAGE_NEW_CLOCK);
  *clock = clock_field(message);
}

void fmx_message_parse_clock_lost(FmxMessage *message, FmxClock **clock) {
  g_return_if_fail(message->type == FMX_MESSAGE_CLOCK_LOST);
  *clock = clock_field(message);
}

void fmx_message_parse_request_state(FmxMessage *message, FmxState *state) {
  g_return_if_fail(message->type == FMX_MESSAGE_REQUEST_STATE);
  *state = state_field(message, "new-state");
}

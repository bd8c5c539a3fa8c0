// Flowmix: a small media framework on GLib and GObject.
//
// Objects have names, parents and path strings; elements own pads, bins own
// elements, a pipeline owns a bus. Buffers, events, messages and capabilities
// are reference-counted plain structures. Everything a program may call is
// declared here.
#pragma once

#include <glib-object.h>
#include <stdio.h>

// Gives the declarations up to G_END_DECLS C linkage, so C++ callers can use them too.
G_BEGIN_DECLS

#define FMX_VERSION_MAJOR 0
#define FMX_VERSION_MINOR 10
#define FMX_VERSION_MICRO 36

typedef guint64 FmxClockTime;
// All bits set marks a time that is unknown or unset, which is why times are compared against it
// rather than against 0.
#define FMX_CLOCK_TIME_NONE ((FmxClockTime)-1)
// Casts first, so an argument of another integer type still compares correctly. The writer uses
// this to skip buffers that have no timestamp.
#define FMX_CLOCK_TIME_IS_VALID(t) (((FmxClockTime)(t)) != FMX_CLOCK_TIME_NONE)
// Clock times count nanoseconds: one second is 10^9 units and one millisecond is 10^6.
#define FMX_SECOND ((FmxClockTime)1000000000)
#define FMX_MSECOND ((FmxClockTime)1000000)

// States are numbered upward from NULL (1) to PLAYING (4), so their order follows their values.
// VOID_PENDING is 0, below every real state.
typedef enum {
  FMX_STATE_VOID_PENDING = 0,
  FMX_STATE_NULL = 1,
  FMX_STATE_READY = 2,
  FMX_STATE_PAUSED = 3,
  FMX_STATE_PLAYING = 4
} FmxState;

// Values an element's change_state callback or fmx_element_set_state returns. The writer always
// answers SUCCESS.
typedef enum {
  FMX_STATE_CHANGE_FAILURE = 0,
  FMX_STATE_CHANGE_SUCCESS = 1,
  FMX_STATE_CHANGE_ASYNC = 2,
  FMX_STATE_CHANGE_NO_PREROLL = 3
} FmxStateChangeReturn;

// Each type is a single bit, so types can be OR'ed into a mask for fmx_bus_poll. FMX_MESSAGE_ANY
// has all bits set and so matches every type.
typedef enum {
  FMX_MESSAGE_UNKNOWN = 0,
  FMX_MESSAGE_EOS = 1 << 0,
  FMX_MESSAGE_ERROR = 1 << 1,
  FMX_MESSAGE_WARNING = 1 << 2,
  FMX_MESSAGE_INFO = 1 << 3,
  FMX_MESSAGE_TAG = 1 << 4,
  FMX_MESSAGE_BUFFERING = 1 << 5,
  FMX_MESSAGE_STATE_CHANGED = 1 << 6,
  FMX_MESSAGE_CLOCK_LOST = 1 << 10,
  FMX_MESSAGE_NEW_CLOCK = 1 << 11,
  FMX_MESSAGE_APPLICATION = 1 << 14,
  FMX_MESSAGE_ELEMENT = 1 << 15,
  FMX_MESSAGE_LATENCY = 1 << 19,
  FMX_MESSAGE_REQUEST_STATE = 1 << 22,
  FMX_MESSAGE_ANY = ~0
} FmxMessageType;

// OK is 0 and every other result is negative. A push that returns anything but FMX_FLOW_OK makes
// the writer stop and hand that value back.
typedef enum {
  FMX_FLOW_OK = 0,
  FMX_FLOW_NOT_LINKED = -1,
  FMX_FLOW_FLUSHING = -2,
  FMX_FLOW_EOS = -3,
  FMX_FLOW_NOT_NEGOTIATED = -4,
  FMX_FLOW_ERROR = -5
} FmxFlowReturn;

// Source pads push data out, and sink pads receive it.
typedef enum { FMX_PAD_SRC = 1, FMX_PAD_SINK = 2 } FmxPadDirection;

// Units for positions and index values. FMX_FORMAT_UNDEFINED (0) also ends the varargs list of
// fmx_index_add_association.
typedef enum {
  FMX_FORMAT_UNDEFINED = 0,
  FMX_FORMAT_DEFAULT = 1,
  FMX_FORMAT_BYTES = 2,
  FMX_FORMAT_TIME = 3,
  FMX_FORMAT_BUFFERS = 4
} FmxFormat;

// The answer a FmxBusSyncHandler gives for each message posted to the bus.
typedef enum { FMX_BUS_DROP = 0, FMX_BUS_PASS = 1 } FmxBusSyncReply;

// Bit flags that can be combined. The writer marks each association KEY_UNIT.
typedef enum {
  FMX_ASSOCIATION_FLAG_NONE = 0,
  FMX_ASSOCIATION_FLAG_KEY_UNIT = 1 << 0,
  FMX_ASSOCIATION_FLAG_DELTA_UNIT = 1 << 1
} FmxAssocFlags;

// The kinds of index entry, read back through fmx_index_entry_get_kind.
typedef enum { FMX_INDEX_ENTRY_ID = 0, FMX_INDEX_ENTRY_ASSOCIATION = 1 } FmxIndexEntryType;

typedef enum {
  FMX_INDEX_RESOLVER_CUSTOM = 0,
  FMX_INDEX_RESOLVER_GTYPE = 1,
  FMX_INDEX_RESOLVER_PATH = 2
} FmxIndexResolver;

// Bit flags for the graph dump. SHOW_ALL is 15, the OR of the four flags 1, 2, 4 and 8.
typedef enum {
  FMX_DEBUG_GRAPH_SHOW_MEDIA_TYPE = 1 << 0,
  FMX_DEBUG_GRAPH_SHOW_CAPS_DETAILS = 1 << 1,
  FMX_DEBUG_GRAPH_SHOW_NON_DEFAULT_PARAMS = 1 << 2,
  FMX_DEBUG_GRAPH_SHOW_STATES = 1 << 3,
  FMX_DEBUG_GRAPH_SHOW_ALL = 15
} FmxDebugGraphDetails;

// Bit flags passed to fmx_alloc_trace_set_flags_all.
typedef enum { FMX_ALLOC_TRACE_LIVE = 1 << 0, FMX_ALLOC_TRACE_MEM_LIVE = 1 << 1 } FmxAllocTraceFlags;

// Error domains and codes.
#define FMX_CORE_ERROR fmx_core_error_quark()
// Each macro calls its quark function, so a domain can be used without storing the quark.
#define FMX_RESOURCE_ERROR fmx_resource_error_quark()
#define FMX_STREAM_ERROR fmx_stream_error_quark()
#define FMX_PARSE_ERROR fmx_parse_error_quark()
GQuark fmx_core_error_quark(void);
GQuark fmx_resource_error_quark(void);
GQuark fmx_stream_error_quark(void);
GQuark fmx_parse_error_quark(void);

// Codes start at 1 and then count upward, so FMX_CORE_ERROR_STATE_CHANGE is 2 and
// FMX_CORE_ERROR_PAD is 3.
typedef enum { FMX_CORE_ERROR_FAILED = 1, FMX_CORE_ERROR_STATE_CHANGE, FMX_CORE_ERROR_PAD } FmxCoreError;
typedef enum {
  FMX_RESOURCE_ERROR_FAILED = 1,
  FMX_RESOURCE_ERROR_NOT_FOUND,
  FMX_RESOURCE_ERROR_OPEN_READ,
  FMX_RESOURCE_ERROR_OPEN_WRITE,
  FMX_RESOURCE_ERROR_READ,
  FMX_RESOURCE_ERROR_WRITE
} FmxResourceError;
// FMX_STREAM_ERROR_FORMAT is 2. The writer reports both unsupported caps and an oversize file with
// it.
typedef enum {
  FMX_STREAM_ERROR_FAILED = 1,
  FMX_STREAM_ERROR_FORMAT,
  FMX_STREAM_ERROR_DEMUX,
  FMX_STREAM_ERROR_WRONG_TYPE
} FmxStreamError;
typedef enum {
  FMX_PARSE_ERROR_SYNTAX = 1,
  FMX_PARSE_ERROR_NO_SUCH_ELEMENT,
  FMX_PARSE_ERROR_NO_SUCH_PROPERTY,
  FMX_PARSE_ERROR_LINK,
  FMX_PARSE_ERROR_COULD_NOT_SET_PROPERTY,
  FMX_PARSE_ERROR_EMPTY_BIN,
  FMX_PARSE_ERROR_EMPTY
} FmxParseError;

// ---- Plain reference-counted values ----

typedef struct FmxStructure FmxStructure;
// Only declared here, so callers reach their contents through the functions below and never
// through fields.
typedef struct FmxCaps FmxCaps;
typedef struct FmxBuffer FmxBuffer;
typedef struct FmxEvent FmxEvent;
typedef struct FmxMessage FmxMessage;
typedef struct FmxTagList FmxTagList;
typedef struct FmxDateTime FmxDateTime;
typedef struct FmxIndexEntry FmxIndexEntry;

// GType of each value type, so that these values can be held in a GValue and used as properties.
GType fmx_structure_get_type(void);
GType fmx_caps_get_type(void);
GType fmx_buffer_get_type(void);
GType fmx_tag_list_get_type(void);
GType fmx_date_time_get_type(void);
GType fmx_state_get_type(void);
#define FMX_TYPE_STRUCTURE (fmx_structure_get_type())
#define FMX_TYPE_CAPS (fmx_caps_get_type())
#define FMX_TYPE_BUFFER (fmx_buffer_get_type())
#define FMX_TYPE_TAG_LIST (fmx_tag_list_get_type())
#define FMX_TYPE_DATE_TIME (fmx_date_time_get_type())
#define FMX_TYPE_STATE (fmx_state_get_type())

// Structures: a name and ordered, named values.
FmxStructure *fmx_structure_new(const char *name, const char *first_field, ...) G_GNUC_NULL_TERMINATED;
FmxStructure *fmx_structure_new_empty(const char *name);
FmxStructure *fmx_structure_copy(const FmxStructure *s);
void fmx_structure_free(FmxStructure *s);
const char *fmx_structure_get_name(const FmxStructure *s);
gboolean fmx_structure_has_name(const FmxStructure *s, const char *name);
void fmx_structure_set_value(FmxStructure *s, const char *field, const GValue *value);
void fmx_structure_take_value(FmxStructure *s, const char *field, GValue *value);
const GValue *fmx_structure_get_value(const FmxStructure *s, const char *field);
const char *fmx_structure_get_string(const FmxStructure *s, const char *field);
gboolean fmx_structure_get_int(const FmxStructure *s, const char *field, gint *out);
// Together with fmx_structure_nth_field_name, this walks the fields by index from 0 up to the
// count minus 1.
guint fmx_structure_n_fields(const FmxStructure *s);
const char *fmx_structure_nth_field_name(const FmxStructure *s, guint index);
char *fmx_structure_to_string(const FmxStructure *s);
// Parses "name, field=(type)value, ..." ; returns NULL on a syntax error.
FmxStructure *fmx_structure_from_string(const char *text, const char **end);
// Text form of a value as used in structures and serialised pipelines.
char *fmx_value_serialize(const GValue *value);
// Sets an initialised value from text; FALSE when the text does not fit.
gboolean fmx_value_deserialize(GValue *value, const char *text);

// Capabilities: ANY, EMPTY, or a list of structures.
FmxCaps *fmx_caps_new_any(void);
FmxCaps *fmx_caps_new_empty(void);
// Same NULL-terminated varargs rule as fmx_structure_new.
FmxCaps *fmx_caps_new_simple(const char *media_type, const char *first_field, ...) G_GNUC_NULL_TERMINATED;
// Returns caps the caller releases with fmx_caps_unref, as the writer does in finalize with the
// caps from init.
FmxCaps *fmx_caps_from_string(const char *text);
FmxCaps *fmx_caps_ref(FmxCaps *caps);
void fmx_caps_unref(FmxCaps *caps);
char *fmx_caps_to_string(const FmxCaps *caps);
gboolean fmx_caps_is_any(const FmxCaps *caps);
gboolean fmx_caps_is_empty(const FmxCaps *caps);
guint fmx_caps_get_size(const FmxCaps *caps);
const FmxStructure *fmx_caps_get_structure(const FmxCaps *caps, guint index);
// The result is a new caps object built from the two const inputs, which are left as they are.
FmxCaps *fmx_caps_intersect(const FmxCaps *a, const FmxCaps *b);
gboolean fmx_caps_can_intersect(const FmxCaps *a, const FmxCaps *b);
gboolean fmx_caps_is_equal(const FmxCaps *a, const FmxCaps *b);

// Buffers.
FmxBuffer *fmx_buffer_new_and_alloc(gsize size);
FmxBuffer *fmx_buffer_ref(FmxBuffer *buf);
void fmx_buffer_unref(FmxBuffer *buf);
// The returned buffer can differ from the argument, so callers replace their pointer with the
// result, as the writer does before setting caps.
FmxBuffer *fmx_buffer_make_writable(FmxBuffer *buf);
guint8 *fmx_buffer_get_data(FmxBuffer *buf);
gsize fmx_buffer_get_size(const FmxBuffer *buf);
void fmx_buffer_set_size(FmxBuffer *buf, gsize size);
FmxCaps *fmx_buffer_get_caps(const FmxBuffer *buf);
void fmx_buffer_set_caps(FmxBuffer *buf, FmxCaps *caps);
// The writer checks this value with FMX_CLOCK_TIME_IS_VALID before it uses the value as an index
// time.
FmxClockTime fmx_buffer_get_timestamp(const FmxBuffer *buf);
FmxClockTime fmx_buffer_get_duration(const FmxBuffer *buf);
// Timestamp and duration are always set together in one call.
void fmx_buffer_set_timestamp(FmxBuffer *buf, FmxClockTime ts, FmxClockTime duration);
guint64 fmx_buffer_get_offset(const FmxBuffer *buf);
void fmx_buffer_set_offset(FmxBuffer *buf, guint64 offset);
gboolean fmx_value_holds_buffer(const GValue *value);
FmxBuffer *fmx_value_get_buffer(const GValue *value);

// Dates with optional times of day.
FmxDateTime *fmx_date_time_new(gfloat tzoffset, gint year, gint month, gint day, gint hour, gint minute,
                               gint second);
FmxDateTime *fmx_date_time_new_ymd(gint year, gint month, gint day);
FmxDateTime *fmx_date_time_new_from_iso8601(const char *text);
char *fmx_date_time_to_iso8601(const FmxDateTime *dt);
FmxDateTime *fmx_date_time_ref(FmxDateTime *dt);
void fmx_date_time_unref(FmxDateTime *dt);
gint fmx_date_time_get_year(const FmxDateTime *dt);
gint fmx_date_time_get_month(const FmxDateTime *dt);
gint fmx_date_time_get_day(const FmxDateTime *dt);
gint fmx_date_time_get_hour(const FmxDateTime *dt);  // negative for a date only
gint fmx_date_time_get_minute(const FmxDateTime *dt);
gint fmx_date_time_get_second(const FmxDateTime *dt);
gfloat fmx_date_time_get_time_zone_offset(const FmxDateTime *dt);

// Tags and tag lists.
#define FMX_TAG_TITLE "title"
#define FMX_TAG_ARTIST "artist"
#define FMX_TAG_ALBUM "album"
#define FMX_TAG_COMMENT "comment"
#define FMX_TAG_GENRE "genre"
#define FMX_TAG_DATE_TIME "datetime"
#define FMX_TAG_ENCODER "encoder"
#define FMX_TAG_AUDIO_CODEC "audio-codec"
#define FMX_TAG_BITRATE "bitrate"
#define FMX_TAG_DURATION "duration"
#define FMX_TAG_IMAGE "image"
// Called once for each tag name by fmx_tag_list_foreach; the list is passed as const.
typedef void (*FmxTagForeachFunc)(const FmxTagList *list, const char *tag, gpointer user_data);
gboolean fmx_tag_exists(const char *tag);
GType fmx_tag_get_type(const char *tag);
const char *fmx_tag_get_nick(const char *tag);
FmxTagList *fmx_tag_list_new_empty(void);
FmxTagList *fmx_tag_list_copy(const FmxTagList *list);
void fmx_tag_list_free(FmxTagList *list);
gboolean fmx_tag_list_is_empty(const FmxTagList *list);
// Appends a value to a tag; FALSE when the tag is unknown or the type wrong.
gboolean fmx_tag_list_add_value(FmxTagList *list, const char *tag, const GValue *value);
void fmx_tag_list_add_string(FmxTagList *list, const char *tag, const char *text);
// The from list is const and stays with the caller. The writer merges a tag event's list that the
// event still owns.
void fmx_tag_list_merge_into(FmxTagList *into, const FmxTagList *from);
void fmx_tag_list_foreach(const FmxTagList *list, FmxTagForeachFunc func, gpointer user_data);
// Returns how many values a tag holds. The writer treats 0 as an absent tag before reading index
// 0.
guint fmx_tag_list_get_tag_size(const FmxTagList *list, const char *tag);
// Index 0 is the first value. The writer reads only that one, after checking that the size is
// non-zero.
const GValue *fmx_tag_list_get_value_index(const FmxTagList *list, const char *tag, guint index);
gboolean fmx_tag_list_get_string_index(const FmxTagList *list, const char *tag, guint index, char **value);
gboolean fmx_tag_list_get_date_time_index(const FmxTagList *list, const char *tag, guint index,
                                          FmxDateTime **value);
char *fmx_tag_list_to_string(const FmxTagList *list);

// ---- Objects ----

typedef struct FmxObject FmxObject;
typedef struct FmxObjectClass FmxObjectClass;
typedef struct FmxPad FmxPad;
typedef struct FmxElement FmxElement;
typedef struct FmxBin FmxBin;
typedef struct FmxPipeline FmxPipeline;
typedef struct FmxBus FmxBus;
typedef struct FmxClock FmxClock;
typedef struct FmxIndex FmxIndex;
typedef struct FmxXml FmxXml;

GType fmx_object_get_type(void);
GType fmx_pad_get_type(void);
GType fmx_element_get_type(void);
GType fmx_bin_get_type(void);
GType fmx_pipeline_get_type(void);
GType fmx_bus_get_type(void);
GType fmx_clock_get_type(void);
GType fmx_index_get_type(void);
GType fmx_xml_get_type(void);
#define FMX_TYPE_OBJECT (fmx_object_get_type())
#define FMX_TYPE_PAD (fmx_pad_get_type())
#define FMX_TYPE_ELEMENT (fmx_element_get_type())
#define FMX_TYPE_BIN (fmx_bin_get_type())
#define FMX_TYPE_PIPELINE (fmx_pipeline_get_type())
#define FMX_TYPE_CLOCK (fmx_clock_get_type())
#define FMX_TYPE_INDEX (fmx_index_get_type())
// These casts are plain C casts with no type check; the FMX_IS_ macros below test the real GType
// instead.
#define FMX_OBJECT(o) ((FmxObject *)(o))
#define FMX_ELEMENT(o) ((FmxElement *)(o))
#define FMX_BIN(o) ((FmxBin *)(o))
#define FMX_PAD(o) ((FmxPad *)(o))
#define FMX_IS_OBJECT(o) G_TYPE_CHECK_INSTANCE_TYPE((o), FMX_TYPE_OBJECT)
#define FMX_IS_PAD(o) G_TYPE_CHECK_INSTANCE_TYPE((o), FMX_TYPE_PAD)
#define FMX_IS_ELEMENT(o) G_TYPE_CHECK_INSTANCE_TYPE((o), FMX_TYPE_ELEMENT)
#define FMX_IS_BIN(o) G_TYPE_CHECK_INSTANCE_TYPE((o), FMX_TYPE_BIN)
#define FMX_IS_PIPELINE(o) G_TYPE_CHECK_INSTANCE_TYPE((o), FMX_TYPE_PIPELINE)

// Takes and returns gpointer, so any object can be passed without a cast.
gpointer fmx_object_ref(gpointer object);
void fmx_object_unref(gpointer object);
const char *fmx_object_get_name(FmxObject *object);  // valid while the object lives
gboolean fmx_object_set_name(FmxObject *object, const char *name);
FmxObject *fmx_object_get_parent(FmxObject *object);  // no reference
char *fmx_object_get_path_string(FmxObject *object);
// Prints "PATH: PROPERTY = VALUE" for "deep-notify", skipping excluded names.
void fmx_object_default_deep_notify(GObject *object, GObject *orig, GParamSpec *pspec,
                                    gchar **excluded_props);

// Pads.
const char *fmx_pad_get_name(FmxPad *pad);
FmxPadDirection fmx_pad_get_direction(FmxPad *pad);
FmxElement *fmx_pad_get_parent_element(FmxPad *pad);  // no reference
FmxPad *fmx_pad_get_peer(FmxPad *pad);                 // no reference
gboolean fmx_pad_is_linked(FmxPad *pad);
FmxCaps *fmx_pad_get_negotiated_caps(FmxPad *pad);     // new reference or NULL
FmxCaps *fmx_pad_get_template_caps(FmxPad *pad);       // no reference
gboolean fmx_pad_link(FmxPad *src, FmxPad *sink);
void fmx_pad_unlink(FmxPad *src, FmxPad *sink);
// After the call the caller has no claim on the buffer, which is why the writer never touches a
// buffer after pushing it.
FmxFlowReturn fmx_pad_push(FmxPad *pad, FmxBuffer *buf);  // takes the buffer
gboolean fmx_pad_push_event(FmxPad *pad, FmxEvent *event);  // takes the event
// What the downstream side of a source pad can take: new reference, NULL for anything.
FmxCaps *fmx_pad_peer_query_caps(FmxPad *pad);
const char *fmx_flow_get_name(FmxFlowReturn ret);

// Elements.
FmxElement *fmx_element_factory_make(const char *factory, const char *name);
gboolean fmx_element_factory_exists(const char *factory);
const char *fmx_element_get_factory_name(FmxElement *element);
FmxPad *fmx_element_get_static_pad(FmxElement *element, const char *name);  // no reference
FmxPad *fmx_element_get_request_pad(FmxElement *element, const char *name);  // no reference
// Pads in creation order (no references; valid while the element lives).
GList *fmx_element_get_pads(FmxElement *element);
gboolean fmx_element_link(FmxElement *src, FmxElement *sink);
gboolean fmx_element_link_pads(FmxElement *src, const char *srcpad, FmxElement *sink, const char *sinkpad);
FmxStateChangeReturn fmx_element_set_state(FmxElement *element, FmxState state);
FmxStateChangeReturn fmx_element_get_state(FmxElement *element, FmxState *state, FmxState *pending,
                                           FmxClockTime timeout);
const char *fmx_element_state_get_name(FmxState state);
FmxBus *fmx_element_get_bus(FmxElement *element);  // new reference or NULL
gboolean fmx_element_post_message(FmxElement *element, FmxMessage *message);  // takes the message
gboolean fmx_element_send_event(FmxElement *element, FmxEvent *event);        // takes the event
// The writer reads the index on each buffer, so an index set while data is flowing is picked up by
// the next buffer that has a timestamp.
void fmx_element_set_index(FmxElement *element, FmxIndex *index);
FmxIndex *fmx_element_get_index(FmxElement *element);  // no reference
// Posts an error, warning or info message with a formatted text and debug text.
void fmx_element_message_full(FmxElement *element, FmxMessageType type, GQuark domain, gint code,
                              char *text, char *debug);

// Bins and pipelines.
gboolean fmx_bin_add(FmxBin *bin, FmxElement *element);  // takes the reference
gboolean fmx_bin_remove(FmxBin *bin, FmxElement *element);
FmxElement *fmx_bin_get_by_name(FmxBin *bin, const char *name);  // new reference, searches nested bins
GList *fmx_bin_get_children(FmxBin *bin);  // in adding order; no references
gboolean fmx_bin_recalculate_latency(FmxBin *bin);
FmxClock *fmx_pipeline_get_clock(FmxPipeline *pipeline);  // no reference

// Bus.
typedef FmxBusSyncReply (*FmxBusSyncHandler)(FmxBus *bus, FmxMessage *message, gpointer data);
void fmx_bus_set_sync_handler(FmxBus *bus, FmxBusSyncHandler func, gpointer data);
gboolean fmx_bus_post(FmxBus *bus, FmxMessage *message);  // takes the message
// Waits for a message of the given types, iterating the default main context
// meanwhile; timeout -1 waits forever, 0 does not wait. Other types are dropped.
FmxMessage *fmx_bus_poll(FmxBus *bus, FmxMessageType events, gint64 timeout);
FmxMessage *fmx_bus_pop(FmxBus *bus);

// Clock.
FmxClockTime fmx_clock_get_time(FmxClock *clock);
FmxClockTime fmx_util_get_timestamp(void);

// Events.
typedef enum { FMX_EVENT_EOS = 1, FMX_EVENT_TAG = 2, FMX_EVENT_NEWSEGMENT = 3 } FmxEventType;
FmxEvent *fmx_event_new_eos(void);
// The list is freed together with the event by fmx_event_unref when the last reference goes.
FmxEvent *fmx_event_new_tag(FmxTagList *tags);                      // takes the list
// start is counted in the units of format. The writer sends FMX_FORMAT_BYTES and 0 ahead of its
// final header.
FmxEvent *fmx_event_new_new_segment(FmxFormat format, gint64 start);
FmxEvent *fmx_event_ref(FmxEvent *event);
void fmx_event_unref(FmxEvent *event);
FmxEventType fmx_event_get_type(const FmxEvent *event);
const FmxTagList *fmx_event_parse_tag(const FmxEvent *event);
void fmx_event_parse_new_segment(const FmxEvent *event, FmxFormat *format, gint64 *start);

// Messages.
FmxMessage *fmx_message_new_eos(FmxObject *src);
FmxMessage *fmx_message_new_error(FmxObject *src, GError *error, const char *debug);
FmxMessage *fmx_message_new_warning(FmxObject *src, GError *error, const char *debug);
FmxMessage *fmx_message_new_info(FmxObject *src, GError *error, const char *debug);
FmxMessage *fmx_message_new_tag(FmxObject *src, FmxTagList *tags);  // takes the list
FmxMessage *fmx_message_new_buffering(FmxObject *src, gint percent);
FmxMessage *fmx_message_new_state_changed(FmxObject *src, FmxState old_state, FmxState new_state,
                                          FmxState pending);
FmxMessage *fmx_message_new_clock_lost(FmxObject *src, FmxClock *clock);
FmxMessage *fmx_message_new_new_clock(FmxObject *src, FmxClock *clock);
FmxMessage *fmx_message_new_application(FmxObject *src, FmxStructure *structure);  // takes it
FmxMessage *fmx_message_new_element(FmxObject *src, FmxStructure *structure);      // takes it
FmxMessage *fmx_message_new_latency(FmxObject *src);
FmxMessage *fmx_message_new_request_state(FmxObject *src, FmxState state);
FmxMessage *fmx_message_ref(FmxMessage *message);
void fmx_message_unref(FmxMessage *message);
FmxMessageType fmx_message_get_type(const FmxMessage *message);
FmxObject *fmx_message_get_src(const FmxMessage *message);  // no reference
guint32 fmx_message_get_seqnum(const FmxMessage *message);
const FmxStructure *fmx_message_get_structure(const FmxMessage *message);
const char *fmx_message_type_get_name(FmxMessageType type);
// Fills the error and the debug text that were given when the message was created.
void fmx_message_parse_error(FmxMessage *message, GError **error, char **debug);
void fmx_message_parse_warning(FmxMessage *message, GError **error, char **debug);
void fmx_message_parse_info(FmxMessage *message, GError **error, char **debug);
void fmx_message_parse_tag(FmxMessage *message, FmxTagList **tags);
void fmx_message_parse_buffering(FmxMessage *message, gint *percent);
void fmx_message_parse_state_changed(FmxMessage *message, FmxState *old_state, FmxState *new_state,
                                     FmxState *pending);
void fmx_message_parse_new_clock(FmxMessage *message, FmxClock **clock);
void fmx_message_parse_clock_lost(FmxMessage *message, FmxClock **clock);
void fmx_message_parse_request_state(FmxMessage *message, FmxState *state);

// Index.
FmxIndex *fmx_index_new(void);
// Writes the id for writer into *id. The writer keeps 0 until a call has stored an id.
gboolean fmx_index_get_writer_id(FmxIndex *index, FmxObject *writer, gint *id);
// Adds an association of (format, value) pairs, ending with FMX_FORMAT_UNDEFINED.
FmxIndexEntry *fmx_index_add_association(FmxIndex *index, gint id, FmxAssocFlags flags, FmxFormat format,
                                         gint64 value, ...);
FmxIndexEntryType fmx_index_entry_get_kind(const FmxIndexEntry *entry);
gint fmx_index_entry_get_id(const FmxIndexEntry *entry);
const char *fmx_index_entry_get_description(const FmxIndexEntry *entry);
FmxAssocFlags fmx_index_entry_get_assoc_flags(const FmxIndexEntry *entry);
// Looks up the value stored for one format in an association entry and writes it to *value.
gboolean fmx_index_entry_assoc_map(const FmxIndexEntry *entry, FmxFormat format, gint64 *value);

// Pipeline descriptions: "src prop=v ! name.pad  ( bin ... )  media/type,field=v".
FmxElement *fmx_parse_launch(const char *description, GError **error);
FmxElement *fmx_parse_launchv(const char **argv, GError **error);

// XML serialisation.
FmxXml *fmx_xml_new(void);
// root names the element to read from the document.
gboolean fmx_xml_parse_file(FmxXml *xml, const char *path, const char *root);
gboolean fmx_xml_parse_memory(FmxXml *xml, const char *buffer, gsize size, const char *root);
GList *fmx_xml_get_topelements(FmxXml *xml);  // no references
const char *fmx_xml_get_error(FmxXml *xml);    // why the last parse failed
gint64 fmx_xml_write_file(FmxElement *element, FILE *out);
char *fmx_xml_write_string(FmxElement *element);

// Properties from text: ints, doubles, booleans, strings, enums by nick, name
// or number, and capabilities. FALSE (with a warning) when it cannot be set.
gboolean fmx_util_set_object_arg(GObject *object, const char *name, const char *value);

// Graph dump into $FMX_DEBUG_DUMP_DOT_DIR, nothing when it is unset.
void _fmx_debug_bin_to_dot_file_with_ts(FmxBin *bin, FmxDebugGraphDetails details, const char *name);
char *fmx_debug_bin_to_dot_data(FmxBin *bin, FmxDebugGraphDetails details);

// Allocation trace of live objects.
gboolean fmx_alloc_trace_available(void);
void fmx_alloc_trace_set_flags_all(FmxAllocTraceFlags flags);
void fmx_alloc_trace_print_live(void);
gint fmx_alloc_trace_live_all(void);

// Life of the framework.
void fmx_init(int *argc, char ***argv);
// The gboolean form of fmx_init that reports failure through error.
gboolean fmx_init_check(int *argc, char ***argv, GError **error);
GOptionGroup *fmx_init_get_option_group(void);
gboolean fmx_is_initialized(void);
char *fmx_version_string(void);
void fmx_version(guint *major, guint *minor, guint *micro, guint *nano);
void fmx_deinit(void);

// Closes the C linkage block opened by G_BEGIN_DECLS.
G_END_DECLS

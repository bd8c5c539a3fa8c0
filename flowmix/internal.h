// Layouts and helpers shared inside the framework; programs use flowmix.h only.
#pragma once

#include "flowmix/flowmix.h"

#include <string.h>

#define FMX_LOG_DOMAIN "Flowmix"

// ---- allocation trace (trace.cc) ----
struct FmxTrace;
FmxTrace *fmx_trace_register(const char *name);
void fmx_trace_new(FmxTrace *trace, gconstpointer address);
void fmx_trace_free(FmxTrace *trace, gconstpointer address);

// ---- plain values ----
struct FmxCaps {
  gint refcount;
  gboolean any;
  GPtrArray *structures;  // FmxStructure*
};

struct FmxBuffer {
  gint refcount;
  guint8 *data;
  gsize size;
  FmxCaps *caps;
  FmxClockTime timestamp;
  FmxClockTime duration;
  guint64 offset;
};

struct FmxEvent {
  gint refcount;
  FmxEventType type;
  FmxTagList *tags;
  FmxFormat format;
  gint64 start;
};

struct FmxMessage {
  gint refcount;
  FmxMessageType type;
  FmxObject *src;
  guint32 seqnum;
  FmxStructure *structure;
};

// ---- objects ----
struct FmxObject {
  GObject parent;
  GMutex lock;
  char *name;
  FmxObject *parent_object;  // not counted; the parent holds this object
  FmxTrace *trace;
};

struct FmxObjectClass {
  GObjectClass parent_class;
  FmxTrace *trace;
};

struct FmxPadClass {
  FmxObjectClass parent_class;
};
struct FmxBinClass;
struct FmxPipelineClass;
struct FmxBusClass {
  FmxObjectClass parent_class;
};
struct FmxClockClass {
  FmxObjectClass parent_class;
};
struct FmxIndexClass {
  FmxObjectClass parent_class;
};

typedef FmxFlowReturn (*FmxPadChainFunction)(FmxPad *pad, FmxBuffer *buf);
typedef gboolean (*FmxPadEventFunction)(FmxPad *pad, FmxEvent *event);
typedef FmxCaps *(*FmxPadQueryCapsFunction)(FmxPad *pad);

struct FmxPad {
  FmxObject object;
  FmxPadDirection direction;
  FmxPad *peer;  // not counted; links are undone before pads go
  FmxCaps *caps;
  FmxCaps *template_caps;
  gboolean requested;
  FmxPadChainFunction chain;
  FmxPadEventFunction event;
  FmxPadQueryCapsFunction query_caps;
};

struct FmxPadTemplate {
  const char *name;  // "src", "sink" or "src%d" for request pads
  FmxPadDirection direction;
  gboolean request;
  const char *caps;  // NULL for any
};

enum class FmxElementRole { filter, source, sink };

// Runtime of a source element: one streaming thread.
struct FmxSourceRuntime {
  GThread *thread;
  GMutex lock;
  GCond cond;
  gboolean flushing;
  gboolean playing;
  gboolean eos_requested;
  gboolean live;
};

// Runtime of a sink element: preroll and clock waits.
struct FmxSinkRuntime {
  GMutex lock;
  GCond cond;
  gboolean flushing;
  gboolean playing;
  gboolean prerolled;
  gboolean eos;
  gboolean sync;
};

struct FmxElementDesc;

struct FmxElement {
  FmxObject object;
  GList *pads;  // FmxPad*, counted
  guint request_serial;
  // State bookkeeping, guarded by the framework's state lock.
  FmxState current_state;
  FmxState next_state;
  FmxState target_state;
  gboolean async_pending;
  gboolean in_set_state;
  FmxClockTime base_time;
  FmxClock *clock;
  FmxIndex *index;
  FmxSourceRuntime source;
  FmxSinkRuntime sink;
};

typedef FmxStateChangeReturn (*FmxChangeStateFunction)(FmxElement *element, FmxState from, FmxState to);

struct FmxElementClass {
  FmxObjectClass parent_class;
  const FmxElementDesc *desc;  // NULL for bins and pipelines
  FmxChangeStateFunction change_state;
  gboolean (*send_event)(FmxElement *element, FmxEvent *event);
  void (*set_index)(FmxElement *element, FmxIndex *index);
};

// One element kind: its pads, properties and the behaviour hooks it fills in.
struct FmxElementDesc {
  const char *factory;
  const char *type_name;
  gsize instance_size;
  FmxElementRole role;
  const FmxPadTemplate *templates;
  guint n_templates;
  void (*install_properties)(GObjectClass *klass);
  void (*init)(FmxElement *self);
  void (*finalize)(FmxElement *self);
  void (*set_property)(GObject *object, guint id, const GValue *value, GParamSpec *pspec);
  void (*get_property)(GObject *object, guint id, GValue *value, GParamSpec *pspec);
  // Extra work on a state step (start/stop); FAILURE refuses it.
  FmxStateChangeReturn (*change_state)(FmxElement *self, FmxState from, FmxState to);
  FmxFlowReturn (*chain)(FmxElement *self, FmxPad *pad, FmxBuffer *buf);
  gboolean (*event)(FmxElement *self, FmxPad *pad, FmxEvent *event);
  FmxCaps *(*query_caps)(FmxElement *self, FmxPad *pad);
  // Sources: make the next buffer; FMX_FLOW_EOS ends the stream.
  FmxFlowReturn (*create)(FmxElement *self, FmxBuffer **buf);
  // Sinks: consume a buffer once it is due.
  FmxFlowReturn (*render)(FmxElement *self, FmxBuffer *buf);
  // Sources: is the element live (produces only while playing)?
  gboolean (*is_live)(FmxElement *self);
};

struct FmxBin {
  FmxElement element;
  GList *children;  // FmxElement*, counted, in adding order
};

struct FmxBinClass {
  FmxElementClass parent_class;
};

struct FmxPipeline {
  FmxBin bin;
  FmxBus *bus;
  GHashTable *eos_seen;  // sinks that reported end of stream
  gboolean eos_posted;
  // Sinks run as soon as they are PLAYING, before the pipeline's own change
  // to PLAYING is on the bus; their end of stream waits for that message.
  gboolean playing_announced;
  gboolean eos_held;
  FmxClockTime running_time;
  gboolean clock_announced;
};

struct FmxPipelineClass {
  FmxBinClass parent_class;
};

FmxBus *fmx_bus_new(void);
void fmx_bus_flush(FmxBus *bus);  // drops every queued message

struct FmxIndexEntry {
  FmxIndexEntryType kind;
  gint id;
  char *description;
  FmxAssocFlags flags;
  GArray *assocs;  // of FmxIndexAssociation
};

// ---- elements (element.cc, bin.cc) ----
// One lock guards the state bookkeeping of every element; work that may
// block (starting and stopping threads, posting) happens outside it.
void fmx_state_lock(void);
void fmx_state_unlock(void);
// Marks an element's current step as finishing later (call under the lock).
void fmx_element_mark_async_locked(FmxElement *element);
void fmx_element_register(const FmxElementDesc *desc);
const FmxElementDesc *fmx_element_find_desc(const char *factory);
char *fmx_element_next_default_name(const char *factory);
const FmxElementDesc *fmx_element_get_desc(FmxElement *element);
FmxPad *fmx_element_add_pad_from_template(FmxElement *element, const FmxPadTemplate *templ,
                                          const char *name);
FmxPad *fmx_element_get_src_pad(FmxElement *element);   // first source pad
FmxPad *fmx_element_get_sink_pad(FmxElement *element);  // first sink pad
gboolean fmx_element_is_sink(FmxElement *element);
gboolean fmx_element_is_source(FmxElement *element);
// A sink finished its preroll: commit its pending state step.
void fmx_element_commit_async(FmxElement *element);
// State-lock helpers shared by elements and bins: finished steps queue their
// messages in `posts` and further steps in `continuations`, both handled by
// fmx_state_unlock_and_flush once the lock is dropped.
struct FmxStateWork {
  GPtrArray *posts;          // pairs of element, message
  GPtrArray *continuations;  // elements (counted) to move on toward their target
};
void fmx_state_work_init(FmxStateWork *work);
void fmx_state_unlock_and_flush(FmxStateWork *work);
void fmx_element_commit_locked(FmxElement *element, FmxStateWork *work);
void fmx_bin_child_done_locked(FmxBin *bin, FmxStateWork *work);
// A sink in a live pipeline: its pending step ends now, without data.
void fmx_element_commit_no_preroll_locked(FmxElement *element, FmxStateWork *work);
void fmx_bin_collect_sinks(FmxBin *bin, GPtrArray *out);
FmxElement *fmx_element_get_toplevel(FmxElement *element);
void fmx_pipeline_handle_message(FmxPipeline *pipeline, FmxMessage *message);
// Time on the pipeline's clock since the pipeline started playing.
FmxClockTime fmx_element_get_running_time(FmxElement *element);
FmxClock *fmx_system_clock_get(void);
void fmx_system_clock_release(void);

#define FMX_ELEMENT_ERROR(el, domain, code, text, debug)                                          \
  fmx_element_message_full((el), FMX_MESSAGE_ERROR, (domain), (code), (text), (debug))
#define FMX_ELEMENT_WARNING(el, domain, code, text, debug)                                        \
  fmx_element_message_full((el), FMX_MESSAGE_WARNING, (domain), (code), (text), (debug))

// ---- pads (pad.cc) ----
FmxPad *fmx_pad_new(const char *name, FmxPadDirection direction);
void fmx_pad_set_caps(FmxPad *pad, FmxCaps *caps);
// Default query for pads of filters: ask downstream of the element's source pad.
FmxCaps *fmx_pad_proxy_query_caps(FmxPad *pad);
// For converters, whose two sides carry different media: the pad's own template.
FmxCaps *fmx_pad_template_query_caps(FmxElement *element, FmxPad *pad);

// ---- base behaviours (basesrc.cc, basesink.cc) ----
FmxStateChangeReturn fmx_source_change_state(FmxElement *self, FmxState from, FmxState to);
gboolean fmx_source_send_eos(FmxElement *self);
FmxStateChangeReturn fmx_sink_change_state(FmxElement *self, FmxState from, FmxState to);
FmxFlowReturn fmx_sink_chain(FmxPad *pad, FmxBuffer *buf);
gboolean fmx_sink_event(FmxPad *pad, FmxEvent *event);

// ---- elements ----
void fmx_register_core_elements(void);

// ---- structures (structure.cc) ----
// Sets fields from (name, GType, value) triples ending with a NULL name.
void fmx_structure_set_valist(FmxStructure *s, const char *first_field, va_list args);

// ---- properties from text (util.cc) ----
enum class FmxSetPropertyResult { ok, no_such_property, bad_value };
FmxSetPropertyResult fmx_util_try_set_object_arg(GObject *object, const char *name, const char *value);

// ---- tags ----
FmxTagList *fmx_value_get_tag_list(const GValue *value);

// val * num / denom without overflow in the intermediate product.
inline guint64 fmx_util_uint64_scale(guint64 val, guint64 num, guint64 denom) {
  return (guint64)((unsigned __int128)val * num / denom);
}

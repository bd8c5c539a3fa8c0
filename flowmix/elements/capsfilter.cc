// capsfilter: lets through only data whose capabilities match "caps", and
// tells upstream which format to choose; buffers without capabilities get
// the filter's when those are fixed.
#include "../internal.h"

namespace {

struct CapsFilter {
  FmxElement element;
  FmxCaps *caps;  // guarded by the object lock
};

enum { PROP_0, PROP_CAPS };

void install(GObjectClass *klass) {
  g_object_class_install_property(
      klass, PROP_CAPS,
      g_param_spec_boxed("caps", "Filter caps", "The capabilities data must have", FMX_TYPE_CAPS,
                         static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

void init(FmxElement *element) { reinterpret_cast<CapsFilter *>(element)->caps = fmx_caps_new_any(); }

void finalize(FmxElement *element) { fmx_caps_unref(reinterpret_cast<CapsFilter *>(element)->caps); }

// Returns a new reference taken under the object lock, so the caller keeps valid caps even if
// set_property swaps and unrefs the stored ones at the same moment; every caller must unref the
// result.
FmxCaps *filter_caps(CapsFilter *self) {
  g_mutex_lock(&self->element.object.lock);
  FmxCaps *caps = fmx_caps_ref(self->caps);
  g_mutex_unlock(&self->element.object.lock);
  return caps;
}

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<CapsFilter *>(object);
  if (id != PROP_CAPS) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  // g_value_dup_boxed hands over a reference of our own; a NULL value becomes any-caps, so the
  // caps field is never NULL, as init also ensures.
  auto *caps = static_cast<FmxCaps *>(g_value_dup_boxed(value));
  if (!caps) caps = fmx_caps_new_any();
  g_mutex_lock(&self->element.object.lock);
  // The old caps are released and the new ones stored while the lock is held, so filter_caps never
  // refs a freed object.
  fmx_caps_unref(self->caps);
  self->caps = caps;
  // Links are checked against the filter as well.
  for (GList *l = fmx_element_get_pads(&self->element); l; l = l->next) {
    FmxPad *pad = FMX_PAD(l->data);
    if (pad->template_caps) fmx_caps_unref(pad->template_caps);
    // Any-caps are stored as NULL, the same value the pad templates below start with; otherwise
    // each pad holds its own reference, dropped before the next replacement.
    pad->template_caps = fmx_caps_is_any(caps) ? NULL : fmx_caps_ref(caps);
  }
  g_mutex_unlock(&self->element.object.lock);
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<CapsFilter *>(object);
  if (id == PROP_CAPS) {
    FmxCaps *caps = filter_caps(self);
    // take_boxed consumes the reference from filter_caps, so there is no unref here.
    g_value_take_boxed(value, caps);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// A buffer without caps is stamped with the filter's caps only when they are fixed to exactly one
// structure; with a two-structure list it passes unchanged. A buffer whose caps cannot intersect
// the filter's is dropped with NOT_NEGOTIATED. On success, ownership of buf passes to
// fmx_pad_push.
FmxFlowReturn chain(FmxElement *element, FmxPad *, FmxBuffer *buf) {
  auto *self = reinterpret_cast<CapsFilter *>(element);
  FmxCaps *caps = filter_caps(self);
  FmxFlowReturn ret = FMX_FLOW_OK;
  if (!fmx_buffer_get_caps(buf)) {
    if (!fmx_caps_is_any(caps) && fmx_caps_get_size(caps) == 1) {
      // make_writable may return a different buffer, so buf must be reassigned before its caps are
      // set.
      buf = fmx_buffer_make_writable(buf);
      fmx_buffer_set_caps(buf, caps);
    }
  } else if (!fmx_caps_can_intersect(fmx_buffer_get_caps(buf), caps)) {
    ret = FMX_FLOW_NOT_NEGOTIATED;
  }
  fmx_caps_unref(caps);
  if (ret != FMX_FLOW_OK) {
    fmx_buffer_unref(buf);
    return ret;
  }
  return fmx_pad_push(fmx_element_get_src_pad(element), buf);
}

// Narrows the filter caps to what the downstream peer reports. With no peer answer (NULL) the
// filter caps alone are returned. The caller owns the returned reference either way.
FmxCaps *query_caps(FmxElement *element, FmxPad *) {
  auto *self = reinterpret_cast<CapsFilter *>(element);
  FmxCaps *caps = filter_caps(self);
  FmxCaps *downstream = fmx_pad_peer_query_caps(fmx_element_get_src_pad(element));
  if (!downstream) return caps;
  FmxCaps *common = fmx_caps_intersect(caps, downstream);
  fmx_caps_unref(caps);
  fmx_caps_unref(downstream);
  return common;
}

const FmxPadTemplate templates[] = {{"sink", FMX_PAD_SINK, FALSE, NULL}, {"src", FMX_PAD_SRC, FALSE, NULL}};

}  // namespace

extern const FmxElementDesc fmx_capsfilter_desc = {
    .factory = "capsfilter",
    .type_name = "FmxCapsFilter",
    .instance_size = sizeof(CapsFilter),
    .role = FmxElementRole::filter,
    .templates = templates,
    .n_templates = G_N_ELEMENTS(templates),
    .install_properties = install,
    .init = init,
    .finalize = finalize,
    .set_property = set_property,
    .get_property = get_property,
    .chain = chain,
    .query_caps = query_caps,
};

// Pads: the connection points of elements. Data and events go from a source
// pad to the sink pad it is linked with, on the pushing thread.
#include "internal.h"

enum { PROP_0, PROP_CAPS, PROP_DIRECTION };
// Kept so fmx_pad_set_caps can notify by pspec without a lookup by name.
static GParamSpec *caps_pspec;

G_DEFINE_TYPE(FmxPad, fmx_pad, FMX_TYPE_OBJECT)

static void fmx_pad_init(FmxPad *) {}

static void fmx_pad_finalize(GObject *object) {
  FmxPad *pad = FMX_PAD(object);
  if (pad->caps) fmx_caps_unref(pad->caps);
  if (pad->template_caps) fmx_caps_unref(pad->template_caps);
  G_OBJECT_CLASS(fmx_pad_parent_class)->finalize(object);
}

// Caps are read under the pad lock because pushing threads replace them through fmx_pad_set_caps.
static void fmx_pad_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  FmxPad *pad = FMX_PAD(object);
  switch (id) {
    case PROP_CAPS:
      g_mutex_lock(&pad->object.lock);
      g_value_set_boxed(value, pad->caps);
      g_mutex_unlock(&pad->object.lock);
      break;
    case PROP_DIRECTION: g_value_set_int(value, pad->direction); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void fmx_pad_class_init(FmxPadClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->finalize = fmx_pad_finalize;
  gobject_class->get_property = fmx_pad_get_property;
  caps_pspec = g_param_spec_boxed("caps", "Caps", "The capabilities of the data on this pad", FMX_TYPE_CAPS,
                                  static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_property(gobject_class, PROP_CAPS, caps_pspec);
  g_object_class_install_property(
      gobject_class, PROP_DIRECTION,
      g_param_spec_int("direction", "Direction", "1 for a source pad, 2 for a sink pad", 1, 2, 1,
                       static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
}

// Direction is a read-only property, so it is written straight into the struct after construction.
FmxPad *fmx_pad_new(const char *name, FmxPadDirection direction) {
  auto *pad = static_cast<FmxPad *>(g_object_new(FMX_TYPE_PAD, "name", name, NULL));
  pad->direction = direction;
  return pad;
}

const char *fmx_pad_get_name(FmxPad *pad) { return pad->object.name; }
FmxPadDirection fmx_pad_get_direction(FmxPad *pad) { return pad->direction; }
FmxElement *fmx_pad_get_parent_element(FmxPad *pad) { return FMX_ELEMENT(pad->object.parent_object); }
FmxPad *fmx_pad_get_peer(FmxPad *pad) { return pad->peer; }
gboolean fmx_pad_is_linked(FmxPad *pad) { return pad->peer != NULL; }
FmxCaps *fmx_pad_get_template_caps(FmxPad *pad) { return pad->template_caps; }

FmxCaps *fmx_pad_get_negotiated_caps(FmxPad *pad) {
  g_mutex_lock(&pad->object.lock);
  FmxCaps *caps = pad->caps ? fmx_caps_ref(pad->caps) : NULL;
  g_mutex_unlock(&pad->object.lock);
  return caps;
}

// Nothing is notified when the pointer or the content is unchanged. The new caps are referenced
// before the old ones are dropped, and the notify is sent after unlocking because a deep-notify
// handler such as fmx_object_default_deep_notify reads the caps property, whose getter takes the
// same lock.
void fmx_pad_set_caps(FmxPad *pad, FmxCaps *caps) {
  g_mutex_lock(&pad->object.lock);
  gboolean same = pad->caps == caps || (pad->caps && caps && fmx_caps_is_equal(pad->caps, caps));
  if (!same) {
    if (caps) fmx_caps_ref(caps);
    if (pad->caps) fmx_caps_unref(pad->caps);
    pad->caps = caps;
  }
  g_mutex_unlock(&pad->object.lock);
  if (!same) g_object_notify_by_pspec(G_OBJECT(pad), caps_pspec);
}

// Refuses wrong directions, a pad already linked, two pads with the same parent (two parentless
// pads also compare equal) and template caps that cannot intersect; a pad without template caps
// accepts any partner. Links take no references.
gboolean fmx_pad_link(FmxPad *src, FmxPad *sink) {
  if (src->direction != FMX_PAD_SRC || sink->direction != FMX_PAD_SINK) return FALSE;
  if (src->peer || sink->peer) return FALSE;
  if (src->object.parent_object == sink->object.parent_object) return FALSE;
  if (src->template_caps && sink->template_caps && !fmx_caps_can_intersect(src->template_caps, sink->template_caps))
    return FALSE;
  src->peer = sink;
  sink->peer = src;
  return TRUE;
}

// Does nothing unless the two pads are linked to each other.
void fmx_pad_unlink(FmxPad *src, FmxPad *sink) {
  if (src->peer == sink && sink->peer == src) {
    src->peer = NULL;
    sink->peer = NULL;
  }
}

// The buffer is consumed in every case: dropped on failure, otherwise handed to the peer's chain
// function. Caps are compared by pointer, so a buffer with different caps is checked against the
// peer's template and then becomes the caps of both pads; fmx_pad_set_caps skips the notify when
// the content is equal.
FmxFlowReturn fmx_pad_push(FmxPad *pad, FmxBuffer *buf) {
  FmxPad *peer = pad->peer;
  if (!peer || !peer->chain) {
    fmx_buffer_unref(buf);
    return FMX_FLOW_NOT_LINKED;
  }
  if (buf->caps && buf->caps != pad->caps) {
    if (peer->template_caps && !fmx_caps_can_intersect(buf->caps, peer->template_caps)) {
      fmx_buffer_unref(buf);
      return FMX_FLOW_NOT_NEGOTIATED;
    }
    fmx_pad_set_caps(pad, buf->caps);
    fmx_pad_set_caps(peer, buf->caps);
  }
  return peer->chain(peer, buf);
}

// As with buffers, the event is consumed even when no peer can take it, and FALSE is returned
// then.
gboolean fmx_pad_push_event(FmxPad *pad, FmxEvent *event) {
  FmxPad *peer = pad->peer;
  if (!peer || !peer->event) {
    fmx_event_unref(event);
    return FALSE;
  }
  return peer->event(peer, event);
}

// Returns a reference the caller must drop, or NULL when unlinked or when the peer has neither a
// query function nor template caps.
FmxCaps *fmx_pad_peer_query_caps(FmxPad *pad) {
  FmxPad *peer = pad->peer;
  if (!peer) return NULL;
  if (peer->query_caps) return peer->query_caps(peer);
  return peer->template_caps ? fmx_caps_ref(peer->template_caps) : NULL;
}

// Downstream caps of the element's first source pad, intersected with this pad's template; just
// the template when downstream answers NULL; just downstream when this pad has no template.
FmxCaps *fmx_pad_proxy_query_caps(FmxPad *pad) {
  FmxElement *element = fmx_pad_get_parent_element(pad);
  FmxPad *src = element ? fmx_element_get_src_pad(element) : NULL;
  FmxCaps *downstream = src ? fmx_pad_peer_query_caps(src) : NULL;
  if (!downstream) return pad->template_caps ? fmx_caps_ref(pad->template_caps) : NULL;
  if (!pad->template_caps) return downstream;
  FmxCaps *common = fmx_caps_intersect(downstream, pad->template_caps);
  fmx_caps_unref(downstream);
  return common;
}

FmxCaps *fmx_pad_template_query_caps(FmxElement *, FmxPad *pad) {
  return pad->template_caps ? fmx_caps_ref(pad->template_caps) : NULL;
}

// Values outside the listed cases fall through to "unknown".
const char *fmx_flow_get_name(FmxFlowReturn ret) {
  switch (ret) {
    case FMX_FLOW_OK: return "ok";
    case FMX_FLOW_NOT_LINKED: return "not-linked";
    case FMX_FLOW_FLUSHING: return "flushing";
    case FMX_FLOW_EOS: return "eos";
    case FMX_FLOW_NOT_NEGOTIATED: return "not-negotiated";
    case FMX_FLOW_ERROR: return "error";
  }
  return "unknown";
}

// nullsrc: zero-filled buffers without capabilities, as many as asked.
#include "../internal.h"

namespace {

// buffers_done and bytes_done count what has been produced since the last READY→PAUSED.
struct NullSrc {
  FmxElement element;
  gint num_buffers;
  gint blocksize;
  gint buffers_done;
  guint64 bytes_done;
};

enum { PROP_0, PROP_NUM_BUFFERS, PROP_BLOCKSIZE };
constexpr GParamFlags rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

void install(GObjectClass *klass) {
  g_object_class_install_property(
      klass, PROP_NUM_BUFFERS,
      g_param_spec_int("num-buffers", "Number of buffers", "Buffers before end of stream (-1 = no end)", -1,
                       G_MAXINT, -1, rw));
  g_object_class_install_property(
      klass, PROP_BLOCKSIZE, g_param_spec_int("blocksize", "Block size", "Bytes per buffer", 0, 1 << 24, 4096, rw));
}

void init(FmxElement *element) {
  auto *self = reinterpret_cast<NullSrc *>(element);
  self->num_buffers = -1;
  self->blocksize = 4096;
}

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<NullSrc *>(object);
  if (id == PROP_NUM_BUFFERS)
    self->num_buffers = g_value_get_int(value);
  else if (id == PROP_BLOCKSIZE)
    self->blocksize = g_value_get_int(value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<NullSrc *>(object);
  if (id == PROP_NUM_BUFFERS)
    g_value_set_int(value, self->num_buffers);
  else if (id == PROP_BLOCKSIZE)
    g_value_set_int(value, self->blocksize);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

FmxStateChangeReturn change_state(FmxElement *element, FmxState from, FmxState to) {
  auto *self = reinterpret_cast<NullSrc *>(element);
  // Resetting the counters lets each restart produce num-buffers again.
  if (from == FMX_STATE_READY && to == FMX_STATE_PAUSED) {
    self->buffers_done = 0;
    self->bytes_done = 0;
  }
  return FMX_STATE_CHANGE_SUCCESS;
}

// With num-buffers 3 and blocksize 4096, buffers get offsets 0, 4096 and 8192, and the fourth call
// returns EOS. With num-buffers -1, the first test fails and buffers never end.
FmxFlowReturn create(FmxElement *element, FmxBuffer **out) {
  auto *self = reinterpret_cast<NullSrc *>(element);
  if (self->num_buffers >= 0 && self->buffers_done >= self->num_buffers) return FMX_FLOW_EOS;
  FmxBuffer *buf = fmx_buffer_new_and_alloc((gsize)self->blocksize);
  fmx_buffer_set_offset(buf, self->bytes_done);
  self->bytes_done += (guint64)self->blocksize;
  self->buffers_done++;
  *out = buf;
  return FMX_FLOW_OK;
}

const FmxPadTemplate templates[] = {{"src", FMX_PAD_SRC, FALSE, NULL}};

}  // namespace

extern const FmxElementDesc fmx_nullsrc_desc = {
    .factory = "nullsrc",
    .type_name = "FmxNullSrc",
    .instance_size = sizeof(NullSrc),
    .role = FmxElementRole::source,
    .templates = templates,
    .n_templates = G_N_ELEMENTS(templates),
    .install_properties = install,
    .init = init,
    .set_property = set_property,
    .get_property = get_property,
    .change_state = change_state,
    .create = create,
};

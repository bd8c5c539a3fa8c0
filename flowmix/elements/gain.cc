// gain: multiplies raw audio samples by "volume" (clipping 16-bit samples);
// "mute" silences them.
#include "audio_format.h"

namespace {

struct Gain {
  FmxElement element;
  double volume;
  gboolean mute;
};

enum { PROP_0, PROP_VOLUME, PROP_MUTE };
constexpr GParamFlags rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

void install(GObjectClass *klass) {
  // Volume runs from 0 to 10, with a default of 1 that leaves samples untouched.
  g_object_class_install_property(klass, PROP_VOLUME,
                                  g_param_spec_double("volume", "Volume", "Factor for every sample", 0, 10, 1, rw));
  g_object_class_install_property(klass, PROP_MUTE, g_param_spec_boolean("mute", "Mute", "Silence", FALSE, rw));
}

void init(FmxElement *element) { reinterpret_cast<Gain *>(element)->volume = 1; }

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<Gain *>(object);
  if (id == PROP_VOLUME)
    self->volume = g_value_get_double(value);
  else if (id == PROP_MUTE)
    self->mute = g_value_get_boolean(value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<Gain *>(object);
  if (id == PROP_VOLUME)
    g_value_set_double(value, self->volume);
  else if (id == PROP_MUTE)
    g_value_set_boolean(value, self->mute);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

// Mute forces factor 0. A factor of exactly 1, or caps that do not parse as an audio format, push
// the buffer unchanged. count covers whole samples only, so trailing bytes are left alone. Samples
// that are not s16 are processed as float.
FmxFlowReturn chain(FmxElement *element, FmxPad *, FmxBuffer *buf) {
  auto *self = reinterpret_cast<Gain *>(element);
  FmxAudioFormat format;
  double factor = self->mute ? 0 : self->volume;
  if (factor != 1 && fmx_audio_format_from_caps(fmx_buffer_get_caps(buf), &format)) {
    // make_writable may copy, so the returned buffer is the one that must be modified and pushed.
    buf = fmx_buffer_make_writable(buf);
    guint8 *data = fmx_buffer_get_data(buf);
    gsize count = fmx_buffer_get_size(buf) / fmx_audio_sample_size(format);
    if (format.sample == FmxSampleFormat::s16) {
      auto *samples = reinterpret_cast<gint16 *>(data);
      // The product is clamped before the cast: 20000 × 2 = 40000 becomes 32767. The cast
      // truncates toward zero, so -3 × 0.5 = -1.5 becomes -1.
      for (gsize i = 0; i < count; i++) samples[i] = (gint16)CLAMP(samples[i] * factor, -32768.0, 32767.0);
    } else {
      auto *samples = reinterpret_cast<float *>(data);
      for (gsize i = 0; i < count; i++) samples[i] = (float)(samples[i] * factor);
    }
  }
  return fmx_pad_push(fmx_element_get_src_pad(element), buf);
}

// Both pads only link with raw audio, which is what fmx_audio_format_from_caps is expected to
// parse.
const FmxPadTemplate templates[] = {{"sink", FMX_PAD_SINK, FALSE, FMX_RAW_AUDIO_CAPS},
                                    {"src", FMX_PAD_SRC, FALSE, FMX_RAW_AUDIO_CAPS}};

}  // namespace

extern const FmxElementDesc fmx_gain_desc = {
    .factory = "gain",
    .type_name = "FmxGain",
    .instance_size = sizeof(Gain),
    .role = FmxElementRole::filter,
    .templates = templates,
    .n_templates = G_N_ELEMENTS(templates),
    .install_properties = install,
    .init = init,
    .set_property = set_property,
    .get_property = get_property,
    .chain = chain,
};

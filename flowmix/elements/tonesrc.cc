// tonesrc: a test tone (sine, square or silence) in 16-bit or float samples,
// in the format downstream asks for; live when "is-live" is set.
#include <math.h>

#include "audio_format.h"

namespace {

// The values match the GEnumValue table below, and 0 is the wave property's default.
enum class Wave { sine = 0, square = 1, silence = 2 };

struct ToneSrc {
  FmxElement element;
  Wave wave;
  double freq;
  double volume;
  gint num_buffers;
  gint samples_per_buffer;
  gboolean is_live;
  // Streaming state.
  FmxAudioFormat format;
  FmxCaps *caps;
  // Frames produced since READY to PAUSED. Time stamps and offsets are derived from this count.
  guint64 samples_done;
  gint buffers_done;
  // Oscillator phase in radians, kept in [0, 2π) and carried across buffers so the wave continues
  // without a jump.
  double phase;
};

enum { PROP_0, PROP_WAVE, PROP_FREQ, PROP_VOLUME, PROP_NUM_BUFFERS, PROP_SAMPLES_PER_BUFFER, PROP_IS_LIVE };

GType wave_type() {
  static gsize type_id;
  static const GEnumValue values[] = {
      {(gint)Wave::sine, "Sine", "sine"},
      {(gint)Wave::square, "Square", "square"},
      {(gint)Wave::silence, "Silence", "silence"},
      {0, NULL, NULL},
  };
  // g_once_init_enter and g_once_init_leave register the enum only once, even if several threads
  // arrive together.
  if (g_once_init_enter(&type_id)) g_once_init_leave(&type_id, g_enum_register_static("FmxToneSrcWave", values));
  return type_id;
}

constexpr GParamFlags rw = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

void install(GObjectClass *klass) {
  g_object_class_install_property(klass, PROP_WAVE,
                                  g_param_spec_enum("wave", "Waveform", "Shape of the tone", wave_type(), 0, rw));
  g_object_class_install_property(klass, PROP_FREQ,
                                  g_param_spec_double("freq", "Frequency", "Tone frequency in Hz", 0, 20000, 440, rw));
  g_object_class_install_property(klass, PROP_VOLUME,
                                  g_param_spec_double("volume", "Volume", "Amplitude from 0 to 1", 0, 1, 0.8, rw));
  g_object_class_install_property(
      klass, PROP_NUM_BUFFERS,
      g_param_spec_int("num-buffers", "Number of buffers", "Buffers before end of stream (-1 = no end)", -1,
                       G_MAXINT, -1, rw));
  g_object_class_install_property(klass, PROP_SAMPLES_PER_BUFFER,
                                  g_param_spec_int("samplesperbuffer", "Samples per buffer",
                                                   "Samples (per channel) in each buffer", 1, 1 << 20, 1024, rw));
  g_object_class_install_property(klass, PROP_IS_LIVE,
                                  g_param_spec_boolean("is-live", "Is live", "Produce data in real time", FALSE, rw));
}

void init(FmxElement *element) {
  auto *self = reinterpret_cast<ToneSrc *>(element);
  self->wave = Wave::sine;
  self->freq = 440;
  self->volume = 0.8;
  self->num_buffers = -1;
  self->samples_per_buffer = 1024;
}

void finalize(FmxElement *element) {
  auto *self = reinterpret_cast<ToneSrc *>(element);
  if (self->caps) fmx_caps_unref(self->caps);
}

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<ToneSrc *>(object);
  switch (id) {
    case PROP_WAVE: self->wave = static_cast<Wave>(g_value_get_enum(value)); break;
    case PROP_FREQ: self->freq = g_value_get_double(value); break;
    case PROP_VOLUME: self->volume = g_value_get_double(value); break;
    case PROP_NUM_BUFFERS: self->num_buffers = g_value_get_int(value); break;
    case PROP_SAMPLES_PER_BUFFER: self->samples_per_buffer = g_value_get_int(value); break;
    case PROP_IS_LIVE: self->is_live = g_value_get_boolean(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<ToneSrc *>(object);
  switch (id) {
    case PROP_WAVE: g_value_set_enum(value, (gint)self->wave); break;
    case PROP_FREQ: g_value_set_double(value, self->freq); break;
    case PROP_VOLUME: g_value_set_double(value, self->volume); break;
    case PROP_NUM_BUFFERS: g_value_set_int(value, self->num_buffers); break;
    case PROP_SAMPLES_PER_BUFFER: g_value_set_int(value, self->samples_per_buffer); break;
    case PROP_IS_LIVE: g_value_set_boolean(value, self->is_live); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Picks the first format downstream accepts, filling in 44100 Hz mono.
gboolean negotiate(ToneSrc *self) {
  FmxCaps *allowed = fmx_pad_peer_query_caps(fmx_element_get_src_pad(&self->element));
  // These defaults are used as they are when downstream gives no caps or ANY caps.
  FmxAudioFormat format = {FmxSampleFormat::s16, 44100, 1};
  gboolean ok = TRUE;
  if (allowed && !fmx_caps_is_any(allowed)) {
    // Only the first structure of the allowed caps is considered. Float caps select f32 and int
    // caps keep s16, while anything else, or empty caps, fails. Rate and channels are read from
    // that structure over the defaults.
    const FmxStructure *s = fmx_caps_get_size(allowed) ? fmx_caps_get_structure(allowed, 0) : NULL;
    if (s && fmx_structure_has_name(s, "audio/x-raw-float"))
      format.sample = FmxSampleFormat::f32;
    else if (!s || !fmx_structure_has_name(s, "audio/x-raw-int"))
      ok = FALSE;
    if (s) {
      fmx_structure_get_int(s, "rate", &format.rate);
      fmx_structure_get_int(s, "channels", &format.channels);
    }
  }
  if (ok) {
    FmxCaps *caps = fmx_audio_format_to_caps(format);
    // The format must have a positive rate, 1 to 64 channels, and still fit what downstream
    // allows. With no answer from the peer, any valid format passes.
    ok = format.rate > 0 && format.channels > 0 && format.channels <= 64 &&
         (!allowed || fmx_caps_can_intersect(caps, allowed));
    if (ok) {
      self->format = format;
      // On success the element keeps this caps reference. On failure it is dropped and an error is
      // posted below.
      self->caps = caps;
    } else {
      fmx_caps_unref(caps);
    }
  }
  if (allowed) fmx_caps_unref(allowed);
  if (!ok)
    FMX_ELEMENT_ERROR(&self->element, FMX_STREAM_ERROR, FMX_STREAM_ERROR_FORMAT,
                      g_strdup("Could not negotiate format"), g_strdup("downstream accepts no raw audio we produce"));
  return ok;
}

FmxFlowReturn create(FmxElement *element, FmxBuffer **out) {
  auto *self = reinterpret_cast<ToneSrc *>(element);
  // Negotiation runs lazily, once per run, on the first buffer, and a failure returns
  // NOT_NEGOTIATED.
  if (!self->caps && !negotiate(self)) return FMX_FLOW_NOT_NEGOTIATED;
  // num-buffers -1 never ends and 0 ends before the first buffer. For example, 3 yields three
  // buffers and then EOS.
  if (self->num_buffers >= 0 && self->buffers_done >= self->num_buffers) return FMX_FLOW_EOS;
  const FmxAudioFormat &format = self->format;
  gsize frames = (gsize)self->samples_per_buffer;
  FmxBuffer *buf = fmx_buffer_new_and_alloc(frames * fmx_audio_frame_size(format));
  // Phase advance per frame. For example, 440 Hz at 44100 Hz is about 0.0627 radians, so one cycle
  // takes about 100 frames.
  double step = 2 * G_PI * self->freq / format.rate;
  auto *s16 = reinterpret_cast<gint16 *>(fmx_buffer_get_data(buf));
  auto *f32 = reinterpret_cast<float *>(fmx_buffer_get_data(buf));
  for (gsize i = 0; i < frames; i++) {
    double sample = 0;
    // Silence leaves sample at 0, so the buffer is all zeros in both formats.
    if (self->wave == Wave::sine)
      sample = self->volume * sin(self->phase);
    else if (self->wave == Wave::square)
      sample = sin(self->phase) >= 0 ? self->volume : -self->volume;
    // Wrapping with fmod keeps the phase small, so precision does not drift on long runs.
    self->phase = fmod(self->phase + step, 2 * G_PI);
    // The same value is written to every channel, interleaved frame by frame.
    for (gint c = 0; c < format.channels; c++) {
      if (format.sample == FmxSampleFormat::s16)
        s16[i * format.channels + c] = (gint16)lround(sample * 32767);
      else
        f32[i * format.channels + c] = (float)sample;
    }
  }
  // Both times come from the running frame count rather than from summed durations, so rounding
  // never accumulates and each buffer starts where the last ended. For example, 1024 frames at
  // 44100 Hz last about 23.2 ms.
  FmxClockTime start = fmx_util_uint64_scale(self->samples_done, FMX_SECOND, (guint64)format.rate);
  self->samples_done += frames;
  FmxClockTime end = fmx_util_uint64_scale(self->samples_done, FMX_SECOND, (guint64)format.rate);
  fmx_buffer_set_timestamp(buf, start, end - start);
  // The offset is the index of the buffer's first frame since the start of the run.
  fmx_buffer_set_offset(buf, self->samples_done - frames);
  fmx_buffer_set_caps(buf, self->caps);
  self->buffers_done++;
  *out = buf;
  return FMX_FLOW_OK;
}

FmxStateChangeReturn change_state(FmxElement *element, FmxState from, FmxState to) {
  auto *self = reinterpret_cast<ToneSrc *>(element);
  if (from == FMX_STATE_READY && to == FMX_STATE_PAUSED) {
    self->samples_done = 0;
    self->buffers_done = 0;
    self->phase = 0;
    if (self->caps) fmx_caps_unref(self->caps);
    self->caps = NULL;
  }
  return FMX_STATE_CHANGE_SUCCESS;
}

gboolean is_live(FmxElement *element) { return reinterpret_cast<ToneSrc *>(element)->is_live; }

const FmxPadTemplate templates[] = {{"src", FMX_PAD_SRC, FALSE, FMX_RAW_AUDIO_CAPS}};

}  // namespace

extern const FmxElementDesc fmx_tonesrc_desc = {
    .factory = "tonesrc",
    .type_name = "FmxToneSrc",
    .instance_size = sizeof(ToneSrc),
    .role = FmxElementRole::source,
    .templates = templates,
    .n_templates = G_N_ELEMENTS(templates),
    .install_properties = install,
    .init = init,
    .finalize = finalize,
    .set_property = set_property,
    .get_property = get_property,
    .change_state = change_state,
    .create = create,
    .is_live = is_live,
};

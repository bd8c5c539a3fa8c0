// Raw audio as our elements carry it: 16-bit signed or 32-bit float samples,
// little-endian, interleaved channels.
#pragma once

#include "../internal.h"

// s16 is 16-bit signed integer samples; f32 is 32-bit float samples.
enum class FmxSampleFormat { s16, f32 };

// One negotiated raw-audio layout. Each frame holds one sample per channel.
struct FmxAudioFormat {
  FmxSampleFormat sample;
  gint rate;
  gint channels;
};

// Template caps list both sample formats without rate or channels, so any rate and any channel
// count can match.
inline constexpr const char *FMX_RAW_AUDIO_CAPS =
    "audio/x-raw-int, endianness=(int)1234, signed=(boolean)true, width=(int)16, depth=(int)16; "
    "audio/x-raw-float, endianness=(int)1234, width=(int)32";

inline gint fmx_audio_sample_size(const FmxAudioFormat &format) {
  return format.sample == FmxSampleFormat::s16 ? 2 : 4;
}

// For example, stereo s16 is 2 × 2 = 4 bytes per frame, and 6-channel f32 is 4 × 6 = 24.
inline gint fmx_audio_frame_size(const FmxAudioFormat &format) {
  return fmx_audio_sample_size(format) * format.channels;
}

// Reads rate, channels and sample format from raw-audio capabilities.
inline gboolean fmx_audio_format_from_caps(const FmxCaps *caps, FmxAudioFormat *out) {
  // Only the first structure is read, and NULL or empty caps are rejected.
  if (!caps || fmx_caps_get_size(caps) == 0) return FALSE;
  const FmxStructure *s = fmx_caps_get_structure(caps, 0);
  gint width = 0;
  if (fmx_structure_has_name(s, "audio/x-raw-int"))
    out->sample = FmxSampleFormat::s16, width = 16;
  else if (fmx_structure_has_name(s, "audio/x-raw-float"))
    out->sample = FmxSampleFormat::f32, width = 32;
  else
    return FALSE;
  gint declared;
  // A width field, if present, must agree with the structure name. Endianness and signedness are
  // not checked.
  if (fmx_structure_get_int(s, "width", &declared) && declared != width) return FALSE;
  // Rate must be positive and channels 1 to 64. On failure out may be partly written.
  return fmx_structure_get_int(s, "rate", &out->rate) && fmx_structure_get_int(s, "channels", &out->channels) &&
         out->rate > 0 && out->channels > 0 && out->channels <= 64;
}

// Inverse of fmx_audio_format_from_caps, including endianness, signedness, width and depth. The
// caller owns the returned caps.
inline FmxCaps *fmx_audio_format_to_caps(const FmxAudioFormat &format) {
  if (format.sample == FmxSampleFormat::s16)
    return fmx_caps_new_simple("audio/x-raw-int", "endianness", G_TYPE_INT, 1234, "signed", G_TYPE_BOOLEAN, TRUE,
                               "width", G_TYPE_INT, 16, "depth", G_TYPE_INT, 16, "rate", G_TYPE_INT, format.rate,
                               "channels", G_TYPE_INT, format.channels, NULL);
  return fmx_caps_new_simple("audio/x-raw-float", "endianness", G_TYPE_INT, 1234, "width", G_TYPE_INT, 32, "rate",
                             G_TYPE_INT, format.rate, "channels", G_TYPE_INT, format.channels, NULL);
}

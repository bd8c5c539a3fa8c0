// Pieces of the RIFF WAVE layout shared by the WAV reader and writer.
#pragma once

#include "audio_format.h"

enum : guint16 { FMX_WAVE_FORMAT_PCM = 1, FMX_WAVE_FORMAT_IEEE_FLOAT = 3 };

// Tags kept in the LIST INFO chunk, by four-character code.
struct FmxRiffInfoTag {
  char id[5];
  const char *tag;
};
inline constexpr FmxRiffInfoTag FMX_RIFF_INFO_TAGS[] = {
    {"INAM", FMX_TAG_TITLE},   {"IART", FMX_TAG_ARTIST}, {"IPRD", FMX_TAG_ALBUM},       {"ICMT", FMX_TAG_COMMENT},
    {"IGNR", FMX_TAG_GENRE},   {"ISFT", FMX_TAG_ENCODER}, {"ICRD", FMX_TAG_DATE_TIME},
};

inline guint32 fmx_read_le32(const guint8 *p) { return (guint32)p[0] | (guint32)p[1] << 8 | (guint32)p[2] << 16 | (guint32)p[3] << 24; }
inline guint16 fmx_read_le16(const guint8 *p) { return (guint16)(p[0] | p[1] << 8); }

inline void fmx_append_le32(GByteArray *out, guint32 v) {
  guint8 bytes[4] = {(guint8)v, (guint8)(v >> 8), (guint8)(v >> 16), (guint8)(v >> 24)};
  g_byte_array_append(out, bytes, 4);
}

inline void fmx_append_le16(GByteArray *out, guint16 v) {
  guint8 bytes[2] = {(guint8)v, (guint8)(v >> 8)};
  g_byte_array_append(out, bytes, 2);
}

inline void fmx_append_fourcc(GByteArray *out, const char *id) {
  g_byte_array_append(out, reinterpret_cast<const guint8 *>(id), 4);
}

// wavreader: parses a RIFF WAVE stream as it arrives (any chunk order),
// pushes raw audio with time stamps, and sends the format and the LIST INFO
// chunk's contents downstream as tags.
#include "riff.h"

namespace {

// riff waits for the 12-byte file header and chunk_header for an 8-byte chunk header. fmt_body and
// list_body wait until the whole padded body is pending. data streams audio out, and skip discards
// bytes.
enum class Stage { riff, chunk_header, fmt_body, data, skip, list_body };

struct WavReader {
  FmxElement element;
  // Unparsed input bytes. Stages always read from the front, and consume removes what they used.
  GByteArray *pending;
  Stage stage;
  // Body size from the last chunk header, without the pad byte.
  guint32 chunk_size;
  // Bytes still to pass in the data or skip stage. It is 64-bit so that a size of 0xFFFFFFFF plus
  // its pad byte fits.
  guint64 remaining;
  gboolean unbounded;
  // Whether the data chunk is followed by a pad byte, that is, whether its size is odd.
  gboolean data_odd;
  FmxAudioFormat format;
  FmxCaps *caps;
  // Frames pushed since reset. Both time stamps and offsets come from this total.
  guint64 frames_pushed;
};

// Largest fmt and LIST bodies that are buffered whole in pending. A larger fmt body is an error,
// while a larger LIST is skipped.
constexpr guint32 max_fmt_size = 4096;
constexpr guint32 max_list_size = 1 << 20;

void reset(WavReader *self) {
  g_byte_array_set_size(self->pending, 0);
  self->stage = Stage::riff;
  self->remaining = 0;
  self->unbounded = FALSE;
  self->frames_pushed = 0;
  if (self->caps) fmx_caps_unref(self->caps);
  self->caps = NULL;
}

void init(FmxElement *element) { reinterpret_cast<WavReader *>(element)->pending = g_byte_array_new(); }

void finalize(FmxElement *element) {
  auto *self = reinterpret_cast<WavReader *>(element);
  g_byte_array_unref(self->pending);
  if (self->caps) fmx_caps_unref(self->caps);
}

FmxStateChangeReturn change_state(FmxElement *element, FmxState from, FmxState to) {
  if (from == FMX_STATE_READY && to == FMX_STATE_PAUSED) reset(reinterpret_cast<WavReader *>(element));
  return FMX_STATE_CHANGE_SUCCESS;
}

FmxFlowReturn fail(WavReader *self, FmxStreamError code, char *text) {
  FMX_ELEMENT_ERROR(&self->element, FMX_STREAM_ERROR, code, text, NULL);
  return FMX_FLOW_ERROR;
}

void consume(WavReader *self, guint n) { g_byte_array_remove_range(self->pending, 0, n); }

void push_tags(WavReader *self, FmxTagList *tags) {
  if (fmx_tag_list_is_empty(tags))
    fmx_tag_list_free(tags);
  else
    fmx_pad_push_event(fmx_element_get_src_pad(&self->element), fmx_event_new_tag(tags));
}

FmxFlowReturn parse_fmt(WavReader *self, const guint8 *p) {
  guint16 tag = fmx_read_le16(p);
  guint16 channels = fmx_read_le16(p + 2);
  guint32 rate = fmx_read_le32(p + 4);
  // Bits per sample sits at offset 14, after the byte rate and block align fields, which are not
  // used. The frame size comes from format instead. The header stage has already ensured at least
  // 16 bytes.
  guint16 bits = fmx_read_le16(p + 14);
  if (tag == FMX_WAVE_FORMAT_PCM && bits == 16)
    self->format.sample = FmxSampleFormat::s16;
  else if (tag == FMX_WAVE_FORMAT_IEEE_FLOAT && bits == 32)
    self->format.sample = FmxSampleFormat::f32;
  else
    return fail(self, FMX_STREAM_ERROR_FORMAT,
                g_strdup_printf("Unsupported WAV format %u with %u bits per sample.", tag, bits));
  if (channels == 0 || channels > 64 || rate == 0 || rate > 1000000)
    return fail(self, FMX_STREAM_ERROR_FORMAT,
                g_strdup_printf("Invalid WAV format: %u channels at %u Hz.", channels, rate));
  self->format.channels = channels;
  self->format.rate = (gint)rate;
  // A later fmt chunk replaces the caps used for the data that follows.
  if (self->caps) fmx_caps_unref(self->caps);
  self->caps = fmx_audio_format_to_caps(self->format);
  return FMX_FLOW_OK;
}

void parse_info(WavReader *self, const guint8 *p, guint32 size) {
  // Only INFO lists yield tags, and other LIST types are dropped silently.
  if (size < 4 || memcmp(p, "INFO", 4) != 0) return;
  FmxTagList *tags = fmx_tag_list_new_empty();
  // Each sub-chunk is a four-character id, a 32-bit length and the text, padded to even. Example
  // with size 20: INFO, INAM, length 5, Hello, pad. At offset 4, len 5 is at most 8, so the text
  // is read; then at becomes 18, and 26 > 20 ends the loop. A length running past the end stops
  // parsing and keeps the tags already found.
  for (guint32 at = 4; at + 8 <= size;) {
    guint32 len = fmx_read_le32(p + at + 4);
    if (len > size - at - 8) break;
    // g_strndup stops at the first NUL, so a terminating NUL inside len is dropped. Empty or
    // non-UTF-8 texts are skipped below.
    char *text = g_strndup(reinterpret_cast<const char *>(p + at + 8), len);
    for (const auto &entry : FMX_RIFF_INFO_TAGS) {
      if (memcmp(p + at, entry.id, 4) != 0 || !*text || !g_utf8_validate(text, -1, NULL)) continue;
      if (fmx_tag_get_type(entry.tag) == G_TYPE_STRING) {
        fmx_tag_list_add_string(tags, entry.tag, text);
      } else if (FmxDateTime *dt = fmx_date_time_new_from_iso8601(text)) {
        GValue value = G_VALUE_INIT;
        g_value_init(&value, FMX_TYPE_DATE_TIME);
        g_value_take_boxed(&value, dt);
        fmx_tag_list_add_value(tags, entry.tag, &value);
        g_value_unset(&value);
      }
    }
    g_free(text);
    at += 8 + len + (len & 1);
  }
  push_tags(self, tags);
}

void push_format_tags(WavReader *self) {
  FmxTagList *tags = fmx_tag_list_new_empty();
  gboolean pcm = self->format.sample == FmxSampleFormat::s16;
  fmx_tag_list_add_string(tags, FMX_TAG_AUDIO_CODEC,
                          pcm ? "Uncompressed 16-bit PCM audio" : "Uncompressed 32-bit IEEE float audio");
  GValue bitrate = G_VALUE_INIT;
  g_value_init(&bitrate, G_TYPE_UINT);
  // Uncompressed bitrate. For example, 44100 Hz stereo 16-bit gives 44100 × 2 × 16 = 1411200 bits
  // per second.
  g_value_set_uint(&bitrate, (guint)self->format.rate * (guint)self->format.channels * (pcm ? 16u : 32u));
  fmx_tag_list_add_value(tags, FMX_TAG_BITRATE, &bitrate);
  push_tags(self, tags);
}

FmxFlowReturn push_data(WavReader *self, guint n) {
  guint frame = (guint)fmx_audio_frame_size(self->format);
  // n is always a whole number of frames from the data stage, so this division loses nothing.
  guint64 frames = n / frame;
  FmxBuffer *buf = fmx_buffer_new_and_alloc(n);
  memcpy(fmx_buffer_get_data(buf), self->pending->data, n);
  consume(self, n);
  // Start and end both come from frame totals, so durations tile without drift, as in tonesrc.
  FmxClockTime start = fmx_util_uint64_scale(self->frames_pushed, FMX_SECOND, (guint64)self->format.rate);
  FmxClockTime end = fmx_util_uint64_scale(self->frames_pushed + frames, FMX_SECOND, (guint64)self->format.rate);
  fmx_buffer_set_timestamp(buf, start, end - start);
  fmx_buffer_set_offset(buf, self->frames_pushed);
  fmx_buffer_set_caps(buf, self->caps);
  self->frames_pushed += frames;
  return fmx_pad_push(fmx_element_get_src_pad(&self->element), buf);
}

// Takes as much of the pending bytes as the current stage can use.
FmxFlowReturn process(WavReader *self) {
  for (;;) {
    guint have = self->pending->len;
    const guint8 *p = self->pending->data;
    switch (self->stage) {
      case Stage::riff:
        // The file header is RIFF, a 32-bit size that is not used, then WAVE.
        if (have < 12) return FMX_FLOW_OK;
        if (memcmp(p, "RIFF", 4) != 0 || memcmp(p + 8, "WAVE", 4) != 0)
          return fail(self, FMX_STREAM_ERROR_WRONG_TYPE, g_strdup("Not a WAV file."));
        consume(self, 12);
        self->stage = Stage::chunk_header;
        break;
      case Stage::chunk_header: {
        if (have < 8) return FMX_FLOW_OK;
        guint32 size = fmx_read_le32(p + 4);
        self->chunk_size = size;
        if (memcmp(p, "fmt ", 4) == 0) {
          if (size < 16 || size > max_fmt_size)
            return fail(self, FMX_STREAM_ERROR_FORMAT, g_strdup_printf("Invalid WAV format chunk of %u bytes.", size));
          self->stage = Stage::fmt_body;
        } else if (memcmp(p, "data", 4) == 0) {
          // Data can only be decoded once a fmt chunk has set caps.
          if (!self->caps) return fail(self, FMX_STREAM_ERROR_FORMAT, g_strdup("WAV data before its format."));
          // A writer that never finished leaves 0 (or all ones): the data runs to the end.
          self->unbounded = size == 0 || size == G_MAXUINT32;
          self->remaining = size;
          self->data_odd = size & 1;
          self->stage = Stage::data;
          // Format tags go out once per data chunk header, before its first audio buffer.
          push_format_tags(self);
        } else if (memcmp(p, "LIST", 4) == 0 && size <= max_list_size) {
          self->stage = Stage::list_body;
        } else {
          // Unknown chunks are skipped together with their pad byte, so size 7 skips 8 bytes.
          self->remaining = (guint64)size + (size & 1);
          self->stage = Stage::skip;
        }
        // The header is removed only after all its fields are read, since consume shifts the bytes
        // p points to.
        consume(self, 8);
        break;
      }
      case Stage::fmt_body: {
        // The whole padded body must be pending before parsing. max_fmt_size and max_list_size
        // bound how much can wait here.
        guint need = self->chunk_size + (self->chunk_size & 1);
        if (have < need) return FMX_FLOW_OK;
        FmxFlowReturn ret = parse_fmt(self, p);
        if (ret != FMX_FLOW_OK) return ret;
        consume(self, need);
        self->stage = Stage::chunk_header;
        break;
      }
      case Stage::list_body: {
        guint need = self->chunk_size + (self->chunk_size & 1);
        if (have < need) return FMX_FLOW_OK;
        parse_info(self, p, self->chunk_size);
        consume(self, need);
        self->stage = Stage::chunk_header;
        break;
      }
      case Stage::data: {
        guint frame = (guint)fmx_audio_frame_size(self->format);
        // Only whole frames are pushed, capped at what is left of the chunk unless it runs to the
        // end of the stream.
        guint64 usable = self->unbounded ? have : MIN((guint64)have, self->remaining);
        guint n = (guint)(usable - usable % frame);
        // This check comes before the n == 0 return, so a finished chunk moves on even when
        // nothing is pending. Example with mono 16-bit and size 9: 8 bytes are pushed, and the
        // remaining 1 byte is below the 2-byte frame. skip then drops that byte plus the pad byte.
        if (!self->unbounded && self->remaining < frame) {
          self->remaining += self->data_odd;  // a partial frame, then the pad byte
          self->stage = Stage::skip;
          break;
        }
        // Fewer bytes than one frame are pending, so wait for the next input buffer.
        if (n == 0) return FMX_FLOW_OK;
        if (!self->unbounded) self->remaining -= n;
        FmxFlowReturn ret = push_data(self, n);
        if (ret != FMX_FLOW_OK) return ret;
        break;
      }
      case Stage::skip: {
        guint n = (guint)MIN((guint64)have, self->remaining);
        consume(self, n);
        self->remaining -= n;
        if (self->remaining) return FMX_FLOW_OK;
        self->stage = Stage::chunk_header;
        // With nothing pending, the header stage could not proceed anyway, so return now.
        if (n == 0 && have == 0) return FMX_FLOW_OK;
        break;
      }
    }
  }
}

FmxFlowReturn chain(FmxElement *element, FmxPad *, FmxBuffer *buf) {
  auto *self = reinterpret_cast<WavReader *>(element);
  // All input is queued before parsing, so chunk boundaries need not line up with buffer
  // boundaries.
  g_byte_array_append(self->pending, fmx_buffer_get_data(buf), (guint)fmx_buffer_get_size(buf));
  fmx_buffer_unref(buf);
  // A parse error or push failure stops parsing and goes back upstream, and unparsed bytes stay
  // pending.
  return process(self);
}

gboolean event(FmxElement *element, FmxPad *, FmxEvent *ev) {
  auto *self = reinterpret_cast<WavReader *>(element);
  FmxPad *src = fmx_element_get_src_pad(element);
  // Incoming segment events are swallowed here and not passed downstream.
  if (fmx_event_get_type(ev) == FMX_EVENT_NEWSEGMENT) {
    fmx_event_unref(ev);
    return TRUE;
  }
  // EOS with no fmt chunk seen posts an error, but the EOS is still forwarded.
  if (fmx_event_get_type(ev) == FMX_EVENT_EOS && !self->caps)
    fail(self, FMX_STREAM_ERROR_FORMAT, g_strdup("No WAV audio found in the stream."));
  return fmx_pad_push_event(src, ev);
}

const FmxPadTemplate templates[] = {{"sink", FMX_PAD_SINK, FALSE, "audio/x-wav"},
                                    {"src", FMX_PAD_SRC, FALSE, FMX_RAW_AUDIO_CAPS}};

}  // namespace

extern const FmxElementDesc fmx_wavreader_desc = {
    .factory = "wavreader",
    .type_name = "FmxWavReader",
    .instance_size = sizeof(WavReader),
    .role = FmxElementRole::filter,
    .templates = templates,
    .n_templates = G_N_ELEMENTS(templates),
    .init = init,
    .finalize = finalize,
    .change_state = change_state,
    .chain = chain,
    .event = event,
    .query_caps = fmx_pad_template_query_caps,
};

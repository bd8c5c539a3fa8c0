// wavwriter: raw audio in, a RIFF WAVE stream out. The header goes first
// with a zero length; at end of stream the tags follow the data as a LIST
// INFO chunk and the header is rewritten with the true sizes. With an index
// attached, every buffer adds a key-unit association (time and bytes).
#include "riff.h"

namespace {

// Per-instance state. The leading FmxElement lets every callback here cast its FmxElement pointer
// straight to WavWriter.
struct WavWriter {
  FmxElement element;
  FmxAudioFormat format;
  // Stays FALSE until the first buffer's caps fill format. The header and the end-of-stream
  // handling both depend on it.
  gboolean have_format;
  // Payload bytes pushed so far. It is the data chunk size, and together with the header size it
  // is the file offset of the next buffer.
  guint64 data_bytes;
  // NULL until the first tag event. Tags are merged from every tag event and written only at end
  // of stream.
  FmxTagList *tags;
  // Zero means this writer is not yet registered with the index.
  gint index_id;
  // A single caps object is set on every outgoing buffer. It is created in init and released in
  // finalize.
  FmxCaps *wav_caps;
};

// The RIFF and data sizes are 32-bit fields, so the whole file has to stay within G_MAXUINT32
// bytes.
constexpr guint64 max_riff_size = G_MAXUINT32;

// 44 is 12 (RIFF, size, WAVE) plus 24 (fmt chunk with a 16-byte body) plus 8 (data id and size).
// Float adds a 2-byte cbSize to fmt and a 12-byte fact chunk, which gives 58.
guint header_size(const FmxAudioFormat &format) { return format.sample == FmxSampleFormat::s16 ? 44 : 58; }

// Copies the bytes into a new buffer tagged with the WAV caps, then releases the array, so the
// caller gives up bytes.
FmxBuffer *to_buffer(WavWriter *self, GByteArray *bytes) {
  FmxBuffer *buf = fmx_buffer_new_and_alloc(bytes->len);
  memcpy(fmx_buffer_get_data(buf), bytes->data, bytes->len);
  fmx_buffer_set_caps(buf, self->wav_caps);
  g_byte_array_unref(bytes);
  return buf;
}

// Builds the whole header from the current data_bytes. It is called once with data_bytes at 0, and
// again at end of stream with the final sizes. list_bytes is the size of the chunk that follows
// the data.
FmxBuffer *make_header(WavWriter *self, guint32 list_bytes) {
  const FmxAudioFormat &format = self->format;
  gboolean pcm = format.sample == FmxSampleFormat::s16;
  guint32 data = (guint32)self->data_bytes;
  guint32 frame = (guint32)fmx_audio_frame_size(format);
  GByteArray *out = g_byte_array_new();
  fmx_append_fourcc(out, "RIFF");
  // The size excludes the 8 bytes of "RIFF" and the size field itself, and it counts a pad byte
  // after odd data. Example for 16-bit audio with 1001 data bytes and 30 list bytes: 44 - 8 + 1001
  // + 1 + 30 = 1068.
  fmx_append_le32(out, header_size(format) - 8 + data + (data & 1) + list_bytes);
  fmx_append_fourcc(out, "WAVE");
  fmx_append_fourcc(out, "fmt ");
  fmx_append_le32(out, pcm ? 16 : 18);
  fmx_append_le16(out, pcm ? FMX_WAVE_FORMAT_PCM : FMX_WAVE_FORMAT_IEEE_FLOAT);
  fmx_append_le16(out, (guint16)format.channels);
  fmx_append_le32(out, (guint32)format.rate);
  // Byte rate is rate times frame size. For example, 44100 Hz with 4-byte frames gives 176400, and
  // block align is then 4.
  fmx_append_le32(out, (guint32)format.rate * frame);
  fmx_append_le16(out, (guint16)frame);
  fmx_append_le16(out, pcm ? 16 : 32);
  if (!pcm) {
    // cbSize is 0, so the 18-byte fmt body carries no extension.
    fmx_append_le16(out, 0);
    fmx_append_fourcc(out, "fact");
    fmx_append_le32(out, 4);
    // The fact chunk holds the number of sample frames, which is the data bytes divided by the
    // frame size.
    fmx_append_le32(out, data / frame);
  }
  fmx_append_fourcc(out, "data");
  fmx_append_le32(out, data);
  return to_buffer(self, out);
}

// Turns each FMX_RIFF_INFO_TAGS entry that has a value into a sub-chunk. Only the first value of a
// tag is written.
GByteArray *make_info_list(WavWriter *self) {
  GByteArray *body = g_byte_array_new();
  for (const auto &entry : FMX_RIFF_INFO_TAGS) {
    if (!fmx_tag_list_get_tag_size(self->tags, entry.tag)) continue;
    const GValue *value = fmx_tag_list_get_value_index(self->tags, entry.tag, 0);
    // String values are copied as they are; values of other types are written in their serialised
    // text form.
    char *text = G_VALUE_HOLDS_STRING(value) ? g_value_dup_string(value) : fmx_value_serialize(value);
    // The size includes the terminating NUL, so "Song" gives 5.
    guint32 size = (guint32)strlen(text) + 1;
    fmx_append_fourcc(body, entry.id);
    fmx_append_le32(body, size);
    g_byte_array_append(body, reinterpret_cast<guint8 *>(text), size);
    // Sub-chunks must start on even offsets, so an odd size gets one zero byte that the size does
    // not count. "Song" therefore takes 8 + 5 + 1 = 14 bytes.
    if (size & 1) g_byte_array_append(body, reinterpret_cast<const guint8 *>(""), 1);
    g_free(text);
  }
  // When no tag matched, the empty array is returned as it is, and the caller still has to release
  // it.
  if (body->len == 0) return body;
  GByteArray *list = g_byte_array_new();
  fmx_append_fourcc(list, "LIST");
  // The LIST size counts the "INFO" id plus the body: 4 + 14 = 18 for a lone title "Song", which
  // makes 26 bytes in all.
  fmx_append_le32(list, body->len + 4);
  fmx_append_fourcc(list, "INFO");
  g_byte_array_append(list, body->data, body->len);
  g_byte_array_unref(body);
  return list;
}

void init(FmxElement *element) {
  reinterpret_cast<WavWriter *>(element)->wav_caps = fmx_caps_from_string("audio/x-wav");
}

void finalize(FmxElement *element) {
  auto *self = reinterpret_cast<WavWriter *>(element);
  fmx_tag_list_free(self->tags);
  fmx_caps_unref(self->wav_caps);
}

FmxStateChangeReturn change_state(FmxElement *element, FmxState from, FmxState to) {
  auto *self = reinterpret_cast<WavWriter *>(element);
  // Going from READY to PAUSED starts a fresh stream, so the format, byte count, index id and tags
  // of an earlier run are dropped.
  if (from == FMX_STATE_READY && to == FMX_STATE_PAUSED) {
    self->have_format = FALSE;
    self->data_bytes = 0;
    self->index_id = 0;
    fmx_tag_list_free(self->tags);
    self->tags = NULL;
    // Registered up front, so an index lists this writer even when no data comes.
    if (FmxIndex *index = fmx_element_get_index(element)) fmx_index_get_writer_id(index, FMX_OBJECT(self), &self->index_id);
  }
  return FMX_STATE_CHANGE_SUCCESS;
}

// The byte value is the file offset where this buffer's data begins. It must therefore be read
// before chain adds the buffer to data_bytes.
void add_index_entry(WavWriter *self, FmxBuffer *buf) {
  FmxIndex *index = fmx_element_get_index(&self->element);
  // Buffers without a timestamp have no time to associate, so they are skipped.
  if (!index || !FMX_CLOCK_TIME_IS_VALID(fmx_buffer_get_timestamp(buf))) return;
  // Registers here when the index was attached after the state change.
  if (!self->index_id) fmx_index_get_writer_id(index, FMX_OBJECT(self), &self->index_id);
  fmx_index_add_association(index, self->index_id, FMX_ASSOCIATION_FLAG_KEY_UNIT, FMX_FORMAT_TIME,
                            (gint64)fmx_buffer_get_timestamp(buf), FMX_FORMAT_BYTES,
                            (gint64)(header_size(self->format) + self->data_bytes), FMX_FORMAT_UNDEFINED);
}

FmxFlowReturn chain(FmxElement *element, FmxPad *, FmxBuffer *buf) {
  auto *self = reinterpret_cast<WavWriter *>(element);
  FmxPad *src = fmx_element_get_src_pad(element);
  // Only the first buffer's caps set the format; caps on later buffers are not examined.
  if (!self->have_format) {
    if (!fmx_audio_format_from_caps(fmx_buffer_get_caps(buf), &self->format)) {
      FMX_ELEMENT_ERROR(element, FMX_STREAM_ERROR, FMX_STREAM_ERROR_FORMAT, g_strdup("Unsupported audio format."),
                        g_strdup("wavwriter takes 16-bit or float raw audio with rate and channels"));
      fmx_buffer_unref(buf);
      return FMX_FLOW_NOT_NEGOTIATED;
    }
    self->have_format = TRUE;
    // A header with data size 0 goes out ahead of any data, so the data starts at header_size.
    FmxFlowReturn ret = fmx_pad_push(src, make_header(self, 0));
    if (ret != FMX_FLOW_OK) {
      fmx_buffer_unref(buf);
      return ret;
    }
  }
  // Refuses any buffer that would push the data, the header and a further 65536 bytes past the
  // 32-bit limit. Nothing of that buffer is sent.
  if (self->data_bytes + fmx_buffer_get_size(buf) + header_size(self->format) + 65536 > max_riff_size) {
    FMX_ELEMENT_ERROR(element, FMX_STREAM_ERROR, FMX_STREAM_ERROR_FORMAT, g_strdup("WAV file would exceed 4 GiB."),
                      NULL);
    fmx_buffer_unref(buf);
    return FMX_FLOW_ERROR;
  }
  add_index_entry(self, buf);
  self->data_bytes += fmx_buffer_get_size(buf);
  // The buffer may be shared, so it is made writable before its caps are replaced. The pointer
  // that is returned is the one pushed.
  buf = fmx_buffer_make_writable(buf);
  fmx_buffer_set_caps(buf, self->wav_caps);
  return fmx_pad_push(src, buf);
}

gboolean event(FmxElement *element, FmxPad *, FmxEvent *ev) {
  auto *self = reinterpret_cast<WavWriter *>(element);
  FmxPad *src = fmx_element_get_src_pad(element);
  switch (fmx_event_get_type(ev)) {
    // Tags are kept for the INFO list and also forwarded downstream.
    case FMX_EVENT_TAG:
      if (!self->tags) self->tags = fmx_tag_list_new_empty();
      fmx_tag_list_merge_into(self->tags, fmx_event_parse_tag(ev));
      return fmx_pad_push_event(src, ev);
    // Incoming segments are consumed. Downstream sees only the byte segment this element sends at
    // end of stream.
    case FMX_EVENT_NEWSEGMENT: fmx_event_unref(ev); return TRUE;
    case FMX_EVENT_EOS:
      // Without a format no header was ever sent, so EOS is only forwarded.
      if (self->have_format) {
        guint32 list_bytes = 0;
        if (self->tags) {
          GByteArray *list = make_info_list(self);
          // After odd-length data, one zero pad byte is put in front of the list so that the list
          // starts on an even offset.
          if (list->len && (self->data_bytes & 1)) g_byte_array_prepend(list, reinterpret_cast<const guint8 *>(""), 1);
          list_bytes = list->len;
          if (list->len)
            fmx_pad_push(src, to_buffer(self, list));
          else
            g_byte_array_unref(list);
          if (list_bytes && (self->data_bytes & 1)) list_bytes--;  // the pad byte is counted with the data
        }
        // Sends a byte segment at 0 ahead of the final header, so a downstream writer that follows
        // it places this header over the first one.
        fmx_pad_push_event(src, fmx_event_new_new_segment(FMX_FORMAT_BYTES, 0));
        fmx_pad_push(src, make_header(self, list_bytes));
      }
      return fmx_pad_push_event(src, ev);
  }
  return fmx_pad_push_event(src, ev);
}

// The "sink" pad takes FMX_RAW_AUDIO_CAPS, and the "src" pad produces audio/x-wav, matching
// wav_caps.
const FmxPadTemplate templates[] = {{"sink", FMX_PAD_SINK, FALSE, FMX_RAW_AUDIO_CAPS},
                                    {"src", FMX_PAD_SRC, FALSE, "audio/x-wav"}};

}  // namespace

// Registers the element as "wavwriter". instance_size makes the framework allocate a whole
// WavWriter around its FmxElement, and the callbacks named here are how the framework drives this
// file.
extern const FmxElementDesc fmx_wavwriter_desc = {
    .factory = "wavwriter",
    .type_name = "FmxWavWriter",
    .instance_size = sizeof(WavWriter),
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

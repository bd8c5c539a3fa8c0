// Buffers: a block of media with capabilities, time stamp and offset.
#include "internal.h"

static FmxTrace *buffer_trace() {
  // Registered on first use and shared by all buffers. Each new buffer and each final unref is
  // reported to it.
  static FmxTrace *trace = fmx_trace_register("FmxBuffer");
  return trace;
}

FmxBuffer *fmx_buffer_new_and_alloc(gsize size) {
  auto *buf = g_new0(FmxBuffer, 1);
  buf->refcount = 1;
  // At least one byte is allocated, so data is never NULL; size still records 0.
  buf->data = static_cast<guint8 *>(g_malloc0(size ? size : 1));
  buf->size = size;
  // Starts without time: wait_until_due and wait_for_capture treat FMX_CLOCK_TIME_NONE as no time
  // stamp.
  buf->timestamp = FMX_CLOCK_TIME_NONE;
  buf->duration = FMX_CLOCK_TIME_NONE;
  buf->offset = G_MAXUINT64;
  fmx_trace_new(buffer_trace(), buf);
  return buf;
}

FmxBuffer *fmx_buffer_ref(FmxBuffer *buf) {
  g_atomic_int_inc(&buf->refcount);
  return buf;
}

void fmx_buffer_unref(FmxBuffer *buf) {
  // Accepts NULL. The last reference releases the caps and frees the data.
  if (!buf || !g_atomic_int_dec_and_test(&buf->refcount)) return;
  fmx_trace_free(buffer_trace(), buf);
  if (buf->caps) fmx_caps_unref(buf->caps);
  g_free(buf->data);
  g_free(buf);
}

G_DEFINE_BOXED_TYPE(FmxBuffer, fmx_buffer, fmx_buffer_ref, fmx_buffer_unref)

// A buffer shared by several holders (a tee) is copied before it changes.
FmxBuffer *fmx_buffer_make_writable(FmxBuffer *buf) {
  // With a single holder the same buffer is returned. Otherwise the caller's reference is
  // exchanged for a copy with the same bytes, caps, times and offset.
  if (g_atomic_int_get(&buf->refcount) == 1) return buf;
  FmxBuffer *copy = fmx_buffer_new_and_alloc(buf->size);
  memcpy(copy->data, buf->data, buf->size);
  fmx_buffer_set_caps(copy, buf->caps);
  copy->timestamp = buf->timestamp;
  copy->duration = buf->duration;
  copy->offset = buf->offset;
  fmx_buffer_unref(buf);
  return copy;
}

guint8 *fmx_buffer_get_data(FmxBuffer *buf) { return buf->data; }
gsize fmx_buffer_get_size(const FmxBuffer *buf) { return buf->size; }

void fmx_buffer_set_size(FmxBuffer *buf, gsize size) {
  // Storage only grows; shrinking keeps the larger block and only lowers size.
  if (size > buf->size) buf->data = static_cast<guint8 *>(g_realloc(buf->data, size));
  buf->size = size;
}

FmxCaps *fmx_buffer_get_caps(const FmxBuffer *buf) { return buf->caps; }

void fmx_buffer_set_caps(FmxBuffer *buf, FmxCaps *caps) {
  // The new caps are referenced before the old ones are dropped, so passing the current caps again
  // keeps them alive.
  if (caps) fmx_caps_ref(caps);
  if (buf->caps) fmx_caps_unref(buf->caps);
  buf->caps = caps;
}

FmxClockTime fmx_buffer_get_timestamp(const FmxBuffer *buf) { return buf->timestamp; }
FmxClockTime fmx_buffer_get_duration(const FmxBuffer *buf) { return buf->duration; }

void fmx_buffer_set_timestamp(FmxBuffer *buf, FmxClockTime ts, FmxClockTime duration) {
  buf->timestamp = ts;
  buf->duration = duration;
}

guint64 fmx_buffer_get_offset(const FmxBuffer *buf) { return buf->offset; }
void fmx_buffer_set_offset(FmxBuffer *buf, guint64 offset) { buf->offset = offset; }

gboolean fmx_value_holds_buffer(const GValue *value) { return G_VALUE_HOLDS(value, FMX_TYPE_BUFFER); }

FmxBuffer *fmx_value_get_buffer(const GValue *value) {
  // Returns the pointer held by the value without adding a reference.
  return static_cast<FmxBuffer *>(g_value_get_boxed(value));
}

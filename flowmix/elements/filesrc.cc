// filesrc: reads a file in blocks.
#include <errno.h>
#include <stdio.h>

#include "file_props.h"

namespace {

// position is the byte offset of the next block and starts at 0 on each open; file is open only
// while PAUSED or above.
struct FileSrc {
  FmxElement element;
  char *location;
  gint blocksize;
  FILE *file;
  guint64 position;
};

enum { PROP_0, PROP_LOCATION, PROP_BLOCKSIZE };

void install(GObjectClass *klass) {
  fmx_install_location(klass, PROP_LOCATION, "Path of the file to read");
  // The minimum of 1 keeps fread from being asked for zero bytes; the maximum 1 << 24 is 16777216
  // bytes per buffer.
  g_object_class_install_property(
      klass, PROP_BLOCKSIZE,
      g_param_spec_int("blocksize", "Block size", "Bytes per buffer", 1, 1 << 24, 4096,
                       static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

void init(FmxElement *element) { reinterpret_cast<FileSrc *>(element)->blocksize = 4096; }

void finalize(FmxElement *element) {
  auto *self = reinterpret_cast<FileSrc *>(element);
  if (self->file) fclose(self->file);
  g_free(self->location);
}

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<FileSrc *>(object);
  if (id == PROP_LOCATION)
    fmx_set_location(&self->element, &self->location, value);
  else if (id == PROP_BLOCKSIZE)
    self->blocksize = g_value_get_int(value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<FileSrc *>(object);
  if (id == PROP_LOCATION)
    g_value_set_string(value, self->location);
  else if (id == PROP_BLOCKSIZE)
    g_value_set_int(value, self->blocksize);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

FmxStateChangeReturn change_state(FmxElement *element, FmxState from, FmxState to) {
  auto *self = reinterpret_cast<FileSrc *>(element);
  if (from == FMX_STATE_READY && to == FMX_STATE_PAUSED) {
    if (!self->location || !*self->location) {
      FMX_ELEMENT_ERROR(element, FMX_RESOURCE_ERROR, FMX_RESOURCE_ERROR_NOT_FOUND,
                        g_strdup("No file name specified for reading."), NULL);
      return FMX_STATE_CHANGE_FAILURE;
    }
    self->file = fopen(self->location, "rb");
    if (!self->file) {
      // errno is copied at once, because the error macros and string helpers that follow may
      // overwrite it.
      int err = errno;
      // A missing file gets a not-found error; any other open failure reports the system error
      // text.
      if (err == ENOENT)
        FMX_ELEMENT_ERROR(element, FMX_RESOURCE_ERROR, FMX_RESOURCE_ERROR_NOT_FOUND, g_strdup("Resource not found."),
                          g_strdup_printf("No such file \"%s\"", self->location));
      else
        FMX_ELEMENT_ERROR(element, FMX_RESOURCE_ERROR, FMX_RESOURCE_ERROR_OPEN_READ,
                          g_strdup_printf("Could not open file \"%s\" for reading.", self->location),
                          g_strdup_printf("system error: %s", g_strerror(err)));
      return FMX_STATE_CHANGE_FAILURE;
    }
    // Offsets restart at 0 each time the file is reopened.
    self->position = 0;
  }
  if (from == FMX_STATE_PAUSED && to == FMX_STATE_READY && self->file) {
    // The close result is ignored here, since nothing is written to this stream.
    fclose(self->file);
    self->file = NULL;
  }
  return FMX_STATE_CHANGE_SUCCESS;
}

// Allocates a full block and reads up to blocksize bytes. A zero-byte read without ferror means
// end of file and yields EOS. For a 10000-byte file with blocksize 4096, this gives buffers at
// offsets 0, 4096 and 8192 with sizes 4096, 4096 and 1808, then EOS.
FmxFlowReturn create(FmxElement *element, FmxBuffer **out) {
  auto *self = reinterpret_cast<FileSrc *>(element);
  FmxBuffer *buf = fmx_buffer_new_and_alloc((gsize)self->blocksize);
  size_t got = fread(fmx_buffer_get_data(buf), 1, (size_t)self->blocksize, self->file);
  if (got == 0) {
    fmx_buffer_unref(buf);
    if (!ferror(self->file)) return FMX_FLOW_EOS;
    FMX_ELEMENT_ERROR(element, FMX_RESOURCE_ERROR, FMX_RESOURCE_ERROR_READ,
                      g_strdup_printf("Could not read from file \"%s\".", self->location),
                      g_strdup_printf("system error: %s", g_strerror(errno)));
    return FMX_FLOW_ERROR;
  }
  // A short read at the end shrinks the buffer to the bytes actually read.
  fmx_buffer_set_size(buf, got);
  // The offset is the position before advancing, so it marks the buffer's first byte in the file.
  fmx_buffer_set_offset(buf, self->position);
  self->position += got;
  *out = buf;
  return FMX_FLOW_OK;
}

const FmxPadTemplate templates[] = {{"src", FMX_PAD_SRC, FALSE, NULL}};

}  // namespace

extern const FmxElementDesc fmx_filesrc_desc = {
    .factory = "filesrc",
    .type_name = "FmxFileSrc",
    .instance_size = sizeof(FileSrc),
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
};

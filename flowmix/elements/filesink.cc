// filesink: writes what it receives to a file; a new segment in bytes moves
// the write position (writers use it to complete their headers).
#include <errno.h>
#include <stdio.h>

#include "file_props.h"

namespace {

struct FileSink {
  FmxElement element;
  char *location;
  FILE *file;
};

enum { PROP_0, PROP_LOCATION, PROP_SYNC };

void install(GObjectClass *klass) {
  fmx_install_location(klass, PROP_LOCATION, "Path of the file to write");
  g_object_class_install_property(
      klass, PROP_SYNC,
      g_param_spec_boolean("sync", "Sync", "Wait for each buffer's time", FALSE,
                           static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

// Closes a file still open if the element is destroyed without going back to READY.
void finalize(FmxElement *element) {
  auto *self = reinterpret_cast<FileSink *>(element);
  if (self->file) fclose(self->file);
  g_free(self->location);
}

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<FileSink *>(object);
  // fmx_set_location refuses the change above READY, so the open file and location stay
  // consistent.
  if (id == PROP_LOCATION)
    fmx_set_location(&self->element, &self->location, value);
  else if (id == PROP_SYNC)
    self->element.sink.sync = g_value_get_boolean(value);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  auto *self = reinterpret_cast<FileSink *>(object);
  if (id == PROP_LOCATION)
    g_value_set_string(value, self->location);
  else if (id == PROP_SYNC)
    g_value_set_boolean(value, self->element.sink.sync);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

// Reads errno, so it must run right after the failing stdio call.
void write_error(FileSink *self) {
  FMX_ELEMENT_ERROR(&self->element, FMX_RESOURCE_ERROR, FMX_RESOURCE_ERROR_WRITE,
                    g_strdup_printf("Error while writing to file \"%s\".", self->location),
                    g_strdup_printf("system error: %s", g_strerror(errno)));
}

FmxStateChangeReturn change_state(FmxElement *element, FmxState from, FmxState to) {
  auto *self = reinterpret_cast<FileSink *>(element);
  // An empty string counts as no location; "wb" truncates an existing file on open.
  if (from == FMX_STATE_READY && to == FMX_STATE_PAUSED) {
    if (!self->location || !*self->location) {
      FMX_ELEMENT_ERROR(element, FMX_RESOURCE_ERROR, FMX_RESOURCE_ERROR_NOT_FOUND,
                        g_strdup("No file name specified for writing."), NULL);
      return FMX_STATE_CHANGE_FAILURE;
    }
    self->file = fopen(self->location, "wb");
    if (!self->file) {
      FMX_ELEMENT_ERROR(element, FMX_RESOURCE_ERROR, FMX_RESOURCE_ERROR_OPEN_WRITE,
                        g_strdup_printf("Could not open file \"%s\" for writing.", self->location),
                        g_strdup_printf("system error: %s", g_strerror(errno)));
      return FMX_STATE_CHANGE_FAILURE;
    }
  }
  if (from == FMX_STATE_PAUSED && to == FMX_STATE_READY && self->file) {
    // A failing fclose (for example, flushing buffered data) is reported, but the state change
    // still succeeds and the pointer is cleared, since the stream is gone either way.
    if (fclose(self->file) != 0) write_error(self);
    self->file = NULL;
  }
  return FMX_STATE_CHANGE_SUCCESS;
}

FmxFlowReturn render(FmxElement *element, FmxBuffer *buf) {
  auto *self = reinterpret_cast<FileSink *>(element);
  gsize size = fmx_buffer_get_size(buf);
  // Zero-size buffers are skipped; a short fwrite is treated as an error, and streaming stops with
  // FLOW_ERROR.
  if (size && fwrite(fmx_buffer_get_data(buf), 1, size, self->file) != size) {
    write_error(self);
    return FMX_FLOW_ERROR;
  }
  return FMX_FLOW_OK;
}

// Byte segments with a non-negative start flush pending data and then seek, so the following
// buffers overwrite from that offset; a writer sending start 0 at the end rewrites its header.
// Negative starts and other formats are ignored. EOS flushes the file. The event is always
// consumed, and FALSE reports a failed flush or seek.
gboolean event(FmxElement *element, FmxPad *, FmxEvent *ev) {
  auto *self = reinterpret_cast<FileSink *>(element);
  gboolean ok = TRUE;
  if (fmx_event_get_type(ev) == FMX_EVENT_NEWSEGMENT && self->file) {
    FmxFormat format;
    gint64 start;
    fmx_event_parse_new_segment(ev, &format, &start);
    if (format == FMX_FORMAT_BYTES && start >= 0 && (fflush(self->file) != 0 || fseeko(self->file, start, SEEK_SET) != 0)) {
      write_error(self);
      ok = FALSE;
    }
  }
  if (fmx_event_get_type(ev) == FMX_EVENT_EOS && self->file && fflush(self->file) != 0) {
    write_error(self);
    ok = FALSE;
  }
  fmx_event_unref(ev);
  return ok;
}

const FmxPadTemplate templates[] = {{"sink", FMX_PAD_SINK, FALSE, NULL}};

}  // namespace

extern const FmxElementDesc fmx_filesink_desc = {
    .factory = "filesink",
    .type_name = "FmxFileSink",
    .instance_size = sizeof(FileSink),
    .role = FmxElementRole::sink,
    .templates = templates,
    .n_templates = G_N_ELEMENTS(templates),
    .install_properties = install,
    .finalize = finalize,
    .set_property = set_property,
    .get_property = get_property,
    .change_state = change_state,
    .event = event,
    .render = render,
};

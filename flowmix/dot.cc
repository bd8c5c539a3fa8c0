// Graph dumps of a bin in the dot language, written only when
// FMX_DEBUG_DUMP_DOT_DIR names a directory.
#include <stdio.h>

#include "internal.h"

// Taken once at static initialisation. Dump file names carry the time elapsed since then.
static FmxClockTime start_time = fmx_util_get_timestamp();

// The id is the object's address in hex, so a pad gets the same id in the cluster pass and in the
// link pass.
static char *node_id(gconstpointer object) { return g_strdup_printf("node_%" G_GSIZE_MODIFIER "x", (gsize)object); }

// Writes an element as a dot cluster indented by depth*2 spaces. The label is the factory name and
// object name, plus the state name when SHOW_STATES is set. Each pad becomes a box, and bins
// recurse one level deeper for each child.
static void dump_element(GString *out, FmxElement *element, FmxDebugGraphDetails details, int depth) {
  char *id = node_id(element);
  const char *name = fmx_object_get_name(FMX_OBJECT(element));
  g_string_append_printf(out, "%*ssubgraph cluster_%s {\n", depth * 2, "", id);
  g_string_append_printf(out, "%*s  label=\"%s\\n%s", depth * 2, "", fmx_element_get_factory_name(element), name);
  if (details & FMX_DEBUG_GRAPH_SHOW_STATES)
    g_string_append_printf(out, "\\n[%s]", fmx_element_state_get_name(element->current_state));
  g_string_append(out, "\";\n");
  for (GList *l = fmx_element_get_pads(element); l; l = l->next) {
    FmxPad *pad = FMX_PAD(l->data);
    char *pad_id = node_id(pad);
    char *caps_text = NULL;
    if (details & FMX_DEBUG_GRAPH_SHOW_CAPS_DETAILS) {
      // Only negotiated caps are shown. The reference is dropped as soon as they have been turned
      // into text.
      FmxCaps *caps = fmx_pad_get_negotiated_caps(pad);
      if (caps) {
        caps_text = fmx_caps_to_string(caps);
        fmx_caps_unref(caps);
      }
    }
    // Escapes quotes and backslashes in the caps text so they cannot end the quoted dot label
    // early.
    char *escaped = caps_text ? g_strescape(caps_text, NULL) : NULL;
    g_string_append_printf(out, "%*s  %s [label=\"%s%s%s\", shape=box];\n", depth * 2, "", pad_id,
                           fmx_pad_get_name(pad), escaped ? "\\n" : "", escaped ? escaped : "");
    g_free(escaped);
    g_free(caps_text);
    g_free(pad_id);
  }
  if (FMX_IS_BIN(element))
    for (GList *l = fmx_bin_get_children(FMX_BIN(element)); l; l = l->next)
      dump_element(out, FMX_ELEMENT(l->data), details, depth + 1);
  g_string_append_printf(out, "%*s}\n", depth * 2, "");
  g_free(id);
}

// Second pass that draws edges. Only source pads with a peer are used, so each link appears
// exactly once, as source → sink.
static void dump_links(GString *out, FmxElement *element) {
  for (GList *l = fmx_element_get_pads(element); l; l = l->next) {
    FmxPad *pad = FMX_PAD(l->data);
    if (fmx_pad_get_direction(pad) != FMX_PAD_SRC || !fmx_pad_get_peer(pad)) continue;
    char *from = node_id(pad);
    char *to = node_id(fmx_pad_get_peer(pad));
    g_string_append_printf(out, "  %s -> %s;\n", from, to);
    g_free(from);
    g_free(to);
  }
  if (FMX_IS_BIN(element))
    for (GList *l = fmx_bin_get_children(FMX_BIN(element)); l; l = l->next) dump_links(out, FMX_ELEMENT(l->data));
}

// Builds the whole dot document in memory, with left-to-right layout. The caller frees the result
// with g_free.
char *fmx_debug_bin_to_dot_data(FmxBin *bin, FmxDebugGraphDetails details) {
  GString *out = g_string_new("digraph pipeline {\n  rankdir=LR;\n");
  dump_element(out, FMX_ELEMENT(bin), details, 1);
  dump_links(out, FMX_ELEMENT(bin));
  g_string_append(out, "}\n");
  return g_string_free(out, FALSE);
}

void _fmx_debug_bin_to_dot_file_with_ts(FmxBin *bin, FmxDebugGraphDetails details, const char *name) {
  const char *dir = g_getenv("FMX_DEBUG_DUMP_DOT_DIR");
  // Does nothing when the variable is unset or empty, or when bin is NULL.
  if (!dir || !*dir || !bin) return;
  FmxClockTime elapsed = fmx_util_get_timestamp() - start_time;
  // Name pattern is hours.minutes.seconds.fraction-name. For example, exactly 3725 s elapsed gives
  // "1.02.05.000000000-name.dot". The fraction is the remainder in FMX_SECOND units, padded to
  // nine digits.
  char *file_name = g_strdup_printf("%u.%02u.%02u.%09u-%s.dot", (guint)(elapsed / (FMX_SECOND * 3600)),
                                    (guint)(elapsed / (FMX_SECOND * 60) % 60), (guint)(elapsed / FMX_SECOND % 60),
                                    (guint)(elapsed % FMX_SECOND), name);
  // The name comes from the caller; keep it inside the directory.
  g_strdelimit(file_name, "/", '_');
  char *path = g_build_filename(dir, file_name, NULL);
  char *data = fmx_debug_bin_to_dot_data(bin, details);
  GError *error = NULL;
  // A write failure only logs a warning; the caller is not told.
  if (!g_file_set_contents(path, data, -1, &error)) {
    g_warning("could not write graph %s: %s", path, error->message);
    g_error_free(error);
  }
  g_free(data);
  g_free(path);
  g_free(file_name);
}

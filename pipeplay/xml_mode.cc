// XML mode: the pipeline comes from a saved file, with element properties
// overridden by "element.property=value" arguments.
#include <stdio.h>
#include <string.h>

#include "launcher.h"

// The reference taken in the non-bin branch matches the unref that apply_override makes on every
// element this returns.
static FmxElement *find_element(FmxElement *top, const char *name) {
  if (FMX_IS_BIN(top)) return fmx_bin_get_by_name(FMX_BIN(top), name);
  return strcmp(fmx_object_get_name(FMX_OBJECT(top)), name) == 0 ? FMX_ELEMENT(fmx_object_ref(top)) : NULL;
}

// Applies "element.property=value"; FALSE when the argument has another shape.
static gboolean apply_override(FmxElement *top, const char *argument) {
  char *copy = g_strdup(argument);
  char *dot = strchr(copy, '.');
  char *equals = strchr(copy, '=');
  // strchr finds the first '.' and the first '=', so "a.b=c.d" sets property "b" of "a" to "c.d".
  // ".x=1", "a=b.c" and "abc" are rejected.
  if (!dot || !equals || dot == copy || dot > equals) {
    g_free(copy);
    return FALSE;
  }
  *dot = '\0';
  *equals = '\0';
  FmxElement *element = find_element(top, copy);
  if (element) {
    fmx_util_set_object_arg(G_OBJECT(element), dot + 1, equals + 1);
    fmx_object_unref(element);
  } else {
    // An unknown element name only warns; the argument still counts as parsed.
    g_print("WARNING: element named '%s' not found.\n", copy);
  }
  g_free(copy);
  return TRUE;
}

FmxElement *load_pipeline_from_xml(int argc, char **argv) {
  if (argc < 1) {
    fprintf(stderr, "Usage: pipeplay <file.xml> [ element.property=value ... ]\n");
    return NULL;
  }
  const char *file = argv[0];
  FmxXml *xml = fmx_xml_new();
  if (!fmx_xml_parse_file(xml, file, NULL)) {
    fprintf(stderr, "ERROR: parse of xml file '%s' failed.\n", file);
    fprintf(stderr, "Reason: %s\n", fmx_xml_get_error(xml));
    fmx_object_unref(xml);
    return NULL;
  }
  GList *tops = fmx_xml_get_topelements(xml);
  if (!tops) {
    fprintf(stderr, "ERROR: no toplevel pipeline element in file '%s'.\n", file);
    fmx_object_unref(xml);
    return NULL;
  }
  // Any further top-level elements are ignored.
  if (tops->next) g_warning("WARNING: only one toplevel element is supported at this time.\n");
  FmxElement *top = FMX_ELEMENT(tops->data);
  // argv[0] is the file, so overrides start at 1; the first malformed argument abandons the whole
  // load.
  for (int i = 1; i < argc; i++) {
    if (!apply_override(top, argv[i])) {
      fprintf(stderr, "ERROR: could not parse command line argument %d: %s.\n", i, argv[i]);
      fmx_object_unref(xml);
      return NULL;
    }
  }
  // The element is referenced before the parser is released, so it outlives the parser; the caller
  // owns this reference.
  fmx_object_ref(top);
  fmx_object_unref(xml);
  return top;
}

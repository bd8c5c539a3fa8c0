// Capabilities: what media a pad can carry, as ANY, EMPTY or a list of
// structures whose fields all hold fixed values.
#include "internal.h"

static FmxTrace *caps_trace() {
  static FmxTrace *trace = fmx_trace_register("FmxCaps");
  return trace;
}

static FmxCaps *caps_alloc(gboolean any) {
  auto *caps = g_new0(FmxCaps, 1);
  caps->refcount = 1;
  caps->any = any;
  // The array owns its structures and frees each one with fmx_structure_free.
  caps->structures = g_ptr_array_new_with_free_func(reinterpret_cast<GDestroyNotify>(fmx_structure_free));
  fmx_trace_new(caps_trace(), caps);
  return caps;
}

FmxCaps *fmx_caps_new_any(void) { return caps_alloc(TRUE); }
FmxCaps *fmx_caps_new_empty(void) { return caps_alloc(FALSE); }

FmxCaps *fmx_caps_new_simple(const char *media_type, const char *first_field, ...) {
  FmxCaps *caps = caps_alloc(FALSE);
  FmxStructure *s = fmx_structure_new_empty(media_type);
  va_list args;
  va_start(args, first_field);
  fmx_structure_set_valist(s, first_field, args);
  va_end(args);
  g_ptr_array_add(caps->structures, s);
  return caps;
}

FmxCaps *fmx_caps_ref(FmxCaps *caps) {
  g_atomic_int_inc(&caps->refcount);
  return caps;
}

void fmx_caps_unref(FmxCaps *caps) {
  if (!caps || !g_atomic_int_dec_and_test(&caps->refcount)) return;
  fmx_trace_free(caps_trace(), caps);
  g_ptr_array_unref(caps->structures);
  g_free(caps);
}

G_DEFINE_BOXED_TYPE(FmxCaps, fmx_caps, fmx_caps_ref, fmx_caps_unref)

gboolean fmx_caps_is_any(const FmxCaps *caps) { return caps->any; }
// ANY is never empty, even though it holds no structures.
gboolean fmx_caps_is_empty(const FmxCaps *caps) { return !caps->any && caps->structures->len == 0; }
guint fmx_caps_get_size(const FmxCaps *caps) { return caps->structures->len; }

const FmxStructure *fmx_caps_get_structure(const FmxCaps *caps, guint index) {
  return index < caps->structures->len ? static_cast<FmxStructure *>(g_ptr_array_index(caps->structures, index))
                                       : NULL;
}

// ANY and EMPTY are written as those words, which fmx_caps_from_string reads back as the same
// kind.
char *fmx_caps_to_string(const FmxCaps *caps) {
  if (caps->any) return g_strdup("ANY");
  if (caps->structures->len == 0) return g_strdup("EMPTY");
  GString *out = g_string_new(NULL);
  for (guint i = 0; i < caps->structures->len; i++) {
    char *text = fmx_structure_to_string(fmx_caps_get_structure(caps, i));
    text[strlen(text) - 1] = '\0';  // the list separator replaces the final ';'
    if (i) g_string_append(out, "; ");
    g_string_append(out, text);
    g_free(text);
  }
  return g_string_free(out, FALSE);
}

FmxCaps *fmx_caps_from_string(const char *text) {
  while (g_ascii_isspace(*text)) text++;
  if (strcmp(text, "ANY") == 0) return fmx_caps_new_any();
  // Only these exact words, after any leading white space, select ANY or EMPTY; text of spaces
  // alone yields empty caps.
  if (strcmp(text, "EMPTY") == 0 || *text == '\0') return fmx_caps_new_empty();
  FmxCaps *caps = caps_alloc(FALSE);
  const char *p = text;
  while (*p) {
    const char *end;
    FmxStructure *s = fmx_structure_from_string(p, &end);
    // A parse that fails or consumes nothing returns NULL, which also keeps the loop from spinning
    // on the same text.
    if (!s || end == p) {
      fmx_structure_free(s);
      fmx_caps_unref(caps);
      return NULL;
    }
    g_ptr_array_add(caps->structures, s);
    p = end;
  }
  return caps;
}

// Two values match only when they have the same GType and serialize to the same text.
static gboolean values_equal(const GValue *a, const GValue *b) {
  if (G_VALUE_TYPE(a) != G_VALUE_TYPE(b)) return FALSE;
  char *ta = fmx_value_serialize(a);
  char *tb = fmx_value_serialize(b);
  gboolean same = strcmp(ta, tb) == 0;
  g_free(ta);
  g_free(tb);
  return same;
}

// The common part of two structures, or NULL when a shared field differs.
static FmxStructure *intersect_structures(const FmxStructure *a, const FmxStructure *b) {
  // The names must match. The result starts as a copy of a, gains the fields of b that a lacks,
  // and fails on any shared field with different values. For example, "video" {width 320} with
  // "video" {width 320, height 240} gives {width 320, height 240}, while width 640 against 320
  // gives NULL.
  if (!fmx_structure_has_name(a, fmx_structure_get_name(b))) return NULL;
  FmxStructure *out = fmx_structure_copy(a);
  for (guint i = 0; i < fmx_structure_n_fields(b); i++) {
    const char *field = fmx_structure_nth_field_name(b, i);
    const GValue *vb = fmx_structure_get_value(b, field);
    const GValue *va = fmx_structure_get_value(a, field);
    if (va && !values_equal(va, vb)) {
      fmx_structure_free(out);
      return NULL;
    }
    if (!va) fmx_structure_set_value(out, field, vb);
  }
  return out;
}

static FmxCaps *caps_copy(const FmxCaps *caps) {
  // Deep copy: the ANY flag plus a fresh copy of every structure.
  FmxCaps *copy = caps_alloc(caps->any);
  for (guint i = 0; i < caps->structures->len; i++)
    g_ptr_array_add(copy->structures, fmx_structure_copy(fmx_caps_get_structure(caps, i)));
  return copy;
}

FmxCaps *fmx_caps_intersect(const FmxCaps *a, const FmxCaps *b) {
  // ANY matches anything, so the result is a copy of the other side. ANY with EMPTY is therefore
  // EMPTY.
  if (a->any) return caps_copy(b);
  if (b->any) return caps_copy(a);
  FmxCaps *out = caps_alloc(FALSE);
  // Every pair is tried with a in the outer loop, and each match is kept. For example, 2 by 3
  // structures give up to 6 results, which may repeat.
  for (guint i = 0; i < a->structures->len; i++)
    for (guint j = 0; j < b->structures->len; j++) {
      FmxStructure *s = intersect_structures(fmx_caps_get_structure(a, i), fmx_caps_get_structure(b, j));
      if (s) g_ptr_array_add(out->structures, s);
    }
  return out;
}

gboolean fmx_caps_can_intersect(const FmxCaps *a, const FmxCaps *b) {
  FmxCaps *common = fmx_caps_intersect(a, b);
  // Builds the whole intersection only to test it for emptiness.
  gboolean ok = !fmx_caps_is_empty(common);
  fmx_caps_unref(common);
  return ok;
}

gboolean fmx_caps_is_equal(const FmxCaps *a, const FmxCaps *b) {
  // Compares the text forms, so the same structures in another order can count as different.
  char *ta = fmx_caps_to_string(a);
  char *tb = fmx_caps_to_string(b);
  gboolean same = strcmp(ta, tb) == 0;
  g_free(ta);
  g_free(tb);
  return same;
}

// Structures (a name with ordered named values) and the text form of values
// shared by structures, capabilities, property arguments and saved pipelines.
#include <errno.h>
#include <gobject/gvaluecollector.h>
#include <stdlib.h>

#include "internal.h"

namespace {

// The name is a g_strdup copy and the value is owned by the field; clear_field frees both.
struct Field {
  char *name;
  GValue value;
};

FmxTrace *structure_trace() {
  // The trace is registered once, the first time this is called, through a function-local static.
  static FmxTrace *trace = fmx_trace_register("FmxStructure");
  return trace;
}

// Only these characters may appear in text written without quotes.
bool is_bare_char(char c) {
  return g_ascii_isalnum(c) || c == '_' || c == '-' || c == '+' || c == '.' || c == '/' || c == ':';
}

// An empty string is always quoted, giving "", so that it survives a parse back. Other text is
// copied as it is when every character is bare; otherwise it is wrapped in quotes, with a
// backslash before each '"' and '\'. For example, a b becomes "a b".
char *quote_text(const char *text) {
  bool bare = *text != '\0';
  for (const char *p = text; *p && bare; p++) bare = is_bare_char(*p);
  if (bare) return g_strdup(text);
  GString *out = g_string_new("\"");
  for (const char *p = text; *p; p++) {
    if (*p == '"' || *p == '\\') g_string_append_c(out, '\\');
    g_string_append_c(out, *p);
  }
  g_string_append_c(out, '"');
  return g_string_free(out, FALSE);
}

// Gives the short label written between parentheses by fmx_structure_to_string. Other types fall
// back to their GType name.
const char *type_label(GType type) {
  if (type == G_TYPE_INT) return "int";
  if (type == G_TYPE_UINT) return "uint";
  if (type == G_TYPE_INT64) return "int64";
  if (type == G_TYPE_UINT64) return "uint64";
  if (type == G_TYPE_DOUBLE) return "double";
  if (type == G_TYPE_FLOAT) return "float";
  if (type == G_TYPE_BOOLEAN) return "boolean";
  if (type == G_TYPE_STRING) return "string";
  if (type == FMX_TYPE_DATE_TIME) return "datetime";
  if (type == G_TYPE_ERROR) return "error";
  if (type == FMX_TYPE_CAPS) return "caps";
  if (type == FMX_TYPE_TAG_LIST) return "taglist";
  return g_type_name(type);
}

// Accepts the long labels, one-letter aliases and "bool". Any other label is accepted only when it
// is the name of a registered enum type.
GType type_from_label(const char *label) {
  // The entries hold functions, so the table can stay static while still naming types such as
  // FMX_TYPE_CAPS, which are looked up at run time.
  static const struct {
    const char *label;
    GType (*type)();
  } labels[] = {
      {"int", [] { return G_TYPE_INT; }},         {"i", [] { return G_TYPE_INT; }},
      {"uint", [] { return G_TYPE_UINT; }},       {"u", [] { return G_TYPE_UINT; }},
      {"int64", [] { return G_TYPE_INT64; }},     {"uint64", [] { return G_TYPE_UINT64; }},
      {"double", [] { return G_TYPE_DOUBLE; }},   {"d", [] { return G_TYPE_DOUBLE; }},
      {"float", [] { return G_TYPE_FLOAT; }},     {"f", [] { return G_TYPE_FLOAT; }},
      {"boolean", [] { return G_TYPE_BOOLEAN; }}, {"bool", [] { return G_TYPE_BOOLEAN; }},
      {"b", [] { return G_TYPE_BOOLEAN; }},       {"string", [] { return G_TYPE_STRING; }},
      {"s", [] { return G_TYPE_STRING; }},        {"datetime", [] { return FMX_TYPE_DATE_TIME; }},
      {"caps", [] { return FMX_TYPE_CAPS; }},
  };
  for (const auto &entry : labels)
    if (strcmp(entry.label, label) == 0) return entry.type();
  // g_type_from_name gives 0 for unknown names, and 0 is not an enum type, so the result is
  // G_TYPE_INVALID.
  GType named = g_type_from_name(label);
  return G_TYPE_IS_ENUM(named) ? named : G_TYPE_INVALID;
}

bool parse_int64(const char *text, gint64 *out) {
  // Empty text must be refused here, because strtoll would stop at the '\0' and the whole-text
  // check below would pass.
  if (!*text) return false;
  char *end;
  errno = 0;
  // Base 0 accepts prefixes, so "0x10" reads as 16 and "010" as 8. Trailing characters and
  // out-of-range values both fail.
  gint64 v = g_ascii_strtoll(text, &end, 0);
  if (errno || *end) return false;
  *out = v;
  return true;
}

bool parse_uint64(const char *text, guint64 *out) {
  // A leading '-' is refused because strtoull would accept it and wrap, turning "-1" into the
  // largest value.
  if (!*text || *text == '-') return false;
  char *end;
  errno = 0;
  guint64 v = g_ascii_strtoull(text, &end, 0);
  if (errno || *end) return false;
  *out = v;
  return true;
}

bool parse_double(const char *text, double *out) {
  if (!*text) return false;
  char *end;
  errno = 0;
  // g_ascii_strtod always uses '.' as the decimal point, whatever the locale.
  double v = g_ascii_strtod(text, &end);
  if (errno || *end) return false;
  *out = v;
  return true;
}

bool parse_boolean(const char *text, gboolean *out) {
  // Matching ignores case, so "TRUE", "Yes" and "T" are all accepted.
  static const char *const yes[] = {"true", "yes", "1", "t"};
  static const char *const no[] = {"false", "no", "0", "f"};
  for (const char *word : yes)
    if (g_ascii_strcasecmp(text, word) == 0) return *out = TRUE, true;
  for (const char *word : no)
    if (g_ascii_strcasecmp(text, word) == 0) return *out = FALSE, true;
  return false;
}

void skip_spaces(const char **p) {
  while (g_ascii_isspace(**p)) (*p)++;
}

// Reads a quoted or bare word; bare words end at a space, ',' ';' or '='.
char *read_word(const char **p, bool stop_at_space) {
  // Leading whitespace is skipped before either form is read.
  skip_spaces(p);
  GString *out = g_string_new(NULL);
  // A quoted word ends at its closing quote, which is consumed. Whatever follows is left for the
  // caller, and an unterminated quote gives NULL.
  if (**p == '"') {
    (*p)++;
    while (**p && **p != '"') {
      if (**p == '\\' && (*p)[1]) (*p)++;
      g_string_append_c(out, **p);
      (*p)++;
    }
    if (**p != '"') {
      g_string_free(out, TRUE);
      return NULL;
    }
    (*p)++;
    return g_string_free(out, FALSE);
  }
  // With stop_at_space false, inner spaces stay in a bare word and only trailing ones are trimmed.
  // For example, "a b ,x" reads as "a b" and stops at the ','.
  while (**p && **p != ',' && **p != ';' && **p != '=' && !(stop_at_space && g_ascii_isspace(**p))) {
    if (**p == '\\' && (*p)[1]) (*p)++;
    g_string_append_c(out, **p);
    (*p)++;
  }
  while (out->len && g_ascii_isspace(out->str[out->len - 1])) g_string_truncate(out, out->len - 1);
  return g_string_free(out, FALSE);
}

}  // namespace

// Fields keep the order in which they were first set. Setting an existing name replaces its value
// in place.
struct FmxStructure {
  char *name;
  GArray *fields;  // Field
};

// GArray calls this for each element when elements are removed or the array is freed.
static void clear_field(gpointer data) {
  auto *field = static_cast<Field *>(data);
  g_free(field->name);
  g_value_unset(&field->value);
}

FmxStructure *fmx_structure_new_empty(const char *name) {
  auto *s = g_new0(FmxStructure, 1);
  s->name = g_strdup(name);
  // The array is not zero-terminated, and new slots are cleared to zero.
  s->fields = g_array_new(FALSE, TRUE, sizeof(Field));
  g_array_set_clear_func(s->fields, clear_field);
  fmx_trace_new(structure_trace(), s);
  return s;
}

// Reads (name, GType, value) groups until a NULL name. G_VALUE_COLLECT_INIT pulls the value from
// the va_list according to the type. On a collect error it logs a critical message and stops,
// keeping the fields already set.
void fmx_structure_set_valist(FmxStructure *s, const char *first_field, va_list args) {
  for (const char *field = first_field; field; field = va_arg(args, const char *)) {
    GType type = va_arg(args, GType);
    GValue value = G_VALUE_INIT;
    char *error = NULL;
    G_VALUE_COLLECT_INIT(&value, type, args, 0, &error);
    if (error) {
      g_critical("%s", error);
      g_free(error);
      return;
    }
    fmx_structure_take_value(s, field, &value);
  }
}

// For example, fmx_structure_new("s", "width", G_TYPE_INT, 320, NULL).
FmxStructure *fmx_structure_new(const char *name, const char *first_field, ...) {
  FmxStructure *s = fmx_structure_new_empty(name);
  va_list args;
  va_start(args, first_field);
  fmx_structure_set_valist(s, first_field, args);
  va_end(args);
  return s;
}

// Each value is deep-copied through fmx_structure_set_value, and field order is kept.
FmxStructure *fmx_structure_copy(const FmxStructure *s) {
  FmxStructure *copy = fmx_structure_new_empty(s->name);
  for (guint i = 0; i < s->fields->len; i++) {
    const Field &f = g_array_index(s->fields, Field, i);
    fmx_structure_set_value(copy, f.name, &f.value);
  }
  return copy;
}

// NULL is accepted and ignored.
void fmx_structure_free(FmxStructure *s) {
  if (!s) return;
  fmx_trace_free(structure_trace(), s);
  g_array_unref(s->fields);
  g_free(s->name);
  g_free(s);
}

// Registering the boxed type lets structures travel inside GValues through the copy and free
// functions.
G_DEFINE_BOXED_TYPE(FmxStructure, fmx_structure, fmx_structure_copy, fmx_structure_free)

const char *fmx_structure_get_name(const FmxStructure *s) { return s->name; }

gboolean fmx_structure_has_name(const FmxStructure *s, const char *name) {
  // A NULL structure never matches any name.
  return s && g_strcmp0(s->name, name) == 0;
}

// A linear search. Names are unique, because take_value replaces an existing field instead of
// appending a new one.
static Field *find_field(const FmxStructure *s, const char *name) {
  for (guint i = 0; i < s->fields->len; i++) {
    Field *f = &g_array_index(s->fields, Field, i);
    if (strcmp(f->name, name) == 0) return f;
  }
  return NULL;
}

// Takes over the contents of *value and resets it to G_VALUE_INIT, so the caller must not unset it
// again.
void fmx_structure_take_value(FmxStructure *s, const char *field, GValue *value) {
  Field *existing = find_field(s, field);
  if (existing) {
    g_value_unset(&existing->value);
    existing->value = *value;
  } else {
    Field f = {g_strdup(field), *value};
    g_array_append_val(s->fields, f);
  }
  *value = (GValue)G_VALUE_INIT;
}

// The caller keeps its own value; the structure stores a deep copy.
void fmx_structure_set_value(FmxStructure *s, const char *field, const GValue *value) {
  GValue copy = G_VALUE_INIT;
  g_value_init(&copy, G_VALUE_TYPE(value));
  g_value_copy(value, &copy);
  fmx_structure_take_value(s, field, &copy);
}

// The returned pointer points into the array. It stays valid only until a new field is appended
// (the array may move) or the structure is freed.
const GValue *fmx_structure_get_value(const FmxStructure *s, const char *field) {
  Field *f = find_field(s, field);
  return f ? &f->value : NULL;
}

const char *fmx_structure_get_string(const FmxStructure *s, const char *field) {
  const GValue *v = fmx_structure_get_value(s, field);
  // Returns NULL for a missing field, for a field that is not a string, and for a string field
  // holding NULL.
  return v && G_VALUE_HOLDS_STRING(v) ? g_value_get_string(v) : NULL;
}

gboolean fmx_structure_get_int(const FmxStructure *s, const char *field, gint *out) {
  const GValue *v = fmx_structure_get_value(s, field);
  // The match is strict: uint or int64 fields are not converted and give FALSE.
  if (!v || !G_VALUE_HOLDS_INT(v)) return FALSE;
  *out = g_value_get_int(v);
  return TRUE;
}

guint fmx_structure_n_fields(const FmxStructure *s) { return s->fields->len; }

const char *fmx_structure_nth_field_name(const FmxStructure *s, guint index) {
  return index < s->fields->len ? g_array_index(s->fields, Field, index).name : NULL;
}

// Dispatches on the fundamental type, so enums and derived types share a case; specific boxed
// types come next. Missing boxed values and objects print as "NULL", a NULL string prints as
// empty, and an enum value with no entry prints as its number.
char *fmx_value_serialize(const GValue *value) {
  GType type = G_VALUE_TYPE(value);
  switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_INT: return g_strdup_printf("%d", g_value_get_int(value));
    case G_TYPE_UINT: return g_strdup_printf("%u", g_value_get_uint(value));
    case G_TYPE_LONG: return g_strdup_printf("%ld", g_value_get_long(value));
    case G_TYPE_ULONG: return g_strdup_printf("%lu", g_value_get_ulong(value));
    case G_TYPE_INT64: return g_strdup_printf("%" G_GINT64_FORMAT, g_value_get_int64(value));
    case G_TYPE_UINT64: return g_strdup_printf("%" G_GUINT64_FORMAT, g_value_get_uint64(value));
    case G_TYPE_BOOLEAN: return g_strdup(g_value_get_boolean(value) ? "true" : "false");
    case G_TYPE_DOUBLE:
    case G_TYPE_FLOAT: {
      char text[G_ASCII_DTOSTR_BUF_SIZE];
      // Both float and double are written as double. g_ascii_dtostr gives a round-trip form that
      // does not depend on the locale.
      double v = G_VALUE_HOLDS_DOUBLE(value) ? g_value_get_double(value) : g_value_get_float(value);
      return g_strdup(g_ascii_dtostr(text, sizeof text, v));
    }
    case G_TYPE_STRING: return g_strdup(g_value_get_string(value) ? g_value_get_string(value) : "");
    case G_TYPE_ENUM: {
      GEnumClass *klass = static_cast<GEnumClass *>(g_type_class_ref(type));
      GEnumValue *ev = g_enum_get_value(klass, g_value_get_enum(value));
      char *text = ev ? g_strdup(ev->value_nick) : g_strdup_printf("%d", g_value_get_enum(value));
      g_type_class_unref(klass);
      return text;
    }
    case G_TYPE_OBJECT: {
      GObject *object = static_cast<GObject *>(g_value_get_object(value));
      if (object && FMX_IS_OBJECT(object)) return g_strdup(fmx_object_get_name(FMX_OBJECT(object)));
      return g_strdup(object ? G_OBJECT_TYPE_NAME(object) : "NULL");
    }
    default: break;
  }
  if (type == FMX_TYPE_CAPS)
    return g_value_get_boxed(value) ? fmx_caps_to_string(static_cast<FmxCaps *>(g_value_get_boxed(value)))
                                    : g_strdup("NULL");
  if (type == FMX_TYPE_DATE_TIME)
    return g_value_get_boxed(value)
               ? fmx_date_time_to_iso8601(static_cast<FmxDateTime *>(g_value_get_boxed(value)))
               : g_strdup("NULL");
  if (type == G_TYPE_ERROR) {
    auto *error = static_cast<GError *>(g_value_get_boxed(value));
    return g_strdup(error ? error->message : "NULL");
  }
  if (type == FMX_TYPE_TAG_LIST)
    return g_value_get_boxed(value) ? fmx_tag_list_to_string(fmx_value_get_tag_list(value)) : g_strdup("NULL");
  if (type == FMX_TYPE_BUFFER) {
    auto *buf = static_cast<FmxBuffer *>(g_value_get_boxed(value));
    return buf ? g_strdup_printf("buffer of %" G_GSIZE_FORMAT " bytes", buf->size) : g_strdup("NULL");
  }
  return g_strdup_value_contents(value);
}

// The value must already be initialized to its target type. Returns FALSE when the text does not
// fit that type.
gboolean fmx_value_deserialize(GValue *value, const char *text) {
  GType type = G_VALUE_TYPE(value);
  gint64 i;
  guint64 u;
  double d;
  gboolean b;
  switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_INT:
      // Numbers outside the gint range fail, so "3000000000" is refused for an int.
      if (!parse_int64(text, &i) || i < G_MININT || i > G_MAXINT) return FALSE;
      g_value_set_int(value, (gint)i);
      return TRUE;
    case G_TYPE_UINT:
      if (!parse_uint64(text, &u) || u > G_MAXUINT) return FALSE;
      g_value_set_uint(value, (guint)u);
      return TRUE;
    case G_TYPE_LONG:
      if (!parse_int64(text, &i)) return FALSE;
      g_value_set_long(value, (glong)i);
      return TRUE;
    case G_TYPE_ULONG:
      if (!parse_uint64(text, &u)) return FALSE;
      g_value_set_ulong(value, (gulong)u);
      return TRUE;
    case G_TYPE_INT64:
      if (!parse_int64(text, &i)) return FALSE;
      g_value_set_int64(value, i);
      return TRUE;
    case G_TYPE_UINT64:
      if (!parse_uint64(text, &u)) return FALSE;
      g_value_set_uint64(value, u);
      return TRUE;
    case G_TYPE_DOUBLE:
      if (!parse_double(text, &d)) return FALSE;
      g_value_set_double(value, d);
      return TRUE;
    case G_TYPE_FLOAT:
      if (!parse_double(text, &d)) return FALSE;
      g_value_set_float(value, (float)d);
      return TRUE;
    case G_TYPE_BOOLEAN:
      if (!parse_boolean(text, &b)) return FALSE;
      g_value_set_boolean(value, b);
      return TRUE;
    case G_TYPE_STRING: g_value_set_string(value, text); return TRUE;
    case G_TYPE_ENUM: {
      GEnumClass *klass = static_cast<GEnumClass *>(g_type_class_ref(type));
      GEnumValue *ev = g_enum_get_value_by_nick(klass, text);
      if (!ev) ev = g_enum_get_value_by_name(klass, text);
      // An enum is found by nick first, then by full name, then by number. A number is accepted
      // only when it equals a defined value.
      if (!ev && parse_int64(text, &i) && i >= G_MININT && i <= G_MAXINT) ev = g_enum_get_value(klass, (gint)i);
      if (ev) g_value_set_enum(value, ev->value);
      g_type_class_unref(klass);
      return ev != NULL;
    }
    default: break;
  }
  if (type == FMX_TYPE_CAPS) {
    FmxCaps *caps = fmx_caps_from_string(text);
    if (!caps) return FALSE;
    // The value takes ownership of the parsed caps.
    g_value_take_boxed(value, caps);
    return TRUE;
  }
  if (type == FMX_TYPE_DATE_TIME) {
    FmxDateTime *dt = fmx_date_time_new_from_iso8601(text);
    if (!dt) return FALSE;
    g_value_take_boxed(value, dt);
    return TRUE;
  }
  // Any other type cannot be read back, including error, tag-list and buffer values that
  // fmx_value_serialize can write.
  return FALSE;
}

// Writes "name, field=(label)value;". For example, an int width 320 and a string title "a b" give
// s, width=(int)320, title=(string)"a b";.
char *fmx_structure_to_string(const FmxStructure *s) {
  GString *out = g_string_new(s->name);
  for (guint i = 0; i < s->fields->len; i++) {
    const Field &f = g_array_index(s->fields, Field, i);
    char *text = fmx_value_serialize(&f.value);
    // Strings and non-fundamental types, which include enums and boxed types such as caps, go
    // through quote_text. Numbers and booleans are written bare.
    char *quoted = G_VALUE_HOLDS_STRING(&f.value) || !G_TYPE_IS_FUNDAMENTAL(G_VALUE_TYPE(&f.value))
                       ? quote_text(text)
                       : g_strdup(text);
    g_string_append_printf(out, ", %s=(%s)%s", f.name, type_label(G_VALUE_TYPE(&f.value)), quoted);
    g_free(quoted);
    g_free(text);
  }
  g_string_append_c(out, ';');
  return g_string_free(out, FALSE);
}

// An untyped value is an integer, a number, a boolean or else a string.
static void guess_value(GValue *value, const char *text, bool quoted) {
  gint64 i;
  double d;
  gboolean b;
  // Quoted text is always kept as a string. Otherwise an int is tried first within the gint range,
  // then a double, so "3000000000" becomes a double.
  if (!quoted && parse_int64(text, &i) && i >= G_MININT && i <= G_MAXINT) {
    g_value_init(value, G_TYPE_INT);
    g_value_set_int(value, (gint)i);
  } else if (!quoted && parse_double(text, &d)) {
    g_value_init(value, G_TYPE_DOUBLE);
    g_value_set_double(value, d);
  } else if (!quoted && (strcmp(text, "true") == 0 || strcmp(text, "false") == 0) && parse_boolean(text, &b)) {
    g_value_init(value, G_TYPE_BOOLEAN);
    g_value_set_boolean(value, b);
  } else {
    g_value_init(value, G_TYPE_STRING);
    g_value_set_string(value, text);
  }
}

// Parses a name followed by ", field=[(label)]value" pairs and an optional ';'. On any failure the
// partial structure is freed and NULL is returned. When end is given it is set after the text that
// was read; otherwise only whitespace may follow.
FmxStructure *fmx_structure_from_string(const char *text, const char **end) {
  const char *p = text;
  char *name = read_word(&p, false);
  // The name must start with a letter. It ends at ',', ';' or '=', so a name such as "video/x-raw"
  // is allowed.
  if (!name || !*name || !(g_ascii_isalpha(*name))) {
    g_free(name);
    return NULL;
  }
  FmxStructure *s = fmx_structure_new_empty(name);
  g_free(name);
  skip_spaces(&p);
  while (*p == ',') {
    p++;
    char *field = read_word(&p, false);
    skip_spaces(&p);
    if (!field || !*field || *p != '=') {
      g_free(field);
      fmx_structure_free(s);
      return NULL;
    }
    p++;
    skip_spaces(&p);
    GType type = G_TYPE_INVALID;
    if (*p == '(') {
      // The label between the parentheses must be known to type_from_label, or the whole parse
      // fails.
      const char *close = strchr(p, ')');
      if (!close) {
        g_free(field);
        fmx_structure_free(s);
        return NULL;
      }
      char *label = g_strndup(p + 1, close - p - 1);
      type = type_from_label(label);
      g_free(label);
      p = close + 1;
      if (type == G_TYPE_INVALID) {
        g_free(field);
        fmx_structure_free(s);
        return NULL;
      }
    }
    skip_spaces(&p);
    // Whether the value was quoted is recorded before read_word consumes the quote, because
    // guess_value needs it.
    bool quoted = *p == '"';
    char *word = read_word(&p, false);
    GValue value = G_VALUE_INIT;
    bool ok = word != NULL;
    if (ok && type != G_TYPE_INVALID) {
      g_value_init(&value, type);
      ok = fmx_value_deserialize(&value, word);
    } else if (ok) {
      guess_value(&value, word, quoted);
    }
    g_free(word);
    if (!ok) {
      // The value may not be initialized: the untyped path never initializes it when read_word
      // returned NULL.
      if (G_IS_VALUE(&value)) g_value_unset(&value);
      g_free(field);
      fmx_structure_free(s);
      return NULL;
    }
    fmx_structure_take_value(s, field, &value);
    g_free(field);
    skip_spaces(&p);
  }
  // The closing ';' is optional.
  if (*p == ';') p++;
  skip_spaces(&p);
  if (end)
    *end = p;
  else if (*p) {
    fmx_structure_free(s);
    return NULL;
  }
  return s;
}

// Tags (metadata such as title or date) and lists of them. Each tag may hold
// several values, kept in the order they were added.
#include "internal.h"

namespace {

// Row of the fixed tag table: the name used as the lookup key, a readable nick, and a function
// returning the GType that every value of the tag must have.
struct TagInfo {
  const char *name;
  const char *nick;
  // Called on each lookup, so the table itself holds only constant data.
  GType (*type)();
};

constexpr TagInfo tag_table[] = {
    {FMX_TAG_TITLE, "title", [] { return G_TYPE_STRING; }},
    {FMX_TAG_ARTIST, "artist", [] { return G_TYPE_STRING; }},
    {FMX_TAG_ALBUM, "album", [] { return G_TYPE_STRING; }},
    {FMX_TAG_COMMENT, "comment", [] { return G_TYPE_STRING; }},
    {FMX_TAG_GENRE, "genre", [] { return G_TYPE_STRING; }},
    {FMX_TAG_DATE_TIME, "date and time", [] { return FMX_TYPE_DATE_TIME; }},
    {FMX_TAG_ENCODER, "encoder", [] { return G_TYPE_STRING; }},
    {FMX_TAG_AUDIO_CODEC, "audio codec", [] { return G_TYPE_STRING; }},
    {FMX_TAG_BITRATE, "bitrate", [] { return G_TYPE_UINT; }},
    {FMX_TAG_DURATION, "duration", [] { return G_TYPE_UINT64; }},
    {FMX_TAG_IMAGE, "image", [] { return FMX_TYPE_BUFFER; }},
};

// Linear strcmp scan over the table; NULL means the name is not a known tag, and callers treat it
// as an unknown tag.
const TagInfo *find_tag(const char *tag) {
  for (const auto &info : tag_table)
    if (strcmp(info.name, tag) == 0) return &info;
  return NULL;
}

// One tag's slot in a list: points at its table row and owns an array of heap GValue copies in
// insertion order.
struct TagEntry {
  const TagInfo *info;
  GPtrArray *values;  // GValue*
};

// Registered on first call only; the function-local static makes every tag list share one trace
// record named "FmxTagList".
FmxTrace *tag_list_trace() {
  static FmxTrace *trace = fmx_trace_register("FmxTagList");
  return trace;
}

// Free function of each values array: unsets the GValue, dropping its string or boxed payload,
// then frees the heap cell made in fmx_tag_list_add_value.
void free_value(gpointer data) {
  auto *value = static_cast<GValue *>(data);
  g_value_unset(value);
  g_free(value);
}

}  // namespace

struct FmxTagList {
  // Tags in the order each was first added; a tag appears at most once because add_value reuses an
  // existing entry.
  GArray *entries;  // TagEntry
};

gboolean fmx_tag_exists(const char *tag) { return find_tag(tag) != NULL; }

GType fmx_tag_get_type(const char *tag) {
  const TagInfo *info = find_tag(tag);
  return info ? info->type() : G_TYPE_INVALID;
}

const char *fmx_tag_get_nick(const char *tag) {
  const TagInfo *info = find_tag(tag);
  return info ? info->nick : NULL;
}

// Clear function of the entries array, so freeing the array releases each entry's values array
// and, through free_value, every GValue in it.
static void clear_entry(gpointer data) { g_ptr_array_unref(static_cast<TagEntry *>(data)->values); }

FmxTagList *fmx_tag_list_new_empty(void) {
  auto *list = g_new0(FmxTagList, 1);
  // Not zero-terminated, and new slots start zeroed.
  list->entries = g_array_new(FALSE, TRUE, sizeof(TagEntry));
  g_array_set_clear_func(list->entries, clear_entry);
  fmx_trace_new(tag_list_trace(), list);
  return list;
}

void fmx_tag_list_free(FmxTagList *list) {
  if (!list) return;
  fmx_trace_free(tag_list_trace(), list);
  // Unreffing the array runs clear_entry on each element before the list struct itself is freed.
  g_array_unref(list->entries);
  g_free(list);
}

// Linear search by name among tags already present; the returned pointer points into the array and
// is valid only until the array next grows.
static TagEntry *find_entry(const FmxTagList *list, const char *tag) {
  for (guint i = 0; i < list->entries->len; i++) {
    TagEntry *entry = &g_array_index(list->entries, TagEntry, i);
    if (strcmp(entry->info->name, tag) == 0) return entry;
  }
  return NULL;
}

gboolean fmx_tag_list_add_value(FmxTagList *list, const char *tag, const GValue *value) {
  const TagInfo *info = find_tag(tag);
  // An unknown tag and a value of the wrong type are both refused with FALSE and nothing is
  // stored, e.g. a G_TYPE_STRING value for FMX_TAG_BITRATE, which wants G_TYPE_UINT.
  if (!info || G_VALUE_TYPE(value) != info->type()) return FALSE;
  TagEntry *entry = find_entry(list, tag);
  if (!entry) {
    TagEntry fresh = {info, g_ptr_array_new_with_free_func(free_value)};
    g_array_append_val(list->entries, fresh);
    // Fetched again from the array after appending, because the append may move the storage and
    // `fresh` is only a local copy.
    entry = &g_array_index(list->entries, TagEntry, list->entries->len - 1);
  }
  // The list stores its own copy; the caller still owns `value` and must unset it.
  GValue *copy = g_new0(GValue, 1);
  g_value_init(copy, G_VALUE_TYPE(value));
  g_value_copy(value, copy);
  g_ptr_array_add(entry->values, copy);
  return TRUE;
}

void fmx_tag_list_add_string(FmxTagList *list, const char *tag, const char *text) {
  GValue value = G_VALUE_INIT;
  g_value_init(&value, G_TYPE_STRING);
  g_value_set_string(&value, text);
  // The result is not passed on: an unknown tag, or one whose type is not string, leaves the list
  // unchanged.
  fmx_tag_list_add_value(list, tag, &value);
  g_value_unset(&value);
}

// Appends every value of `from` after any values `into` already holds for that tag, so duplicates
// are kept rather than merged; new tags go after the existing ones.
void fmx_tag_list_merge_into(FmxTagList *into, const FmxTagList *from) {
  for (guint i = 0; i < from->entries->len; i++) {
    const TagEntry &entry = g_array_index(from->entries, TagEntry, i);
    for (guint j = 0; j < entry.values->len; j++)
      fmx_tag_list_add_value(into, entry.info->name, static_cast<GValue *>(g_ptr_array_index(entry.values, j)));
  }
}

// Deep copy built by merging into a fresh list, so each value passes through add_value's type
// check again.
FmxTagList *fmx_tag_list_copy(const FmxTagList *list) {
  FmxTagList *copy = fmx_tag_list_new_empty();
  fmx_tag_list_merge_into(copy, list);
  return copy;
}

G_DEFINE_BOXED_TYPE(FmxTagList, fmx_tag_list, fmx_tag_list_copy, fmx_tag_list_free)

FmxTagList *fmx_value_get_tag_list(const GValue *value) {
  return static_cast<FmxTagList *>(g_value_get_boxed(value));
}

gboolean fmx_tag_list_is_empty(const FmxTagList *list) { return list->entries->len == 0; }

void fmx_tag_list_foreach(const FmxTagList *list, FmxTagForeachFunc func, gpointer user_data) {
  for (guint i = 0; i < list->entries->len; i++)
    func(list, g_array_index(list->entries, TagEntry, i).info->name, user_data);
}

// Zero both for a known tag that is absent and for an unknown name.
guint fmx_tag_list_get_tag_size(const FmxTagList *list, const char *tag) {
  TagEntry *entry = find_entry(list, tag);
  return entry ? entry->values->len : 0;
}

// NULL when the tag is absent or the index is past the end; the returned value stays owned by the
// list.
const GValue *fmx_tag_list_get_value_index(const FmxTagList *list, const char *tag, guint index) {
  TagEntry *entry = find_entry(list, tag);
  if (!entry || index >= entry->values->len) return NULL;
  return static_cast<GValue *>(g_ptr_array_index(entry->values, index));
}

// On success *value receives a new string for the caller to free; on failure *value is left
// untouched.
gboolean fmx_tag_list_get_string_index(const FmxTagList *list, const char *tag, guint index, char **value) {
  const GValue *v = fmx_tag_list_get_value_index(list, tag, index);
  if (!v || !G_VALUE_HOLDS_STRING(v)) return FALSE;
  *value = g_value_dup_string(v);
  return TRUE;
}

gboolean fmx_tag_list_get_date_time_index(const FmxTagList *list, const char *tag, guint index,
                                          FmxDateTime **value) {
  const GValue *v = fmx_tag_list_get_value_index(list, tag, index);
  if (!v || !G_VALUE_HOLDS(v, FMX_TYPE_DATE_TIME)) return FALSE;
  *value = static_cast<FmxDateTime *>(g_value_dup_boxed(v));
  return TRUE;
}

// Only the first value of each tag is written, so a tag with several values shows just its
// earliest one; the returned string is newly allocated.
char *fmx_tag_list_to_string(const FmxTagList *list) {
  FmxStructure *s = fmx_structure_new_empty("taglist");
  for (guint i = 0; i < list->entries->len; i++) {
    const TagEntry &entry = g_array_index(list->entries, TagEntry, i);
    if (entry.values->len) fmx_structure_set_value(s, entry.info->name, static_cast<GValue *>(entry.values->pdata[0]));
  }
  char *text = fmx_structure_to_string(s);
  fmx_structure_free(s);
  return text;
}

// The index: writers get an id and add associations between positions in
// several formats (time, bytes); every new entry is announced by "entry-added".
#include <stdarg.h>

#include "internal.h"

namespace {
// One (format, value) pair; an association entry holds one of these per format given to
// fmx_index_add_association.
struct Association {
  FmxFormat format;
  gint64 value;
};
}  // namespace

// Entries stay in adding order and are owned by the array, which frees them with free_entry;
// writers are keyed by their pointer.
struct FmxIndex {
  FmxObject object;
  GPtrArray *entries;     // FmxIndexEntry*
  GHashTable *writers;    // FmxObject* -> id
  gint next_id;
  FmxIndexResolver resolver;
};

enum { PROP_0, PROP_RESOLVER };
enum { SIGNAL_ENTRY_ADDED, N_SIGNALS };
static guint index_signals[N_SIGNALS];

// Registers the enum type on the first call only; g_once_init_enter makes concurrent first callers
// wait for that single registration.
static GType resolver_type(void) {
  static gsize type_id;
  static const GEnumValue values[] = {
      {FMX_INDEX_RESOLVER_CUSTOM, "FMX_INDEX_RESOLVER_CUSTOM", "custom"},
      {FMX_INDEX_RESOLVER_GTYPE, "FMX_INDEX_RESOLVER_GTYPE", "gtype"},
      {FMX_INDEX_RESOLVER_PATH, "FMX_INDEX_RESOLVER_PATH", "path"},
      {0, NULL, NULL},
  };
  if (g_once_init_enter(&type_id)) g_once_init_leave(&type_id, g_enum_register_static("FmxIndexResolver", values));
  return type_id;
}

// Handles both entry kinds: id entries have no association array, so assocs is NULL for them.
static void free_entry(gpointer data) {
  auto *entry = static_cast<FmxIndexEntry *>(data);
  g_free(entry->description);
  if (entry->assocs) g_array_unref(entry->assocs);
  g_free(entry);
}

G_DEFINE_TYPE(FmxIndex, fmx_index, FMX_TYPE_OBJECT)

static void fmx_index_init(FmxIndex *self) {
  self->entries = g_ptr_array_new_with_free_func(free_entry);
  self->writers = g_hash_table_new(g_direct_hash, g_direct_equal);
  // Ids begin at 1 because id 0 would be stored as a NULL pointer, which the lookup in
  // fmx_index_get_writer_id reads as an unknown writer.
  self->next_id = 1;
  self->resolver = FMX_INDEX_RESOLVER_PATH;
}

static void fmx_index_finalize(GObject *object) {
  FmxIndex *self = reinterpret_cast<FmxIndex *>(object);
  g_ptr_array_unref(self->entries);
  g_hash_table_unref(self->writers);
  G_OBJECT_CLASS(fmx_index_parent_class)->finalize(object);
}

// The resolver is only read when a writer is first registered, so a change affects descriptions of
// writers registered afterwards.
static void fmx_index_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  if (id == PROP_RESOLVER)
    reinterpret_cast<FmxIndex *>(object)->resolver = static_cast<FmxIndexResolver>(g_value_get_enum(value));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

static void fmx_index_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  if (id == PROP_RESOLVER)
    g_value_set_enum(value, reinterpret_cast<FmxIndex *>(object)->resolver);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

static void fmx_index_class_init(FmxIndexClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->finalize = fmx_index_finalize;
  gobject_class->set_property = fmx_index_set_property;
  gobject_class->get_property = fmx_index_get_property;
  g_object_class_install_property(
      gobject_class, PROP_RESOLVER,
      g_param_spec_enum("resolver", "Resolver", "How writers are described: custom (name), gtype or path",
                        resolver_type(), FMX_INDEX_RESOLVER_PATH,
                        static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  index_signals[SIGNAL_ENTRY_ADDED] = g_signal_new("entry-added", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, NULL,
                                                   NULL, NULL, G_TYPE_NONE, 1, G_TYPE_POINTER);
}

FmxIndex *fmx_index_new(void) { return static_cast<FmxIndex *>(g_object_new(FMX_TYPE_INDEX, "name", "index", NULL)); }

// Appends under the object lock, then emits entry-added only after unlocking, so handlers may call
// back into the index without blocking on the same non-recursive mutex. The entry pointer handed
// to handlers stays owned by the entries array.
static void add_entry(FmxIndex *index, FmxIndexEntry *entry) {
  g_mutex_lock(&index->object.lock);
  g_ptr_array_add(index->entries, entry);
  g_mutex_unlock(&index->object.lock);
  g_signal_emit(index, index_signals[SIGNAL_ENTRY_ADDED], 0, entry);
}

// Always returns TRUE. A known writer gets its stored id back and no new entry; an unknown one
// gets the next id and is announced once by an id entry described by the GType name, the path
// string, or the object's own name for the custom resolver.
gboolean fmx_index_get_writer_id(FmxIndex *index, FmxObject *writer, gint *id) {
  g_mutex_lock(&index->object.lock);
  gpointer known = g_hash_table_lookup(index->writers, writer);
  if (known) {
    *id = GPOINTER_TO_INT(known);
    g_mutex_unlock(&index->object.lock);
    return TRUE;
  }
  *id = index->next_id++;
  g_hash_table_insert(index->writers, writer, GINT_TO_POINTER(*id));
  // Copied while locked because the description is built after the lock is released.
  FmxIndexResolver resolver = index->resolver;
  g_mutex_unlock(&index->object.lock);
  auto *entry = g_new0(FmxIndexEntry, 1);
  entry->kind = FMX_INDEX_ENTRY_ID;
  entry->id = *id;
  entry->description = resolver == FMX_INDEX_RESOLVER_GTYPE  ? g_strdup(G_OBJECT_TYPE_NAME(writer))
                       : resolver == FMX_INDEX_RESOLVER_PATH ? fmx_object_get_path_string(writer)
                                                             : g_strdup(fmx_object_get_name(writer));
  add_entry(index, entry);
  return TRUE;
}

// The variable part continues the list as further format, gint64 value pairs and must end with
// FMX_FORMAT_UNDEFINED; each value is read with va_arg as gint64, so it must be passed as one.
// Example: (TIME, 1000, BYTES, 4096, UNDEFINED) gives two associations; a first format of
// UNDEFINED gives an entry with an empty array. The returned entry belongs to the index.
FmxIndexEntry *fmx_index_add_association(FmxIndex *index, gint id, FmxAssocFlags flags, FmxFormat format,
                                         gint64 value, ...) {
  auto *entry = g_new0(FmxIndexEntry, 1);
  entry->kind = FMX_INDEX_ENTRY_ASSOCIATION;
  entry->id = id;
  entry->flags = flags;
  entry->assocs = g_array_new(FALSE, FALSE, sizeof(Association));
  va_list args;
  va_start(args, value);
  while (format != FMX_FORMAT_UNDEFINED) {
    Association assoc = {format, value};
    g_array_append_val(entry->assocs, assoc);
    format = static_cast<FmxFormat>(va_arg(args, int));
    if (format != FMX_FORMAT_UNDEFINED) value = va_arg(args, gint64);
  }
  va_end(args);
  add_entry(index, entry);
  return entry;
}

FmxIndexEntryType fmx_index_entry_get_kind(const FmxIndexEntry *entry) { return entry->kind; }
gint fmx_index_entry_get_id(const FmxIndexEntry *entry) { return entry->id; }
const char *fmx_index_entry_get_description(const FmxIndexEntry *entry) { return entry->description; }
FmxAssocFlags fmx_index_entry_get_assoc_flags(const FmxIndexEntry *entry) { return entry->flags; }

// Returns the value of the first association with the given format; for an id entry or an absent
// format it returns FALSE and leaves value untouched.
gboolean fmx_index_entry_assoc_map(const FmxIndexEntry *entry, FmxFormat format, gint64 *value) {
  if (entry->kind != FMX_INDEX_ENTRY_ASSOCIATION) return FALSE;
  for (guint i = 0; i < entry->assocs->len; i++) {
    const Association &assoc = g_array_index(entry->assocs, Association, i);
    if (assoc.format == format) {
      *value = assoc.value;
      return TRUE;
    }
  }
  return FALSE;
}

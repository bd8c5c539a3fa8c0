// The base of every framework object: a name, a parent, a path string,
// "deep-notify" for property changes anywhere below, and the allocation trace.
#include "internal.h"

enum { PROP_0, PROP_NAME };
enum { SIGNAL_DEEP_NOTIFY, N_SIGNALS };
static guint object_signals[N_SIGNALS];

// Abstract: only subclasses are instantiated. Each instance's mutex is set up in init and cleared
// in finalize.
G_DEFINE_ABSTRACT_TYPE(FmxObject, fmx_object, G_TYPE_OBJECT)

static void fmx_object_init(FmxObject *self) { g_mutex_init(&self->lock); }

// Counted once construction is over, when the class is the object's own.
static void fmx_object_constructed(GObject *object) {
  FmxObject *self = FMX_OBJECT(object);
  auto *klass = reinterpret_cast<FmxObjectClass *>(G_OBJECT_GET_CLASS(self));
  // Registered lazily on the first instance of each class and cached in the class, so all
  // instances of one class share one trace named after that class.
  if (!klass->trace) klass->trace = fmx_trace_register(G_OBJECT_CLASS_NAME(klass));
  self->trace = klass->trace;
  fmx_trace_new(self->trace, self);
  G_OBJECT_CLASS(fmx_object_parent_class)->constructed(object);
}

// The trace is checked because it is only set once constructed has run.
static void fmx_object_finalize(GObject *object) {
  FmxObject *self = FMX_OBJECT(object);
  if (self->trace) fmx_trace_free(self->trace, self);
  g_free(self->name);
  g_mutex_clear(&self->lock);
  G_OBJECT_CLASS(fmx_object_parent_class)->finalize(object);
}

static void fmx_object_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  if (id == PROP_NAME)
    fmx_object_set_name(FMX_OBJECT(object), g_value_get_string(value));
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

static void fmx_object_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  if (id == PROP_NAME)
    g_value_set_string(value, FMX_OBJECT(object)->name);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

// Every property change is also announced on each ancestor as "deep-notify".
static void fmx_object_dispatch_properties_changed(GObject *object, guint n_pspecs, GParamSpec **pspecs) {
  // The parent dispatch runs first, so plain notify handlers fire before deep-notify. The walk
  // starts at the changed object itself and follows parent_object upward, with the property name
  // as detail, so handlers can connect to "deep-notify::caps". Example: a caps change on a pad of
  // an element in a pipeline is emitted on the pad, the element and the pipeline.
  G_OBJECT_CLASS(fmx_object_parent_class)->dispatch_properties_changed(object, n_pspecs, pspecs);
  for (guint i = 0; i < n_pspecs; i++) {
    GQuark detail = g_param_spec_get_name_quark(pspecs[i]);
    for (FmxObject *holder = FMX_OBJECT(object); holder; holder = holder->parent_object)
      g_signal_emit(holder, object_signals[SIGNAL_DEEP_NOTIFY], detail, object, pspecs[i]);
  }
}

static void fmx_object_class_init(FmxObjectClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  gobject_class->constructed = fmx_object_constructed;
  gobject_class->finalize = fmx_object_finalize;
  gobject_class->set_property = fmx_object_set_property;
  gobject_class->get_property = fmx_object_get_property;
  gobject_class->dispatch_properties_changed = fmx_object_dispatch_properties_changed;
  g_object_class_install_property(
      gobject_class, PROP_NAME,
      g_param_spec_string("name", "Name", "The name of the object", NULL,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
  // NO_RECURSE makes a re-emission on the same object during its own handlers restart the running
  // emission instead of nesting.
  object_signals[SIGNAL_DEEP_NOTIFY] = g_signal_new(
      "deep-notify", G_TYPE_FROM_CLASS(klass),
      static_cast<GSignalFlags>(G_SIGNAL_RUN_FIRST | G_SIGNAL_NO_RECURSE | G_SIGNAL_DETAILED | G_SIGNAL_NO_HOOKS), 0,
      NULL, NULL, NULL, G_TYPE_NONE, 2, FMX_TYPE_OBJECT, G_TYPE_PARAM);
}

gpointer fmx_object_ref(gpointer object) { return g_object_ref(object); }
void fmx_object_unref(gpointer object) { g_object_unref(object); }

// Returns the object's own string without locking; it stays valid until the name is replaced or
// the object is finalised.
const char *fmx_object_get_name(FmxObject *object) { return object->name; }

// Returns FALSE and keeps the old name while the object has a parent; otherwise stores a copy of
// name under the object lock.
gboolean fmx_object_set_name(FmxObject *object, const char *name) {
  // A child keeps its name: its parent finds it by that name.
  if (object->parent_object) return FALSE;
  g_mutex_lock(&object->lock);
  g_free(object->name);
  object->name = g_strdup(name);
  g_mutex_unlock(&object->lock);
  return TRUE;
}

FmxObject *fmx_object_get_parent(FmxObject *object) { return object->parent_object; }

// Collects ancestors root first by inserting each at the front, then writes '.' before pads and
// '/' before everything else; a missing name becomes "(NULL)". Example: pad "out" on element "src"
// in pipeline "p" gives "/p/src.out". The caller frees the result.
char *fmx_object_get_path_string(FmxObject *object) {
  GPtrArray *chain = g_ptr_array_new();
  for (FmxObject *o = object; o; o = o->parent_object) g_ptr_array_insert(chain, 0, o);
  GString *path = g_string_new(NULL);
  for (guint i = 0; i < chain->len; i++) {
    auto *o = static_cast<FmxObject *>(g_ptr_array_index(chain, i));
    g_string_append_c(path, FMX_IS_PAD(o) ? '.' : '/');
    g_string_append(path, o->name ? o->name : "(NULL)");
  }
  g_ptr_array_unref(chain);
  return g_string_free(path, FALSE);
}

// Prints one line "path: property = value" for a readable property of orig not named in the
// NULL-terminated excluded_props; the value is read from orig at the time of the call.
void fmx_object_default_deep_notify(GObject *object, GObject *orig, GParamSpec *pspec, gchar **excluded_props) {
  (void)object;
  if (!(pspec->flags & G_PARAM_READABLE)) return;
  for (gchar **excluded = excluded_props; excluded && *excluded; excluded++)
    if (strcmp(*excluded, pspec->name) == 0) return;
  GValue value = G_VALUE_INIT;
  g_value_init(&value, pspec->value_type);
  g_object_get_property(orig, pspec->name, &value);
  char *text = fmx_value_serialize(&value);
  char *path = fmx_object_get_path_string(FMX_OBJECT(orig));
  g_print("%s: %s = %s\n", path, pspec->name, text);
  g_free(path);
  g_free(text);
  g_value_unset(&value);
}

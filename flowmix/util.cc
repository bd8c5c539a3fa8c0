// Setting properties from their text form.
#include "internal.h"

// Splits failure into an unknown property and a value that cannot be set, so callers can tell the
// two apart.
FmxSetPropertyResult fmx_util_try_set_object_arg(GObject *object, const char *name, const char *value) {
  GParamSpec *pspec = g_object_class_find_property(G_OBJECT_GET_CLASS(object), name);
  if (!pspec) return FmxSetPropertyResult::no_such_property;
  // Read-only and construct-only properties are reported as bad values, not as missing ones.
  if (!(pspec->flags & G_PARAM_WRITABLE) || (pspec->flags & G_PARAM_CONSTRUCT_ONLY))
    return FmxSetPropertyResult::bad_value;
  GValue v = G_VALUE_INIT;
  g_value_init(&v, pspec->value_type);
  // Out-of-range values are refused rather than silently clamped.
  gboolean ok = fmx_value_deserialize(&v, value) && !g_param_value_validate(pspec, &v);
  // The property is set only after parsing and validation have both passed, so the object is
  // unchanged on failure.
  if (ok) g_object_set_property(object, name, &v);
  g_value_unset(&v);
  return ok ? FmxSetPropertyResult::ok : FmxSetPropertyResult::bad_value;
}

// Wrapper that logs one warning per kind of failure and reduces the result to a boolean.
gboolean fmx_util_set_object_arg(GObject *object, const char *name, const char *value) {
  switch (fmx_util_try_set_object_arg(object, name, value)) {
    case FmxSetPropertyResult::ok: return TRUE;
    case FmxSetPropertyResult::no_such_property:
      g_warning("object %s has no property named '%s'", G_OBJECT_TYPE_NAME(object), name);
      return FALSE;
    case FmxSetPropertyResult::bad_value:
      g_warning("could not set property '%s' of %s to '%s'", name, G_OBJECT_TYPE_NAME(object), value);
      return FALSE;
  }
  return FALSE;
}

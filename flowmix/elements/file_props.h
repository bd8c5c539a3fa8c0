// The "location" property shared by the file elements.
#pragma once

#include "../internal.h"

inline void fmx_install_location(GObjectClass *klass, guint id, const char *blurb) {
  g_object_class_install_property(
      klass, id,
      g_param_spec_string("location", "File location", blurb, NULL,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

// Location may change only while the element is stopped.
inline void fmx_set_location(FmxElement *element, char **location, const GValue *value) {
  if (element->current_state > FMX_STATE_READY) {
    g_warning("%s: location cannot change while running", element->object.name);
    return;
  }
  g_free(*location);
  *location = g_value_dup_string(value);
}

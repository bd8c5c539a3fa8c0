// Fuzz target: any bytes as a saved pipeline load or fail cleanly.
#include <stddef.h>
#include <stdint.h>

#include "flowmix/flowmix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = [] {
    fmx_init(NULL, NULL);
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    return true;
  }();
  (void)initialized;
  FmxXml *xml = fmx_xml_new();
  fmx_xml_parse_memory(xml, reinterpret_cast<const char *>(data), size, NULL);
  fmx_object_unref(xml);
  return 0;
}

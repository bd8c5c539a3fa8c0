// Fuzz target: any text as a pipeline description builds a pipeline or
// reports an error, and everything built is freed again.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "flowmix/flowmix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized = [] {
    fmx_init(NULL, NULL);
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    return true;
  }();
  (void)initialized;
  std::string text(reinterpret_cast<const char *>(data), size);
  GError *error = NULL;
  FmxElement *element = fmx_parse_launch(text.c_str(), &error);
  if (element) fmx_object_unref(element);
  g_clear_error(&error);
  return 0;
}

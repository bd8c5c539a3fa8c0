// Fuzz target: any bytes read as a WAV stream (in odd-sized blocks) end in
// end of stream or an error, never a crash or a hang.
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <string>

#include "flowmix/flowmix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path = [] {
    fmx_init(NULL, NULL);
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    char *name = g_strdup_printf("%s/flowmix-fuzz-wav-%d.wav", g_get_tmp_dir(), (int)getpid());
    std::string copy = name;
    g_free(name);
    return copy;
  }();
  if (!g_file_set_contents(path.c_str(), reinterpret_cast<const char *>(data), (gssize)size, NULL)) return 0;
  std::string description = "filesrc blocksize=7 location=\"" + path + "\" ! wavreader ! nullsink";
  FmxElement *pipeline = fmx_parse_launch(description.c_str(), NULL);
  FmxBus *bus = fmx_element_get_bus(pipeline);
  fmx_element_set_state(pipeline, FMX_STATE_PLAYING);
  FmxMessage *message = fmx_bus_poll(bus, static_cast<FmxMessageType>(FMX_MESSAGE_EOS | FMX_MESSAGE_ERROR), -1);
  fmx_message_unref(message);
  fmx_element_set_state(pipeline, FMX_STATE_NULL);
  fmx_object_unref(bus);
  fmx_object_unref(pipeline);
  unlink(path.c_str());
  return 0;
}

// Helpers for tests that build and run pipelines in-process.
#pragma once

#include <string>
#include <vector>

#include "flowmix/flowmix.h"

// Owns a framework object for the length of a test.
struct ObjectRef {
  explicit ObjectRef(gpointer object = nullptr) : object(object) {}
  ObjectRef(const ObjectRef &) = delete;
  ObjectRef &operator=(const ObjectRef &) = delete;
  ~ObjectRef() {
    if (object) fmx_object_unref(object);
  }
  FmxElement *element() const { return FMX_ELEMENT(object); }
  gpointer object;
};

// Messages of a run, as text: "eos pipeline", "error SOURCE: TEXT", "tag
// SOURCE: TEXT", the source named without the number of a default name.
inline std::string describe(FmxMessage *message) {
  std::string src = fmx_message_get_src(message) ? fmx_object_get_name(fmx_message_get_src(message)) : "";
  while (!src.empty() && g_ascii_isdigit(src.back())) src.pop_back();
  std::string text = std::string(fmx_message_type_get_name(fmx_message_get_type(message))) + " " + src;
  if (fmx_message_get_type(message) == FMX_MESSAGE_ERROR) {
    GError *error = nullptr;
    fmx_message_parse_error(message, &error, nullptr);
    text += std::string(": ") + error->message;
    g_error_free(error);
  } else if (fmx_message_get_type(message) == FMX_MESSAGE_TAG) {
    FmxTagList *tags = nullptr;
    fmx_message_parse_tag(message, &tags);
    char *list = fmx_tag_list_to_string(tags);
    text += std::string(": ") + list;
    g_free(list);
    fmx_tag_list_free(tags);
  }
  return text;
}

// Plays the pipeline until end of stream or an error (at most ten seconds)
// and returns the error, tag and end-of-stream messages seen.
inline std::vector<std::string> play_to_end(FmxElement *pipeline) {
  std::vector<std::string> seen;
  FmxBus *bus = fmx_element_get_bus(pipeline);
  if (fmx_element_set_state(pipeline, FMX_STATE_PLAYING) == FMX_STATE_CHANGE_FAILURE) seen.push_back("refused");
  gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < deadline) {
    FmxMessage *message = fmx_bus_poll(
        bus, static_cast<FmxMessageType>(FMX_MESSAGE_EOS | FMX_MESSAGE_ERROR | FMX_MESSAGE_TAG), 100 * FMX_MSECOND);
    if (!message) continue;
    FmxMessageType type = fmx_message_get_type(message);
    seen.push_back(describe(message));
    fmx_message_unref(message);
    if (type != FMX_MESSAGE_TAG) break;
  }
  fmx_element_set_state(pipeline, FMX_STATE_NULL);
  fmx_object_unref(bus);
  return seen;
}

inline FmxElement *parse_or_fail(const std::string &description) {
  GError *error = nullptr;
  FmxElement *element = fmx_parse_launch(description.c_str(), &error);
  if (error) {
    ADD_FAILURE() << description << ": " << error->message;
    g_error_free(error);
  }
  return element;
}

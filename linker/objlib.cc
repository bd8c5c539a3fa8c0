#include "objlib.h"

#include <xof.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "msg.h"

namespace knit {

namespace {

void library_error_handler(const char* format, va_list args) {
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  knit_message("%P: %s\n", text);
}

void library_assert_handler(const char* what, const char* file, int line) {
  knit_message("%P: %s:%d: assertion failed: %s\n", file, line, what);
}

std::string library_error_text() { return xof_errmsg(xof_get_error()); }
void library_system_error() { xof_set_error(XOF_ERR_SYSTEM_CALL); }

}  // namespace

void objlib_start(const char* program_name) {
  if (xof_init() != XOF_INTERFACE_VERSION) knit_message("%F%P: fatal error: libxof ABI mismatch\n");
  xmalloc_set_program_name(program_name);
  xof_set_error_program_name(program_name);
  xof_set_assert_handler(library_assert_handler);
  xof_set_error_handler(library_error_handler);
  message_state().hooks.library_error = library_error_text;
  message_state().hooks.note_system_error = library_system_error;
}

void objlib_set_default_target() {
  if (!xof_set_default_target(kDefaultTarget)) {
    knit_message("%X%P: can't set XOF default target to `%s': %E\n", kDefaultTarget);
    knit_exit(1);
  }
}

std::vector<std::string> objlib_target_names() {
  std::vector<std::string> names;
  const char** list = xof_target_list();
  if (!list) return names;
  for (const char** name = list; *name; ++name) names.push_back(*name);
  std::free(list);
  return names;
}

}  // namespace knit

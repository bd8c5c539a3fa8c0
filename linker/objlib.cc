/*
 * Connects the linker to the xof object-file library. objlib_start checks the interface version,
 * names the program, routes library errors and assertion failures through knit_message, and
 * installs the four hooks the message formatter calls: library error text, system-error recording,
 * source-line lookup and demangling. These hooks stay null until objlib_start runs, so %E, the
 * location codes and %pT print less before it. The remaining functions set the default target and
 * list target names.
 */
#include "objlib.h"

#include <xof.h>
#include <xof/demangle.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "msg.h"
#include "sections.h"

namespace knit {

namespace {

void library_error_handler(const char* format, va_list args) {
  char text[2048];
  // Text longer than the buffer is cut short by vsnprintf.
  std::vsnprintf(text, sizeof text, format, args);
  knit_message("%P: %s\n", text);
}

void library_assert_handler(const char* what, const char* file, int line) {
  knit_message("%P: %s:%d: assertion failed: %s\n", file, line, what);
}

std::string demangled(const std::string& name) {
  char* text = cplus_demangle(name.c_str(), XOF_DMGL_PARAMS | XOF_DMGL_ANSI);
  // Names the demangler rejects are returned unchanged; the library's string is copied, then
  // released with free.
  if (!text) return name;
  std::string result = text;
  std::free(text);
  return result;
}

std::string library_error_text() { return xof_errmsg(xof_get_error()); }
// Marks the library's error as coming from a system call; note_system_error sets errno just before
// calling this.
void library_system_error() { xof_set_error(XOF_ERR_SYSTEM_CALL); }

// The source line of an input section's offset from its debugging
// information; without it, the function whose symbol covers the offset.
bool find_source_line(const ObjectRef*, const Section* section, uint64_t offset, SourceLocation* out) {
  if (!section || !section->input || !section->input->owner) return false;
  xof_section* sec = section->input;
  xof* abfd = sec->owner;
  long bound = xof_get_symtab_upper_bound(abfd);
  // The bound is in bytes, so it is divided by the pointer size, plus one slot. With no bound
  // there is one slot and a count of 0, so the fallback loop does nothing.
  std::vector<xof_symbol*> symbols(bound > 0 ? static_cast<size_t>(bound) / sizeof(xof_symbol*) + 1 : 1);
  long count = bound > 0 ? xof_canonicalize_symtab(abfd, symbols.data()) : 0;
  if (count < 0) count = 0;
  // The lookup may change the library's error; restoring it keeps %E on the error being reported.
  xof_error saved = xof_get_error();
  const char* file = nullptr;
  const char* function = nullptr;
  unsigned line = 0, discriminator = 0;
  bool found = xof_find_nearest_line_discriminator(abfd, sec, symbols.data(), offset, &file, &function, &line,
                                                   &discriminator);
  xof_set_error(saved);
  // Falls back to the first function symbol in the same section whose range covers the offset; a
  // zero size counts as one byte. Example: value 0x100 and size 0x20 cover offsets 0x100 to 0x11f.
  // The line stays as the lookup left it, possibly 0.
  if (!found || !function) {
    for (long i = 0; i < count; ++i) {
      const xof_symbol* sym = symbols[static_cast<size_t>(i)];
      if (sym->section != sec || !(sym->flags & XOF_SYM_FUNCTION)) continue;
      if (offset >= sym->value && offset - sym->value < (sym->elf_size ? sym->elf_size : 1)) {
        function = sym->name;
        found = true;
        break;
      }
    }
  }
  if (!found) return false;
  out->file = file ? file : "";
  out->function = function ? function : "";
  out->line = line;
  return true;
}

}  // namespace

void objlib_start(const char* program_name) {
  // %F ends the run when the versions differ.
  if (xof_init() != XOF_INTERFACE_VERSION) knit_message("%F%P: fatal error: libxof ABI mismatch\n");
  xmalloc_set_program_name(program_name);
  xof_set_error_program_name(program_name);
  xof_set_assert_handler(library_assert_handler);
  xof_set_error_handler(library_error_handler);
  message_state().hooks.library_error = library_error_text;
  message_state().hooks.note_system_error = library_system_error;
  message_state().hooks.find_line = find_source_line;
  message_state().hooks.demangle = demangled;
}

void objlib_set_default_target() {
  if (!xof_set_default_target(kDefaultTarget)) {
    // %X records the error and %E supplies the library's reason; the explicit exit follows.
    knit_message("%X%P: can't set XOF default target to `%s': %E\n", kDefaultTarget);
    knit_exit(1);
  }
}

std::vector<std::string> objlib_target_names() {
  std::vector<std::string> names;
  const char** list = xof_target_list();
  if (!list) return names;
  // The list is null-terminated; only the array is freed, not the names it points to.
  for (const char** name = list; *name; ++name) names.push_back(*name);
  std::free(list);
  return names;
}

}  // namespace knit

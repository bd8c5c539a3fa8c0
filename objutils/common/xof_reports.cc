// Start-up with the object-file library, library error reports and the
// lists of targets and formats.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "toolsupport_xof.h"

namespace {

constexpr const char *kDefaultTarget = "i486-tarn-linux-gnu";

// Uses a generic text when the library has no error recorded.
const char *library_message() {
  xof_error code = xof_get_error();
  return code == XOF_ERR_NONE ? _("cause of error unknown") : xof_errmsg(code);
}

// Prints HEADING_NAMED with NAME substituted when NAME is given, else HEADING, then each entry of
// the null-terminated LIST after a space. LIST is freed here, so the caller hands it over; a null
// list prints only the heading.
void print_list(const char *heading_named, const char *heading, const char *name,
                const char **list, FILE *stream) {
  if (name)
    fprintf(stream, heading_named, name);
  else
    fputs(heading, stream);
  for (const char **p = list; p && *p; ++p) fprintf(stream, " %s", *p);
  fputc('\n', stream);
  free(list);
}

}  // namespace

// The order matters: tool_start sets program_name before the library is given it, the interface
// check must pass before other library calls, and only then is the default target set.
void tool_start_xof(int *argc, char ***argv) {
  tool_start(argc, argv);
  xof_set_error_program_name(program_name);
  if (xof_init() != XOF_INTERFACE_VERSION) fatal(_("fatal error: libxof ABI mismatch"));
  set_default_xof_target();
}

void set_default_xof_target() {
  if (!xof_set_default_target(kDefaultTarget))
    fatal(_("can't set XOF default target to `%s': %s"), kDefaultTarget, library_message());
}

// With TEXT null the line is just "program: library message".
void xof_nonfatal(const char *text) {
  fflush(stdout);
  if (text)
    fprintf(stderr, "%s: %s: %s\n", program_name, text, library_message());
  else
    fprintf(stderr, "%s: %s\n", program_name, library_message());
}

void xof_fatal(const char *text) {
  xof_nonfatal(text);
  xexit(1);
}

void xof_nonfatal_message(const char *filename, xof *abfd, const xof_section *section,
                          const char *fmt, ...) {
  const char *message = library_message();
  fflush(stdout);
  fprintf(stderr, "%s: ", program_name);
  // The name shown is FILENAME if given, else the archive-aware name of ABFD such as "lib.a(x.o)",
  // else nothing; a section adds "[name]", giving e.g. "prog: lib.a(x.o)[.text]: text: library
  // message".
  fputs(filename ? filename : abfd ? archive_aware_name(abfd) : "", stderr);
  if (section) fprintf(stderr, "[%s]", section->name);
  if (fmt) {
    fputs(": ", stderr);
    va_list args;
    va_start(args, fmt);
    vfprintf(stderr, fmt, args);
    va_end(args);
  }
  fprintf(stderr, ": %s\n", message);
}

void list_matching_formats(char **list) {
  fflush(stdout);
  fprintf(stderr, _("%s: Matching formats:"), program_name);
  for (char **p = list; p && *p; ++p) fprintf(stderr, " %s", *p);
  fputc('\n', stderr);
  // The list is freed here, so the caller hands it over.
  free(list);
}

void list_supported_targets(const char *name, FILE *stream) {
  print_list(_("%s: supported targets:"), _("Supported targets:"), name, xof_target_list(), stream);
}

void list_supported_architectures(const char *name, FILE *stream) {
  print_list(_("%s: supported architectures:"), _("Supported architectures:"), name,
             xof_arch_list(), stream);
}

xof_vma parse_vma(const char *text, const char *what) {
  const char *end;
  xof_vma value = xof_scan_vma(text, &end, 0);
  // Any character left after the number is fatal and names WHAT, so text with trailing characters
  // never yields a partial value.
  if (*end != '\0') fatal(_("%s: bad number: %s"), what, text);
  return value;
}

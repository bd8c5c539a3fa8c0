// Start-up steps and the fatal and non-fatal message forms.
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "toolsupport.h"
#include "xof.h"

const char *program_name = "";

namespace {

constexpr const char *kMessageDomain = "zest-toolchain";
constexpr const char *kLocaleDir = "/usr/share/locale";

// Standard output is flushed first so pending normal output appears before the message; each
// message becomes one line "program: text".
void vreport(const char *fmt, va_list args) {
  fflush(stdout);
  fprintf(stderr, "%s: ", program_name);
  vfprintf(stderr, fmt, args);
  putc('\n', stderr);
}

}  // namespace

void tool_start(int *argc, char ***argv) {
  setlocale(LC_MESSAGES, "");
  setlocale(LC_CTYPE, "");
  bindtextdomain(kMessageDomain, kLocaleDir);
  textdomain(kMessageDomain);
  // An empty argv or a null argv[0] leaves the name empty.
  program_name = *argc > 0 && (*argv)[0] ? (*argv)[0] : "";
  xmalloc_set_program_name(program_name);
  // Expands @file arguments in place, so *argc and *argv may change and callers must use the
  // updated values.
  expandargv(argc, argv);
}

void non_fatal(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vreport(fmt, args);
  va_end(args);
}

void fatal(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vreport(fmt, args);
  va_end(args);
  // fatal never returns; it exits with status 1 after the same report that non_fatal writes.
  xexit(1);
}

void print_version(const char *name) {
  printf("%s (zest toolchain) 2.37\n", name);
  printf(_("Copyright (C) 2026 The zest toolchain developers\n"));
  printf(_("This program is free software; you may redistribute it under the terms of\n"
           "the GNU General Public License version 3 or (at your option) any later version.\n"
           "This program has absolutely no warranty.\n"));
  // Printing the version ends the program with status 0.
  xexit(0);
}

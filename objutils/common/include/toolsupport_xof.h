// Support for utilities that read object files through libxof: start-up
// with the library checks, library error reports, target lists, member
// names and description lines.
#pragma once

#include <cstdio>

#include "toolsupport.h"
#include "xof.h"

// tool_start, then the library version check and the default target.
void tool_start_xof(int *argc, char ***argv);
// Makes "i486-tarn-linux-gnu" the default target; fatal on failure.
void set_default_xof_target();

// "PROGRAM: TEXT: LIBRARY-MESSAGE\n" (or without TEXT when null).
void xof_nonfatal(const char *text);
[[noreturn]] void xof_fatal(const char *text);
// "PROGRAM: FILE[SECTION]: FORMATTED: LIBRARY-MESSAGE\n"; FILENAME null
// names ABFD archive-aware, SECTION and FMT may be null.
void xof_nonfatal_message(const char *filename, xof *abfd, const xof_section *section,
                          const char *fmt, ...) __attribute__((format(printf, 4, 5)));

// "PROGRAM: Matching formats: A B\n" on standard error; frees LIST.
void list_matching_formats(char **list);
void list_supported_targets(const char *name, FILE *stream);
void list_supported_architectures(const char *name, FILE *stream);

// "lib.a(b.o)" for a member of an ordinary archive, the file name
// otherwise.  Valid until the next call.
const char *archive_aware_name(const xof *abfd);

// One line of an archive listing (`t`, `tv`, `tvO`).
void print_arelt_descr(FILE *stream, xof *member, bool verbose, bool offsets);

// An address in C notation; trailing characters are fatal
// "WHAT: bad number: TEXT".
xof_vma parse_vma(const char *text, const char *what);

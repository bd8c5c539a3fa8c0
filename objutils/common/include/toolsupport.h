// Support shared by the toolchain's utilities: start-up, messages with the
// program-name prefix, version text, temporary names, file checks.  This
// part needs no object-file library (hdrpatch uses it alone); the parts
// that talk to libxof are in toolsupport_xof.h.
#pragma once

#include <libintl.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#define _(text) gettext(text)

// Where the usage texts send bug reports.
inline constexpr const char *kBugReportAddress = "<https://zest.invalid/bugs/>";

// The program name as invoked (argv[0], not shortened).
extern const char *program_name;

// Locale and message catalogue, program name, response files.  Programs
// that use libxof call tool_start_xof instead, which does this and more.
void tool_start(int *argc, char ***argv);

// "PROGRAM: TEXT\n" on standard error after flushing standard output.
void non_fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The same, then exit status 1.
[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The version text for NAME; exits with status 0.
[[noreturn]] void print_version(const char *name);

// The ten-character mode string ("drwxr-xr-x") of MODE into BUF.
void mode_string(unsigned long mode, char *buf);

// A new file "DIR/stXXXXXX" beside FILENAME, open on *FD; null on failure.
// The caller frees the name.
char *make_tempname(const char *filename, int *fd);
// A new directory beside FILENAME; null on failure.
char *make_tempdir(const char *filename);

// The size of an ordinary file, or -1 after a message saying why not.
int64_t get_file_size(const char *name);

// False for names an extracted member must not take: absolute paths and
// paths with a ".." component.
bool is_valid_archive_path(const char *name);

// The module search path @INC: directories from -I, ZEST5OPT, the #! line,
// ZEST5LIB/ZESTLIB, the library shipped beside the program and the fixed
// installation directories.
#pragma once

#include "values/sv.h"

enum : U32 {
  INC_VERSIONED_SUBDIRS = 0x2,  // also DIR/5.24.4/x86_64-linux and DIR/5.24.4
  INC_OLD_VERSIONS = 0x4,       // also DIR/5.14.1 and DIR/5.12.3
  INC_ARCH_SUBDIR = 0x8,        // also DIR/x86_64-linux
  INC_UNSHIFT = 0x10,           // insert at the front instead of appending
  INC_NOT_BASEDIR = 0x20,       // only the sub-directories, not DIR itself
  INC_RELOCATABLE = 0x40,       // DIR may start with ".../"
};

// Adds `dir` (and its existing sub-directories that `flags` ask for).
void Zest_inc_push(const char* dir, STRLEN len, U32 flags);
// Adds every non-empty element of the ":"-separated `list` (len 0: the
// whole NUL-terminated text).
void Zest_inc_push_path(const char* list, STRLEN len, U32 flags);
// Appends the directories that follow the switches' own: the environment
// lists, the shipped library, the installation directories and ".".
void Zest_init_inc();
// The module library shipped with the program: the source tree's
// interp/lib beside the build directory holding the binary, or the
// directory ZEST_LIBDIR named at build time.  Null when neither exists.
const char* Zest_builtin_libdir();

// The formatting engine behind the interpreter's C-level messages
// (croak, warn, Zest_sv_catpvf) and the language's sprintf: appends the
// formatted text to a scalar.
#pragma once

#include <cstdarg>

#include "values/sv.h"

// Exactly one of `args` (C callers) and `svargs` (language callers) is given.
// Flag SVFL_GMAGIC runs get-magic on the target first.
void Zest_sv_vcatpvfn_flags(SV* sv, const char* pat, STRLEN patlen, va_list* args, SV** svargs, I32 svmax,
                            bool* maybe_tainted, U32 flags);
void Zest_sv_vcatpvfn(SV* sv, const char* pat, STRLEN patlen, va_list* args, SV** svargs, I32 svmax,
                      bool* maybe_tainted);
void Zest_sv_vsetpvfn(SV* sv, const char* pat, STRLEN patlen, va_list* args, SV** svargs, I32 svmax,
                      bool* maybe_tainted);
void Zest_sv_vcatpvf(SV* sv, const char* pat, va_list* args);
void Zest_sv_catpvf_mg(SV* sv, const char* pat, ...) __attribute__((format(printf, 2, 3)));

// The entry of the sprintf and printf ops: `args[0]` is the format, the
// other `count - 1` values are its arguments.  The target takes the
// format's UTF-8 flag, then the formatted text, then set-magic.
void Zest_do_sprintf(SV* target, I32 count, SV** args);

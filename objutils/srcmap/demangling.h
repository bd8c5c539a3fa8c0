// Demangling for srcmap and symls: the library's demangler behind the two
// calls the tools make.  Until the demangler is part of libxof, -C says
// so and stops instead of printing raw names as if demangled.
#pragma once

#include <cstdlib>

#include "toolsupport_xof.h"

#if __has_include(<xof/demangle.h>)
#include <xof/demangle.h>
inline constexpr int kDemangleDefaults = XOF_DMGL_PARAMS | XOF_DMGL_ANSI;
inline constexpr int kDemangleNoRecurseLimit = XOF_DMGL_NO_RECURSE_LIMIT;

// Calls the library's demangler with the handle in whatever pointer type
// its declaration names.
template <typename Handle>
char* demangle_through(char* (*demangle)(Handle*, const char*, int), xof* abfd, const char* name, int flags) {
  return demangle(reinterpret_cast<Handle*>(abfd), name, flags);
}

// A new string with NAME demangled, or null when it does not demangle.
inline char* demangle_name(xof* abfd, const char* name, int flags) {
  return demangle_through(&xof_demangle, abfd, name, flags);
}

// Selects the style a -C argument names; an unknown one is fatal.
inline void select_demangling_style(const char* style_name) {
  xof_demangling_style style = cplus_demangle_name_to_style(style_name);
  if (style == xof_unknown_demangling) fatal(_("unknown demangling style `%s'"), style_name);
  cplus_demangle_set_style(style);
}
#else
inline constexpr int kDemangleDefaults = 0x3;
inline constexpr int kDemangleNoRecurseLimit = 1 << 18;

[[noreturn]] inline char* demangle_name(xof*, const char*, int) {
  fatal(_("demangling is not available: this libxof has no demangler"));
}
[[noreturn]] inline void select_demangling_style(const char*) {
  fatal(_("demangling is not available: this libxof has no demangler"));
}
#endif

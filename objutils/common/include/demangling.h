// Demangling for the tools that print symbol names (srcmap, symls): the
// library's demangler with the defaults and the -C STYLE selection they
// share.
#pragma once

#include <xof/demangle.h>

#include "toolsupport_xof.h"

inline constexpr int kDemangleDefaults = XOF_DMGL_PARAMS | XOF_DMGL_ANSI;
inline constexpr int kDemangleNoRecurseLimit = XOF_DMGL_NO_RECURSE_LIMIT;

// A new string with NAME demangled, or null when it does not demangle.
inline char* demangle_name(xof* abfd, const char* name, int flags) {
  return xof_demangle(abfd, name, flags);
}

// Selects the style a -C argument names; an unknown one is fatal.
inline void select_demangling_style(const char* style_name) {
  xof_demangling_style style = cplus_demangle_name_to_style(style_name);
  if (style == xof_unknown_demangling) fatal(_("unknown demangling style `%s'"), style_name);
  cplus_demangle_set_style(style);
}

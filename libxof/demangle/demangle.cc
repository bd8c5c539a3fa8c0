// Entry points of the demangler: style selection, option bits, and the
// bounds that keep hostile names from exhausting the stack or memory.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "itanium_nodes.h"
#include "itanium_parser.h"
#include "rust_legacy.h"
#include "xof/demangle.h"

// Lookups stop at the entry whose name is null, so its style is never matched or set.
extern "C" const struct xof_demangler_style xof_demangler_styles[] = {
    {"none", xof_no_demangling, "Demangling disabled"},
    {"auto", xof_auto_demangling, "Automatic selection based on executable"},
    {"gnu-v3", xof_gnu_v3_demangling, "GNU (g++) V3 (Itanium C++ ABI) style demangling"},
    {"rust", xof_rust_demangling, "Rust style demangling"},
    {nullptr, xof_unknown_demangling, nullptr},
};

namespace {

// A process-wide style, used when the options carry no style bit.
enum xof_demangling_style current_style = xof_auto_demangling;

// No demangled name is allowed to grow past this; a few hundred bytes of
// substitutions can otherwise ask for gigabytes of text.
constexpr size_t kOutputLimit = 1 << 20;

char *to_c_string(const std::string &text) {
  char *copy = static_cast<char *>(malloc(text.size() + 1));
  // The copy includes the NUL. A failed malloc gives null.
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

char *demangle_itanium(std::string_view name, int options) {
  using namespace demangler;
  unsigned limit = (options & XOF_DMGL_NO_RECURSE_LIMIT) ? XOF_DEMANGLE_RECURSION_CEILING
                                                          : XOF_DEMANGLE_RECURSION_LIMIT;
  Parser parser(name, limit);
  // Only "_Z" names are read as symbols; other input is read as a bare type only with
  // XOF_DMGL_TYPES.
  Node *root = name.substr(0, 2) == "_Z" ? parser.parse_mangled_name()
               : (options & XOF_DMGL_TYPES) ? parser.parse_whole_type()
                                            : nullptr;
  if (!root) return nullptr;

  if (root->kind() == NodeKind::Encoding && (options & XOF_DMGL_RET_DROP))
    static_cast<FunctionEncoding *>(root)->drop_return_type();
  // Without XOF_DMGL_PARAMS only the function's name prints, with no return type or parameters.
  if (root->kind() == NodeKind::Encoding && !(options & XOF_DMGL_PARAMS))
    root = static_cast<FunctionEncoding *>(root)->name();

  Output out;
  // Printing gives up past 1 MiB of text or the nesting limit, and the result is then null.
  out.size_limit = kOutputLimit;
  out.depth_limit = limit;
  root->print(out);
  if (out.failed) return nullptr;
  return to_c_string(out.text);
}

}  // namespace

extern "C" enum xof_demangling_style cplus_demangle_name_to_style(const char *name) {
  for (const xof_demangler_style *s = xof_demangler_styles; s->name; ++s)
    if (strcmp(s->name, name) == 0) return s->style;
  return xof_unknown_demangling;
}

// A style not in the table leaves the current one unchanged, so the return value shows whether the
// call took effect.
extern "C" enum xof_demangling_style cplus_demangle_set_style(enum xof_demangling_style style) {
  for (const xof_demangler_style *s = xof_demangler_styles; s->name; ++s)
    if (s->style == style) {
      current_style = style;
      break;
    }
  return current_style;
}

extern "C" char *cplus_demangle(const char *name, int options) {
  if (!name) return nullptr;
  int style = options & XOF_DMGL_STYLE_MASK;
  // A style bit in options overrides the current style. A current style of "none" demangles
  // nothing.
  if (style == 0) {
    if (current_style == xof_no_demangling) return nullptr;
    style = current_style;
  }
  std::string_view text(name);
  // Auto and rust try the legacy Rust form first. Rust alone stops there, while auto falls back to
  // Itanium. gnu-v3 goes straight to Itanium.
  if (style & (XOF_DMGL_AUTO | XOF_DMGL_RUST)) {
    std::string rust;
    if (demangler::demangle_rust_legacy(text, &rust)) return to_c_string(rust);
    if (style == XOF_DMGL_RUST) return nullptr;
  }
  return demangle_itanium(text, options);
}

extern "C" char *xof_demangle(struct xof *, const char *name, int options) {
  // The handle is not used.
  return cplus_demangle(name, options);
}

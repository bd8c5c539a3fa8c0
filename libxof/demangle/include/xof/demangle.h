// The symbol-name demangler of libxof: Itanium C++ ABI names ("_Z...") and
// the legacy Rust form that rides on them.
//
// Every entry point returns a newly allocated string (release it with
// free()) or null when the name is not a mangled name of the selected style
// or is malformed. Nothing here prints, exits or keeps state between calls,
// except the process-wide current style of cplus_demangle_set_style().
#ifndef XOF_DEMANGLE_H
#define XOF_DEMANGLE_H

#ifdef __cplusplus
extern "C" {
#endif

// The library hides everything else it is built from.
#define XOF_DEMANGLE_API __attribute__((visibility("default")))

// Option bits.
#define XOF_DMGL_NO_OPTS 0
#define XOF_DMGL_PARAMS (1 << 0)            // print function parameters
#define XOF_DMGL_ANSI (1 << 1)              // accepted; qualifiers are always printed
#define XOF_DMGL_VERBOSE (1 << 3)           // accepted; the output is the same
#define XOF_DMGL_TYPES (1 << 4)             // also demangle bare type encodings
#define XOF_DMGL_RET_DROP (1 << 6)          // no return type for functions
#define XOF_DMGL_AUTO (1 << 8)
#define XOF_DMGL_GNU_V3 (1 << 14)
#define XOF_DMGL_RUST (1 << 17)
#define XOF_DMGL_NO_RECURSE_LIMIT (1 << 18) // raise the nesting limit to its hard ceiling
#define XOF_DMGL_STYLE_MASK (XOF_DMGL_AUTO | XOF_DMGL_GNU_V3 | XOF_DMGL_RUST)

// Nesting depth allowed while reading one name, and the ceiling that
// XOF_DMGL_NO_RECURSE_LIMIT raises it to (the demangler never recurses
// without a bound, whatever the input).
#define XOF_DEMANGLE_RECURSION_LIMIT 2048
#define XOF_DEMANGLE_RECURSION_CEILING 4096

enum xof_demangling_style {
  xof_no_demangling = -1,
  xof_unknown_demangling = 0,
  xof_auto_demangling = XOF_DMGL_AUTO,
  xof_gnu_v3_demangling = XOF_DMGL_GNU_V3,
  xof_rust_demangling = XOF_DMGL_RUST,
};

struct xof_demangler_style {
  const char *name;                    // the name users give, e.g. "gnu-v3"
  enum xof_demangling_style style;
  const char *description;
};

// The styles, ending with an entry whose style is xof_unknown_demangling.
XOF_DEMANGLE_API extern const struct xof_demangler_style xof_demangler_styles[];

// The style named NAME, or xof_unknown_demangling.
XOF_DEMANGLE_API enum xof_demangling_style cplus_demangle_name_to_style(const char *name);
// Sets the style used when the options carry no style bit (initially auto)
// and returns it.
XOF_DEMANGLE_API enum xof_demangling_style cplus_demangle_set_style(enum xof_demangling_style style);

// Demangles NAME with OPTIONS (option bits, optionally with a style bit).
XOF_DEMANGLE_API char *cplus_demangle(const char *name, int options);

struct xof;
// Demangles NAME as found in the symbol table of HANDLE (which may be null).
XOF_DEMANGLE_API char *xof_demangle(struct xof *handle, const char *name, int options);

#ifdef __cplusplus
}
#endif

#endif

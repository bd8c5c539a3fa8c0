// Legacy Rust symbol names: an Itanium nested name whose last part is a
// 16-digit hash ("_ZN4core3fmt5write17h0123456789abcdefE"), with "$..$"
// escapes in the parts.
#ifndef XOF_DEMANGLE_RUST_LEGACY_H
#define XOF_DEMANGLE_RUST_LEGACY_H

#include <string>
#include <string_view>

namespace demangler {

// Writes the readable path ("core::fmt::write") to OUT and returns true when
// NAME is such a symbol; returns false and leaves OUT alone otherwise.
bool demangle_rust_legacy(std::string_view name, std::string *out);

}  // namespace demangler

#endif

// The legacy Rust form, read on its own: it needs none of the C++ grammar.
#include "rust_legacy.h"

#include <cstddef>

namespace demangler {

namespace {

// Only lowercase hex digits count as hex here.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "h" and 16 hex digits, with enough different digits to be a real hash.
bool is_hash(std::string_view part) {
  // seen holds one bit per distinct hex digit, and at least five bits must be set. For example,
  // "h0000000000000000" sets one bit and is rejected.
  if (part.size() != 17 || part[0] != 'h') return false;
  unsigned seen = 0;
  for (char c : part.substr(1)) {
    if (!is_hex(c)) return false;
    seen |= 1u << (c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return __builtin_popcount(seen) >= 5;
}

struct Escape {
  std::string_view code, text;
};

constexpr Escape kEscapes[] = {{"SP", "@"}, {"BP", "*"}, {"RF", "&"}, {"LT", "<"},
                               {"GT", ">"}, {"LP", "("}, {"RP", ")"}, {"C", ","}};

// Appends the unescaped part; false when it holds an unknown escape.
bool unescape(std::string_view part, std::string *out) {
  // Dropping the underscore of a leading "_$" lets "_$LT$" decode as "<".
  if (part.size() >= 2 && part[0] == '_' && part[1] == '$') part.remove_prefix(1);
  for (size_t i = 0; i < part.size();) {
    char c = part[i];
    if (c == '.') {
      if (i + 1 < part.size() && part[i + 1] == '.') {
        *out += "::";
        i += 2;
      } else {
        *out += '.';
        ++i;
      }
      continue;
    }
    if (c != '$') {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
        return false;
      *out += c;
      ++i;
      continue;
    }
    // An escape runs to the next '$'. It is looked up in kEscapes, and otherwise must be $uXX$.
    // For example, "$u7e$" gives "~".
    size_t end = part.find('$', i + 1);
    if (end == std::string_view::npos) return false;
    std::string_view code = part.substr(i + 1, end - i - 1);
    bool known = false;
    for (const Escape &e : kEscapes)
      if (code == e.code) {
        *out += e.text;
        known = true;
      }
    if (!known) {
      // $uXX$: a character by its code, printable ASCII only.
      if (code.size() != 3 || code[0] != 'u' || !is_hex(code[1]) || !is_hex(code[2])) return false;
      int value = 0;
      for (char h : code.substr(1)) value = value * 16 + (h <= '9' ? h - '0' : h - 'a' + 10);
      if (value < 0x20 || value > 0x7e) return false;
      *out += static_cast<char>(value);
    }
    i = end + 1;
  }
  return true;
}

}  // namespace

// Each part is a decimal length followed by that many characters. A part is unescaped only after
// the next one is read, so the final hash part is never written and "::" joins the rest. The
// header example gives "core::fmt::write". Text builds in a local, so OUT is untouched on any
// failure.
bool demangle_rust_legacy(std::string_view name, std::string *out) {
  if (name.substr(0, 3) != "_ZN") return false;
  size_t pos = 3;
  std::string text;
  std::string_view last;
  int parts = 0;
  while (pos < name.size() && name[pos] != 'E') {
    size_t length = 0, digits = pos;
    // Digits stop accumulating once length exceeds the name size, which keeps length from
    // overflowing. Such a length then fails the check below.
    while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9' && length <= name.size()) {
      length = length * 10 + (name[pos] - '0');
      ++pos;
    }
    if (pos == digits || length == 0 || length > name.size() - pos) return false;
    std::string_view part = name.substr(pos, length);
    pos += length;
    if (!last.empty()) {
      if (parts > 1) text += "::";
      if (!unescape(last, &text)) return false;
    }
    last = part;
    ++parts;
  }
  // pos + 1 == size means the 'E' that ended the loop is the last character.
  if (pos + 1 != name.size() || parts < 2 || !is_hash(last)) return false;
  *out = std::move(text);
  return true;
}

}  // namespace demangler

// Extended UTF-8: the encoder, the strict and lenient decoders, well-formedness
// tests, counting and stepping, byte and UTF-16 conversions, comparison of a
// byte string with a UTF-8 string, and the display of UTF-8 in messages.
//
// The library knows nothing of values or of the interpreter's warning
// machinery. Every warning it raises is built here as text with its warning
// category and handed either to the caller (the `_msgs` forms fill a
// Utf8Messages record) or to the process-wide ZS_utf8_hooks, which the
// interpreter points at its warner. Fatal conditions are returned as a
// message for the caller to die with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using U8 = uint8_t;
using UV = uint32_t;

// Warning categories raised here (the numbers the interpreter's warning bit
// fields use).
enum Utf8WarnCategory : unsigned {
  UTF8W_DEPRECATED = 2,
  UTF8W_UTF8 = 44,
  UTF8W_NON_UNICODE = 48,
  UTF8W_NONCHAR = 49,
  UTF8W_SURROGATE = 50,
  UTF8W_LOCALE = 63,
};

// Encoder flags.
enum : UV {
  CPF_WARN_SURROGATE = 0x01,
  CPF_WARN_NONCHAR = 0x02,
  CPF_WARN_SUPER = 0x04,
  CPF_WARN_ABOVE_31_BIT = 0x08,
  CPF_DISALLOW_SURROGATE = 0x10,
  CPF_DISALLOW_NONCHAR = 0x20,
  CPF_DISALLOW_SUPER = 0x40,
  CPF_DISALLOW_ABOVE_31_BIT = 0x80,
};

// Decoder flags.
enum : UV {
  U8F_ALLOW_EMPTY = 0x0001,
  U8F_ALLOW_CONTINUATION = 0x0002,
  U8F_ALLOW_NON_CONTINUATION = 0x0004,
  U8F_ALLOW_SHORT = 0x0008,
  U8F_ALLOW_LONG = 0x0010,
  U8F_DISALLOW_SURROGATE = 0x0020,
  U8F_WARN_SURROGATE = 0x0040,
  U8F_DISALLOW_NONCHAR = 0x0080,
  U8F_WARN_NONCHAR = 0x0100,
  U8F_DISALLOW_SUPER = 0x0200,
  U8F_WARN_SUPER = 0x0400,
  U8F_DISALLOW_ABOVE_31_BIT = 0x0800,
  U8F_WARN_ABOVE_31_BIT = 0x1000,
  U8F_CHECK_ONLY = 0x2000,

  U8F_ALLOW_ANY = U8F_ALLOW_EMPTY | U8F_ALLOW_CONTINUATION | U8F_ALLOW_NON_CONTINUATION |
                  U8F_ALLOW_SHORT | U8F_ALLOW_LONG,
  // What callers use when utf8 warnings are off: every malformation allowed,
  // no code-point checks, no warnings.
  U8F_LENIENT = U8F_ALLOW_ANY | U8F_CHECK_ONLY,
};

// The highest code point whose use is not deprecated.
inline constexpr UV UTF8_PERMISSIBLE_MAX = 0x7FFFFFFF;
// The longest sequence the encoder writes.
inline constexpr size_t UTF8_MAXBYTES = 7;
// The most a single character can become under a full case change.
inline constexpr size_t UTF8_MAXBYTES_CASE = 3 * 4;

// Sequence length by lead byte; continuation bytes count 1, and 0xFF
// announces 13 bytes (a form beyond 32 bits, which always overflows).
inline constexpr std::array<U8, 256> ZS_utf8skip = [] {
  std::array<U8, 256> t{};
  for (int b = 0; b < 256; ++b)
    t[b] = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : b < 0xFE ? 6
         : b == 0xFE ? 7 : 13;
  return t;
}();

inline size_t UTF8SKIP(const U8* s) { return ZS_utf8skip[*s]; }
inline bool UTF8_IS_INVARIANT(U8 c) { return c < 0x80; }
inline bool UTF8_IS_CONTINUATION(U8 c) { return (c & 0xC0) == 0x80; }
inline bool UTF8_IS_START(U8 c) { return c >= 0xC0; }
// Number of bytes the encoder writes for `uv`.
size_t Zest_uvchr_skip(UV uv);

inline bool UNICODE_IS_SURROGATE(UV uv) { return uv >= 0xD800 && uv <= 0xDFFF; }
inline bool UNICODE_IS_SUPER(UV uv) { return uv > 0x10FFFF; }
inline bool UNICODE_IS_NONCHAR(UV uv) {
  return (uv >= 0xFDD0 && uv <= 0xFDEF) || (uv <= 0x10FFFF && (uv & 0xFFFE) == 0xFFFE);
}

// One warning, ready to be issued in its category, or a fatal message
// (category 0) for the caller to die with.
struct Utf8Message {
  unsigned category;
  char text[200];
};

// The warnings of one call, in the order they arise.
struct Utf8Messages {
  static constexpr int capacity = 6;
  Utf8Message item[capacity];
  int count = 0;
};

// How the library reaches the interpreter. Every member but `alloc` may be
// null.
struct Utf8Hooks {
  // Issues one warning (the category decides whether it is shown).
  void (*warn)(unsigned category, const char* text);
  // Whether warnings of a category are on where the current op runs.
  bool (*warn_on)(unsigned category);
  // The current op's description ("print", "lc", ...), or null outside ops.
  const char* (*op_desc)();
  // Whether the program's character-type locale is a UTF-8 one.
  bool (*ctype_locale_is_utf8)();
  // Allocates the strings the conversions return; never returns null.
  void* (*alloc)(size_t size);
};

// Starts with warnings on for the default-on categories and written to
// standard error, no op, a non-UTF-8 locale, and malloc (ending the program
// with "Out of memory!" when it fails).
extern Utf8Hooks ZS_utf8_hooks;

// Hands every message to ZS_utf8_hooks.warn.
void Zest_utf8_issue(const Utf8Messages& msgs);

// --- Encoding ------------------------------------------------------------
// Writes `uv` at `d` (at most UTF8_MAXBYTES bytes) and returns the byte after
// it, or null when a disallowing flag refuses the code point.
U8* Zest_uvoffuni_to_utf8_flags_msgs(U8* d, UV uv, UV flags, Utf8Messages* msgs);
U8* Zest_uvoffuni_to_utf8_flags(U8* d, UV uv, UV flags);
U8* Zest_uvchr_to_utf8_flags(U8* d, UV uv, UV flags);
U8* Zest_uvchr_to_utf8(U8* d, UV uv);
U8* Zest_uvuni_to_utf8(U8* d, UV uv);
U8* Zest_uvuni_to_utf8_flags(U8* d, UV uv, UV flags);

// --- Decoding ------------------------------------------------------------
// Decodes the character at `s` (at most `curlen` bytes). `*retlen` receives
// the bytes consumed; a refused input returns 0 with `*retlen` the length of
// the malformed sequence, or (size_t)-1 under U8F_CHECK_ONLY.
UV Zest_utf8n_to_uvchr_msgs(const U8* s, size_t curlen, size_t* retlen, UV flags,
                            Utf8Messages* msgs);
UV Zest_utf8n_to_uvchr(const U8* s, size_t curlen, size_t* retlen, UV flags);
UV Zest_utf8n_to_uvuni(const U8* s, size_t curlen, size_t* retlen, UV flags);
// Strict with warnings when utf8 warnings are on, the lenient set otherwise
// (which is check-only: an overflowing sequence gives 0 and (size_t)-1).
UV Zest_utf8_to_uvchr_buf(const U8* s, const U8* send, size_t* retlen);
UV Zest_utf8_to_uvuni_buf(const U8* s, const U8* send, size_t* retlen);
// For a sequence already known to be well formed.
UV Zest_valid_utf8_to_uvchr(const U8* s, size_t* retlen);

// --- Tests and measures --------------------------------------------------
// Whether every byte is below 0x80; `len` 0 means up to the NUL.
bool Zest_is_invariant_string(const U8* s, size_t len);
// Well formed: every sequence complete, no overlong two- to four-byte forms;
// surrogates, non-characters and code points above Unicode are accepted.
bool Zest_is_utf8_string(const U8* s, size_t len);
// Also reports the end of the well-formed part (`*ep`) and the number of
// characters in it (`*el`); either may be null.
bool Zest_is_utf8_string_loclen(const U8* s, size_t len, const U8** ep, size_t* el);
// Characters between s and e, counted by lead bytes; a last sequence that
// runs past `e` warns and is not counted.
size_t Zest_utf8_length(const U8* s, const U8* e);
// Characters from b to a (negative when a lies before b).
ptrdiff_t Zest_utf8_distance(const U8* a, const U8* b);
// Moves `off` characters forward or back; the caller keeps it in bounds.
U8* Zest_utf8_hop(const U8* s, ptrdiff_t off);
// The same, stopping at `start` and `end`.
U8* Zest_utf8_hop_safe(const U8* s, ptrdiff_t off, const U8* start, const U8* end);

// --- Conversions ---------------------------------------------------------
// Downgrades UTF-8 to bytes in place when every character is below 256 (in
// two-byte form with lead 0xC2 or 0xC3); NUL-terminates and sets `*len`.
// Otherwise leaves `s` alone and sets `*len` to (size_t)-1.
U8* Zest_utf8_to_bytes(U8* s, size_t* len);
// The fatal message of a downgrade that meets a character above 0xFF:
// "Wide character", with " in OP" when an op is running.
void Zest_utf8_wide_character_message(Utf8Message* msg);
// With `*is_utf8` set and `s` downgradable, a new byte copy (from
// ZS_utf8_hooks.alloc) with `*len` updated and `*is_utf8` cleared; else `s`.
const U8* Zest_bytes_from_utf8(const U8* s, size_t* len, bool* is_utf8);
// A new NUL-terminated UTF-8 copy of the bytes (from ZS_utf8_hooks.alloc).
U8* Zest_bytes_to_utf8(const U8* s, size_t* len);
// Converts big-endian UTF-16 to UTF-8 at `d`, which holds 3 * bytelen / 2 + 1
// bytes; sets `*newlen` and returns `d`. On an odd length or a broken
// surrogate pair returns null with the fatal message in `*err`.
U8* Zest_utf16_to_utf8(const U8* p, U8* d, size_t bytelen, size_t* newlen, Utf8Message* err);
// The same for little-endian input.
U8* Zest_utf16_to_utf8_reversed(const U8* p, U8* d, size_t bytelen, size_t* newlen,
                                Utf8Message* err);

// --- Comparison and display ----------------------------------------------
// Compares a byte string with a UTF-8 string character by character: -2 or
// 2 at the first difference (or when the UTF-8 side holds a character the
// bytes cannot), -1 or 1 when one is a prefix of the other, 0 when equal.
int Zest_bytes_cmp_utf8(const U8* b, size_t blen, const U8* u, size_t ulen);

enum : unsigned {
  UNI_DISPLAY_ISPRINT = 0x1,    // printable ASCII as itself
  UNI_DISPLAY_BACKSLASH = 0x2,  // \a \t \n \f \r and \\ escapes
  UNI_DISPLAY_QQ = UNI_DISPLAY_ISPRINT | UNI_DISPLAY_BACKSLASH,
};
using Utf8TextSink = void (*)(void* ctx, const char* text, size_t len);
// Writes the display form of the UTF-8 string through `append`; once
// `pvlim` (when non-zero) bytes are written, "..." ends it.
void Zest_pv_uni_display(Utf8TextSink append, void* ctx, const U8* s, size_t len, size_t pvlim,
                         unsigned flags);
// Checks UTF-8 about to be printed, warning about truncated sequences,
// surrogates, non-characters and code points above Unicode; false when
// anything was reported.
bool Zest_check_utf8_print(const U8* s, size_t len);

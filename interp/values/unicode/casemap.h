// Case changes of single characters and of whole UTF-8 strings, and
// case-insensitive comparison, from the generated Unicode tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unicode/utf8.h"

// Latin-1 lower case of each byte.
extern const uint8_t ZS_latin1_lc[256];
// Latin-1 upper case of each byte; 255 marks U+00B5, U+00DF and U+00FF, whose
// upper case is not a single Latin-1 character.
extern const uint8_t ZS_mod_latin1_uc[256];
// The other case of each Latin-1 letter (itself when it has none in Latin-1).
extern const uint8_t ZS_fold_latin1[256];

enum class CaseMap : uint8_t { upper, title, lower, fold };

// Flags of the case-change functions.
enum : unsigned {
  CASE_FLAGS_LOCALE = 0x1,       // a `use locale` scope for character types
  FOLD_FLAGS_FULL = 0x2,         // multi-character folds
  FOLD_FLAGS_NOMIX_ASCII = 0x4,  // a non-ASCII character may not fold to ASCII
};

// The Unicode version of the tables ("15.0.0").
const char* Zest_unicode_version();

// The simple (one-character) mapping of `cp`; itself when it has none.
UV Zest_unicode_simple_case(UV cp, CaseMap map);
// The full mapping of `cp` into `out` (up to 3 code points); the count.
size_t Zest_unicode_full_case(UV cp, CaseMap map, UV out[3]);
// Whether `cp` lies in a range where no character has a case mapping.
bool Zest_unicode_is_caseless(UV cp);
// The other code points with the same simple fold as `cp` (for /i); the
// count, with `*members` pointing at them.
size_t Zest_unicode_fold_class(UV cp, const uint32_t** members);
// The code points whose full fold is exactly the `n` (1 to 3) code points at
// `fold`, in ascending order, written to `out` (room for `max`); the count
// found, which may exceed `max`. The reverse of the fold map, for /i.
size_t Zest_unicode_fold_sources(const UV* fold, size_t n, UV* out, size_t max);

// Latin-1 upper (S_or_s 'S') or title (S_or_s 's') case of `c`, written as
// UTF-8 at `p` with its length in `*lenp`; returns the first code point.
UV Zest__to_upper_title_latin1(U8 c, U8* p, size_t* lenp, char S_or_s);
// Latin-1 fold of `c` (FOLD_FLAGS_FULL, FOLD_FLAGS_NOMIX_ASCII).
UV Zest__to_fold_latin1(U8 c, U8* p, size_t* lenp, unsigned flags);

// Code point in, UTF-8 out (`p` holds UTF8_MAXBYTES_CASE + 1 bytes); the
// result is the first code point of the mapping.
UV Zest_to_uni_upper(UV c, U8* p, size_t* lenp);
UV Zest_to_uni_title(UV c, U8* p, size_t* lenp);
UV Zest_to_uni_lower(UV c, U8* p, size_t* lenp);
UV Zest__to_uni_fold_flags(UV c, U8* p, size_t* lenp, unsigned flags);

// The character at `p` (well-formed UTF-8) in, its mapping out at `ustrp`.
// Ranges without case map to themselves without a lookup; surrogates and
// code points above Unicode map to themselves with a warning.
UV Zest_to_utf8_case(const U8* p, U8* ustrp, size_t* lenp, CaseMap map);
UV Zest__to_utf8_upper_flags(const U8* p, U8* ustrp, size_t* lenp, unsigned flags);
UV Zest__to_utf8_title_flags(const U8* p, U8* ustrp, size_t* lenp, unsigned flags);
UV Zest__to_utf8_lower_flags(const U8* p, U8* ustrp, size_t* lenp, unsigned flags);
UV Zest__to_utf8_fold_flags(const U8* p, U8* ustrp, size_t* lenp, unsigned flags);

// The most bytes Zest_utf8_change_case writes for `len` bytes of input.
inline size_t Zest_utf8_case_bound(size_t len) { return 3 * len; }
// Maps every character of the UTF-8 string `s` with full mappings and writes
// the result at `out` (room for Zest_utf8_case_bound(len) bytes); returns the
// bytes written. With `first_only`, only the first character changes (the
// ucfirst and lcfirst operators). Malformed sequences become U+FFFD.
size_t Zest_utf8_change_case(const U8* s, size_t len, U8* out, CaseMap map, bool first_only);

// Compares s1 and s2 ignoring case (full folding); `u1`/`u2` say whether each
// is UTF-8 (else Latin-1 bytes). Each runs to its end: *pe when pe and *pe
// are non-null, else s + l. A string whose pe is non-null but *pe null need
// not be used up: the comparison succeeds once the other one is used up at a
// character boundary of both, and *pe receives where the match stopped in
// it. With CASE_FLAGS_LOCALE, characters below 256 fold with the C library.
bool Zest_foldEQ_utf8_flags(const U8* s1, const U8** pe1, size_t l1, bool u1, const U8* s2,
                            const U8** pe2, size_t l2, bool u2, unsigned flags);

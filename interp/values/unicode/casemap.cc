// Case changes from the generated tables: simple maps by two-stage lookup,
// full mappings from the short sorted lists of those that differ.
#include "unicode/casemap.h"

#include <algorithm>
#include <cctype>

#include "unicode/unicode_tables.h"
#include "unicode/utf8_internal.h"

namespace tables = zest_unicode::tables;
using zest_unicode::add_message;

namespace {

// The count is held by address, so the table needs only the addresses of the generated objects at
// initialization, not their values.
struct SpecialList {
  const tables::FullMapping* items;
  const size_t* count;
};

// The table is indexed by int(CaseMap), so its order (upper, title, lower, fold) must match the
// enum. op_names follows the same order.
const SpecialList special_lists[] = {
    {tables::upper_specials, &tables::upper_specials_count},
    {tables::title_specials, &tables::title_specials_count},
    {tables::lower_specials, &tables::lower_specials_count},
    {tables::fold_specials, &tables::fold_specials_count},
};

// Each map has a bitmap with one bit per block that holds any special mapping. A clear bit skips
// the binary search. For block 13 the test reads bit 5 of byte 1. The list is searched by cp and
// must be sorted by it.
const tables::FullMapping* find_special(UV cp, CaseMap map) {
  if (cp >= tables::case_limit) return nullptr;
  const UV block = cp / tables::case_block_size;
  if (!(tables::case_special_blocks[int(map)][block / 8] >> (block % 8) & 1)) return nullptr;
  const SpecialList& list = special_lists[int(map)];
  const tables::FullMapping* end = list.items + *list.count;
  const tables::FullMapping* it = std::lower_bound(
      list.items, end, cp, [](const tables::FullMapping& m, UV c) { return m.cp < c; });
  return it != end && it->cp == cp ? it : nullptr;
}

// The name an operation goes by in warnings when no op is running.
const char* const op_names[] = {"uc", "ucfirst", "lc", "fc"};

const char* operation_name(CaseMap map) {
  const char* op = zest_unicode::current_op_desc();
  return op ? op : op_names[int(map)];
}

// NUL-terminates a written mapping and stores its length.
void finish(U8* start, U8* end, size_t* lenp) {
  *end = 0;
  *lenp = size_t(end - start);
}

// The encoder writes up to three bytes inline and leaves longer forms to the library. U+00E9
// becomes C3 A9, from 0xE9>>6 = 3 and 0xE9&0x3F = 0x29.
U8* put(U8* d, UV uv) {
  if (uv < 0x80) {
    *d = U8(uv);
    return d + 1;
  }
  if (uv < 0x800) {
    d[0] = U8(0xC0 | uv >> 6);
    d[1] = U8(0x80 | (uv & 0x3F));
    return d + 2;
  }
  if (uv < 0x10000) {
    d[0] = U8(0xE0 | uv >> 12);
    d[1] = U8(0x80 | (uv >> 6 & 0x3F));
    d[2] = U8(0x80 | (uv & 0x3F));
    return d + 3;
  }
  return Zest_uvoffuni_to_utf8_flags_msgs(d, uv, 0, nullptr);
}

// The non-ASCII character at `s`: well-formed two- and three-byte sequences
// inline, anything else through the lenient decoder (U+FFFD for what is
// malformed). `*used` is at least 1.
UV decode_for_case(const U8* s, const U8* end, size_t* used) {
  const U8 c = s[0];
  // Leads C0 and C1 would only start overlong forms, so they go to the lenient decoder.
  if (c >= 0xC2 && c <= 0xDF && end - s >= 2 && UTF8_IS_CONTINUATION(s[1])) {
    *used = 2;
    return UV(c & 0x1F) << 6 | (s[1] & 0x3F);
  }
  if (c >= 0xE0 && c <= 0xEF && end - s >= 3 && UTF8_IS_CONTINUATION(s[1]) &&
      UTF8_IS_CONTINUATION(s[2])) {
    const UV uv = UV(c & 0x0F) << 12 | UV(s[1] & 0x3F) << 6 | (s[2] & 0x3F);
    // Overlong three-byte forms decode below 0x800 and fall through to the decoder. Surrogates
    // such as ED A0 80 are accepted here, and the caller deals with them.
    if (uv >= 0x800) {
      *used = 3;
      return uv;
    }
  }
  const UV uv = Zest_utf8n_to_uvchr_msgs(s, size_t(end - s), used, U8F_ALLOW_ANY, nullptr);
  // Advancing at least one byte keeps callers moving through bad input.
  if (*used == 0 || *used == size_t(-1)) *used = 1;
  return uv == 0 ? 0xFFFD : uv;  // 0 here is an overflowing sequence
}

// Writes the full mapping of `cp` and returns its first code point.
UV map_code_point(UV cp, CaseMap map, U8* out, size_t* lenp) {
  UV targets[3];
  // A mapping has at most three code points. For example, U+00DF uppercases to S, S.
  const size_t n = Zest_unicode_full_case(cp, map, targets);
  U8* d = out;
  for (size_t i = 0; i < n; ++i) d = put(d, targets[i]);
  finish(out, d, lenp);
  return targets[0];
}

// Warns about and copies a character that has no case by definition;
// false when `cp` is an ordinary character.
bool keep_uncased(UV cp, const U8* p, size_t len, CaseMap map, U8* out, size_t* lenp) {
  if (UNICODE_IS_SURROGATE(cp)) {
    Utf8Messages msgs;
    add_message(&msgs, UTF8W_SURROGATE, false,
                "Operation \"%s\" returns its argument for UTF-16 surrogate U+%04lX",
                operation_name(map), (unsigned long)cp);
    Zest_utf8_issue(msgs);
  } else if (UNICODE_IS_SUPER(cp)) {
    Utf8Messages msgs;
    // Above the permissible maximum, a deprecation message is issued together with the non-Unicode
    // one.
    if (cp > UTF8_PERMISSIBLE_MAX)
      add_message(&msgs, UTF8W_DEPRECATED, false,
                  "Use of code point 0x%lX is deprecated; the permissible max is 0x%lX",
                  (unsigned long)cp, (unsigned long)UTF8_PERMISSIBLE_MAX);
    add_message(&msgs, UTF8W_NON_UNICODE, false,
                "Operation \"%s\" returns its argument for non-Unicode code point 0x%04lX",
                operation_name(map), (unsigned long)cp);
    Zest_utf8_issue(msgs);
  } else if (!Zest_unicode_is_caseless(cp)) {
    return false;
  }
  // The original bytes are copied unchanged, and true is returned without any mapping.
  finish(out, std::copy(p, p + len, out), lenp);
  return true;
}

bool locale_is_utf8() {
  // A missing hook counts as a locale that is not UTF-8.
  return ZS_utf8_hooks.ctype_locale_is_utf8 && ZS_utf8_hooks.ctype_locale_is_utf8();
}

UV latin1_case(U8 c, CaseMap map, unsigned flags, U8* p, size_t* lenp) {
  switch (map) {
    case CaseMap::upper:
      // The 'S' or 's' argument gives the second letter of U+00DF's mapping: "SS" in upper case,
      // "Ss" in title case.
      return Zest__to_upper_title_latin1(c, p, lenp, 'S');
    case CaseMap::title:
      return Zest__to_upper_title_latin1(c, p, lenp, 's');
    case CaseMap::lower: {
      finish(p, put(p, ZS_latin1_lc[c]), lenp);
      return ZS_latin1_lc[c];
    }
    case CaseMap::fold:
      return Zest__to_fold_latin1(c, p, lenp, flags);
  }
  return c;
}

UV locale_byte_case(U8 c, CaseMap map, U8* p, size_t* lenp) {
  // The byte locale has no title case, so title uses toupper.
  const int mapped =
      map == CaseMap::upper || map == CaseMap::title ? std::toupper(c) : std::tolower(c);
  finish(p, put(p, U8(mapped)), lenp);
  return U8(mapped);
}

// The flag variants: Latin-1 rules below 256, the locale's under
// CASE_FLAGS_LOCALE in a non-UTF-8 locale, Unicode above.
UV case_flags(const U8* p, U8* ustrp, size_t* lenp, unsigned flags, CaseMap map) {
  size_t len;
  const UV cp = Zest_valid_utf8_to_uvchr(p, &len);
  // Only a single-byte locale changes the rules. A UTF-8 locale follows Unicode rules like no
  // locale.
  const bool byte_locale = (flags & CASE_FLAGS_LOCALE) && !locale_is_utf8();
  if (cp < 256) {
    if (byte_locale) return locale_byte_case(U8(cp), map, ustrp, lenp);
    return latin1_case(U8(cp), map, flags, ustrp, lenp);
  }
  if (keep_uncased(cp, p, len, map, ustrp, lenp)) return cp;
  // Fold uses the simple one-character fold unless FOLD_FLAGS_FULL asks for the full fold.
  const bool simple = map == CaseMap::fold && !(flags & FOLD_FLAGS_FULL);
  UV targets[3];
  size_t n = 1;
  if (simple)
    targets[0] = Zest_unicode_simple_case(cp, map);
  else
    n = Zest_unicode_full_case(cp, map, targets);

  const bool has_latin1 = std::any_of(targets, targets + n, [](UV t) { return t < 256; });
  const bool has_ascii = std::any_of(targets, targets + n, [](UV t) { return t < 128; });
  // In a byte locale, a result below 256 would depend on the locale. The character is kept as it
  // is instead: U+212A KELVIN SIGN lowercases to 'k' but stays U+212A.
  if (byte_locale && has_latin1) {
    Utf8Messages msgs;
    add_message(&msgs, UTF8W_LOCALE, false,
                "Can't do %s(\"\\x{%lX}\") on non-UTF-8 locale; resolved to \"\\x{%lX}\".",
                operation_name(map), (unsigned long)cp, (unsigned long)cp);
    Zest_utf8_issue(msgs);
    n = 1;
    targets[0] = cp;
  } else if (map == CaseMap::fold && (flags & FOLD_FLAGS_NOMIX_ASCII) && has_ascii) {
    // A non-ASCII character may not match ASCII: keep what of the fold does not.
    const UV simple_fold = Zest_unicode_simple_case(cp, map);
    n = 1;
    // Where the fold reaches ASCII, the simple fold is used if it is not ASCII. U+1E9E folds fully
    // to "ss" but here gives U+00DF, and U+017F, whose fold is 's', stays itself.
    targets[0] = simple_fold < 128 ? cp : simple_fold;
  } else if (byte_locale) {
    Utf8Messages msgs;
    add_message(&msgs, UTF8W_LOCALE, false, "Wide character (U+%lX) in %s", (unsigned long)cp,
                operation_name(map));
    Zest_utf8_issue(msgs);
  }
  U8* d = ustrp;
  for (size_t i = 0; i < n; ++i) d = put(d, targets[i]);
  finish(ustrp, d, lenp);
  return targets[0];
}

// The code-point forms: Latin-1 rules below 256, Unicode above.
UV uni_case(UV c, U8* p, size_t* lenp, CaseMap map, unsigned flags) {
  U8 encoded[UTF8_MAXBYTES + 1];
  // A code point is encoded first, so both forms share case_flags and its warnings.
  Zest_uvoffuni_to_utf8_flags_msgs(encoded, c, 0, nullptr);
  return case_flags(encoded, p, lenp, flags, map);
}

}  // namespace

const char* Zest_unicode_version() { return tables::unicode_version; }

UV Zest_unicode_simple_case(UV cp, CaseMap map) {
  if (cp >= tables::case_limit) return cp;
  // Stage one maps each block to a shared block of deltas, and the result is cp plus the delta.
  // For 'a' (0x61) the upper delta is -32, which gives 0x41. The signed 64-bit sum keeps a
  // negative delta from wrapping.
  const int32_t delta =
      tables::case_blocks[tables::case_stage1[int(map)][cp / tables::case_block_size]]
                         [cp % tables::case_block_size];
  return UV(int64_t(cp) + delta);
}

size_t Zest_unicode_full_case(UV cp, CaseMap map, UV out[3]) {
  if (const tables::FullMapping* m = find_special(cp, map)) {
    std::copy(m->target, m->target + m->length, out);
    return m->length;
  }
  out[0] = Zest_unicode_simple_case(cp, map);
  return 1;
}

bool Zest_unicode_is_caseless(UV cp) {
  // Code points above U+10FFFF count as caseless.
  if (cp > 0x10FFFF) return true;
  const tables::CodePointRange* end = tables::caseless_ranges + tables::caseless_ranges_count;
  // The ranges are sorted by first. upper_bound finds the first range that starts after cp, so
  // only the range before it can hold cp.
  const tables::CodePointRange* it =
      std::upper_bound(tables::caseless_ranges, end, cp,
                       [](UV c, const tables::CodePointRange& r) { return c < r.first; });
  return it != tables::caseless_ranges && cp <= (it - 1)->last;
}

size_t Zest_unicode_fold_class(UV cp, const uint32_t** members) {
  const tables::FoldClass* end = tables::fold_classes + tables::fold_classes_count;
  const tables::FoldClass* it = std::lower_bound(
      tables::fold_classes, end, cp, [](const tables::FoldClass& f, UV c) { return f.cp < c; });
  if (it == end || it->cp != cp) {
    *members = nullptr;
    return 0;
  }
  *members = tables::fold_class_members + it->first;
  return it->count;
}

// The count of all matching sources is returned, but only the first max are written to out.
size_t Zest_unicode_fold_sources(const UV* fold, size_t n, UV* out, size_t max) {
  size_t found = 0;
  auto consider = [&](UV cp) {
    UV full[3];
    if (Zest_unicode_full_case(cp, CaseMap::fold, full) != n || !std::equal(full, full + n, fold))
      return;
    if (found < max) out[found] = cp;
    ++found;
  };
  // A one-code-point fold can only come from members of the target's fold class, so at most eight
  // candidates are tested, in ascending order. Multi-character folds come only from the specials
  // list, which is scanned whole.
  if (n == 1) {
    // Every source shares the simple fold class of the target.
    const uint32_t* members;
    const size_t count = Zest_unicode_fold_class(fold[0], &members);
    UV candidates[8];
    size_t k = 0;
    candidates[k++] = fold[0];
    for (size_t i = 0; i < count && k < 8; ++i) candidates[k++] = members[i];
    std::sort(candidates, candidates + k);
    std::for_each(candidates, candidates + k, consider);
  } else {
    for (size_t i = 0; i < tables::fold_specials_count; ++i) consider(tables::fold_specials[i].cp);
  }
  return found;
}

UV Zest__to_upper_title_latin1(U8 c, U8* p, size_t* lenp, char S_or_s) {
  // A 255 in the table marks the three bytes whose upper case lies outside Latin-1 or takes two
  // letters.
  UV converted = ZS_mod_latin1_uc[c];
  if (converted == 255) {
    // The generator guarantees these three are the only marked bytes.
    switch (c) {
      case 0xB5:
        converted = 0x39C;
        break;
      case 0xFF:
        converted = 0x178;
        break;
      default:  // U+00DF
        p[0] = 'S';
        p[1] = U8(S_or_s);
        finish(p, p + 2, lenp);
        // The first character of the two-letter result is returned.
        return 'S';
    }
  }
  finish(p, put(p, converted), lenp);
  return converted;
}

UV Zest__to_fold_latin1(U8 c, U8* p, size_t* lenp, unsigned flags) {
  UV converted;
  if (c == 0xB5) {
    // The micro sign folds to the Greek small mu.
    converted = 0x3BC;
  } else if (c == 0xDF && (flags & FOLD_FLAGS_FULL)) {
    // With FOLD_FLAGS_NOMIX_ASCII, U+00DF folds to two U+017F instead of "ss", so no ASCII
    // appears. Without FOLD_FLAGS_FULL it takes the lower-case table, like any other byte.
    const UV s = (flags & FOLD_FLAGS_NOMIX_ASCII) ? 0x17F : 's';
    finish(p, put(put(p, s), s), lenp);
    return s;
  } else {
    converted = ZS_latin1_lc[c];
  }
  finish(p, put(p, converted), lenp);
  return converted;
}

UV Zest_to_uni_upper(UV c, U8* p, size_t* lenp) { return uni_case(c, p, lenp, CaseMap::upper, 0); }
UV Zest_to_uni_title(UV c, U8* p, size_t* lenp) { return uni_case(c, p, lenp, CaseMap::title, 0); }
UV Zest_to_uni_lower(UV c, U8* p, size_t* lenp) { return uni_case(c, p, lenp, CaseMap::lower, 0); }

UV Zest__to_uni_fold_flags(UV c, U8* p, size_t* lenp, unsigned flags) {
  // Folding a code point ignores the locale, whatever the caller passes.
  return uni_case(c, p, lenp, CaseMap::fold, flags & ~CASE_FLAGS_LOCALE);
}

UV Zest_to_utf8_case(const U8* p, U8* ustrp, size_t* lenp, CaseMap map) {
  size_t len;
  const UV cp = Zest_valid_utf8_to_uvchr(p, &len);
  // Below 0x100 there are no uncased characters to warn about, so those code points go straight to
  // the full mapping.
  if (cp >= 0x100 && keep_uncased(cp, p, len, map, ustrp, lenp)) return cp;
  return map_code_point(cp, map, ustrp, lenp);
}

UV Zest__to_utf8_upper_flags(const U8* p, U8* ustrp, size_t* lenp, unsigned flags) {
  return case_flags(p, ustrp, lenp, flags, CaseMap::upper);
}

UV Zest__to_utf8_title_flags(const U8* p, U8* ustrp, size_t* lenp, unsigned flags) {
  return case_flags(p, ustrp, lenp, flags, CaseMap::title);
}

UV Zest__to_utf8_lower_flags(const U8* p, U8* ustrp, size_t* lenp, unsigned flags) {
  return case_flags(p, ustrp, lenp, flags, CaseMap::lower);
}

UV Zest__to_utf8_fold_flags(const U8* p, U8* ustrp, size_t* lenp, unsigned flags) {
  return case_flags(p, ustrp, lenp, flags, CaseMap::fold);
}

size_t Zest_utf8_change_case(const U8* s, size_t len, U8* out, CaseMap map, bool first_only) {
  const U8* const end = s + len;
  U8* d = out;
  const bool to_upper = map == CaseMap::upper || map == CaseMap::title;
  while (s < end) {
    // ASCII upper and title case use arithmetic. Lower case and fold use the Latin-1 table, since
    // ASCII folds to its lower case.
    if (*s < 0x80) {
      const U8 c = *s++;
      *d++ = to_upper ? U8(c >= 'a' && c <= 'z' ? c - 32 : c) : ZS_latin1_lc[c];
    } else {
      size_t used;
      const UV cp = decode_for_case(s, end, &used);
      // Characters that keep their value are copied, in their shortest form;
      // U+FFFD may stand for a malformed sequence of any length.
      U8 shortest[UTF8_MAXBYTES + 1];
      const U8* src = s;
      // srclen is the shortest length for cp. An overlong or malformed input, or U+FFFD, is
      // re-encoded, so the bytes copied below are always cp's shortest form.
      const size_t srclen = Zest_uvchr_skip(cp);
      if (used != srclen || cp == 0xFFFD) {
        Zest_uvoffuni_to_utf8_flags_msgs(shortest, cp, 0, nullptr);
        src = shortest;
      }
      // The >= 0xD800 test rules out most characters before the two range checks.
      if (cp >= 0xD800 && (UNICODE_IS_SURROGATE(cp) || UNICODE_IS_SUPER(cp))) {
        size_t n;
        keep_uncased(cp, src, srclen, map, d, &n);
        d += n;
      } else if (cp >= 0x100 && Zest_unicode_is_caseless(cp)) {
        d = std::copy(src, src + srclen, d);
      } else {
        size_t n;
        map_code_point(cp, map, d, &n);
        d += n;
      }
      // The input advances by the bytes actually read, which may differ from srclen.
      s += used;
    }
    // After the first character, the rest of the input is copied unchanged.
    if (first_only) {
      d = std::copy(s, end, d);
      break;
    }
  }
  return size_t(d - out);
}

namespace {

// Walks a string one folded character at a time.
struct FoldCursor {
  const U8* s;
  const U8* end;
  bool utf8;
  bool locale;
  UV buf[3];
  // buf holds the fold of one character, up to three code points. i indexes the next one to return
  // and n is how many there are.
  size_t n = 0, i = 0;

  bool buffer_empty() const { return i == n; }
  bool at_end() const { return s >= end && buffer_empty(); }

  void refill() {
    UV cp;
    if (utf8) {
      size_t used;
      cp = Zest_utf8n_to_uvchr_msgs(s, size_t(end - s), &used, U8F_ALLOW_ANY, nullptr);
      // A byte that does not decode is consumed on its own.
      s += (used == 0 || used == size_t(-1)) ? 1 : used;
    } else {
      cp = *s++;
    }
    i = 0;
    // Under a locale, characters below 256 use the C library's tolower instead of the Unicode
    // fold.
    if (locale && cp < 256) {
      buf[0] = UV(std::tolower(int(cp)));
      n = 1;
    } else {
      n = Zest_unicode_full_case(cp, CaseMap::fold, buf);
    }
  }

  UV next() {
    if (buffer_empty()) refill();
    return buf[i++];
  }
};

}  // namespace

bool Zest_foldEQ_utf8_flags(const U8* s1, const U8** pe1, size_t l1, bool u1, const U8* s2,
                            const U8** pe2, size_t l2, bool u2, unsigned flags) {
  const bool locale = flags & CASE_FLAGS_LOCALE;
  // A pe pointer that points to null marks an "open" string: it may stop early, and where it
  // stopped is written back. A pe that points to a value gives the end, and with no pe the length
  // is used.
  const bool open1 = pe1 && !*pe1;
  const bool open2 = pe2 && !*pe2;
  FoldCursor a{s1, (pe1 && *pe1) ? *pe1 : s1 + l1, u1, locale, {}};
  FoldCursor b{s2, (pe2 && *pe2) ? *pe2 : s2 + l2, u2, locale, {}};
  // The folded code points are compared one at a time, so "ß" and "ss" match as s, s against s, s.
  while (!a.at_end() && !b.at_end())
    if (a.next() != b.next()) return false;
  // What is left over must be an open string stopped at a character boundary.
  if (!a.at_end() && !(open1 && a.buffer_empty())) return false;
  if (!b.at_end() && !(open2 && b.buffer_empty())) return false;
  // Where each open string stopped is stored, always on a character boundary.
  if (open1) *pe1 = a.s;
  if (open2) *pe2 = b.s;
  return true;
}

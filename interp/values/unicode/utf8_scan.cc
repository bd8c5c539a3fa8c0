// Well-formedness, counting and stepping.
#include <cstring>

#include "unicode/utf8.h"
#include "unicode/utf8_internal.h"

namespace {

// Eight bytes at once while they are all ASCII.
inline bool all_ascii_word(const U8* s) {
  uint64_t w;
  // memcpy reads the eight bytes at any alignment. The mask tests the high bit of each byte.
  std::memcpy(&w, s, sizeof w);
  return (w & 0x8080808080808080ull) == 0;
}

// The length of the well-formed sequence at s (before e), or 0.
size_t well_formed_length(const U8* s, const U8* e) {
  const U8 lead = *s;
  if (lead < 0x80) return 1;
  // 0x80 to 0xBF are continuation bytes, and C0 or C1 could only start overlong two-byte forms.
  if (lead < 0xC2) return 0;
  const size_t len = ZS_utf8skip[lead];
  // A sequence that runs past e counts as malformed.
  if (size_t(e - s) < len) return 0;
  if (lead >= 0xF8) {
    size_t retlen;
    // Leads 0xF8 and above go to the full decoder in check-only mode. A retlen of size_t(-1) means
    // it rejected them.
    Zest_utf8n_to_uvchr_msgs(s, len, &retlen, U8F_CHECK_ONLY, nullptr);
    return retlen == size_t(-1) ? 0 : len;
  }
  const U8 second = s[1];
  if (!UTF8_IS_CONTINUATION(second)) return 0;
  // E0 80..9F and F0 80..8F would be overlong encodings.
  if (lead == 0xE0 && second < 0xA0) return 0;
  if (lead == 0xF0 && second < 0x90) return 0;
  for (size_t i = 2; i < len; ++i)
    if (!UTF8_IS_CONTINUATION(s[i])) return 0;
  return len;
}

}  // namespace

bool Zest_is_invariant_string(const U8* s, size_t len) {
  // A len of 0 means s is NUL-terminated and is measured with strlen.
  if (len == 0) len = std::strlen(reinterpret_cast<const char*>(s));
  for (size_t i = 0; i < len; ++i)
    if (!UTF8_IS_INVARIANT(s[i])) return false;
  return true;
}

// Counts characters, eight per step over ASCII runs. On failure ep points at the first malformed
// sequence, and el holds the characters counted before it.
bool Zest_is_utf8_string_loclen(const U8* s, size_t len, const U8** ep, size_t* el) {
  const U8* const e = s + len;
  size_t count = 0;
  bool ok = true;
  while (s < e) {
    if (e - s >= 8 && all_ascii_word(s)) {
      s += 8;
      count += 8;
      continue;
    }
    const size_t n = well_formed_length(s, e);
    if (!n) {
      ok = false;
      break;
    }
    s += n;
    ++count;
  }
  if (ep) *ep = s;
  if (el) *el = count;
  return ok;
}

bool Zest_is_utf8_string(const U8* s, size_t len) {
  return Zest_is_utf8_string_loclen(s, len, nullptr, nullptr);
}

size_t Zest_utf8_length(const U8* s, const U8* e) {
  size_t count = 0;
  while (s < e) {
    if (e - s >= 8 && all_ascii_word(s)) {
      s += 8;
      count += 8;
      continue;
    }
    // Only the lead byte decides the step; continuation bytes are not checked. A truncated final
    // sequence is reported and left out of the count.
    const size_t n = UTF8SKIP(s);
    if (n > size_t(e - s)) {
      Utf8Messages msgs;
      zest_unicode::add_message(&msgs, UTF8W_UTF8, true,
                                "Malformed UTF-8 character (unexpected end of string)");
      Zest_utf8_issue(msgs);
      break;
    }
    s += n;
    ++count;
  }
  return count;
}

ptrdiff_t Zest_utf8_distance(const U8* a, const U8* b) {
  // Positive when a lies after b, and negative otherwise.
  return a >= b ? ptrdiff_t(Zest_utf8_length(b, a)) : -ptrdiff_t(Zest_utf8_length(a, b));
}

U8* Zest_utf8_hop(const U8* s, ptrdiff_t off) {
  // No bounds are checked, so off must stay inside the buffer. Going backwards, continuation bytes
  // are skipped until a lead byte is reached.
  for (; off > 0; --off) s += UTF8SKIP(s);
  for (; off < 0; ++off) {
    --s;
    while (UTF8_IS_CONTINUATION(*s)) --s;
  }
  return const_cast<U8*>(s);
}

U8* Zest_utf8_hop_safe(const U8* s, ptrdiff_t off, const U8* start, const U8* end) {
  // Both loops stop at the bounds, leaving any remaining off unused. A sequence cut by end lands
  // exactly on end.
  for (; off > 0 && s < end; --off) {
    const size_t n = UTF8SKIP(s);
    s = n > size_t(end - s) ? end : s + n;
  }
  for (; off < 0 && s > start; ++off) {
    --s;
    while (s > start && UTF8_IS_CONTINUATION(*s)) --s;
  }
  return const_cast<U8*>(s);
}

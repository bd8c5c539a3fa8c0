// Conversions between bytes, UTF-8 and UTF-16.
#include <cstdio>
#include <cstring>

#include "unicode/utf8.h"
#include "unicode/utf8_internal.h"

namespace {

// Whether every non-ASCII character is below 256 in two-byte form.
bool downgradable(const U8* s, const U8* e) {
  // Only leads 0xC2 and 0xC3 followed by a continuation byte encode U+0080 to U+00FF. Any other
  // byte of 0x80 or above makes the string not downgradable, and so does a lead at the very end.
  while (s < e) {
    if (*s < 0x80) {
      ++s;
      continue;
    }
    if ((*s != 0xC2 && *s != 0xC3) || e - s < 2 || !UTF8_IS_CONTINUATION(s[1])) return false;
    s += 2;
  }
  return true;
}

// Compacts two-byte sequences of a downgradable string into `d`.
U8* downgrade(const U8* s, const U8* e, U8* d) {
  // Each pair becomes one byte: the lead's low two bits, then six bits. For example, C3 A9 gives
  // 0xC0 | 0x29 = 0xE9. The output never gets ahead of the input, so d may equal s. The returned
  // pointer is the written NUL, so its distance from the start is the new length.
  while (s < e) {
    if (*s < 0x80) {
      *d++ = *s++;
    } else {
      *d++ = U8((s[0] & 0x03) << 6 | (s[1] & 0x3F));
      s += 2;
    }
  }
  *d = 0;
  return d;
}

U8* utf16_to_utf8(const U8* p, U8* d, size_t bytelen, size_t* newlen, Utf8Message* err,
                  bool little_endian) {
  // UTF-16 needs whole two-byte units.
  if (bytelen & 1) {
    err->category = 0;
    std::snprintf(err->text, sizeof err->text, "panic: %s: odd bytelen %lu",
                  little_endian ? "utf16_to_utf8_reversed" : "utf16_to_utf8",
                  (unsigned long)bytelen);
    return nullptr;
  }
  auto unit = [&](size_t i) -> UV {
    return little_endian ? UV(p[i] | p[i + 1] << 8) : UV(p[i] << 8 | p[i + 1]);
  };
  U8* const start = d;
  for (size_t i = 0; i < bytelen; i += 2) {
    UV uv = unit(i);
    // A high surrogate must be followed by a low one. A lone low unit, or a high unit in the last
    // position, fails. For example, D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
    if (uv >= 0xD800 && uv <= 0xDFFF) {
      if (uv >= 0xDC00 || i + 2 >= bytelen || unit(i + 2) < 0xDC00 || unit(i + 2) > 0xDFFF) {
        err->category = 0;
        std::snprintf(err->text, sizeof err->text, "Malformed UTF-16 surrogate");
        return nullptr;
      }
      i += 2;
      uv = ((uv - 0xD800) << 10) + (unit(i) - 0xDC00) + 0x10000;
    }
    // With flags 0 nothing is refused. A BMP unit takes at most 3 bytes, so the output fits 3 *
    // bytelen / 2 + 1.
    d = Zest_uvoffuni_to_utf8_flags_msgs(d, uv, 0, nullptr);
  }
  *newlen = size_t(d - start);
  return start;
}

}  // namespace

U8* Zest_utf8_to_bytes(U8* s, size_t* len) {
  // A string that is not downgradable is left untouched, with only *len changed to (size_t)-1.
  if (!downgradable(s, s + *len)) {
    *len = size_t(-1);
    return s;
  }
  *len = size_t(downgrade(s, s + *len, s) - s);
  return s;
}

// The text comes from add_message. Category 0 then marks it fatal for the caller.
void Zest_utf8_wide_character_message(Utf8Message* msg) {
  Utf8Messages msgs;
  zest_unicode::add_message(&msgs, UTF8W_UTF8, true, "Wide character");
  *msg = msgs.item[0];
  msg->category = 0;
}

const U8* Zest_bytes_from_utf8(const U8* s, size_t* len, bool* is_utf8) {
  if (!*is_utf8 || !downgradable(s, s + *len)) return s;
  // A downgrade never lengthens the string, so len + 1 bytes hold it and its NUL.
  U8* copy = static_cast<U8*>(ZS_utf8_hooks.alloc(*len + 1));
  *len = size_t(downgrade(s, s + *len, copy) - copy);
  *is_utf8 = false;
  return copy;
}

U8* Zest_bytes_to_utf8(const U8* s, size_t* len) {
  // Each byte becomes at most two, plus the NUL.
  U8* const out = static_cast<U8*>(ZS_utf8_hooks.alloc(*len * 2 + 1));
  U8* d = out;
  for (const U8* e = s + *len; s < e; ++s) {
    if (*s < 0x80) {
      *d++ = *s;
    } else {
      *d++ = U8(0xC0 | *s >> 6);
      *d++ = U8(0x80 | (*s & 0x3F));
    }
  }
  *d = 0;
  *len = size_t(d - out);
  return out;
}

U8* Zest_utf16_to_utf8(const U8* p, U8* d, size_t bytelen, size_t* newlen, Utf8Message* err) {
  return utf16_to_utf8(p, d, bytelen, newlen, err, false);
}

U8* Zest_utf16_to_utf8_reversed(const U8* p, U8* d, size_t bytelen, size_t* newlen,
                                Utf8Message* err) {
  return utf16_to_utf8(p, d, bytelen, newlen, err, true);
}

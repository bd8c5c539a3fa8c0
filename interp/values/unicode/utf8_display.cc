// Comparing bytes with UTF-8, displaying UTF-8 in messages, and the checks
// made before UTF-8 is printed.
#include <cstdio>

#include "unicode/utf8.h"
#include "unicode/utf8_internal.h"

using zest_unicode::add_message;

// Compares byte string b with UTF-8 string u character by character, decoding only the two-byte
// sequences with lead 0xC2 or 0xC3, which carry code points 0x80 to 0xFF. It returns -2 or 2 at
// the first differing character, -2 on a malformed or unrepresentable u, -1 or 1 when one side is
// a prefix of the other, and 0 when they are equal.
int Zest_bytes_cmp_utf8(const U8* b, size_t blen, const U8* u, size_t ulen) {
  const U8* const bend = b + blen;
  const U8* const uend = u + ulen;
  while (b < bend && u < uend) {
    UV c2 = *u++;
    if (c2 >= 0x80) {
      // Any other lead encodes a code point above 0xFF, which no single byte can equal, so b
      // compares less.
      if (c2 != 0xC2 && c2 != 0xC3) return -2;  // not representable as a byte
      Utf8Messages msgs;
      if (u == uend) {
        // A lead byte at the very end of u is truncated. This message is added without the current
        // op's name.
        add_message(&msgs, UTF8W_UTF8, false,
                    "Malformed UTF-8 character (unexpected end of string)");
      } else if (!UTF8_IS_CONTINUATION(*u)) {
        add_message(&msgs, UTF8W_UTF8, true,
                    "Malformed UTF-8 character (unexpected non-continuation byte 0x%02x, "
                    "immediately after start byte 0x%02x)",
                    *u, unsigned(c2));
      }
      // A malformed u is reported once and then also yields -2.
      if (msgs.count) {
        Zest_utf8_issue(msgs);
        return -2;
      }
      // Example: C3 A9 gives (0xC3 & 0x03) << 6 = 0xC0, OR (0xA9 & 0x3F) = 0x29, so 0xE9.
      c2 = (c2 & 0x03) << 6 | (*u++ & 0x3F);
    }
    const UV c1 = *b++;
    if (c1 != c2) return c1 < c2 ? -2 : 2;
  }
  // 0 when both ends are reached together, -1 when b ran out first (b is a prefix of u), and 1
  // when u ran out first.
  if (b == bend) return u == uend ? 0 : -1;
  return 1;
}

void Zest_pv_uni_display(Utf8TextSink append, void* ctx, const U8* s, size_t len, size_t pvlim,
                         unsigned flags) {
  const U8* const e = s + len;
  size_t written = 0;
  while (s < e) {
    // pvlim 0 means no limit. The check runs before each character, so the output can pass pvlim
    // by one piece before "..." is added.
    if (pvlim && written >= pvlim) {
      append(ctx, "...", 3);
      return;
    }
    size_t used;
    UV uv = Zest_utf8n_to_uvchr_msgs(s, size_t(e - s), &used, U8F_ALLOW_ANY, nullptr);
    // A decoding failure still moves on one byte, so the loop always advances.
    if (used == 0 || used == size_t(-1)) used = 1;
    s += used;
    char text[24];
    size_t n = 0;
    if (uv < 256 && (flags & UNI_DISPLAY_BACKSLASH)) {
      // Pairs of control character and escape letter, including backslash itself. The loop steps
      // by two and stops at the terminating NUL, so code point 0 never matches.
      const char* escapes = "\aa\tt\nn\ff\rr\\\\";
      for (const char* p = escapes; *p; p += 2) {
        if (UV(U8(*p)) == uv) {
          text[0] = '\\';
          text[1] = p[1];
          n = 2;
          break;
        }
      }
    }
    // Only 0x20 to 0x7E print as themselves, and only with UNI_DISPLAY_ISPRINT. Without it, 'A'
    // prints as \x{41}.
    if (!n && uv >= 0x20 && uv < 0x7F && (flags & UNI_DISPLAY_ISPRINT)) {
      text[0] = char(uv);
      n = 1;
    }
    // "\x{" plus at most 16 hex digits plus "}" is 20 characters, which fits in 24 with the NUL.
    if (!n) n = size_t(std::snprintf(text, sizeof text, "\\x{%lx}", (unsigned long)uv));
    append(ctx, text, n);
    written += n;
  }
}

// Bytes that are the same in UTF-8 are skipped. Only sequences of three or more bytes are checked,
// for surrogates, code points above Unicode and noncharacters. A truncated sequence reports and
// returns false at once, while the other findings set ok to false and scanning goes on.
bool Zest_check_utf8_print(const U8* s, size_t len) {
  const U8* const e = s + len;
  bool ok = true;
  while (s < e) {
    if (UTF8_IS_INVARIANT(*s)) {
      ++s;
      continue;
    }
    const size_t n = UTF8SKIP(s);
    if (n > size_t(e - s)) {
      Utf8Messages msgs;
      const char* op = zest_unicode::current_op_desc();
      add_message(&msgs, UTF8W_UTF8, false,
                  "Malformed UTF-8 character (unexpected end of string) in %s", op ? op : "print");
      Zest_utf8_issue(msgs);
      return false;
    }
    const U8 lead = s[0];
    if (n >= 3) {
      // Surrogates U+D800 to U+DFFF encode as ED A0..BF; ED 9F is still below them.
      const bool surrogate = lead == 0xED && s[1] >= 0xA0;
      // F4 90 80 80 is U+110000, the first code point past U+10FFFF.
      const bool super = (lead == 0xF4 && s[1] >= 0x90) || lead >= 0xF5;
      if (surrogate) {
        Utf8Messages msgs;
        add_message(&msgs, UTF8W_SURROGATE, false, "Unicode surrogate U+%04lX is illegal in UTF-8",
                    (unsigned long)Zest_valid_utf8_to_uvchr(s, nullptr));
        Zest_utf8_issue(msgs);
        ok = false;
      } else if (super) {
        // Above-Unicode code points are decoded only when a warning category would report them.
        // Leads 0xFE and 0xFF also count under the deprecated category.
        const bool warn = zest_unicode::category_on(UTF8W_NON_UNICODE) ||
                          (lead >= 0xFE && zest_unicode::category_on(UTF8W_DEPRECATED));
        if (warn) {
          Utf8Messages msgs;
          size_t retlen;
          Zest_utf8n_to_uvchr_msgs(s, n, &retlen, U8F_WARN_SUPER | U8F_ALLOW_ANY, &msgs);
          // ok turns false only when the decoder actually produced messages.
          if (msgs.count) ok = false;
          Zest_utf8_issue(msgs);
        }
      } else if (UNICODE_IS_NONCHAR(Zest_valid_utf8_to_uvchr(s, nullptr))) {
        Utf8Messages msgs;
        size_t retlen;
        Zest_utf8n_to_uvchr_msgs(s, n, &retlen, U8F_WARN_NONCHAR | U8F_ALLOW_ANY, &msgs);
        if (msgs.count) ok = false;
        Zest_utf8_issue(msgs);
      }
    }
    s += n;
  }
  return ok;
}

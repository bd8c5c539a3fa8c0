// The encoder and the decoders of extended UTF-8.
#include "unicode/utf8.h"
#include "unicode/utf8_internal.h"

using zest_unicode::add_message;

namespace {

// The value bits a lead byte of a `len`-byte sequence carries.
UV lead_bits(U8 lead, size_t len) {
  // A one-byte character is its own value. The seven- and thirteen-byte leads 0xFE and 0xFF carry
  // no value bits. Otherwise the mask 0x7F >> len drops the length prefix: for len 3 it is 0x0F,
  // so lead 0xE2 gives 0x2.
  if (len == 1) return lead;
  if (len >= 7) return 0;
  return lead & (0x7F >> len);
}

const char* plural(size_t n) { return n == 1 ? "" : "s"; }

}  // namespace

// Each extra byte adds room for more value bits. For example, 0x20AC is below 0x10000, so it takes
// 3 bytes. Anything from 0x80000000 up needs the seven-byte 0xFE form.
size_t Zest_uvchr_skip(UV uv) {
  if (uv < 0x80) return 1;
  if (uv < 0x800) return 2;
  if (uv < 0x10000) return 3;
  if (uv < 0x200000) return 4;
  if (uv < 0x4000000) return 5;
  if (uv < 0x80000000) return 6;
  return 7;
}

// No surrogate, non-character or code point above Unicode lies below 0x800. So the one- and
// two-byte forms are written before any flag is looked at.
U8* Zest_uvoffuni_to_utf8_flags_msgs(U8* d, UV uv, UV flags, Utf8Messages* msgs) {
  if (uv < 0x80) {
    *d++ = U8(uv);
    return d;
  }
  if (uv < 0x800) {
    *d++ = U8(0xC0 | uv >> 6);
    *d++ = U8(0x80 | (uv & 0x3F));
    return d;
  }
  // Within Unicode, only surrogates and non-characters are checked. Each is warned about or
  // refused only by its own flag, and every other code point passes.
  if (uv <= 0x10FFFF) {
    if (UNICODE_IS_SURROGATE(uv)) {
      if (flags & CPF_WARN_SURROGATE)
        add_message(msgs, UTF8W_SURROGATE, false, "UTF-16 surrogate U+%04lX", (unsigned long)uv);
      if (flags & CPF_DISALLOW_SURROGATE) return nullptr;
    } else if (UNICODE_IS_NONCHAR(uv)) {
      if (flags & CPF_WARN_NONCHAR)
        add_message(msgs, UTF8W_NONCHAR, false,
                    "Unicode non-character U+%04lX is not recommended for open interchange",
                    (unsigned long)uv);
      if (flags & CPF_DISALLOW_NONCHAR) return nullptr;
    }
  } else if (uv <= UTF8_PERMISSIBLE_MAX) {
    // Above Unicode but within 31 bits, only the SUPER flags act.
    if (flags & CPF_WARN_SUPER)
      add_message(msgs, UTF8W_NON_UNICODE, false,
                  "Code point 0x%lX is not Unicode, may not be portable", (unsigned long)uv);
    if (flags & CPF_DISALLOW_SUPER) return nullptr;
  } else {
    // Past 0x7FFFFFFF the deprecation message is added whatever the flags. Here the ABOVE_31_BIT
    // flags act together with the SUPER ones.
    add_message(msgs, UTF8W_DEPRECATED, false,
                "Use of code point 0x%lX is deprecated; the permissible max is 0x%lX",
                (unsigned long)uv, (unsigned long)UTF8_PERMISSIBLE_MAX);
    if (flags & (CPF_WARN_SUPER | CPF_WARN_ABOVE_31_BIT))
      add_message(msgs, UTF8W_NON_UNICODE, false,
                  "Code point 0x%lX is not Unicode, and not portable", (unsigned long)uv);
    if (flags & (CPF_DISALLOW_SUPER | CPF_DISALLOW_ABOVE_31_BIT)) return nullptr;
  }
  // The low byte of 0xFF00 >> len is the length prefix, and the top value bits are ORed into it.
  // For U+20AC (len 3) this gives 0xE0 | 0x2 = 0xE2, then 0x82 and 0xAC. The seven-byte form's six
  // continuation bytes carry all 36 bits, so its lead 0xFE carries none.
  size_t len = Zest_uvchr_skip(uv);
  if (len == 7) {
    *d = 0xFE;
  } else {
    *d = U8((0xFF00 >> len) | (uv >> (6 * (len - 1))));
  }
  // Continuation bytes take six bits each, from the highest down.
  for (size_t i = 1; i < len; ++i) d[i] = U8(0x80 | ((uv >> (6 * (len - 1 - i))) & 0x3F));
  return d + len;
}

// Collects the encoder's messages and hands them to the hooks at once. The _msgs form lets a
// caller keep them instead.
U8* Zest_uvoffuni_to_utf8_flags(U8* d, UV uv, UV flags) {
  Utf8Messages msgs;
  U8* end = Zest_uvoffuni_to_utf8_flags_msgs(d, uv, flags, &msgs);
  Zest_utf8_issue(msgs);
  return end;
}

// The chr and uni forms share the one encoder, with the same flags.
U8* Zest_uvchr_to_utf8_flags(U8* d, UV uv, UV flags) {
  return Zest_uvoffuni_to_utf8_flags(d, uv, flags);
}
U8* Zest_uvuni_to_utf8_flags(U8* d, UV uv, UV flags) {
  return Zest_uvoffuni_to_utf8_flags(d, uv, flags);
}
U8* Zest_uvchr_to_utf8(U8* d, UV uv) { return Zest_uvoffuni_to_utf8_flags(d, uv, 0); }
U8* Zest_uvuni_to_utf8(U8* d, UV uv) { return Zest_uvoffuni_to_utf8_flags(d, uv, 0); }

// Decodes a single character. A malformation that is not allowed adds a message and is refused. An
// allowed one gives U+FFFD. A well-formed value then goes through the surrogate, above-Unicode and
// non-character checks.
UV Zest_utf8n_to_uvchr_msgs(const U8* s, size_t curlen, size_t* retlen, UV flags,
                            Utf8Messages* msgs) {
  size_t ignored;
  if (!retlen) retlen = &ignored;
  // Check-only mode drops the message record, so nothing is collected, and a refusal reports
  // (size_t)-1 instead of a length.
  const bool check_only = flags & U8F_CHECK_ONLY;
  if (check_only) msgs = nullptr;
  auto refuse = [&](size_t len) -> UV {
    *retlen = check_only ? size_t(-1) : len;
    return 0;
  };

  // With empty input allowed, the result is 0 with nothing consumed, and no error.
  if (curlen == 0) {
    if (flags & U8F_ALLOW_EMPTY) {
      *retlen = 0;
      return 0;
    }
    add_message(msgs, UTF8W_UTF8, true, "Malformed UTF-8 character (empty string)");
    return refuse(0);
  }
  const U8 lead = s[0];
  if (UTF8_IS_INVARIANT(lead)) {
    *retlen = 1;
    return lead;
  }
  // A stray continuation byte that is allowed consumes just that one byte.
  if (UTF8_IS_CONTINUATION(lead)) {
    if (flags & U8F_ALLOW_CONTINUATION) {
      *retlen = 1;
      return 0xFFFD;
    }
    add_message(msgs, UTF8W_UTF8, true,
                "Malformed UTF-8 character (unexpected continuation byte 0x%02x, with no "
                "preceding start byte)",
                lead);
    return refuse(1);
  }

  // Continuation bytes are counted up to what the lead announces, but never past curlen. For
  // example, lead 0xE2 with curlen 2 can consume at most 2 bytes.
  const size_t expect = ZS_utf8skip[lead];
  const size_t avail = curlen < expect ? curlen : expect;
  size_t got = 1;
  while (got < avail && UTF8_IS_CONTINUATION(s[got])) ++got;

  // An allowed malformation yields U+FFFD after `got` bytes.
  bool replaced = false;
  // Stopping before avail means a non-continuation byte broke the sequence. Reaching avail but not
  // expect means the input ran out. An allowed case still goes through the value loop, so an
  // overflow is reported before the U+FFFD.
  if (got < avail) {
    if (!(flags & U8F_ALLOW_NON_CONTINUATION)) {
      if (got == 1)
        add_message(msgs, UTF8W_UTF8, true,
                    "Malformed UTF-8 character (unexpected non-continuation byte 0x%02x, "
                    "immediately after start byte 0x%02x)",
                    s[got], lead);
      else
        add_message(msgs, UTF8W_UTF8, true,
                    "Malformed UTF-8 character (unexpected non-continuation byte 0x%02x, %zu "
                    "bytes after start byte 0x%02x, expected %zu bytes)",
                    s[got], got, lead, expect);
      return refuse(got);
    }
    replaced = true;
  } else if (got < expect) {
    if (!(flags & U8F_ALLOW_SHORT)) {
      add_message(msgs, UTF8W_UTF8, true,
                  "Malformed UTF-8 character (%zu byte%s, need %zu, after start byte 0x%02x)", got,
                  plural(got), expect, lead);
      return refuse(got);
    }
    replaced = true;
  }

  // The value is built in 64 bits so that passing 32 bits can be seen. The 0xFE and 0xFF forms
  // hold more value bits than a UV can take.
  uint64_t value = lead_bits(lead, expect);
  for (size_t i = 1; i < got; ++i) {
    value = value << 6 | (s[i] & 0x3F);
    if (value > 0xFFFFFFFFu) {
      add_message(msgs, UTF8W_UTF8, true,
                  "Malformed UTF-8 character (overflow at byte 0x%02x, after start byte 0x%02x)",
                  s[i], lead);
      // Even with an overflow, an allowed malformation returns U+FFFD, consuming the bytes read.
      if (replaced) {
        *retlen = got;
        return 0xFFFD;
      }
      return refuse(got);
    }
  }
  if (replaced) {
    *retlen = got;
    return 0xFFFD;
  }

  const UV uv = UV(value);
  const size_t need = Zest_uvchr_skip(uv);
  // Overlong forms are found by re-measuring the value. For example, C0 80 decodes to 0, which
  // needs 1 byte but took 2, so it is refused unless ALLOW_LONG is set.
  if (need < got && !(flags & U8F_ALLOW_LONG)) {
    add_message(msgs, UTF8W_UTF8, true,
                "Malformed UTF-8 character (%zu byte%s, need %zu, after start byte 0x%02x)", got,
                plural(got), need, lead);
    return refuse(got);
  }

  // Below 0xD800 none of the code-point checks can apply.
  if (uv >= 0xD800) {
    bool refused = false;
    if (UNICODE_IS_SURROGATE(uv)) {
      if (flags & U8F_WARN_SURROGATE)
        add_message(msgs, UTF8W_SURROGATE, true, "UTF-16 surrogate U+%04lX", (unsigned long)uv);
      refused = flags & U8F_DISALLOW_SURROGATE;
    } else if (UNICODE_IS_SUPER(uv)) {
      // Leads 0xFE and 0xFF mark forms above 31 bits. Their warning goes in the utf8 category
      // rather than non_unicode.
      const bool above_31 = lead >= 0xFE;
      if (above_31 && (flags & (U8F_WARN_SUPER | U8F_WARN_ABOVE_31_BIT)))
        add_message(msgs, UTF8W_UTF8, true, "Code point 0x%lX is not Unicode, and not portable",
                    (unsigned long)uv);
      else if (flags & U8F_WARN_SUPER)
        add_message(msgs, UTF8W_NON_UNICODE, true,
                    "Code point 0x%04lX is not Unicode, may not be portable", (unsigned long)uv);
      // The deprecation message is added whatever the flags.
      if (uv > UTF8_PERMISSIBLE_MAX)
        add_message(msgs, UTF8W_DEPRECATED, true,
                    "Use of code point 0x%lX is deprecated; the permissible max is 0x%lX",
                    (unsigned long)uv, (unsigned long)UTF8_PERMISSIBLE_MAX);
      refused = (flags & U8F_DISALLOW_SUPER) || (above_31 && (flags & U8F_DISALLOW_ABOVE_31_BIT));
    } else if (UNICODE_IS_NONCHAR(uv)) {
      if (flags & U8F_WARN_NONCHAR)
        add_message(msgs, UTF8W_NONCHAR, true,
                    "Unicode non-character U+%04lX is not recommended for open interchange",
                    (unsigned long)uv);
      refused = flags & U8F_DISALLOW_NONCHAR;
    }
    // Warnings already added stay even when the code point is refused.
    if (refused) return refuse(got);
  }
  *retlen = got;
  return uv;
}

// Decodes, then issues that call's messages through the hooks.
UV Zest_utf8n_to_uvchr(const U8* s, size_t curlen, size_t* retlen, UV flags) {
  Utf8Messages msgs;
  UV uv = Zest_utf8n_to_uvchr_msgs(s, curlen, retlen, flags, &msgs);
  Zest_utf8_issue(msgs);
  return uv;
}

UV Zest_utf8n_to_uvuni(const U8* s, size_t curlen, size_t* retlen, UV flags) {
  return Zest_utf8n_to_uvchr(s, curlen, retlen, flags);
}

// A send at or before s gives curlen 0. Under the lenient set that returns 0 with nothing
// consumed. With utf8 warnings on it is refused as an empty string.
UV Zest_utf8_to_uvchr_buf(const U8* s, const U8* send, size_t* retlen) {
  const UV flags = zest_unicode::category_on(UTF8W_UTF8) ? 0 : U8F_LENIENT;
  return Zest_utf8n_to_uvchr(s, send > s ? size_t(send - s) : 0, retlen, flags);
}

UV Zest_utf8_to_uvuni_buf(const U8* s, const U8* send, size_t* retlen) {
  return Zest_utf8_to_uvchr_buf(s, send, retlen);
}

// Nothing is checked: the lead byte's length is trusted, and that many bytes are read.
UV Zest_valid_utf8_to_uvchr(const U8* s, size_t* retlen) {
  const size_t len = ZS_utf8skip[*s];
  UV uv = lead_bits(*s, len);
  for (size_t i = 1; i < len; ++i) uv = uv << 6 | (s[i] & 0x3F);
  if (retlen) *retlen = len;
  return uv;
}

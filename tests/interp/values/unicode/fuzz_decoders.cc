// Feeds arbitrary bytes to every routine that reads outside UTF-8, UTF-16 or
// property definitions, and checks that the decoders agree with each other on what they accept.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "unicode/casemap.h"
#include "unicode/uniprops.h"
#include "unicode/utf8.h"

namespace {

void quiet(unsigned, const char*) {}
bool all_on(unsigned) { return true; }

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZS_utf8_hooks.warn = quiet;
  ZS_utf8_hooks.warn_on = all_on;
  if (size < 2) return 0;
  const UV flags = UV(data[0] | data[1] << 8) & 0x3FFF;
  const U8* s = data + 2;
  const size_t len = size - 2;
  const U8* e = s + len;

  for (const U8* p = s; p < e;) {
    size_t retlen = 0;
    Zest_utf8n_to_uvchr(p, size_t(e - p), &retlen, flags);
    p += (retlen == 0 || retlen == size_t(-1)) ? 1 : retlen;
  }

  const U8* ep;
  size_t chars;
  const bool valid = Zest_is_utf8_string_loclen(s, len, &ep, &chars);
  check(ep >= s && ep <= e);
  if (valid) {
    check(Zest_utf8_length(s, e) == chars);
    // A well-formed string decodes strictly, and each character re-encodes to its bytes.
    for (const U8* p = s; p < e;) {
      size_t retlen = 0;
      const UV uv = Zest_utf8n_to_uvchr(p, size_t(e - p), &retlen, U8F_CHECK_ONLY);
      check(retlen != size_t(-1) && retlen > 0);
      U8 buf[UTF8_MAXBYTES + 1];
      check(size_t(Zest_uvoffuni_to_utf8_flags(buf, uv, 0) - buf) == retlen &&
            std::memcmp(buf, p, retlen) == 0);
      p += retlen;
    }
    check(Zest_utf8_hop_safe(s, ptrdiff_t(chars), s, e) == e);
  }
  Zest_utf8_length(s, e);
  Zest_check_utf8_print(s, len);
  Zest_bytes_cmp_utf8(s, len / 2, s + len / 2, len - len / 2);

  std::vector<U8> out(Zest_utf8_case_bound(len) + 1);
  const size_t n = Zest_utf8_change_case(s, len, out.data(), CaseMap(flags & 3), flags & 4);
  check(n <= Zest_utf8_case_bound(len));
  // Every changed character comes out well formed (the rest of a first-only
  // change is copied as it is).
  if (!(flags & 4)) check(Zest_is_utf8_string(out.data(), n));
  check(Zest_foldEQ_utf8_flags(s, nullptr, len, true, s, nullptr, len, true, 0));

  std::vector<U8> utf8(len * 3 / 2 + 1);
  size_t newlen;
  Utf8Message err;
  if (Zest_utf16_to_utf8(s, utf8.data(), len, &newlen, &err)) check(newlen < utf8.size());
  if (Zest_utf16_to_utf8_reversed(s, utf8.data(), len, &newlen, &err)) check(newlen < utf8.size());

  size_t shown = 0;
  Zest_pv_uni_display([](void* ctx, const char*, size_t l) { *static_cast<size_t*>(ctx) += l; },
                      &shown, s, len, flags & 0xFF, flags >> 8);

  // The same bytes as a property definition's text.
  U8 swatch[64 * 4];
  const unsigned widths[] = {1, 8, 16, 32};
  Zest_swatch_build(reinterpret_cast<const char*>(s), len, widths[flags & 3], 0, flags & 4,
                    UV(flags) << 4, 64, swatch, &err);

  std::vector<U8> copy(s, e);
  copy.push_back(0);
  size_t clen = len;
  Zest_utf8_to_bytes(copy.data(), &clen);
  check(clen == size_t(-1) || clen <= len);
  return 0;
}

// Reading "LIST" text into ranges and swatches (bit strings of a map's values).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "unicode/uniprops.h"

namespace {

// Leaves p on the first non-hex character; fails on an empty field or a value over 32 bits.
// Example: "1F600\t…" gives 0x1F600 with p on the tab.
bool hex_field(const char*& p, const char* end, UV* value) {
  const char* start = p;
  uint64_t v = 0;
  for (; p < end; ++p) {
    int d;
    if (*p >= '0' && *p <= '9')
      d = *p - '0';
    else if (*p >= 'A' && *p <= 'F')
      d = *p - 'A' + 10;
    else if (*p >= 'a' && *p <= 'f')
      d = *p - 'a' + 10;
    else
      break;
    v = v << 4 | unsigned(d);
    if (v > 0xFFFFFFFFu) return false;
  }
  *value = UV(v);
  return p > start;
}

bool separator(char c) { return c == '\t' || c == ' '; }

// Entries are big-endian. At width 1, entry i is bit 7 - i%8 of byte i/8, so entry 0 is the high
// bit of byte 0. Any width other than 1, 8 or 16 writes four bytes.
void set_entry(U8* out, unsigned bits, size_t i, UV v) {
  switch (bits) {
    case 1:
      if (v)
        out[i / 8] |= U8(0x80 >> (i % 8));
      else
        out[i / 8] &= U8(~(0x80 >> (i % 8)));
      break;
    case 8:
      out[i] = U8(v);
      break;
    case 16:
      out[2 * i] = U8(v >> 8);
      out[2 * i + 1] = U8(v);
      break;
    default:
      for (int b = 0; b < 4; ++b) out[4 * i + b] = U8(v >> (24 - 8 * b));
  }
}

// Context for the range callback: the swatch covers code points start to start + span - 1.
struct SwatchFill {
  U8* out;
  unsigned bits;
  bool invert;
  UV start;
  size_t span;
};

}  // namespace

// A line holds a hex first, an optional last and an optional value, separated by tabs or spaces.
// '#' starts a comment, and trailing blanks and CR are dropped. Example: "0041\t\t0061" is the
// single code point 0x41 with value 0x61, because the second tab skips the last field. Lines
// before a bad one have already been emitted when false is returned; bad_line counts from 1.
bool Zest_swash_list_ranges(const char* list, size_t len, RangeSink emit, void* ctx,
                            size_t* bad_line) {
  const char* p = list;
  const char* const end = list + len;
  size_t line_no = 0;
  while (p < end) {
    ++line_no;
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* line_end = nl ? nl : end;
    const char* hash = static_cast<const char*>(std::memchr(p, '#', size_t(line_end - p)));
    const char* stop = hash ? hash : line_end;
    while (stop > p && (separator(stop[-1]) || stop[-1] == '\r')) --stop;
    if (p < stop) {
      UV first, last, value = 0;
      bool has_value = false;
      if (!hex_field(p, stop, &first)) goto bad;
      last = first;
      if (p < stop) {
        // A separator must follow the first field, so "0041x" fails here.
        if (!separator(*p++)) goto bad;
        if (p < stop && !separator(*p) && !hex_field(p, stop, &last)) goto bad;
        while (p < stop && separator(*p)) ++p;
        if (p < stop) {
          if (!hex_field(p, stop, &value) || p != stop) goto bad;
          has_value = true;
        }
      }
      // A reversed range such as "005A\t0041" makes the line bad.
      if (last < first) goto bad;
      emit(ctx, first, last, has_value, value);
    }
    p = nl ? nl + 1 : end;
  }
  return true;
bad:
  if (bad_line) *bad_line = line_no;
  return false;
}

// Checks the width, fills every entry with the default (invert at width 1, else none), then
// overwrites the entries of the listed ranges that fall inside the window.
bool Zest_swatch_build(const char* list, size_t len, unsigned bits, UV none, bool invert, UV start,
                       size_t span, U8* out, Utf8Message* err) {
  if (bits != 1 && bits != 8 && bits != 16 && bits != 32) {
    err->category = 0;
    std::snprintf(err->text, sizeof err->text, "panic: swatch_get doesn't expect bits %lu",
                  (unsigned long)bits);
    return false;
  }
  const UV fill = bits == 1 ? UV(invert) : none;
  for (size_t i = 0; i < span; ++i) set_entry(out, bits, i, fill);
  SwatchFill state{out, bits, invert, start, span};
  size_t bad_line = 0;
  const bool ok = Zest_swash_list_ranges(
      list, len,
      [](void* ctx, UV first, UV last, bool has_value, UV value) {
        const SwatchFill& s = *static_cast<const SwatchFill*>(ctx);
        const uint64_t lo = first > s.start ? first : s.start;
        // hi is computed in 64 bits so start + span - 1 cannot wrap. Example: range 0x41..0x5A
        // with start 0x50 and span 0x10 writes 0x50..0x5A.
        const uint64_t hi = std::min<uint64_t>(last, uint64_t(s.start) + s.span - 1);
        for (uint64_t cp = lo; cp <= hi; ++cp) {
          UV v;
          if (s.bits == 1)
            v = !s.invert;
          else
            v = has_value ? UV(value + (cp - first)) : 0;
          set_entry(s.out, s.bits, size_t(cp - s.start), v);
        }
      },
      &state, &bad_line);
  // Only the number of the first bad line is reported.
  if (!ok) {
    err->category = 0;
    std::snprintf(err->text, sizeof err->text, "Malformed property definition at line %lu",
                  (unsigned long)bad_line);
  }
  return ok;
}

// Checks that slen bytes hold needents entries of this width and that offset is below needents.
// The category is cleared first, on success as well.
bool Zest_swatch_value(const U8* swatch, size_t slen, unsigned bits, size_t needents, size_t offset,
                       const void* svp, UV* value, Utf8Message* err) {
  err->category = 0;
  if (bits != 1 && bits != 8 && bits != 16 && bits != 32) {
    std::snprintf(err->text, sizeof err->text,
                  "panic: swash_fetch got swatch of unexpected bit width, slen=%lu, needents=%lu",
                  (unsigned long)slen, (unsigned long)needents);
    return false;
  }
  if (!swatch || slen * 8 < needents * bits || offset >= needents) {
    std::snprintf(err->text, sizeof err->text,
                  "panic: swash_fetch got improper swatch, svp=%p, tmps=%p, slen=%lu, needents=%lu",
                  svp, static_cast<const void*>(swatch), (unsigned long)slen,
                  (unsigned long)needents);
    return false;
  }
  switch (bits) {
    case 1:
      *value = (swatch[offset / 8] >> (7 - offset % 8)) & 1;
      break;
    case 8:
      *value = swatch[offset];
      break;
    case 16:
      *value = UV(swatch[2 * offset] << 8 | swatch[2 * offset + 1]);
      break;
    default:
      *value = UV(swatch[4 * offset]) << 24 | UV(swatch[4 * offset + 1]) << 16 |
               UV(swatch[4 * offset + 2]) << 8 | swatch[4 * offset + 3];
  }
  return true;
}

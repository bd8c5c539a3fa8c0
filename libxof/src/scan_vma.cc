// Number parsing for addresses.
#include <cctype>

#include "internal.h"

namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Any other character, including the terminating null, maps to 99, which is above every base, so
  // it ends the scan.
  return 99;
}

}  // namespace

extern "C" xof_vma xof_scan_vma(const char *text, const char **end, int base) {
  const char *p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  // The prefix counts only when a hex digit follows it: with base 0, "0xg" is read as octal 0 and
  // end points at the x.
  bool has_hex_prefix = p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16;
  if (base == 0) {
    if (has_hex_prefix) base = 16;
    else if (p[0] == '0') base = 8;
    else base = 10;
  }
  if (base == 16 && has_hex_prefix) p += 2;
  xof_vma value = 0;
  for (; digit_value(*p) < base; ++p) value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit_value(*p));
  if (end) *end = p;
  return value;
}

// Prints what the library says about every code point, one line each, for
// check_against_ucd.py to compare with the database files:
//   CP;GC;SCRIPT;UPPER;TITLE;LOWER;FOLD;FULL_UPPER;FULL_TITLE;FULL_LOWER;FULL_FOLD;BINARY
// (hexadecimal; a full mapping is its code points separated by spaces;
// BINARY holds a 0 or 1 for each property of `binary` below, in order).
#include <cstdio>
#include <cstring>

#include "unicode/casemap.h"
#include "unicode/uniprops.h"

int main() {
  const CaseMap maps[] = {CaseMap::upper, CaseMap::title, CaseMap::lower, CaseMap::fold};
  const char* const binary[] = {"Alphabetic", "White_Space", "Uppercase", "Lowercase",
                                "ID_Start",   "ID_Continue", "Math",      "Dash"};
  const UniProp* props[sizeof binary / sizeof binary[0]];
  for (size_t i = 0; i < sizeof binary / sizeof binary[0]; ++i) {
    props[i] = Zest_uniprop_lookup(binary[i], std::strlen(binary[i]), nullptr);
    if (!props[i]) {
      std::fprintf(stderr, "ucd_dump: no property %s\n", binary[i]);
      return 1;
    }
  }
  for (UV cp = 0; cp <= 0x10FFFF; ++cp) {
    std::printf("%04X;%s;%s", (unsigned)cp, Zest_unicode_general_category(cp),
                Zest_unicode_script(cp));
    for (CaseMap map : maps) std::printf(";%04X", (unsigned)Zest_unicode_simple_case(cp, map));
    for (CaseMap map : maps) {
      UV out[3];
      const size_t n = Zest_unicode_full_case(cp, map, out);
      std::printf(";");
      for (size_t i = 0; i < n; ++i) std::printf(i ? " %04X" : "%04X", (unsigned)out[i]);
    }
    std::putchar(';');
    for (const UniProp* p : props) std::putchar(Zest_uniprop_contains(p, cp) ? '1' : '0');
    std::putchar('\n');
  }
  return 0;
}

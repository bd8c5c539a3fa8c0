// Prints what the library says about every code point, one line each, for
// check_against_ucd.py to compare with the database files:
//   CP;GC;SCRIPT;UPPER;TITLE;LOWER;FOLD;FULL_UPPER;FULL_TITLE;FULL_LOWER;FULL_FOLD
// (hexadecimal; a full mapping is its code points separated by spaces).
#include <cstdio>

#include "unicode/casemap.h"
#include "unicode/uniprops.h"

int main() {
  const CaseMap maps[] = {CaseMap::upper, CaseMap::title, CaseMap::lower, CaseMap::fold};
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
    std::putchar('\n');
  }
  return 0;
}

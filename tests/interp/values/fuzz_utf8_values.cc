// Fuzzes the UTF-8 operations on values with arbitrary bytes flagged as
// UTF-8 (as a program can make them): lengths, cached positions (checked
// against fresh counts), upgrade/downgrade, decode and display.
#include <cstdint>
#include <string>

#include "driver/lifecycle.h"
#include "protect.h"
#include "runtime/stacks.h"
#include "unicode/utf8.h"
#include "values/sv_utf8.h"

namespace {

const char* fuzz_text;
size_t fuzz_size;

void exercise(void*) {
  SV* sv = Zest_sv_2mortal(Zest_newSVpvn(fuzz_text, fuzz_size));
  SvFLAGS(sv) |= SVf_UTF8;
  const STRLEN chars = Zest_sv_len_utf8(sv);
  // Positions walked in an order that keeps the cache busy.
  for (STRLEN i = 0; i <= chars + 2; i += 1 + i / 3) {
    STRLEN len = 3;
    Zest_sv_pos_u2b(sv, chars - (i < chars ? i : chars), &len);
    Zest_sv_pos_b2u(sv, i);
  }
  SV* display = Zest_sv_2mortal(Zest_newSV(0));
  Zest_sv_uni_display(display, sv, 40, UNI_DISPLAY_QQ);
  SV* bytes = Zest_sv_2mortal(Zest_newSVpvn(fuzz_text, fuzz_size));
  if (Zest_sv_utf8_decode(bytes)) Zest_sv_utf8_downgrade(bytes, true);
  Zest_sv_utf8_upgrade(bytes);
  Zest_sv_len_utf8(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zest_fuzz_interpreter([] {
    ZS_utf8cache = -1;  // every cached answer checked
  });
  std::string text(reinterpret_cast<const char*>(data), size);
  fuzz_text = text.c_str();
  fuzz_size = size;
  zest_fuzz_one(exercise, nullptr);
  return 0;
}

// Fuzzes the parsers of text that programs supply: number parsing, the
// radix scanners, the magic increment and the sprintf engine.
#include <cstdint>
#include <cstring>
#include <string>

#include "driver/lifecycle.h"
#include "protect.h"
#include "format/sv_printf.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"
#include "values/numeric.h"

namespace {

const char* fuzz_text;
size_t fuzz_size;

void exercise(void*) {
  const char* text = fuzz_text;
  size_t size = fuzz_size;
  UV value;
  Zest_grok_number_flags(text, size, &value, GROK_SCAN_TRAILING);
  NV nv;
  Zest_my_atof2(text, &nv);
  for (auto grok : {Zest_grok_hex, Zest_grok_oct, Zest_grok_bin}) {
    STRLEN len = size;
    I32 flags = GROKF_ALLOW_UNDERSCORES;
    grok(text, &len, &flags, &nv);
  }
  SV* sv = Zest_sv_2mortal(Zest_newSVpvn(text, size));
  Zest_sv_2iv_flags(sv, 0);
  Zest_sv_2nv_flags(sv, 0);
  SV* inc = Zest_sv_2mortal(Zest_newSVpvn(text, size));
  Zest_sv_inc(inc);
  Zest_sv_dec(inc);
  // Widths of a million and more make strings that large, as they should;
  // such patterns and arguments are left out so that each run stays small.
  size_t digits = 0, longest = 0;
  for (size_t i = 0; i < size; ++i) {
    digits = (text[i] >= '0' && text[i] <= '9') ? digits + 1 : 0;
    if (digits > longest) longest = digits;
  }
  NV magnitude = Zest_sv_2nv_flags(sv, 0);
  if (magnitude < 0) magnitude = -magnitude;
  if (longest < 7 && magnitude < 1e6) {
    SV* args[3] = {sv, inc, &ZS_sv_undef};
    SV* out = Zest_sv_2mortal(Zest_newSVpvn("", 0));
    Zest_sv_vcatpvfn(out, text, size, nullptr, args, 3, nullptr);
  }
  SV* utf8 = Zest_sv_2mortal(Zest_newSVpvn(text, size));
  if (Zest_sv_utf8_decode(utf8)) Zest_sv_utf8_downgrade(utf8, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zest_fuzz_interpreter(nullptr);
  // A NUL-terminated copy: the decimal parser reads up to the NUL.
  std::string text(reinterpret_cast<const char*>(data), size);
  fuzz_text = text.c_str();
  fuzz_size = size;
  zest_fuzz_one(exercise, nullptr);
  return 0;
}

// Fuzzes the format parser as sprintf drives it: the input is the pattern,
// the arguments are a fixed mix of strings, numbers, a UTF-8 string and a
// version object.
#include <cstdint>
#include <cstring>

#include "compiler/op.h"
#include "compiler/opcodes.h"
#include "driver/lifecycle.h"
#include "protect.h"
#include "format/sv_printf.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"
#include "values/hv.h"
#include "values/stash.h"

namespace {

const uint8_t* fuzz_data;
size_t fuzz_size;
OP sprintf_op;

SV* version_object() {
  HV* hash = Zest_newHV();
  Zest_hv_store(hash, "original", 8, Zest_newSVpvn("v1.2.3", 6), 0);
  return Zest_sv_2mortal(Zest_sv_bless(Zest_newRV_noinc(reinterpret_cast<SV*>(hash)),
                                       Zest_gv_stashpvn("version", 7, GV_ADD)));
}

void exercise(void*) {
  SV* args[9];
  args[0] = Zest_sv_2mortal(Zest_newSVpvn(reinterpret_cast<const char*>(fuzz_data), fuzz_size));
  args[1] = Zest_sv_2mortal(Zest_newSVpvn("1.22.333", 8));
  args[2] = Zest_sv_2mortal(Zest_newSViv(-42));
  args[3] = Zest_sv_2mortal(Zest_newSVnv(1.0322265625));
  args[4] = Zest_sv_2mortal(Zest_newSVpvn_flags("\xc4\x80z", 3, SVf_UTF8));
  args[5] = Zest_sv_2mortal(Zest_newSVnv(-1e300 * 1e300));
  args[6] = Zest_sv_2mortal(Zest_newSViv(7));
  args[7] = version_object();
  args[8] = Zest_sv_2mortal(Zest_newSVnv(0.5));
  SV* target = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  Zest_do_sprintf(target, 9, args);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zest_fuzz_interpreter([] {
    ZS_dowarn = G_WARN_ON;
    sprintf_op.op_type = OP_SPRINTF;
  });
  // Widths of a million and more make strings that large, as they should;
  // such patterns are left out so that each run stays small.
  size_t digits = 0;
  for (size_t i = 0; i < size; ++i) {
    digits = (data[i] >= '0' && data[i] <= '9') ? digits + 1 : 0;
    if (digits > 5) return 0;
  }
  fuzz_data = data;
  fuzz_size = size;
  ZS_op = &sprintf_op;
  zest_fuzz_one(exercise, nullptr);
  ZS_op = nullptr;
  return 0;
}

// Fuzzes the compiler over whole programs: any text compiles or gets its
// compile errors or a fatal message, never a crash, a hang or a leak.  The
// program is not run.
#include <cstdint>

#include "compiler/grammar_support.h"
#include "driver/jmpenv.h"
#include "driver/lifecycle.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"
#include "values/gv.h"

namespace {

const char* fuzz_text;
size_t fuzz_size;

void compile() { Zest_compile_main(Zest_sv_2mortal(Zest_newSVpvn(fuzz_text, fuzz_size)), "fuzz"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZestInterpreter* interp = [] {
    ZestInterpreter* i = zest_alloc();
    zest_construct(i);
    Zest_init_main_stash();
    ZS_curstash = ZS_defstash;
    return i;
  }();
  (void)interp;
  fuzz_text = reinterpret_cast<const char*>(data);
  fuzz_size = size;
  SAVETMPS;
  JMPENV env;
  int ret;
  JMPENV_PUSH(env, ret);
  if (ret == 0) compile();
  JMPENV_POP(env);
  Zest_free_main_program();
  Zest_sv_setpvn(ZS_errors, "", 0);
  FREETMPS;
  return 0;
}

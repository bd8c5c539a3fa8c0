// Fuzzes the lexer: any source text gives a token stream or a fatal error
// message, never a crash, a hang or a leak.
#include <cstdint>
#include <cstring>

#include "compiler/lexer.h"
#include "driver/jmpenv.h"
#include "driver/lifecycle.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"

namespace {

const char* fuzz_text;
size_t fuzz_size;

void lex_all() {
  Zest_lex_start(Zest_sv_2mortal(Zest_newSVpvn(fuzz_text, fuzz_size)), 0);
  int kind;
  while ((kind = Zest_yylex()) != 0) Zest_token_value_free(kind, ZS_parser->token_value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ZestInterpreter* interp = [] {
    ZestInterpreter* i = zest_alloc();
    zest_construct(i);
    ZS_dowarn = G_WARN_ON;
    return i;
  }();
  (void)interp;
  fuzz_text = reinterpret_cast<const char*>(data);
  fuzz_size = size;
  ZS_compiling.cop_line = 1;
  ZS_compiling.cop_file = "fuzz";
  SAVETMPS;
  I32 floor = ZS_savestack_ix;
  JMPENV env;
  int ret;
  JMPENV_PUSH(env, ret);
  if (ret == 0) lex_all();
  JMPENV_POP(env);
  while (ZS_parser) Zest_parser_free(ZS_parser);
  if (ZS_savestack_ix > floor) Zest_leave_scope(floor);
  FREETMPS;
  return 0;
}

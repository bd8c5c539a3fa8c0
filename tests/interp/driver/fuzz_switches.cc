// Fuzzes the switch processor over the texts it takes from outside the
// command line: ZEST5OPT and the program's #! line.  Any text is applied
// or refused with a message, never a crash or a hang.  Switches that end
// the program (-h, -v) unwind like an exit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/switches.h"
#include "protect.h"
#include "runtime/stacks.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/stash.h"

namespace {

char* fuzz_text;

void setup() {
  Zest_init_main_stash();
  ZS_curstash = ZS_defstash;
  Zest_gv_add_by_type(ZS_incgv, SVt_PVAV);
  // -h and -v print to standard output; keep that quiet.
  if (!freopen("/dev/null", "w", stdout)) abort();
}

void apply(void*) {
  // The first byte picks the source; the rest is the text.
  if (fuzz_text[0] & 1)
    Zest_parse_zest5opt(fuzz_text + 1);
  else
    Zest_shebang_switches(fuzz_text + 1, strlen(fuzz_text + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  zest_fuzz_interpreter(setup);
  fuzz_text = static_cast<char*>(malloc(size + 1));
  memcpy(fuzz_text, data, size);
  fuzz_text[size] = '\0';
  // The switches put their copies of the text on the save stack.
  ENTER;
  zest_fuzz_one(apply, nullptr);
  LEAVE;
  free(fuzz_text);
  // Keep the state of one input from shaping the next.
  Zest_free_switches();
  Zest_av_clear(GvAV(ZS_incgv));
  unsetenv("ZEST5DB");
  return 0;
}

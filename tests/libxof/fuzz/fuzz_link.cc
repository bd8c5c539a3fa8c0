// The static or relocatable link (by the input's size parity) of one
// fuzzed object of either ELF class, to an output built in memory and
// never written.
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  xof *input = open_fuzz_input(data, size);
  if (!input) return 0;
  const char *target = size > 4 && data[4] == 1 ? "elf32-i386" : "elf64-x86-64";
  xof *output = xof_openw("/dev/null", target);
  xof_link_info info{};
  info.hash = output ? xof_link_hash_table_create(output) : nullptr;
  info.relocatable = size % 2;
  if (info.hash && xof_link_add_symbols(input, &info, false)) xof_final_link(output, &info);
  xof_link_hash_table_free(info.hash);
  xof_close_all_done(output);
  xof_close(input);
  return 0;
}

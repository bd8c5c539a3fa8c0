// The ELF reader on arbitrary bytes.
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  xof *abfd = open_fuzz_input(data, size);
  if (!abfd) return 0;
  walk_object(abfd);
  xof_close(abfd);
  return 0;
}

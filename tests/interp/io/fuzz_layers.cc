// Fuzzes layer specifications: the input is parsed as a layer list and
// then applied to a handle on /dev/null, which is written, read and closed.
#include <cstdint>
#include <cstring>

#include "driver/lifecycle.h"
#include "protect.h"
#include "io/zestio.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"

namespace {

const uint8_t* fuzz_data;
size_t fuzz_size;

void exercise(void*) {
  SV* layers_text = Zest_sv_2mortal(Zest_newSVpvn(reinterpret_cast<const char*>(fuzz_data), fuzz_size));
  ZestIO_list_t* list = ZestIO_list_alloc();
  ZestIO_parse_layers(list, SvPVX(layers_text));
  ZestIO_list_free(list);
  ZestIO* f = ZestIO_open("/dev/null", "r+");
  if (!f) return;
  ZestIO_apply_layers(f, nullptr, SvPVX(layers_text));
  Zest_ZestIO_write(f, "line\nline\r\n", 11);
  char buf[16];
  Zest_ZestIO_read(f, buf, sizeof buf);
  Zest_ZestIO_unread(f, "back\n", 5);
  Zest_ZestIO_close(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zest_fuzz_interpreter([] {
    ZS_dowarn = G_WARN_ALL_OFF;
  });
  if (memchr(data, '\0', size)) return 0;
  fuzz_data = data;
  fuzz_size = size;
  zest_fuzz_one(exercise, nullptr);
  return 0;
}

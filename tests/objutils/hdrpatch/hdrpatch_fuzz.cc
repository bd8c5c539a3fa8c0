// Any file contents: the header, note and archive readers must answer
// without crashing, hanging or touching memory outside the file. The file
// is an in-memory one; thin archives are left out, since their member
// names would reach real files. The error messages go to standard error;
// run with -close_fd_mask=2 to keep them out of the fuzzer's output.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hdrpatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  hdrpatch::Settings s;
  uint8_t choice = data[0];
  s.output_osabi = 3;
  if (choice & 1) s.output_machine = 62;
  if (choice & 2) s.input_class = hdrpatch::kClass64;
  if (choice & 4) s.enable_features = 3;
  if (choice & 8) s.disable_features = 1;
  ++data;
  --size;
  if (size >= 8 && memcmp(data, "!<thin>\n", 8) == 0) return 0;

  int fd = memfd_create("hdrpatch-fuzz", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) == static_cast<ssize_t>(size)) {
    if (size >= 8 && memcmp(data, "!<arch>\n", 8) == 0) {
      hdrpatch::update_archive(s, fd, "fuzz.a", false);
    } else {
      hdrpatch::ElfHeader header;
      if (hdrpatch::update_elf_header(s, fd, "fuzz", 0, UINT64_MAX, &header))
        hdrpatch::update_feature_note(s, fd, "fuzz", header);
    }
  }
  close(fd);
  return 0;
}

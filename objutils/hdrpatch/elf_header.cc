// Reading, checking and rewriting one ELF file header.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hdrpatch.h"

namespace hdrpatch {

namespace {

// Byte offsets within e_ident: class, data encoding, version and OS/ABI.
constexpr int kIdentClass = 4, kIdentData = 5, kIdentVersion = 6, kIdentOsabi = 7;
// e_type and e_machine sit at the same offsets in 32- and 64-bit headers.
constexpr int kTypeOffset = 16, kMachineOffset = 18;

// Reads the 16 ident bytes, checks the magic and class, then reads the rest of the header (52
// bytes for 32-bit, 64 for 64-bit). AVAILABLE bounds both reads, which keeps a read inside an
// archive member.
bool read_header(int fd, const char *name, uint64_t offset, uint64_t available, ElfHeader *h) {
  unsigned char *b = h->bytes;
  bool ok = available >= 16 && read_exactly(fd, b, 16, offset) && memcmp(b, "\177ELF", 4) == 0 &&
            (b[kIdentClass] == kClass32 || b[kIdentClass] == kClass64);
  if (ok) {
    h->elf_class = b[kIdentClass];
    h->size = h->elf_class == kClass32 ? 52 : 64;
    ok = available >= h->size && read_exactly(fd, b + 16, h->size - 16, offset + 16);
  }
  if (!ok) {
    error("%s: Failed to read ELF header\n", name);
    return false;
  }
  // Data encoding 2 means big-endian; any other value is read as little-endian.
  h->big_endian = b[kIdentData] == 2;
  h->type = get16(b + kTypeOffset, h->big_endian);
  h->machine = get16(b + kMachineOffset, h->big_endian);
  // The program header offset and count are kept for the feature-note pass.
  if (h->elf_class == kClass32) {
    h->phoff = get32(b + 28, h->big_endian);
    h->phnum = get16(b + 44, h->big_endian);
  } else {
    h->phoff = get64(b + 32, h->big_endian);
    h->phnum = get16(b + 56, h->big_endian);
  }
  return true;
}

// A wanted value that differs from the file's is reported and fails.
bool matches(const char *name, const char *what, int found, int wanted) {
  // kNotGiven accepts any value found.
  if (wanted == kNotGiven || found == wanted) return true;
  error("%s: Unmatched %s: %d is not %d\n", name, what, found, wanted);
  return false;
}

}  // namespace

bool update_elf_header(const Settings &s, int fd, const char *name, uint64_t offset, uint64_t available,
                       ElfHeader *h) {
  if (!read_header(fd, name, offset, available, h)) return false;
  unsigned char *b = h->bytes;
  // Only version 1 headers are handled.
  if (b[kIdentVersion] != 1) {
    error("%s: Unsupported EI_VERSION: %d is not %d\n", name, b[kIdentVersion], 1);
    return false;
  }

  // The machine is already the wanted one: done, unless the type or OS/ABI
  // must still change.
  int osabi = b[kIdentOsabi];
  // Returns without writing when the machine already matches and the type and OS/ABI are either
  // not given or already match. When no output machine is given this test fails and the checks
  // below run.
  if (s.output_machine == static_cast<int>(h->machine) &&
      (s.output_type == kNotGiven || s.output_type == static_cast<int>(h->type)) &&
      (s.output_osabi == kNotGiven || s.output_osabi == osabi))
    return true;

  // An explicit input class wins; otherwise it comes from the machine. kClassEither skips the
  // check.
  int input_class = s.input_class != kNotGiven ? s.input_class : class_of_machine(static_cast<int>(h->machine));
  if (input_class != kClassEither && !matches(name, "input EI_CLASS", h->elf_class, input_class)) return false;
  if (s.output_class != kClassEither && !matches(name, "output EI_CLASS", h->elf_class, s.output_class))
    return false;
  if (!matches(name, "e_machine", static_cast<int>(h->machine), s.input_machine) ||
      !matches(name, "e_type", static_cast<int>(h->type), s.input_type) ||
      !matches(name, "EI_OSABI", osabi, s.input_osabi))
    return false;

  // H is updated alongside the bytes, so after the call it describes the header as written.
  if (s.output_machine != kNotGiven) {
    h->machine = static_cast<unsigned>(s.output_machine);
    put16(b + kMachineOffset, static_cast<uint16_t>(h->machine), h->big_endian);
  }
  if (s.output_type != kNotGiven) {
    h->type = static_cast<unsigned>(s.output_type);
    put16(b + kTypeOffset, static_cast<uint16_t>(h->type), h->big_endian);
  }
  if (s.output_osabi != kNotGiven) b[kIdentOsabi] = static_cast<unsigned char>(s.output_osabi);
  // The whole 52- or 64-byte header is written back at its original offset, unchanged bytes
  // included.
  if (!write_exactly(fd, b, h->size, offset)) {
    error("%s: Failed to update ELF header: %s\n", name, strerror(errno));
    return false;
  }
  return true;
}

}  // namespace hdrpatch

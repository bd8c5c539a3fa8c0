// The x86 feature property (GNU_PROPERTY_X86_FEATURE_1_AND) in the PT_NOTE
// segments of executables and shared objects. Every table, note and
// property is checked against the file's size before it is read.
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>

#include "hdrpatch.h"

namespace hdrpatch {

namespace {

// Only these two machines carry the x86 feature property handled here.
constexpr unsigned kEM_386 = 3, kEM_X86_64 = 62;
constexpr uint32_t kPT_NOTE = 4;
constexpr uint32_t kNT_GNU_PROPERTY_TYPE_0 = 5;
constexpr uint32_t kX86Feature1And = 0xc0000002;

// not_found lets the search go on to the next note or segment, done ends it, and invalid aborts
// with an error.
enum class Outcome { not_found, done, invalid };

// A shared, writable mapping of a whole file, unmapped on scope exit.
class Mapping {
 public:
  // MAP_SHARED with PROT_WRITE sends changes made through the mapping to the file. On failure
  // data_ is null and the caller must check it; a zero-length file fails here, since mmap rejects
  // a length of 0.
  Mapping(int fd, size_t size) : size_(size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char *>(p);
  }
  ~Mapping() {
    if (data_) munmap(data_, size_);
  }
  Mapping(const Mapping &) = delete;
  Mapping &operator=(const Mapping &) = delete;
  unsigned char *data() const { return data_; }
  uint64_t size() const { return size_; }

 private:
  unsigned char *data_;
  size_t size_;
};

// ALIGN is a power of two; false when rounding VALUE up overflows.
bool align_up(uint64_t value, uint64_t align, uint64_t *out) {
  // Example: 5 with ALIGN 4 gives 8. update_notes checks that ALIGN is a nonzero power of two
  // before this is used.
  if (value > UINT64_MAX - (align - 1)) return false;
  *out = (value + align - 1) & ~(align - 1);
  return true;
}

// The properties of one NT_GNU_PROPERTY_TYPE_0 note: DESC holds SIZE bytes.
Outcome update_properties(const Settings &s, unsigned char *desc, uint64_t size, uint64_t align, bool big) {
  // Each property is a 4-byte type and a 4-byte size followed by data padded to ALIGN. The
  // descriptor must hold at least one such header and be a whole number of ALIGN units.
  if (size < 8 || size % align != 0) return Outcome::invalid;
  uint64_t pos = 0;
  while (pos < size) {
    if (size - pos < 8) return Outcome::invalid;
    uint32_t type = get32(desc + pos, big);
    uint32_t data_size = get32(desc + pos + 4, big);
    // Subtracting rather than adding keeps the bound check from overflowing.
    if (data_size > size - pos - 8) return Outcome::invalid;
    if (type == kX86Feature1And) {
      if (data_size != 4) return Outcome::invalid;
      unsigned char *field = desc + pos + 8;
      uint32_t value = get32(field, big);
      // Disable wins over enable for the same bit. Example: value 0x1, enable 0x2, disable 0x1
      // gives 0x2. Only a changed value is written, and the first matching property ends the
      // search.
      uint32_t updated = (value | s.enable_features) & ~s.disable_features;
      if (updated != value) put32(field, updated, big);
      return Outcome::done;
    }
    uint64_t padded;
    if (!align_up(data_size, align, &padded)) return Outcome::invalid;
    pos += 8 + padded;
  }
  return Outcome::not_found;
}

// The notes of one PT_NOTE segment: SEGMENT holds SIZE bytes.
Outcome update_notes(const Settings &s, unsigned char *segment, uint64_t size, uint64_t align, bool big) {
  // Rounding with a mask needs ALIGN to be a nonzero power of two.
  if (align == 0 || (align & (align - 1)) != 0) return Outcome::invalid;
  uint64_t pos = 0;
  while (pos < size) {
    if (size - pos < 12) return Outcome::invalid;
    uint32_t name_size = get32(segment + pos, big);
    uint32_t desc_size = get32(segment + pos + 4, big);
    uint32_t type = get32(segment + pos + 8, big);
    uint64_t name_pos = pos + 12, desc_pos;
    // A note is a 12-byte header, then the name, then the descriptor starting at the next ALIGN
    // boundary. Each bound is checked by subtraction, with overflow caught in align_up.
    if (name_size > size - name_pos || !align_up(name_pos + name_size, align, &desc_pos) || desc_pos > size ||
        desc_size > size - desc_pos)
      return Outcome::invalid;
    // The 4-byte comparison includes the terminating NUL.
    if (name_size == 4 && memcmp(segment + name_pos, "GNU", 4) == 0 && type == kNT_GNU_PROPERTY_TYPE_0) {
      Outcome outcome = update_properties(s, segment + desc_pos, desc_size, align, big);
      if (outcome != Outcome::not_found) return outcome;
    }
    // The next note starts at the end of the descriptor, rounded up to ALIGN.
    if (!align_up(desc_pos + desc_size, align, &pos)) return Outcome::invalid;
  }
  return Outcome::not_found;
}

}  // namespace

// A non-x86 file gets a warning and counts as success with nothing changed. Otherwise the whole
// file is mapped, the PT_NOTE segments are scanned in order, and the first feature property found
// ends the scan. Finding none also returns true.
bool update_feature_note(const Settings &s, int fd, const char *name, const ElfHeader &h) {
  if (h.machine != kEM_386 && h.machine != kEM_X86_64) {
    warning("%s: Not an i386 nor x86-64 ELF file\n", name);
    return true;
  }
  struct stat st;
  if (fstat(fd, &st) < 0) {
    error("%s: stat () failed\n", name);
    return false;
  }
  Mapping file(fd, static_cast<size_t>(st.st_size));
  if (!file.data()) {
    error("%s: mmap () failed\n", name);
    return false;
  }

  bool is32 = h.elf_class == kClass32;
  uint64_t entry_size = is32 ? 32 : 56;
  // Dividing avoids overflowing a multiplication. Example: entries of 56 bytes, a 1000-byte file
  // and phoff 64 allow at most 16 entries.
  if (h.phoff > file.size() || h.phnum > (file.size() - h.phoff) / entry_size) {
    error("%s: Invalid program header table\n", name);
    return false;
  }
  for (unsigned i = 0; i < h.phnum; ++i) {
    const unsigned char *ph = file.data() + h.phoff + i * entry_size;
    if (get32(ph, h.big_endian) != kPT_NOTE) continue;
    uint64_t offset = is32 ? get32(ph + 4, h.big_endian) : get64(ph + 8, h.big_endian);
    uint64_t size = is32 ? get32(ph + 16, h.big_endian) : get64(ph + 32, h.big_endian);
    uint64_t align = is32 ? get32(ph + 28, h.big_endian) : get64(ph + 48, h.big_endian);
    Outcome outcome = Outcome::invalid;
    // A segment that reaches past the end of the file stays invalid.
    if (offset <= file.size() && size <= file.size() - offset)
      outcome = update_notes(s, file.data() + offset, size, align, h.big_endian);
    if (outcome == Outcome::invalid) {
      error("%s: Invalid PT_NOTE segment\n", name);
      return false;
    }
    if (outcome == Outcome::done) return true;
  }
  return true;
}

}  // namespace hdrpatch

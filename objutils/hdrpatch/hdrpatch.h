// hdrpatch: rewrites fields of ELF file headers in place, in plain files and
// in the members of ordinary and thin archives, and switches x86 feature
// bits in the program property note. It reads ELF and archives itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hdrpatch {

constexpr int kNotGiven = -1;

enum ElfClass : int { kClassEither = 0, kClass32 = 1, kClass64 = 2 };

struct Settings {
  int input_machine = kNotGiven;
  int input_class = kNotGiven;
  int output_machine = kNotGiven;
  int output_class = kClassEither;
  int input_type = kNotGiven;
  int output_type = kNotGiven;
  int input_osabi = kNotGiven;
  int output_osabi = kNotGiven;
  uint32_t enable_features = 0;
  uint32_t disable_features = 0;

  bool changes_anything() const {
    return output_machine != kNotGiven || output_type != kNotGiven || output_osabi != kNotGiven ||
           enable_features != 0 || disable_features != 0;
  }
};

// One entry of the option value tables: a name and its value.
struct NamedValue {
  const char *name;
  int value;
};

// Looks NAME up (without case) in TABLE; kNotGiven when absent.
int lookup_machine(const char *name);
int lookup_type(const char *name);
int lookup_osabi(const char *name);
int lookup_feature(const char *name);  // a bit mask
// The class an ELF file of MACHINE must have, or kClassEither.
int class_of_machine(int machine);
// "a|b|c" of a table's names, for the usage text.
std::string osabi_names();

// What is known of a header after it was read (and updated).
struct ElfHeader {
  unsigned char bytes[64];
  size_t size;  // 52 or 64
  int elf_class;
  bool big_endian;
  unsigned type, machine;
  uint64_t phoff;
  unsigned phnum;
};

// "hdrpatch: Error: " and "hdrpatch: Warning: " followed by the text, on
// standard error after flushing standard output.
void error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void warning(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Checks and rewrites the header at OFFSET of FD, which has AVAILABLE bytes
// there (an archive member's size); NAME is for messages. True on success
// (including "nothing to change").
bool update_elf_header(const Settings &settings, int fd, const char *name, uint64_t offset, uint64_t available,
                       ElfHeader *header);

// Applies the feature masks to the x86 feature property of the executable
// or shared object open on FD, whose header is HEADER.
bool update_feature_note(const Settings &settings, int fd, const char *name, const ElfHeader &header);

// Updates the header of every member of the archive open on FD (its magic
// already read). THIN selects the thin layout.
bool update_archive(const Settings &settings, int fd, const char *name, bool thin);

// Reads or writes SIZE bytes at OFFSET; false (with errno) when they cannot
// all be transferred.
bool read_exactly(int fd, void *buffer, size_t size, uint64_t offset);
bool write_exactly(int fd, const void *buffer, size_t size, uint64_t offset);

// Byte-order aware field access.
uint16_t get16(const unsigned char *p, bool big);
uint32_t get32(const unsigned char *p, bool big);
uint64_t get64(const unsigned char *p, bool big);
void put16(unsigned char *p, uint16_t v, bool big);
void put32(unsigned char *p, uint32_t v, bool big);

}  // namespace hdrpatch

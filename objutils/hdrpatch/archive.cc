// Walking the members of an ordinary ("!<arch>") or thin ("!<thin>")
// archive and updating the ELF header of each.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hdrpatch.h"

namespace hdrpatch {

namespace {

constexpr uint64_t kHeaderSize = 60;
constexpr size_t kLongestThinName = 4096;

struct MemberHeader {
  char name[16];
  uint64_t size;
};

// Reads the member header at OFFSET. False at the end of the file (AT_END
// set) or on error (reported).
bool read_member_header(int fd, const char *archive, uint64_t offset, MemberHeader *m, bool *at_end) {
  unsigned char raw[kHeaderSize];
  ssize_t n = pread(fd, raw, sizeof raw, static_cast<off_t>(offset));
  *at_end = n == 0;
  if (n == 0) return false;
  if (n != static_cast<ssize_t>(sizeof raw)) {
    error("%s: failed to read archive header\n", archive);
    return false;
  }
  if (raw[58] != '`' || raw[59] != '\n') {
    error("%s: did not find a valid archive header\n", archive);
    return false;
  }
  memcpy(m->name, raw, sizeof m->name);
  // The size: decimal digits, then blanks.
  char field[11];
  memcpy(field, raw + 48, 10);
  field[10] = '\0';
  char *end;
  long long size = strtoll(field, &end, 10);
  while (*end == ' ') ++end;
  if (end == field || *end != '\0' || size < 0) {
    error("%s: invalid archive header size: %ld\n", archive, static_cast<long>(size));
    return false;
  }
  m->size = static_cast<uint64_t>(size);
  return true;
}

bool is_table(const MemberHeader &m, const char *table) {
  size_t length = strlen(table);
  if (memcmp(m.name, table, length) != 0) return false;
  for (size_t i = length; i < sizeof m.name; ++i)
    if (m.name[i] != ' ') return false;
  return true;
}

// The member's name: "/N" names an entry of the long name table, other
// names end with "/". Empty when it cannot be resolved (reported).
std::string member_name(const MemberHeader &m, const std::vector<char> &long_names, const char *archive) {
  if (m.name[0] == '/' && m.name[1] >= '0' && m.name[1] <= '9') {
    char digits[16];
    memcpy(digits, m.name + 1, 15);
    digits[15] = '\0';
    char *end;
    unsigned long index = strtoul(digits, &end, 10);
    while (*end == ' ') ++end;
    if (*end != '\0') {
      error("%s: bad archive file name\n", archive);
      return {};
    }
    if (long_names.empty()) {
      error("Archive member uses long names, but no longname table found\n");
      return {};
    }
    if (index >= long_names.size()) {
      error("Found long name index (%ld) beyond end of long name table\n", static_cast<long>(index));
      return {};
    }
    std::string name;
    for (size_t i = index; i < long_names.size() && long_names[i] != '\n'; ++i) name += long_names[i];
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (name.empty()) error("%s: bad archive file name\n", archive);
    return name;
  }
  std::string name(m.name, sizeof m.name);
  size_t slash = name.find('/');
  if (slash != std::string::npos) name.resize(slash);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (name.empty()) error("%s: bad archive file name\n", archive);
  return name;
}

// A thin archive's member lives in its own file, named relative to the
// archive's directory.
bool update_thin_member(const Settings &s, const char *archive, const std::string &name) {
  if (name.size() > kLongestThinName) {
    error("Abnormal length of thin archive member name: %lx\n", static_cast<unsigned long>(name.size()));
    return false;
  }
  std::string path = name;
  const char *slash = strrchr(archive, '/');
  if (name[0] != '/' && slash) path = std::string(archive, static_cast<size_t>(slash - archive + 1)) + name;
  int fd = open(path.c_str(), O_RDWR);
  if (fd < 0) {
    error("Input file '%s' is not readable\n", path.c_str());
    return false;
  }
  ElfHeader header;
  bool ok = update_elf_header(s, fd, path.c_str(), 0, UINT64_MAX, &header);
  close(fd);
  return ok;
}

// One walk over the members. Without APPLY it only checks the archive's
// structure, so that a broken archive is refused before anything in it is
// written.
bool walk_members(const Settings &s, int fd, const char *archive, bool thin, uint64_t file_size, bool apply) {
  std::vector<char> long_names;
  bool ok = true;
  uint64_t offset = 8;
  for (bool first = true;; first = false) {
    MemberHeader m;
    bool at_end;
    if (!read_member_header(fd, archive, offset, &m, &at_end)) return ok && at_end;
    uint64_t data = offset + kHeaderSize;
    uint64_t in_file = file_size > data ? file_size - data : 0;
    uint64_t next = data + m.size + (m.size & 1);

    if (is_table(m, "/") || is_table(m, "/SYM64/")) {
      if (!first) {
        error("%s: bad archive file name\n", archive);
        return false;
      }
      if (m.size > in_file) {
        error("%s: failed to skip archive symbol table\n", archive);
        return false;
      }
      offset = next;
      continue;
    }
    if (is_table(m, "//")) {
      if (m.size > in_file) {
        error("%s: long name table is too big, (size = 0x%lx)\n", archive, static_cast<unsigned long>(m.size));
        return false;
      }
      long_names.resize(m.size);
      if (!read_exactly(fd, long_names.data(), long_names.size(), data)) {
        error("%s: failed to read long symbol name string table\n", archive);
        return false;
      }
      offset = next;
      continue;
    }

    std::string name = member_name(m, long_names, archive);
    if (name.empty()) return false;
    if (thin) {
      // The data is not in the archive: the next header follows at once.
      if (apply) ok = update_thin_member(s, archive, name) && ok;
      offset = data;
      continue;
    }
    if (m.size > in_file) {
      error("%s: invalid archive header size: %ld\n", archive, static_cast<long>(m.size));
      return false;
    }
    if (apply) {
      std::string display = std::string(archive) + "(" + name + ")";
      ElfHeader header;
      ok = update_elf_header(s, fd, display.c_str(), data, m.size, &header) && ok;
    }
    offset = next;
  }
}

}  // namespace

bool update_archive(const Settings &s, int fd, const char *archive, bool thin) {
  struct stat st;
  if (fstat(fd, &st) < 0) {
    error("%s: stat () failed\n", archive);
    return false;
  }
  uint64_t file_size = static_cast<uint64_t>(st.st_size);
  return walk_members(s, fd, archive, thin, file_size, false) && walk_members(s, fd, archive, thin, file_size, true);
}

}  // namespace hdrpatch

// What the archive reader and writer keep about one archive.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "internal.h"

namespace xof_internal {

constexpr size_t kArMagicSize = 8;
constexpr size_t kArHeaderSize = 60;
constexpr const char kArMagic[] = "!<arch>\n";
constexpr const char kThinMagic[] = "!<thin>\n";

struct ArchiveData {
  bool thin = false;
  uint64_t first_member_pos = kArMagicSize;
  // The symbol index, names copied out of the file.
  bool has_index = false;
  uint64_t index_header_pos = 0;
  std::vector<std::string> index_names;
  std::vector<xof_carsym> index;
  Bytes long_names;
  // Members handed out, by header position; files opened for a thin
  // archive's members, by path.
  std::map<uint64_t, xof *> members;
  std::map<std::string, xof *> thin_files;
  // Output side.
  xof *head = nullptr;
  bool write_armap = false;
};

// Closes every member handed out (and files opened for a thin archive).
void close_archive_members(xof *archive);
// Drops a closed member from its archive's cache.
void forget_member(xof *member);

}  // namespace xof_internal

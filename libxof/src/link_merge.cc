// Merging of SHF_MERGE string sections: the strings of every input
// section of one name, flags and entry size are kept once, in one piece
// that the first such section carries; the others become empty.  Addresses
// inside any of them are found through the table of string offsets.
#include <elf.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "link.h"

using namespace xof_internal;

namespace {

bool mergeable(const xof_section *sec) {
  uint64_t flags = sec->elf.sh_flags;
  uint64_t entsize = sec->elf.sh_entsize;
  if (sec->discarded || !(flags & SHF_MERGE) || !(flags & SHF_STRINGS) || sec->elf.sh_type != SHT_PROGBITS) return false;
  if (entsize != 1 && entsize != 2 && entsize != 4) return false;
  // Strings are not aligned one by one: a wider alignment keeps the section whole.
  return (uint64_t{1} << sec->alignment_power) <= entsize && sec->size % entsize == 0;
}

// The length of the string at AT, its terminator included; 0 when it runs
// past the end.
uint64_t string_length(const unsigned char *data, uint64_t size, uint64_t at, uint64_t entsize) {
  static const unsigned char kZero[4] = {0, 0, 0, 0};
  for (uint64_t p = at; p + entsize <= size; p += entsize)
    if (memcmp(data + p, kZero, entsize) == 0) return p + entsize - at;
  return 0;
}

struct Group {
  std::vector<xof_section *> sections;
};

void merge_group(xof_link_hash_table *t, const Group &group) {
  uint64_t entsize = group.sections.front()->elf.sh_entsize;
  // Every section must read whole and end in a terminator, or the group
  // stays as it is.
  std::vector<const unsigned char *> data;
  for (xof_section *sec : group.sections) {
    const unsigned char *bytes = xof_section_data(sec->owner, sec);
    if (!bytes && sec->size) return;
    data.push_back(bytes);
  }
  std::vector<unsigned char> merged;
  std::unordered_map<std::string_view, uint64_t> offsets;
  std::vector<MergedSection> maps(group.sections.size());
  for (size_t i = 0; i < group.sections.size(); ++i) {
    xof_section *sec = group.sections[i];
    maps[i].representative = group.sections.front();
    for (uint64_t at = 0; at < sec->size;) {
      uint64_t length = string_length(data[i], sec->size, at, entsize);
      if (!length) return;
      std::string_view text(reinterpret_cast<const char *>(data[i] + at), length);
      auto [found, added] = offsets.try_emplace(text, merged.size());
      if (added) merged.insert(merged.end(), data[i] + at, data[i] + at + length);
      maps[i].pieces.push_back({at, found->second});
      at += length;
    }
  }
  // The views above point into the inputs, which stay mapped while the
  // table lives; the merged bytes are copied once more into their home.
  for (size_t i = 0; i < group.sections.size(); ++i) {
    xof_section *sec = group.sections[i];
    sec->size = i == 0 ? merged.size() : 0;
    t->merged[sec] = std::move(maps[i]);
  }
  t->merged_bytes[group.sections.front()] = std::move(merged);
}

}  // namespace

namespace xof_internal {

void merge_strings(xof_link_hash_table *t) {
  std::map<std::tuple<std::string, uint64_t, uint64_t, unsigned>, Group> groups;
  for (LinkInput &in : t->inputs)
    for (xof_section *sec = in.abfd->first_section; sec; sec = sec->next)
      if (mergeable(sec))
        groups[{sec->name, sec->elf.sh_flags, sec->elf.sh_entsize, sec->alignment_power}].sections.push_back(sec);
  for (auto &[key, group] : groups) merge_group(t, group);
}

uint64_t merged_address(const xof_link_hash_table *t, const xof_section *sec, uint64_t offset) {
  auto found = t->merged.find(sec);
  if (found == t->merged.end()) return section_address(sec) + offset;
  const std::vector<MergedPiece> &pieces = found->second.pieces;
  auto after = std::upper_bound(pieces.begin(), pieces.end(), offset,
                                [](uint64_t value, const MergedPiece &piece) { return value < piece.old_offset; });
  if (after == pieces.begin()) return section_address(found->second.representative) + offset;
  const MergedPiece &piece = *(after - 1);
  return section_address(found->second.representative) + piece.new_offset + (offset - piece.old_offset);
}

}  // namespace xof_internal

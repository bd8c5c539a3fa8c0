// Merging of SHF_MERGE sections: the strings (or, without SHF_STRINGS,
// the fixed-size constants) of every input section of one name, flags,
// entry size and alignment are kept once, in one piece that the first such
// section carries; the others become empty.  Addresses inside any of them
// are found through the table of piece offsets.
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
  if (sec->discarded || !(flags & SHF_MERGE) || sec->elf.sh_type != SHT_PROGBITS) return false;
  if (entsize != 1 && entsize != 2 && entsize != 4 && entsize != 8 && entsize != 16) return false;
  if (sec->size % entsize != 0 || sec->alignment_power >= 16) return false;
  // Constants are aligned one by one only up to their size: a wider
  // alignment keeps the section whole.  Strings are placed at the
  // section's alignment each.
  return (flags & SHF_STRINGS) || (uint64_t{1} << sec->alignment_power) <= entsize;
}

// The length of the string at AT, its terminator included; 0 when it runs
// past the end.
uint64_t string_length(const unsigned char *data, uint64_t size, uint64_t at, uint64_t entsize) {
  static const unsigned char kZero[16] = {};
  for (uint64_t p = at; p + entsize <= size; p += entsize)
    if (memcmp(data + p, kZero, entsize) == 0) return p + entsize - at;
  return 0;
}

struct Group {
  std::vector<xof_section *> sections;
};

void merge_group(xof_link_hash_table *t, const Group &group) {
  const xof_section *first = group.sections.front();
  uint64_t entsize = first->elf.sh_entsize;
  bool strings = first->elf.sh_flags & SHF_STRINGS;
  uint64_t align = uint64_t{1} << first->alignment_power;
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
      uint64_t length = strings ? string_length(data[i], sec->size, at, entsize) : entsize;
      if (!length) return;
      std::string_view text(reinterpret_cast<const char *>(data[i] + at), length);
      uint64_t place = (merged.size() + align - 1) / align * align;
      auto [found, added] = offsets.try_emplace(text, place);
      if (added) {
        merged.resize(place);
        merged.insert(merged.end(), data[i] + at, data[i] + at + length);
      }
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

void merge_sections(xof_link_hash_table *t) {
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

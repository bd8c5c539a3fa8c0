// The Unicode space predicate, as a three-level bitmap built at compile
// time: bits 9 to 15 of a code point pick a block, bits 5 to 8 a 32-bit
// word inside it and bits 0 to 4 the bit; blocks without spaces are absent.
#include <array>
#include <cstdint>

#include "filehelpers.h"

namespace {

struct CodePointRange {
  uint32_t first;
  uint32_t last;
};

// The no-break spaces U+00A0, U+2007 and U+202F are left out on purpose.
constexpr CodePointRange kSpaces[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x1680, 0x1680}, {0x2000, 0x2006},
    {0x2008, 0x200A}, {0x2028, 0x2029}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

constexpr uint32_t kBlockCount = 128;  // covers U+0000 to U+FFFF
constexpr uint32_t kWordsPerBlock = 16;

constexpr bool block_has_space(uint32_t block) {
  for (const CodePointRange &r : kSpaces)
    if (r.first >> 9 <= block && block <= r.last >> 9) return true;
  return false;
}

constexpr uint32_t count_present_blocks() {
  uint32_t count = 0;
  for (uint32_t block = 0; block < kBlockCount; ++block)
    count += block_has_space(block);
  return count;
}

constexpr uint32_t kPresentBlocks = count_present_blocks();

struct SpaceBitmap {
  std::array<int8_t, kBlockCount> block_index{};  // -1: no spaces here
  std::array<std::array<uint32_t, kWordsPerBlock>, kPresentBlocks> words{};
};

constexpr SpaceBitmap build_bitmap() {
  SpaceBitmap bitmap;
  int8_t next = 0;
  for (uint32_t block = 0; block < kBlockCount; ++block)
    bitmap.block_index[block] = block_has_space(block) ? next++ : -1;
  for (const CodePointRange &r : kSpaces)
    for (uint32_t uc = r.first; uc <= r.last; ++uc)
      bitmap.words[bitmap.block_index[uc >> 9]][(uc >> 5) & 15] |=
          uint32_t{1} << (uc & 31);
  return bitmap;
}

constexpr SpaceBitmap kSpaceBitmap = build_bitmap();

}  // namespace

bool uc_is_space(uint32_t uc) {
  if (uc >= kBlockCount << 9) return false;
  int8_t index = kSpaceBitmap.block_index[uc >> 9];
  if (index < 0) return false;
  return (kSpaceBitmap.words[index][(uc >> 5) & 15] >> (uc & 31)) & 1;
}

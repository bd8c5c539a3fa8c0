// Sections as the statement tree and the evaluator see them.  Input
// sections belong to input files; output sections are made by the
// placement.  Two special sections stand apart: the absolute section
// (values that are plain addresses) and the undefined section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct xof_section;

namespace knit {

// Section flags the placement and memory regions look at.
enum SectionFlag : uint32_t {
  kSecAlloc = 1u << 0,
  kSecLoad = 1u << 1,
  kSecReadOnly = 1u << 2,
  kSecCode = 1u << 3,
  kSecData = 1u << 4,
  kSecHasContents = 1u << 5,
  kSecThreadLocal = 1u << 6,
  kSecNeverLoad = 1u << 7,
  kSecDebugging = 1u << 8,
  kSecExclude = 1u << 9,
};

// What an output section holds, in address order: an input section, or
// bytes of its own (data statements).
struct SectionPiece {
  xof_section* input = nullptr;
  uint64_t offset = 0;
  uint64_t size = 0;
  std::vector<unsigned char> bytes;
};

struct Section {
  std::string name;
  uint64_t vma = 0;
  uint64_t lma = 0;
  uint64_t size = 0;
  unsigned alignment_power = 0;
  uint32_t flags = 0;
  std::string group_name;            // named section group, for "%pA"
  Section* output_section = nullptr;  // for an input section once placed
  uint64_t output_offset = 0;
  bool address_assigned = false;
  bool load_address_assigned = false;
  xof_section* input = nullptr;     // the library's section behind an input section
  std::vector<SectionPiece> pieces;  // output sections: filled by the final pass
};

Section* absolute_section();
Section* undefined_section();

}  // namespace knit

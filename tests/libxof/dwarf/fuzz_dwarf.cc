// Feeds arbitrary bytes to the DWARF reader as a set of debugging sections.
// Layout of an input: one flag byte (bit 0: big-endian; bit 1: decompress
// the line section), then for each section in DebugSections order a
// two-byte little-endian length and that many bytes; the rest of the input
// goes to .debug_info.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "xof_dwarf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  xof_dwarf::DebugSections sections;
  sections.big_endian = data[0] & 1;
  bool inflate_line = data[0] & 2;
  size_t at = 1;
  xof_dwarf::Bytes* slots[] = {&sections.abbrev, &sections.line, &sections.str, &sections.line_str,
                                &sections.str_offsets, &sections.addr, &sections.ranges, &sections.rnglists};
  for (xof_dwarf::Bytes* slot : slots) {
    if (size - at < 2) break;
    size_t length = data[at] | size_t(data[at + 1]) << 8;
    at += 2;
    if (length > size - at) length = size - at;
    *slot = xof_dwarf::Bytes(data + at, length);
    at += length;
  }
  sections.info = xof_dwarf::Bytes(data + at, size - at);

  std::vector<uint8_t> inflated;
  if (inflate_line && xof_dwarf::decompress(xof_dwarf::Compression::zdebug, sections.line, true,
                                             sections.big_endian, inflated) == xof_dwarf::Status::ok)
    sections.line = inflated;

  xof_dwarf::DebugInfo info;
  info.load(sections);
  std::vector<xof_dwarf::Frame> frames;
  xof_dwarf::Frame where;
  for (const auto& table : info.line_tables()) {
    for (size_t i = 0; i < table.rows.size() && i < 64; ++i) {
      info.lookup(table.rows[i].address, frames);
      info.symbol_line("main", table.rows[i].address, where);
    }
  }
  info.lookup(0, frames);
  return 0;
}

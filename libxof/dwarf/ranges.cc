// Address range lists: .debug_ranges before version 5, .debug_rnglists
// from version 5 on.
#include "dwarf_constants.h"
#include "units.h"

namespace xof_dwarf {
namespace {

// Only a range whose low address is strictly below its high address is kept, so an empty pair such
// as 0x10..0x10 or a reversed one adds nothing to out.
void add_range(uint64_t low, uint64_t high, std::vector<AddressRange>& out) {
  if (low < high) out.push_back({low, high});
}

// Reads a pre-version-5 list from .debug_ranges, starting with the unit's base address as the base
// that each ordinary pair is offset from.
Status read_old_ranges(const DebugSections& sections, const Unit& unit, uint64_t offset,
                       std::vector<AddressRange>& out) {
  ByteCursor cursor(sections.ranges, sections.big_endian, offset);
  uint64_t base = unit.base_address;
  // The all-ones value of an address: for address_size 4 it is (1 << 32) - 1 = 0xffffffff; size 8
  // is handled apart because shifting a 64-bit one by 64 is undefined.
  uint64_t base_marker = unit.address_size == 8 ? UINT64_MAX : (uint64_t(1) << (unit.address_size * 8)) - 1;
  while (true) {
    // Each entry is two addresses of the unit's size: (0, 0) ends the list, a start equal to the
    // marker makes end the new base, and any other pair is offset from the base, so base 0x1000
    // with (0x10, 0x20) gives 0x1010..0x1020.
    uint64_t start = cursor.address(unit.address_size);
    uint64_t end = cursor.address(unit.address_size);
    if (!cursor.ok()) return Status::truncated;
    if (start == 0 && end == 0) return Status::ok;
    if (start == base_marker) base = end;
    else add_range(base + start, base + end, out);
  }
}

Status read_range_list(const DebugSections& sections, const Unit& unit, uint64_t offset,
                       std::vector<AddressRange>& out) {
  // Each entry starts with a kind byte; base starts as the unit's base address, and base-address
  // entries change it only for the offset_pair entries after them.
  ByteCursor cursor(sections.rnglists, sections.big_endian, offset);
  uint64_t base = unit.base_address;
  while (true) {
    uint8_t kind = cursor.u8();
    if (!cursor.ok()) return Status::truncated;
    uint64_t start = 0, end = 0;
    bool ok = true;
    switch (kind) {
      case DW_RLE_end_of_list: return Status::ok;
      case DW_RLE_base_addressx: ok = indexed_address(sections, unit, cursor.uleb128(), base); break;
      case DW_RLE_startx_endx:
        ok = indexed_address(sections, unit, cursor.uleb128(), start) &&
             indexed_address(sections, unit, cursor.uleb128(), end);
        if (ok) add_range(start, end, out);
        break;
      case DW_RLE_startx_length:
        ok = indexed_address(sections, unit, cursor.uleb128(), start);
        // The length is added to the indexed start; a failed read here is caught by the cursor
        // check after the switch.
        end = start + cursor.uleb128();
        if (ok) add_range(start, end, out);
        break;
      case DW_RLE_offset_pair:
        start = cursor.uleb128();
        end = cursor.uleb128();
        add_range(base + start, base + end, out);
        break;
      case DW_RLE_base_address: base = cursor.address(unit.address_size); break;
      case DW_RLE_start_end:
        start = cursor.address(unit.address_size);
        end = cursor.address(unit.address_size);
        add_range(start, end, out);
        break;
      case DW_RLE_start_length:
        start = cursor.address(unit.address_size);
        end = start + cursor.uleb128();
        add_range(start, end, out);
        break;
      // An unknown kind stops the list; ranges appended before it stay in out.
      default: return Status::bad_form;
    }
    // A failed read and a failed .debug_addr lookup are both reported as truncated.
    if (!cursor.ok() || !ok) return Status::truncated;
  }
}

}  // namespace

Status read_ranges(const DebugSections& sections, const Unit& unit, const AttributeValue& value,
                   std::vector<AddressRange>& out) {
  if (value.form == DW_FORM_rnglistx) {
    ByteCursor table(sections.rnglists, sections.big_endian);
    // The slot offset rnglists_base + index * offset_size must fit in 64 bits. For example, base
    // 0x0c, index 2 and offset_size 4 put the slot at 0x14.
    if (value.value > (UINT64_MAX - unit.rnglists_base) / unit.offset_size) return Status::truncated;
    table.seek(unit.rnglists_base + value.value * unit.offset_size);
    uint64_t relative = table.read_unsigned(unit.offset_size);
    // The slot holds an offset relative to rnglists_base, so a slot value of 0x20 with base 0x0c
    // starts the list at 0x2c; that sum must fit in 64 bits too.
    if (!table.ok() || relative > UINT64_MAX - unit.rnglists_base) return Status::truncated;
    return read_range_list(sections, unit, unit.rnglists_base + relative, out);
  }
  uint64_t offset;
  if (value.form == DW_FORM_sec_offset || value.form == DW_FORM_data4 || value.form == DW_FORM_data8) {
    offset = value.value;
  } else {
    return Status::bad_form;
  }
  // The unit's version picks the section: from 5 on the offset is into .debug_rnglists, before
  // that into .debug_ranges.
  return unit.version >= 5 ? read_range_list(sections, unit, offset, out)
                           : read_old_ranges(sections, unit, offset, out);
}

}  // namespace xof_dwarf

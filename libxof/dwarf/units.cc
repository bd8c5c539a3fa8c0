// Unit headers, abbreviation tables and attribute values.
#include "units.h"

#include <algorithm>

#include "dwarf_constants.h"

namespace xof_dwarf {
namespace {

// base + index * width, or false when that leaves 64 bits.
bool indexed_offset(uint64_t base, uint64_t index, uint64_t width, uint64_t& out) {
  // A check that divides instead of multiplying cannot itself overflow. With base UINT64_MAX - 7
  // and width 8, index 0 passes but index 1 fails, because (7 / 8) is 0. The width must not be
  // zero.
  if (index > (UINT64_MAX - base) / width) return false;
  out = base + index * width;
  return true;
}

}  // namespace

// find tries slot code - 1 first, then falls back to a binary search, which relies on abbrevs
// being sorted by code as parse_abbrev_table leaves them.
const Abbrev* AbbrevTable::find(uint64_t code) const {
  // Producers number abbreviations 1, 2, 3...: try the direct slot first.
  if (code >= 1 && code <= abbrevs.size() && abbrevs[code - 1].code == code) return &abbrevs[code - 1];
  auto it = std::lower_bound(abbrevs.begin(), abbrevs.end(), code,
                             [](const Abbrev& a, uint64_t c) { return a.code < c; });
  return it != abbrevs.end() && it->code == code ? &*it : nullptr;
}

// Entries are appended to out without clearing it, and every abbreviation's specs go into the
// shared out.specs. Each one records its slice of specs as first_spec and spec_count. Only LEB128
// numbers and single bytes are read, so byte order does not matter.
Status parse_abbrev_table(Bytes section, uint64_t offset, AbbrevTable& out) {
  ByteCursor cursor(section, false, offset);
  bool sorted = true;
  while (true) {
    uint64_t code = cursor.uleb128();
    if (!cursor.ok()) return Status::truncated;
    // An abbreviation code of 0 ends the table.
    if (code == 0) break;
    Abbrev abbrev{};
    abbrev.code = code;
    uint64_t tag = cursor.uleb128();
    // Any nonzero children byte counts as true.
    abbrev.has_children = cursor.u8() != 0;
    abbrev.first_spec = uint32_t(out.specs.size());
    while (true) {
      uint64_t attribute = cursor.uleb128();
      uint64_t form = cursor.uleb128();
      if (!cursor.ok()) return Status::truncated;
      if (attribute == 0 && form == 0) break;
      // Attribute and form numbers must fit the 16-bit fields of AttributeSpec.
      if (attribute > 0xffff || form > 0xffff) return Status::bad_abbrev;
      // For implicit_const the value is stored in the abbreviation itself as a signed LEB128 that
      // follows the form.
      int64_t implicit_const = form == DW_FORM_implicit_const ? cursor.sleb128() : 0;
      out.specs.push_back({uint16_t(attribute), uint16_t(form), implicit_const});
    }
    if (tag > 0xffff) return Status::bad_abbrev;
    abbrev.tag = uint16_t(tag);
    abbrev.spec_count = uint32_t(out.specs.size() - abbrev.first_spec);
    // Any code not strictly above the previous one, including a repeat, marks the table for
    // sorting.
    if (!out.abbrevs.empty() && out.abbrevs.back().code >= code) sorted = false;
    out.abbrevs.push_back(abbrev);
  }
  if (!sorted) {
    // Only the Abbrev records move, so their first_spec indexes into the unmoved specs stay valid.
    std::stable_sort(out.abbrevs.begin(), out.abbrevs.end(),
                     [](const Abbrev& a, const Abbrev& b) { return a.code < b.code; });
  }
  return Status::ok;
}

// A 32-bit length of 0xffffffff switches to a 64-bit length and 8-byte offsets, and 0xfffffff0 to
// 0xfffffffe are refused. end counts from just after the length field: a unit at 0 with 32-bit
// length 0x40 ends at 0x44.
Status parse_unit_header(ByteCursor& cursor, Unit& out) {
  out.offset = cursor.offset();
  uint64_t length = cursor.u32();
  out.offset_size = 4;
  if (length == 0xffffffff) {
    length = cursor.u64();
    out.offset_size = 8;
  } else if (length >= 0xfffffff0) {
    return Status::bad_header;
  }
  if (!cursor.ok() || length > cursor.remaining()) return Status::truncated;
  out.end = cursor.offset() + length;
  out.version = cursor.u16();
  if (!cursor.ok()) return Status::truncated;
  if (out.version < 2 || out.version > 5) return Status::bad_version;
  // From version 5 on the header holds unit_type, address_size, then abbrev_offset; older versions
  // have abbrev_offset before address_size and are treated as compile units.
  if (out.version >= 5) {
    out.unit_type = cursor.u8();
    out.address_size = cursor.u8();
    out.abbrev_offset = cursor.read_unsigned(out.offset_size);
    switch (out.unit_type) {
      // These extra fields are read only to step the cursor past them; their values are dropped.
      case DW_UT_skeleton:
      case DW_UT_split_compile:
        cursor.u64();  // the split unit's identifier
        break;
      case DW_UT_type:
      case DW_UT_split_type:
        cursor.u64();  // type signature
        cursor.read_unsigned(out.offset_size);
        break;
      default:
        break;
    }
  } else {
    out.unit_type = DW_UT_compile;
    out.abbrev_offset = cursor.read_unsigned(out.offset_size);
    out.address_size = cursor.u8();
  }
  // The header must lie within the unit's declared length.
  if (!cursor.ok() || cursor.offset() > out.end) return Status::truncated;
  // Only 1, 2, 4 or 8 are accepted, which also keeps the address width used by indexed_address
  // from being zero.
  if (out.address_size != 1 && out.address_size != 2 && out.address_size != 4 && out.address_size != 8)
    return Status::bad_header;
  out.first_die = cursor.offset();
  return Status::ok;
}

bool read_attribute(ByteCursor& cursor, const Unit& unit, uint16_t form, int64_t implicit_const,
                    AttributeValue& out) {
  // Resetting out keeps block or string fields from an earlier read from leaking into this one.
  out = AttributeValue{};
  // Each DW_FORM_indirect consumes input, so this loop ends with the bytes.
  while (form == DW_FORM_indirect) {
    uint64_t actual = cursor.uleb128();
    // The chosen form must fit 16 bits, and a nested implicit_const is refused.
    if (!cursor.ok() || actual > 0xffff || actual == DW_FORM_implicit_const) return false;
    form = uint16_t(actual);
  }
  out.form = form;
  switch (form) {
    case DW_FORM_addr: out.value = cursor.address(unit.address_size); break;
    // For the block forms the length is read first, then that many bytes are taken.
    case DW_FORM_block1: out.block = cursor.block(cursor.u8()); break;
    case DW_FORM_block2: out.block = cursor.block(cursor.u16()); break;
    case DW_FORM_block4: out.block = cursor.block(cursor.u32()); break;
    case DW_FORM_block:
    case DW_FORM_exprloc: out.block = cursor.block(cursor.uleb128()); break;
    case DW_FORM_data1:
    case DW_FORM_ref1:
    case DW_FORM_flag:
    case DW_FORM_strx1:
    case DW_FORM_addrx1: out.value = cursor.u8(); break;
    case DW_FORM_data2:
    case DW_FORM_ref2:
    case DW_FORM_strx2:
    case DW_FORM_addrx2: out.value = cursor.u16(); break;
    case DW_FORM_strx3:
    case DW_FORM_addrx3: out.value = cursor.read_unsigned(3); break;
    case DW_FORM_data4:
    case DW_FORM_ref4:
    case DW_FORM_ref_sup4:
    case DW_FORM_strx4:
    case DW_FORM_addrx4: out.value = cursor.u32(); break;
    case DW_FORM_data8:
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8:
    case DW_FORM_ref_sup8: out.value = cursor.u64(); break;
    // data16 is kept as a 16-byte block because value holds only 64 bits.
    case DW_FORM_data16: out.block = cursor.block(16); break;
    case DW_FORM_string: out.string = cursor.cstring(); break;
    // The signed value is kept as its two's-complement bits, so -1 is stored as UINT64_MAX.
    case DW_FORM_sdata: out.value = uint64_t(cursor.sleb128()); break;
    case DW_FORM_udata:
    case DW_FORM_ref_udata:
    case DW_FORM_strx:
    case DW_FORM_addrx:
    case DW_FORM_loclistx:
    case DW_FORM_rnglistx:
    case DW_FORM_GNU_addr_index:
    case DW_FORM_GNU_str_index: out.value = cursor.uleb128(); break;
    case DW_FORM_ref_addr:
      // In version 2 ref_addr has the width of an address; later versions give it the offset size.
      out.value = cursor.read_unsigned(unit.version <= 2 ? unit.address_size : unit.offset_size);
      break;
    case DW_FORM_strp:
    case DW_FORM_line_strp:
    case DW_FORM_sec_offset:
    case DW_FORM_strp_sup:
    case DW_FORM_GNU_ref_alt:
    case DW_FORM_GNU_strp_alt: out.value = cursor.read_unsigned(unit.offset_size); break;
    // flag_present and implicit_const consume no bytes: one is always 1, the other comes from the
    // abbreviation.
    case DW_FORM_flag_present: out.value = 1; break;
    case DW_FORM_implicit_const: out.value = uint64_t(implicit_const); break;
    // An unknown form returns false, since its size is unknown and the cursor cannot step past it.
    default: return false;
  }
  return true;
}

bool is_address_form(uint16_t form) {
  switch (form) {
    case DW_FORM_addr:
    case DW_FORM_addrx:
    case DW_FORM_addrx1:
    case DW_FORM_addrx2:
    case DW_FORM_addrx3:
    case DW_FORM_addrx4:
    case DW_FORM_GNU_addr_index: return true;
    default: return false;
  }
}

// The entry lies at addr_base + index * address_size in .debug_addr. For example, addr_base 8,
// size 8 and index 3 give offset 32.
bool indexed_address(const DebugSections& sections, const Unit& unit, uint64_t index, uint64_t& out) {
  uint64_t offset;
  if (!indexed_offset(unit.addr_base, index, unit.address_size, offset)) return false;
  ByteCursor cursor(sections.addr, sections.big_endian, offset);
  out = cursor.address(unit.address_size);
  return cursor.ok();
}

bool attribute_address(const DebugSections& sections, const Unit& unit, const AttributeValue& value,
                       uint64_t& out) {
  // A DW_FORM_addr value is already the address; the other address forms hold an index into
  // .debug_addr.
  if (value.form == DW_FORM_addr) {
    out = value.value;
    return true;
  }
  if (!is_address_form(value.form)) return false;
  return indexed_address(sections, unit, value.value, out);
}

bool attribute_string(const DebugSections& sections, const Unit& unit, const AttributeValue& value,
                      std::string_view& out) {
  switch (value.form) {
    case DW_FORM_string: out = value.string; return true;
    case DW_FORM_strp: return string_at(sections.str, value.value, out);
    case DW_FORM_line_strp: return string_at(sections.line_str, value.value, out);
    case DW_FORM_strx:
    case DW_FORM_strx1:
    case DW_FORM_strx2:
    case DW_FORM_strx3:
    case DW_FORM_strx4:
    case DW_FORM_GNU_str_index: {
      uint64_t slot;
      // The index picks a slot in .debug_str_offsets, and the slot holds the string's .debug_str
      // offset. With base 8, offset_size 4 and index 2, the slot is at 16.
      if (!indexed_offset(unit.str_offsets_base, value.value, unit.offset_size, slot)) return false;
      ByteCursor cursor(sections.str_offsets, sections.big_endian, slot);
      uint64_t offset = cursor.read_unsigned(unit.offset_size);
      return cursor.ok() && string_at(sections.str, offset, out);
    }
    default: return false;
  }
}

bool attribute_reference(const Unit& unit, const AttributeValue& value, uint64_t& out) {
  switch (value.form) {
    case DW_FORM_ref1:
    case DW_FORM_ref2:
    case DW_FORM_ref4:
    case DW_FORM_ref8:
    case DW_FORM_ref_udata:
      // Unit-relative references must fall inside the unit measured from its header. A unit at
      // 0x100 ending at 0x180 turns 0x20 into 0x120 and refuses 0x80.
      if (value.value >= unit.end - unit.offset) return false;
      out = unit.offset + value.value;
      return true;
    // A ref_addr value is already an offset into .debug_info and is passed through as read.
    case DW_FORM_ref_addr: out = value.value; return true;
    default: return false;
  }
}

// Only the data forms, sdata, udata and implicit_const count as constants; for sdata the result is
// the stored bit pattern.
bool attribute_constant(const AttributeValue& value, uint64_t& out) {
  switch (value.form) {
    case DW_FORM_data1:
    case DW_FORM_data2:
    case DW_FORM_data4:
    case DW_FORM_data8:
    case DW_FORM_sdata:
    case DW_FORM_udata:
    case DW_FORM_implicit_const:
      out = value.value;
      return true;
    default: return false;
  }
}

}  // namespace xof_dwarf

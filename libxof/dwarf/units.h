// Units, abbreviations and attribute values of .debug_info: the pieces the
// line and function indexes are built from.  Internal to the reader.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "byte_cursor.h"
#include "xof_dwarf.h"

namespace xof_dwarf {

struct AttributeSpec {
  uint16_t attribute;
  uint16_t form;
  int64_t implicit_const;
};

struct Abbrev {
  uint64_t code;
  uint16_t tag;
  bool has_children;
  uint32_t first_spec;
  uint32_t spec_count;
};

struct AbbrevTable {
  std::vector<Abbrev> abbrevs;  // by code
  std::vector<AttributeSpec> specs;

  const Abbrev* find(uint64_t code) const;
};

Status parse_abbrev_table(Bytes section, uint64_t offset, AbbrevTable& out);

struct Unit {
  uint64_t offset = 0;     // of the unit header
  uint64_t end = 0;        // just past the unit
  uint64_t first_die = 0;
  uint64_t abbrev_offset = 0;
  uint16_t version = 0;
  uint8_t unit_type = 0;
  uint8_t address_size = 0;
  uint8_t offset_size = 4;
  const AbbrevTable* abbrevs = nullptr;
  uint64_t str_offsets_base = 0;
  uint64_t addr_base = 0;
  uint64_t rnglists_base = 0;
  uint64_t base_address = 0;
  int32_t line_table = -1;  // index into the object's line tables
  std::string_view comp_dir;
};

// Reads the header of the unit at the cursor; the cursor ends on its first DIE.
Status parse_unit_header(ByteCursor& cursor, Unit& out);

// One attribute as read: `value` holds constants, offsets, references,
// indexes and addresses; `block` blocks and expressions; `string` inline
// strings.
struct AttributeValue {
  uint16_t form = 0;
  uint64_t value = 0;
  Bytes block;
  std::string_view string;
};

// Reads a value of `form` (following DW_FORM_indirect); false for a form
// the reader does not know, which leaves the rest of the DIE unreadable.
bool read_attribute(ByteCursor& cursor, const Unit& unit, uint16_t form, int64_t implicit_const,
                    AttributeValue& out);

bool is_address_form(uint16_t form);
bool attribute_address(const DebugSections& sections, const Unit& unit, const AttributeValue& value,
                       uint64_t& out);
bool attribute_string(const DebugSections& sections, const Unit& unit, const AttributeValue& value,
                      std::string_view& out);
// A reference as an offset into .debug_info.
bool attribute_reference(const Unit& unit, const AttributeValue& value, uint64_t& out);
bool attribute_constant(const AttributeValue& value, uint64_t& out);
// An address from .debug_addr by index.
bool indexed_address(const DebugSections& sections, const Unit& unit, uint64_t index, uint64_t& out);

struct AddressRange {
  uint64_t low;
  uint64_t high;
};

// The ranges a DW_AT_ranges value names, appended to `out`.
Status read_ranges(const DebugSections& sections, const Unit& unit, const AttributeValue& value,
                   std::vector<AddressRange>& out);

}  // namespace xof_dwarf

// Line-number programs of DWARF versions 2 to 5: the header with its
// directory and file tables, then the state machine that expands the
// program into rows.
#include <algorithm>

#include "dwarf_constants.h"
#include "units.h"

namespace xof_dwarf {
namespace {

// Only a leading '/' counts as absolute.
bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string join_path(std::string_view directory, std::string_view name) {
  // join_path("src", "a.c") gives "src/a.c"; join_path("src/", "/x.c") gives "/x.c".
  if (directory.empty() || is_absolute(name)) return std::string(name);
  std::string path(directory);
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string resolve_path(const LineTable& table, const FileEntry& file, std::string_view comp_dir) {
  if (is_absolute(file.name)) return std::string(file.name);
  std::string_view directory;
  // Version 5 numbers directories from 0; earlier versions from 1, with 0 or an out-of-range index
  // leaving the directory empty.
  if (table.version >= 5) {
    if (file.directory < table.directories.size()) directory = table.directories[file.directory];
  } else if (file.directory != 0 && file.directory <= table.directories.size()) {
    directory = table.directories[file.directory - 1];
  }
  // Version 4, directory 1 "inc", name "a.h" and comp_dir "/work" give "/work/inc/a.h"; an empty
  // directory yields "/work/a.h".
  if (!is_absolute(directory) && !comp_dir.empty()) return join_path(join_path(comp_dir, directory), file.name);
  return join_path(directory, file.name);
}

struct EntryFormat {
  uint64_t content_type;
  uint16_t form;
};

// Reads a version-5 entry format description.
bool read_formats(ByteCursor& cursor, std::vector<EntryFormat>& formats) {
  // The number of formats is a single byte.
  uint8_t count = cursor.u8();
  for (uint8_t i = 0; i < count && cursor.ok(); ++i) {
    uint64_t type = cursor.uleb128();
    uint64_t form = cursor.uleb128();
    // These two forms are refused, along with any form number too wide for 16 bits.
    if (form > 0xffff || form == DW_FORM_implicit_const || form == DW_FORM_indirect) return false;
    formats.push_back({type, uint16_t(form)});
  }
  return cursor.ok();
}

// Reads `count` version-5 entries of `formats`; each must take some bytes,
// so a lying count runs out of header instead of looping.
Status read_entries(ByteCursor& cursor, uint64_t header_end, const DebugSections& sections, const Unit& unit,
                    const std::vector<EntryFormat>& formats, bool files, LineTable& out) {
  uint64_t count = cursor.uleb128();
  if (!cursor.ok()) return Status::truncated;
  // Entries with no format would read no bytes at all.
  if (count > 0 && formats.empty()) return Status::bad_header;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t start = cursor.offset();
    FileEntry entry;
    for (const EntryFormat& format : formats) {
      AttributeValue value;
      if (!read_attribute(cursor, unit, format.form, 0, value)) return Status::bad_form;
      switch (format.content_type) {
        case DW_LNCT_path:
          // The path may be an offset into a string section, hence the sections argument.
          if (!attribute_string(sections, unit, value, entry.name)) return Status::truncated;
          break;
        case DW_LNCT_directory_index:
          if (!attribute_constant(value, entry.directory)) return Status::bad_form;
          break;
        case DW_LNCT_MD5:
          if (value.block.size() != 16) return Status::bad_form;
          std::copy(value.block.begin(), value.block.end(), entry.md5);
          entry.has_md5 = true;
          break;
        default: break;
      }
    }
    // Every entry has to end within the header, before the line program starts.
    if (!cursor.ok() || cursor.offset() > header_end) return Status::truncated;
    if (cursor.offset() == start) return Status::bad_header;
    // A directory entry keeps only its path.
    if (files) out.files.push_back(std::move(entry));
    else out.directories.push_back(entry.name);
  }
  return Status::ok;
}

// Versions 2 to 4: a list of directory strings, then a list of file records, each list ending at
// an empty string.
Status read_old_tables(ByteCursor& cursor, uint64_t header_end, LineTable& out) {
  while (true) {
    std::string_view directory = cursor.cstring();
    if (!cursor.ok() || cursor.offset() > header_end) return Status::truncated;
    if (directory.empty()) break;
    out.directories.push_back(directory);
  }
  while (true) {
    FileEntry entry;
    entry.name = cursor.cstring();
    if (!cursor.ok() || cursor.offset() > header_end) return Status::truncated;
    if (entry.name.empty()) break;
    // A 1-based directory index, where 0 means no directory; resolve_path applies this.
    entry.directory = cursor.uleb128();
    cursor.uleb128();  // modification time
    cursor.uleb128();  // length
    if (!cursor.ok() || cursor.offset() > header_end) return Status::truncated;
    out.files.push_back(std::move(entry));
  }
  return Status::ok;
}

struct Header {
  uint8_t min_inst_length;
  uint8_t max_ops_per_inst;
  bool default_is_stmt;
  int8_t line_base;
  uint8_t line_range;
  uint8_t opcode_base;
  // Entry i holds the number of ULEB128 operands taken by standard opcode i + 1.
  std::vector<uint8_t> standard_lengths;
};

class LineMachine {
 public:
  LineMachine(const Header& header, LineTable& table) : header_(header), table_(table) { reset(); }

  // Restores the row to its defaults, with is_stmt taken from the header; run after each
  // end_sequence.
  void reset() {
    row_ = LineRow{};
    row_.is_stmt = header_.default_is_stmt;
  }
  // After a row is emitted, address, line, file and column carry over, while the discriminator and
  // the one-row flags are cleared.
  void emit() {
    table_.rows.push_back(row_);
    row_.discriminator = 0;
    row_.basic_block = row_.prologue_end = row_.epilogue_begin = false;
  }
  // With several operations per instruction, the advance is counted in operations: min_inst_length
  // 4, max_ops 3, op_index 2 and an advance of 4 give total 6, so the address grows by 8 and
  // op_index becomes 0.
  void advance(uint64_t operation_advance) {
    if (header_.max_ops_per_inst == 1) {
      row_.address += header_.min_inst_length * operation_advance;
      return;
    }
    uint64_t total = row_.op_index + operation_advance;
    row_.address += header_.min_inst_length * (total / header_.max_ops_per_inst);
    row_.op_index = uint32_t(total % header_.max_ops_per_inst);
  }
  // With opcode_base 13, line_base -5 and line_range 14, opcode 75 gives adjusted 62: the address
  // advances by 4 operations and the line by -5 + 6 = 1.
  void special(uint8_t opcode) {
    uint8_t adjusted = opcode - header_.opcode_base;
    advance(adjusted / header_.line_range);
    // A negative step wraps in the unsigned line, which has the same effect as subtracting.
    row_.line += uint32_t(int32_t(header_.line_base) + adjusted % header_.line_range);
    emit();
  }
  LineRow& row() { return row_; }

 private:
  const Header& header_;
  LineTable& table_;
  LineRow row_;
};

Status run_program(ByteCursor& cursor, const Header& header, uint8_t address_size, LineTable& table) {
  LineMachine machine(header, table);
  LineRow& row = machine.row();
  // The program runs up to the end of this table, as given by its unit length.
  while (cursor.offset() < table.end) {
    uint8_t opcode = cursor.u8();
    if (opcode >= header.opcode_base) {
      machine.special(opcode);
      continue;
    }
    if (opcode == 0) {
      uint64_t length = cursor.uleb128();
      // The extended operation must fit inside the table.
      if (!cursor.ok() || length > table.end - cursor.offset()) return Status::truncated;
      uint64_t next = cursor.offset() + length;
      // A zero length has no sub-opcode byte, so there is nothing to read.
      if (length == 0) continue;
      uint8_t extended = cursor.u8();
      switch (extended) {
        case DW_LNE_end_sequence:
          row.end_sequence = true;
          machine.emit();
          machine.reset();
          break;
        case DW_LNE_set_address: {
          // The length counts the sub-opcode byte, so a length of 9 carries an 8-byte address; an
          // address_size of 0 accepts any width.
          uint64_t width = length - 1;
          if (address_size != 0 && width != address_size) return Status::bad_header;
          row.address = cursor.address(unsigned(width));
          row.op_index = 0;
          break;
        }
        case DW_LNE_define_file: {
          FileEntry entry;
          entry.name = cursor.cstring();
          entry.directory = cursor.uleb128();
          cursor.uleb128();
          cursor.uleb128();
          // Files defined in the program are added after the header's files, so their numbers
          // continue from there.
          table.files.push_back(std::move(entry));
          break;
        }
        case DW_LNE_set_discriminator: row.discriminator = uint32_t(cursor.uleb128()); break;
        default: break;
      }
      // Seeking to next skips any operands not read, including those of unknown extended ops;
      // reading past next counts as corrupt.
      if (!cursor.ok() || cursor.offset() > next) return Status::truncated;
      cursor.seek(next);
      continue;
    }
    switch (opcode) {
      case DW_LNS_copy: machine.emit(); break;
      case DW_LNS_advance_pc: machine.advance(cursor.uleb128()); break;
      // The signed step is cast to unsigned, so a negative value moves the line back.
      case DW_LNS_advance_line: row.line += uint32_t(cursor.sleb128()); break;
      case DW_LNS_set_file: row.file = uint32_t(cursor.uleb128()); break;
      case DW_LNS_set_column: row.column = uint32_t(cursor.uleb128()); break;
      case DW_LNS_negate_stmt: row.is_stmt = !row.is_stmt; break;
      case DW_LNS_set_basic_block: row.basic_block = true; break;
      // Advances the address as special opcode 255 would, but leaves the line alone: opcode_base
      // 13 and line_range 14 give 242 / 14 = 17 operations.
      case DW_LNS_const_add_pc: machine.advance((255 - header.opcode_base) / header.line_range); break;
      case DW_LNS_fixed_advance_pc:
        // A fixed advance is in bytes, not scaled by min_inst_length, and resets op_index.
        row.address += cursor.u16();
        row.op_index = 0;
        break;
      case DW_LNS_set_prologue_end: row.prologue_end = true; break;
      case DW_LNS_set_epilogue_begin: row.epilogue_begin = true; break;
      case DW_LNS_set_isa: row.isa = uint32_t(cursor.uleb128()); break;
      default:
        // An opcode this reader does not know: skip its operands.
        for (uint8_t i = 0; i < header.standard_lengths[opcode - 1]; ++i) cursor.uleb128();
        break;
    }
    if (!cursor.ok()) return Status::truncated;
  }
  return cursor.ok() ? Status::ok : Status::truncated;
}

}  // namespace

// first_file is 0 in version 5 and 1 before it; a number outside the table gives null.
const FileEntry* LineTable::file(uint64_t number) const {
  if (number < first_file || number - first_file >= files.size()) return nullptr;
  return &files[number - first_file];
}

Status parse_line_table(const DebugSections& sections, uint64_t offset, std::string_view comp_dir,
                        uint8_t address_size, LineTable& out) {
  out = LineTable{};
  out.offset = offset;
  ByteCursor cursor(sections.line, sections.big_endian, offset);
  uint64_t length = cursor.u32();
  uint8_t offset_size = 4;
  // 0xffffffff marks the 64-bit format, with the real length in the next 8 bytes; values from
  // 0xfffffff0 to 0xfffffffe are reserved.
  if (length == 0xffffffff) {
    length = cursor.u64();
    offset_size = 8;
  } else if (length >= 0xfffffff0) {
    return Status::bad_header;
  }
  if (!cursor.ok() || length > cursor.remaining()) return Status::truncated;
  // end is the first byte after this table, since the length excludes the length field itself.
  out.end = cursor.offset() + length;
  out.version = cursor.u16();
  if (!cursor.ok()) return Status::truncated;
  if (out.version < 2 || out.version > 5) return Status::bad_version;
  out.first_file = out.version >= 5 ? 0 : 1;
  out.address_size = address_size;
  if (out.version >= 5) {
    // A version-5 header carries its own address size, which must agree with the unit's when the
    // caller supplies one.
    out.address_size = cursor.u8();
    cursor.u8();  // segment selector size
    if (address_size != 0 && out.address_size != address_size) return Status::bad_header;
  }
  // header_length is as wide as an offset, so 4 or 8 bytes; the program starts where it points,
  // which lets unknown header fields be skipped.
  uint64_t header_length = cursor.read_unsigned(offset_size);
  if (!cursor.ok() || header_length > out.end - cursor.offset()) return Status::truncated;
  uint64_t program = cursor.offset() + header_length;

  Header header{};
  header.min_inst_length = cursor.u8();
  // The maximum number of operations per instruction only exists from version 4 on.
  header.max_ops_per_inst = out.version >= 4 ? cursor.u8() : 1;
  header.default_is_stmt = cursor.u8() != 0;
  header.line_base = int8_t(cursor.u8());
  header.line_range = cursor.u8();
  header.opcode_base = cursor.u8();
  if (!cursor.ok()) return Status::truncated;
  // line_range and max_ops_per_inst are divisors in LineMachine, so zero is refused here.
  if (header.line_range == 0 || header.opcode_base == 0 || header.max_ops_per_inst == 0)
    return Status::bad_header;
  // One operand count for each standard opcode 1 to opcode_base - 1.
  for (int i = 1; i < header.opcode_base; ++i) header.standard_lengths.push_back(cursor.u8());
  if (!cursor.ok() || cursor.offset() > program) return Status::truncated;

  Status status;
  if (out.version >= 5) {
    // The entries' string and address forms read like a unit's.
    Unit unit;
    unit.version = out.version;
    unit.offset_size = offset_size;
    unit.address_size = out.address_size;
    std::vector<EntryFormat> formats;
    if (!read_formats(cursor, formats)) return Status::bad_header;
    // Version 5 gives the directory formats and entries first, then the file formats and entries.
    status = read_entries(cursor, program, sections, unit, formats, false, out);
    if (status != Status::ok) return status;
    formats.clear();
    if (!read_formats(cursor, formats)) return Status::bad_header;
    status = read_entries(cursor, program, sections, unit, formats, true, out);
  } else {
    status = read_old_tables(cursor, program, out);
  }
  if (status != Status::ok) return status;

  // Jumps to where header_length says the program starts, past any header bytes not read.
  cursor.seek(program);
  status = run_program(cursor, header, out.address_size, out);
  // Paths are resolved even when the program failed partway, so the rows already read can still
  // name their files.
  for (FileEntry& file : out.files) file.path = resolve_path(out, file, comp_dir);
  return status;
}

}  // namespace xof_dwarf

// The DWARF reader of libxof: line programs (versions 2 to 5), nearest-line
// lookup, function names and inline chains, and decompression of compressed
// debugging sections.
//
// It works on section bytes that the caller has read and relocated: for a
// relocatable object the caller applies the relocations of the debugging
// sections (placing each code section at its own address) before handing
// the bytes over.  Every offset and length read from the bytes is checked;
// malformed input gives a Status, never a read outside the spans.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xof_dwarf {

using Bytes = std::span<const uint8_t>;

enum class Status : uint8_t {
  ok,
  truncated,        // a length, offset or string runs past its section
  bad_version,      // a unit or line table of a version not read here
  bad_header,       // a header field that cannot be right
  bad_form,         // an attribute form that is unknown or misplaced
  bad_abbrev,       // a missing or malformed abbreviation
  bad_compression,  // a compressed section that is corrupt or of an unknown kind
};

const char* status_text(Status status);

// The debugging sections of one object, already decompressed and relocated.
// Absent sections stay empty.
struct DebugSections {
  Bytes info, abbrev, line, str, line_str, str_offsets, addr, ranges, rnglists;
  bool big_endian = false;

  // The member that holds the section named ".debug_X" (or ".zdebug_X");
  // null for a section the reader does not use.
  Bytes* slot(std::string_view section_name);
};

// ---- compressed sections ----

enum class Compression : uint8_t {
  none,
  elf_header,  // SHF_COMPRESSED: an ELF compression header, then a zlib stream
  zdebug,      // a ".zdebug" section: "ZLIB", the size (8 bytes big-endian), a zlib stream
};

Compression compression_of(std::string_view section_name, bool shf_compressed);

// Inflates `bytes` into `out`.  `elf64` and `big_endian` describe the ELF
// compression header of the elf_header kind.  A size that the stream does
// not deliver, or that no zlib stream of this length could expand to, fails.
Status decompress(Compression kind, Bytes bytes, bool elf64, bool big_endian,
                  std::vector<uint8_t>& out);

// ---- line tables ----

struct FileEntry {
  std::string_view name;    // as stored in the table
  uint64_t directory = 0;   // index into LineTable::directories
  std::string path;         // directory (and compilation directory) joined with the name
  bool has_md5 = false;
  uint8_t md5[16] = {};
};

struct LineRow {
  uint64_t address = 0;
  uint32_t file = 1;        // file number as the program uses it
  uint32_t line = 1;
  uint32_t column = 0;
  uint32_t discriminator = 0;
  uint32_t op_index = 0;
  uint32_t isa = 0;
  bool is_stmt = false;
  bool basic_block = false;
  bool end_sequence = false;
  bool prologue_end = false;
  bool epilogue_begin = false;
};

struct LineTable {
  uint64_t offset = 0;      // of its header in .debug_line
  uint64_t end = 0;         // offset just past it
  uint16_t version = 0;
  uint8_t address_size = 0;
  uint32_t first_file = 1;  // number of files[0]: 0 from version 5 on, 1 before
  std::vector<std::string_view> directories;
  std::vector<FileEntry> files;
  std::vector<LineRow> rows;  // in program order; each sequence ends with an end_sequence row

  // The file that `number` names, or null.
  const FileEntry* file(uint64_t number) const;
};

// Reads the line table at `offset` of .debug_line.  `comp_dir` completes
// relative directories; `address_size` is the unit's (0 when unknown: the
// table's own or its set_address operands then decide).
Status parse_line_table(const DebugSections& sections, uint64_t offset, std::string_view comp_dir,
                        uint8_t address_size, LineTable& out);

// ---- lookups over a whole object ----

// One level of a source location: for the innermost, the function that
// holds the address and the line-table location; for each outer level, the
// function that inlined the previous one and the place of that call.  The
// views stay valid while the DebugInfo and the section bytes live, and
// each non-empty one is followed by a NUL, so its data() is a C string.
struct Frame {
  std::string_view function;  // linkage name when known, else the plain name; empty if unknown
  std::string_view file;      // empty if unknown
  uint32_t line = 0;
  uint32_t column = 0;
  uint32_t discriminator = 0;
};

class DebugInfo {
 public:
  // Indexes every unit and line table.  On malformed input it returns the
  // first problem found but keeps everything read before it, so lookups
  // still answer for the sound part.
  Status load(const DebugSections& sections);

  // The frames at `address`, innermost first; false when no line row and
  // no function covers it.
  bool lookup(uint64_t address, std::vector<Frame>& frames) const;

  // The declaration place of the function or variable `name` (its linkage
  // name or plain name) that lies at `address`.
  bool symbol_line(std::string_view name, uint64_t address, Frame& out) const;

  // Every line table read, in .debug_line order of discovery.
  const std::vector<LineTable>& line_tables() const;

  DebugInfo();
  ~DebugInfo();
  DebugInfo(DebugInfo&&) noexcept;
  DebugInfo& operator=(DebugInfo&&) noexcept;

  struct Index;

 private:
  std::unique_ptr<Index> index_;
};

}  // namespace xof_dwarf

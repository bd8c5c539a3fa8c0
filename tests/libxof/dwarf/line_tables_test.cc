// Every line table of every fixture, row by row, against the line tables
// that llvm-dwarfdump prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <set>

#include "elf_sections.h"
#include "fixtures.h"

namespace {

struct DumpFile {
  std::string name;
  uint64_t directory = 0;
  std::string md5;
};

struct DumpTable {
  uint64_t offset = 0;
  unsigned version = 0;
  std::vector<std::string> directories;
  std::vector<DumpFile> files;
  std::vector<std::string> rows;
};

// Returns the text between the first and the last double quote, such as /src for a line ending in
// = "/src". If there are fewer than two quotes, the line comes back unchanged.
std::string unquote(const std::string& text) {
  size_t first = text.find('"'), last = text.rfind('"');
  return first == std::string::npos || last <= first ? text : text.substr(first + 1, last - first - 1);
}

// Callers only pass a label that the line is already known to contain. The result is everything
// after the label's first occurrence, such as 5 for "version: 5".
std::string field_after(const std::string& line, const std::string& label) {
  return line.substr(line.find(label) + label.size());
}

// The rows are compared as text in the dump's own layout, flags as a set.
std::string row_text(uint64_t address, unsigned line, unsigned column, unsigned file, unsigned isa,
                     unsigned discriminator, std::set<std::string> flags) {
  // The address is zero-padded to sixteen hex digits and followed by the five numbers, so both
  // sides render alike whatever spacing the dump used.
  char head[128];
  std::snprintf(head, sizeof head, "0x%016" PRIx64 " %u %u %u %u %u", address, line, column, file, isa,
                discriminator);
  std::string text = head;
  // The set yields flags in sorted order, so the order in which the dump printed them does not
  // affect the comparison.
  for (const std::string& flag : flags) text += " " + flag;
  return text;
}

// Works line by line, keyed by each line's prefix. A debug_line[ line opens a new table, and every
// later header, file or row line applies to the most recent table. Lines before the first table
// are skipped.
std::vector<DumpTable> parse_dump(const std::string& dump) {
  std::vector<DumpTable> tables;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("debug_line[")) {
      // The 11 characters of debug_line[ are skipped. Base-16 stoull accepts the 0x prefix and
      // stops at the closing bracket, so debug_line[0x0000002a] gives offset 0x2a.
      tables.emplace_back().offset = std::stoull(line.substr(11), nullptr, 16);
    } else if (tables.empty()) {
      continue;
    } else if (line.find("version: ") != std::string::npos && line.find("max_ops") == std::string::npos) {
      tables.back().version = std::stoul(field_after(line, "version: "));
    } else if (line.starts_with("include_directories[")) {
      tables.back().directories.push_back(unquote(line));
    } else if (line.starts_with("file_names[")) {
      tables.back().files.emplace_back();
    } else if (line.find("           name: ") == 0) {
      tables.back().files.back().name = unquote(line);
    } else if (line.find("      dir_index: ") == 0) {
      tables.back().files.back().directory = std::stoull(field_after(line, "dir_index: "));
    } else if (line.find("   md5_checksum: ") == 0) {
      tables.back().files.back().md5 = field_after(line, "md5_checksum: ");
    } else if (line.starts_with("0x")) {
      std::istringstream fields(line);
      std::string address;
      unsigned numbers[5];
      // A row is the address, then five numbers in the order row_text expects; every token after
      // them is a flag.
      fields >> address >> numbers[0] >> numbers[1] >> numbers[2] >> numbers[3] >> numbers[4];
      std::set<std::string> flags;
      for (std::string flag; fields >> flag;) flags.insert(flag);
      // The row is re-rendered through row_text, so it compares as the same text that is built
      // from the parsed table.
      tables.back().rows.push_back(row_text(std::stoull(address, nullptr, 16), numbers[0], numbers[1],
                                            numbers[2], numbers[3], numbers[4], flags));
    }
  }
  return tables;
}

// Prints each checksum byte as two lowercase hex digits. The buffer of three holds two digits plus
// the terminating NUL.
std::string md5_text(const xof_dwarf::FileEntry& file) {
  std::string text;
  char digits[3];
  for (uint8_t byte : file.md5) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

class LineTables : public testing::TestWithParam<std::string> {};

TEST_P(LineTables, EveryRowMatchesTheDump) {
  std::string path = fixture_path(GetParam());
  ElfDebugSections elf = read_elf_debug_sections(path);
  ASSERT_EQ(elf.error, "");
  xof_dwarf::DebugInfo info;
  ASSERT_EQ(info.load(elf.sections), xof_dwarf::Status::ok);

  std::vector<DumpTable> expected = parse_dump(command_output(std::string(LLVM_DWARFDUMP) + " --debug-line " + path));
  std::vector<const xof_dwarf::LineTable*> actual;
  for (const auto& table : info.line_tables()) actual.push_back(&table);
  // The tables are ordered by section offset so that they pair by position with the tables parsed
  // from the dump.
  std::sort(actual.begin(), actual.end(), [](auto* a, auto* b) { return a->offset < b->offset; });
  // Without this check, a dump that produced no tables would pass vacuously.
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(actual.size(), expected.size());

  for (size_t t = 0; t < expected.size(); ++t) {
    const DumpTable& want = expected[t];
    const xof_dwarf::LineTable& got = *actual[t];
    SCOPED_TRACE("line table at " + std::to_string(want.offset));
    EXPECT_EQ(got.offset, want.offset);
    EXPECT_EQ(got.version, want.version);
    // The counts are asserted before the loops that index got, so a shorter parsed list is never
    // read past its end.
    ASSERT_EQ(got.directories.size(), want.directories.size());
    for (size_t d = 0; d < want.directories.size(); ++d) EXPECT_EQ(got.directories[d], want.directories[d]);
    ASSERT_EQ(got.files.size(), want.files.size());
    for (size_t f = 0; f < want.files.size(); ++f) {
      EXPECT_EQ(got.files[f].name, want.files[f].name);
      EXPECT_EQ(got.files[f].directory, want.files[f].directory);
      // A file without a checksum compares as the empty string, matching a dump entry that had no
      // md5_checksum line.
      EXPECT_EQ(got.files[f].has_md5 ? md5_text(got.files[f]) : "", want.files[f].md5);
    }
    ASSERT_EQ(got.rows.size(), want.rows.size());
    for (size_t r = 0; r < want.rows.size(); ++r) {
      const xof_dwarf::LineRow& row = got.rows[r];
      std::set<std::string> flags;
      // The flag names are those the dump prints, so both rows go through the same set ordering in
      // row_text.
      if (row.is_stmt) flags.insert("is_stmt");
      if (row.basic_block) flags.insert("basic_block");
      if (row.end_sequence) flags.insert("end_sequence");
      if (row.prologue_end) flags.insert("prologue_end");
      if (row.epilogue_begin) flags.insert("epilogue_begin");
      EXPECT_EQ(row_text(row.address, row.line, row.column, row.file, row.isa, row.discriminator, flags),
                want.rows[r]);
    }
  }
}

// Each fixture name becomes the instance's test name.
INSTANTIATE_TEST_SUITE_P(Fixtures, LineTables, testing::ValuesIn(dwarf_fixtures()),
                         [](const auto& info) { return info.param; });

}  // namespace

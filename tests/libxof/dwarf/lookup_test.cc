// Nearest-line lookups and inline chains at every address of the line
// tables, against llvm-addr2line; and the declaration lines of symbols.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "elf_sections.h"
#include "fixtures.h"

namespace {

std::string location_text(const xof_dwarf::Frame& frame) {
  std::string text = frame.file.empty() ? "??" : std::string(frame.file);
  text += ":" + std::to_string(frame.line);
  if (frame.discriminator) text += " (discriminator " + std::to_string(frame.discriminator) + ")";
  return text;
}

// llvm-addr2line -a -f -i: an address line, then a function line and a
// location line per frame.
std::map<uint64_t, std::vector<std::string>> reference_frames(const std::string& path,
                                                              const std::set<uint64_t>& addresses) {
  // One list per program: the fixtures' tests may run side by side.
  std::string list = testing::TempDir() + "/addresses-" + path.substr(path.rfind('/') + 1);
  {
    std::ofstream out(list);
    for (uint64_t address : addresses) out << std::hex << "0x" << address << "\n";
  }
  std::string output = command_output(std::string(LLVM_ADDR2LINE) + " -a -f -i -e " + path + " < " + list);
  std::map<uint64_t, std::vector<std::string>> frames;
  std::istringstream in(output);
  std::vector<std::string>* current = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("0x")) current = &frames[std::stoull(line, nullptr, 16)];
    else if (current) current->push_back(line);
  }
  return frames;
}

class Lookup : public testing::TestWithParam<std::string> {};

TEST_P(Lookup, EveryRowAddressMatchesAddr2line) {
  std::string path = fixture_path(GetParam());
  ElfDebugSections elf = read_elf_debug_sections(path);
  ASSERT_EQ(elf.error, "");
  xof_dwarf::DebugInfo info;
  ASSERT_EQ(info.load(elf.sections), xof_dwarf::Status::ok);

  std::set<uint64_t> addresses;
  for (const auto& table : info.line_tables())
    for (const auto& row : table.rows)
      if (!row.end_sequence) addresses.insert(row.address);
  ASSERT_FALSE(addresses.empty());
  addresses.insert(1);  // far below the program: nothing there
  auto expected = reference_frames(path, addresses);
  ASSERT_EQ(expected.size(), addresses.size());

  std::vector<xof_dwarf::Frame> frames;
  for (uint64_t address : addresses) {
    std::vector<std::string> actual;
    if (info.lookup(address, frames)) {
      for (const auto& frame : frames) {
        actual.push_back(frame.function.empty() ? "??" : std::string(frame.function));
        actual.push_back(location_text(frame));
      }
    } else {
      actual = {"??", "??:0"};
    }
    char label[32];
    std::snprintf(label, sizeof label, "0x%" PRIx64, address);
    EXPECT_EQ(actual, expected[address]) << "at " << label;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Lookup, testing::ValuesIn(dwarf_fixtures()),
                         [](const auto& info) { return info.param; });

TEST(SymbolLine, FunctionsAndVariablesGiveTheirDeclarations) {
  ElfDebugSections elf = read_elf_debug_sections(fixture_path("program_v5_O0"));
  ASSERT_EQ(elf.error, "");
  xof_dwarf::DebugInfo info;
  ASSERT_EQ(info.load(elf.sections), xof_dwarf::Status::ok);
  // The addresses come from the line table: work's first row, and a
  // variable found through a lookup of its name would need the symbol
  // table, so the variable case asks with a wrong address and must fail.
  std::vector<xof_dwarf::Frame> frames;
  uint64_t work = 0;
  for (const auto& row : info.line_tables().front().rows) {
    if (info.lookup(row.address, frames) && frames[0].function == "work") {
      work = row.address;
      break;
    }
  }
  ASSERT_NE(work, 0u);
  xof_dwarf::Frame where;
  ASSERT_TRUE(info.symbol_line("work", work, where));
  EXPECT_TRUE(std::string(where.file).ends_with("program.c"));
  EXPECT_EQ(where.line, 9u);
  EXPECT_FALSE(info.symbol_line("pick", work, where));
  EXPECT_FALSE(info.symbol_line("table", 1, where));
}

}  // namespace

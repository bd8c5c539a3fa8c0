// Line queries through a libxof handle: relocatable objects (whose
// debugging sections libxof relocates, placing each code section apart)
// and linked programs (inline chains step by step).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "elf_sections.h"
#include "fixtures.h"
#include "handle_lines.h"

namespace {

// Opens a file through the "plugin" target and keeps its canonical symbol table. symbols stays
// empty when the file is not read as an object or has no symbol storage. The destructor closes the
// handle only if opening gave one.
struct OpenHandle {
  xof* abfd = nullptr;
  std::vector<xof_symbol*> symbols;

  explicit OpenHandle(const std::string& path) {
    xof_init();
    abfd = xof_openr(path.c_str(), "plugin");
    if (!abfd || !xof_check_format(abfd, XOF_FORMAT_OBJECT)) return;
    long storage = xof_get_symtab_upper_bound(abfd);
    if (storage <= 0) return;
    // One slot beyond the upper bound leaves room for a terminating null.
    symbols.assign(storage / sizeof(xof_symbol*) + 1, nullptr);
    long count = xof_canonicalize_symtab(abfd, symbols.data());
    // Keeps count symbols plus the null slot after them; a negative count leaves the vector empty.
    symbols.resize(count < 0 ? 0 : count + 1);
  }
  ~OpenHandle() {
    if (abfd) xof_close(abfd);
  }
};

class ObjectLines : public testing::TestWithParam<std::string> {};

TEST_P(ObjectLines, SymbolsFindTheirFunctionsAndDeclarations) {
  OpenHandle handle(fixture_path(GetParam()));
  ASSERT_NE(handle.abfd, nullptr);
  ASSERT_FALSE(handle.symbols.empty());
  auto lines = xof_dwarf::HandleLines::open(handle.abfd);
  EXPECT_EQ(lines->status(), xof_dwarf::Status::ok);

  // Declaration lines in program.c, for the symbols every build keeps.
  const std::map<std::string, unsigned> declared = {
      {"work", 9}, {"pick", 15}, {"main", 20}, {"_start", 26}, {"table", 5}, {"message", 6}, {"scratch", 7}};
  std::set<std::string> functions_seen;
  for (xof_symbol* symbol : handle.symbols) {
    // Null entries, nameless symbols and undefined ones have no line to look up.
    if (!symbol || !symbol->name || xof_is_und_section(symbol->section)) continue;
    std::string name = symbol->name;
    const char* file = nullptr;
    const char* function = nullptr;
    unsigned line = 0, discriminator = 0;
    if ((symbol->elf_info & 0xf) == 2) {  // a function
      ASSERT_TRUE(lines->nearest_line(symbol->section, handle.symbols.data(), symbol->value, &file, &function, &line,
                                      &discriminator))
          << name;
      ASSERT_NE(file, nullptr) << name;
      EXPECT_GT(line, 0u) << name;
      // At -O2 a call may be inlined at the very first instruction: the
      // outermost frame is the symbol's function.
      const char* caller_file;
      unsigned caller_line;
      // Each successful call moves one caller outward, so when the loop stops, function names the
      // outermost frame.
      while (lines->inliner_info(&caller_file, &function, &caller_line)) {
      }
      EXPECT_STREQ(function, symbol->name);
      functions_seen.insert(name);
    }
    // Data symbols in the declared list reach this point too, and are checked only through
    // find_line.
    auto expected = declared.find(name);
    if (expected == declared.end()) continue;
    ASSERT_TRUE(lines->find_line(symbol, &file, &line)) << name;
    EXPECT_TRUE(std::string(file).ends_with("program.c")) << file;
    EXPECT_EQ(line, expected->second) << name;
  }
  // All four functions must be met, so a missing function symbol fails the test.
  EXPECT_EQ(functions_seen, (std::set<std::string>{"work", "pick", "main", "_start"}));
}

// Each test is named after its object, with the last two characters of the file name dropped.
INSTANTIATE_TEST_SUITE_P(Objects, ObjectLines, testing::ValuesIn(dwarf_objects()), [](const auto& info) {
  std::string name = info.param;
  return name.substr(0, name.size() - 2);
});

TEST(ProgramLines, InlineChainsStepThroughTheCallers) {
  std::string path = fixture_path("program_v5_O2_discriminators");
  OpenHandle handle(path);
  ASSERT_NE(handle.abfd, nullptr);
  auto lines = xof_dwarf::HandleLines::open(handle.abfd);

  // The same file is read again with the direct DWARF reader, whose frames are the reference for
  // the handle's answers.
  ElfDebugSections elf = read_elf_debug_sections(path);
  xof_dwarf::DebugInfo info;
  ASSERT_EQ(info.load(elf.sections), xof_dwarf::Status::ok);
  xof_section* text = xof_get_section_by_name(handle.abfd, ".text");
  ASSERT_NE(text, nullptr);

  size_t chains = 0;
  std::vector<xof_dwarf::Frame> frames;
  for (const auto& row : info.line_tables().front().rows) {
    // Rows that end a sequence are skipped, as are addresses the reader cannot resolve.
    if (row.end_sequence || !info.lookup(row.address, frames)) continue;
    const char *file, *function;
    unsigned line, discriminator;
    // nearest_line takes an offset inside the section, so the row address is made relative to the
    // start address of .text.
    ASSERT_TRUE(lines->nearest_line(text, nullptr, row.address - text->vma, &file, &function, &line, &discriminator));
    EXPECT_EQ(std::string(function), frames[0].function);
    EXPECT_EQ(line, frames[0].line);
    EXPECT_EQ(discriminator, frames[0].discriminator);
    // Frame 0 comes from nearest_line, and each later frame from one inliner_info call in the same
    // order. Afterwards no frame may remain.
    for (size_t k = 1; k < frames.size(); ++k) {
      ASSERT_TRUE(lines->inliner_info(&file, &function, &line));
      EXPECT_EQ(std::string(function), frames[k].function);
      EXPECT_EQ(std::string(file), frames[k].file);
      EXPECT_EQ(line, frames[k].line);
    }
    EXPECT_FALSE(lines->inliner_info(&file, &function, &line));
    // Counts rows whose chain has more than two frames, that is, at least two inline levels.
    chains += frames.size() > 2;
  }
  EXPECT_GT(chains, 0u);  // the fixture inlines two levels deep somewhere
}

}  // namespace

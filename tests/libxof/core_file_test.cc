// Core files: sections made from the program headers, the notes in them,
// and the command line of the dumped process.
#include <elf.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "xof.h"

namespace {

// Fixture files come from the directory the build passes in FIXTURE_DIR.
std::string fixture(const std::string &name) { return std::string(FIXTURE_DIR) + "/" + name; }

struct CoreCase {
  const char *file;
  // Address of load1 in that fixture; the later segments are expected at fixed offsets from it.
  xof_vma base;
};

class CoreFile : public ::testing::TestWithParam<CoreCase> {};

TEST_P(CoreFile, SegmentsBecomeSections) {
  xof *abfd = xof_openr(fixture(GetParam().file).c_str(), nullptr);
  ASSERT_NE(abfd, nullptr);
  // Object detection must fail before core detection succeeds on the same handle.
  EXPECT_FALSE(xof_check_format(abfd, XOF_FORMAT_OBJECT));
  ASSERT_TRUE(xof_check_format(abfd, XOF_FORMAT_CORE)) << xof_errmsg(xof_get_error());
  struct Expected {
    const char *name;
    xof_size size;
    xof_vma vma;
    uint32_t flags;
  };
  const uint32_t loaded = XOF_SEC_ALLOC | XOF_SEC_LOAD | XOF_SEC_HAS_CONTENTS;
  // Sections are named after the program header kind and its index. A size of 0 here means the
  // loop below does not check the size, as for note0. load3 has ALLOC but neither LOAD nor
  // HAS_CONTENTS.
  const Expected expected[] = {
      {"note0", 0, 0, XOF_SEC_HAS_CONTENTS | XOF_SEC_READONLY},
      {"load1", 0x200, GetParam().base, loaded | XOF_SEC_CODE | XOF_SEC_READONLY},
      {"load2", 0x80, GetParam().base + 0x1000, loaded | XOF_SEC_DATA},
      {"load3", 0x1000, GetParam().base + 0x3000, XOF_SEC_ALLOC | XOF_SEC_READONLY},  // not dumped
  };
  ASSERT_EQ(xof_count_sections(abfd), 4u);
  xof_section *sec = xof_get_sections(abfd);
  for (const Expected &e : expected) {
    ASSERT_NE(sec, nullptr);
    EXPECT_STREQ(sec->name, e.name);
    if (e.size) EXPECT_EQ(sec->size, e.size) << e.name;
    EXPECT_EQ(sec->vma, e.vma) << e.name;
    EXPECT_EQ(sec->flags, e.flags) << e.name;
    sec = sec->next;
  }
  // The code segment's bytes, and the notes.
  unsigned char code[4];
  // Reads four bytes from offset 0x101 of load1 and checks the first and the last of them.
  ASSERT_TRUE(xof_get_section_contents(abfd, xof_get_section_by_name(abfd, "load1"), code, 0x101, 4));
  EXPECT_EQ(code[0], 1);
  EXPECT_EQ(code[3], 4);
  std::vector<uint32_t> types;
  uint64_t offset = 0;
  xof_elf_note note;
  while (xof_elf_next_note(abfd, xof_get_sections(abfd), &offset, &note) == 1) types.push_back(note.type);
  EXPECT_EQ(types, std::vector<uint32_t>({NT_PRSTATUS, NT_PRPSINFO}));
  EXPECT_STREQ(xof_core_file_failing_command(abfd), "./crash one two");
  xof_close(abfd);
}

INSTANTIATE_TEST_SUITE_P(Classes, CoreFile,
                         ::testing::Values(CoreCase{"core64", 0x400000}, CoreCase{"core32", 0x8048000}));

// A core cut short keeps what lies in the file: program headers past the
// end give no sections, a note segment past the end no command.
TEST(CoreFileTruncated, KeepsWhatIsThere) {
  std::ifstream in(fixture("core64"), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The first cut, 120 bytes, lies below 64 + 4 * 56 = 288, so no section is expected. The second,
  // 308, is past 288, so all four sections are expected, but the cut falls among the notes.
  const size_t cuts[] = {64 + 56, 64 + 4 * 56 + 20};  // inside the headers; inside the notes
  for (size_t cut : cuts) {
    std::string path = testing::TempDir() + "/core-cut";
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(cut));
    xof *abfd = xof_openr(path.c_str(), nullptr);
    ASSERT_NE(abfd, nullptr);
    ASSERT_TRUE(xof_check_format(abfd, XOF_FORMAT_CORE)) << cut;
    EXPECT_EQ(xof_core_file_failing_command(abfd), nullptr) << cut;
    unsigned char byte;
    // Every section that has a size and the contents flag must refuse even a one-byte read from
    // the cut file. With the first cut there are no sections, so the loop does nothing.
    for (xof_section *sec = xof_get_sections(abfd); sec; sec = sec->next)
      if (sec->size && (sec->flags & XOF_SEC_HAS_CONTENTS))
        EXPECT_FALSE(xof_get_section_contents(abfd, sec, &byte, 0, 1)) << sec->name;
    EXPECT_EQ(xof_count_sections(abfd), cut < 64 + 4 * 56 ? 0u : 4u);
    xof_close(abfd);
  }
}

}  // namespace

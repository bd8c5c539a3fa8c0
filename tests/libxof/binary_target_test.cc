// The binary target: a whole file as one data section with three symbols,
// only when asked for by name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "xof.h"

namespace {

// Creates the binary-target directory and its img subdirectory so names such as "img/logo.png" can
// be written. mkdir results are ignored, so a directory left by an earlier case does no harm.
// Returns the full path, which later becomes part of the expected symbol names.
std::string write_file(const std::string &name, const std::string &contents) {
  std::string dir = testing::TempDir() + "/binary-target";
  mkdir(dir.c_str(), 0755);
  mkdir((dir + "/img").c_str(), 0755);
  std::ofstream(dir + "/" + name, std::ios::binary) << contents;
  return dir + "/" + name;
}

struct Symbols {
  // The upper bound is a byte count, so dividing by the pointer size gives slots. For example, a
  // bound of 4 * sizeof(xof_symbol *) gives four slots: three symbols and the null after them.
  explicit Symbols(xof *abfd) : table(static_cast<size_t>(xof_get_symtab_upper_bound(abfd)) / sizeof(xof_symbol *)) {
    count = xof_canonicalize_symtab(abfd, table.data());
  }
  std::vector<xof_symbol *> table;
  long count;
};

struct BinaryCase {
  const char *name;
  const char *contents;
};

class BinaryTarget : public ::testing::TestWithParam<BinaryCase> {};

TEST_P(BinaryTarget, OneSectionThreeSymbols) {
  std::string contents = GetParam().contents;
  std::string path = write_file(GetParam().name, contents);
  xof *abfd = xof_openr(path.c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  // The core check must fail first; the object check on the same handle must still succeed
  // afterwards.
  EXPECT_FALSE(xof_check_format(abfd, XOF_FORMAT_CORE));
  ASSERT_TRUE(xof_check_format(abfd, XOF_FORMAT_OBJECT)) << xof_errmsg(xof_get_error());
  EXPECT_EQ(xof_get_flavour(abfd), XOF_FLAVOUR_BINARY);
  ASSERT_EQ(xof_count_sections(abfd), 1u);
  xof_section *data = xof_get_sections(abfd);
  EXPECT_STREQ(data->name, ".data");
  EXPECT_EQ(data->flags, 0x123u);
  EXPECT_EQ(data->size, contents.size());
  EXPECT_EQ(data->vma, 0u);
  EXPECT_EQ(data->lma, 0u);
  EXPECT_EQ(data->filepos, 0u);
  // The buffer has exactly the section size; for the empty file this reads zero bytes and must
  // still succeed.
  std::string read(contents.size(), '\0');
  EXPECT_TRUE(xof_get_section_contents(abfd, data, read.data(), 0, read.size()));
  EXPECT_EQ(read, contents);

  EXPECT_EQ(xof_get_symtab_upper_bound(abfd), static_cast<long>(4 * sizeof(xof_symbol *)));
  Symbols symbols(abfd);
  ASSERT_EQ(symbols.count, 3);
  EXPECT_EQ(symbols.table[3], nullptr);
  // Named after the file as it was opened, directory part included.
  std::string stem = "_binary_";
  // Every byte of the path that is not a letter or digit becomes '_'. A path "/t/a.b" gives the
  // stem "_binary__t_a_b" and the first symbol "_binary__t_a_b_start".
  for (char c : path) stem += isalnum(static_cast<unsigned char>(c)) ? c : '_';
  const struct {
    const char *suffix;
    xof_vma value;
    xof_section *section;
    char symclass;
  } expected[] = {{"start", 0, data, 'D'}, {"end", contents.size(), data, 'D'},
                  {"size", contents.size(), xof_abs_section_ptr, 'A'}};
  for (int i = 0; i < 3; ++i) {
    const xof_symbol *s = symbols.table[i];
    EXPECT_EQ(s->name, stem + "_" + expected[i].suffix);
    EXPECT_EQ(s->value, expected[i].value);
    EXPECT_EQ(s->section, expected[i].section);
    EXPECT_EQ(s->flags, XOF_SYM_GLOBAL);
    EXPECT_EQ(xof_decode_symclass(s), expected[i].symclass);
  }
  xof_close(abfd);
}

INSTANTIATE_TEST_SUITE_P(Files, BinaryTarget,
                         ::testing::Values(BinaryCase{"img/logo.png", "\x89PNG\r\n\x1a\n pixels"},
                                           BinaryCase{"empty.bin", ""}));

TEST(BinaryTargetChoice, OnlyWhenAskedFor) {
  std::string path = write_file("plain.txt", "just text\n");
  // The null target, "plugin" and "default" each fail to take a plain text file as an object, so
  // the binary target is never chosen unless named.
  for (const char *target : {static_cast<const char *>(nullptr), "plugin", "default"}) {
    xof *abfd = xof_openr(path.c_str(), target);
    ASSERT_NE(abfd, nullptr);
    EXPECT_FALSE(xof_check_format(abfd, XOF_FORMAT_OBJECT)) << (target ? target : "no target");
    EXPECT_EQ(xof_get_error(), XOF_ERR_FILE_NOT_RECOGNIZED);
    xof_close(abfd);
  }
}

}  // namespace

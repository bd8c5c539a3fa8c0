// The helpers programs get from the library: response files, argument
// vectors, names, numbers and hash tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "xof.h"

namespace {

// Copies a null-terminated argument vector into strings, stopping at the first null entry; a null
// vector itself gives an empty list, so a blank input compares equal to {} whether buildargv
// returns no words or no vector.
std::vector<std::string> words_of(char **argv) {
  std::vector<std::string> out;
  for (char **p = argv; p && *p; ++p) out.push_back(*p);
  return out;
}

TEST(BuildArgv, QuotingRules) {
  struct Case {
    const char *input;
    std::vector<std::string> words;
  };
  // Each case pairs input text with the words it must split into: quotes group spaces and protect
  // the other kind of quote, a backslash escapes the next character, a newline separates words
  // like a space, and an empty quoted pair still gives one empty word.
  const Case cases[] = {
      {"-a 'b c' d\\ e", {"-a", "b c", "d e"}},
      {"  \n\t ", {}},
      {"\"x 'y' z\" w", {"x 'y' z", "w"}},
      {"'a\"b' \\'", {"a\"b", "'"}},
      {"one\ntwo", {"one", "two"}},
      {"''", {""}},
  };
  for (const Case &c : cases) {
    char **argv = buildargv(c.input);
    EXPECT_EQ(words_of(argv), c.words) << c.input;
    // The words were already copied out by words_of, so the vector can be freed before the next
    // case.
    freeargv(argv);
  }
}

class ResponseFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the directory name keeps test processes that share one temporary directory
    // from using each other's files.
    dir_ = testing::TempDir() + "/xof_rsp_" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir_).c_str()), 0);
  }
  void TearDown() override { (void)system(("rm -rf " + dir_).c_str()); }
  std::string file(const std::string &name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // Builds a writable argv whose pointers point into args, which must outlive the call, then lets
  // expandargv rewrite both argc and the vector and copies out the result; the vector is freed
  // only if expandargv replaced it, because the original lives in local storage.
  std::vector<std::string> expand(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    char **p = argv.data();
    expandargv(&argc, &p);
    std::vector<std::string> out(p, p + argc);
    if (p != argv.data()) freeargv(p);
    return out;
  }
  std::string dir_;
};

TEST_F(ResponseFiles, ExpandNestAndLeaveMissingAlone) {
  std::string inner = file("inner", "c 'd e'");
  std::string outer = file("outer", "a @" + inner + " b");
  std::string blank = file("blank", " \n ");
  // The nested file is spliced in where its @-word stood: "a @inner b" becomes a, c, "d e", b, and
  // the quoted "d e" stays one word.
  EXPECT_EQ(expand({"prog", "@" + outer, "z"}), (std::vector<std::string>{"prog", "a", "c", "d e", "b", "z"}));
  EXPECT_EQ(expand({"prog", "@" + blank, "z"}), (std::vector<std::string>{"prog", "z"}));
  // A missing file is not an error: its @-word is passed through unchanged.
  EXPECT_EQ(expand({"prog", "@/no/such/file"}), (std::vector<std::string>{"prog", "@/no/such/file"}));
  EXPECT_EQ(expand({"@" + outer}), (std::vector<std::string>{"@" + outer}));  // the program name stays
}

TEST_F(ResponseFiles, DirectoryAndEndlessNestingAreFatal) {
  // The name set here becomes the "prog:" prefix of the fatal messages the test matches.
  xmalloc_set_program_name("prog");
  EXPECT_EXIT(expand({"prog", "@" + dir_}), ::testing::ExitedWithCode(1), "prog: error: @-file refers to a directory");
  std::string self = dir_ + "/self";
  // A file that names itself would nest forever, so expansion stops with an error after too many
  // levels.
  file("self", "@" + self);
  EXPECT_EXIT(expand({"prog", "@" + self}), ::testing::ExitedWithCode(1), "prog: error: too many @-files encountered");
}

TEST(Helpers, NamesAndStrings) {
  // The argument list ends with a null pointer, an empty string adds nothing, and the caller frees
  // the result.
  char *joined = concat("a", "bc", "", "d", nullptr);
  EXPECT_STREQ(joined, "abcd");
  free(joined);
  EXPECT_STREQ(lbasename("dir/sub/file.o"), "file.o");
  EXPECT_STREQ(lbasename("file.o"), "file.o");
  // A trailing separator leaves an empty base name, not the directory's name.
  EXPECT_STREQ(lbasename("dir/"), "");
  EXPECT_EQ(filename_cmp("a.o", "a.o"), 0);
  EXPECT_NE(filename_cmp("a.o", "A.o"), 0);
}

TEST(ScanVma, Bases) {
  struct Case {
    const char *text;
    int base;
    xof_vma value;
    const char *rest;
  };
  // With base 0 the prefix picks the base: "0x" gives 16, a leading 0 gives 8, anything else 10;
  // scanning stops at the first character that is not a digit, so "0x" alone reads as 0 and leaves
  // "x".
  const Case cases[] = {
      {"0x1f", 0, 0x1f, ""},   {"017", 0, 017, ""},     {"42", 0, 42, ""},
      {"1f", 16, 0x1f, ""},    {"0x1f", 16, 0x1f, ""},  {"12zz", 10, 12, "zz"},
      {"ffffffff00001000", 16, 0xffffffff00001000ull, ""}, {"0x", 0, 0, "x"},
  };
  for (const Case &c : cases) {
    const char *end;
    EXPECT_EQ(xof_scan_vma(c.text, &end, c.base), c.value) << c.text;
    EXPECT_STREQ(end, c.rest) << c.text;
  }
}

// Counts each visited entry in the int behind info; returning true lets the traversal go on.
bool count_entry(xof_hash_entry *, void *info) {
  ++*static_cast<int *>(info);
  return true;
}

TEST(HashTable, LookupCreateCopyGrowTraverse) {
  xof_hash_table table;
  // A starting size of 3 makes the 1000 insertions below force the table to grow.
  ASSERT_TRUE(xof_hash_table_init_n(&table, xof_hash_newfunc, sizeof(xof_hash_entry), 3));
  EXPECT_EQ(xof_hash_lookup(&table, "missing", false, false), nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) names.push_back("symbol" + std::to_string(i));
  for (const std::string &n : names) ASSERT_NE(xof_hash_lookup(&table, n.c_str(), true, true), nullptr);
  EXPECT_EQ(table.count, 1000u);
  EXPECT_GT(table.size, 3u);
  xof_hash_entry *e = xof_hash_lookup(&table, "symbol500", false, false);
  ASSERT_NE(e, nullptr);
  EXPECT_NE(e->string, names[500].c_str());  // copied
  // Looking up an existing name with create set returns the entry already there instead of adding
  // a second one.
  EXPECT_EQ(xof_hash_lookup(&table, "symbol500", true, true), e);
  int seen = 0;
  xof_hash_traverse(&table, count_entry, &seen);
  EXPECT_EQ(seen, 1000);
  xof_hash_table_free(&table);
}

TEST(Targets, DefaultListsAndErrors) {
  EXPECT_EQ(xof_init(), XOF_INTERFACE_VERSION);
  // The i486 triple makes elf32-i386 the default, which xof_find_target then returns for a null
  // name.
  ASSERT_TRUE(xof_set_default_target("i486-tarn-linux-gnu"));
  EXPECT_STREQ(xof_target_name(xof_find_target(nullptr, nullptr)), "elf32-i386");
  EXPECT_FALSE(xof_set_default_target("no-such-target"));
  EXPECT_EQ(xof_get_error(), XOF_ERR_INVALID_TARGET);
  const char **targets = xof_target_list();
  std::vector<std::string> names;
  for (const char **p = targets; *p; ++p) names.push_back(*p);
  // Only the array is freed; the names it points to are not freed here.
  free(targets);
  for (const char *want : {"elf32-i386", "elf64-x86-64", "elf32-x86-64", "binary", "plugin"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
  EXPECT_STREQ(xof_printable_arch_mach(XOF_ARCH_I386, XOF_MACH_X86_64), "i386:x86-64");
  EXPECT_STREQ(xof_errmsg(XOF_ERR_NO_MORE_ARCHIVED_FILES), "no more archived files");
}

}  // namespace

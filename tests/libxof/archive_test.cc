// Writing archives through the library and reading them back: long
// names, deterministic headers, the index built from members' symbols,
// thin archives, and damaged indexes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xof.h"

namespace {

class Archives : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps two test processes from sharing one directory.
    dir_ = testing::TempDir() + "/xof_ar_" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir_).c_str()), 0);
  }
  void TearDown() override {
    // Every handle made by the helpers is closed here. The result of removing the directory is
    // ignored.
    for (xof *h : handles_) xof_close(h);
    (void)system(("rm -rf " + dir_).c_str());
  }
  xof *memory_member(const char *name, const std::string &text) {
    // The handle has no file behind it. It must be made writable before the text is written and
    // readable again before it can be archived as a member.
    xof *m = xof_create(name, nullptr);
    EXPECT_TRUE(xof_make_writable(m));
    EXPECT_TRUE(xof_write(text.data(), text.size(), m));
    EXPECT_TRUE(xof_make_readable(m));
    handles_.push_back(m);
    return m;
  }
  xof *file_member(const char *path) {
    xof *m = xof_openr(path, nullptr);
    EXPECT_NE(m, nullptr) << path;
    handles_.push_back(m);
    return m;
  }
  bool write(const std::string &path, std::vector<xof *> members, uint32_t flags, bool thin = false,
             bool index = true) {
    // The archive is opened for the elf64-x86-64 target and switched to archive format; any
    // failure returns false before members are linked.
    xof *out = xof_openw(path.c_str(), "elf64-x86-64");
    if (!out || !xof_set_format(out, XOF_FORMAT_ARCHIVE)) return false;
    xof_set_file_flags(out, xof_get_file_flags(out) | flags);
    xof_set_thin_archive(out, thin);
    xof_set_write_armap(out, index);
    // The members are chained in the given order, with the last one's next set to null, and the
    // first becomes the head.
    for (size_t i = 0; i < members.size(); ++i)
      xof_set_archive_next(members[i], i + 1 < members.size() ? members[i + 1] : nullptr);
    xof_set_archive_head(out, members.empty() ? nullptr : members[0]);
    // The archive is written when the handle is closed, so close's result is the result of the
    // write.
    return xof_close(out);
  }
  std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
  std::vector<xof *> handles_;
};

std::vector<std::string> member_names(xof *archive) {
  std::vector<std::string> names;
  // Starting from null, each call returns the member after m. The loop ends on null, which must
  // come with the no-more-files error rather than another failure.
  xof *m = nullptr;
  while ((m = xof_openr_next_archived_file(archive, m))) names.push_back(xof_get_filename(m));
  EXPECT_EQ(xof_get_error(), XOF_ERR_NO_MORE_ARCHIVED_FILES);
  return names;
}

TEST_F(Archives, LongNamesAndDeterministicHeaders) {
  std::string path = dir_ + "/names.a";
  ASSERT_TRUE(write(path,
                    {memory_member("short.txt", "odd"), memory_member("a_name_longer_than_fifteen.txt", "even"),
                     memory_member("another_long_member_name.txt", "x")},
                    XOF_DETERMINISTIC_OUTPUT));
  std::string bytes = slurp(path);
  EXPECT_EQ(bytes.substr(0, 8), "!<arch>\n");
  // Names longer than fifteen characters go into the "//" table; "short.txt/" fits its header
  // directly.
  EXPECT_NE(bytes.find("//                                              "), std::string::npos);
  // The three-byte member "odd" is followed by one newline of padding, so the next header starts
  // on an even offset.
  EXPECT_NE(bytes.find("short.txt/      0           0     0     100644  3         `\nodd\n"), std::string::npos);

  xof *archive = xof_openr(path.c_str(), nullptr);
  ASSERT_TRUE(xof_check_format(archive, XOF_FORMAT_ARCHIVE));
  EXPECT_FALSE(xof_has_map(archive));  // text members define no symbols
  EXPECT_EQ(member_names(archive), (std::vector<std::string>{"short.txt", "a_name_longer_than_fifteen.txt",
                                                             "another_long_member_name.txt"}));
  xof *first = xof_openr_next_archived_file(archive, nullptr);
  struct stat st;
  ASSERT_EQ(xof_stat_arch_elt(first, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_mtime, 0);
  char buf[3];
  ASSERT_TRUE(xof_pread(first, buf, 3, 0));
  EXPECT_EQ(std::string(buf, 3), "odd");
  // Reading 3 bytes from offset 1 fails because only 2 bytes remain in the member.
  EXPECT_FALSE(xof_pread(first, buf, 3, 1));
  // Asking twice for the member after first returns the same handle both times.
  EXPECT_EQ(xof_openr_next_archived_file(archive, first), xof_openr_next_archived_file(archive, first));
  xof_close(archive);
}

TEST_F(Archives, TraditionalFormatCutsNames) {
  std::string path = dir_ + "/trad.a";
  ASSERT_TRUE(write(path, {memory_member("a_name_longer_than_fifteen.txt", "x")}, XOF_TRADITIONAL_FORMAT));
  xof *archive = xof_openr(path.c_str(), nullptr);
  ASSERT_TRUE(xof_check_format(archive, XOF_FORMAT_ARCHIVE));
  // The traditional format keeps only the first fifteen characters of a name.
  EXPECT_EQ(member_names(archive), std::vector<std::string>{"a_name_longer_t"});
  xof_close(archive);
}

TEST_F(Archives, IndexListsDefinedGlobalsOfObjects) {
  std::string path = dir_ + "/objects.a";
  ASSERT_TRUE(write(path, {memory_member("notes.txt", "text"), file_member(FIXTURE_DIR "/classes64.o"),
                           file_member(FIXTURE_DIR "/common32.o")},
                    0));
  xof *archive = xof_openr(path.c_str(), nullptr);
  ASSERT_TRUE(xof_check_format(archive, XOF_FORMAT_ARCHIVE));
  ASSERT_TRUE(xof_has_map(archive));
  std::map<std::string, std::string> index;
  xof_carsym *entry;
  // XOF_NO_MORE_SYMBOLS serves both as the starting point and as the end marker. Each returned
  // index names the member that defines the entry's symbol.
  for (long i = xof_get_next_mapent(archive, XOF_NO_MORE_SYMBOLS, &entry); i != XOF_NO_MORE_SYMBOLS;
       i = xof_get_next_mapent(archive, i, &entry)) {
    xof *member = xof_get_elt_at_index(archive, i);
    ASSERT_NE(member, nullptr);
    index[entry->name] = xof_get_filename(member);
  }
  // Defined globals, weak, ifunc, TLS and common symbols are indexed; locals and undefined or
  // weak-undefined references are not.
  EXPECT_EQ(index["text_global"], "classes64.o");
  EXPECT_EQ(index["weak_function"], "classes64.o");
  EXPECT_EQ(index["ifunc_symbol"], "classes64.o");
  EXPECT_EQ(index["tls_global"], "classes64.o");
  EXPECT_EQ(index["common_symbol"], "common32.o");
  EXPECT_EQ(index.count("text_local"), 0u);
  EXPECT_EQ(index.count("undefined_symbol"), 0u);
  EXPECT_EQ(index.count("weak_undefined"), 0u);
  xof_close(archive);
}

TEST_F(Archives, ThinArchivesNameTheirFiles) {
  // Relative names are stored relative to the archive's directory.
  ASSERT_EQ(system(("mkdir -p " + dir_ + "/sub").c_str()), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Working inside dir_ makes the relative member path and archive path resolve there. cwd is
  // restored before written is asserted, because a failed ASSERT would return with the process
  // still in dir_.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  std::ofstream("member.txt") << "thin member";
  std::string path = "sub/thin.a";
  bool written = write(path, {file_member("member.txt")}, 0, true);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(written);
  path = dir_ + "/" + path;
  std::string bytes = slurp(path);
  EXPECT_EQ(bytes.substr(0, 8), "!<thin>\n");
  // The member is stored as "../member.txt", relative to sub/ where the archive lives, and its
  // contents are not copied into the archive.
  EXPECT_NE(bytes.find("../member.txt/\n"), std::string::npos);
  EXPECT_EQ(bytes.find("thin member"), std::string::npos);
  xof *archive = xof_openr(path.c_str(), nullptr);
  ASSERT_TRUE(xof_check_format(archive, XOF_FORMAT_ARCHIVE));
  EXPECT_TRUE(xof_is_thin_archive(archive));
  xof *m = xof_openr_next_archived_file(archive, nullptr);
  ASSERT_NE(m, nullptr);
  // The 11 bytes are the length of "thin member", read from the file the thin archive names.
  EXPECT_EQ(xof_get_size(m), 11u);
  xof_close(archive);
}

TEST_F(Archives, SixtyFourBitIndexIsRead) {
  // The 64-bit index body holds an eight-byte big-endian entry count, one eight-byte member offset
  // and the NUL-terminated name: 20 bytes.
  std::string body = std::string(7, '\0') + '\1';  // one entry
  body += std::string(7, '\0') + '\0';             // its offset, filled in below
  body += std::string("sym") + '\0';
  // 61 bytes hold the 60-character header plus the NUL that snprintf writes.
  char header[61];
  snprintf(header, sizeof header, "%-16s%-12d%-6d%-6d%-8d%-10zu`\n", "/SYM64/", 0, 0, 0, 0, body.size());
  // Trace: 8 bytes of magic, 60 of header and 20 of body put the member at offset 88. That fits in
  // the offset's low byte, which is byte 15 in big-endian order.
  size_t member_pos = 8 + 60 + body.size();
  body[15] = static_cast<char>(member_pos);
  std::string bytes = std::string("!<arch>\n") + header + body;
  snprintf(header, sizeof header, "%-16s%-12d%-6d%-6d%-8d%-10d`\n", "ok.txt/", 0, 0, 0, 644, 4);
  bytes += std::string(header) + "fine";
  std::string path = dir_ + "/sym64.a";
  std::ofstream(path, std::ios::binary) << bytes;
  xof *archive = xof_openr(path.c_str(), nullptr);
  ASSERT_TRUE(xof_check_format(archive, XOF_FORMAT_ARCHIVE));
  xof_carsym *entry;
  ASSERT_EQ(xof_get_next_mapent(archive, XOF_NO_MORE_SYMBOLS, &entry), 0);
  EXPECT_STREQ(entry->name, "sym");
  xof *member = xof_get_elt_at_index(archive, 0);
  ASSERT_NE(member, nullptr);
  EXPECT_STREQ(xof_get_filename(member), "ok.txt");
  EXPECT_EQ(xof_get_next_mapent(archive, 0, &entry), XOF_NO_MORE_SYMBOLS);
  xof_close(archive);
}

TEST_F(Archives, DamagedIndexEntriesAreErrors) {
  // An index of one entry pointing past the end, then one member.
  std::string index_body = std::string("\0\0\0\1", 4) + std::string("\0\x0f\x42\x3f", 4) + "sym" + '\0';
  char header[61];
  snprintf(header, sizeof header, "%-16s%-12d%-6d%-6d%-8d%-10zu`\n", "/", 0, 0, 0, 0, index_body.size());
  std::string bytes = std::string("!<arch>\n") + header + index_body;
  snprintf(header, sizeof header, "%-16s%-12d%-6d%-6d%-8d%-10d`\n", "ok.txt/", 0, 0, 0, 644, 4);
  bytes += std::string(header) + "fine";
  std::string path = dir_ + "/damaged.a";
  std::ofstream(path, std::ios::binary) << bytes;
  xof *archive = xof_openr(path.c_str(), nullptr);
  ASSERT_TRUE(xof_check_format(archive, XOF_FORMAT_ARCHIVE));
  ASSERT_TRUE(xof_has_map(archive));
  // The bad entry makes only that lookup fail with a malformed-archive error; walking the members
  // still finds ok.txt.
  EXPECT_EQ(xof_get_elt_at_index(archive, 0), nullptr);
  EXPECT_EQ(xof_get_error(), XOF_ERR_MALFORMED_ARCHIVE);
  EXPECT_EQ(member_names(archive), std::vector<std::string>{"ok.txt"});
  xof_close(archive);

  // An index whose count promises more entries than it holds.
  std::string lying = std::string("!<arch>\n") + "/               0           0     0     0       8         `\n" +
                      std::string("\0\0\1\0\0\0\0\0", 8);
  std::ofstream(path, std::ios::binary) << lying;
  archive = xof_openr(path.c_str(), nullptr);
  EXPECT_FALSE(xof_check_format(archive, XOF_FORMAT_ARCHIVE));
  EXPECT_EQ(xof_get_error(), XOF_ERR_MALFORMED_ARCHIVE);
  xof_close(archive);
}

}  // namespace

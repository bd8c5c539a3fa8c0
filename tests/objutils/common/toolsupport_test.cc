// Shared tool support: mode strings, member paths, archive-aware names,
// library error texts, temporary names and file checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "toolsupport_xof.h"

namespace {

// Each case pairs a mode with its ten-character ls-style text. Special bits show as s or t when
// the matching execute bit is set and as S or T when it is not, e.g. 0102644 has setgid without
// group execute, giving -rw-r-Sr--.
TEST(ModeString, TypesAndSpecialBits) {
  struct Case {
    unsigned long mode;
    const char *text;
  };
  const Case cases[] = {
      {0104755, "-rwsr-xr-x"}, {041777, "drwxrwxrwt"}, {0100644, "-rw-r--r--"}, {0102644, "-rw-r-Sr--"},
      {0120777, "lrwxrwxrwx"}, {0020600, "crw-------"}, {0060660, "brw-rw----"}, {0010644, "prw-r--r--"},
      {0140755, "srwxr-xr-x"}, {0101000, "---------T"}, {0104644, "-rwSr--r--"},
  };
  for (const Case &c : cases) {
    // Ten characters plus the terminator, zero-filled so the text always ends.
    char buf[11] = {};
    mode_string(c.mode, buf);
    EXPECT_STREQ(buf, c.text) << std::oct << c.mode;
  }
}

// A name is refused only when a whole component is .. or the path starts with /. So a/..b and
// ..x/y pass, while a/.. and .. fail.
TEST(MemberPath, AbsoluteAndParentComponentsAreRefused) {
  const std::pair<const char *, bool> cases[] = {
      {"../x", false}, {"/etc/x", false}, {"a/../b", false}, {"a/..", false}, {"..", false},
      {"a/b", true},   {"x.o", true},     {"..x/y", true},   {"a/..b", true},  {"./a", true},
  };
  for (const auto &[name, valid] : cases) EXPECT_EQ(is_valid_archive_path(name), valid) << name;
}

class WithFiles : public ::testing::Test {
 protected:
  // A per-process directory keeps parallel runs apart. program_name is set so every expected
  // message begins with tool:.
  void SetUp() override {
    program_name = "tool";
    dir_ = testing::TempDir() + "/toolsupport_" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p " + dir_).c_str()), 0);
  }
  void TearDown() override { (void)system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
};

TEST_F(WithFiles, ArchiveAwareNames) {
  std::string member = dir_ + "/b.o";
  std::ofstream(member) << "bytes";
  // Writes b.o into a one-member archive, plain and then thin, and reads the member back to check
  // the name it reports.
  for (bool thin : {false, true}) {
    std::string archive_path = dir_ + (thin ? "/thin.a" : "/lib.a");
    xof *in = xof_openr(member.c_str(), nullptr);
    xof *out = xof_openw(archive_path.c_str(), nullptr);
    ASSERT_TRUE(xof_set_format(out, XOF_FORMAT_ARCHIVE));
    xof_set_thin_archive(out, thin);
    xof_set_archive_head(out, in);
    ASSERT_TRUE(xof_close(out));
    xof_close(in);

    xof *archive = xof_openr(archive_path.c_str(), nullptr);
    ASSERT_TRUE(xof_check_format(archive, XOF_FORMAT_ARCHIVE));
    xof *m = xof_openr_next_archived_file(archive, nullptr);
    ASSERT_NE(m, nullptr);
    if (thin)  // the member's own file name, without the archive's
      EXPECT_EQ(std::string(archive_aware_name(m)), member);
    else
      EXPECT_EQ(std::string(archive_aware_name(m)), archive_path + "(b.o)");
    xof_close(archive);
  }
}

TEST_F(WithFiles, LibraryErrorTexts) {
  // With no recorded error the text is cause of error unknown. A null file name drops the name
  // part, while the message form still prints an empty name before its formatted text.
  xof_set_error(XOF_ERR_NONE);
  testing::internal::CaptureStderr();
  xof_nonfatal("lib.a");
  xof_set_error(XOF_ERR_MALFORMED_ARCHIVE);
  xof_nonfatal(nullptr);
  xof_nonfatal_message(nullptr, nullptr, nullptr, "reading %s", "x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tool: lib.a: cause of error unknown\ntool: malformed archive\ntool: : reading x: malformed archive\n");
}

TEST_F(WithFiles, TemporaryNamesAndFileChecks) {
  int fd = -1;
  // The temporary name lies in the given path's directory and starts with st; its open descriptor
  // comes back through fd.
  char *temp = make_tempname((dir_ + "/lib.a").c_str(), &fd);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(std::string(temp).rfind(dir_ + "/st", 0), 0u);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream(dir_ + "/data") << "12345";
  EXPECT_EQ(get_file_size((dir_ + "/data").c_str()), 5);
  testing::internal::CaptureStderr();
  // A missing file, a directory and a device each give -1, each with its own stderr line.
  EXPECT_EQ(get_file_size((dir_ + "/missing").c_str()), -1);
  EXPECT_EQ(get_file_size(dir_.c_str()), -1);
  EXPECT_EQ(get_file_size("/dev/null"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tool: '" + dir_ + "/missing': No such file\ntool: Warning: '" + dir_ + "' is a directory\n" +
                "tool: Warning: '/dev/null' is not an ordinary file\n");
  free(temp);
  // Trailing characters after the digits make parse_vma exit with status 1 rather than return.
  EXPECT_EXIT(parse_vma("0x12zz", "--start"), ::testing::ExitedWithCode(1), "tool: --start: bad number: 0x12zz");
  EXPECT_EQ(parse_vma("0x12", "--start"), 0x12u);
}

}  // namespace

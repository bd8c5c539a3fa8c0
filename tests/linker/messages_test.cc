// The message formatter's codes and the exit handler.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "sections.h"
#include "test_support.h"

namespace knit {
namespace {

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    knit_test::reset_link_state();
    // %P expands to this name, so every expected message below starts with "knit".
    message_state().program_name = "knit";
  }
  void TearDown() override { knit_test::reset_link_state(); }
};

TEST_F(MessagesTest, Codes) {
  Section text;
  text.name = ".text";
  Section grouped;
  grouped.name = ".text.f";
  grouped.group_name = "f";
  ObjectRef plain{"a.o", "", false};
  ObjectRef member{"b.o", "lib.a", false};
  ObjectRef thin{"c.o", "thin.a", true};
  ScriptPos pos{"x.ld", 7};
  // %V pads to 16 hex digits, %v prints bare hex, and %W right-aligns "0x"-prefixed hex in a field
  // of ten. The next line shows that %W widens rather than truncates a longer value.
  EXPECT_EQ(knit_format("%V|%v|%W|", uint64_t{0x1000}, uint64_t{0x1000}, uint64_t{0x1000}),
            "0000000000001000|1000|    0x1000|");
  EXPECT_EQ(knit_format("%W", uint64_t{0x123456789}), "0x123456789");
  EXPECT_EQ(knit_format("%P: %s %d %u %ld %lu%%", "s", -1, 2u, -3L, 4UL), "knit: s -1 2 -3 4%");
  // A lone % at the end is copied through, and so is an unknown code such as %Q.
  EXPECT_EQ(knit_format("ends %"), "ends %");
  EXPECT_EQ(knit_format("%2$s %1$s", "world", "hello"), "hello world");
  // A section in a group prints its group name in brackets.
  EXPECT_EQ(knit_format("%pA %pA", &text, &grouped), ".text .text.f[f]");
  // An archive member prints as "archive(member)", while %pI below puts the archive first as
  // "(archive)member". A thin-archive member prints only its own name, and a null object prints
  // "knit generated".
  EXPECT_EQ(knit_format("%pB %pB %pB %pB", &plain, &member, &thin, nullptr),
            "a.o lib.a(b.o) c.o knit generated");
  EXPECT_EQ(knit_format("%pI %pI", &member, &thin), "(lib.a)b.o c.o");
  EXPECT_EQ(knit_format("%pS|%pU", &pos, &pos), "x.ld:7|x.ld");
  EXPECT_EQ(knit_format("%pT|%pT", "sym", ""), "sym|no symbol");
  // Without a find_line hook, %C falls back to "(section+offset)".
  EXPECT_EQ(knit_format("%C", &plain, &text, uint64_t{0x1c}), "(.text+0x1c)");
  EXPECT_EQ(knit_format("%Q"), "%Q");
}

// Stub hook that reports the same file, function and line for any object, section and offset.
bool find_line(const ObjectRef*, const Section*, uint64_t, SourceLocation* out) {
  out->file = "file.c";
  out->function = "main";
  out->line = 12;
  return true;
}

TEST_F(MessagesTest, SourceLocations) {
  message_state().hooks.find_line = find_line;
  Section text;
  text.name = ".text";
  ObjectRef object{"obj.o", "", false};
  // The first %C prints an "in function" header naming the object and function. The identical
  // second call prints only file:line, so the formatter remembers the last function it reported.
  EXPECT_EQ(knit_format("%C", &object, &text, uint64_t{0}), "obj.o: in function `main':\nfile.c:12");
  EXPECT_EQ(knit_format("%C", &object, &text, uint64_t{0}), "file.c:12");
  EXPECT_EQ(knit_format("%D", &object, &text, uint64_t{0}), "obj.o:file.c:12");
  EXPECT_EQ(knit_format("%G", &object, &text, uint64_t{0}), "obj.o:file.c:main");
  EXPECT_EQ(knit_format("%H", &object, &text, uint64_t{0x1c}),
            "obj.o: in function `main':\nfile.c:12:(.text+0x1c)");
  // The hook lives in the shared message state, so it is removed before the next test.
  message_state().hooks.find_line = nullptr;
}

TEST_F(MessagesTest, ErrorAndFatalFlags) {
  std::string captured;
  message_state().capture = &captured;
  // %X records an error without stopping. The captured text drops the %X code itself.
  knit_message("%X%P: bad\n");
  EXPECT_TRUE(message_state().error_recorded);
  EXPECT_EQ(captured, "knit: bad\n");
  message_state().error_recorded = false;
  // With fatal_warnings set, a message containing "warning:" also sets error_recorded.
  message_state().fatal_warnings = true;
  knit_message("%P: warning: w\n");
  EXPECT_TRUE(message_state().error_recorded);
  message_state().fatal_warnings = false;
  // %F ends the run; under the test support that end is thrown as FatalExit instead of exiting the
  // process.
  EXPECT_THROW(knit_message("%F%P: stop\n"), knit_test::FatalExit);
  message_state().capture = nullptr;
}

TEST(ExitHandler, RemovesAFailedOutputButNeverADirectory) {
  char dir[] = "/tmp/knit_exit_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string output = std::string(dir) + "/a.out";
  std::ofstream(output) << "partial";
  // EXPECT_EXIT runs the block in a child process. Clearing exit_override there makes knit_message
  // really exit with status 1, and the removal of the output file is seen from the parent.
  EXPECT_EXIT(
      {
        message_state().exit_override = nullptr;
        set_output_to_remove(output);
        knit_message("%F%P: failed\n");
      },
      ::testing::ExitedWithCode(1), "failed");
  struct stat st;
  // stat fails because the partial output was deleted.
  EXPECT_NE(stat(output.c_str(), &st), 0);

  std::ofstream(output) << "kept";
  EXPECT_EXIT(
      {
        message_state().exit_override = nullptr;
        set_output_to_remove(output);
        forget_output_to_remove();
        knit_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(stat(output.c_str(), &st), 0);
  unlink(output.c_str());

  EXPECT_EXIT(
      {
        message_state().exit_override = nullptr;
        set_output_to_remove(dir);
        knit_exit(1);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(stat(dir, &st), 0);
  rmdir(dir);
}

}  // namespace
}  // namespace knit

// The small routines: the space predicate, interrupt-proof descriptor I/O,
// the copy_file_range replacement, checked duplication and conversion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include "filehelpers.h"

namespace {

// Compares every code point up to U+10FFFF with the listed set. Only the first ten mismatches are
// reported one by one, so a broken table cannot flood the output, but all of them are counted.
TEST(UcIsSpace, MatchesTheSpaceListOverTheWholeCodeSpace) {
  auto listed = [](uint32_t uc) {
    return (uc >= 0x09 && uc <= 0x0D) || uc == 0x20 || uc == 0x1680 ||
           (uc >= 0x2000 && uc <= 0x2006) || (uc >= 0x2008 && uc <= 0x200A) ||
           uc == 0x2028 || uc == 0x2029 || uc == 0x205F || uc == 0x3000;
  };
  int mismatches = 0;
  for (uint32_t uc = 0; uc <= 0x10FFFF; ++uc)
    if (uc_is_space(uc) != listed(uc) && ++mismatches <= 10)
      ADD_FAILURE() << std::hex << "U+" << uc;
  EXPECT_EQ(mismatches, 0);
  // These no-break and zero-width characters look like spaces but must not count as spaces.
  for (uint32_t no_break : {0xA0u, 0x2007u, 0x202Fu, 0xFEFFu})
    EXPECT_FALSE(uc_is_space(no_break)) << std::hex << no_break;
  // Values past U+10FFFF must be false, including those with the top bit set.
  for (uint32_t beyond : {0x110000u, 0x80000000u, 0xFFFFFFFFu})
    EXPECT_FALSE(uc_is_space(beyond));
}

// It is atomic because the signal handler increments it while the test body reads it.
std::atomic<int> signals_seen;
// The handler has C linkage because sigaction stores it as a plain C function pointer.
extern "C" void count_signal(int) { ++signals_seen; }

// Installs a SIGUSR1 handler that interrupts system calls instead of
// letting the kernel restart them.
class InterruptingSignal : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    // Without SA_RESTART, the parent's blocked read or write returns EINTR, and the nonintr_
    // routines must retry it.
    action.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old_action_), 0);
    // The count is reset after the handler is installed, so each test sees only its own signal.
    signals_seen = 0;
  }
  // Restores the previous disposition, so later tests are not affected by this handler.
  void TearDown() override { sigaction(SIGUSR1, &old_action_, nullptr); }

  // A child that signals us, waits a little, then runs BODY.
  template <typename Body>
  pid_t start_child(Body body) {
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
      // The first pause lets the parent block in its call before the signal comes. The second
      // keeps the call blocked after the handler returns, so it must be retried rather than
      // completed.
      usleep(100000);
      kill(parent, SIGUSR1);
      usleep(100000);
      body();
      // _exit skips the exit handlers and static destructors that the forked copy of the test
      // process would otherwise run.
      _exit(0);
    }
    return child;
  }

 private:
  struct sigaction old_action_;
};

TEST_F(InterruptingSignal, ReadFinishesAfterTheInterruption) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = start_child([&] {
    if (write(fds[1], "late", 4) != 4) _exit(1);
  });
  char buf[8] = {};
  // A result of 4 is only possible if the read went on after EINTR instead of returning -1.
  EXPECT_EQ(nonintr_read(fds[0], buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "late");
  // Confirms that the signal really interrupted the call, so the retry path was taken.
  EXPECT_EQ(signals_seen, 1);
  waitpid(child, nullptr, 0);
  nonintr_close(fds[0]);
  nonintr_close(fds[1]);
}

TEST_F(InterruptingSignal, WriteFinishesAfterTheInterruption) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Fill the pipe so that the next write blocks until the child drains it.
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  char block[4096] = {};
  // Non-blocking writes of 4096 bytes go on until the pipe is full and write fails with EAGAIN.
  while (write(fds[1], block, sizeof block) > 0) {
  }
  // Clearing O_NONBLOCK makes the next write block.
  fcntl(fds[1], F_SETFL, 0);
  pid_t child = start_child([&] {
    // The child closes its copy of the write end, so its read loop ends at EOF once the parent
    // closes the last one.
    close(fds[1]);
    char sink[4096];
    while (read(fds[0], sink, sizeof sink) > 0) {
    }
  });
  // This 1-byte write blocks until the child drains the pipe after signalling, so it is
  // interrupted first.
  EXPECT_EQ(nonintr_write(fds[1], "x", 1), 1);
  EXPECT_EQ(signals_seen, 1);
  EXPECT_EQ(nonintr_close(fds[1]), 0);
  waitpid(child, nullptr, 0);
  close(fds[0]);
}

TEST(NonintrClose, ReportsABadDescriptor) {
  errno = 0;
  // An invalid descriptor must fail at once with EBADF and must not be retried.
  EXPECT_EQ(nonintr_close(-1), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(CopyFileRange, AlwaysFailsWithEnosys) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  errno = 0;
  // Even valid descriptors get ENOSYS.
  EXPECT_EQ(copy_file_range(fds[0], nullptr, fds[1], nullptr, 10, 0), -1);
  EXPECT_EQ(errno, ENOSYS);
  close(fds[0]);
  close(fds[1]);
}

TEST(Xmemdup0, CopiesAndTerminates) {
  // The embedded NUL shows that the copy goes by length, not by string end.
  const char bytes[] = {'a', '\0', 'b'};
  char *copy = static_cast<char *>(xmemdup0(bytes, sizeof bytes));
  EXPECT_EQ(std::memcmp(copy, bytes, sizeof bytes), 0);
  // The copy is one byte longer than the source, and that extra byte is the terminator.
  EXPECT_EQ(copy[3], '\0');
  free(copy);
  // A zero length with a null source still yields a one-byte buffer holding just the NUL.
  char *empty = static_cast<char *>(xmemdup0(nullptr, 0));
  EXPECT_EQ(empty[0], '\0');
  free(empty);
}

TEST(Xmemdup0, LengthThatCannotGrowByOneIsFatal) {
  // SIZE_MAX plus one wraps to zero, so the routine must treat the length as unallocatable and
  // exit with status 1 and "memory exhausted" rather than allocate nothing.
  EXPECT_EXIT(xmemdup0("x", SIZE_MAX), ::testing::ExitedWithCode(1),
              "memory exhausted");
}

TEST(Xiconveh, ConvertsBetweenCodeSets) {
  char *latin1 = xstr_iconveh("h\xc3\xa9llo", "UTF-8", "ISO-8859-1",
                              iconveh_error);
  ASSERT_NE(latin1, nullptr);
  EXPECT_STREQ(latin1, "h\xe9llo");
  free(latin1);

  iconveh_t cd;
  // One conversion descriptor is opened here, reused by the three calls that follow, and closed
  // after them.
  ASSERT_EQ(iconveh_open("UTF-8", "ISO-8859-1", &cd), 0);
  char *utf8 = xstr_cd_iconveh("\xe9t\xe9", &cd, iconveh_error);
  ASSERT_NE(utf8, nullptr);
  EXPECT_STREQ(utf8, "\xc3\xa9t\xc3\xa9");
  free(utf8);
  char *result = nullptr;
  size_t length = 0;
  // The mem variant converts an explicit length, so the embedded NUL passes through and the result
  // length is 3; no offsets are requested.
  ASSERT_EQ(xmem_cd_iconveh("a\0b", 3, &cd, iconveh_error, nullptr, &result,
                            &length),
            0);
  EXPECT_EQ(std::string(result, length), std::string("a\0b", 3));
  free(result);
  iconveh_close(&cd);

  // UTF-16LE stores each ASCII letter as its byte followed by a zero byte.
  ASSERT_EQ(xmem_iconveh("ab", 2, "UTF-8", "UTF-16LE", iconveh_error, nullptr,
                         &result, &length),
            0);
  EXPECT_EQ(std::string(result, length), std::string("a\0b\0", 4));
  free(result);
}

TEST(Xiconveh, InvalidInputFailsOrBecomesQuestionMarks) {
  errno = 0;
  // The literal is split so the hex escape cannot absorb the "b". 0xFF is never valid in UTF-8, so
  // iconveh_error fails with EILSEQ.
  EXPECT_EQ(xstr_iconveh("a\xff" "b", "UTF-8", "ISO-8859-1", iconveh_error),
            nullptr);
  EXPECT_EQ(errno, EILSEQ);
  // With iconveh_question_mark, the invalid byte becomes '?' and conversion goes on.
  char *marked = xstr_iconveh("a\xff" "b", "UTF-8", "ISO-8859-1",
                              iconveh_question_mark);
  ASSERT_NE(marked, nullptr);
  EXPECT_STREQ(marked, "a?b");
  free(marked);
  errno = 0;
  // An unknown code set is reported as EINVAL.
  EXPECT_EQ(xstr_iconveh("a", "UTF-8", "NO-SUCH-CODESET", iconveh_error),
            nullptr);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace

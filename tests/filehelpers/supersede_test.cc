// Replacing files through temporaries: which opens supersede, what readers
// see meanwhile, what the replacement inherits, and that every failure
// keeps the old file and leaves no temporary behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "filehelpers.h"
#include "scratch_dir.h"

namespace {

using Names = std::vector<std::string>;

// DevNull is a character device, which the table below never replaces through a temporary.
enum class Target { ExistingRegular, Missing, DevNull };

struct SupersedeCase {
  const char *label;
  bool if_exists;
  bool if_missing;
  Target target;
  // Whether the open should leave a temporary name in the final action.
  bool expect_temporary;
};

// A temporary appears only for a regular target: an existing one when if_exists is set, a missing
// one when if_missing is set. For example, "if_exists/missing" writes straight into a new file.
const SupersedeCase kSupersedeTable[] = {
    {"both/existing", true, true, Target::ExistingRegular, true},
    {"both/missing", true, true, Target::Missing, true},
    {"both/device", true, true, Target::DevNull, false},
    {"if_exists/existing", true, false, Target::ExistingRegular, true},
    {"if_exists/missing", true, false, Target::Missing, false},
    {"if_exists/device", true, false, Target::DevNull, false},
    {"if_missing/existing", false, true, Target::ExistingRegular, false},
    {"if_missing/missing", false, true, Target::Missing, true},
    {"if_missing/device", false, true, Target::DevNull, false},
    {"neither/existing", false, false, Target::ExistingRegular, false},
    {"neither/missing", false, false, Target::Missing, false},
    {"neither/device", false, false, Target::DevNull, false},
};

// Prints only the label, so gtest messages name the case instead of dumping the struct's bytes.
void PrintTo(const SupersedeCase &c, std::ostream *os) { *os << c.label; }

class SupersedeTable : public ::testing::TestWithParam<SupersedeCase> {};

TEST_P(SupersedeTable, FollowsTheOpenRules) {
  const SupersedeCase &c = GetParam();
  ScratchDir dir;
  std::string name = c.target == Target::DevNull ? "/dev/null" : dir / "data";
  if (c.target == Target::ExistingRegular) write_file(name, "old contents\n");

  // Each case runs once through a descriptor and once through a stream; the target is reset at the
  // top because the first pass changed it.
  for (bool use_stream : {false, true}) {
    SCOPED_TRACE(use_stream ? "stream" : "descriptor");
    // The first pass created the file, so a Missing target must be removed again.
    if (c.target == Target::Missing) unlink(name.c_str());
    if (c.target == Target::ExistingRegular) write_file(name, "old contents\n");
    supersede_final_action action;
    FILE *stream = nullptr;
    int fd = -1;
    if (use_stream) {
      stream = fopen_supersede(name.c_str(), "w", c.if_exists, c.if_missing,
                               &action);
      ASSERT_NE(stream, nullptr) << strerror(errno);
      fputs("new contents\n", stream);
    } else {
      // Even with O_TRUNC, the old contents stay readable while a temporary is in use, as the
      // checks below show.
      fd = open_supersede(name.c_str(), O_WRONLY | O_TRUNC, 0666, c.if_exists,
                          c.if_missing, &action);
      ASSERT_GE(fd, 0) << strerror(errno);
      ASSERT_EQ(write(fd, "new contents\n", 13), 13);
    }
    EXPECT_EQ(action.temp_name != nullptr, c.expect_temporary);
    if (c.expect_temporary) {
      std::string expected_dest = dir / "data";
      EXPECT_EQ(std::string(action.dest_name), expected_dest);
      // The temporary's name starts with the destination plus a dot, so it sits in the same
      // directory and the final rename never crosses a file system.
      EXPECT_EQ(std::string(action.temp_name).rfind(expected_dest + ".", 0), 0u);
      // Readers still see the old file (or none) until the close.
      if (c.target == Target::ExistingRegular)
        EXPECT_EQ(read_file(name), "old contents\n");
      else
        EXPECT_NE(access(name.c_str(), F_OK), 0);
    }
    // The close is what puts the new contents under the destination name.
    int closed = use_stream ? fclose_supersede(stream, &action)
                            : close_supersede(fd, &action);
    ASSERT_EQ(closed, 0) << strerror(errno);
    // Writes to /dev/null go straight to the device, and it must remain a character device rather
    // than be replaced by a regular file.
    if (c.target == Target::DevNull) {
      struct stat st;
      ASSERT_EQ(stat("/dev/null", &st), 0);
      EXPECT_TRUE(S_ISCHR(st.st_mode));
    } else {
      EXPECT_EQ(read_file(name), "new contents\n");
      // Only "data" remains, so no temporary was left behind.
      EXPECT_EQ(dir.entries(), Names{"data"});
    }
  }
}

// gtest parameter names allow only letters, digits and underscores, so each slash in the label
// becomes an underscore.
INSTANTIATE_TEST_SUITE_P(
    AllCombinations, SupersedeTable, ::testing::ValuesIn(kSupersedeTable),
    [](const ::testing::TestParamInfo<SupersedeCase> &info) {
      std::string label = info.param.label;
      for (char &ch : label)
        if (ch == '/') ch = '_';
      return label;
    });

TEST(Supersede, ReplacementKeepsOwnerGroupModeTimesAndAcl) {
  ScratchDir dir;
  std::string name = dir / "config";
  write_file(name, "old\n");
  if (geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
  // A non-root owner and group, so the replacement must copy them rather than take the creator's.
  ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
  // The named-user entry makes this an extended ACL, which mode bits alone cannot carry.
  acl_t acl = acl_from_text("u::rw-,u:65534:r--,g::r--,m::r--,o::---");
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(acl_set_file(name.c_str(), ACL_TYPE_ACCESS, acl), 0);
  acl_free(acl);
  // Set-id bits survive only when ownership is given before the mode.
  ASSERT_EQ(chmod(name.c_str(), 02640), 0);
  // Nonzero nanoseconds check that times are copied at full precision.
  const struct timespec times[2] = {{1000000000, 123456789},
                                    {1100000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  struct stat before;
  ASSERT_EQ(stat(name.c_str(), &before), 0);
  std::string acl_before = acl_text(name);

  supersede_final_action action;
  FILE *stream = fopen_supersede(name.c_str(), "w", true, true, &action);
  ASSERT_NE(stream, nullptr);
  fputs("new\n", stream);
  ASSERT_EQ(fclose_supersede(stream, &action), 0) << strerror(errno);

  struct stat after;
  ASSERT_EQ(stat(name.c_str(), &after), 0);
  // A new inode shows the file was replaced by a rename rather than rewritten in place.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(read_file(name), "new\n");
  EXPECT_EQ(after.st_uid, 65534u);
  EXPECT_EQ(after.st_gid, 65534u);
  // st_mode includes the file type and the set-group-id bit.
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_atim.tv_sec, times[0].tv_sec);
  EXPECT_EQ(after.st_atim.tv_nsec, times[0].tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, times[1].tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, times[1].tv_nsec);
  EXPECT_EQ(acl_text(name), acl_before);
}

// With the old file at 0600 and 0666 requested, the temporary must grant group and others nothing
// from creation, so the new contents are never more exposed than the old.
TEST(Supersede, TemporaryIsNoMoreOpenThanThePrivateFile) {
  ScratchDir dir;
  std::string name = dir / "secret";
  write_file(name, "old\n");
  ASSERT_EQ(chmod(name.c_str(), 0600), 0);
  supersede_final_action action;
  int fd = open_supersede(name.c_str(), O_WRONLY, 0666, true, true, &action);
  ASSERT_GE(fd, 0);
  struct stat temp_st;
  ASSERT_EQ(fstat(fd, &temp_st), 0);
  EXPECT_EQ(temp_st.st_mode & 0077, 0u);
  ASSERT_EQ(close_supersede(fd, &action), 0);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  // The final file keeps 0600 rather than taking 0666 masked by the umask.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A symlinked directory in the path is resolved, but the last component is kept. The rename then
// replaces the file in the real directory and leaves the alias link untouched.
TEST(Supersede, DirectoryPartIsResolvedAndLastComponentKept) {
  ScratchDir dir;
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", (dir / "alias").c_str()), 0);
  write_file(dir / "real/file", "old\n");
  supersede_final_action action;
  FILE *stream = fopen_supersede((dir / "alias/file").c_str(), "w", true, true,
                                 &action);
  ASSERT_NE(stream, nullptr);
  // The scratch directory itself may sit under a symlink, so the expected name is built from its
  // resolved path.
  char *resolved_dir = realpath(dir.path().c_str(), nullptr);
  EXPECT_EQ(std::string(action.dest_name),
            std::string(resolved_dir) + "/real/file");
  free(resolved_dir);
  fputs("new\n", stream);
  ASSERT_EQ(fclose_supersede(stream, &action), 0);
  EXPECT_EQ(read_file(dir / "real/file"), "new\n");
}

// The old file stays as it was and no temporary is left in the directory.
void expect_old_file_only(const ScratchDir &dir) {
  EXPECT_EQ(read_file(dir / "data"), "old\n");
  EXPECT_EQ(dir.entries(), Names{"data"});
}

TEST(SupersedeFailure, StreamWithErrorFlagKeepsOldFile) {
  ScratchDir dir;
  write_file(dir / "data", "old\n");
  supersede_final_action action;
  FILE *stream =
      fopen_supersede((dir / "data").c_str(), "w", true, true, &action);
  ASSERT_NE(stream, nullptr);
  fputs("partial", stream);
  // Reading a write-only stream sets its error flag, as a failed write does.
  EXPECT_EQ(fgetc(stream), EOF);
  ASSERT_TRUE(ferror(stream));
  // The stream's error flag makes the call fail and discard the temporary.
  EXPECT_EQ(fwriteerror_supersede(stream, &action), -1);
  expect_old_file_only(dir);
}

TEST(SupersedeFailure, DirectStreamWithErrorFlagReportsFailure) {
  supersede_final_action action;
  FILE *stream = fopen_supersede("/dev/null", "w", true, true, &action);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(action.temp_name, nullptr);
  EXPECT_EQ(fgetc(stream), EOF);
  // Without a temporary there is nothing to discard, and the error flag is reported as EIO.
  EXPECT_EQ(fclose_supersede(stream, &action), -1);
  EXPECT_EQ(errno, EIO);
}

TEST(SupersedeFailure, FailingDescriptorCloseKeepsOldFile) {
  ScratchDir dir;
  write_file(dir / "data", "old\n");
  supersede_final_action action;
  int fd = open_supersede((dir / "data").c_str(), O_WRONLY, 0666, true, true,
                          &action);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "new\n", 4), 4);
  close(fd);  // the descriptor is gone before close_supersede sees it
  // The close fails with EBADF, and the temporary is discarded, not renamed.
  EXPECT_EQ(close_supersede(fd, &action), -1);
  EXPECT_EQ(errno, EBADF);
  expect_old_file_only(dir);
}

TEST(SupersedeFailure, FailingRenameKeepsOldFile) {
  ScratchDir dir;
  std::string name = dir / "data";
  write_file(name, "old\n");
  supersede_final_action action;
  FILE *stream = fopen_supersede(name.c_str(), "w", true, true, &action);
  ASSERT_NE(stream, nullptr);
  fputs("new\n", stream);
  // An immutable destination cannot be renamed over.
  int dest_fd = open(name.c_str(), O_RDONLY);
  int flags = 0;
  ioctl(dest_fd, FS_IOC_GETFLAGS, &flags);
  int immutable = flags | FS_IMMUTABLE_FL;
  // Setting the immutable flag needs privilege and file system support, so the test is skipped
  // when it fails.
  if (ioctl(dest_fd, FS_IOC_SETFLAGS, &immutable) != 0) {
    close(dest_fd);
    // Closing before skipping renames the temporary, so the directory does not keep it.
    fclose_supersede(stream, &action);
    GTEST_SKIP() << "cannot make files immutable here";
  }
  int closed = fclose_supersede(stream, &action);
  // Saved because the ioctl and close below can change errno.
  int close_errno = errno;
  // The immutable flag is cleared so ScratchDir can remove the directory.
  ioctl(dest_fd, FS_IOC_SETFLAGS, &flags);
  close(dest_fd);
  EXPECT_EQ(closed, -1);
  EXPECT_EQ(close_errno, EPERM);
  expect_old_file_only(dir);
}

// The temporary is removed and another file is created under its name, so the open descriptor no
// longer refers to what is at that name.
TEST(SupersedeFailure, SwappedTemporaryIsNeverRenamed) {
  ScratchDir dir;
  std::string name = dir / "data";
  write_file(name, "old\n");
  supersede_final_action action;
  int fd = open_supersede(name.c_str(), O_WRONLY, 0666, true, true, &action);
  ASSERT_GE(fd, 0);
  std::string temp = action.temp_name;
  ASSERT_EQ(unlink(temp.c_str()), 0);
  write_file(temp, "intruder\n");
  // close_supersede must notice the swap and fail instead of renaming the other file over the
  // destination.
  EXPECT_EQ(close_supersede(fd, &action), -1);
  EXPECT_EQ(read_file(name), "old\n");
  // The file under the temporary's name is not ours to remove.
  EXPECT_EQ(read_file(temp), "intruder\n");
}

TEST(SupersedeFailure, RejectedStreamModeRemovesTemporary) {
  ScratchDir dir;
  write_file(dir / "data", "old\n");
  supersede_final_action action;
  // "q" is not a valid mode, so the open fails with EINVAL and must remove the temporary it had
  // created.
  EXPECT_EQ(fopen_supersede((dir / "data").c_str(), "q", true, true, &action),
            nullptr);
  EXPECT_EQ(errno, EINVAL);
  expect_old_file_only(dir);
}

// The missing parent directory makes both opens fail with ENOENT.
TEST(SupersedeFailure, FailedOpenIsReportedByTheClose) {
  ScratchDir dir;
  supersede_final_action action;
  std::string name = dir / "missing-dir/data";
  int fd = open_supersede(name.c_str(), O_WRONLY, 0666, true, true, &action);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(errno, ENOENT);
  // Closing the -1 descriptor repeats the open's error, so a caller can check once at the close.
  EXPECT_EQ(close_supersede(fd, &action), -1);
  EXPECT_EQ(errno, ENOENT);
  FILE *stream = fopen_supersede(name.c_str(), "w", true, true, &action);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(fclose_supersede(stream, &action), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A child holds a temporary open until SIGTERM kills it; afterward only the old file may remain.
TEST(SupersedeFailure, FatalSignalRemovesPendingTemporary) {
  ScratchDir dir;
  std::string name = dir / "data";
  write_file(name, "old\n");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    supersede_final_action action;
    int fd = open_supersede(name.c_str(), O_WRONLY, 0666, true, true, &action);
    if (fd < 0 || write(fd, "new\n", 4) != 4) _exit(1);
    // One byte on the pipe tells the parent that the temporary exists.
    if (write(ready[1], "r", 1) != 1) _exit(1);
    // The child never closes; it waits until the signal ends it.
    for (;;) pause();
  }
  // The parent closes its write end, so the read returns 0 instead of hanging if the child exits
  // early.
  close(ready[1]);
  char signal_byte;
  ASSERT_EQ(read(ready[0], &signal_byte, 1), 1);
  close(ready[0]);
  // The directory holds the old file and the pending temporary.
  EXPECT_EQ(dir.entries().size(), 2u);
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The child still dies of SIGTERM itself, so the cleanup does not swallow the signal.
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  expect_old_file_only(dir);
}

}  // namespace

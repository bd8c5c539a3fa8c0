// The support routines: canonical names, the temporary-file registry and
// file times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "filehelpers_support.h"
#include "scratch_dir.h"

namespace {

// With CAN_ALL_BUT_LAST each component before the last must exist and is resolved through
// symlinks, while the last is kept as written, even when it is missing or a dangling link;
// "alias/" keeps "alias" itself unresolved.
TEST(CanonicalizeAllButLast, ResolvesTheDirectoryPartOnly) {
  ScratchDir dir;
  // The expected names are built from the resolved scratch path, so they match the output even
  // when that path itself runs through a symlink.
  char *root = realpath(dir.path().c_str(), nullptr);
  std::string real_dir = root;
  free(root);
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", (dir / "alias").c_str()), 0);
  // The target "elsewhere" does not exist, so this link cannot be followed; the "alias/dangling"
  // case expects it kept as the last name.
  ASSERT_EQ(symlink("elsewhere", (dir / "real/dangling").c_str()), 0);
  char *old_cwd = getcwd(nullptr, 0);
  ASSERT_NE(old_cwd, nullptr);
  // Moving into the scratch directory makes the relative cases ("alias/x", "plain", "alias/..")
  // resolve against it; the old directory is restored at the end.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {dir / "alias/new", real_dir + "/real/new"},
      {dir / "alias/dangling", real_dir + "/real/dangling"},
      {dir / "alias/./x", real_dir + "/real/x"},
      {dir / "alias/", real_dir + "/alias"},
      {"alias/x", real_dir + "/real/x"},
      {"plain", real_dir + "/plain"},
      {"alias/..", real_dir},
      {"/", "/"},
  };
  for (const auto &c : cases) {
    char *canonical =
        canonicalize_filename_mode(c.name.c_str(), CAN_ALL_BUT_LAST);
    ASSERT_NE(canonical, nullptr) << c.name;
    EXPECT_EQ(std::string(canonical), c.expected) << c.name;
    free(canonical);
  }
  // Cleared so the ENOENT checked below can only come from the call: "missing" is a directory part
  // that does not exist, and the empty name fails the same way.
  errno = 0;
  EXPECT_EQ(canonicalize_filename_mode("missing/x", CAN_ALL_BUT_LAST), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(canonicalize_filename_mode("", CAN_ALL_BUT_LAST), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(chdir(old_cwd), 0);
  free(old_cwd);
}

// Two calls on one template give two different names; the suffix length 7 covers ".suffix", so the
// six X just before it are replaced and the suffix stays.
TEST(TempRegistry, CreatesUniqueFilesFromTheTemplate) {
  ScratchDir dir;
  std::string first = dir / "t.XXXXXX.suffix";
  std::string second = first;
  int fd1 = gen_register_open_temp(first.data(), 7, O_WRONLY, 0600);
  int fd2 = gen_register_open_temp(second.data(), 7, O_WRONLY, 0600);
  ASSERT_GE(fd1, 0);
  ASSERT_GE(fd2, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(first.substr(first.size() - 7), ".suffix");
  EXPECT_EQ(first.find("XXXXXX"), std::string::npos);
  struct stat st;
  ASSERT_EQ(fstat(fd1, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(close_temp(fd1), 0);
  FILE *stream = fdopen(fd2, "w");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(fclose_temp(stream), 0);
  EXPECT_EQ(access(first.c_str(), F_OK), 0);
  // Set to a value no call here produces, to show that a successful removal leaves errno
  // untouched.
  errno = EDOM;
  EXPECT_EQ(remove_temporary_file(first.c_str()), 0);
  EXPECT_EQ(errno, EDOM);
  EXPECT_NE(access(first.c_str(), F_OK), 0);
  // Unregistering forgets the name without deleting it, so the second file is still on disk.
  unregister_temporary_file(second.c_str());
  EXPECT_EQ(access(second.c_str(), F_OK), 0);
}

// "abcXXXX" ends in only four X; in "XXXXXXab" a suffix of 3 is "Xab", which leaves five X before
// it, so both give EINVAL.
TEST(TempRegistry, RejectsTemplatesWithoutSixX) {
  char short_template[] = "abcXXXX";
  EXPECT_EQ(gen_register_open_temp(short_template, 0, O_WRONLY, 0600), -1);
  EXPECT_EQ(errno, EINVAL);
  char suffix_too_long[] = "XXXXXXab";
  EXPECT_EQ(gen_register_open_temp(suffix_too_long, 3, O_WRONLY, 0600), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(Utimens, SetsNanosecondTimesByNameAndDescriptor) {
  ScratchDir dir;
  write_file(dir / "f", "");
  // Index 0 is the access time and index 1 the modification time; 999999999 is the largest valid
  // nanosecond count.
  const struct timespec by_name[2] = {{10, 1}, {20, 999999999}};
  ASSERT_EQ(utimens((dir / "f").c_str(), by_name), 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_nsec, 1);
  EXPECT_EQ(st.st_mtim.tv_sec, 20);
  EXPECT_EQ(st.st_mtim.tv_nsec, 999999999);
  const struct timespec by_fd[2] = {{30, 5}, {40, 6}};
  int fd = open((dir / "f").c_str(), O_RDONLY);
  ASSERT_EQ(fdutimens(fd, nullptr, by_fd), 0);
  close(fd);
  ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 40);
  EXPECT_EQ(st.st_mtim.tv_nsec, 6);
  EXPECT_EQ(utimens((dir / "none").c_str(), by_name), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace

// ACL inspection, permission contexts and copying ACLs with the mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "filehelpers.h"
#include "scratch_dir.h"

namespace {

// A failing ASSERT here leaves only this helper, not the calling test, so callers rely on later
// checks to stop.
void set_acl(const std::string &name, acl_type_t type, const char *text) {
  acl_t acl = acl_from_text(text);
  ASSERT_NE(acl, nullptr) << text;
  ASSERT_EQ(acl_set_file(name.c_str(), type, acl), 0) << text;
  acl_free(acl);
}

// EBUSY, EINVAL, ENOSYS and EOPNOTSUPP count as "ACLs not supported" and give false; any other
// value, 0 included, gives true.
TEST(AclErrnoValid, OnlyUnsupportedErrorsAreInvalid) {
  const struct {
    int err;
    bool valid;
  } cases[] = {{EBUSY, false}, {EINVAL, false}, {ENOSYS, false},
               {EOPNOTSUPP, false}, {ENOENT, true}, {EACCES, true},
               {EPERM, true}, {ENOMEM, true}, {0, true}};
  for (const auto &c : cases)
    EXPECT_EQ(acl_errno_valid(c.err), c.valid) << strerror(c.err);
}

// The three-entry ACL is equivalent to a plain mode and gives 0; adding a named user or group
// entry, with its mask, gives 1.
TEST(AclNontrivial, AccessAclWithExtraEntries) {
  const struct {
    const char *acl;
    int nontrivial;
  } cases[] = {
      {"u::rw-,g::r--,o::---", 0},
      {"u::rw-,u:65534:r--,g::r--,m::r--,o::---", 1},
      {"u::rw-,g::r--,g:65534:rw-,m::rw-,o::r--", 1},
  };
  ScratchDir dir;
  write_file(dir / "file", "");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.acl);
    set_acl(dir / "file", ACL_TYPE_ACCESS, c.acl);
    acl_t acl = acl_get_file((dir / "file").c_str(), ACL_TYPE_ACCESS);
    ASSERT_NE(acl, nullptr);
    EXPECT_EQ(acl_access_nontrivial(acl), c.nontrivial);
    acl_free(acl);
  }
}

// A new directory's default ACL is read back as an empty, non-NULL ACL and counts as trivial.
// Setting even the minimal three entries makes it nontrivial.
TEST(AclNontrivial, DefaultAclOfADirectory) {
  ScratchDir dir;
  acl_t none = acl_get_file(dir.path().c_str(), ACL_TYPE_DEFAULT);
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(acl_default_nontrivial(none));
  acl_free(none);
  set_acl(dir.path(), ACL_TYPE_DEFAULT, "u::rwx,g::r-x,o::---");
  acl_t some = acl_get_file(dir.path().c_str(), ACL_TYPE_DEFAULT);
  EXPECT_TRUE(acl_default_nontrivial(some));
  acl_free(some);
}

TEST(Permissions, ContextHoldsTheDefaultAclOnlyForDirectories) {
  ScratchDir dir;
  set_acl(dir.path(), ACL_TYPE_DEFAULT, "u::rwx,g::r-x,o::---");
  write_file(dir / "file", "");
  struct stat st;
  permission_context ctx;

  ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
  // An fd of -1 makes get_permissions use the name. On the file below, a NULL name with an open fd
  // is the other way to call it.
  ASSERT_EQ(get_permissions(dir.path().c_str(), -1, st.st_mode, &ctx), 0);
  EXPECT_EQ(ctx.mode, st.st_mode);
  EXPECT_NE(ctx.acl, nullptr);
  ASSERT_NE(ctx.default_acl, nullptr);
  EXPECT_TRUE(acl_default_nontrivial(ctx.default_acl));
  free_permission_context(&ctx);

  ASSERT_EQ(stat((dir / "file").c_str(), &st), 0);
  int fd = open((dir / "file").c_str(), O_RDONLY);
  ASSERT_EQ(get_permissions(nullptr, fd, st.st_mode, &ctx), 0);
  close(fd);
  EXPECT_NE(ctx.acl, nullptr);
  // Regular files carry no default ACL, so the context leaves that field NULL.
  EXPECT_EQ(ctx.default_acl, nullptr);
  free_permission_context(&ctx);

  errno = 0;
  // A missing file gives -1 with errno left at ENOENT; the mode argument is not consulted for the
  // result.
  EXPECT_EQ(get_permissions((dir / "none").c_str(), -1, 0100644, &ctx), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(QcopyAcl, CopiesTheAclAndTheMode) {
  ScratchDir dir;
  write_file(dir / "source", "");
  write_file(dir / "dest", "");
  set_acl(dir / "source", ACL_TYPE_ACCESS,
          "u::rw-,u:65534:r--,g::r--,m::r--,o::---");
  // 01640 also sets the sticky bit. The whole st_mode is compared below, so the special bits must
  // travel with the ACL.
  ASSERT_EQ(chmod((dir / "source").c_str(), 01640), 0);
  struct stat source_st;
  ASSERT_EQ(stat((dir / "source").c_str(), &source_st), 0);

  EXPECT_EQ(qcopy_acl((dir / "source").c_str(), -1, (dir / "dest").c_str(), -1,
                      source_st.st_mode),
            0);
  struct stat dest_st;
  ASSERT_EQ(stat((dir / "dest").c_str(), &dest_st), 0);
  EXPECT_EQ(dest_st.st_mode, source_st.st_mode);
  EXPECT_EQ(acl_text(dir / "dest", ACL_TYPE_ACCESS),
            acl_text(dir / "source", ACL_TYPE_ACCESS));

  // A plain mode replaces the extended ACL again.
  write_file(dir / "plain", "");
  ASSERT_EQ(chmod((dir / "plain").c_str(), 0604), 0);
  int dest_fd = open((dir / "dest").c_str(), O_RDONLY);
  // Copying from a file with only mode 0604 replaces dest's extended ACL. 0100604 is the
  // regular-file type bits plus 0604, and only the fd names dest.
  EXPECT_EQ(qcopy_acl((dir / "plain").c_str(), -1, nullptr, dest_fd, 0100604),
            0);
  close(dest_fd);
  acl_t acl = acl_get_file((dir / "dest").c_str(), ACL_TYPE_ACCESS);
  EXPECT_EQ(acl_access_nontrivial(acl), 0);
  acl_free(acl);
  ASSERT_EQ(stat((dir / "dest").c_str(), &dest_st), 0);
  EXPECT_EQ(dest_st.st_mode & 07777, 0604u);
}

// A source that cannot be read gives -2, which keeps it apart from the -1 get_permissions returns.
TEST(QcopyAcl, UnreadableSourceIsMinusTwo) {
  ScratchDir dir;
  write_file(dir / "dest", "");
  EXPECT_EQ(qcopy_acl((dir / "none").c_str(), -1, (dir / "dest").c_str(), -1,
                      0100644),
            -2);
}

}  // namespace

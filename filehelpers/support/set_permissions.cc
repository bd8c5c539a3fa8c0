// Applying a permission context: the access ACL, the default ACL of a
// directory, then the mode.  The mode comes last because changing the ACL
// may change the group bits, and chmod puts back the set-id bits.
#include <acl/libacl.h>
#include <cerrno>
#include <sys/stat.h>

#include "filehelpers_support.h"

namespace {

// Errors that only say the file system keeps no ACLs.
bool acls_unsupported(int err) {
  return err == ENOTSUP || err == ENOSYS || err == EINVAL || err == EBUSY;
}

int set_access_acl(acl_t acl, const char *name, int desc) {
  return desc != -1 ? acl_set_fd(desc, acl)
                    : acl_set_file(name, ACL_TYPE_ACCESS, acl);
}

}  // namespace

int set_permissions(struct permission_context *ctx, const char *name,
                    int desc) {
  mode_t mode = ctx->mode;
  // Without a source ACL the destination gets the one its mode describes,
  // replacing any it inherited from its directory.
  acl_t from_mode = ctx->acl == nullptr ? acl_from_mode(mode) : nullptr;
  acl_t access = ctx->acl != nullptr ? ctx->acl : from_mode;
  int result = 0;
  if (access != nullptr && set_access_acl(access, name, desc) != 0 &&
      !acls_unsupported(errno))
    result = -1;
  int saved = errno;
  if (from_mode != nullptr) acl_free(from_mode);
  errno = saved;
  if (result == 0 && S_ISDIR(mode)) {
    int status = ctx->default_acl != nullptr
                     ? acl_set_file(name, ACL_TYPE_DEFAULT, ctx->default_acl)
                     : acl_delete_def_file(name);
    if (status != 0 && !acls_unsupported(errno)) result = -1;
  }
  if (result == 0) {
    mode_t bits = mode & 07777;
    result = desc != -1 ? fchmod(desc, bits) : chmod(name, bits);
  }
  return result;
}

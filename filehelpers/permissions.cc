// Reading a file's permissions (mode and ACLs) into a context.
#include <cerrno>
#include <sys/stat.h>

#include "filehelpers.h"

int get_permissions(const char *name, int desc, mode_t mode,
                    struct permission_context *ctx) {
  ctx->mode = mode;
  // Both pointers start null so free_permission_context may run after any return, as qcopy_acl
  // does on failure.
  ctx->acl = nullptr;
  ctx->default_acl = nullptr;
  ctx->acl = desc != -1 ? acl_get_fd(desc) : acl_get_file(name, ACL_TYPE_ACCESS);
  // A null ACL with an errno that acl_errno_valid rejects counts as success; set_permissions then
  // derives the ACL from the mode.
  if (ctx->acl == nullptr) return acl_errno_valid(errno) ? -1 : 0;
  if (S_ISDIR(mode)) {
    ctx->default_acl = acl_get_file(name, ACL_TYPE_DEFAULT);
    if (ctx->default_acl == nullptr) return -1;
  }
  return 0;
}

void free_permission_context(struct permission_context *ctx) {
  if (ctx->acl != nullptr) acl_free(ctx->acl);
  if (ctx->default_acl != nullptr) acl_free(ctx->default_acl);
}

// Copying the ACLs and mode of one file to another.
#include "filehelpers.h"

int qcopy_acl(const char *src_name, int source_desc, const char *dst_name,
              int dest_desc, mode_t mode) {
  struct permission_context ctx;
  if (get_permissions(src_name, source_desc, mode, &ctx) != 0) {
    free_permission_context(&ctx);
    return -2;
  }
  int result = set_permissions(&ctx, dst_name, dest_desc);
  free_permission_context(&ctx);
  return result;
}

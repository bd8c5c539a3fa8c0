// Telling a real ACL error from "this file system keeps no ACLs".
#include <cerrno>

#include "filehelpers.h"

bool acl_errno_valid(int errnum) {
  switch (errnum) {
    case EBUSY:
    case EINVAL:
    case ENOSYS:
    case EOPNOTSUPP:
      return false;
    default:
      return true;
  }
}

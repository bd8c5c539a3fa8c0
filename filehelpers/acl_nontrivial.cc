// Whether an ACL says more than the file mode does.
#include <acl/libacl.h>

#include "filehelpers.h"

int acl_access_nontrivial(acl_t acl) {
  acl_entry_t entry;
  int got = acl_get_entry(acl, ACL_FIRST_ENTRY, &entry);
  for (; got > 0; got = acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) < 0) return -1;
    if (tag != ACL_USER_OBJ && tag != ACL_GROUP_OBJ && tag != ACL_OTHER)
      return 1;
  }
  return got < 0 ? -1 : 0;
}

bool acl_default_nontrivial(acl_t acl) { return acl_entries(acl) > 0; }

/* A C program that uses each routine family of the archive, linked as a
   user links it: plain C, no C++ runtime. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "filehelpers.h"

/* Counts failed checks; main returns 1 when any check failed and 0 otherwise. */
static int failures;

static void check(int ok, const char *what) {
  printf("%s %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) failures++;
}

int main(void) {
  /* mkdtemp rewrites the trailing six X characters in place, so the template must be a writable
     array rather than a pointer to a literal. */
  char dir[] = "/tmp/each-family-XXXXXX";
  if (mkdtemp(dir) == NULL) return 1;
  /* The directory name is 23 characters, so adding "/file" or "/link" and the NUL fits easily in
     64 bytes. */
  char file[64], link[64];
  snprintf(file, sizeof file, "%s/file", dir);
  snprintf(link, sizeof link, "%s/link", dir);

  struct supersede_final_action action;
  FILE *stream = fopen_supersede(file, "w", true, true, &action);
  check(stream != NULL, "fopen_supersede");
  if (stream != NULL) fputs("contents\n", stream);
  /* The close is reached even when the open returned NULL; the supersede tests show that it then
     returns -1 and reports the open's failure. */
  check(fclose_supersede(stream, &action) == 0, "fclose_supersede");

  /* The target is relative, so the link points at the file beside it and its text reads back as
     exactly "file". */
  check(symlink("file", link) == 0, "symlink");
  char *text = areadlink_with_size(link, 0);
  check(text != NULL && strcmp(text, "file") == 0, "areadlink_with_size");
  free(text);
  text = careadlinkat(AT_FDCWD, link, NULL, 0, NULL, readlinkat);
  check(text != NULL && strcmp(text, "file") == 0, "careadlinkat");
  free(text);

  /* Only the first 2 bytes are copied, and a NUL is appended after them, giving "ab". */
  char *copy = xmemdup0("abc", 2);
  check(strcmp(copy, "ab") == 0, "xmemdup0");
  free(copy);

  char *converted = xstr_iconveh("\xe9", "ISO-8859-1", "UTF-8", iconveh_error);
  check(converted != NULL && strcmp(converted, "\xc3\xa9") == 0,
        "xstr_iconveh");
  free(converted);

  check(acl_errno_valid(ENOENT) && !acl_errno_valid(EOPNOTSUPP),
        "acl_errno_valid");
  acl_t acl = acl_get_file(file, ACL_TYPE_ACCESS);
  check(acl != NULL && acl_access_nontrivial(acl) == 0,
        "acl_access_nontrivial");
  if (acl != NULL) acl_free(acl);
  check(qcopy_acl(file, -1, link, -1, 0100600) == 0, "qcopy_acl");

  int fd = open(file, O_RDONLY);
  char buf[16] = {0};
  /* "contents\n" is 9 bytes; the read asks for one byte less than buf, so the zeroed last byte
     stays a terminator. */
  check(nonintr_read(fd, buf, sizeof buf - 1) == 9, "nonintr_read");
  check(nonintr_close(fd) == 0, "nonintr_close");

  check(uc_is_space(0x3000) && !uc_is_space(0xA0), "uc_is_space");
  /* None of the arguments are used: this copy_file_range fails with ENOSYS whatever it is given. */
  check(copy_file_range(0, NULL, 1, NULL, 1, 0) == -1 && errno == ENOSYS,
        "copy_file_range");

  unlink(link);
  unlink(file);
  rmdir(dir);
  return failures == 0 ? 0 : 1;
}

/* File and permission helpers: safe replacement of a file through a
   temporary file, symbolic-link reading, checked duplication and
   conversion, ACL inspection and copying, interrupt-proof descriptor I/O
   and a Unicode space predicate.  Failures are reported the C way: -1 or
   NULL with errno, the errno of the first failing call. */
#ifndef FILEHELPERS_H
#define FILEHELPERS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/acl.h>
#include <sys/types.h>

#include "filehelpers_support.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Supersede family.  What the close must do after an open: both names
   are owned, and NULL when the file was opened directly. */
struct supersede_final_action {
  char *temp_name; /* the temporary file's name */
  char *dest_name; /* canonical name of the file it replaces */
};

/* Open FILENAME for writing.  When the file exists (and SUPERSEDE_IF_EXISTS)
   or does not (and SUPERSEDE_IF_DOES_NOT_EXIST), the data goes to a
   temporary file in the same directory that the close renames over the
   name; otherwise the file itself is opened.  Returns a descriptor or -1. */
int open_supersede(const char *filename, int flags, mode_t mode,
                   bool supersede_if_exists, bool supersede_if_does_not_exist,
                   struct supersede_final_action *action);
/* Close and finish the replacement: 0, or -1 with the old file intact. */
int close_supersede(int fd, const struct supersede_final_action *action);
/* The same with a stdio stream and mode string ("w", "a", "r+", "we"...). */
FILE *fopen_supersede(const char *filename, const char *mode,
                      bool supersede_if_exists,
                      bool supersede_if_does_not_exist,
                      struct supersede_final_action *action);
/* A stream whose error flag is set fails and leaves the old file. */
int fclose_supersede(FILE *stream,
                     const struct supersede_final_action *action);
int fwriteerror_supersede(FILE *stream,
                          const struct supersede_final_action *action);

/* A caller's memory allocator for careadlinkat. */
struct allocator {
  void *(*alloc_fn)(size_t size);
  void *(*realloc_fn)(void *block, size_t size); /* may be NULL */
  void (*free_fn)(void *block);
  void (*fail_fn)(size_t size); /* may be NULL; called before giving up */
};
/* The standard allocator (malloc, realloc, free). */
extern const struct allocator stdlib_allocator;

/* Read the symbolic link FILENAME (relative to the directory descriptor
   FD) through PREADLINKAT.  The NUL-terminated text is in BUFFER (of
   BUFFER_SIZE bytes; may be NULL) when it fits, else in memory from ALLOC
   (the standard allocator when NULL).  NULL with errno on failure. */
char *careadlinkat(int fd, const char *filename, char *buffer,
                   size_t buffer_size, const struct allocator *alloc,
                   ssize_t (*preadlinkat)(int, const char *, char *, size_t));
/* Newly allocated text of the link FILENAME; SIZE_HINT is the link's
   size from lstat, 0 when unknown. */
char *areadlink_with_size(const char *filename, size_t size_hint);

/* N bytes from P and a NUL in a new block; ends the program when memory
   is exhausted. */
void *xmemdup0(const void *p, size_t n);

/* The conversions of the support library, ending the program when memory
   is exhausted. */
int xmem_cd_iconveh(const char *src, size_t srclen, const iconveh_t *cd,
                    enum iconv_ilseq_handler handler, size_t *offsets,
                    char **resultp, size_t *lengthp);
char *xstr_cd_iconveh(const char *src, const iconveh_t *cd,
                      enum iconv_ilseq_handler handler);
int xmem_iconveh(const char *src, size_t srclen, const char *from_codeset,
                 const char *to_codeset, enum iconv_ilseq_handler handler,
                 size_t *offsets, char **resultp, size_t *lengthp);
char *xstr_iconveh(const char *src, const char *from_codeset,
                   const char *to_codeset, enum iconv_ilseq_handler handler);

/* ACLs and permissions. */
/* False for the errors that only mean "no ACLs here" (EBUSY, EINVAL,
   ENOSYS, EOPNOTSUPP). */
bool acl_errno_valid(int errnum);
/* 1 when ACL has an entry beyond owner, owning group and other; 0 when
   not; -1 when an entry cannot be read. */
int acl_access_nontrivial(acl_t acl);
/* True when the default ACL has any entry. */
bool acl_default_nontrivial(acl_t acl);
/* Read the ACLs of DESC (or NAME when DESC is -1) into CTX with MODE.
   0, or -1 on a real error; a file system without ACLs is not one. */
int get_permissions(const char *name, int desc, mode_t mode,
                    struct permission_context *ctx);
void free_permission_context(struct permission_context *ctx);
/* Copy the ACLs and MODE of the source to the destination: -2 when the
   source cannot be read, else the result of set_permissions. */
int qcopy_acl(const char *src_name, int source_desc, const char *dst_name,
              int dest_desc, mode_t mode);

/* close, read and write, repeated while interrupted by a signal. */
int nonintr_close(int fd);
ssize_t nonintr_read(int fd, void *buf, size_t count);
ssize_t nonintr_write(int fd, const void *buf, size_t count);

/* True for the Unicode white-space characters outside the no-break ones. */
bool uc_is_space(uint32_t uc);

/* Replacement for the copy_file_range system call: fails with ENOSYS. */
ssize_t copy_file_range(int infd, off_t *pinoff, int outfd, off_t *poutoff,
                        size_t length, unsigned int flags);

#ifdef __cplusplus
}
#endif

#endif

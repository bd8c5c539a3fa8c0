/* Routines the file helpers call but do not contain: a registry of
   temporary files removed when the process dies of a fatal signal, name
   canonicalisation, time and permission setting, character-set
   conversion and checked allocation.  A C interface. */
#ifndef FILEHELPERS_SUPPORT_H
#define FILEHELPERS_SUPPORT_H

#include <iconv.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/acl.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Checked allocation: on failure these print "memory exhausted" and end
   the program with status 1. */
void *xmalloc(size_t size);
__attribute__((__noreturn__)) void xalloc_die(void);

/* Temporary-file registry.  gen_register_open_temp replaces the six X
   that precede the last SUFFIXLEN characters of TEMPLATE, creates the file
   exclusively with FLAGS and MODE and registers its name, so that a fatal
   signal (hang-up, interrupt, quit, termination, broken pipe, alarm and
   the resource and profiling limits) removes it.  Returns the descriptor,
   or -1 with errno. */
int gen_register_open_temp(char *file_name_template, int suffixlen,
                           int flags, mode_t mode);
/* Close a registered file's descriptor or stream; the name stays
   registered until it is unregistered or removed. */
int close_temp(int fd);
int fclose_temp(FILE *stream);
/* Forget a registered name (after it was renamed away). */
void unregister_temporary_file(const char *file_name);
/* Delete a registered file and forget it.  Returns 0 or -1 and leaves
   errno as it was, so that a failure path keeps its first error. */
int remove_temporary_file(const char *file_name);

/* Canonical name modes. */
enum canonicalize_mode_t {
  /* Every component but the last must exist; symbolic links in the
     directory part are resolved and the last component is kept as is. */
  CAN_ALL_BUT_LAST = 1
};
/* Newly allocated canonical absolute name, or NULL with errno. */
char *canonicalize_filename_mode(const char *name,
                                 enum canonicalize_mode_t mode);

/* Set access (TS[0]) and modification (TS[1]) times with nanosecond
   precision: on FD when it is not -1, else on FILE. Returns 0 or -1. */
int fdutimens(int fd, const char *file, const struct timespec ts[2]);
int utimens(const char *file, const struct timespec ts[2]);

/* What get_permissions reads from a file and set_permissions applies. */
struct permission_context {
  mode_t mode;       /* as from stat */
  acl_t acl;         /* access ACL, or NULL */
  acl_t default_acl; /* default ACL of a directory, or NULL */
};
/* Give the file DESC (or NAME when DESC is -1) the ACLs and mode of CTX.
   Returns 0, or a negative value with errno. */
int set_permissions(struct permission_context *ctx, const char *name,
                    int desc);

/* Character-set conversion. */
enum iconv_ilseq_handler {
  iconveh_error,         /* an unconvertible input fails with EILSEQ */
  iconveh_question_mark  /* each unconvertible input byte becomes '?' */
};
typedef struct {
  iconv_t cd; /* from the source to the target code set */
} iconveh_t;
/* Returns 0, or -1 with errno. */
int iconveh_open(const char *to_codeset, const char *from_codeset,
                 iconveh_t *cdp);
int iconveh_close(const iconveh_t *cd);
/* Convert SRCLEN bytes of SRC.  On success *RESULTP holds a newly
   allocated result of *LENGTHP bytes and 0 is returned; on failure -1
   with errno.  OFFSETS must be NULL: offset maps are not kept. */
int mem_cd_iconveh(const char *src, size_t srclen, const iconveh_t *cd,
                   enum iconv_ilseq_handler handler, size_t *offsets,
                   char **resultp, size_t *lengthp);
/* Convert a NUL-terminated string; newly allocated result or NULL. */
char *str_cd_iconveh(const char *src, const iconveh_t *cd,
                     enum iconv_ilseq_handler handler);
int mem_iconveh(const char *src, size_t srclen, const char *from_codeset,
                const char *to_codeset, enum iconv_ilseq_handler handler,
                size_t *offsets, char **resultp, size_t *lengthp);
char *str_iconveh(const char *src, const char *from_codeset,
                  const char *to_codeset, enum iconv_ilseq_handler handler);

#ifdef __cplusplus
}
#endif

#endif

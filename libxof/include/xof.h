/* libxof: reading and writing object files and archives.

   A handle (`xof`) stands for one open file, one archive member or one
   in-memory object.  Files are mapped and read in place; every offset and
   size taken from a file is checked before use.  The library never prints
   and never exits: an operation that fails returns false, null or -1 and
   records an error code that `xof_get_error` returns.  */
#ifndef XOF_H
#define XOF_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version `xof_init` returns; programs stop unless it matches. */
#define XOF_INTERFACE_VERSION 200

typedef uint64_t xof_vma;
typedef uint64_t xof_size;
typedef int64_t xof_signed_vma;

typedef struct xof xof;
typedef struct xof_target xof_target;
typedef struct xof_section xof_section;
typedef struct xof_symbol xof_symbol;

/* ---------------------------------------------------------------- errors */

typedef enum xof_error {
  XOF_ERR_NONE = 0,
  XOF_ERR_SYSTEM_CALL,          /* errno holds the reason */
  XOF_ERR_INVALID_TARGET,
  XOF_ERR_WRONG_FORMAT,
  XOF_ERR_WRONG_OBJECT_FORMAT,
  XOF_ERR_INVALID_OPERATION,
  XOF_ERR_NO_MEMORY,
  XOF_ERR_NO_SYMBOLS,
  XOF_ERR_NO_ARMAP,
  XOF_ERR_NO_MORE_ARCHIVED_FILES, /* the normal end of an archive walk */
  XOF_ERR_MALFORMED_ARCHIVE,
  XOF_ERR_MISSING_DSO,
  XOF_ERR_FILE_NOT_RECOGNIZED,
  XOF_ERR_FILE_AMBIGUOUSLY_RECOGNIZED,
  XOF_ERR_NO_CONTENTS,
  XOF_ERR_NONREPRESENTABLE_SECTION,
  XOF_ERR_NO_DEBUG_SECTION,
  XOF_ERR_BAD_VALUE,
  XOF_ERR_FILE_TRUNCATED,
  XOF_ERR_FILE_TOO_BIG,
  XOF_ERR_SORRY,
  XOF_ERR_ON_INPUT,             /* see xof_get_error_input */
  XOF_ERR_INVALID_ERROR_CODE
} xof_error;

xof_error xof_get_error(void);
void xof_set_error(xof_error code);
/* The text of an error code; for XOF_ERR_SYSTEM_CALL the text of errno as
   it was when the error was recorded.  Valid until the next call.  */
const char *xof_errmsg(xof_error code);
/* For XOF_ERR_ON_INPUT: the input that caused it and its own code.  */
xof *xof_get_error_input(xof_error *inner);
void xof_set_input_error(xof *input, xof_error inner);

/* Messages the library wants shown (warnings while reading, assertion
   failures) go through these handlers; by default nothing is printed.
   The format knows %s, %d, %u, %ld, %lu, %lx, %llx and %%.  */
typedef void (*xof_error_handler)(const char *fmt, va_list args);
typedef void (*xof_assert_handler)(const char *what, const char *file, int line);
xof_error_handler xof_set_error_handler(xof_error_handler handler);
xof_assert_handler xof_set_assert_handler(xof_assert_handler handler);
void xof_set_error_program_name(const char *name);

/* --------------------------------------------------------------- targets */

typedef enum xof_flavour {
  XOF_FLAVOUR_UNKNOWN = 0,
  XOF_FLAVOUR_ELF,
  XOF_FLAVOUR_BINARY,
  XOF_FLAVOUR_PLUGIN
} xof_flavour;

typedef enum xof_format {
  XOF_FORMAT_UNKNOWN = 0,
  XOF_FORMAT_OBJECT,
  XOF_FORMAT_ARCHIVE,
  XOF_FORMAT_CORE
} xof_format;

typedef enum xof_architecture {
  XOF_ARCH_UNKNOWN = 0,
  XOF_ARCH_I386,
  XOF_ARCH_IAMCU,
  XOF_ARCH_L1OM,
  XOF_ARCH_K1OM
} xof_architecture;

/* Machines of XOF_ARCH_I386. */
#define XOF_MACH_I386_I386 (1UL << 0)
#define XOF_MACH_X86_64 (1UL << 3)
#define XOF_MACH_X64_32 (1UL << 4)
#define XOF_MACH_IAMCU (1UL << 1)

int xof_init(void);
/* Makes NAME (a target name, or a configuration triple such as
   "i486-tarn-linux-gnu") the target used when a caller gives none.  */
bool xof_set_default_target(const char *name);
/* The named target (null: the default); with a handle, also sets it as the
   handle's target.  "default" names the default target and "plugin", when
   a file is opened with it, means "try every target".  */
const xof_target *xof_find_target(const char *name, xof *abfd);
const char *xof_target_name(const xof_target *target);
xof_flavour xof_target_flavour(const xof_target *target);
bool xof_plugin_target_p(const xof_target *target);
/* Null-terminated arrays of names; the caller frees the array (not the
   names) with free.  */
const char **xof_target_list(void);
const char **xof_arch_list(void);
/* Calls FUNC for each target until it returns non-zero; returns that
   target or null.  */
const xof_target *xof_iterate_over_targets(int (*func)(const xof_target *, void *), void *data);
const char *xof_printable_arch_mach(xof_architecture arch, unsigned long mach);

/* --------------------------------------------------------------- handles */

/* Open for reading a file by name, or an already open descriptor (which
   the handle then owns).  TARGET null means the default target.  */
xof *xof_openr(const char *filename, const char *target);
xof *xof_fdopenr(const char *filename, const char *target, int fd);
/* Open for reading and in-place updates (index timestamp).  */
xof *xof_openrw(const char *filename, const char *target);
/* Open for writing; the file is written when the handle is closed.  */
xof *xof_openw(const char *filename, const char *target);
xof *xof_fdopenw(const char *filename, const char *target, int fd);
/* An in-memory handle with the target of TEMPLATE (null: default); fill it
   with xof_make_writable and xof_write, then xof_make_readable.  */
xof *xof_create(const char *filename, xof *templ);
bool xof_make_writable(xof *abfd);
bool xof_make_readable(xof *abfd);

/* Writes an output handle (an archive from its member list, an in-memory
   object into its buffer) and frees it; false when writing failed.  The
   members of an archive read with xof_openr_next_archived_file are closed
   with it; the members of an output archive's list are not (the caller
   owns them).  */
bool xof_close(xof *abfd);
/* Frees without writing anything.  */
bool xof_close_all_done(xof *abfd);

const char *xof_get_filename(const xof *abfd);
bool xof_set_filename(xof *abfd, const char *name);
const xof_target *xof_get_target(const xof *abfd);
xof_format xof_get_format(const xof *abfd);
xof_flavour xof_get_flavour(const xof *abfd);
/* Size of the file or member in bytes (for an in-memory handle, what was
   written).  */
uint64_t xof_get_size(xof *abfd);
/* Copies COUNT bytes from OFFSET of the file or member; false (and
   XOF_ERR_FILE_TRUNCATED) if they are not all there.  */
bool xof_pread(xof *abfd, void *buf, size_t count, uint64_t offset);
/* Appends to an in-memory handle made writable.  */
bool xof_write(const void *buf, size_t count, xof *abfd);
/* Status of a plain file, or the header fields of an archive member
   (mode, owner, group, size, modification time).  */
int xof_stat(xof *abfd, struct stat *st);
int xof_stat_arch_elt(xof *member, struct stat *st);

/* Handle flags.  */
#define XOF_HAS_RELOC 0x1u
#define XOF_EXEC_P 0x2u
#define XOF_HAS_SYMS 0x10u
#define XOF_DYNAMIC 0x40u
#define XOF_WP_TEXT 0x80u
#define XOF_D_PAGED 0x100u
#define XOF_IS_RELAXABLE 0x200u
#define XOF_TRADITIONAL_FORMAT 0x400u      /* archives: names cut to 15 bytes */
#define XOF_IN_MEMORY 0x800u
#define XOF_LINKER_CREATED 0x2000u
#define XOF_DETERMINISTIC_OUTPUT 0x4000u   /* archives: zero dates, ids; mode 0644 */
#define XOF_ARCHIVE_FULL_PATH 0x10000u     /* archives: keep directories in names */
#define XOF_PLUGIN 0x40000u                /* an intermediate object for a plug-in */
#define XOF_KEEP_LINE_INFO 0x80000u        /* keep line tables once read */
uint32_t xof_get_file_flags(const xof *abfd);
bool xof_set_file_flags(xof *abfd, uint32_t flags);

/* Address width in bits (32 or 64), or -1 when the format has none.  */
int xof_get_arch_size(const xof *abfd);
bool xof_get_sign_extend_vma(const xof *abfd);
xof_architecture xof_get_arch(const xof *abfd);
unsigned long xof_get_mach(const xof *abfd);
xof_vma xof_get_start_address(const xof *abfd);

/* -------------------------------------------------------- recognition */

/* Recognises ABFD as KIND, trying its target, or every target when it was
   opened with "plugin" or the default could not read it.  On
   XOF_ERR_FILE_AMBIGUOUSLY_RECOGNIZED *MATCHING (when given) receives a
   null-terminated array of candidate target names, which the caller
   frees (the array only).  */
bool xof_check_format(xof *abfd, xof_format kind);
bool xof_check_format_matches(xof *abfd, xof_format kind, char ***matching);
/* Fixes the kind of an output handle.  */
bool xof_set_format(xof *abfd, xof_format kind);
const char *xof_format_string(xof_format kind);

/* -------------------------------------------------------------- sections */

/* Section flags.  */
#define XOF_SEC_NO_FLAGS 0x0u
#define XOF_SEC_ALLOC 0x1u
#define XOF_SEC_LOAD 0x2u
#define XOF_SEC_RELOC 0x4u
#define XOF_SEC_READONLY 0x8u
#define XOF_SEC_CODE 0x10u
#define XOF_SEC_DATA 0x20u
#define XOF_SEC_ROM 0x40u
#define XOF_SEC_CONSTRUCTOR 0x80u
#define XOF_SEC_HAS_CONTENTS 0x100u
#define XOF_SEC_NEVER_LOAD 0x200u
#define XOF_SEC_THREAD_LOCAL 0x400u
#define XOF_SEC_IS_COMMON 0x1000u
#define XOF_SEC_DEBUGGING 0x2000u
#define XOF_SEC_IN_MEMORY 0x4000u
#define XOF_SEC_EXCLUDE 0x8000u
#define XOF_SEC_SORT_ENTRIES 0x10000u
#define XOF_SEC_LINK_ONCE 0x20000u
#define XOF_SEC_LINK_DUPLICATES_DISCARD 0x40000u
#define XOF_SEC_SMALL_DATA 0x100000u
#define XOF_SEC_MERGE 0x200000u
#define XOF_SEC_STRINGS 0x400000u
#define XOF_SEC_GROUP 0x800000u
#define XOF_SEC_KEEP 0x4000000u
#define XOF_SEC_ELF_REVERSE_COPY 0x8000000u
#define XOF_SEC_ELF_OCTETS 0x10000000u
#define XOF_SEC_ELF_COMPRESS 0x20000000u

/* ELF details of a section read from an ELF file.  */
typedef struct xof_elf_section_info {
  uint32_t sh_name;
  uint32_t sh_type;
  uint64_t sh_flags;
  uint64_t sh_addr;
  uint64_t sh_offset;
  uint64_t sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  uint64_t sh_addralign;
  uint64_t sh_entsize;
  unsigned int index;              /* in the section header table */
  const char *group_name;          /* signature of the group holding it */
  xof_section *group;              /* that group's section */
} xof_elf_section_info;

struct xof_section {
  const char *name;
  unsigned int index;              /* position in the handle's list */
  uint32_t flags;                  /* XOF_SEC_* */
  xof_vma vma;
  xof_vma lma;
  xof_size size;
  uint64_t filepos;                /* within the file or member */
  unsigned int alignment_power;
  unsigned int reloc_count;
  xof *owner;
  xof_section *next;
  xof_symbol *symbol;              /* the section symbol */
  xof_elf_section_info elf;        /* zero for other flavours */
  void *userdata;                  /* free for callers */
  /* Linking: where an input section lands (null output section: not
     placed, or discarded when DISCARDED is set).  */
  xof_section *output_section;
  xof_vma output_offset;
  bool discarded;                  /* a duplicate group member, or collected */
  bool gc_mark;                    /* reached from a root by --gc-sections */
  uint32_t link_flags;             /* output sections: ELF sh_type and flags chosen */
};

/* The pseudo-sections every handle shares.  */
extern xof_section *const xof_abs_section_ptr;
extern xof_section *const xof_und_section_ptr;
extern xof_section *const xof_com_section_ptr;
extern xof_section *const xof_ind_section_ptr;
bool xof_is_abs_section(const xof_section *sec);
bool xof_is_und_section(const xof_section *sec);
bool xof_is_com_section(const xof_section *sec);

unsigned int xof_count_sections(const xof *abfd);
xof_section *xof_get_sections(const xof *abfd);
void xof_map_over_sections(xof *abfd, void (*func)(xof *, xof_section *, void *), void *data);
xof_section *xof_get_section_by_name(xof *abfd, const char *name);
/* Copies COUNT bytes from OFFSET of the section; a section without
   contents reads as zeros.  */
bool xof_get_section_contents(xof *abfd, xof_section *sec, void *location, uint64_t offset, xof_size count);
/* A pointer to the whole contents in place when the section's bytes are
   in the file (null otherwise, with the error set).  */
const unsigned char *xof_section_data(xof *abfd, xof_section *sec);
/* Output sections.  */
xof_section *xof_make_section_with_flags(xof *abfd, const char *name, uint32_t flags);
bool xof_set_section_size(xof *abfd, xof_section *sec, xof_size size);
bool xof_set_section_contents(xof *abfd, xof_section *sec, const void *data, uint64_t offset, xof_size count);

/* --------------------------------------------------------------- symbols */

/* Symbol flags.  */
#define XOF_SYM_NO_FLAGS 0x0u
#define XOF_SYM_LOCAL 0x1u
#define XOF_SYM_GLOBAL 0x2u
#define XOF_SYM_DEBUGGING 0x8u
#define XOF_SYM_FUNCTION 0x10u
#define XOF_SYM_KEEP 0x20u
#define XOF_SYM_WEAK 0x80u
#define XOF_SYM_SECTION_SYM 0x100u
#define XOF_SYM_CONSTRUCTOR 0x800u
#define XOF_SYM_WARNING 0x1000u
#define XOF_SYM_INDIRECT 0x2000u
#define XOF_SYM_FILE 0x4000u
#define XOF_SYM_DYNAMIC 0x8000u
#define XOF_SYM_OBJECT 0x10000u
#define XOF_SYM_THREAD_LOCAL 0x40000u
#define XOF_SYM_SYNTHETIC 0x200000u
#define XOF_SYM_GNU_INDIRECT_FUNCTION 0x400000u
#define XOF_SYM_GNU_UNIQUE 0x800000u

struct xof_symbol {
  xof *owner;
  const char *name;
  xof_vma value;                   /* relative to the section's vma */
  uint32_t flags;                  /* XOF_SYM_* */
  xof_section *section;
  /* ELF symbols: the entry's fields and its version, if any.  */
  uint64_t elf_size;
  unsigned char elf_info;          /* st_info: binding << 4 | type */
  unsigned char elf_other;         /* st_other: visibility */
  uint32_t elf_shndx;              /* st_shndx (extended indexes resolved) */
  const char *version;             /* null when the symbol has none */
  bool version_hidden;             /* "name@ver" rather than "name@@ver" */
  void *userdata;
};

/* Symbol tables come as arrays of pointers ended by a null pointer.  The
   upper bound is the byte size such an array needs; canonicalize fills
   it and returns the count, or -1.  The symbols live as long as the
   handle.  */
long xof_get_symtab_upper_bound(xof *abfd);
long xof_canonicalize_symtab(xof *abfd, xof_symbol **location);
long xof_get_dynamic_symtab_upper_bound(xof *abfd);
long xof_canonicalize_dynamic_symtab(xof *abfd, xof_symbol **location);
/* Synthetic symbols ("name@plt" entries); *RET is one malloc'd array the
   caller frees.  Returns the count, 0 when there are none, -1 on error.  */
long xof_get_synthetic_symtab(xof *abfd, long symcount, xof_symbol **syms, long dynsymcount,
                              xof_symbol **dynsyms, xof_symbol **ret);
/* A zeroed symbol owned by ABFD.  */
xof_symbol *xof_make_empty_symbol(xof *abfd);

/* The conventional one-letter class: U undefined, A absolute, C common,
   T/t code, D/d data, B/b uninitialised data, R/r read-only data, N
   debugging, W/w weak, V/v weak object, i indirect function, u unique
   global, n/s/g/p other sections, I indirect, ? unknown.  */
char xof_decode_symclass(const xof_symbol *sym);
bool xof_is_undefined_symclass(char symclass);

typedef struct xof_symbol_info {
  xof_vma value;                   /* section vma added */
  char type;                       /* the class letter */
  const char *name;
  unsigned char stab_type;
  char stab_other;
  short stab_desc;
  const char *stab_name;
} xof_symbol_info;
void xof_get_symbol_info(xof *abfd, const xof_symbol *sym, xof_symbol_info *info);
bool xof_is_target_special_symbol(xof *abfd, const xof_symbol *sym);

/* ----------------------------------------------------------- relocations */

typedef struct xof_reloc_howto {
  unsigned int type;
  const char *name;
  unsigned int size;               /* bytes patched */
  bool pc_relative;
} xof_reloc_howto;

typedef struct xof_reloc {
  xof_symbol **sym_ptr_ptr;        /* into the table given to canonicalize */
  xof_size address;                /* offset in the section */
  xof_vma addend;
  const xof_reloc_howto *howto;
} xof_reloc;

long xof_get_reloc_upper_bound(xof *abfd, xof_section *sec);
/* Fills RELPTR with pointers to relocations of SEC (null-terminated) and
   returns the count, or -1.  SYMBOLS is the handle's canonical table.  */
long xof_canonicalize_reloc(xof *abfd, xof_section *sec, xof_reloc **relptr, xof_symbol **symbols);

/* ------------------------------------------------------ ELF particulars */

typedef struct xof_elf_header_info {
  unsigned char ei_class;          /* 1 ELF32, 2 ELF64 */
  unsigned char ei_data;
  unsigned char ei_osabi;
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_flags;
  uint64_t e_entry;
  uint16_t e_phnum;
  uint32_t e_shnum;
} xof_elf_header_info;
bool xof_elf_get_header_info(xof *abfd, xof_elf_header_info *info);

typedef struct xof_elf_note {
  uint32_t type;
  const char *name;                /* points into the file; namesz bytes */
  uint32_t namesz;
  const unsigned char *desc;       /* points into the file */
  uint32_t descsz;
} xof_elf_note;
/* Reads the note at *OFFSET of a note section and moves *OFFSET past it.
   Returns 1 for a note, 0 at the end of the section, -1 for a malformed
   note.  */
int xof_elf_next_note(xof *abfd, xof_section *sec, uint64_t *offset, xof_elf_note *note);

/* The sections of an SHT_GROUP section, in order, with its flag word.
   *MEMBERS is a malloc'd array the caller frees.  Returns the count or
   -1.  */
long xof_elf_group_members(xof *abfd, xof_section *group, uint32_t *flags, xof_section ***members);

/* -------------------------------------------------- debugging information */

/* Source position of OFFSET in SEC.  Returns false when there is no line
   information for it.  The strings live as long as the handle.  */
bool xof_find_nearest_line_discriminator(xof *abfd, xof_section *sec, xof_symbol **symbols,
                                         xof_vma offset, const char **filename,
                                         const char **functionname, unsigned int *line,
                                         unsigned int *discriminator);
/* After a successful lookup, each call steps to the next inlining caller. */
bool xof_find_inliner_info(xof *abfd, const char **filename, const char **functionname,
                           unsigned int *line);
/* Source position of a symbol's own definition.  */
bool xof_find_line(xof *abfd, xof_symbol **symbols, xof_symbol *sym, const char **filename,
                   unsigned int *line);


/* ----------------------------------------------------------------- linking */

/* The link hash table holds one entry per global symbol name.  Entries
   move from new to undefined to defined as inputs are added; the first
   strong definition wins, a weak one yields to a strong one, commons
   merge to the largest size and yield to any definition.  */
typedef enum xof_link_hash_type {
  xof_link_hash_new = 0,
  xof_link_hash_undefined,
  xof_link_hash_undefweak,
  xof_link_hash_defined,
  xof_link_hash_defweak,
  xof_link_hash_common,
  xof_link_hash_indirect
} xof_link_hash_type;

typedef struct xof_link_hash_entry {
  const char *name;
  xof_link_hash_type type;
  unsigned char visibility;        /* most constraining STV_* seen */
  unsigned char elf_type;          /* STT_* of the definition */
  bool linker_defined;             /* made by the linker or a script */
  bool referenced;                 /* some input refers to it */
  xof_size size;                   /* st_size of the definition */
  union {
    struct { xof *abfd; } undef;   /* first file that refers to it */
    struct { xof_section *section; xof_vma value; } def;
    struct { xof_size size; unsigned int alignment_power; xof *abfd; } c;
    struct { struct xof_link_hash_entry *link; } i;
  } u;
  struct xof_link_hash_entry *next_undef;   /* the undefined list */
  /* Back-end state: offsets in the GOT and PLT (-1: none).  */
  int64_t got_offset;
  int64_t plt_offset;
  bool traced;                     /* each mention is told to the caller (-y) */
} xof_link_hash_entry;

typedef struct xof_link_hash_table xof_link_hash_table;

/* A problem found while linking, handed to the caller to format.  */
typedef enum xof_link_problem_kind {
  XOF_LINK_UNDEFINED_REFERENCE,    /* name; input, section, offset of the use */
  XOF_LINK_MULTIPLE_DEFINITION,    /* name; input, section, offset; other: first definer */
  XOF_LINK_RELOC_OVERFLOW,         /* name, reloc; input, section, offset */
  XOF_LINK_UNSUPPORTED_RELOC,      /* reloc; input, section, offset */
  XOF_LINK_BAD_RELOC,              /* relocation outside its section */
  XOF_LINK_BAD_INPUT               /* input unreadable: error holds why */
} xof_link_problem_kind;

typedef struct xof_link_problem {
  xof_link_problem_kind kind;
  const char *name;                /* symbol, when there is one */
  const char *reloc;               /* relocation type name, when there is one */
  xof *input;
  xof_section *section;
  xof_vma offset;
  xof *other;
  xof_error error;
} xof_link_problem;

/* Something the caller may want to know of, not a problem.  */
typedef enum xof_link_event_kind {
  XOF_LINK_MEMBER_PULLED,          /* input: the member; other: the file whose reference pulled it; name */
  XOF_LINK_COMMON_MET,             /* name; input: the newcomer; other: the earlier file (or null); how */
  XOF_LINK_SYMBOL_SEEN             /* name (a traced entry); input refers to it or defines it */
} xof_link_event_kind;

/* How a common symbol met another symbol of its name, from the
   newcomer's side.  */
typedef enum xof_link_common_kind {
  XOF_COMMON_DEFINITION_OVERRIDES,       /* its definition replaces the earlier common */
  XOF_COMMON_OVERRIDDEN_BY_DEFINITION,   /* its common yields to the earlier definition */
  XOF_COMMON_OVERRIDDEN_BY_LARGER,       /* its common is smaller than the earlier one */
  XOF_COMMON_OVERRIDING_SMALLER,         /* its common is larger than the earlier one */
  XOF_COMMON_MULTIPLE                    /* two commons of one size */
} xof_link_common_kind;

typedef struct xof_link_event {
  xof_link_event_kind kind;
  const char *name;
  xof *input;
  xof *other;
  xof_link_common_kind common;
  bool definition;                 /* SYMBOL_SEEN: a definition, not a reference */
} xof_link_event;

/* A program header laid out by the caller (a script's PHDRS).  */
typedef struct xof_link_segment {
  uint32_t type;                   /* PT_* */
  bool filehdr;                    /* the segment starts with the file header */
  bool phdrs;                      /* it holds the program header table */
  bool has_flags;                  /* FLAGS: else from its sections */
  bool has_paddr;                  /* PADDR: else from its first section's load address */
  uint32_t flags;
  xof_vma paddr;
  xof_section *const *sections;    /* output sections, in address order */
  unsigned int section_count;
} xof_link_segment;

typedef struct xof_link_info {
  xof_link_hash_table *hash;
  bool relocatable;                /* -r */
  bool gc_sections;
  bool build_id;                   /* a .note.gnu.build-id from the contents */
  bool allow_multiple_definition;  /* the first definition wins silently */
  bool keep_locals;                /* executables: local symbols in .symtab too */
  const char *entry;               /* null: _start */
  const char *const *wrap;         /* --wrap names (null-terminated, or null) */
  const char *const *keep;         /* extra --gc-sections roots (null-terminated, or null) */
  /* More --gc-sections roots: sections for which this returns true (a
     script's KEEP); may be null.  */
  bool (*keep_section)(const xof_section *section, void *data);
  void *keep_data;
  /* Called for every problem; ERRORS counts those that stop the link.  */
  void (*report)(const xof_link_problem *problem, void *data);
  void *report_data;
  unsigned int errors;
  /* Called for every event; may be null.  */
  void (*notify)(const xof_link_event *event, void *data);
  void *notify_data;
  bool warn_common;                /* tell XOF_LINK_COMMON_MET events */
  /* The program headers, in order; null: made from the addresses.  */
  const xof_link_segment *segments;
  unsigned int segment_count;
} xof_link_info;

/* A table for OUTPUT's target; null when the target cannot link.  */
xof_link_hash_table *xof_link_hash_table_create(xof *output);
void xof_link_hash_table_free(xof_link_hash_table *table);
/* Finds NAME; with CREATE adds a new entry (COPY: the table keeps its own
   copy of NAME); with FOLLOW an indirect entry gives its target.  */
xof_link_hash_entry *xof_link_hash_lookup(xof_link_hash_table *table, const char *name, bool create,
                                          bool copy, bool follow);
/* As xof_link_hash_lookup, with the --wrap renaming applied to a
   reference made by an input: "sym" becomes "__wrap_sym" and
   "__real_sym" becomes "sym" for every wrapped name.  */
xof_link_hash_entry *xof_wrapped_link_hash_lookup(xof_link_info *info, const char *name, bool create,
                                                  bool copy, bool follow);
/* Calls FUNC on every entry, in the order they were made, until it
   returns false.  */
void xof_link_hash_traverse(xof_link_hash_table *table, bool (*func)(xof_link_hash_entry *, void *),
                            void *data);
/* Puts ENTRY on the undefined list (once).  */
void xof_link_add_undef(xof_link_hash_table *table, xof_link_hash_entry *entry);
/* The head of the undefined list (entries may have been defined since).  */
xof_link_hash_entry *xof_link_undefs(xof_link_hash_table *table);

/* Adds an object's symbols, or the members of an archive that define a
   symbol still undefined (repeating until no member adds one).  WHOLE
   adds every member of an archive.  False on an unreadable input (and a
   reported problem); multiple definitions are reported and counted.  */
bool xof_link_add_symbols(xof *input, xof_link_info *info, bool whole);
/* Adds only the global definitions of an object (-R, --just-symbols), as
   absolute symbols at their addresses there; its sections stay out of the
   link and it is not listed among the inputs.  */
bool xof_link_add_just_symbols(xof *input, xof_link_info *info);
/* The objects added so far, in order (null-terminated, owned by the table). */
xof *const *xof_link_inputs(xof_link_hash_table *table);

/* What goes into an output section, in order.  */
typedef enum xof_link_order_type {
  xof_indirect_link_order,         /* an input section */
  xof_data_link_order              /* SIZE bytes of fill */
} xof_link_order_type;

typedef struct xof_link_order {
  struct xof_link_order *next;
  xof_link_order_type type;
  xof_vma offset;                  /* within the output section */
  xof_size size;
  union {
    xof_section *section;
    struct { unsigned char fill[16]; unsigned int fill_size; } data;
  } u;
} xof_link_order;

/* A new link order at the end of OUTPUT_SECTION's list (an output
   section of an output handle being linked).  */
xof_link_order *xof_new_link_order(xof_section *output_section);
xof_link_order *xof_link_orders(xof_section *output_section);

/* After the last input: gives undefined weak symbols and commons their
   final form and makes the linker's own sections (GOT, ifunc PLT and
   its IRELATIVE relocations) in a linker-created input listed last in
   xof_link_inputs, sized so that a placement can give them addresses.  */
bool xof_link_size_sections(xof *output, xof_link_info *info);

/* Output sections and their addresses come from the caller (a linker
   script's placement); this places every input section of the added
   objects in conventionally named output sections with the usual
   addresses instead (text at 0x401000 for x86-64, 0x8049000 for i386,
   after the headers), for callers without a script.  */
bool xof_link_default_layout(xof *output, xof_link_info *info);
/* Links: resolves symbols, lays out the file, applies relocations and
   builds the output image; xof_close writes it.  False when the link
   failed (problems were reported).  */
bool xof_final_link(xof *output, xof_link_info *info);

/* -------------------------------------------------------------- archives */

/* Walks the members: PREVIOUS null gives the first.  Null with
   XOF_ERR_NO_MORE_ARCHIVED_FILES ends a walk normally.  Members are
   opened once and cached; asking again returns the same handle.  */
xof *xof_openr_next_archived_file(xof *archive, xof *previous);
/* The archive a member came from (null for a plain file).  */
xof *xof_get_archive(const xof *member);
bool xof_is_thin_archive(const xof *abfd);
void xof_set_thin_archive(xof *abfd, bool thin);
/* Position recorded for a member: where its bytes start in an ordinary
   archive, where its header is in a thin one.  */
uint64_t xof_get_member_position(const xof *member);
/* Offset of the member's first byte in the outermost file holding it.  */
uint64_t xof_get_origin(const xof *member);

/* The output member list of an archive opened with xof_openw: the head
   and, for each member, the next one (null ends the list).  */
bool xof_set_archive_head(xof *archive, xof *first);
xof *xof_get_archive_head(const xof *archive);
bool xof_set_archive_next(xof *member, xof *next);
xof *xof_get_archive_next(const xof *member);
/* Whether an output archive gets a symbol index; for an input, whether it
   has one.  */
void xof_set_write_armap(xof *archive, bool write);
bool xof_has_map(const xof *archive);
/* Longest member name the archive format stores without the long-name
   table (15 in traditional format).  */
unsigned int xof_max_member_name_length(const xof *archive);

typedef struct xof_carsym {
  const char *name;
  uint64_t file_offset;            /* of the member's header */
} xof_carsym;
/* Index entries: PREVIOUS -1 (XOF_NO_MORE_SYMBOLS) starts; returns the
   index of the next entry and sets *ENTRY, or XOF_NO_MORE_SYMBOLS.  */
#define XOF_NO_MORE_SYMBOLS ((long)-1)
long xof_get_next_mapent(xof *archive, long previous, xof_carsym **entry);
/* The member an index entry names.  */
xof *xof_get_elt_at_index(xof *archive, long index);
/* Sets the index's timestamp to now (zero in deterministic mode) in an
   archive opened with xof_openrw.  */
bool xof_update_armap_timestamp(xof *archive);

/* --------------------------------------------------------------- numbers */

/* Reads a number in BASE (0: C notation: 0x hexadecimal, 0 octal);
   hexadecimal also accepts a leading "0x".  *END, when given, points after
   the last digit used.  */
xof_vma xof_scan_vma(const char *text, const char **end, int base);

/* ---------------------------------------------------- general hash tables */

typedef struct xof_hash_entry {
  struct xof_hash_entry *next;
  const char *string;
  unsigned long hash;
} xof_hash_entry;

typedef struct xof_hash_table xof_hash_table;
/* Allocates (when ENTRY is null) and initialises an entry; tables of
   larger entries supply their own that calls xof_hash_newfunc first.  */
typedef xof_hash_entry *(*xof_hash_newfunc_t)(xof_hash_entry *entry, xof_hash_table *table,
                                              const char *string);
struct xof_hash_table {
  xof_hash_entry **table;
  xof_hash_newfunc_t newfunc;
  void *memory;                    /* the table's arena */
  unsigned int size;
  unsigned int count;
  unsigned int entsize;
  bool frozen;                     /* no growth during a traversal */
};

bool xof_hash_table_init_n(xof_hash_table *table, xof_hash_newfunc_t newfunc, unsigned int entsize,
                           unsigned int size);
bool xof_hash_table_init(xof_hash_table *table, xof_hash_newfunc_t newfunc, unsigned int entsize);
void xof_hash_table_free(xof_hash_table *table);
/* Finds STRING; with CREATE adds it when missing (with COPY the table
   keeps its own copy of the string).  Null when missing or on failure.  */
xof_hash_entry *xof_hash_lookup(xof_hash_table *table, const char *string, bool create, bool copy);
/* Calls FUNC on every entry until it returns false.  */
void xof_hash_traverse(xof_hash_table *table, bool (*func)(xof_hash_entry *, void *), void *info);
/* Memory that lives as long as the table.  */
void *xof_hash_allocate(xof_hash_table *table, size_t size);
xof_hash_entry *xof_hash_newfunc(xof_hash_entry *entry, xof_hash_table *table, const char *string);
unsigned long xof_hash_string(const char *string);

/* ----------------------------------------------------------------- helpers */

/* Allocation that ends the program with an out-of-memory message naming
   the program.  These (and expandargv) are the only routines of the
   library that may print or exit; they exist for the programs.  */
void xmalloc_set_program_name(const char *name);
void *xmalloc(size_t size);
void *xcalloc(size_t count, size_t size);
void *xrealloc(void *ptr, size_t size);
char *xstrdup(const char *text);
char *xstrndup(const char *text, size_t n);
void xmalloc_failed(size_t size) __attribute__((noreturn));
/* Runs the handlers registered with xatexit, then exit(status).  */
void xexit(int status) __attribute__((noreturn));
int xatexit(void (*func)(void));
/* The concatenation of its arguments up to a null pointer, in new memory. */
char *concat(const char *first, ...) __attribute__((sentinel));
/* The part of NAME after its last '/'.  */
const char *lbasename(const char *name);
/* strcmp for file names.  */
int filename_cmp(const char *a, const char *b);
int filename_ncmp(const char *a, const char *b, size_t n);

/* Response files: each argument "@FILE" after the first is replaced by the
   words of FILE (nesting allowed).  *ARGVP is replaced by a new array when
   anything changed.  A directory, or more than 2000 expansions, is fatal
   through xexit with the program name given to xmalloc_set_program_name. */
void expandargv(int *argcp, char ***argvp);
/* Splits a string into words by the response-file rules; a malloc'd,
   null-terminated array freed with freeargv.  */
char **buildargv(const char *input);
void freeargv(char **argv);
char **dupargv(char *const *argv);
int countargv(char *const *argv);

/* ----------------------------------------------------------- core files */

/* The command line of the process a core file was dumped from, or null
   when the file records none.  The text lives as long as the handle.  */
const char *xof_core_file_failing_command(xof *abfd);

#ifdef __cplusplus
}
#endif

#endif /* XOF_H */

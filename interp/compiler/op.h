// The op record and the statement op.  Ops are built by the compiler; the
// value layer only reads the current statement (file, line, warnings) for
// its messages.
#pragma once

#include "values/types.h"

typedef OP* (*Zest_ppaddr_t)();

struct OP {
  OP* op_next;
  OP* op_sibparent;
  Zest_ppaddr_t op_ppaddr;
  U32 op_targ;
  U16 op_type : 9;
  U16 op_opt : 1;
  U16 op_slabbed : 1;
  U16 op_savefree : 1;
  U16 op_static : 1;
  U16 op_folded : 1;
  U16 op_moresib : 1;
  U16 op_spare : 1;
  U8 op_flags;
  U8 op_private;
};

// Generic op flags.
enum : U8 {
  OPf_WANT = 0x03,
  OPf_WANT_VOID = 0x01,
  OPf_WANT_SCALAR = 0x02,
  OPf_WANT_LIST = 0x03,
  OPf_KIDS = 0x04,
  OPf_PARENS = 0x08,
  OPf_REF = 0x10,
  OPf_MOD = 0x20,
  OPf_STACKED = 0x40,
  OPf_SPECIAL = 0x80,
};

// The argument word of an op type (ZS_opargs): flag bits, the class code
// in bits 8-11, then one 4-bit descriptor per declared argument from bit 12.
enum : U32 {
  OA_MARK = 1u << 0,
  OA_FOLDCONST = 1u << 1,
  OA_RETSCALAR = 1u << 2,
  OA_TARGET = 1u << 3,
  OA_TARGLEX = 1u << 4,
  OA_OTHERINT = 1u << 5,
  OA_DANGEROUS = 1u << 6,
  OA_DEFGV = 1u << 7,
  OA_CLASS_SHIFT = 8,
  OA_CLASS_MASK = 0xfu << OA_CLASS_SHIFT,
  OA_ARGS_SHIFT = 12,
  OA_ARG_BITS = 4,
  OA_OPTIONAL = 8,
};

enum OpClass : U32 {
  OA_BASEOP = 0,
  OA_UNOP = 1,
  OA_BINOP = 2,
  OA_LOGOP = 3,
  OA_LISTOP = 4,
  OA_PMOP = 5,
  OA_SVOP = 6,
  OA_PADOP = 7,
  OA_PVOP_OR_SVOP = 8,
  OA_LOOP = 9,
  OA_COP = 10,
  OA_BASEOP_OR_UNOP = 11,
  OA_FILESTATOP = 12,
  OA_LOOPEXOP = 13,
  OA_METHOP = 14,
  OA_UNOP_AUX = 15,
};

// Argument descriptors (OA_OPTIONAL added when the argument may be left out).
enum OpArg : U32 {
  OA_SCALAR = 1,
  OA_LIST = 2,
  OA_AVREF = 3,
  OA_HVREF = 4,
  OA_CVREF = 5,
  OA_FILEREF = 6,
  OA_SCALARREF = 7,
};

// The op classes that add fields after the common ones.
struct UNOP : OP {
  OP* op_first;
};
struct BINOP : UNOP {
  OP* op_last;
};
struct LOGOP : UNOP {
  OP* op_other;
};
struct LISTOP : UNOP {
  OP* op_last;
};
struct SVOP : OP {
  SV* op_sv;
};
struct PVOP : OP {
  char* op_pv;
};
struct LOOP : LISTOP {
  OP* op_redoop;
  OP* op_nextop;
  OP* op_lastop;
};
struct METHOP : OP {
  union {
    OP* op_first;
    SV* op_meth_sv;
  };
  SV* op_rclass_sv;
};
struct UNOP_AUX : UNOP {
  void* op_aux;
};

// Lexical warnings of a statement: one of the three markers, or a block
// whose first word is the byte count of the bits that follow.
typedef U32* WarningBits;
#define ZS_WARNINGS_STD ((WarningBits)0)
#define ZS_WARNINGS_ALL ((WarningBits)4)
#define ZS_WARNINGS_NONE ((WarningBits)8)
inline bool Zest_warnings_special(WarningBits w) {
  return w == ZS_WARNINGS_STD || w == ZS_WARNINGS_ALL || w == ZS_WARNINGS_NONE;
}

struct COP : OP {
  U32 cop_line;
  HV* cop_stash;
  const char* cop_file;  // name of the source file (not owned)
  U32 cop_hints;
  U32 cop_seq;
  WarningBits cop_warnings;
  void* cop_hints_hash;
  char* cop_label;  // owned, or null
};

// Private bits used by the compiler and the ops built with it.
enum : U8 {
  OPpLVAL_INTRO = 0x80,
  OPpPAD_STATE = 0x40,
  OPpOUR_INTRO = 0x40,
  OPpCONST_BARE = 0x40,
  OPpENTERSUB_AMPER = 0x08,
  OPpCONST_ENTERED = 0x10,
  OPpCONST_STRICT = 0x08,
  OPpCONST_SHORTCIRCUIT = 0x04,
  OPpTARGET_MY = 0x10,
  OPpREPEAT_DOLIST = 0x40,
  OPpASSIGN_BACKWARDS = 0x40,
  // List assignment: the sides may share scalars, reference-count-1
  // scalars or aggregates, so values are copied before any is assigned.
  OPpASSIGN_COMMON_SCALAR = 0x40,
  OPpASSIGN_COMMON_RC1 = 0x20,
  OPpASSIGN_COMMON_AGG = 0x10,
  OPpREFCOUNTED = 0x40,
  OPpLIST_GUESSED = 0x40,
  OPpITER_DEF_BIT = 0x08,
  OPpFLIP_LINENUM_BIT = 0x40,
  OPpARG1_MASK = 0x01,
  OPpARG2_MASK = 0x03,
  OPpARG4_MASK = 0x0f,
};

// Compile-time hint bits of a statement (cop_hints).
enum : U32 {
  HINT_INTEGER = 0x00000001,
  HINT_STRICT_REFS = 0x00000002,
  HINT_LOCALE = 0x00000004,
  HINT_BLOCK_SCOPE = 0x00000100,
  HINT_STRICT_SUBS = 0x00000200,
  HINT_STRICT_VARS = 0x00000400,
  HINT_UTF8 = 0x00800000,
};

extern OP* ZS_op;
extern COP* ZS_curcop;
extern COP ZS_compiling;

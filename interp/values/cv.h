// Code values: the body of a sub (CV).  A sub owns its op tree (root and
// start), its pad list, and a counted reference to the sub it was compiled
// in (its outside).  Calls (entering and leaving subs) build on these
// fields; the compiler fills them in.
#pragma once

#include "values/sv.h"

struct PADLIST;

// Flags of a sub (CvFLAGS).
enum : U16 {
  CVf_METHOD = 0x0001,
  CVf_LVALUE = 0x0002,
  CVf_CONST = 0x0004,
  CVf_ISXSUB = 0x0008,
  CVf_WEAKOUTSIDE = 0x0010,
  CVf_CLONE = 0x0020,      // a closure prototype: calls go to clones
  CVf_CLONED = 0x0040,     // made from a prototype by Zest_cv_clone
  CVf_ANON = 0x0080,
  CVf_UNIQUE = 0x0100,     // runs once: the main program, an eval, BEGIN
  CVf_NODEBUG = 0x0200,
  CVf_CVGV_RC = 0x0400,    // CvGV is counted
  CVf_SLABBED = 0x0800,    // ops come from slabs owned by this sub
  CVf_NAMED = 0x1000,      // CvNAME holds a name instead of a glob
  CVf_LEXICAL = 0x2000,
  CVf_ISSPECIAL = 0x4000,  // BEGIN, UNITCHECK, CHECK, INIT or END
  CVf_COMPILED = 0x8000,   // its compilation has ended (it was not abandoned)
};

// Native implementation of a sub defined by an extension.
typedef void (*XSUBADDR_t)(CV* cv);

// The body of a sub.  The leading words match the scalar body so that a
// sub can carry magic and a package (a blessed code reference).
struct XPVCV {
  HV* xmg_stash;
  MAGIC* xmg_magic;
  STRLEN xpv_cur;       // length of the prototype string
  STRLEN xpv_len;
  HV* xcv_stash;        // package the sub was compiled in
  OP* xcv_start;        // first op to run
  OP* xcv_root;         // root of the op tree (owns the tree)
  XSUBADDR_t xcv_xsub;  // native implementation, or null
  GV* xcv_gv;           // glob the sub is named by (or null)
  char* xcv_name;       // with CVf_NAMED: the sub's own name (owned)
  const char* xcv_file; // source file name
  PADLIST* xcv_padlist;
  CV* xcv_outside;      // the sub compiled around this one
  U32 xcv_outside_seq;  // statement sequence number in the outside at definition
  I32 xcv_depth;        // recursion depth of running calls
  U16 xcv_flags;
  char* xcv_proto;      // prototype string (owned), or null
  CV* xcv_clone_of;     // with CVf_CLONED: the prototype whose op tree it runs (counted)
};

#define CvBODY(cv) ((XPVCV*)SvANY(cv))
#define CvSTASH(cv) (CvBODY(cv)->xcv_stash)
#define CvSTART(cv) (CvBODY(cv)->xcv_start)
#define CvROOT(cv) (CvBODY(cv)->xcv_root)
#define CvXSUB(cv) (CvBODY(cv)->xcv_xsub)
#define CvGV(cv) (CvBODY(cv)->xcv_gv)
#define CvNAME(cv) (CvBODY(cv)->xcv_name)
#define CvFILE(cv) (CvBODY(cv)->xcv_file)
#define CvPADLIST(cv) (CvBODY(cv)->xcv_padlist)
#define CvOUTSIDE(cv) (CvBODY(cv)->xcv_outside)
#define CvOUTSIDE_SEQ(cv) (CvBODY(cv)->xcv_outside_seq)
#define CvDEPTH(cv) (CvBODY(cv)->xcv_depth)
#define CvFLAGS(cv) (CvBODY(cv)->xcv_flags)
#define CvPROTO(cv) (CvBODY(cv)->xcv_proto)
#define CvCLONE_OF(cv) (CvBODY(cv)->xcv_clone_of)

inline bool CvCLONE(const CV* cv) { return CvFLAGS(cv) & CVf_CLONE; }
inline bool CvANON(const CV* cv) { return CvFLAGS(cv) & CVf_ANON; }
inline bool CvUNIQUE(const CV* cv) { return CvFLAGS(cv) & CVf_UNIQUE; }
inline bool CvISXSUB(const CV* cv) { return CvFLAGS(cv) & CVf_ISXSUB; }

// The sub whose body is being compiled (null between compilations).
extern CV* ZS_compcv;
// The main program as a sub: its pad list holds the file-level lexicals.
extern CV* ZS_main_cv;

// A new, empty sub (count 1) of type SVt_PVCV (SVt_PVFM for a format).
CV* Zest_newCV(svtype type);
// Empties a sub: frees its op tree, pad list, name, prototype and the
// reference to its outside.  Freeing a running sub is fatal
// ("Can't undef active subroutine").
void Zest_cv_undef(CV* cv);
// A closure made from the prototype `proto` (count 1): it shares the
// prototype's op tree and names, and gets a pad of its own whose captured
// slots hold the variables of the running outside sub (ZS_curpad) as they
// are now.
CV* Zest_cv_clone(CV* proto);
// Installs a native sub under the qualified `name` (main when unqualified),
// replacing any sub there, and returns it.  `file` names the source that
// defines it (kept, not copied).
CV* Zest_newXS(const char* name, XSUBADDR_t body, const char* file);
// Frees a sub made by Zest_newCV once nothing refers to it any more.
void Zest_cv_free(CV* cv);

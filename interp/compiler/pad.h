// Lexical pads: per-sub arrays of values indexed by the slot numbers ops
// carry in op_targ.  Named slots hold `my`/`our`/`state` variables, unnamed
// ones op targets and constants.  Names are visible between two statement
// sequence numbers, so a declaration takes effect from the next statement.
#pragma once

#include "values/av.h"
#include "values/cv.h"

constexpr PADOFFSET NOT_IN_PAD = 0xFFFFFFFFu;
// seq_low of a declared name not yet introduced; seq_high of a name in scope.
constexpr U32 PAD_SEQ_PENDING = 0xFFFFFFFFu;

enum : U8 { PN_OUTER = 1, PN_STATE = 2, PN_LVALUE = 4, PN_TYPED = 8, PN_OUR = 16 };

struct PADNAME {
  char* name;  // with its sigil; owned
  HV* our_stash;
  HV* type_stash;
  U32 seq_low;
  U32 seq_high;
  U32 refcount;
  int gen;
  U8 length;
  U8 flags;
};

struct PADNAMELIST {
  ptrdiff_t fill;  // index of the last name
  PADNAME** names;
  ptrdiff_t max;
  ptrdiff_t max_named;
  U32 refcount;
};

typedef AV PAD;

// A sub's pads: the name list and one pad per recursion depth (1..max).
struct PADLIST {
  PADNAMELIST* names;
  PAD** pads;  // pads[0] is unused
  ptrdiff_t max;
  U32 id;
  U32 outid;
};

// Kinds of Zest_pad_alloc.
enum : U32 { PAD_NAMED = 0, PAD_TMP = SVs_PADTMP, PAD_CONST = SVf_READONLY };
// Flags of Zest_pad_new.
enum : int { PADNEW_CLONE = 1, PADNEW_SAVE = 2, PADNEW_SAVESUB = 4 };
// Flags of Zest_pad_add_name_pvn.
enum : U32 { PADADD_OUR = 1, PADADD_STATE = 2, PADADD_NO_DUP_CHECK = 4 };

extern PAD* ZS_comppad;
extern PADNAMELIST* ZS_comppad_name;
extern I32 ZS_comppad_name_fill;
extern I32 ZS_comppad_name_floor;
extern PADOFFSET ZS_padix;
extern PADOFFSET ZS_constpadix;
extern PADOFFSET ZS_padix_floor;
extern I32 ZS_min_intro_pending;
extern I32 ZS_max_intro_pending;
extern bool ZS_pad_reset_pending;
extern U32 ZS_cop_seqmax;
extern U32 ZS_padlist_generation;

// Creates the pad list of ZS_compcv and makes its first pad current.
void Zest_pad_new(int flags);
PADOFFSET Zest_pad_alloc(I32 optype, U32 kind);
PADOFFSET Zest_pad_add_name_pvn(const char* name, STRLEN len, U32 flags, HV* typestash, HV* ourstash);
PADOFFSET Zest_pad_findmy_pvn(const char* name, STRLEN len, U32 flags);
// The name of a slot of the current pad (null when it has none).
PADNAME* Zest_pad_name(PADOFFSET po);
U32 Zest_intro_my();
// Warns about names the ending block declared but never brought into
// scope; runs while the block's own pending names are still current.
void Zest_pad_check_introduced();
void Zest_pad_leavemy();
void Zest_pad_block_start(bool full);
// Hands the value of temporary `po` to the caller (folded constants).
void Zest_pad_swipe(PADOFFSET po, bool refadjust);
void Zest_pad_free(PADOFFSET po);
// The value for slot `name` (may be null) of a new pad made from the
// slot's value `proto` in the first pad: shared for outer, `our` and state
// names and for constants, fresh for `my` variables and op targets.
SV* Zest_pad_new_slot(const PADNAME* name, SV* proto);
// Frees a pad list with its names and pads.
void Zest_padlist_free(PADLIST* padlist);

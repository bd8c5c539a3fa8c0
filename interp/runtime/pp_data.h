// What the data, loop and list op implementations share: the op records
// of the loop and auxiliary-array classes, the loop part of a Context
// record, the private bits these ops read, and the helpers the element,
// loop and list ops call on one another.
#pragma once

#include <new>

#include "compiler/op.h"
#include "runtime/context.h"
#include "runtime/pp.h"

// One item of a `multideref` op's auxiliary array (UNOP_AUX::op_aux).
union UNOP_AUX_item {
  UV uv;
  IV iv;
  PADOFFSET pad_offset;
  SV* sv;
};

inline UNOP_AUX_item* Zest_op_aux(const OP* op) {
  return static_cast<UNOP_AUX_item*>(static_cast<const UNOP_AUX*>(op)->op_aux);
}

// Private bits of the data and loop ops.
enum : U8 {
  OPpLVAL_DEFER = 0x40,
  OPpDEREF = 0x30,
  OPpDEREF_AV = 0x10,
  OPpDEREF_HV = 0x20,
  OPpDEREF_SV = 0x30,
  OPpMAYBE_LVSUB = 0x08,
  OPpHINT_STRICT_REFS = 0x02,
  OPpTRUEBOOL = 0x20,
  OPpMAYBE_TRUEBOOL = 0x10,
  OPpEXISTS_SUB = 0x40,
  OPpSLICE = 0x40,
  OPpMULTIDEREF_DELETE = 0x20,
  OPpMULTIDEREF_EXISTS = 0x10,
  OPpITER_DEF = 0x08,
  OPpITER_REVERSED = 0x02,
  OPpFLIP_LINENUM = 0x40,
  OPpPV_IS_UTF8 = 0x80,
  OPpLVAL_LV = 0x80,
  OPpREVERSE_INPLACE = 0x08,
};

// Actions of a `multideref` auxiliary array: 7 bits each, lowest first.
enum : UV {
  MDEREF_ACTION_MASK = 0x0f,
  MDEREF_reload = 0,
  MDEREF_AV_pop_rv2av_aelem = 1,
  MDEREF_AV_gvsv_vivify_rv2av_aelem = 2,
  MDEREF_AV_padsv_vivify_rv2av_aelem = 3,
  MDEREF_AV_vivify_rv2av_aelem = 4,
  MDEREF_AV_padav_aelem = 5,
  MDEREF_AV_gvav_aelem = 6,
  MDEREF_HV_pop_rv2hv_helem = 8,
  MDEREF_HV_gvsv_vivify_rv2hv_helem = 9,
  MDEREF_HV_padsv_vivify_rv2hv_helem = 10,
  MDEREF_HV_vivify_rv2hv_helem = 11,
  MDEREF_HV_padhv_helem = 12,
  MDEREF_HV_gvhv_helem = 13,
  MDEREF_INDEX_MASK = 0x30,
  MDEREF_INDEX_none = 0x00,
  MDEREF_INDEX_const = 0x10,
  MDEREF_INDEX_padsv = 0x20,
  MDEREF_INDEX_gvsv = 0x30,
  MDEREF_FLAG_last = 0x40,
  MDEREF_SHIFT = 7,
};

// The aux item of the `multideref` op being run, for error reports.
extern UNOP_AUX_item* ZS_multideref_pc;

// The loop part of a loop Context record.
struct LoopPart {
  LOOP* my_op;
  // A pad slot (SV**) with CXF_FOR_PAD, the lvalue-reference scalar with
  // CXF_FOR_LVREF; null for a plain loop.
  void* itervar;
  SV* itersave;  // the variable's value from before the loop (owned)
  union {
    AV* ary;         // LOOP_ARY (owned)
    ptrdiff_t base;  // LOOP_LIST: stack index below the first item
    IV cur_iv;       // LOOP_LAZYIV
    SV* cur_sv;      // LOOP_LAZYSV (owned)
  } state1;
  union {
    ptrdiff_t ix;  // LOOP_ARY and LOOP_LIST: current index
    IV end_iv;     // LOOP_LAZYIV
    SV* end_sv;    // LOOP_LAZYSV (owned)
  } state2;
};
static_assert(sizeof(LoopPart) <= sizeof(Context::cx_u));

inline LoopPart* Zest_cx_loop(Context* cx) { return std::launder(reinterpret_cast<LoopPart*>(cx->cx_u)); }
inline bool Zest_cx_is_loop(const Context* cx) {
  U8 type = cx->cx_type & CXTYPEMASK;
  return type >= CXt_LOOP_ARY && type <= CXt_LOOP_PLAIN;
}

// Releases what a loop record owns (the array or the lazy range values)
// and puts the iteration variable's value from before the loop back.
// Every path that pops a loop record calls it first.
void Zest_cx_poploop(Context* cx);
// Unwinds the context stack down to `cxix` like Zest_dounwind, releasing
// the loop parts of the loop records and restoring the sub frames it pops.
void Zest_dounwind_loops(I32 cxix);

// The glob a symbolic reference names (null when there is none to use).
GV* Zest_softref2xv(const OP* op, SV* sv, svtype type);

// Makes an undefined lvalue `sv` hold a reference to a new array, hash or
// scalar (`to_what`: OPpDEREF_AV, _HV or _SV); returns the value to use.
SV* Zest_vivify_ref(SV* sv, U32 to_what);

// Whether a range's ends make it numeric rather than a string range.
bool Zest_range_is_numeric(SV* left, SV* right);

// Joins the items between `mark` (exclusive) and `sp` with `delim` into `sv`.
void Zest_do_join(SV* sv, SV* delim, SV** mark, SV** sp);

// Op implementations of this group.
OP* Zest_pp_rv2sv();
OP* Zest_pp_rv2av();
OP* Zest_pp_av2arylen();
OP* Zest_pp_aelemfast();
OP* Zest_pp_aelem();
OP* Zest_pp_helem();
OP* Zest_pp_multideref();
OP* Zest_pp_exists();
OP* Zest_pp_delete();
OP* Zest_pp_aslice();
OP* Zest_pp_hslice();
OP* Zest_pp_kvaslice();
OP* Zest_pp_kvhslice();
OP* Zest_pp_lslice();
OP* Zest_pp_push();
OP* Zest_pp_unshift();
OP* Zest_pp_shift();
OP* Zest_pp_list();
OP* Zest_pp_anonlist();
OP* Zest_pp_anonhash();
OP* Zest_pp_srefgen();
OP* Zest_pp_refgen();

OP* Zest_pp_enterloop();
OP* Zest_pp_enteriter();
OP* Zest_pp_iter();
OP* Zest_pp_leaveloop();
OP* Zest_pp_last();
OP* Zest_pp_next();
OP* Zest_pp_redo();
OP* Zest_pp_range();
OP* Zest_pp_flip();
OP* Zest_pp_flop();
OP* Zest_pp_grepstart();
OP* Zest_pp_grepwhile();
OP* Zest_pp_mapwhile();

OP* Zest_pp_join();
OP* Zest_pp_reverse();
OP* Zest_pp_splice();
OP* Zest_do_kv();
OP* Zest_pp_each();
OP* Zest_pp_akeys();
OP* Zest_pp_aeach();

// Loops: entering, iterating and leaving them, loop control with labels,
// ranges (the flip-flop and the list range), and the grep and map filters.
#include <cmath>
#include <cstring>

#include "compiler/op_build.h"
#include "driver/lifecycle.h"
#include "runtime/errors.h"
#include "runtime/pp_data.h"
#include "runtime/pp_eval.h"
#include "runtime/pp_sub.h"
#include "runtime/runloop.h"
#include "values/av.h"
#include "values/gv.h"

namespace {

inline U8 cx_type(const Context* cx) { return cx->cx_type & CXTYPEMASK; }

// The slot the iteration variable lives in: a pad slot, or the scalar
// slot of a glob.
inline SV** itervar_slot(const Context* cx, LoopPart* lp) {
  if (cx->cx_type & CXF_FOR_GV) return &GvSV(static_cast<GV*>(lp->itervar));
  return static_cast<SV**>(lp->itervar);
}

inline void push_bool(bool yes) {
  *++ZS_stack_sp = yes ? &ZS_sv_yes : &ZS_sv_no;
}

// The integer-range check of a range end used in a foreach.
bool outside_integer_range(SV* sv) {
  if (!SvOK(sv)) return false;
  if (SvIOK(sv)) return SvIsUV(sv) && SvUVX(sv) > static_cast<UV>(IV_MAX);
  NV nv = SvNV(sv);
  return std::isnan(nv) || std::isinf(nv) || nv < static_cast<NV>(IV_MIN) || nv > static_cast<NV>(IV_MAX);
}

bool end_is_numeric(SV* sv) {
  return (SvFLAGS(sv) & (SVf_IOK | SVf_NOK | SVp_IOK | SVp_NOK)) || (SvOK(sv) && !SvPOKp(sv));
}

}  // namespace

bool Zest_range_is_numeric(SV* left, SV* right) {
  if (end_is_numeric(left) || end_is_numeric(right)) return true;
  bool left_numberish = (!SvOK(left) && SvOK(right)) ||
                        (SvPOKp(left) && Zest_looks_like_number(left) && *SvPVX(left) != '0');
  return left_numberish && (!SvOK(right) || Zest_looks_like_number(right));
}

void Zest_cx_poploop(Context* cx) {
  LoopPart* lp = Zest_cx_loop(cx);
  switch (cx_type(cx)) {
    case CXt_LOOP_ARY:
      SvREFCNT_dec(lp->state1.ary);
      break;
    case CXt_LOOP_LAZYSV:
      SvREFCNT_dec(lp->state1.cur_sv);
      SvREFCNT_dec(lp->state2.end_sv);
      break;
    default:
      break;
  }
  if (cx->cx_type & (CXF_FOR_PAD | CXF_FOR_GV)) {
    SV** slot = itervar_slot(cx, lp);
    SV* current = *slot;
    *slot = lp->itersave;
    SvREFCNT_dec(current);
  }
  cx->cx_type = CXt_NULL;
}

// ---------------------------------------------------------------------------
// Entering, iterating and leaving

static LoopPart* push_loop(U8 type, U8 gimme, SV** oldsp, void* itervar, SV* itersave) {
  Context* cx = Zest_cx_pushblock(type, gimme, oldsp, ZS_savestack_ix);
  return new (cx->cx_u) LoopPart{static_cast<LOOP*>(ZS_op), itervar, itersave, {nullptr}, {0}};
}

OP* Zest_pp_enterloop() {
  push_loop(CXt_LOOP_PLAIN, Zest_op_gimme(ZS_op), ZS_stack_sp, nullptr, nullptr);
  return ZS_op->op_next;
}

OP* Zest_pp_enteriter() {
  OP* op = ZS_op;
  const I32 markix = Zest_pop_mark();
  SV** sp = ZS_stack_sp;
  const U8 gimme = Zest_op_gimme(op);
  U8 flags;
  void* itervar;
  if (op->op_targ) {
    flags = CXF_FOR_PAD;
    itervar = &ZS_curpad[op->op_targ];
  } else {
    SV* sv = *sp--;
    if (SvTYPE(sv) == SVt_PVGV) {
      flags = CXF_FOR_GV | ((op->op_private & OPpITER_DEF) ? CXF_FOR_DEF : 0);
    } else {
      flags = CXF_FOR_LVREF;
    }
    itervar = sv;
  }
  // Everything that can die comes before the record takes references.
  U8 type;
  SV* left = nullptr;
  SV* right = nullptr;
  if (op->op_flags & OPf_STACKED) {
    right = *sp--;
    if (SvTYPE(right) == SVt_PVAV) {
      type = CXt_LOOP_ARY;
    } else {
      left = *sp--;
      if (flags & CXF_FOR_LVREF) Zest_die("Assigned value is not a reference");
      SvGETMAGIC(left);
      SvGETMAGIC(right);
      if (Zest_range_is_numeric(left, right)) {
        type = CXt_LOOP_LAZYIV;
        if (outside_integer_range(left) || outside_integer_range(right))
          Zest_die("Range iterator outside integer range");
      } else {
        type = CXt_LOOP_LAZYSV;
      }
    }
  } else {
    type = CXt_LOOP_LIST;
  }
  SV* itersave = nullptr;
  if (flags & CXF_FOR_PAD) {
    itersave = SvREFCNT_inc(*static_cast<SV**>(itervar));
    if (op->op_private & OPpLVAL_INTRO) SvFLAGS(itersave) |= SVs_PADSTALE;
  } else if (flags & CXF_FOR_GV) {
    itersave = SvREFCNT_inc(GvSV(static_cast<GV*>(itervar)));
  }
  SV** oldsp = type == CXt_LOOP_LIST ? sp : ZS_stack_base + markix;
  LoopPart* lp = push_loop(type | flags, gimme, oldsp, itervar, itersave);
  const bool reversed = op->op_private & OPpITER_REVERSED;
  switch (type) {
    case CXt_LOOP_ARY: {
      AV* av = static_cast<AV*>(SvREFCNT_inc(right));
      lp->state1.ary = av;
      lp->state2.ix = reversed ? Zest_av_len(av) + 1 : -1;
      break;
    }
    case CXt_LOOP_LAZYIV:
      lp->state1.cur_iv = SvIV(left);
      lp->state2.end_iv = SvIV(right);
      break;
    case CXt_LOOP_LAZYSV: {
      SV* cur = Zest_newSVsv(left);
      STRLEN len;
      SvPV_force(cur, &len);
      lp->state1.cur_sv = cur;
      SvPV(right, &len);  // stringified once, warning if undefined
      lp->state2.end_sv = SvOK(right) ? SvREFCNT_inc(right) : Zest_newSVpvn("", 0);
      break;
    }
    default:
      lp->state1.base = markix;
      lp->state2.ix = reversed ? (sp - ZS_stack_base) + 1 : markix;
      break;
  }
  ZS_stack_sp = Zest_stack_extend(sp, 1);
  return op->op_next;
}

// Binds the loop variable to `item` (an element or list entry; null when
// missing).
static void alias_item(Context* cx, LoopPart* lp, SV* item) {
  if (cx->cx_type & CXF_FOR_LVREF) {
    Zest_sv_setsv_mg(static_cast<SV*>(lp->itervar), item ? item : &ZS_sv_undef);
    return;
  }
  SV** slot = itervar_slot(cx, lp);
  if (!item) {
    item = &ZS_sv_undef;
  } else if (SvIS_FREED(item)) {
    SV* old = *slot;
    *slot = nullptr;
    SvREFCNT_dec(old);
    Zest_croak("Use of freed value in iteration");
  } else if (SvFLAGS(item) & SVs_PADTMP) {
    item = Zest_newSVsv(item);
  } else {
    SvFLAGS(item) &= ~SVs_TEMP;
    SvREFCNT_inc(item);
  }
  SV* old = *slot;
  *slot = item;
  SvREFCNT_dec(old);
}

// Puts `iv` in the loop variable, reusing its scalar when nobody else
// holds it.
static void set_iter_iv(SV** slot, IV iv) {
  SV* sv = *slot;
  if (sv && SvREFCNT(sv) == 1 && !SvMAGICAL(sv)) {
    if (SvFLAGS(sv) == (SVt_IV | SVf_IOK | SVp_IOK))
      SvIVX(sv) = iv;
    else
      Zest_sv_setiv(sv, iv);
    return;
  }
  *slot = Zest_newSViv(iv);
  SvREFCNT_dec(sv);
}

OP* Zest_pp_iter() {
  Context* cx = Zest_cx_current();
  LoopPart* lp = Zest_cx_loop(cx);
  const bool reversed = ZS_op->op_private & OPpITER_REVERSED;
  switch (cx_type(cx)) {
    case CXt_LOOP_LAZYIV: {
      if (lp->state1.cur_iv > lp->state2.end_iv) break;
      set_iter_iv(itervar_slot(cx, lp), lp->state1.cur_iv);
      if (lp->state1.cur_iv == IV_MAX)
        lp->state2.end_iv = IV_MIN;
      else
        ++lp->state1.cur_iv;
      push_bool(true);
      return ZS_op->op_next;
    }
    case CXt_LOOP_LAZYSV: {
      SV* cur = lp->state1.cur_sv;
      SV* end = lp->state2.end_sv;
      STRLEN endlen;
      const char* endpv = SvPV(end, &endlen);
      if ((SvFLAGS(cur) & (SVf_IOK | SVf_NOK)) || SvCUR(cur) > endlen) break;
      SV** slot = itervar_slot(cx, lp);
      SV* old = *slot;
      if (old && SvREFCNT(old) == 1 && !SvMAGICAL(old)) {
        Zest_sv_setsv(old, cur);
      } else {
        *slot = Zest_newSVsv(cur);
        SvREFCNT_dec(old);
      }
      if (strcmp(SvPVX(cur), endpv) == 0)
        Zest_sv_setiv(cur, 0);
      else
        Zest_sv_inc(cur);
      push_bool(true);
      return ZS_op->op_next;
    }
    case CXt_LOOP_LIST: {
      ptrdiff_t ix = lp->state2.ix + (reversed ? -1 : 1);
      if (reversed ? ix <= lp->state1.base : ix > cx->blk_oldsp) break;
      lp->state2.ix = ix;
      alias_item(cx, lp, ZS_stack_base[ix]);
      push_bool(true);
      return ZS_op->op_next;
    }
    case CXt_LOOP_ARY: {
      AV* av = lp->state1.ary;
      ptrdiff_t ix = lp->state2.ix + (reversed ? -1 : 1);
      if (reversed ? ix < 0 : ix > (SvRMAGICAL(av) ? Zest_av_len(av) : AvFILLp(av))) break;
      lp->state2.ix = ix;
      SV* item;
      if (SvRMAGICAL(av)) {
        SV** svp = Zest_av_fetch(av, ix, false);
        item = svp ? *svp : nullptr;
      } else {
        item = AvARRAY(av)[ix];
      }
      // A hole becomes an element, so that assigning to the variable
      // stores into the array.
      if (!item && !(cx->cx_type & CXF_FOR_LVREF)) item = *Zest_av_fetch(av, ix, true);
      alias_item(cx, lp, item);
      push_bool(true);
      return ZS_op->op_next;
    }
    default:
      Zest_croak("panic: pp_iter, type=%u", static_cast<unsigned>(cx_type(cx)));
  }
  push_bool(false);
  return ZS_op->op_next;
}

// Leaves the loop record `cx` (the current one), its values already placed.
static void pop_loop(Context* cx) {
  if (ZS_savestack_ix > cx->blk_oldsaveix) Zest_leave_scope(cx->blk_oldsaveix);
  Zest_cx_poploop(cx);
  Zest_cx_popblock(cx);
}

OP* Zest_pp_leaveloop() {
  Context* cx = Zest_cx_current();
  SV** oldsp = ZS_stack_base + cx->blk_oldsp;
  SV** base = cx_type(cx) == CXt_LOOP_LIST ? ZS_stack_base + Zest_cx_loop(cx)->state1.base : oldsp;
  if (cx->blk_gimme == WANT_VOID)
    ZS_stack_sp = base;
  else
    Zest_leave_adjust_stacks(oldsp, base, cx->blk_gimme, (ZS_op->op_private & OPpLVAL_LV) ? 3 : 1);
  pop_loop(cx);
  return ZS_op->op_next;
}

// ---------------------------------------------------------------------------
// Loop control

namespace {

const char* context_name(U8 type) {
  switch (type) {
    case CXt_SUBST:
      return "substitution";
    case CXt_SUB:
      return "subroutine";
    case CXt_FORMAT:
      return "format";
    case CXt_EVAL:
      return "eval";
    default:
      return "pseudo-block";
  }
}

bool labels_equal(const char* a, STRLEN alen, bool autf8, const char* b, STRLEN blen, bool butf8) {
  if (autf8 == butf8) return alen == blen && memcmp(a, b, alen) == 0;
  // One side is UTF-8: compare code points, the other side's bytes being
  // Latin-1 characters.
  const U8* u = reinterpret_cast<const U8*>(autf8 ? a : b);
  const U8* uend = u + (autf8 ? alen : blen);
  const U8* l = reinterpret_cast<const U8*>(autf8 ? b : a);
  const U8* lend = l + (autf8 ? blen : alen);
  while (u < uend && l < lend) {
    unsigned cp = *u;
    if (cp >= 0x80) {
      if ((cp & 0xe0) != 0xc0 || u + 1 >= uend) return false;
      cp = ((cp & 0x1f) << 6) | (u[1] & 0x3f);
      ++u;
    }
    if (cp != *l) return false;
    ++u;
    ++l;
  }
  return u == uend && l == lend;
}

// The loop record that `last`/`next`/`redo` (named `opname`) acts on, with
// an optional label; croaks when there is none.
I32 find_loop(const char* opname, const char* label, STRLEN len, bool utf8) {
  StackInfo* si = ZS_curstackinfo;
  for (I32 i = si->si_cxix; i >= 0; --i) {
    const Context* cx = &si->si_cxstack[i];
    const U8 type = cx_type(cx);
    if (Zest_cx_is_loop(cx)) {
      if (!label) return i;
      const char* have = cx->blk_oldcop ? cx->blk_oldcop->cop_label : nullptr;
      if (have && labels_equal(have, strlen(have), false, label, len, utf8)) return i;
      continue;
    }
    if (type == CXt_SUBST || type == CXt_SUB || type == CXt_FORMAT || type == CXt_EVAL || type == CXt_NULL) {
      Zest_ck_warner(packWARN(WARN_EXITING), "Exiting %s via %s", context_name(type), opname);
      if (type == CXt_NULL) break;
    }
  }
  if (!label) Zest_die("Can't \"%s\" outside a loop block", opname);
  Zest_die("Label not found for \"%s %.*s\"", opname, static_cast<int>(len), label);
}

// Finds and makes current the loop that the running loop-control op names.
Context* target_loop(bool shortcut) {
  OP* op = ZS_op;
  const char* opname = ZS_op_name[op->op_type];
  const char* label = nullptr;
  STRLEN len = 0;
  bool utf8 = false;
  if (!(op->op_flags & OPf_SPECIAL)) {
    if (op->op_flags & OPf_STACKED) {
      SV* sv = *ZS_stack_sp--;
      label = SvPV(sv, &len);
      utf8 = SvUTF8(sv);
    } else {
      label = static_cast<PVOP*>(op)->op_pv;
      len = strlen(label);
      utf8 = op->op_private & OPpPV_IS_UTF8;
    }
  } else if (shortcut && Zest_cxstack_ix() >= 0 && Zest_cx_is_loop(Zest_cx_current())) {
    return Zest_cx_current();
  }
  I32 ix = find_loop(opname, label, len, utf8);
  if (ix < Zest_cxstack_ix()) Zest_dounwind(ix);
  return Zest_cx_current();
}

// Restores the block state of `cx` for another iteration.
void restart_block(Context* cx) {
  Zest_cx_topblock(cx);
  ZS_curcop = cx->blk_oldcop;
  Zest_async_check();
}

}  // namespace

OP* Zest_pp_last() {
  Context* cx = target_loop(false);
  LoopPart* lp = Zest_cx_loop(cx);
  ZS_stack_sp = ZS_stack_base + (cx_type(cx) == CXt_LOOP_LIST ? lp->state1.base : cx->blk_oldsp);
  ZS_tainted = false;
  OP* after = lp->my_op->op_lastop->op_next;
  pop_loop(cx);
  return after;
}

OP* Zest_pp_next() {
  Context* cx = target_loop(true);
  restart_block(cx);
  return Zest_cx_loop(cx)->my_op->op_nextop;
}

OP* Zest_pp_redo() {
  Context* cx = target_loop(false);
  OP* target = Zest_cx_loop(cx)->my_op->op_redoop;
  if (target->op_type == OP_ENTER) {
    // The body's own block record stays, so that a lexical of the
    // condition is not freed.
    I32 ix = static_cast<I32>(cx - ZS_curstackinfo->si_cxstack) + 1;
    if (ix < Zest_cxstack_ix()) Zest_dounwind(ix);
    cx = Zest_cx_current();
    target = target->op_next;
  }
  FREETMPS;
  if (ZS_savestack_ix > cx->blk_oldsaveix) Zest_leave_scope(cx->blk_oldsaveix);
  restart_block(cx);
  return target;
}

// ---------------------------------------------------------------------------
// Ranges

namespace {

// The op tree of a flip-flop is flop(flip(range(left, right))): the
// `range` op holds the in-range flag in its target, the `flip` op the
// sequence number.
inline LOGOP* range_of_flip(const OP* flip) { return static_cast<LOGOP*>(static_cast<const UNOP*>(flip)->op_first); }
inline OP* flip_of_flop(const OP* flop) { return static_cast<const UNOP*>(flop)->op_first; }

// A flip-flop operand's truth.  A constant operand compares against the
// input line number, which only the stream layer knows: until it reports
// one, such a comparison is false.
bool flipflop_test(const OP* op, SV* sv) {
  if (op->op_private & OPpFLIP_LINENUM) return false;
  return SvTRUE(sv);
}

}  // namespace

OP* Zest_pp_range() {
  OP* op = ZS_op;
  if (Zest_op_gimme(op) == WANT_LIST) return op->op_next;
  if (SvTRUE(Zest_op_targ(op))) return static_cast<LOGOP*>(op)->op_other;
  return op->op_next;
}

OP* Zest_pp_flip() {
  OP* op = ZS_op;
  LOGOP* range = range_of_flip(op);
  if (Zest_op_gimme(op) == WANT_LIST) return range->op_other;
  SV** sp = ZS_stack_sp;
  SV* targ = Zest_op_targ(op);
  if (!flipflop_test(op, *sp)) {
    Zest_sv_setpvn(targ, "", 0);
    *sp = targ;
    return op->op_next;
  }
  Zest_sv_setiv(Zest_op_targ(range), 1);
  if (op->op_flags & OPf_SPECIAL) {
    Zest_sv_setiv(targ, 1);
    *sp = targ;
    return op->op_next;
  }
  Zest_sv_setiv(targ, 0);
  ZS_stack_sp = sp - 1;
  return range->op_other;
}

// A new mortal string copy of `sv` that leaves `sv` its buffer.
static SV* copy_string(SV* sv) {
  SV* copy = Zest_sv_newmortal();
  Zest_sv_setsv_flags(copy, sv, SVFL_NOSTEAL);
  STRLEN len;
  SvPV_force(copy, &len);
  return copy;
}

// Pushes the values of the list range left..right.
static void push_range_list(SV* left, SV* right) {
  SvGETMAGIC(left);
  SvGETMAGIC(right);
  SV** sp = ZS_stack_sp;
  if (Zest_range_is_numeric(left, right)) {
    if ((SvOK(left) && !SvIOK(left) && SvNV(left) < static_cast<NV>(IV_MIN)) ||
        (SvOK(right) && (SvIOK(right) ? SvIsUV(right) && SvUVX(right) > static_cast<UV>(IV_MAX)
                                      : SvNV(right) > static_cast<NV>(IV_MAX))))
      Zest_die("Range iterator outside integer range");
    IV i = SvIV(left);
    IV j = SvIV(right);
    if (j >= i) {
      int64_t count = static_cast<int64_t>(j) - i + 1;
      if (count > IV_MAX) Zest_croak("Out of memory during list extend");
      if (ZS_tmps_ix + count >= ZS_tmps_max) Zest_tmps_grow_p(ZS_tmps_ix + count);
      sp = Zest_stack_extend(sp, count);
      for (int64_t k = i; k <= j; ++k) *++sp = Zest_sv_2mortal(Zest_newSViv(static_cast<IV>(k)));
    }
    ZS_stack_sp = sp;
    return;
  }
  STRLEN rlen;
  const char* rpv = SvPV(right, &rlen);
  SV* sv = copy_string(left);
  while (!(SvFLAGS(sv) & (SVp_IOK | SVp_NOK)) && SvCUR(sv) <= rlen) {
    sp = Zest_stack_extend(sp, 1);
    *++sp = sv;
    if (strcmp(SvPVX(sv), rpv) == 0) break;
    sv = copy_string(sv);
    Zest_sv_inc(sv);
  }
  ZS_stack_sp = sp;
}

OP* Zest_pp_flop() {
  OP* op = ZS_op;
  if (Zest_op_gimme(op) == WANT_LIST) {
    SV* right = *ZS_stack_sp--;
    SV* left = *ZS_stack_sp--;
    push_range_list(left, right);
    return op->op_next;
  }
  OP* flip = flip_of_flop(op);
  LOGOP* range = range_of_flip(flip);
  SV* seq = Zest_op_targ(flip);
  Zest_sv_inc(seq);
  SV** sp = ZS_stack_sp;
  if (flipflop_test(op, *sp)) {
    Zest_sv_setiv(Zest_op_targ(range), 0);
    Zest_sv_catpvn(seq, "E0", 2);
  }
  *sp = seq;
  return op->op_next;
}

// ---------------------------------------------------------------------------
// grep and map

namespace {

// The marks of a filter in progress, from the top: for map "top", then
// "src", "dst" and the list's own mark (grep has no "top").
inline I32& filter_mark(int from_top) { return ZS_markstack_ptr[-from_top]; }

// Points `$_` at the source item at stack index `src`.
void alias_topic(I32 src) {
  SV* item = ZS_stack_base[src];
  if (SvFLAGS(item) & SVs_PADTMP) {
    item = ZS_stack_base[src] = Zest_sv_mortalcopy_flags(item, SVFL_GMAGIC);
    ++ZS_tmps_floor;  // the copy outlives the per-item freeing
  }
  SvFLAGS(item) &= ~SVs_TEMP;
  SV** slot = &GvSV(ZS_defgv);
  SV* old = *slot;
  *slot = SvREFCNT_inc(item);
  SvREFCNT_dec(old);
}

// The scope of one item: its temporaries are freed and `ZS_curpm`
// restored when it ends.
void enter_item_scope() {
  ENTER;
  Zest_save_vptr(&ZS_curpm);
}

// Pops the filter's marks (`marks` of them above the list's own) and
// leaves its results: the count in scalar want, the kept items in list
// want.
OP* finish_filter(OP* op, int marks) {
  LEAVE;  // the outer scope: `$_` and the temporaries floor come back
  ZS_markstack_ptr -= marks - 1;  // down to "dst"
  const I32 count = *ZS_markstack_ptr - (ZS_markstack_ptr[-1] + 1);
  ZS_markstack_ptr -= 1;
  SV** sp = ZS_stack_base + Zest_pop_mark();
  const U8 want = Zest_op_gimme(op);
  if (want == WANT_SCALAR) {
    SV* targ = Zest_op_targ(op);
    Zest_sv_setiv(targ, count);
    sp = Zest_stack_extend(sp, 1);
    *++sp = targ;
  } else if (want == WANT_LIST) {
    sp += count;
  }
  ZS_stack_sp = sp;
  return op->op_next;
}

}  // namespace

OP* Zest_pp_grepstart() {
  OP* op = ZS_op;
  SV** sp = ZS_stack_sp;
  const I32 markix = *ZS_markstack_ptr;
  if (ZS_stack_base + markix == sp) {
    Zest_pop_mark();
    if (Zest_op_gimme(op) == WANT_SCALAR) {
      sp = Zest_stack_extend(sp, 1);
      *++sp = Zest_sv_2mortal(Zest_newSViv(0));
      ZS_stack_sp = sp;
    }
    return op->op_next->op_next;
  }
  if (!ZS_defgv) Zest_init_main_stash();
  for (int i = 0; i < 2; ++i) Zest_push_mark_at(markix + 1);
  ENTER;
  SAVETMPS;
  Zest_save_freesv(SvREFCNT_inc(ZS_defgv));  // the glob stays while `$_` is saved in it
  Zest_save_generic_svref(&GvSV(ZS_defgv));
  GvSV(ZS_defgv) = nullptr;  // the save holds the previous value
  enter_item_scope();
  alias_topic(markix + 1);
  if (op->op_type == OP_MAPSTART) Zest_push_mark();
  return static_cast<LOGOP*>(op->op_next)->op_other;
}

OP* Zest_pp_grepwhile() {
  OP* op = ZS_op;
  SV* result = *ZS_stack_sp--;
  I32& src = filter_mark(0);
  I32& dst = filter_mark(1);
  if (SvTRUE(result)) ZS_stack_base[dst++] = ZS_stack_base[src];
  ++src;
  FREETMPS;
  LEAVE;
  if (ZS_stack_base + src > ZS_stack_sp) return finish_filter(op, 2);
  enter_item_scope();
  alias_topic(src);
  return static_cast<LOGOP*>(op)->op_other;
}

OP* Zest_pp_mapwhile() {
  OP* op = ZS_op;
  const U8 want = Zest_op_gimme(op);
  I32& top = filter_mark(0);
  I32& src = filter_mark(1);
  I32& dst = filter_mark(2);
  ptrdiff_t items = (ZS_stack_sp - ZS_stack_base) - top;
  ++src;
  if (items && want != WANT_VOID) {
    const ptrdiff_t room = src - dst;
    if (items > room) {
      // Move the unprocessed items and the results up, at least as far as
      // the amount that moves, so that this happens about log-many times.
      ptrdiff_t count = (ZS_stack_sp - ZS_stack_base) - src + 2;
      ptrdiff_t shift = items - room;
      if (shift < count) shift = count;
      SV** sp = Zest_stack_extend(ZS_stack_sp, shift);
      SV** from = sp;
      SV** to = sp + shift;
      for (ptrdiff_t i = 0; i < count; ++i) *to-- = *from--;
      src += static_cast<I32>(shift);
      top += static_cast<I32>(shift);
      ZS_stack_sp = sp + shift;
    }
    dst += static_cast<I32>(items);
    SV** out = ZS_stack_base + dst - 1;
    if (want == WANT_LIST) {
      // The results are spliced into the bottom of the temporaries frame
      // and the floor raised above them, so that freeing the frame keeps
      // exactly the results.
      if (ZS_tmps_ix + items >= ZS_tmps_max) Zest_tmps_grow_p(ZS_tmps_ix + items);
      ptrdiff_t tmpsbase = ZS_tmps_floor + 1;
      memmove(ZS_tmps_stack + tmpsbase + items, ZS_tmps_stack + tmpsbase,
              (ZS_tmps_ix - ZS_tmps_floor) * sizeof(SV*));
      ZS_tmps_ix += items;
      for (ptrdiff_t i = 0; i < items; ++i) {
        SV* sv = *ZS_stack_sp--;
        if (!SvTEMP(sv)) sv = Zest_sv_mortalcopy_flags(sv, SVFL_GMAGIC);
        *out-- = sv;
        ZS_tmps_stack[tmpsbase++] = SvREFCNT_inc(sv);
      }
      ZS_tmps_floor += items;
      FREETMPS;
      for (ptrdiff_t i = 0; i < items; ++i) SvFLAGS(ZS_tmps_stack[--tmpsbase]) |= SVs_TEMP;
    } else {
      for (ptrdiff_t i = 0; i < items; ++i) {
        --ZS_stack_sp;
        *out-- = &ZS_sv_undef;
      }
      FREETMPS;
    }
  } else {
    ZS_stack_sp = ZS_stack_base + top;
    FREETMPS;
  }
  LEAVE;
  if (src > top) return finish_filter(op, 3);
  enter_item_scope();
  alias_topic(src);
  return static_cast<LOGOP*>(op)->op_other;
}

// ---------------------------------------------------------------------------
// goto LABEL

namespace {

// Constructs a jump may enter on its way to the label (more is an error).
constexpr int kGotoMaxDepth = 64;

struct LabelSearch {
  const char* label;
  STRLEN len;
  bool utf8;
  OP* skip;                       // the tree searched for the inner frame
  OP* entries[kGotoMaxDepth];     // entry ops of the constructs on the path
  int depth;
};

bool has_label(const OP* op, const LabelSearch& s) {
  if (op->op_type != OP_NEXTSTATE && op->op_type != OP_DBSTATE) return false;
  const char* have = static_cast<const COP*>(op)->cop_label;
  return have && labels_equal(have, strlen(have), false, s.label, s.len, s.utf8);
}

bool records_entry(const OP* op) {
  switch (op->op_type) {
    case OP_LEAVE:
    case OP_SCOPE:
    case OP_LEAVELOOP:
    case OP_LEAVESUB:
    case OP_LEAVESUBLV:
    case OP_LEAVETRY:
      return true;
    default:
      return false;
  }
}

// The statement labelled s.label within `op`: the statements among its
// children first, then inside each child.  Constructs entered on the way
// are recorded in s.entries, except `op`'s own when it is the root.
OP* find_label(OP* op, LabelSearch& s, bool root) {
  bool recorded = false;
  if (!root && records_entry(op)) {
    if (s.depth >= kGotoMaxDepth) Zest_die("Target of goto is too deeply nested");
    s.entries[s.depth++] = Zest_op_first(op);
    recorded = true;
  }
  for (OP* kid = Zest_op_first(op); kid; kid = Zest_op_sibling(kid))
    if (has_label(kid, s)) return kid;
  for (OP* kid = Zest_op_first(op); kid; kid = Zest_op_sibling(kid)) {
    if (kid == s.skip || !(kid->op_flags & OPf_KIDS)) continue;
    if (OP* found = find_label(kid, s, false)) return found;
  }
  if (recorded) --s.depth;
  return nullptr;
}

// Searches the statements from `probe` on: the construct itself and, after
// a loop's `unstack`, the op that follows it.
OP* find_label_from(OP* probe, LabelSearch& s) {
  if (!probe) return nullptr;
  if (has_label(probe, s)) return probe;
  if (OP* found = find_label(probe, s, true)) return found;
  OP* next = Zest_op_sibling(probe);
  if (next && next->op_type == OP_UNSTACK && Zest_op_sibling(next)) return find_label(Zest_op_sibling(next), s, true);
  return nullptr;
}

[[noreturn]] void goto_out_of_pseudo_block() { Zest_die("Can't \"goto\" out of a pseudo block"); }

}  // namespace

OP* Zest_goto_label(const char* label, STRLEN len, bool utf8) {
  if (!len) Zest_die("goto must have label");
  Zest_async_check();
  StackInfo* si = ZS_curstackinfo;
  LabelSearch s{label, len, utf8, nullptr, {}, 0};
  OP* eval_root = ZS_eval_root;
  OP* found = nullptr;
  I32 ix = si->si_cxix;
  for (; ix >= 0 && !found; --ix) {
    Context* cx = &si->si_cxstack[ix];
    OP* probe = nullptr;
    switch (cx_type(cx)) {
      case CXt_EVAL:
        if (cx->cx_type & CXF_TRY) {
          probe = cx->blk_oldcop ? Zest_op_sibling(cx->blk_oldcop) : nullptr;
        } else {
          probe = eval_root;
          eval_root = Zest_cx_eval(cx)->old_eval_root;
        }
        break;
      case CXt_BLOCK:
        if (ix == 0) {
          probe = ZS_main_root;
          break;
        }
        [[fallthrough]];
      case CXt_LOOP_ARY:
      case CXt_LOOP_LAZYSV:
      case CXt_LOOP_LAZYIV:
      case CXt_LOOP_LIST:
      case CXt_LOOP_PLAIN:
      case CXt_GIVEN:
      case CXt_WHEN:
        probe = cx->blk_oldcop ? Zest_op_sibling(cx->blk_oldcop) : nullptr;
        break;
      case CXt_SUB: {
        CV* cv = Zest_cx_sub(cx)->cv;
        if (!CvDEPTH(cv) || (cx->cx_type & CXF_MULTICALL)) goto_out_of_pseudo_block();
        probe = CvROOT(cv);
        break;
      }
      case CXt_FORMAT:
      case CXt_NULL:
        goto_out_of_pseudo_block();
      case CXt_SUBST:
        continue;
      default:
        if (ix) Zest_die("panic: goto, type=%u, ix=%ld", cx_type(cx), static_cast<long>(ix));
        probe = ZS_main_root;
        break;
    }
    s.depth = 0;
    found = find_label_from(probe, s);
    s.skip = probe;
    if (found) {
      // A string eval's code is a block of its own, whose record (just
      // above the eval's) stays.
      if (probe && probe->op_type == OP_LEAVE && cx_type(cx) == CXt_EVAL && ix < si->si_cxix &&
          cx_type(&si->si_cxstack[ix + 1]) == CXt_BLOCK)
        ++ix;
      break;
    }
  }
  if (!found) {
    if (ix < 0 && si->si_cxix < 0) found = find_label_from(ZS_main_root, s);
    if (!found) Zest_die("Can't find label %.*s", static_cast<int>(len), label);
  }
  for (int i = 0; i < s.depth; ++i)
    if (s.entries[i] && s.entries[i]->op_type == OP_ENTERITER)
      Zest_die("Can't \"goto\" into the middle of a foreach loop");
  if (s.depth) Zest_ck_warner(packWARN(WARN_DEPRECATED), "Use of \"goto\" to jump into a construct is deprecated");
  if (ix >= 0 && ix < si->si_cxix) {
    Zest_dounwind(ix);
    Zest_cx_topblock(Zest_cx_current());
  }
  // Enter the blocks and loops on the way in, as running into them would.
  OP* goto_op = ZS_op;
  for (int i = 0; i < s.depth; ++i) {
    OP* entry = s.entries[i];
    if (!entry || (entry->op_type != OP_ENTER && entry->op_type != OP_ENTERLOOP)) continue;
    ZS_op = entry;
    entry->op_ppaddr();
  }
  ZS_op = goto_op;
  Zest_async_check();
  return found;
}

// The ops that come with the compiler: lexical variables, exit, die and
// warn.
#include "runtime/pp_core.h"

#include "driver/lifecycle.h"
#include "runtime/errors.h"
#include "runtime/pp.h"
#include "values/av.h"
#include "values/cv.h"
#include "values/gv.h"
#include "values/hv.h"

namespace {

// At scope exit a `my` variable is emptied for its next use; one that is
// still referred to elsewhere is left to its owners and replaced.
void clear_pad_slot(void* slot) {
  // The slot is the pad entry whose address introduce saved, so a replacement written through it
  // is what the next run of the scope finds.
  SV** svp = static_cast<SV**>(slot);
  SV* sv = *svp;
  if (!sv) return;
  // Only a value held by this pad alone, unblessed and without magic, is emptied in place; arrays
  // and hashes are cleared rather than undefined, so they keep their type.
  if (SvREFCNT(sv) == 1 && !SvOBJECT(sv) && !SvMAGICAL(sv)) {
    switch (SvTYPE(sv)) {
      case SVt_PVAV:
        Zest_av_clear(static_cast<AV*>(sv));
        break;
      case SVt_PVHV:
        Zest_hv_clear(static_cast<HV*>(sv));
        break;
      default:
        Zest_sv_set_undef(sv);
        break;
    }
    return;
  }
  // The type is read before the decrement, which may free the value; a new value of the same kind
  // then takes the slot, and other holders keep the old one.
  svtype type = SvTYPE(sv);
  SvREFCNT_dec(sv);
  *svp = type == SVt_PVAV ? static_cast<SV*>(Zest_newAV()) : type == SVt_PVHV ? Zest_newHV() : Zest_newSV(0);
}

// A lexical being introduced is cleared when its scope ends.
inline void introduce(const OP* op) {
  // State variables carry OPpPAD_STATE and so are never cleared; only a plain `my` introduction
  // registers the destructor.
  if ((op->op_private & (OPpLVAL_INTRO | OPpPAD_STATE)) == OPpLVAL_INTRO)
    Zest_save_destructor_x(clear_pad_slot, &ZS_curpad[op->op_targ]);
}

// The message of die and warn: the list's values joined.
SV* joined_message(I32 mark_ix) {
  SV** mark = ZS_stack_base + mark_ix;
  SV** sp = ZS_stack_sp;
  // `mark` sits just below the first value, so a difference of 1 means exactly one value, which is
  // returned uncopied, keeping a reference as a reference; no values gives an empty string.
  if (sp - mark == 1) return *sp;
  SV* msg = Zest_sv_newmortal();
  Zest_sv_setpvn(msg, "", 0);
  for (SV** p = mark + 1; p <= sp; ++p) Zest_sv_catsv(msg, *p);
  return msg;
}

}  // namespace

// Pushes the pad entry itself, not a copy, so assignments through the stack change the variable.
OP* Zest_pp_padsv() {
  const OP* op = ZS_op;
  SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
  *++sp = ZS_curpad[op->op_targ];
  ZS_stack_sp = sp;
  if (op->op_flags & OPf_MOD) introduce(op);
  return op->op_next;
}

OP* Zest_pp_padav() {
  const OP* op = ZS_op;
  AV* av = static_cast<AV*>(ZS_curpad[op->op_targ]);
  if (op->op_private & OPpLVAL_INTRO) introduce(op);
  SV** sp = ZS_stack_sp;
  // With REF the array itself is pushed; in list context its elements, with holes as undef;
  // otherwise a mortal count.
  if (op->op_flags & OPf_REF) {
    sp = Zest_stack_extend(sp, 1);
    *++sp = av;
  } else if (Zest_op_gimme(op) == WANT_LIST) {
    // The count is the last index plus one, so AvFILLp of 2 pushes three elements or the number 3.
    ptrdiff_t count = AvFILLp(av) + 1;
    sp = Zest_stack_extend(sp, count);
    for (ptrdiff_t i = 0; i < count; ++i) {
      SV* sv = AvARRAY(av)[i];
      *++sp = sv ? sv : &ZS_sv_undef;
    }
  } else {
    SV* count = Zest_sv_newmortal();
    Zest_sv_setiv(count, IV(AvFILLp(av) + 1));
    sp = Zest_stack_extend(sp, 1);
    *++sp = count;
  }
  ZS_stack_sp = sp;
  return op->op_next;
}

OP* Zest_pp_padhv() {
  const OP* op = ZS_op;
  HV* hv = static_cast<HV*>(ZS_curpad[op->op_targ]);
  if (op->op_private & OPpLVAL_INTRO) introduce(op);
  SV** sp = ZS_stack_sp;
  if (op->op_flags & OPf_REF) {
    sp = Zest_stack_extend(sp, 1);
    *++sp = hv;
  } else if (Zest_op_gimme(op) == WANT_LIST) {
    // Starting the iteration resets the hash's iterator; the stack grows by one key/value pair per
    // entry.
    Zest_hv_iterinit(hv);
    while (HE* entry = Zest_hv_iternext(hv)) {
      sp = Zest_stack_extend(sp, 2);
      *++sp = Zest_hv_iterkeysv(entry);
      *++sp = Zest_hv_iterval(hv, entry);
    }
  } else {
    SV* count = Zest_sv_newmortal();
    Zest_sv_setiv(count, IV(HvTOTALKEYS(hv)));
    sp = Zest_stack_extend(sp, 1);
    *++sp = count;
  }
  ZS_stack_sp = sp;
  return op->op_next;
}

OP* Zest_pp_gvsv() {
  const OP* op = ZS_op;
  GV* gv = static_cast<GV*>(static_cast<const SVOP*>(op)->op_sv);
  SV* sv;
  // `local` saves the glob's scalar and pushes the new one; otherwise a missing scalar slot is
  // created on the spot.
  if (op->op_private & OPpLVAL_INTRO)
    sv = Zest_save_scalar(gv);
  else
    sv = GvSV(gv) ? GvSV(gv) : GvSV(Zest_gv_add_by_type(gv, SVt_NULL));
  SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
  *++sp = sv;
  ZS_stack_sp = sp;
  return op->op_next;
}

OP* Zest_pp_gv() {
  SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
  *++sp = static_cast<const SVOP*>(ZS_op)->op_sv;
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}

// An anonymous sub: itself, or a new closure over the current variables.
OP* Zest_pp_anoncode() {
  CV* cv = static_cast<CV*>(static_cast<SVOP*>(ZS_op)->op_sv);
  // A sub marked CvCLONE is copied at each evaluation so that each copy captures the variables
  // current then.
  SV* sv = CvCLONE(cv) ? Zest_sv_2mortal(Zest_cv_clone(cv)) : cv;
  SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
  *++sp = sv;
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}

OP* Zest_pp_exit() {
  const OP* op = ZS_op;
  I32 status = 0;
  // The status comes from the stack only when the op has a child and the stack holds a value;
  // otherwise it is 0.
  if ((op->op_flags & OPf_KIDS) && ZS_stack_sp > ZS_stack_base) status = SvIV(*ZS_stack_sp--);
  Zest_my_exit(U32(status));
}

OP* Zest_pp_die() {
  I32 mark = Zest_pop_mark();
  SV* msg = joined_message(mark);
  // An empty, non-reference message becomes "Died".
  if (!SvROK(msg) && Zest_sv_len(msg) == 0) msg = Zest_sv_2mortal(Zest_newSVpvn("Died", 4));
  Zest_croak_sv(msg);
}

OP* Zest_pp_warn() {
  I32 mark = Zest_pop_mark();
  SV* msg = joined_message(mark);
  if (!SvROK(msg) && Zest_sv_len(msg) == 0) msg = Zest_sv_2mortal(Zest_newSVpvn("Warning: something's wrong", 26));
  Zest_warn_sv(msg);
  // The arguments are dropped and warn leaves a single true value in their place.
  SV** sp = ZS_stack_base + mark;
  *++sp = &ZS_sv_yes;
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}

OP* Zest_pp_rv2cv() {
  const OP* op = ZS_op;
  SV* sv = *ZS_stack_sp;
  SvGETMAGIC(sv);
  CV* cv = nullptr;
  if (SvROK(sv)) {
    if (SvTYPE(SvRV(sv)) != SVt_PVCV) Zest_die("Not a CODE reference");
    cv = static_cast<CV*>(SvRV(sv));
  } else if (isGV_with_GP(sv)) {
    cv = GvCV(static_cast<GV*>(sv));
  } else if (SvOK(sv)) {
    // Under strict refs a defined string dies, quoting at most 32 characters and appending "..."
    // when longer.
    if (ZS_curcop && (ZS_curcop->cop_hints & HINT_STRICT_REFS))
      Zest_die("Can't use string (\"%.32s\"%s) as a subroutine ref while \"strict refs\" in use", SvPV_nolen(sv),
               SvCUR(sv) > 32 ? "..." : "");
    // Flags of 0 only look the name up, so an unknown name yields undef without creating a glob.
    if (GV* gv = Zest_gv_fetchsv(sv, 0, SVt_PVCV)) cv = GvCV(gv);
  }
  // `defined &name` and `exists &name` ask without creating anything; an
  // undefined sub is the undefined value.
  *ZS_stack_sp = cv ? static_cast<SV*>(cv) : &ZS_sv_undef;
  return op->op_next;
}

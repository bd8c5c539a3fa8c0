// Scalar and list assignment.
#include "driver/jmpenv.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/pp_operators.h"
#include "values/av.h"
#include "values/cv.h"
#include "values/hv.h"

namespace {

// Magic assignments ($<, $> ...) wait until the whole list is assigned.
constexpr U16 kDelayMagic = 0x100;

void warn_if_temporary(SV* target) {
  if (SvTEMP(target) && !SvSMAGICAL(target) && SvREFCNT(target) == 1 &&
      (SvTYPE(target) != SVt_PVGV || (SvFLAGS(target) & SVf_FAKE)))
    Zest_ck_warner(packWARN(WARN_MISC), "Useless assignment to a temporary");
}

}  // namespace

// The target is on top of the stack and the value below it (the value is
// evaluated first); the logical assignments push them the other way round.
OP* Zest_pp_sassign() {
  SV** sp = ZS_stack_sp;
  SV* target = sp[0];
  SV* value = sp[-1];
  if (ZS_op->op_private & OPpASSIGN_BACKWARDS) {
    SV* swap = target;
    target = value;
    value = swap;
  }
  warn_if_temporary(target);
  if (target != value) {
    Zest_sv_setsv_flags(target, value, SVFL_GMAGIC);
    SvSETMAGIC(target);
  }
  sp[-1] = target;
  ZS_stack_sp = sp - 1;
  return ZS_op->op_next;
}

namespace {

struct Lists {
  SV** first_right;
  SV** last_right;
  SV** first_left;
  SV** last_left;
};

bool any_right_gmagic(const Lists& l) {
  for (SV** r = l.first_right + 1; r <= l.last_right; ++r)
    if (SvGMAGICAL(*r)) return true;
  return false;
}

bool any_left_smagic(const Lists& l) {
  for (SV** p = l.first_left; p <= l.last_left; ++p)
    if (*p && SvSMAGICAL(*p)) return true;
  return false;
}

bool any_shared_left_scalar(const Lists& l) {
  for (SV** p = l.first_left; p <= l.last_left; ++p)
    if (*p && SvREFCNT(*p) > 1 && SvTYPE(*p) < SVt_PVAV) return true;
  return false;
}

// Right elements that are also assigned to on the left, before they are
// read, are replaced by mortal copies: mark each left scalar as it would be
// assigned, and copy any right element from the next one on that carries
// the mark (or magic).
void copy_common(const Lists& l) {
  if (!any_right_gmagic(l) && !(ZS_op->op_private & OPpASSIGN_COMMON_SCALAR)) {
    bool smagic = any_left_smagic(l);
    if (!smagic && !((ZS_op->op_private & OPpASSIGN_COMMON_RC1) && any_shared_left_scalar(l))) return;
  }
  bool copy_all = false;
  SV** left = l.first_left;
  bool marking = true;
  for (SV** right = l.first_right + 1; right <= l.last_right; ++right) {
    if (marking && left <= l.last_left) {
      SV* target = *left++;
      if (!target) {
        ++left;  // the aliased array after the null entry swallows the rest
        marking = false;
      } else {
        if (SvSMAGICAL(target)) copy_all = true;
        if (SvTYPE(target) == SVt_PVAV || SvTYPE(target) == SVt_PVHV)
          marking = false;
        else
          SvFLAGS(target) |= SVf_BREAK;
      }
    }
    SV* value = *right;
    if ((SvFLAGS(value) & (SVf_BREAK | SVs_GMG)) || copy_all) {
      if (SvIS_FREED(value)) Zest_croak("panic: attempt to copy freed scalar %p", static_cast<void*>(value));
      U32 mark = SvFLAGS(value) & SVf_BREAK;
      SvFLAGS(value) &= ~SVf_BREAK;
      *right = Zest_sv_mortalcopy_flags(value, SVFL_GMAGIC | SVFL_NOSTEAL);
      SvFLAGS(value) |= mark;
    }
  }
  for (SV** p = l.first_left; p < left; ++p)
    if (*p) SvFLAGS(*p) &= ~SVf_BREAK;
}

void assign_array(AV* array, SV** first, SV** last) {
  if ((ZS_op->op_private & OPpASSIGN_COMMON_AGG) && (AvFILLp(array) >= 0 || SvMAGICAL(array)))
    for (SV** r = first; r <= last; ++r) *r = Zest_sv_mortalcopy_flags(*r, SVFL_GMAGIC | SVFL_NOSTEAL);
  Zest_av_clear(array);
  ptrdiff_t count = last - first + 1;
  if (count > 0) Zest_av_extend(array, count - 1);
  for (ptrdiff_t i = 0; i < count; ++i) {
    SV* copy = Zest_newSVsv(first[i]);
    first[i] = copy;
    Zest_av_store(array, i, copy);
    if (SvMAGICAL(array)) SvSETMAGIC(copy);
  }
}

// Aliasing \(@a) = LIST: the array takes the referents themselves.
void alias_array(AV* array, SV** first, SV** last) {
  for (SV** r = first; r <= last; ++r) {
    if (!SvROK(*r)) Zest_croak("Assigned value is not a reference");
    if (SvTYPE(SvRV(*r)) > SVt_PVLV) Zest_croak("Assigned value is not a SCALAR reference");
  }
  Zest_av_clear(array);
  for (SV** r = first; r <= last; ++r) {
    SV* referent = SvRV(*r);
    Zest_av_store(array, r - first, SvREFCNT_inc(referent));
    *r = referent;
  }
}

// Returns the new end of the right list (shorter when repeated keys are
// dropped from the list that a list want returns).
SV** assign_hash(HV* hash, SV** first, SV** last, bool want_list) {
  ptrdiff_t count = last - first + 1;
  if (count > 0 && (count & 1)) {
    if (count == 1 && SvROK(*first) && (SvTYPE(SvRV(*first)) == SVt_PVAV || SvTYPE(SvRV(*first)) == SVt_PVHV))
      Zest_ck_warner(packWARN(WARN_MISC), "Reference found where even-sized list expected");
    else
      Zest_ck_warner(packWARN(WARN_MISC), "Odd number of elements in hash assignment");
  }
  // The list may hold the hash's own values: copy them before clearing.
  if ((ZS_op->op_private & OPpASSIGN_COMMON_AGG) && (HvARRAY(hash) || SvMAGICAL(hash)))
    for (SV** r = first; r <= last; ++r) *r = Zest_sv_mortalcopy_flags(*r, SVFL_GMAGIC | SVFL_NOSTEAL);
  Zest_hv_clear(hash);
  SV** out = first;
  for (SV** r = first; r <= last; r += 2) {
    SV* key = r[0];
    SV* value = r < last ? Zest_newSVsv(r[1]) : Zest_newSV(0);
    bool repeated = want_list && Zest_hv_exists_ent(hash, key, 0);
    HE* entry = Zest_hv_store_ent(hash, key, value, 0);
    if (SvMAGICAL(hash)) SvSETMAGIC(value);
    if (!want_list || repeated) continue;
    out[0] = key;
    out[1] = entry ? HeVAL(entry) : value;
    out += 2;
  }
  if (!want_list) return last;
  // A later pair may have replaced the value of an earlier key.
  for (SV** p = first; p < out; p += 2) {
    HE* entry = Zest_hv_fetch_ent(hash, p[0], false, 0);
    if (entry) p[1] = HeVAL(entry);
  }
  return out - 1;
}

}  // namespace

OP* Zest_pp_aassign() {
  Lists l;
  l.last_left = ZS_stack_sp;
  l.last_right = ZS_stack_base + Zest_pop_mark();
  l.first_right = ZS_stack_base + Zest_pop_mark() + 1;
  l.first_left = l.last_right + 1;
  U8 gimme = Zest_op_gimme(ZS_op);
  U16 old_delay = ZS_delaymagic;
  ZS_delaymagic = kDelayMagic;

  if (l.first_left < l.last_left && l.first_right < l.last_right) copy_common(l);

  SV** right = l.first_right;
  bool aggregate = false;
  for (SV** left = l.first_left; left <= l.last_left;) {
    SV* target = *left++;
    if (!target) {
      // A null entry marks the aliased array that follows it.
      if (left <= l.last_left) alias_array(reinterpret_cast<AV*>(*left++), right, l.last_right);
      right = l.last_right + 1;
      aggregate = true;
      continue;
    }
    if (SvTYPE(target) == SVt_PVAV) {
      assign_array(reinterpret_cast<AV*>(target), right, l.last_right);
      right = l.last_right + 1;
      aggregate = true;
    } else if (SvTYPE(target) == SVt_PVHV) {
      l.last_right = assign_hash(reinterpret_cast<HV*>(target), right, l.last_right, gimme == WANT_LIST);
      right = l.last_right + 1;
      aggregate = true;
    } else if (target == &ZS_sv_undef) {
      if (right <= l.last_right) ++right;  // (undef, $x) = ... skips a value
    } else {
      warn_if_temporary(target);
      if (right <= l.last_right) {
        Zest_sv_setsv_flags(target, *right, SVFL_GMAGIC);
        *right++ = target;
      } else {
        Zest_sv_set_undef(target);
      }
      SvSETMAGIC(target);
    }
  }
  ZS_delaymagic = old_delay;

  SV** sp;
  if (gimme == WANT_VOID) {
    sp = l.first_right - 1;
  } else if (gimme == WANT_SCALAR) {
    SV* targ = Zest_op_targ(ZS_op);
    Zest_targ_setiv(targ, static_cast<IV>(l.last_right - l.first_right + 1));
    sp = l.first_right;
    *sp = targ;
  } else if (aggregate) {
    sp = l.last_right;
  } else {
    // The left elements, as assigned.
    sp = l.first_right + (l.last_left - l.first_left);
    SV** left = l.first_left + (right - l.first_right);
    for (SV** p = right; p <= sp; ++p) *p = left <= l.last_left ? *left++ : &ZS_sv_undef;
  }
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}

// ---------------------------------------------------------------------------
// undef

namespace {

// Empties a sub but keeps its name.
void undef_sub(CV* cv) {
  if (CvFLAGS(cv) & CVf_CONST) {
    const char* name = CvNAME(cv);
    Zest_ck_warner(packWARN(WARN_MISC), "Constant subroutine %s undefined", name && !CvANON(cv) ? name : "(anonymous)");
  }
  char* name = CvNAME(cv);
  CvNAME(cv) = nullptr;
  Zest_cv_undef(cv);
  CvNAME(cv) = name;
  CvFLAGS(cv) &= ~CVf_CONST;
}

void undef_scalar(SV* sv) {
  Zest_sv_set_undef(sv);
  if (SvTYPE(sv) >= SVt_PV && SvTYPE(sv) <= SVt_PVLV && SvPVX(sv) && SvLEN(sv)) {
    Zest_safesysfree(SvPVX(sv));
    SvPVX(sv) = nullptr;
    SvLEN(sv) = 0;
    SvCUR(sv) = 0;
  }
}

}  // namespace

OP* Zest_pp_undef() {
  SV** sp = ZS_stack_sp;
  if (!(ZS_op->op_flags & OPf_KIDS)) {
    sp = Zest_stack_extend(sp, 1);
    *++sp = &ZS_sv_undef;
    ZS_stack_sp = sp;
    return ZS_op->op_next;
  }
  SV* sv = *sp;
  if (sv) {
    if (SvREADONLY(sv) && !SvIsCOW(sv)) Zest_croak_no_modify();
    if (SvTHINKFIRST(sv)) Zest_sv_force_normal_flags(sv, SVFL_COW_DROP_PV);
    switch (SvTYPE(sv)) {
      case SVt_NULL:
        break;
      case SVt_PVAV:
        Zest_av_undef(reinterpret_cast<AV*>(sv));
        break;
      case SVt_PVHV:
        Zest_hv_undef_flags(reinterpret_cast<HV*>(sv), 0);
        break;
      case SVt_PVCV:
        undef_sub(reinterpret_cast<CV*>(sv));
        break;
      case SVt_PVGV:
      case SVt_PVFM:
      case SVt_PVIO:
        Zest_croak("Can't undef a %s value", Zest_sv_reftype(sv, false));
      default:
        undef_scalar(sv);
        break;
    }
    SvSETMAGIC(sv);
  }
  *sp = &ZS_sv_undef;
  return ZS_op->op_next;
}

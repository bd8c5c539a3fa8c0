// Dereferencing, element access, slices, exists and delete, the array
// operators push/pop/shift/unshift and `$#array`, and the fused
// multi-level element access op.
#include <cstring>

#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/pp_data.h"
#include "runtime/pp_sub.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"

UNOP_AUX_item* ZS_multideref_pc = nullptr;

namespace {

// Elements above this index cannot be allocated with 32-bit sizes.
constexpr IV MAX_ARRAY_INDEX = 1073741823;

inline U8 want_of(const OP* op) { return Zest_op_gimme(op); }

const char* kind_name(svtype type) {
  switch (type) {
    case SVt_PVAV:
      return "an ARRAY";
    case SVt_PVHV:
      return "a HASH";
    default:
      return "a SCALAR";
  }
}

}  // namespace

// A dereference operand that is neither a reference nor a container nor a
// glob names a package variable.  Dies under strict references and for an
// undefined value used as a container; otherwise an undefined value warns.
// Returns the glob, or null when there is nothing to dereference.
GV* Zest_softref2xv(const OP* op, SV* sv, svtype type) {
  if (op->op_private & OPpHINT_STRICT_REFS) {
    if (SvOK(sv)) {
      STRLEN len;
      SvPV(sv, &len);
      Zest_die("Can't use string (\"%-32p\"%s) as %s ref while \"strict refs\" in use", sv, len > 32 ? "..." : "",
               kind_name(type));
    }
    Zest_die("Can't use an undefined value as %s reference", kind_name(type));
  }
  if (!SvOK(sv)) {
    if (op->op_flags & OPf_REF) Zest_die("Can't use an undefined value as %s reference", kind_name(type));
    Zest_report_uninit(sv);
    return nullptr;
  }
  const bool lookup_only = (op->op_flags & OPf_SPECIAL) && !(op->op_flags & OPf_MOD);
  return Zest_gv_fetchsv(sv, lookup_only ? 0 : GVF_ADD, type);
}

namespace {

// The slot of a glob for a container or scalar of `type`, created unless
// the op only looks (a missing slot is then null).
SV* glob_slot(const OP* op, GV* gv, svtype type) {
  const bool lookup_only = (op->op_flags & OPf_SPECIAL) && !(op->op_flags & OPf_MOD);
  if (!lookup_only) Zest_gv_add_by_type(gv, type == SVt_NULL ? SVt_PV : type);
  switch (type) {
    case SVt_PVAV:
      return GvAV(gv);
    case SVt_PVHV:
      return GvHV(gv);
    default:
      return GvSV(gv);
  }
}

// The container or scalar named by a glob or a symbolic reference.
// With `local`, the glob's slot gets a new empty value until the scope
// ends.
SV* named_variable(const OP* op, SV* sv, svtype type) {
  GV* gv = SvTYPE(sv) == SVt_PVGV ? static_cast<GV*>(sv) : Zest_softref2xv(op, sv, type);
  if (!gv) return nullptr;
  if ((op->op_flags & OPf_MOD) && (op->op_private & OPpLVAL_INTRO)) {
    if (type == SVt_NULL) return Zest_save_scalar(gv);
    SV** slot = type == SVt_PVAV ? reinterpret_cast<SV**>(&GvAV(gv)) : reinterpret_cast<SV**>(&GvHV(gv));
    Zest_save_freesv(SvREFCNT_inc(gv));
    Zest_save_generic_svref(slot);
    *slot = Zest_newSV_type(type);  // the save holds the old container
    return *slot;
  }
  return glob_slot(op, gv, type);
}

// The container an element op works on: the referent of a reference, or
// the value itself when it already is one.  Null when it has another type.
inline SV* container_of(SV* sv) { return SvROK(sv) ? SvRV(sv) : sv; }

[[noreturn]] void die_not_ref(svtype type) {
  Zest_die("Not %s reference", type == SVt_PVAV ? "an ARRAY" : type == SVt_PVHV ? "a HASH" : "a SCALAR");
}

// The array index of a subscript value, warning about references used as
// indexes.
IV index_of(SV* elemsv) {
  if (SvROK(elemsv) && !SvOBJECT(SvRV(elemsv)))
    Zest_ck_warner(packWARN(WARN_MISC), "Use of reference \"%-p\" as array index", elemsv);
  return SvIV(elemsv);
}

void check_index_allocatable(SV* elemsv, IV elem) {
  if (elem > MAX_ARRAY_INDEX || (SvIOK(elemsv) && SvIsUV(elemsv) && SvUVX(elemsv) > (UV)IV_MAX))
    Zest_croak("Out of memory during array extend");
}

// `local` on an element: the old value (or its absence) comes back at
// scope exit through a destructor entry on the save stack.
struct SavedElem {
  SV* container;  // owned
  SV* key;        // owned (hash elements)
  IV index;       // array elements
  SV* old;        // owned; null when the element did not exist
};

void restore_elem(void* p) {
  SavedElem* saved = static_cast<SavedElem*>(p);
  if (SvTYPE(saved->container) == SVt_PVAV) {
    AV* av = static_cast<AV*>(saved->container);
    if (saved->old) {
      Zest_av_store(av, saved->index, saved->old);
      if (SvSMAGICAL(saved->old)) Zest_mg_set(saved->old);
    } else {
      Zest_av_delete(av, saved->index, G_DISCARD);
    }
  } else {
    HV* hv = static_cast<HV*>(saved->container);
    if (saved->old) {
      Zest_hv_store_ent(hv, saved->key, saved->old, 0);
      if (SvSMAGICAL(saved->old)) Zest_mg_set(saved->old);
    } else {
      Zest_hv_delete_ent(hv, saved->key, G_DISCARD, 0);
    }
    SvREFCNT_dec(saved->key);
  }
  SvREFCNT_dec(saved->container);
  Zest_safesysfree(saved);
}

// Saves the element (existing or not) and puts a new undefined value in
// its place; returns the slot of the new value.
SV** localize_aelem(AV* av, IV index) {
  if (index < 0) index += AvFILLp(av) + 1;
  SavedElem* saved = Zest_new_array<SavedElem>(1);
  *saved = SavedElem{SvREFCNT_inc(av), nullptr, index, nullptr};
  if (Zest_av_exists(av, index)) saved->old = SvREFCNT_inc(*Zest_av_fetch(av, index, false));
  Zest_save_destructor_x(restore_elem, saved);
  return Zest_av_store(av, index, Zest_newSV(0));
}

SV** localize_helem(HV* hv, SV* keysv) {
  SavedElem* saved = Zest_new_array<SavedElem>(1);
  *saved = SavedElem{SvREFCNT_inc(hv), Zest_newSVsv(keysv), 0, nullptr};
  HE* he = Zest_hv_fetch_ent(hv, keysv, false, 0);
  if (he) saved->old = SvREFCNT_inc(HeVAL(he));
  Zest_save_destructor_x(restore_elem, saved);
  return &HeVAL(Zest_hv_store_ent(hv, keysv, Zest_newSV(0), 0));
}

// The array element op's work once the array and index are known; returns
// the value to push.
SV* fetch_aelem(AV* av, SV* elemsv, IV elem, U8 priv, bool lval) {
  if (!lval) {
    SV** svp = Zest_av_fetch(av, elem, false);
    if (!svp || !*svp) return &ZS_sv_undef;
    if (SvRMAGICAL(av) && SvGMAGICAL(*svp)) Zest_mg_get(*svp);
    return *svp;
  }
  if (elemsv) check_index_allocatable(elemsv, elem);
  SV** svp;
  if (priv & OPpLVAL_INTRO) {
    const bool reachable = elem >= 0 || elem + AvFILLp(av) + 1 >= 0;
    svp = reachable ? localize_aelem(av, elem) : nullptr;
  } else {
    svp = Zest_av_fetch(av, elem, true);
  }
  if (!svp || !*svp) Zest_die("Modification of non-creatable array value attempted, subscript %d", (int)elem);
  if (!(priv & OPpLVAL_INTRO) && (priv & OPpDEREF)) return Zest_vivify_ref(*svp, priv & OPpDEREF);
  return *svp;
}

SV* fetch_helem(HV* hv, SV* keysv, U8 priv, bool lval) {
  if (!lval) {
    HE* he = Zest_hv_fetch_ent(hv, keysv, false, 0);
    if (!he) return &ZS_sv_undef;
    SV* sv = HeVAL(he);
    if (SvRMAGICAL(hv) && SvGMAGICAL(sv)) Zest_mg_get(sv);
    return sv;
  }
  SV** svp;
  if (priv & OPpLVAL_INTRO) {
    svp = localize_helem(hv, keysv);
  } else {
    HE* he = Zest_hv_fetch_ent(hv, keysv, true, 0);
    svp = he ? &HeVAL(he) : nullptr;
  }
  if (!svp || !*svp || *svp == &ZS_sv_undef)
    Zest_die("Modification of non-creatable hash value attempted, subscript \"%-p\"", keysv);
  if (!(priv & OPpLVAL_INTRO) && (priv & OPpDEREF)) return Zest_vivify_ref(*svp, priv & OPpDEREF);
  return *svp;
}

inline bool is_lvalue(const OP* op) { return op->op_flags & OPf_MOD; }

// The container operand of an element or slice op: an array or hash value
// (as `rv2av`/`padav` with REF push it), or a reference to one.
SV* element_container(SV* sv, svtype type) {
  SV* target = container_of(sv);
  if (SvTYPE(target) != type) {
    if (SvROK(sv) || SvTYPE(sv) == SVt_PVAV || SvTYPE(sv) == SVt_PVHV) die_not_ref(type);
    return nullptr;
  }
  return target;
}

}  // namespace

SV* Zest_vivify_ref(SV* sv, U32 to_what) {
  SvGETMAGIC(sv);
  if (!SvOK(sv)) {
    if (SvREADONLY(sv)) Zest_croak_no_modify();
    SV* target = Zest_newSVrv(sv, nullptr);
    if (to_what == OPpDEREF_AV)
      Zest_sv_upgrade(target, SVt_PVAV);
    else if (to_what == OPpDEREF_HV)
      Zest_sv_upgrade(target, SVt_PVHV);
    SvSETMAGIC(sv);
  }
  if (SvGMAGICAL(sv)) return Zest_sv_mortalcopy_flags(sv, 0);
  return sv;
}

// ---------------------------------------------------------------------------
// Dereferencing

OP* Zest_pp_rv2sv() {
  OP* op = ZS_op;
  SV** sp = ZS_stack_sp;
  SV* sv = *sp;
  SvGETMAGIC(sv);
  if (SvROK(sv)) {
    sv = SvRV(sv);
    if (SvTYPE(sv) >= SVt_PVAV && SvTYPE(sv) != SVt_PVLV) die_not_ref(SVt_NULL);
    if ((op->op_flags & OPf_MOD) && (op->op_private & OPpLVAL_INTRO))
      Zest_croak("Can't localize through a reference");
  } else {
    sv = named_variable(op, sv, SVt_NULL);
    if (!sv) {
      *sp = &ZS_sv_undef;
      return op->op_next;
    }
  }
  if ((op->op_flags & OPf_MOD) && (op->op_private & OPpDEREF)) sv = Zest_vivify_ref(sv, op->op_private & OPpDEREF);
  *sp = sv;
  return op->op_next;
}

// Pushes the keys and values of `hv` (list context), resetting its iterator.
static SV** push_hash_pairs(HV* hv, SV** sp) {
  Zest_hv_iterinit(hv);
  STRLEN keys = HvTOTALKEYS(hv);
  sp = Zest_stack_extend(sp, static_cast<ptrdiff_t>(keys * 2));
  while (HE* he = Zest_hv_iternext(hv)) {
    *++sp = Zest_hv_iterkeysv(he);
    *++sp = Zest_hv_iterval(hv, he);
  }
  return sp;
}

// The container of `rv2av`/`rv2hv` pushed for its use: as a container with
// REF, else as its elements, count or scalar value.
static OP* push_container(OP* op, SV** sp, SV* container) {
  if (op->op_flags & OPf_REF) {
    *sp = container;
    ZS_stack_sp = sp;
    return op->op_next;
  }
  const U8 want = want_of(op);
  if (SvTYPE(container) == SVt_PVAV) {
    AV* av = static_cast<AV*>(container);
    const ptrdiff_t count = Zest_av_len(av) + 1;
    if (want == WANT_LIST) {
      --sp;
      sp = Zest_stack_extend(sp, count);
      if (SvRMAGICAL(av)) {
        // Magical elements are fetched one by one, with their get-magic.
        for (ptrdiff_t i = 0; i < count; ++i) {
          SV** svp = Zest_av_fetch(av, i, false);
          SV* sv = svp && *svp ? *svp : &ZS_sv_undef;
          SvGETMAGIC(sv);
          *++sp = sv;
        }
      } else {
        SV** array = AvARRAY(av);
        for (ptrdiff_t i = 0; i < count; ++i) *++sp = array[i] ? array[i] : &ZS_sv_undef;
      }
    } else {
      SV* targ = Zest_op_targ(op);
      Zest_sv_setiv(targ, static_cast<IV>(count));
      *sp = targ;
    }
  } else {
    HV* hv = static_cast<HV*>(container);
    if (want == WANT_LIST) {
      sp = push_hash_pairs(hv, sp - 1);
    } else if ((op->op_private & OPpTRUEBOOL) ||
               ((op->op_private & OPpMAYBE_TRUEBOOL) && Zest_block_gimme() == WANT_VOID)) {
      *sp = HvTOTALKEYS(hv) - Zest_hv_placeholders_get(hv) ? &ZS_sv_yes : Zest_sv_2mortal(Zest_newSViv(0));
    } else {
      *sp = Zest_hv_scalar(hv);
    }
  }
  ZS_stack_sp = sp;
  return op->op_next;
}

OP* Zest_pp_rv2av() {
  OP* op = ZS_op;
  const svtype type = op->op_type == OP_RV2AV ? SVt_PVAV : SVt_PVHV;
  SV** sp = ZS_stack_sp;
  SV* sv = *sp;
  SvGETMAGIC(sv);
  if (SvROK(sv)) {
    sv = SvRV(sv);
    if (SvTYPE(sv) != type) die_not_ref(type);
    if ((op->op_flags & OPf_MOD) && (op->op_private & OPpLVAL_INTRO))
      Zest_croak("Can't localize through a reference");
  } else if (SvTYPE(sv) != type) {
    sv = named_variable(op, sv, type);
    if (!sv) {
      if (want_of(op) == WANT_LIST && !(op->op_flags & OPf_REF))
        --sp;
      else
        *sp = &ZS_sv_undef;
      ZS_stack_sp = sp;
      return op->op_next;
    }
  }
  return push_container(op, sp, sv);
}

OP* Zest_pp_av2arylen() {
  OP* op = ZS_op;
  SV** sp = ZS_stack_sp;
  AV* av = static_cast<AV*>(element_container(*sp, SVt_PVAV));
  if (!av) die_not_ref(SVt_PVAV);
  // An lvalue is the array's own length scalar, kept with the array.
  if (is_lvalue(op))
    *sp = *Zest_av_arylen_p(av);
  else
    *sp = Zest_sv_2mortal(Zest_newSViv(static_cast<IV>(Zest_av_len(av))));
  return op->op_next;
}

// ---------------------------------------------------------------------------
// Elements

OP* Zest_pp_aelemfast() {
  OP* op = ZS_op;
  AV* av;
  if (op->op_type == OP_AELEMFAST_LEX)
    av = static_cast<AV*>(Zest_op_targ(op));
  else
    av = static_cast<AV*>(static_cast<SVOP*>(op)->op_sv);
  const IV key = static_cast<I8>(op->op_private);
  SV* result;
  if (!is_lvalue(op) && !SvRMAGICAL(av) && key >= 0 && key <= AvFILLp(av) && AvARRAY(av)[key]) {
    result = AvARRAY(av)[key];
  } else {
    result = fetch_aelem(av, nullptr, key, 0, is_lvalue(op));
  }
  SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
  *++sp = result;
  ZS_stack_sp = sp;
  return op->op_next;
}

OP* Zest_pp_aelem() {
  OP* op = ZS_op;
  SV** sp = ZS_stack_sp;
  SV* elemsv = *sp--;
  SV* avsv = *sp;
  IV elem = index_of(elemsv);
  AV* av = static_cast<AV*>(element_container(avsv, SVt_PVAV));
  *sp = av ? fetch_aelem(av, elemsv, elem, op->op_private, is_lvalue(op)) : &ZS_sv_undef;
  ZS_stack_sp = sp;
  return op->op_next;
}

OP* Zest_pp_helem() {
  OP* op = ZS_op;
  SV** sp = ZS_stack_sp;
  SV* keysv = *sp--;
  SV* hvsv = *sp;
  HV* hv = static_cast<HV*>(element_container(hvsv, SVt_PVHV));
  *sp = hv ? fetch_helem(hv, keysv, op->op_private, is_lvalue(op)) : &ZS_sv_undef;
  ZS_stack_sp = sp;
  return op->op_next;
}

// ---------------------------------------------------------------------------
// The fused multi-level access

namespace {

// The container reached through the reference in `sv` (vivified when the
// access may create it).
SV* md_deref(const OP* op, SV* sv, svtype type, bool vivify) {
  SvGETMAGIC(sv);
  if (!SvROK(sv)) {
    if (vivify && !SvOK(sv)) {
      sv = Zest_vivify_ref(sv, type == SVt_PVAV ? OPpDEREF_AV : OPpDEREF_HV);
    } else {
      GV* gv = Zest_softref2xv(op, sv, type);
      return gv ? glob_slot(op, gv, type) : nullptr;
    }
  }
  SV* target = SvRV(sv);
  if (SvTYPE(target) != type) die_not_ref(type);
  return target;
}

}  // namespace

OP* Zest_pp_multideref() {
  OP* op = ZS_op;
  UNOP_AUX_item* items = Zest_op_aux(op);
  UV actions = items->uv;
  SV** sp = ZS_stack_sp;
  const U8 priv = op->op_private;
  const bool lval = is_lvalue(op);
  SV* sv = nullptr;  // the element reached so far
  for (;;) {
    const UV action = actions & MDEREF_ACTION_MASK;
    if (action == MDEREF_reload) {
      actions = (++items)->uv;
      continue;
    }
    const bool last = actions & MDEREF_FLAG_last;
    const bool is_hash = action >= MDEREF_HV_pop_rv2hv_helem;
    const svtype type = is_hash ? SVt_PVHV : SVt_PVAV;
    // A variable or element holding the reference is vivified (also in
    // rvalue use, as every level but the last is created); a reference
    // from the stack is not.
    SV* container;
    ZS_multideref_pc = items;
    switch (action) {
      case MDEREF_AV_pop_rv2av_aelem:
      case MDEREF_HV_pop_rv2hv_helem:
        container = md_deref(op, *sp--, type, false);
        break;
      case MDEREF_AV_padsv_vivify_rv2av_aelem:
      case MDEREF_HV_padsv_vivify_rv2hv_helem:
        container = md_deref(op, ZS_curpad[(++items)->pad_offset], type, true);
        break;
      case MDEREF_AV_vivify_rv2av_aelem:
      case MDEREF_HV_vivify_rv2hv_helem:
        container = md_deref(op, sv, type, true);
        break;
      case MDEREF_AV_padav_aelem:
      case MDEREF_HV_padhv_helem:
        container = ZS_curpad[(++items)->pad_offset];
        break;
      case MDEREF_AV_gvsv_vivify_rv2av_aelem:
      case MDEREF_HV_gvsv_vivify_rv2hv_helem: {
        GV* gv = static_cast<GV*>((++items)->sv);
        container = md_deref(op, glob_slot(op, gv, SVt_NULL), type, true);
        break;
      }
      case MDEREF_AV_gvav_aelem:
      case MDEREF_HV_gvhv_helem:
        container = glob_slot(op, static_cast<GV*>((++items)->sv), type);
        break;
      default:
        Zest_croak("panic: multideref unknown action %d", static_cast<int>(action));
    }
    SV* keysv;
    switch (actions & MDEREF_INDEX_MASK) {
      case MDEREF_INDEX_none:
        keysv = *sp--;
        break;
      case MDEREF_INDEX_const:
        keysv = (++items)->sv;
        break;
      case MDEREF_INDEX_padsv:
        keysv = ZS_curpad[(++items)->pad_offset];
        break;
      default:
        keysv = glob_slot(op, static_cast<GV*>((++items)->sv), SVt_NULL);
        break;
    }
    if (!container) {
      // An undefined reference outside strict refs: nothing below it.
      if (priv & OPpMULTIDEREF_EXISTS)
        sv = &ZS_sv_no;
      else if ((priv & OPpMULTIDEREF_DELETE) && want_of(op) == WANT_VOID)
        sv = nullptr;
      else
        sv = &ZS_sv_undef;
      break;
    }
    if (last) {
      if (priv & OPpMULTIDEREF_EXISTS) {
        bool found = is_hash ? Zest_hv_exists_ent(static_cast<HV*>(container), keysv, 0)
                             : Zest_av_exists(static_cast<AV*>(container), SvIV(keysv));
        sv = found ? &ZS_sv_yes : &ZS_sv_no;
      } else if (priv & OPpMULTIDEREF_DELETE) {
        SV* deleted = is_hash ? Zest_hv_delete_ent(static_cast<HV*>(container), keysv, 0, 0)
                              : Zest_av_delete(static_cast<AV*>(container), SvIV(keysv), 0);
        sv = want_of(op) == WANT_VOID ? nullptr : deleted ? deleted : &ZS_sv_undef;
      } else {
        const U8 elem_priv = priv & (U8{OPpLVAL_INTRO} | U8{OPpLVAL_DEFER});
        sv = is_hash ? fetch_helem(static_cast<HV*>(container), keysv, elem_priv, lval)
                     : fetch_aelem(static_cast<AV*>(container), keysv, index_of(keysv), elem_priv, lval);
      }
      break;
    }
    // An intermediate level: create the element so that the next level can
    // hang its container on it.
    sv = is_hash ? fetch_helem(static_cast<HV*>(container), keysv, 0, true)
                 : fetch_aelem(static_cast<AV*>(container), keysv, index_of(keysv), 0, true);
    actions >>= MDEREF_SHIFT;
  }
  ZS_multideref_pc = nullptr;
  if (sv) {
    sp = Zest_stack_extend(sp, 1);
    *++sp = sv;
  }
  ZS_stack_sp = sp;
  return op->op_next;
}

// ---------------------------------------------------------------------------
// exists and delete

OP* Zest_pp_exists() {
  OP* op = ZS_op;
  SV** sp = ZS_stack_sp;
  if (op->op_private & OPpEXISTS_SUB) {
    // exists &name: a code value, or a glob holding one that is not a
    // cached method.
    SV* sv = *sp;
    if (SvROK(sv)) sv = SvRV(sv);
    bool found = SvTYPE(sv) == SVt_PVCV ||
                 (SvTYPE(sv) == SVt_PVGV && GvGP(sv) && GvCV(sv) && !GvCVGEN(sv));
    *sp = found ? &ZS_sv_yes : &ZS_sv_no;
    return op->op_next;
  }
  SV* keysv = *sp--;
  SV* container = container_of(*sp);
  bool found;
  if (SvTYPE(container) == SVt_PVHV) {
    found = Zest_hv_exists_ent(static_cast<HV*>(container), keysv, 0);
  } else if ((op->op_flags & OPf_SPECIAL) && SvTYPE(container) == SVt_PVAV) {
    found = Zest_av_exists(static_cast<AV*>(container), SvIV(keysv));
  } else {
    Zest_die("Not a HASH reference");
  }
  *sp = found ? &ZS_sv_yes : &ZS_sv_no;
  ZS_stack_sp = sp;
  return op->op_next;
}

// Deletes one element of `container` (an array with `is_array`); returns
// the deleted value (mortal) or null.  With `local`, the element comes back
// at scope exit.
static SV* delete_one(SV* container, SV* keysv, bool is_array, bool local) {
  if (is_array) {
    AV* av = static_cast<AV*>(container);
    IV index = SvIV(keysv);
    if (local && (Zest_av_exists(av, index) || index >= 0)) localize_aelem(av, index);
    return Zest_av_delete(av, index, 0);
  }
  HV* hv = static_cast<HV*>(container);
  if (local) localize_helem(hv, keysv);
  return Zest_hv_delete_ent(hv, keysv, 0, 0);
}

OP* Zest_pp_delete() {
  OP* op = ZS_op;
  const bool is_array = op->op_flags & OPf_SPECIAL;
  const bool local = op->op_private & OPpLVAL_INTRO;
  const U8 want = want_of(op);
  if (op->op_private & OPpSLICE) {
    SV** mark = ZS_stack_base + Zest_pop_mark();
    SV** sp = ZS_stack_sp;
    SV* container = container_of(*sp--);
    if (SvTYPE(container) != (is_array ? SVt_PVAV : SVt_PVHV)) Zest_die("Not a HASH reference");
    for (SV** p = mark + 1; p <= sp; ++p) {
      SV* deleted = delete_one(container, *p, is_array, local);
      *p = deleted ? deleted : &ZS_sv_undef;
    }
    if (want == WANT_SCALAR) {
      SV* lastsv = sp > mark ? *sp : &ZS_sv_undef;
      sp = mark + 1;
      *sp = lastsv;
    } else if (want == WANT_VOID) {
      sp = mark;
    }
    ZS_stack_sp = sp;
    return op->op_next;
  }
  SV** sp = ZS_stack_sp;
  SV* keysv = *sp--;
  SV* container = container_of(*sp);
  if (SvTYPE(container) != (is_array ? SVt_PVAV : SVt_PVHV)) Zest_die("Not a HASH reference");
  SV* deleted = delete_one(container, keysv, is_array, local);
  if (want == WANT_VOID)
    --sp;
  else
    *sp = deleted ? deleted : &ZS_sv_undef;
  ZS_stack_sp = sp;
  return op->op_next;
}

// ---------------------------------------------------------------------------
// Slices

// Replaces each index or key between `mark` and `sp` by its element; with
// `pairs`, keeps the index or key before the element.  Returns the new top.
static SV** slice_elements(OP* op, SV** mark, SV** sp, SV* container, bool pairs) {
  const bool is_hash = SvTYPE(container) == SVt_PVHV;
  const bool lval = is_lvalue(op);
  const U8 priv = lval ? (op->op_private & OPpLVAL_INTRO) : 0;
  if (pairs) {
    if (lval) {
      Zest_croak(is_hash ? "Can't modify key/value hash slice in list assignment"
                         : "Can't modify index/value array slice in list assignment");
    }
    ptrdiff_t count = sp - mark;
    sp = Zest_stack_extend(sp, count);
    // Spread the keys out from the top down to make room for the values.
    for (ptrdiff_t i = count; i >= 1; --i) {
      SV* key = mark[i];
      mark[2 * i - 1] = key;
      mark[2 * i] = is_hash ? fetch_helem(static_cast<HV*>(container), key, 0, false)
                            : fetch_aelem(static_cast<AV*>(container), key, index_of(key), 0, false);
    }
    sp = mark + 2 * count;
  } else {
    for (SV** p = mark + 1; p <= sp; ++p) {
      SV* key = *p;
      *p = is_hash ? fetch_helem(static_cast<HV*>(container), key, priv, lval)
                   : fetch_aelem(static_cast<AV*>(container), key, index_of(key), priv, lval);
    }
  }
  if (want_of(op) != WANT_LIST) {
    SV* lastsv = sp > mark ? *sp : &ZS_sv_undef;
    sp = mark + 1;
    *sp = lastsv;
  }
  return sp;
}

static OP* slice_op(svtype type, bool pairs) {
  OP* op = ZS_op;
  SV** mark = ZS_stack_base + Zest_pop_mark();
  SV** sp = ZS_stack_sp;
  SV* container = element_container(*sp--, type);
  if (!container) die_not_ref(type);
  ZS_stack_sp = slice_elements(op, mark, sp, container, pairs);
  return op->op_next;
}

OP* Zest_pp_aslice() { return slice_op(SVt_PVAV, false); }
OP* Zest_pp_hslice() { return slice_op(SVt_PVHV, false); }
OP* Zest_pp_kvaslice() { return slice_op(SVt_PVAV, true); }
OP* Zest_pp_kvhslice() { return slice_op(SVt_PVHV, true); }

// (LIST)[SUBSCRIPTS]: two marks, the subscripts above the list.
OP* Zest_pp_lslice() {
  OP* op = ZS_op;
  SV** sp = ZS_stack_sp;
  SV** lastrelem = sp;
  SV** firstrelem = ZS_stack_base + Zest_pop_mark() + 1;  // first subscript
  SV** firstlelem = ZS_stack_base + Zest_pop_mark() + 1;  // first list item
  SV** lastlelem = firstrelem - 1;
  const ptrdiff_t max = lastlelem - firstlelem + 1;
  if (want_of(op) != WANT_LIST) {
    SV* result = &ZS_sv_undef;
    if (firstrelem <= lastrelem) {
      IV ix = SvIV(*lastrelem);
      if (ix < 0) ix += max;
      if (ix >= 0 && ix < max && firstlelem[ix]) result = firstlelem[ix];
    }
    *firstlelem = result;
    ZS_stack_sp = firstlelem;
    return op->op_next;
  }
  if (max == 0) {
    ZS_stack_sp = firstlelem - 1;
    return op->op_next;
  }
  const bool copy_padtmp = is_lvalue(op);
  for (SV** p = firstrelem; p <= lastrelem; ++p) {
    IV ix = SvIV(*p);
    if (ix < 0) ix += max;
    SV* sv = ix >= 0 && ix < max && firstlelem[ix] ? firstlelem[ix] : &ZS_sv_undef;
    if (copy_padtmp && (SvFLAGS(sv) & SVs_PADTMP)) sv = Zest_sv_mortalcopy_flags(sv, SVFL_GMAGIC);
    *p = sv;
  }
  // Move the chosen elements down over the list.
  ptrdiff_t count = lastrelem - firstrelem + 1;
  memmove(firstlelem, firstrelem, count * sizeof(SV*));
  ZS_stack_sp = firstlelem + count - 1;
  return op->op_next;
}

// ---------------------------------------------------------------------------
// push, unshift, pop, shift

// The array operand of push/unshift, just above the mark.
static AV* array_operand(SV* sv) {
  AV* av = static_cast<AV*>(element_container(sv, SVt_PVAV));
  if (!av) die_not_ref(SVt_PVAV);
  return av;
}

static OP* finish_array_op(OP* op, SV** mark, AV* av) {
  SV** sp = mark;
  if (want_of(op) != WANT_VOID) {
    SV* targ = Zest_op_targ(op);
    Zest_sv_setiv(targ, static_cast<IV>(Zest_av_len(av) + 1));
    *++sp = targ;
  }
  ZS_stack_sp = sp;
  return op->op_next;
}

OP* Zest_pp_push() {
  OP* op = ZS_op;
  SV** mark = ZS_stack_base + Zest_pop_mark();
  SV** sp = ZS_stack_sp;
  AV* av = array_operand(mark[1]);
  if (SvREADONLY(av) && sp > mark + 1) Zest_croak_no_modify();
  const ptrdiff_t count = sp - (mark + 1);
  if (count > 0 && !SvRMAGICAL(av)) Zest_av_extend(av, AvFILLp(av) + count);
  for (SV** p = mark + 2; p <= sp; ++p) {
    SvGETMAGIC(*p);
    SV* copy = Zest_newSV(0);
    Zest_sv_setsv_flags(copy, *p, SVFL_NOSTEAL);
    Zest_av_push(av, copy);
  }
  if (SvSMAGICAL(av)) Zest_mg_set(av);
  return finish_array_op(op, mark, av);
}

OP* Zest_pp_unshift() {
  OP* op = ZS_op;
  SV** mark = ZS_stack_base + Zest_pop_mark();
  SV** sp = ZS_stack_sp;
  AV* av = array_operand(mark[1]);
  const ptrdiff_t count = sp - (mark + 1);
  if (SvREADONLY(av) && count > 0) Zest_croak_no_modify();
  Zest_av_unshift(av, count);
  ptrdiff_t i = 0;
  for (SV** p = mark + 2; p <= sp; ++p, ++i) {
    SvGETMAGIC(*p);
    SV* copy = Zest_newSV(0);
    Zest_sv_setsv_flags(copy, *p, SVFL_NOSTEAL);
    Zest_av_store(av, i, copy);
  }
  return finish_array_op(op, mark, av);
}

// `shift` and `pop`; with SPECIAL the array is the running sub's `@_`.
OP* Zest_pp_shift() {
  OP* op = ZS_op;
  SV** sp = ZS_stack_sp;
  AV* av;
  if (op->op_flags & OPf_SPECIAL) {
    av = ZS_defav;
    sp = Zest_stack_extend(sp, 1) + 1;
  } else {
    av = array_operand(*sp);
  }
  SV* sv = &ZS_sv_undef;
  if (av) {
    sv = op->op_type == OP_SHIFT ? Zest_av_shift(av) : Zest_av_pop(av);
    if (AvREAL(av) && sv != &ZS_sv_undef) Zest_sv_2mortal(sv);
  }
  *sp = sv;
  ZS_stack_sp = sp;
  return op->op_next;
}

// ---------------------------------------------------------------------------
// Lists, anonymous containers and references

OP* Zest_pp_list() {
  OP* op = ZS_op;
  SV** mark = ZS_stack_base + Zest_pop_mark();
  if (want_of(op) != WANT_LIST) {
    SV* lastsv = ZS_stack_sp > mark ? *ZS_stack_sp : &ZS_sv_undef;
    ZS_stack_sp = Zest_stack_extend(mark, 1) + 1;
    *ZS_stack_sp = lastsv;
  }
  return op->op_next;
}

// The mortal result of `[...]` or `{...}`: the container, or (SPECIAL) a
// reference to it.
static SV* anon_result(const OP* op, SV* container) {
  if (op->op_flags & OPf_SPECIAL) return Zest_sv_2mortal(Zest_newRV_noinc(container));
  return Zest_sv_2mortal(container);
}

OP* Zest_pp_anonlist() {
  OP* op = ZS_op;
  SV** mark = ZS_stack_base + Zest_pop_mark();
  AV* av = Zest_av_make(ZS_stack_sp - mark, mark + 1);
  ZS_stack_sp = mark + 1;
  *ZS_stack_sp = anon_result(op, av);
  return op->op_next;
}

OP* Zest_pp_anonhash() {
  OP* op = ZS_op;
  SV** mark = ZS_stack_base + Zest_pop_mark();
  SV** sp = ZS_stack_sp;
  HV* hv = Zest_newHV();
  SV* result = anon_result(op, hv);  // mortal at once, so a die frees it
  for (SV** p = mark + 1; p <= sp; p += 2) {
    SV* key = *p;
    if (SvGMAGICAL(key)) key = Zest_sv_mortalcopy_flags(key, SVFL_GMAGIC);
    SV* val = Zest_newSV(0);
    if (p < sp) {
      SvGETMAGIC(p[1]);
      Zest_sv_setsv_flags(val, p[1], SVFL_NOSTEAL);
    } else {
      Zest_ck_warner(packWARN(WARN_MISC), "Odd number of elements in anonymous hash");
    }
    Zest_hv_store_ent(hv, key, val, 0);
  }
  ZS_stack_sp = mark + 1;
  *ZS_stack_sp = result;
  return op->op_next;
}

// A new mortal reference to `sv` as `\` takes it.
static SV* reference_to(SV* sv) {
  if (SvTYPE(sv) == SVt_PVAV && !AvREAL(sv)) Zest_av_reify(static_cast<AV*>(sv));
  if (SvFLAGS(sv) & SVs_PADTMP) {
    sv = Zest_newSVsv(sv);
  } else {
    SvFLAGS(sv) &= ~SVs_TEMP;
    SvREFCNT_inc(sv);
  }
  return Zest_sv_2mortal(Zest_newRV_noinc(sv));
}

OP* Zest_pp_srefgen() {
  SV** sp = ZS_stack_sp;
  *sp = reference_to(*sp);
  return ZS_op->op_next;
}

OP* Zest_pp_refgen() {
  OP* op = ZS_op;
  SV** mark = ZS_stack_base + Zest_pop_mark();
  SV** sp = ZS_stack_sp;
  if (want_of(op) != WANT_LIST) {
    SV* target = sp > mark ? *sp : &ZS_sv_undef;
    sp = Zest_stack_extend(mark, 1) + 1;
    *sp = reference_to(target);
    ZS_stack_sp = sp;
    return op->op_next;
  }
  for (SV** p = mark + 1; p <= sp; ++p) *p = reference_to(*p);
  return op->op_next;
}

// Value cells: creation, type upgrades, reference counting and freeing,
// mortals, references, weak references, blessing, global clean-up.
#include "values/sv.h"

#include <cstring>

#include "driver/lifecycle.h"
#include "driver/util.h"
#include "format/sv_printf.h"
#include "io/io_record.h"
#include "runtime/errors.h"
#include "runtime/context.h"
#include "runtime/pp_sub.h"
#include "runtime/stacks.h"
#include "values/arena.h"
#include "values/av.h"
#include "values/cv.h"
#include "values/hv.h"
#include "values/mg.h"
#include "values/mro.h"
#include "values/gv.h"
#include "values/stash.h"

SV ZS_sv_immortals[4];
// Set only while Zest_sv_clean_objs runs; while it is set, curse croaks instead of returning when
// a destructor revives an object.
bool ZS_in_clean_objs = false;
// Set only while Zest_sv_clean_all runs. It makes curse skip destructors and silences the panics
// of freeing and backreference removal.
bool ZS_in_clean_all = false;
const char ZS_no_modify[] = "Modification of a read-only value attempted";

void Zest_croak_no_modify() { Zest_croak("%s", ZS_no_modify); }

// ---------------------------------------------------------------------------
// Bodies

// An integer lives in the head: the body pointer is biased so that the
// integer field of the body view falls on the head's union word.
static inline void set_iv_body(SV* sv) {
  // No body is allocated for an integer. Because SvANY points before the head, reading the integer
  // through the body view lands on sv_u, and del_body is never called for this type.
  SvANY(sv) = reinterpret_cast<char*>(&sv->sv_u) - ZS_body_details[SVt_IV].offset;
}

void Zest_sv_upgrade(SV* sv, svtype new_type) {
  svtype old_type = SvTYPE(sv);
  if (old_type == new_type) return;
  if (old_type == SVt_NULL && new_type == SVt_IV) {
    // The commonest upgrade: a new value becomes an integer in its head.
    set_iv_body(sv);
    sv->sv_u.iv = 0;
    SvFLAGS(sv) = (SvFLAGS(sv) & ~SVTYPEMASK) | SVt_IV;
    return;
  }
  // Copy-on-write is given up before the value leaves the scalar types.
  if (new_type > SVt_PVMG && SvIsCOW(sv)) Zest_sv_force_normal_flags(sv, 0);

  switch (old_type) {
    case SVt_NULL:
      break;
    case SVt_IV:
      // Targets are widened so that the value already held keeps a slot. Example: an integer asked
      // to become a string becomes PVIV; an integer asked to become NV becomes PVNV.
      if (new_type == SVt_NV)
        new_type = SVt_PVNV;
      else if (!SvROK(sv) && (new_type == SVt_PV || new_type == SVt_INVLIST))
        new_type = SVt_PVIV;
      break;
    case SVt_NV:
      if (new_type < SVt_PVNV) new_type = SVt_PVNV;
      break;
    case SVt_PV:
    case SVt_PVIV:
    case SVt_PVNV:
    case SVt_PVMG:
      break;
    default:
      Zest_croak("Can't upgrade %s (%lu) to %lu", Zest_sv_reftype(sv, false), (unsigned long)old_type,
                 (unsigned long)new_type);
  }
  // Checked after the widening above, so a request that was widened never counts as a downgrade.
  if (new_type < old_type)
    Zest_croak("sv_upgrade from type %d down to type %d", (int)old_type, (int)new_type);
  // Types with a body size of zero have no body kind and cannot be targets.
  if (new_type >= SVt_LAST || (new_type > SVt_IV && ZS_body_details[new_type].body_size == 0))
    Zest_croak("panic: sv_upgrade to unknown type %lu", (unsigned long)new_type);

  void* old_body = SvANY(sv);
  // Read what the old layout holds before the union word is reused.
  IV old_iv = old_type == SVt_IV ? sv->sv_u.iv : (old_type >= SVt_PVIV ? SvIVX(sv) : 0);
  NV old_nv = (old_type == SVt_NV || old_type >= SVt_PVNV) ? SvNVX(sv) : 0.0;
  STRLEN old_cur = old_type >= SVt_PV ? SvCUR(sv) : 0;
  STRLEN old_len = old_type >= SVt_PV ? SvLEN(sv) : 0;
  HV* old_stash = old_type >= SVt_PVMG ? SvSTASH(sv) : nullptr;
  MAGIC* old_magic = old_type >= SVt_PVMG ? SvMAGIC(sv) : nullptr;
  // For a head-only value the union word holds the number. It is cleared so that the new layout
  // does not read it as a string pointer; a reference keeps its target pointer.
  if (old_type <= SVt_NV) sv->sv_u.any = SvROK(sv) ? sv->sv_u.any : nullptr;

  if (new_type == SVt_IV) {
    set_iv_body(sv);
    sv->sv_u.iv = old_iv;
    SvFLAGS(sv) = (SvFLAGS(sv) & ~SVTYPEMASK) | SVt_IV;
    return;
  }

  SvANY(sv) = Zest_new_body(new_type);
  SvFLAGS(sv) = (SvFLAGS(sv) & ~SVTYPEMASK) | new_type;
  switch (new_type) {
    case SVt_PVAV:
    case SVt_PVHV: {
      // A container keeps no string, so any buffer the old scalar owned is freed; a reference's
      // union word holds a target rather than a buffer and is not freed.
      if (SvOOK(sv)) Zest_sv_backoff(sv);
      if (old_len > 0 && !SvROK(sv) && SvPVX(sv)) Zest_safesysfree(SvPVX(sv));
      XPVAV* body = static_cast<XPVAV*>(SvANY(sv));
      body->xmg_stash = old_stash;
      body->xmg_magic = old_magic;
      // The high flag bits mean other things on containers.
      SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8 | SVf_IsCOW | SVpav_REAL | SVf_OOK);
      sv->sv_u.any = nullptr;
      if (new_type == SVt_PVAV) {
        // Starts empty and REAL, which means the array holds a count on each of its elements.
        AvFILLp(sv) = AvMAX(sv) = -1;
        AvALLOC(sv) = nullptr;
        SvFLAGS(sv) |= SVpav_REAL;
      } else {
        HvMAX(sv) = 7;
        HvTOTALKEYS(sv) = 0;
        SvFLAGS(sv) |= SVphv_SHAREKEYS;
      }
      break;
    }
    case SVt_PVIO: {
      // Handles are objects of the I/O class from birth.
      HV* io_class = Zest_gv_stashpvn("IO::File", 8, GVF_ADD);
      SvSTASH(sv) = static_cast<HV*>(SvREFCNT_inc(io_class));
      SvREFCNT_dec(old_stash);
      SvMAGIC(sv) = old_magic;
      if (io_class) SvFLAGS(sv) |= SVs_OBJECT;  // none during the final clean-up
      sv->sv_u.any = nullptr;
      break;
    }
    default:
      if (new_type >= SVt_PV) {
        SvCUR(sv) = old_cur;
        SvLEN(sv) = old_len;
      }
      if (new_type >= SVt_PVIV) SvIVX(sv) = old_iv;
      if (new_type == SVt_NV || new_type >= SVt_PVNV) SvNVX(sv) = old_nv;
      if (new_type >= SVt_PVMG) {
        SvSTASH(sv) = old_stash;
        SvMAGIC(sv) = old_magic;
      }
      break;
  }
  // Only types above SVt_IV had a separate body to give back.
  if (old_type > SVt_IV) Zest_del_body(old_type, old_body);
}

// ---------------------------------------------------------------------------
// Creation

SV* Zest_newSV_type(svtype type) {
  SV* sv = Zest_new_head();
  if (type != SVt_NULL) Zest_sv_upgrade(sv, type);
  return sv;
}

SV* Zest_newSV(STRLEN len) {
  SV* sv = Zest_new_head();
  if (len) {
    Zest_sv_upgrade(sv, SVt_PV);
    // One byte is added for the terminating NUL.
    Zest_sv_grow(sv, len + 1);
  }
  return sv;
}

SV* Zest_newSViv(IV i) {
  SV* sv = Zest_new_head();
  set_iv_body(sv);
  sv->sv_u.iv = i;
  SvFLAGS(sv) = SVt_IV | SVf_IOK | SVp_IOK;
  return sv;
}

SV* Zest_newSVuv(UV u) {
  SV* sv = Zest_newSViv(static_cast<IV>(u));
  // Example: UV_MAX is stored with the bit pattern of -1 and flagged as unsigned, so it reads back
  // as UV_MAX.
  if (u > static_cast<UV>(IV_MAX)) SvFLAGS(sv) |= SVf_IVisUV;
  return sv;
}

SV* Zest_newSVnv(NV n) {
  SV* sv = Zest_newSV_type(SVt_NV);
  SvNVX(sv) = n;
  SvFLAGS(sv) |= SVf_NOK | SVp_NOK;
  return sv;
}

SV* Zest_newSVpvn(const char* s, STRLEN len) {
  SV* sv = Zest_new_head();
  // A null pointer yields an undefined value rather than an empty string.
  if (s) Zest_sv_setpvn(sv, s, len);
  return sv;
}

// A length of 0 with a non-null pointer means the string runs to its NUL.
SV* Zest_newSVpv(const char* s, STRLEN len) { return Zest_newSVpvn(s, s && !len ? strlen(s) : len); }

SV* Zest_newSVpvn_flags(const char* s, STRLEN len, U32 flags) {
  SV* sv = Zest_newSVpvn(s, len);
  // Only the UTF-8 and TEMP flags are honoured; any other bits are ignored.
  SvFLAGS(sv) |= flags & SVf_UTF8;
  return (flags & SVs_TEMP) ? Zest_sv_2mortal(sv) : sv;
}

SV* Zest_newSVsv(SV* old) {
  if (!old) return nullptr;
  if (SvIS_FREED(old)) {
    Zest_ck_warner_d(packWARN(WARN_INTERNAL), "semi-panic: attempt to dup freed string");
    return nullptr;
  }
  SV* sv = Zest_new_head();
  Zest_sv_setsv_flags(sv, old, SVFL_GMAGIC | SVFL_NOSTEAL | SVFL_COW_SHARED_HASH_KEYS);
  return sv;
}

// The caller's count on target passes to the new reference, and no count is added.
SV* Zest_newRV_noinc(SV* target) {
  SV* sv = Zest_new_head();
  set_iv_body(sv);
  SvRV(sv) = target;
  SvFLAGS(sv) = SVt_IV | SVf_ROK;
  return sv;
}

SV* Zest_newRV(SV* target) { return Zest_newRV_noinc(SvREFCNT_inc(target)); }

SV* Zest_newSVpvf(const char* fmt, ...) {
  // Appending to an empty string, not to an undefined value (which warns).
  SV* sv = Zest_newSVpvn("", 0);
  va_list args;
  va_start(args, fmt);
  Zest_sv_vcatpvfn(sv, fmt, strlen(fmt), &args, nullptr, 0, nullptr);
  va_end(args);
  return sv;
}

// ---------------------------------------------------------------------------
// Mortals

SV* Zest_sv_2mortal(SV* sv) {
  // Immortals are never pushed, because freeing the temporaries must not decrement them.
  if (!sv || SvIMMORTAL(sv)) return sv;
  if (++ZS_tmps_ix >= ZS_tmps_max) Zest_tmps_grow_p(ZS_tmps_ix);
  ZS_tmps_stack[ZS_tmps_ix] = sv;
  SvFLAGS(sv) |= SVs_TEMP;
  return sv;
}

SV* Zest_sv_newmortal() { return Zest_sv_2mortal(Zest_new_head()); }

SV* Zest_sv_mortalcopy_flags(SV* old, U32 flags) {
  SV* sv = Zest_new_head();
  // NOSTEAL is removed from the flags, so the copy may take the source's buffer over instead of
  // copying it.
  Zest_sv_setsv_flags(sv, old, flags & ~SVFL_NOSTEAL);
  return Zest_sv_2mortal(sv);
}

// ---------------------------------------------------------------------------
// Freeing

void Zest_sv_free2(SV* sv, U32 refcnt) {
  // refcnt is the count before the decrement; 1 means the last count was just dropped.
  if (refcnt == 1) {
    sv->sv_refcnt = 0;
    if (SvIMMORTAL(sv)) {
      sv->sv_refcnt = IMMORTAL_REFCNT;
      return;
    }
    Zest_sv_clear(sv);
    // A destructor that stored a new reference leaves the count above zero, and the head is then
    // kept.
    if (sv->sv_refcnt) return;  // a destructor revived it
    Zest_del_head(sv);
    return;
  }
  // A count already at zero is expected for values marked for breaking and during global clean-up,
  // and is then ignored.
  if ((SvFLAGS(sv) & SVf_BREAK) || ZS_in_clean_all) return;
  if (SvIMMORTAL(sv)) {
    sv->sv_refcnt = IMMORTAL_REFCNT;
    return;
  }
  Zest_ck_warner_d(packWARN(WARN_INTERNAL), "Attempt to free unreferenced scalar: SV 0x%lx",
                   (unsigned long)(uintptr_t)sv);
}

// A destructor worth calling: not a constant, a stub, or an empty body.
static bool destructor_runs(CV* cv) {
  if (CvFLAGS(cv) & CVf_CONST) return false;
  if (CvXSUB(cv)) return true;
  // A start equal to the root means the body has no statements to run.
  return CvROOT(cv) && CvSTART(cv) && CvSTART(cv) != CvROOT(cv);
}

// Calls `destructor` with a read-only reference to the dying object, on
// an argument stack of its own, keeping $@ as it was.
static void call_destructor(SV* sv, CV* destructor) {
  // The new reference raises the object's count from 0 to 1 for the duration of the call. It is
  // made read-only so the argument cannot be reassigned.
  SV* ref = Zest_newRV(sv);
  SvFLAGS(ref) |= SVf_READONLY;
  Zest_push_scope();
  Zest_push_stackinfo(STACK_DESTROY);
  Zest_push_mark();
  SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
  *++sp = ref;
  ZS_stack_sp = sp;
  // CALL_EVAL and CALL_KEEPERR trap errors raised inside the destructor and keep $@ unchanged.
  Zest_call_sv(destructor, WANT_VOID | CALL_DISCARD | CALL_EVAL | CALL_KEEPERR);
  Zest_pop_stackinfo();
  Zest_pop_scope();
  SvFLAGS(ref) &= ~SVf_READONLY;
  // Example: if nobody stored $_[0], the reference's count is 1. The object's count goes back to 0
  // by hand and the reference is detached, so freeing the reference does not free the object a
  // second time.
  if (SvREFCNT(ref) < 2) {
    // Nobody kept the reference: dismantle it without freeing the object.
    --sv->sv_refcnt;
    SvRV(ref) = nullptr;
    SvFLAGS(ref) &= ~SVf_ROK;
  }
  SvREFCNT_dec(ref);
}

// Ends an object's life as an object: its package's destructor runs (again
// for each package the destructor re-blesses it into), then the blessing
// is taken away.  `held` objects (global clean-up of objects still
// referenced) keep their counts; a dying object that the destructor
// revived keeps its blessing and makes this return false.
static bool curse(SV* sv, bool held = false) {
  if (ZS_defstash && !ZS_in_clean_all) {
    HV* stash;
    do {
      stash = SvSTASH(sv);
      CV* destructor = Zest_mro_destructor(stash);
      if (destructor && destructor_runs(destructor)) call_destructor(sv, destructor);
    } while (SvOBJECT(sv) && SvSTASH(sv) != stash);
    if (sv->sv_refcnt && !held) {
      if (ZS_in_clean_objs) {
        const char* name = Zest_hv_name(stash);
        Zest_croak("DESTROY created new reference to dead object '%s'", name ? name : "__ANON__");
      }
      return false;
    }
  }
  // The stash is read again here because a destructor may have re-blessed the object.
  HV* stash = SvSTASH(sv);
  SvFLAGS(sv) &= ~SVs_OBJECT;
  SvSTASH(sv) = nullptr;
  SvREFCNT_dec(stash);
  return sv->sv_refcnt == 0;
}

void Zest_sv_free_pv_buffer(SV* sv) {
  if (SvOOK(sv)) Zest_sv_backoff(sv);
  char* pv = SvPVX(sv);
  if (!pv) return;
  if (SvIsCOW(sv)) {
    if (SvLEN(sv)) {
      // A shared buffer keeps its share count in its last byte; the owner that finds the count at
      // zero frees the buffer.
      U8& count = reinterpret_cast<U8&>(pv[SvLEN(sv) - 1]);
      if (count == 0)
        Zest_safesysfree(pv);
      else
        --count;
    } else {
      // With no length, the buffer is the key of a shared hash entry, reached by stepping back to
      // the entry's start.
      Zest_unshare_hek(reinterpret_cast<HEK*>(pv - offsetof(HEK, hek_key)));
    }
  } else if (SvLEN(sv)) {
    Zest_safesysfree(pv);
  }
  SvPVX(sv) = nullptr;
}

// Gives the body back and leaves the head with no type.
static void finish_clear(SV* sv, SV* orig) {
  svtype type = SvTYPE(sv);
  if (type > SVt_IV) Zest_del_body(type, SvANY(sv));
  SvANY(sv) = nullptr;
  sv->sv_u.any = nullptr;
  // Only the BREAK flag survives, so the head carries no type.
  SvFLAGS(sv) &= SVf_BREAK;
  // The caller's own head is kept: Zest_sv_free2 frees it, and Zest_newSVrv and Zest_sv_replace
  // reuse it.
  if (sv != orig) Zest_del_head(sv);
}

// A named package leaves the package cache when it dies.
static void forget_cached_package(HV* hv) {
  if (!ZS_stashcache || hv == ZS_stashcache || !HvHasAUX(hv) || !HvAUX(hv)->xhv_name) return;
  HEK* name = HvAUX(hv)->xhv_name;
  I32 len = HEK_UTF8(name) ? -HEK_LEN(name) : HEK_LEN(name);
  SV** cached = Zest_hv_fetch(ZS_stashcache, HEK_KEY(name), len, false);
  if (!cached) return;
  HV* held;
  memcpy(&held, SvPVX(*cached), sizeof held);
  // The entry is removed only when it holds this very hash, because another hash of the same name
  // may own it.
  if (held == hv) Zest_hv_delete(ZS_stashcache, HEK_KEY(name), len, G_DISCARD);
}

// Containers are drained without recursion: the container being drained
// remembers its parent (an array in its own last slot, a hash in its magic
// word) and children that reach count zero are cleared in the same loop.
void Zest_sv_clear(SV* const orig) {
  SV* sv = orig;
  SV* iter_sv = nullptr;  // innermost container being drained
  SV* next_sv = nullptr;  // child whose reference is to be dropped

  while (sv) {
    svtype type = SvTYPE(sv);
    if (type > SVt_PVNV) {
      // A revived object is left alone; the loop moves on to the next pending value.
      if (SvOBJECT(sv) && !curse(sv)) goto get_next;
      if (type == SVt_PVHV)
        Zest_hv_kill_backrefs(static_cast<HV*>(sv));
      else if (MAGIC* mg = Zest_mg_find(sv, ZEST_MAGIC_backref))
        Zest_sv_kill_backrefs(sv, reinterpret_cast<AV*>(mg->mg_obj));
      // Weak references are cleared before the magic goes, since the backreference list is kept in
      // that magic or in the hash's auxiliary data.
      Zest_mg_free(sv);
      SvFLAGS(sv) &= ~SVs_MAGICAL;
    }
    switch (type) {
      case SVt_PVAV: {
        AV* av = static_cast<AV*>(sv);
        if (AvREAL(av) && AvFILLp(av) >= 0) {
          // The last element becomes the next child, and its slot stores the parent container,
          // which becomes the link of the drain chain.
          ptrdiff_t fill = AvFILLp(av);
          next_sv = AvARRAY(av)[fill];
          AvARRAY(av)[fill] = iter_sv;
          iter_sv = av;
          goto get_next;
        }
        // An array with no elements, or one that is not REAL and holds no counts on them, frees
        // only its storage.
        Zest_safesysfree(AvALLOC(av));
        break;
      }
      case SVt_PVHV: {
        HV* hv = static_cast<HV*>(sv);
        forget_cached_package(hv);
        // Package metadata goes before the entries are drained.
        Zest_mro_meta_free(hv);
        if (HvARRAY(hv) && HvTOTALKEYS(hv)) {
          // While the hash drains, its magic word links to the parent and its stash word holds the
          // bucket index, which starts at zero.
          SvMAGIC(hv) = reinterpret_cast<MAGIC*>(iter_sv);
          SvSTASH(hv) = nullptr;
          iter_sv = hv;
          goto get_next;
        }
        Zest_hv_undef_flags(hv, 0);
        break;
      }
      case SVt_PVGV:
        if (isGV_with_GP(sv)) Zest_gv_unglob(sv);  // slots, name, place in its package
        break;
      case SVt_PVCV:
      case SVt_PVFM:
        Zest_cv_undef(static_cast<CV*>(sv));  // the body goes with the others below
        break;
      case SVt_PVIO:
        Zest_io_clear(static_cast<IO*>(sv));  // flushes and closes its streams
        break;
      case SVt_PVLV: {
        SV* targ = reinterpret_cast<XPVLV*>(SvANY(sv))->xlv_targ;
        reinterpret_cast<XPVLV*>(SvANY(sv))->xlv_targ = nullptr;
        SvREFCNT_dec(targ);
        break;
      }
      default:
        break;
    }
    // Containers, code, globs and handles have finished their own cleanup above; only scalar-like
    // values drop a target or a buffer here.
    if (type <= SVt_PVLV) {
      if (SvROK(sv)) {
        SV* target = SvRV(sv);
        SvFLAGS(sv) &= ~SVf_ROK;
        // A weak reference holds no count, so only its backreference entry is removed.
        if (SvFLAGS(sv) & SVf_WEAKREF) {
          SvFLAGS(sv) &= ~SVf_WEAKREF;
          Zest_sv_del_backref(target, sv);
        } else {
          // The target's count is dropped in the loop below rather than by recursion.
          next_sv = target;
        }
        sv->sv_u.any = nullptr;
      } else if (type >= SVt_PV) {
        Zest_sv_free_pv_buffer(sv);
      }
    }
    finish_clear(sv, orig);

  get_next:
    sv = nullptr;
    for (;;) {
      if (SV* child = next_sv) {
        next_sv = nullptr;
        // A count of 1 means the child dies now. It becomes the next value cleared, so long chains
        // of references are handled in this loop with no recursion.
        U32 rc = child->sv_refcnt;
        if (SvIMMORTAL(child)) {
          // An immortal never falls below 1; at 1 it is reset to IMMORTAL_REFCNT.
          child->sv_refcnt = rc > 1 ? rc - 1 : IMMORTAL_REFCNT;
        } else if (rc > 1) {
          child->sv_refcnt = rc - 1;
        } else if (rc == 1) {
          child->sv_refcnt = 0;
          sv = child;
          break;
        } else {
          // A child already at zero goes to Zest_sv_free2, which warns about it unless it is being
          // broken.
          Zest_sv_free2(child, 0);
        }
        continue;
      }
      if (!iter_sv) break;
      if (SvTYPE(iter_sv) == SVt_PVAV) {
        AV* av = static_cast<AV*>(iter_sv);
        // Example with fill 2: slot 2 holds the parent. It is taken out, the fill becomes 1, slot
        // 1's element becomes the next child, and the parent moves into slot 1. The array is
        // finished once the fill reaches -1.
        ptrdiff_t fill = AvFILLp(av);
        SV* parent = AvARRAY(av)[fill];
        AvARRAY(av)[fill] = nullptr;
        AvFILLp(av) = --fill;
        if (fill >= 0) {
          next_sv = AvARRAY(av)[fill];
          AvARRAY(av)[fill] = parent;
          continue;
        }
        Zest_safesysfree(AvALLOC(av));
        AvALLOC(av) = AvARRAY(av) = nullptr;
        AvMAX(av) = -1;
        iter_sv = parent;
        finish_clear(av, orig);
      } else {
        HV* hv = static_cast<HV*>(iter_sv);
        // The bucket index is kept in the stash word between steps.
        STRLEN index = reinterpret_cast<uintptr_t>(SvSTASH(hv));
        next_sv = Zest_hfree_next_entry(hv, &index);
        SvSTASH(hv) = reinterpret_cast<HV*>(static_cast<uintptr_t>(index));
        // The loop continues until no entry is returned and no keys remain.
        if (next_sv || HvTOTALKEYS(hv)) continue;
        SV* parent = reinterpret_cast<SV*>(SvMAGIC(hv));
        SvMAGIC(hv) = nullptr;
        SvSTASH(hv) = nullptr;
        Zest_hv_undef_flags(hv, 0);
        iter_sv = parent;
        finish_clear(hv, orig);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// References

void Zest_sv_unref_flags(SV* ref, U32 flags) {
  SV* target = SvRV(ref);
  // A weak reference holds no count, so only its backreference entry goes and the target's count
  // is untouched.
  if (SvWEAKREF(ref)) {
    Zest_sv_del_backref(target, ref);
    SvFLAGS(ref) &= ~(SVf_WEAKREF | SVf_ROK);
    SvRV(ref) = nullptr;
    return;
  }
  SvFLAGS(ref) &= ~SVf_ROK;
  SvRV(ref) = nullptr;
  // When this reference holds the last count and SVFL_IMMEDIATE_UNREF is not given, the target is
  // made mortal and dies when the temporaries are freed rather than here.
  if (target->sv_refcnt != 1 || (flags & SVFL_IMMEDIATE_UNREF))
    SvREFCNT_dec(target);
  else
    Zest_sv_2mortal(target);
}

SV* Zest_newSVrv(SV* rv, const char* classname) {
  SV* sv = Zest_new_head();
  if (SvTHINKFIRST(rv)) Zest_sv_force_normal_flags(rv, SVFL_COW_DROP_PV);
  // A larger type is cleared with its count set to zero, so that Zest_sv_clear keeps the head; the
  // count is then put back.
  if (SvTYPE(rv) > SVt_PVNV) {
    U32 refcnt = rv->sv_refcnt;
    rv->sv_refcnt = 0;
    Zest_sv_clear(rv);
    rv->sv_refcnt = refcnt;
  } else if (SvTYPE(rv) >= SVt_PV) {
    Zest_sv_free_pv_buffer(rv);
    SvLEN(rv) = SvCUR(rv) = 0;
  }
  // The reference needs a type of at least SVt_IV to hold its target pointer.
  if (SvTYPE(rv) < SVt_IV) Zest_sv_upgrade(rv, SVt_IV);
  SvFLAGS(rv) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
  SvRV(rv) = sv;
  SvFLAGS(rv) |= SVf_ROK;
  // The package is created if it does not exist yet.
  if (classname) Zest_sv_bless(rv, Zest_gv_stashpvn(classname, strlen(classname), GV_ADD));
  return sv;
}

SV* Zest_sv_setref_pv(SV* rv, const char* classname, void* pv) {
  // A null pointer makes rv undefined, with set-magic run, instead of a reference.
  if (!pv) {
    Zest_sv_set_undef(rv);
    SvSETMAGIC(rv);
  } else {
    // The pointer is stored as an integer inside a new target, which is blessed when classname is
    // given.
    Zest_sv_setiv(Zest_newSVrv(rv, classname), static_cast<IV>(reinterpret_cast<intptr_t>(pv)));
  }
  return rv;
}
SV* Zest_sv_setref_iv(SV* rv, const char* classname, IV iv) {
  Zest_sv_setiv(Zest_newSVrv(rv, classname), iv);
  return rv;
}
SV* Zest_sv_setref_uv(SV* rv, const char* classname, UV uv) {
  Zest_sv_setuv(Zest_newSVrv(rv, classname), uv);
  return rv;
}
SV* Zest_sv_setref_nv(SV* rv, const char* classname, NV nv) {
  Zest_sv_setnv(Zest_newSVrv(rv, classname), nv);
  return rv;
}
SV* Zest_sv_setref_pvn(SV* rv, const char* classname, const char* pv, STRLEN n) {
  Zest_sv_setpvn(Zest_newSVrv(rv, classname), pv, n);
  return rv;
}

const char* Zest_sv_reftype(const SV* sv, bool ob) {
  // With ob set, an object reports its package name, or "__ANON__" when the package has no name.
  if (ob && SvOBJECT(sv)) {
    const char* name = Zest_hv_name(SvSTASH(sv));
    return name ? name : "__ANON__";
  }
  switch (SvTYPE(sv)) {
    case SVt_NULL:
    case SVt_IV:
    case SVt_NV:
    case SVt_PV:
    case SVt_PVIV:
    case SVt_PVNV:
    case SVt_PVMG:
      if (Zest_mg_find(sv, 'V')) return "VSTRING";
      return SvROK(sv) ? "REF" : "SCALAR";
    case SVt_PVLV: {
      char lvtype = reinterpret_cast<const XPVLV*>(SvANY(sv))->xlv_type;
      if (SvROK(sv)) return "REF";
      // An lvalue of type 't' or 'T' reports as a plain scalar.
      return (lvtype == 't' || lvtype == 'T') ? "SCALAR" : "LVALUE";
    }
    case SVt_INVLIST:
      return "INVLIST";
    case SVt_REGEXP:
      return "REGEXP";
    case SVt_PVGV:
      // A glob reports "GLOB" only when SVp_SCREAM is set.
      return (SvFLAGS(sv) & SVp_SCREAM) ? "GLOB" : "SCALAR";
    case SVt_PVAV:
      return "ARRAY";
    case SVt_PVHV:
      return "HASH";
    case SVt_PVCV:
      return "CODE";
    case SVt_PVFM:
      return "FORMAT";
    case SVt_PVIO:
      return "IO";
    default:
      return "UNKNOWN";
  }
}

SV* Zest_sv_ref(SV* dst, const SV* sv, bool ob) {
  // With no destination, the result goes into a new mortal.
  if (!dst) dst = Zest_sv_newmortal();
  Zest_sv_setpv(dst, Zest_sv_reftype(sv, ob));
  return dst;
}

bool Zest_sv_isobject(SV* sv) {
  if (!sv) return false;
  SvGETMAGIC(sv);
  return SvROK(sv) && SvOBJECT(SvRV(sv));
}

bool Zest_sv_isa(SV* sv, const char* name) {
  if (!sv) return false;
  SvGETMAGIC(sv);
  if (!SvROK(sv) || !SvOBJECT(SvRV(sv))) return false;
  const char* stash_name = Zest_hv_name(SvSTASH(SvRV(sv)));
  // Only an exact package name matches; inheritance is not consulted.
  return stash_name && strcmp(stash_name, name) == 0;
}

SV* Zest_sv_bless(SV* rv, HV* stash) {
  SvGETMAGIC(rv);
  if (!SvROK(rv)) Zest_croak("%s", "Can't bless non-reference value");
  SV* target = SvRV(rv);
  if (SvREADONLY(target)) Zest_croak_no_modify();
  // Blessing needs the stash slot that exists from SVt_PVMG upwards.
  if (SvTYPE(target) < SVt_PVMG) Zest_sv_upgrade(target, SVt_PVMG);
  HV* old = SvOBJECT(target) ? SvSTASH(target) : nullptr;
  SvFLAGS(target) |= SVs_OBJECT;
  // The new stash is counted before the old one is released, so re-blessing into the same package
  // never drops its last count first.
  SvSTASH(target) = static_cast<HV*>(SvREFCNT_inc(stash));
  SvREFCNT_dec(old);
  if (SvSMAGICAL(target) && (Zest_mg_find(target, '~') || Zest_mg_find(target, 'U'))) Zest_mg_set(target);
  return rv;
}

// ---------------------------------------------------------------------------
// Weak references

static const MGVTBL backref_vtbl = {};

SV** Zest_sv_get_backrefs(SV* sv) {
  if (SvTYPE(sv) == SVt_PVHV) {
    if (!HvHasAUX(sv)) return nullptr;
    // A hash keeps its backreferences in its auxiliary data and has none until that data exists.
    return reinterpret_cast<SV**>(Zest_hv_backreferences_p(static_cast<HV*>(sv)));
  }
  MAGIC* mg = Zest_mg_find(sv, ZEST_MAGIC_backref);
  return mg ? &mg->mg_obj : nullptr;
}

static bool is_backref_list(SV* held) {
  // A backreference list is a non-REAL array marked FAKE, so it holds no counts on its referrers.
  return SvTYPE(held) == SVt_PVAV && !AvREAL(held) && (SvFLAGS(held) & SVf_FAKE);
}

void Zest_sv_add_backref(SV* target, SV* referrer) {
  SV** slot;
  if (SvTYPE(target) == SVt_PVHV) {
    slot = reinterpret_cast<SV**>(Zest_hv_backreferences_p(static_cast<HV*>(target)));
  } else {
    MAGIC* mg = Zest_mg_find(target, ZEST_MAGIC_backref);
    if (!mg) mg = Zest_sv_magicext(target, nullptr, ZEST_MAGIC_backref, &backref_vtbl, nullptr, 0);
    slot = &mg->mg_obj;
  }
  SV* held = *slot;
  if (!held) {
    *slot = referrer;  // a single referrer is held directly
    return;
  }
  AV* list;
  if (is_backref_list(held)) {
    list = static_cast<AV*>(held);
  } else {
    list = Zest_newAV();
    SvFLAGS(list) &= ~SVpav_REAL;
    SvFLAGS(list) |= SVf_FAKE;  // marks a backreference list
    Zest_av_push(list, held);
    *slot = list;
  }
  Zest_av_push(list, referrer);
}

void Zest_sv_del_backref(SV* target, SV* referrer) {
  // During global destruction a missing or freed target is ignored instead of raising a panic.
  if (SvIS_FREED(target) && (ZS_phase == ZEST_PHASE_DESTRUCT || ZS_in_clean_all)) return;
  SV** slot = Zest_sv_get_backrefs(target);
  if (!slot) {
    if (ZS_phase == ZEST_PHASE_DESTRUCT || ZS_in_clean_all) return;
    Zest_croak("%s", "panic: del_backref, svp=0");
  }
  SV* held = *slot;
  if (!held) {
    if (ZS_phase == ZEST_PHASE_DESTRUCT || ZS_in_clean_all) return;
    Zest_croak("panic: del_backref, *svp=%p phase=%s refcnt=%lu", (void*)held, ZS_phase_names[ZS_phase],
               (unsigned long)SvREFCNT(target));
  }
  if (is_backref_list(held)) {
    AV* list = static_cast<AV*>(held);
    SV** array = AvARRAY(list);
    ptrdiff_t fill = AvFILLp(list);
    // Removing the first element only advances the array start, so the head is never shifted.
    if (fill >= 0 && array[0] == referrer) {
      // Advance the start past the first element.
      AvARRAY(list) = array + 1;
      AvMAX(list) -= 1;
      AvFILLp(list) = fill - 1;
      return;
    }
    // Otherwise the last element fills the gap. Example: removing b from [a, b, c] leaves [a, c]
    // with a fill of 1.
    for (ptrdiff_t i = fill; i >= 0; --i) {
      if (array[i] == referrer) {
        array[i] = array[fill];
        array[fill] = nullptr;
        AvFILLp(list) = fill - 1;
        return;
      }
    }
    // A referrer that is not in the list is ignored.
    return;
  }
  if (held != referrer)
    Zest_croak("panic: del_backref, *svp=%p, sv=%p", (void*)held, (void*)referrer);
  *slot = nullptr;
}

// Every referrer of a dying value: weak references become undefined.
static void kill_one_backref(SV* referrer) {
  // A glob appears in the list of a package hash, and its package pointer is cleared because the
  // package is dying.
  if (SvTYPE(referrer) == SVt_PVGV) {
    GvSTASH(static_cast<GV*>(referrer)) = nullptr;  // the glob's package is going
    return;
  }
  if (SvROK(referrer) && (SvFLAGS(referrer) & SVf_WEAKREF)) {
    SvFLAGS(referrer) &= ~(SVf_ROK | SVf_WEAKREF);
    SvRV(referrer) = nullptr;
    // Set-magic runs because the reference has just become undefined.
    SvSETMAGIC(referrer);
    return;
  }
  if (ZS_in_clean_all) return;
  Zest_croak("panic: magic_killbackrefs (flags=%lx)", (unsigned long)SvFLAGS(referrer));
}

void Zest_sv_kill_backrefs(SV* target, AV* held) {
  (void)target;
  if (!held) return;
  if (is_backref_list(held)) {
    AV* list = held;
    for (ptrdiff_t i = 0; i <= AvFILLp(list); ++i)
      if (SV* referrer = AvARRAY(list)[i]) kill_one_backref(referrer);
    // The list's start may have been advanced; free from the block start.
    AvARRAY(list) = AvALLOC(list);
    AvFILLp(list) = -1;
    SvREFCNT_dec(list);
  } else {
    kill_one_backref(held);
  }
  if (SvTYPE(target) != SVt_PVHV) {
    // The slot is cleared so that freeing the magic does not reach the list again.
    if (MAGIC* mg = Zest_mg_find(target, ZEST_MAGIC_backref)) mg->mg_obj = nullptr;
  }
}

SV* Zest_sv_rvweaken(SV* sv) {
  // An undefined value is returned unchanged.
  if (!SvOK(sv)) return sv;
  if (!SvROK(sv)) Zest_croak("%s", "Can't weaken a nonreference");
  if (SvWEAKREF(sv)) {
    Zest_ck_warner(packWARN(WARN_MISC), "Reference is already weak");
    return sv;
  }
  if (SvREADONLY(sv)) Zest_croak_no_modify();
  SV* target = SvRV(sv);
  Zest_sv_add_backref(target, sv);
  SvFLAGS(sv) |= SVf_WEAKREF;
  // The weak reference gives up its count. If that was the last one, the target is freed, its
  // backreferences are killed, and sv becomes undefined.
  SvREFCNT_dec(target);
  return sv;
}

// ---------------------------------------------------------------------------
// Replacing and global clean-up

void Zest_sv_replace(SV* sv, SV* nsv) {
  if (SvTHINKFIRST(sv)) Zest_sv_force_normal_flags(sv, 0);
  // nsv must be owned only by the caller, because its head is freed at the end.
  if (SvREFCNT(nsv) != 1)
    Zest_croak("panic: reference miscount on nsv in sv_replace() (%lu != 1)", (unsigned long)SvREFCNT(nsv));
  // Magic moves to nsv before sv is cleared, so it survives the replacement.
  if (SvMAGICAL(sv) && SvTYPE(sv) >= SVt_PVMG) {
    if (SvTYPE(nsv) < SVt_PVMG) Zest_sv_upgrade(nsv, SVt_PVMG);
    Zest_mg_free(nsv);
    SvMAGIC(nsv) = SvMAGIC(sv);
    SvMAGIC(sv) = nullptr;
    Zest_mg_magical(nsv);
    Zest_mg_magical(sv);
  }
  U32 refcnt = sv->sv_refcnt;
  sv->sv_refcnt = 0;
  // The count is zeroed during the clear, so Zest_sv_clear keeps the head; the count is then put
  // back.
  Zest_sv_clear(sv);
  sv->sv_refcnt = refcnt;
  sv->sv_flags = nsv->sv_flags;
  sv->sv_u = nsv->sv_u;
  // An integer body points into nsv's head, so it is re-biased onto sv's own head; other bodies
  // move as they are.
  if (SvTYPE(nsv) == SVt_IV)
    set_iv_body(sv);
  else
    sv->sv_any = nsv->sv_any;
  nsv->sv_any = nullptr;
  nsv->sv_flags = 0;
  nsv->sv_u.any = nullptr;
  nsv->sv_refcnt = 0;
  Zest_del_head(nsv);
}

// First pass of Zest_sv_clean_objs: every reference to an object is dropped, so objects whose
// counts come only from references die in the usual way.
static void drop_blessed_ref(SV* sv, void*) {
  if (SvROK(sv) && SvRV(sv) && SvOBJECT(SvRV(sv))) {
    if (SvWEAKREF(sv)) {
      Zest_sv_del_backref(SvRV(sv), sv);
      SvFLAGS(sv) &= ~(SVf_WEAKREF | SVf_ROK);
      SvRV(sv) = nullptr;
    } else {
      SV* target = SvRV(sv);
      SvFLAGS(sv) &= ~SVf_ROK;
      SvRV(sv) = nullptr;
      SvREFCNT_dec(target);
    }
  }
}

// Second pass of Zest_sv_clean_objs: objects still counted are cursed as held. The count is raised
// around the call so the object stays alive through its destructors.
static void curse_remaining(SV* sv, void*) {
  if (SvOBJECT(sv) && SvREFCNT(sv)) {
    SvREFCNT_inc(sv);
    curse(sv, true);
    SvREFCNT_dec(sv);
  }
}

void Zest_sv_clean_objs() {
  ZS_in_clean_objs = true;
  Zest_visit_heads(drop_blessed_ref, nullptr);
  Zest_visit_heads(curse_remaining, nullptr);
  ZS_in_clean_objs = false;
}

static void break_one(SV* sv, void* data) {
  // These two tables are left for their own tear-down.
  if (sv == reinterpret_cast<SV*>(ZS_fdpid) || sv == reinterpret_cast<SV*>(ZS_strtab)) return;
  // A list of weak referrers goes with the value it belongs to, which still
  // looks into it when its referrers die.
  if (is_backref_list(sv)) return;
  // The BREAK flag makes Zest_sv_free2 accept further decrements of this head without warning.
  SvFLAGS(sv) |= SVf_BREAK;
  ++*static_cast<I32*>(data);
  SvREFCNT_dec(sv);
}

// Drops one count from every head that can be visited and returns how many heads were dropped.
I32 Zest_sv_clean_all() {
  ZS_in_clean_all = true;
  I32 visited = 0;
  Zest_visit_heads(break_one, &visited);
  ZS_in_clean_all = false;
  return visited;
}

// Assignment to globs (`*a = *b`, `*a = \$x`, `*a = "name"`), copies of
// globs held in scalars, deletion of package entries, and `local` on globs
// and their scalars.
#include <cstring>

#include "compiler/lexer.h"
#include "compiler/op.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"
#include "values/av.h"
#include "values/mg.h"
#include "values/mro.h"
#include "values/stash.h"

namespace {

constexpr U32 kWarnRedefine = 19;  // the "redefine" warning category

bool names_package(const GV* gv) {
  STRLEN len = static_cast<STRLEN>(GvNAMELEN(gv));
  return len > 2 && GvNAME(gv)[len - 2] == ':' && GvNAME(gv)[len - 1] == ':';
}

bool named(const GV* gv, const char* word) {
  return static_cast<STRLEN>(GvNAMELEN(gv)) == strlen(word) && memcmp(GvNAME(gv), word, strlen(word)) == 0;
}

// Packages may now be reachable under other names: cached lookups by name
// can no longer be trusted.
void packages_moved() {
  if (ZS_stashcache) Zest_hv_clear(ZS_stashcache);
  ++ZS_sub_generation;
}

void method_changed(GV* gv) {
  if (GvSTASH(gv) && Zest_hv_name(GvSTASH(gv))) Zest_mro_method_changed_in(GvSTASH(gv));
}

// A slot assigned while a program is being compiled (in its BEGIN blocks,
// so by every `use`) by code of another package counts as imported.
bool imported_into(const GV* dst) {
  if (!ZS_parser) return false;
  HV* running = (ZS_curcop == &ZS_compiling || !ZS_curcop) ? ZS_curstash : ZS_curcop->cop_stash;
  return running && GvSTASH(dst) != running;
}

// `local` in force on a glob slot: the old value comes back at scope end.
struct SavedSlot {
  GV* gv;
  SV** slot;
  SV* old;
};

void restore_slot(void* data) {
  SavedSlot* saved = static_cast<SavedSlot*>(data);
  SV* current = *saved->slot;
  *saved->slot = saved->old;
  if (saved->slot == reinterpret_cast<SV**>(&GvCV(saved->gv))) method_changed(saved->gv);
  SvREFCNT_dec(current);
  SvREFCNT_dec(saved->gv);
  Zest_safesysfree(saved);
}

void save_slot(GV* gv, SV** slot) {
  SavedSlot* saved = Zest_new_zeroed<SavedSlot>(1);
  saved->gv = static_cast<GV*>(SvREFCNT_inc(gv));
  saved->slot = slot;
  saved->old = *slot;
  *slot = nullptr;
  Zest_save_destructor_x(restore_slot, saved);
}

// Puts `value` (one count given) into `slot`, releasing the old value
// unless `local` saved it.
void replace_slot(GV* gv, SV** slot, SV* value) {
  if (GvFLAGS(gv) & GVf_INTRO) {
    GvFLAGS(gv) &= ~GVf_INTRO;
    save_slot(gv, slot);
  }
  SV* old = *slot;
  *slot = value;
  SvREFCNT_dec(old);
}

}  // namespace

void Zest_gv_assign_glob(GV* dst, GV* src) {
  if (!GvGP(src) || GvGP(dst) == GvGP(src)) return;
  const bool had_sub = GvGP(dst) && GvCV(dst);
  HV* old_package = names_package(dst) && GvGP(dst) ? GvHV(dst) : nullptr;
  // Under `local *dst = ...` the save stack holds its own count of the
  // old record.
  GvFLAGS(dst) &= ~GVf_INTRO;
  // The source's record is taken first: releasing the old one may free
  // the package the source lives in (`*Foo:: = *Foo::x`).
  GP* shared = Zest_gp_ref(GvGP(src));
  Zest_gp_free(dst);
  GvGP(dst) = shared;
  SvFLAGS(dst) |= SVp_SCREAM;
  GvFLAGS(dst) |= GVf_MULTI;
  if (had_sub || GvCV(dst)) method_changed(dst);
  if (old_package || (names_package(dst) && GvHV(dst))) packages_moved();
  if (named(dst, "ISA") && GvAV(dst)) {
    Zest_mro_isa_magic(GvAV(dst), GvSTASH(dst));
    if (GvSTASH(dst)) Zest_mro_isa_changed_in(GvSTASH(dst));
  }
}

void Zest_gv_setref(GV* dst, SV* ref) {
  SV* referent = SvRV(ref);
  const bool imported = imported_into(dst);
  switch (SvTYPE(referent)) {
    case SVt_PVAV:
      replace_slot(dst, reinterpret_cast<SV**>(&GvAV(dst)), SvREFCNT_inc(referent));
      if (imported) GvFLAGS(dst) |= GVf_IMPORTED_AV;
      if (named(dst, "ISA")) {
        Zest_mro_isa_magic(GvAV(dst), GvSTASH(dst));
        if (GvSTASH(dst)) Zest_mro_isa_changed_in(GvSTASH(dst));
      }
      break;
    case SVt_PVHV:
      replace_slot(dst, reinterpret_cast<SV**>(&GvHV(dst)), SvREFCNT_inc(referent));
      if (imported) GvFLAGS(dst) |= GVf_IMPORTED_HV;
      if (names_package(dst)) packages_moved();
      break;
    case SVt_PVCV: {
      CV* old = GvCV(dst);
      if (old && old != referent && !GvCVGEN(dst)) {
        SV* name = Zest_sv_newmortal();
        Zest_gv_efullname4(name, dst, nullptr, false);
        Zest_ck_warner(packWARN(kWarnRedefine), "Subroutine %s redefined", SvPV_nolen(name));
      }
      GvCVGEN(dst) = 0;
      replace_slot(dst, reinterpret_cast<SV**>(&GvCV(dst)), SvREFCNT_inc(referent));
      if (imported) GvFLAGS(dst) |= GVf_IMPORTED_CV;
      method_changed(dst);
      break;
    }
    case SVt_PVFM:
      replace_slot(dst, reinterpret_cast<SV**>(&GvFORM(dst)), SvREFCNT_inc(referent));
      break;
    case SVt_PVIO:
      replace_slot(dst, reinterpret_cast<SV**>(&GvIOp(dst)), SvREFCNT_inc(referent));
      break;
    default:
      replace_slot(dst, &GvSV(dst), SvREFCNT_inc(referent));
      if (imported) GvFLAGS(dst) |= GVf_IMPORTED_SV;
      break;
  }
}

void Zest_gv_assign(GV* dst, SV* src) {
  if (isGV_with_GP(src)) {
    Zest_gv_assign_glob(dst, static_cast<GV*>(src));
    return;
  }
  if (SvROK(src)) {
    Zest_gv_setref(dst, src);
    return;
  }
  if (!SvOK(src)) {
    Zest_ck_warner(packWARN(WARN_MISC), "%s", "Undefined value assigned to typeglob");
    return;
  }
  // A string names the glob to alias.
  GV* named_glob = Zest_gv_fetchsv(src, GVF_ADD, SVt_PVGV);
  if (named_glob) Zest_gv_assign_glob(dst, named_glob);
}

void Zest_gv_copy_to_scalar(SV* dst, GV* src) {
  if (SvTYPE(dst) >= SVt_PV) Zest_sv_free_pv_buffer(dst);
  if (SvROK(dst)) Zest_sv_unref_flags(dst, 0);
  if (SvTYPE(dst) < SVt_PVGV) Zest_sv_upgrade(dst, SVt_PVGV);
  SvCUR(dst) = 0;
  SvLEN(dst) = 0;
  SvFLAGS(dst) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
  GvGP(dst) = Zest_gp_ref(GvGP(src));
  SvFLAGS(dst) |= SVp_SCREAM | SVf_FAKE;
  GvSTASH(dst) = GvSTASH(src);
  if (GvSTASH(dst)) Zest_sv_add_backref(GvSTASH(dst), dst);
  GvNAME_HEK(dst) = Zest_share_hek_hek(GvNAME_HEK(src));
  GvFLAGS(dst) = GvFLAGS(src) & ~GVf_INTRO;
}

void Zest_gv_unglob(SV* sv) {
  GV* gv = static_cast<GV*>(sv);
  Zest_gp_free(gv);
  if (GvNAME_HEK(gv)) Zest_unshare_hek(GvNAME_HEK(gv));
  GvNAME_HEK(gv) = nullptr;
  if (HV* stash = GvSTASH(gv)) {
    GvSTASH(gv) = nullptr;
    Zest_sv_del_backref(stash, gv);
  }
  sv->sv_u.any = nullptr;
  GvFLAGS(gv) = 0;
  SvFLAGS(sv) &= ~(SVp_SCREAM | SVf_FAKE);
}

SV* Zest_stash_delete(HV* stash, const char* key, I32 klen, I32 flags) {
  STRLEN len = static_cast<STRLEN>(klen < 0 ? -klen : klen);
  SV** slot = Zest_hv_fetch(stash, key, klen, false);
  if (!slot) return nullptr;
  SV* entry = *slot;
  const bool package_entry = len > 2 && key[len - 2] == ':' && key[len - 1] == ':';
  const bool had_sub = isGV_with_GP(entry) && GvCV(static_cast<GV*>(entry)) && !GvCVGEN(static_cast<GV*>(entry));
  SV* removed = Zest_hv_delete(stash, key, klen, flags);
  if (package_entry) packages_moved();
  if (had_sub && Zest_hv_name(stash)) Zest_mro_method_changed_in(stash);
  return removed;
}

// ---------------------------------------------------------------------------
// local

namespace {

struct SavedGP {
  GV* gv;
  GP* gp;
};

void restore_gp(void* data) {
  SavedGP* saved = static_cast<SavedGP*>(data);
  GV* gv = saved->gv;
  const bool had_sub = GvGP(gv) && GvCV(gv);
  Zest_gp_free(gv);
  GvGP(gv) = saved->gp;
  if (had_sub || GvCV(gv)) method_changed(gv);
  if (names_package(gv)) packages_moved();
  SvREFCNT_dec(gv);
  Zest_safesysfree(saved);
}

}  // namespace

void Zest_save_gp(GV* gv, bool empty) {
  SavedGP* saved = Zest_new_zeroed<SavedGP>(1);
  saved->gv = static_cast<GV*>(SvREFCNT_inc(gv));
  saved->gp = GvGP(gv);
  if (empty) {
    GvGP(gv) = Zest_newGP(gv);
    if (saved->gp && saved->gp->gp_cv) method_changed(gv);
  } else {
    // The assignment that follows replaces what it assigns, once.
    Zest_gp_ref(saved->gp);
    GvFLAGS(gv) |= GVf_INTRO;
  }
  Zest_save_destructor_x(restore_gp, saved);
}

SV* Zest_save_scalar(GV* gv) {
  SV** slot = &GvSV(gv);
  SavedSlot* saved = Zest_new_zeroed<SavedSlot>(1);
  saved->gv = static_cast<GV*>(SvREFCNT_inc(gv));
  saved->slot = slot;
  saved->old = *slot;
  *slot = Zest_newSV(0);
  Zest_save_destructor_x(restore_slot, saved);
  return *slot;
}

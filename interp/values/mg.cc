#include "values/mg.h"

#include "driver/util.h"
#include "values/av.h"

MAGIC* Zest_sv_magicext(SV* sv, SV* obj, int how, const MGVTBL* vtbl, const char* name, I32 namlen) {
  if (SvTYPE(sv) < SVt_PVMG) Zest_sv_upgrade(sv, SVt_PVMG);
  MAGIC* mg = Zest_new_zeroed<MAGIC>(1);
  mg->mg_moremagic = SvMAGIC(sv);
  SvMAGIC(sv) = mg;
  if (obj && obj != sv) {
    mg->mg_obj = SvREFCNT_inc(obj);
    mg->mg_flags |= MGf_REFCOUNTED;
  } else {
    mg->mg_obj = obj;
  }
  mg->mg_type = static_cast<char>(how);
  mg->mg_len = namlen;
  if (name) mg->mg_ptr = namlen > 0 ? Zest_savepvn(name, namlen) : const_cast<char*>(name);
  mg->mg_virtual = vtbl;
  Zest_mg_magical(sv);
  return mg;
}

MAGIC* Zest_mg_find(const SV* sv, int type) {
  if (!sv || SvTYPE(sv) < SVt_PVMG) return nullptr;
  for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_moremagic)
    if (mg->mg_type == type) return mg;
  return nullptr;
}

void Zest_mg_magical(SV* sv) {
  SvFLAGS(sv) &= ~SVs_MAGICAL;
  if (SvTYPE(sv) < SVt_PVMG) return;
  for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_moremagic) {
    const MGVTBL* vt = mg->mg_virtual;
    if (vt && vt->svt_get) SvFLAGS(sv) |= SVs_GMG;
    if (vt && vt->svt_set) SvFLAGS(sv) |= SVs_SMG;
    if (!vt || vt->svt_clear || vt->svt_len) SvFLAGS(sv) |= SVs_RMG;
  }
}

static void free_one(SV* sv, MAGIC* mg) {
  if (mg->mg_virtual && mg->mg_virtual->svt_free) mg->mg_virtual->svt_free(sv, mg);
  if (mg->mg_len > 0)
    Zest_safesysfree(mg->mg_ptr);
  else if (mg->mg_len == HEf_SVKEY)
    SvREFCNT_dec(reinterpret_cast<SV*>(mg->mg_ptr));
  if (mg->mg_flags & MGf_REFCOUNTED) SvREFCNT_dec(mg->mg_obj);
  Zest_safesysfree(mg);
}

int Zest_mg_free(SV* sv) {
  if (SvTYPE(sv) < SVt_PVMG) return 0;
  MAGIC* mg = SvMAGIC(sv);
  SvMAGIC(sv) = nullptr;
  while (mg) {
    MAGIC* next = mg->mg_moremagic;
    free_one(sv, mg);
    mg = next;
  }
  SvFLAGS(sv) &= ~SVs_MAGICAL;
  return 0;
}

int Zest_sv_unmagic(SV* sv, int type) {
  if (SvTYPE(sv) < SVt_PVMG) return 0;
  MAGIC** link = &SvMAGIC(sv);
  while (MAGIC* mg = *link) {
    if (mg->mg_type == type) {
      *link = mg->mg_moremagic;
      free_one(sv, mg);
    } else {
      link = &mg->mg_moremagic;
    }
  }
  Zest_mg_magical(sv);
  return 0;
}

int Zest_mg_get(SV* sv) {
  for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_moremagic)
    if (mg->mg_virtual && mg->mg_virtual->svt_get) mg->mg_virtual->svt_get(sv, mg);
  return 0;
}

int Zest_mg_set(SV* sv) {
  for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_moremagic)
    if (mg->mg_virtual && mg->mg_virtual->svt_set) mg->mg_virtual->svt_set(sv, mg);
  return 0;
}

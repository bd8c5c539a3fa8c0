#include "values/stash.h"

#include "values/av.h"

HV* ZS_stashes = nullptr;

HV* Zest_gv_stashpvn(const char* name, U32 namelen, I32 flags) {
  if (!ZS_stashes) {
    if (!(flags & GV_ADD)) return nullptr;
    ZS_stashes = Zest_newHV();
  }
  SV** slot = Zest_hv_fetch(ZS_stashes, name, static_cast<I32>(namelen), false);
  if (slot) return static_cast<HV*>(SvRV(*slot));
  if (!(flags & GV_ADD)) return nullptr;
  HV* stash = Zest_newHV();
  Zest_hv_name_set(stash, name, namelen, 0);
  Zest_hv_store(ZS_stashes, name, static_cast<I32>(namelen), Zest_newRV_noinc(stash), 0);
  return stash;
}

void Zest_free_stashes() {
  HV* stashes = ZS_stashes;
  ZS_stashes = nullptr;
  SvREFCNT_dec(stashes);
}

// Package lookup and the main package's lifetime.
#include "values/stash.h"

#include <cstring>

#include "driver/util.h"
#include "values/av.h"
#include "values/mro.h"
#include "values/universal.h"

// The main package's hash. It is set up once by Zest_init_main_stash and also owns the
// self-referencing "main::" entry.
HV* ZS_defstash = nullptr;
HV* ZS_curstash = nullptr;
// Maps package names to their hashes. Each value holds the hash address as raw bytes and no count;
// UTF-8 names are keyed with a negative length.
HV* ZS_stashcache = nullptr;

namespace {

GV* main_glob(const char* name, svtype type) {
  // The glob is fetched or created in the main package, and an extra count is taken so that the
  // global holding it keeps it alive until Zest_free_stashes.
  GV* gv = Zest_gv_fetchpvn_flags(name, strlen(name), GVF_ADDMULTI, type);
  return static_cast<GV*>(SvREFCNT_inc(gv));
}

}  // namespace

void Zest_init_main_stash() {
  // Calling this again once the main package exists does nothing.
  if (ZS_defstash) return;
  ZS_stashcache = Zest_newHV();
  HV* main = Zest_newHV();
  Zest_hv_name_set(main, "main", 4, 0);
  ZS_defstash = main;
  // "main::" holds the main package itself (a second count).
  SV* entry = *Zest_hv_fetch(main, "main::", 6, true);
  // "main::" is made into a glob whose hash slot is the main package itself. The extra count taken
  // here forms a cycle, which Zest_free_stashes breaks.
  Zest_gv_init_pvn(static_cast<GV*>(entry), main, "main::", 6, GVF_ADDMULTI);
  GvHV(static_cast<GV*>(entry)) = static_cast<HV*>(SvREFCNT_inc(main));
  SvFLAGS(entry) |= SVf_READONLY;
  ZS_curstash = main;
  ZS_defgv = main_glob("_", SVt_PVAV);
  ZS_incgv = main_glob("INC", SVt_PVHV);
  // @INC is given an array next to the hash from the fetch above.
  Zest_gv_add_by_type(ZS_incgv, SVt_PVAV);
  ZS_envgv = main_glob("ENV", SVt_PVHV);
  ZS_argvgv = main_glob("ARGV", SVt_PVAV);
  ZS_errgv = main_glob("@", SVt_PV);
  ZS_hintgv = main_glob("\010", SVt_PV);
  ZS_stdingv = main_glob("STDIN", SVt_PVGV);
  ZS_stderrgv = main_glob("STDERR", SVt_PVGV);
  ZS_defoutgv = main_glob("STDOUT", SVt_PVGV);
  Zest_boot_core_UNIVERSAL();
  Zest_boot_core_utf8();
}

// The slot is cleared before its count is dropped, so code that runs while the glob dies sees no
// stale global.
static void release_glob(GV** slot) {
  GV* gv = *slot;
  *slot = nullptr;
  SvREFCNT_dec(gv);
}

void Zest_free_stashes() {
  if (!ZS_defstash) return;
  GV** const held[] = {&ZS_defgv, &ZS_incgv, &ZS_envgv, &ZS_argvgv, &ZS_errgv,
                       &ZS_hintgv, &ZS_stdingv, &ZS_stderrgv, &ZS_defoutgv};
  // The held globals go first. The cache is then cleared and set to null before the main package
  // dies, so forget_cached_package returns early for every package freed with it.
  for (GV** slot : held) release_glob(slot);
  HV* cache = ZS_stashcache;
  ZS_stashcache = nullptr;
  SvREFCNT_dec(cache);
  HV* isarev = ZS_isarev;
  ZS_isarev = nullptr;
  SvREFCNT_dec(isarev);
  ZS_curstash = nullptr;
  // Break the cycle through "main::" before the last count goes.
  HV* main = ZS_defstash;
  // The self-reference is dropped only when the entry is still a glob pointing at the main
  // package.
  if (SV** entry = Zest_hv_fetch(main, "main::", 6, false); entry && isGV_with_GP(*entry)) {
    GV* gv = static_cast<GV*>(*entry);
    if (GvHV(gv) == main) {
      GvHV(gv) = nullptr;
      SvREFCNT_dec(main);
    }
  }
  ZS_defstash = nullptr;
  SvREFCNT_dec(main);
}

HV* Zest_gv_stashpvn(const char* name, U32 namelen, I32 flags) {
  // Empty names bypass the cache both here and when storing below.
  if (ZS_stashcache && namelen > 0) {
    SV** cached = Zest_hv_fetch(ZS_stashcache, name, (flags & GVF_UTF8) ? -static_cast<I32>(namelen)
                                                                        : static_cast<I32>(namelen), false);
    if (cached) {
      HV* stash;
      memcpy(&stash, SvPVX(*cached), sizeof stash);
      return stash;
    }
  }
  // A cache miss under GVF_CACHE_ONLY ends here, without searching the symbol tree.
  if (flags & GVF_CACHE_ONLY) return nullptr;
  char small[128];
  // The key is the name plus "::". Example: a name of 125 bytes needs 127 and fits the stack
  // buffer; 126 bytes needs 128 and is taken from the heap.
  char* key = namelen + 2 < sizeof small ? small : Zest_new_array<char>(namelen + 2);
  memcpy(key, name, namelen);
  key[namelen] = ':';
  key[namelen + 1] = ':';
  GV* gv = Zest_gv_fetchpvn_flags(key, namelen + 2, flags, SVt_PVHV);
  if (key != small) Zest_safesysfree(key);
  if (!gv || !isGV_with_GP(gv)) return nullptr;
  HV* stash = GvHV(gv);
  if (!stash) return nullptr;
  // The hash is named only when it has no name yet, using the spelling of this lookup.
  if (!Zest_hv_name(stash)) Zest_hv_name_set(stash, name, namelen, (flags & GVF_UTF8) ? HVhek_UTF8 : 0);
  // The cache holds the address as bytes and no count: freeing a named
  // package removes its entry.
  if (namelen > 0 && ZS_stashcache) {
    SV* address = Zest_newSVpvn(reinterpret_cast<const char*>(&stash), sizeof stash);
    Zest_hv_store(ZS_stashcache, name, (flags & GVF_UTF8) ? -static_cast<I32>(namelen) : static_cast<I32>(namelen),
                  address, 0);
  }
  return stash;
}

HV* Zest_gv_stashpv(const char* name, I32 flags) { return Zest_gv_stashpvn(name, static_cast<U32>(strlen(name)), flags); }

HV* Zest_gv_stashsv(SV* name, I32 flags) {
  STRLEN len;
  const char* text = SvPV(name, &len);
  // A UTF-8 name passes GVF_UTF8, so its cache key and its hash name take the UTF-8 form.
  return Zest_gv_stashpvn(text, static_cast<U32>(len), flags | (SvUTF8(name) ? GVF_UTF8 : 0));
}

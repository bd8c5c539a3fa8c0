// Linearised inheritance ("dfs" and "c3"), the per-package resolution
// record, and invalidation of cached linearisations and methods.
#include "values/mro.h"

#include <cstring>

#include "driver/util.h"
#include "runtime/errors.h"
#include "values/av.h"
#include "values/cv.h"
#include "values/mg.h"
#include "values/overload.h"
#include "values/stash.h"

// Computes the method resolution order of a package, depth first or C3, and keeps it in the
// package's MroMeta record with a name set for membership tests. Resolvers call themselves for
// each parent and cache their result, so a parent's order is built at most once until invalidated.
// Building the name set also fills ZS_isarev, the reverse map from each ancestor to the packages
// that inherit from it. Invalidation walks that map, so a change to @ISA, caught by extension
// magic on the array, or to a method reaches every recorded subclass. The class membership tests
// read the name set after ensuring it exists.
U32 ZS_sub_generation = 1;
// Lazily created by note_ancestors: ancestor name to a reference to a hash whose keys name every
// package whose linearisation includes that ancestor.
HV* ZS_isarev = nullptr;

namespace {

// An @ISA cycle would otherwise recurse without end; a package more than this many levels below
// the first resolved one croaks.
constexpr U32 kMaxInheritanceDepth = 100;

bool same_name(SV* sv, const char* name, STRLEN len) {
  STRLEN cur;
  const char* text = SvPV(sv, &cur);
  return cur == len && memcmp(text, name, len) == 0;
}

// Null when the stash has no ISA entry or the entry is not a real glob, so callers treat both as
// "no parents".
AV* own_isa(HV* stash) {
  SV** slot = Zest_hv_fetch(stash, "ISA", 3, false);
  return slot && isGV_with_GP(*slot) ? GvAV(static_cast<GV*>(*slot)) : nullptr;
}

SV* name_sv(HV* stash) {
  const char* name = Zest_hv_name(stash);
  return Zest_newSVpvn(name, strlen(name));
}

// The cache takes its own reference while the result stays mortal, so the cache alone keeps the
// array alive after the statement ends; the read-only flag stops callers from editing the shared
// list.
AV* finish_linearisation(AV* result, AV** cache) {
  SvFLAGS(result) |= SVf_READONLY;
  *cache = static_cast<AV*>(SvREFCNT_inc(result));
  return result;
}

const char* checked_name(HV* stash, U32 level) {
  const char* name = Zest_hv_name(stash);
  if (!name) Zest_croak("%s", "Can't linearize anonymous symbol table");
  if (level > kMaxInheritanceDepth) Zest_croak("Recursive inheritance detected in package '%s'", name);
  return name;
}

// Depth first: the package, then each parent's linearisation in @ISA
// order, every name once.
AV* resolve_dfs(HV* stash, U32 level) {
  // The depth check runs before the cache lookup, so even a cached package croaks when reached too
  // deep.
  checked_name(stash, level);
  MroMeta* meta = Zest_mro_meta_init(stash);
  if (meta->linear_dfs) return meta->linear_dfs;
  // Mortal until complete, so that a fatal error frees them.
  AV* result = static_cast<AV*>(Zest_sv_2mortal(Zest_newAV()));
  HV* seen = static_cast<HV*>(Zest_sv_2mortal(Zest_newHV()));
  Zest_av_push(result, name_sv(stash));
  Zest_hv_store_ent(seen, AvARRAY(result)[0], &ZS_sv_undef, 0);
  if (AV* isa = own_isa(stash)) {
    for (ptrdiff_t i = 0; i <= AvFILLp(isa); ++i) {
      SV* parent_name = AvARRAY(isa)[i];
      if (!parent_name || !SvOK(parent_name)) continue;
      HV* parent = Zest_gv_stashsv(parent_name, 0);
      // A parent with no stash contributes just its own name (count 1). E.g. A isa (B, C), B isa
      // D, C isa D gives B: [B, D], C: [C, D], and A: [A, B, D, C], the second D skipped by
      // `seen`.
      AV* names = parent ? resolve_dfs(parent, level + 1) : nullptr;
      ptrdiff_t count = names ? AvFILLp(names) + 1 : 1;
      for (ptrdiff_t j = 0; j < count; ++j) {
        SV* name = names ? AvARRAY(names)[j] : parent_name;
        if (Zest_hv_exists_ent(seen, name, 0)) continue;
        SV* copy = Zest_newSVsv(name);
        Zest_av_push(result, copy);
        Zest_hv_store_ent(seen, copy, &ZS_sv_undef, 0);
      }
    }
  }
  return finish_linearisation(result, &meta->linear_dfs);
}

// C3: the package, then the merge of the parents' linearisations and the
// parent list, always taking the first head that is in no other tail.
AV* resolve_c3(HV* stash, U32 level) {
  const char* own_name = checked_name(stash, level);
  MroMeta* meta = Zest_mro_meta_init(stash);
  if (meta->linear_c3) return meta->linear_c3;
  AV* result = static_cast<AV*>(Zest_sv_2mortal(Zest_newAV()));
  Zest_av_push(result, name_sv(stash));
  AV* isa = own_isa(stash);
  if (isa && AvFILLp(isa) >= 0) {
    // Sequences to merge, each with a read position.
    AV* seqs = static_cast<AV*>(Zest_sv_2mortal(Zest_newAV()));
    // Not mortal: the noinc reference pushed into the mortal `seqs` below takes it over, whereas
    // `names` is owned by a cache or the mortal stack and gets a counted reference.
    AV* parents = Zest_newAV();
    for (ptrdiff_t i = 0; i <= AvFILLp(isa); ++i) {
      SV* parent_name = AvARRAY(isa)[i];
      if (!parent_name || !SvOK(parent_name)) continue;
      Zest_av_push(parents, Zest_newSVsv(parent_name));
      HV* parent = Zest_gv_stashsv(parent_name, 0);
      AV* names = parent ? resolve_c3(parent, level + 1) : nullptr;
      if (!names) {
        names = static_cast<AV*>(Zest_sv_2mortal(Zest_newAV()));
        Zest_av_push(names, Zest_newSVsv(parent_name));
      }
      Zest_av_push(seqs, Zest_newRV(names));
    }
    Zest_av_push(seqs, Zest_newRV_noinc(parents));
    ptrdiff_t nseqs = AvFILLp(seqs) + 1;
    // Read positions live in a mortal scalar's buffer, so a croak during the merge releases them.
    ptrdiff_t* pos = static_cast<ptrdiff_t*>(
        static_cast<void*>(SvPVX(Zest_sv_2mortal(Zest_newSV(sizeof(ptrdiff_t) * nseqs)))));
    memset(pos, 0, sizeof(ptrdiff_t) * nseqs);
    auto seq = [&](ptrdiff_t s) { return static_cast<AV*>(SvRV(AvARRAY(seqs)[s])); };
    // Each round picks the first head found in no sequence's remaining tail and advances every
    // sequence whose head is that name. For A isa (B, C), B isa D, C isa D: sequences [B,D],
    // [C,D], [B,C]; B wins, then D is blocked by [C,D], so C wins, then D: result [A, B, C, D].
    for (;;) {
      SV* winner = nullptr;
      bool any_left = false;
      for (ptrdiff_t s = 0; s < nseqs && !winner; ++s) {
        if (pos[s] > AvFILLp(seq(s))) continue;
        any_left = true;
        SV* head = AvARRAY(seq(s))[pos[s]];
        STRLEN head_len;
        const char* head_text = SvPV(head, &head_len);
        bool in_tail = false;
        for (ptrdiff_t t = 0; t < nseqs && !in_tail; ++t)
          for (ptrdiff_t k = pos[t] + 1; k <= AvFILLp(seq(t)) && !in_tail; ++k)
            in_tail = same_name(AvARRAY(seq(t))[k], head_text, head_len);
        if (!in_tail) winner = head;
      }
      // All sequences exhausted ends the merge; heads left but none eligible means no consistent
      // order exists.
      if (!any_left) break;
      if (!winner) Zest_croak("Inconsistent hierarchy during C3 merge of class '%s'", own_name);
      STRLEN len;
      const char* text = SvPV(winner, &len);
      Zest_av_push(result, Zest_newSVsv(winner));
      for (ptrdiff_t s = 0; s < nseqs; ++s)
        if (pos[s] <= AvFILLp(seq(s)) && same_name(AvARRAY(seq(s))[pos[s]], text, len)) ++pos[s];
    }
  }
  return finish_linearisation(result, &meta->linear_c3);
}

const MroAlg kDfs = {"dfs", 3, resolve_dfs};
const MroAlg kC3 = {"c3", 2, resolve_c3};

constexpr int kMaxAlgorithms = 8;
// Null slots are free; Zest_mro_register fills them in order.
const MroAlg* registered[kMaxAlgorithms] = {&kDfs, &kC3};

// The fields are cleared before the releases, so anything run by a release finds no pointer to a
// freed array.
void drop_linearisations(MroMeta* meta) {
  AV* dfs = meta->linear_dfs;
  AV* c3 = meta->linear_c3;
  HV* isa = meta->isa;
  HV* super = meta->super;
  meta->linear_dfs = meta->linear_c3 = nullptr;
  meta->isa = meta->super = nullptr;
  SvREFCNT_dec(dfs);
  SvREFCNT_dec(c3);
  SvREFCNT_dec(isa);
  SvREFCNT_dec(super);
  meta->destroy_gen = 0;
}

HV* subclasses_of(const char* name) {
  if (!ZS_isarev) return nullptr;
  SV** slot = Zest_hv_fetch(ZS_isarev, name, static_cast<I32>(strlen(name)), false);
  return slot && SvROK(*slot) ? static_cast<HV*>(SvRV(*slot)) : nullptr;
}

// Every package whose linearisation includes `name` beyond its own.
void note_ancestors(const char* name, AV* linear) {
  // Index 0 is the package itself, so it is never recorded as its own subclass.
  if (!ZS_isarev) ZS_isarev = Zest_newHV();
  for (ptrdiff_t i = 1; i <= AvFILLp(linear); ++i) {
    HE* entry = Zest_hv_fetch_ent(ZS_isarev, AvARRAY(linear)[i], true, 0);
    // The entry keeps its own reference to the new hash; the mortal reference only releases the
    // one it was created with.
    if (!SvROK(HeVAL(entry))) Zest_sv_setsv(HeVAL(entry), Zest_sv_2mortal(Zest_newRV_noinc(Zest_newHV())));
    Zest_hv_store(static_cast<HV*>(SvRV(HeVAL(entry))), name, static_cast<I32>(strlen(name)), &ZS_sv_undef, 0);
  }
}

// Serves as both the set and the clear callback; anonymous stashes are skipped because
// Zest_mro_isa_changed_in croaks on them.
int isa_set(SV*, MAGIC* mg) {
  HV* stash = static_cast<HV*>(mg->mg_obj);
  if (stash && Zest_hv_name(stash)) Zest_mro_isa_changed_in(stash);
  return 0;
}

const MGVTBL isa_vtbl = {nullptr, isa_set, nullptr, isa_set, nullptr, nullptr, nullptr, nullptr};

// The record is extension magic ("~") found by its table: element magic
// linked back to an upper-case ("I") record would hold the array from each
// of its elements, a cycle that keeps every @ISA alive.
MAGIC* isa_record(AV* isa) {
  // Types below SVt_PVMG carry no magic chain, so they cannot hold the record.
  for (MAGIC* mg = SvTYPE(isa) >= SVt_PVMG ? SvMAGIC(isa) : nullptr; mg; mg = mg->mg_moremagic)
    if (mg->mg_type == '~' && mg->mg_virtual == &isa_vtbl) return mg;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The record

MroMeta* Zest_mro_meta(HV* stash) {
  return HvHasAUX(stash) ? static_cast<MroMeta*>(HvAUX(stash)->xhv_mro_meta) : nullptr;
}

// Both generations start at 1 so that a cached value of 0 never matches them.
MroMeta* Zest_mro_meta_init(HV* stash) {
  HvAux* aux = Zest_hv_auxinit(stash);
  if (!aux->xhv_mro_meta) {
    MroMeta* meta = Zest_new_zeroed<MroMeta>(1);
    meta->cache_gen = meta->pkg_gen = 1;
    aux->xhv_mro_meta = meta;
  }
  return static_cast<MroMeta*>(aux->xhv_mro_meta);
}

// The record is detached from the stash before its parts are released.
void Zest_mro_meta_free(HV* stash) {
  MroMeta* meta = Zest_mro_meta(stash);
  if (!meta) return;
  HvAUX(stash)->xhv_mro_meta = nullptr;
  drop_linearisations(meta);
  Zest_overload_table_free(meta);
  Zest_safesysfree(meta);
}

// ---------------------------------------------------------------------------
// Linearisation

const MroAlg* Zest_mro_get_from_name(const char* name, STRLEN len) {
  for (const MroAlg* alg : registered)
    if (alg && alg->length == len && memcmp(alg->name, name, len) == 0) return alg;
  return nullptr;
}

// Replaces an algorithm of the same name, else takes the first empty slot; slots are filled in
// order and never emptied, so an empty slot means no later one matches. With all 8 slots taken by
// other names it croaks.
void Zest_mro_register(const MroAlg* alg) {
  for (const MroAlg*& slot : registered) {
    if (slot && slot->length == alg->length && memcmp(slot->name, alg->name, alg->length) == 0) {
      slot = alg;
      return;
    }
    if (!slot) {
      slot = alg;
      return;
    }
  }
  Zest_croak("panic: hv_store() failed in mro_register() for '%.*s' %d", static_cast<int>(alg->length), alg->name, 0);
}

void Zest_mro_set_mro(MroMeta* meta, SV* name) {
  STRLEN len;
  const char* text = SvPV(name, &len);
  const MroAlg* alg = Zest_mro_get_from_name(text, len);
  if (!alg) Zest_croak("Invalid mro name: '%s'", text);
  // A null `which` already means dfs, so choosing dfs then changes nothing.
  if (meta->which == alg || (!meta->which && alg == &kDfs)) return;
  meta->which = alg;
  // Only the name set depends on the chosen algorithm; both cached linearisations stay valid for
  // their own algorithm.
  HV* isa = meta->isa;
  meta->isa = nullptr;
  SvREFCNT_dec(isa);
  ++meta->cache_gen;
}

AV* Zest_mro_get_linear_isa(HV* stash) {
  MroMeta* meta = Zest_mro_meta_init(stash);
  const MroAlg* alg = meta->which ? meta->which : &kDfs;
  if (!alg->resolve) Zest_croak("%s", "panic: invalid MRO!");
  AV* linear = alg->resolve(stash, 0);
  // The name set, with UNIVERSAL added, is built once per invalidation, and only then are this
  // package's ancestors recorded in ZS_isarev.
  if (!meta->isa) {
    HV* isa = Zest_newHV();
    for (ptrdiff_t i = 0; i <= AvFILLp(linear); ++i) Zest_hv_store_ent(isa, AvARRAY(linear)[i], &ZS_sv_undef, 0);
    Zest_hv_store(isa, "UNIVERSAL", 9, &ZS_sv_undef, 0);
    meta->isa = isa;
    note_ancestors(Zest_hv_name(stash), linear);
  }
  return linear;
}

// ---------------------------------------------------------------------------
// Invalidation

void Zest_mro_isa_magic(AV* isa, HV* stash) {
  // Called again for the same array, it only repoints the existing record instead of stacking a
  // second one.
  if (MAGIC* mg = isa_record(isa)) {
    mg->mg_obj = stash;
    return;
  }
  // The array belongs to the package's glob: the package is not counted.
  Zest_sv_magicext(isa, nullptr, '~', &isa_vtbl, nullptr, 0)->mg_obj = stash;
}

void Zest_mro_isa_changed_in(HV* stash) {
  const char* name = Zest_hv_name(stash);
  if (!name) Zest_croak("%s", "Can't call mro_isa_changed_in() on anonymous symbol table");
  MroMeta* meta = Zest_mro_meta_init(stash);
  drop_linearisations(meta);
  ++meta->cache_gen;
  ++meta->pkg_gen;
  bool universal = strcmp(name, "UNIVERSAL") == 0;
  // Entries in ZS_isarev are never removed here, so a subclass may be listed after it stopped
  // inheriting; such entries only cost an extra invalidation.
  if (HV* subs = subclasses_of(name)) {
    Zest_hv_iterinit(subs);
    while (HE* entry = Zest_hv_iternext(subs)) {
      HEK* key = HeKEY_hek(entry);
      // UNIVERSAL listed as a subclass means every package's lookups can change, so the global
      // generation is bumped too.
      if (HEK_LEN(key) == 9 && memcmp(HEK_KEY(key), "UNIVERSAL", 9) == 0) universal = true;
      HV* sub = Zest_gv_stashpvn(HEK_KEY(key), static_cast<U32>(HEK_LEN(key)), 0);
      MroMeta* sub_meta = sub ? Zest_mro_meta(sub) : nullptr;
      if (!sub_meta) continue;
      drop_linearisations(sub_meta);
      ++sub_meta->cache_gen;
      ++sub_meta->pkg_gen;
    }
  }
  if (universal) ++ZS_sub_generation;
  SvFLAGS(stash) |= SVphv_OVERLOAD;
}

void Zest_mro_method_changed_in(HV* stash) {
  const char* name = Zest_hv_name(stash);
  if (!name) Zest_croak("%s", "Can't call mro_method_changed_in() on anonymous symbol table");
  MroMeta* meta = Zest_mro_meta_init(stash);
  ++meta->pkg_gen;
  meta->destroy_gen = 0;
  HV* subs = subclasses_of(name);
  // When UNIVERSAL is involved the global generation covers every package, so the per-subclass
  // walk is skipped.
  if (strcmp(name, "UNIVERSAL") == 0 || (subs && Zest_hv_exists(subs, "UNIVERSAL", 9))) {
    ++ZS_sub_generation;
  } else if (subs) {
    Zest_hv_iterinit(subs);
    while (HE* entry = Zest_hv_iternext(subs)) {
      HEK* key = HeKEY_hek(entry);
      HV* sub = Zest_gv_stashpvn(HEK_KEY(key), static_cast<U32>(HEK_LEN(key)), 0);
      MroMeta* sub_meta = sub ? Zest_mro_meta(sub) : nullptr;
      if (!sub_meta) continue;
      ++sub_meta->cache_gen;
      sub_meta->destroy_gen = 0;
      SvFLAGS(sub) |= SVphv_OVERLOAD;
    }
  }
  SvFLAGS(stash) |= SVphv_OVERLOAD;
}

// ---------------------------------------------------------------------------
// Class membership

bool Zest_sv_derived_from_pvn(SV* sv, const char* name, STRLEN len, U32) {
  // Get magic runs first, so a tied or magical value is tested by its fetched contents.
  SvGETMAGIC(sv);
  HV* stash = nullptr;
  if (SvROK(sv)) {
    SV* target = SvRV(sv);
    // An unblessed reference matches only its own type name, e.g. a hash reference against "HASH".
    if (!SvOBJECT(target)) {
      const char* type = Zest_sv_reftype(target, false);
      return strlen(type) == len && memcmp(type, name, len) == 0;
    }
    stash = SvSTASH(target);
  } else if (SvOK(sv)) {
    stash = Zest_gv_stashsv(sv, 0);
  }
  // Every value derives from UNIVERSAL, even undef or a name with no stash.
  if (len == 9 && memcmp(name, "UNIVERSAL", 9) == 0) return true;
  if (!stash || !Zest_hv_name(stash)) return false;
  // Called for its side effect of building the name set that the next line reads.
  Zest_mro_get_linear_isa(stash);
  return Zest_hv_exists(Zest_mro_meta(stash)->isa, name, static_cast<I32>(len));
}

bool Zest_sv_derived_from_sv(SV* sv, SV* name, U32 flags) {
  STRLEN len;
  const char* text = SvPV(name, &len);
  return Zest_sv_derived_from_pvn(sv, text, len, flags);
}

bool Zest_sv_derived_from(SV* sv, const char* name) { return Zest_sv_derived_from_pvn(sv, name, strlen(name), 0); }

// Method resolution: linearised inheritance with its caches, method
// lookup through it, AUTOLOAD, class membership, and the invalidation that
// keeps the caches right.
#pragma once

#include "values/gv.h"

struct MroMeta;

// A linearisation algorithm ("dfs" built in, "c3" registered at start).
struct MroAlg {
  const char* name;
  U32 length;
  AV* (*resolve)(HV* stash, U32 level);
};

struct OverloadTable;

// Per-package method-resolution record, hung from the package's
// auxiliary record and made on first use.
struct MroMeta {
  AV* linear_dfs;          // cached "dfs" linearisation (read-only)
  AV* linear_c3;           // cached "c3" linearisation (read-only)
  const MroAlg* which;     // the package's algorithm
  HV* isa;                 // every class the package is a, itself and UNIVERSAL included
  HV* super;               // cache of SUPER:: lookups
  U32 cache_gen;           // bumped when inheritance changes
  U32 pkg_gen;             // bumped when any method of the package changes
  CV* destroy;             // cached destructor (no count), valid for destroy_gen
  U32 destroy_gen;
  OverloadTable* overload; // the overload table
};

// Global method-cache generation: bumping it invalidates every cached method.
extern U32 ZS_sub_generation;
// Class name → hash of the names of every class inheriting from it.
extern HV* ZS_isarev;

MroMeta* Zest_mro_meta_init(HV* stash);
// The record if the package has one.
MroMeta* Zest_mro_meta(HV* stash);
// Frees a package's record (its package is going).
void Zest_mro_meta_free(HV* stash);

// The linearisation of `stash` by its algorithm: a read-only array of names.
AV* Zest_mro_get_linear_isa(HV* stash);
const MroAlg* Zest_mro_get_from_name(const char* name, STRLEN len);
void Zest_mro_register(const MroAlg* alg);
void Zest_mro_set_mro(MroMeta* meta, SV* name);

// Gives `isa` (an @ISA array of `stash`) the magic that reports changes.
void Zest_mro_isa_magic(AV* isa, HV* stash);
void Zest_mro_isa_changed_in(HV* stash);
void Zest_mro_method_changed_in(HV* stash);

// Method lookup: `level` -1 does not cache the result in `stash`, 0 does.
GV* Zest_gv_fetchmeth_pvn(HV* stash, const char* name, STRLEN len, I32 level, U32 flags);
GV* Zest_gv_fetchmeth_pv(HV* stash, const char* name, I32 level, U32 flags);
GV* Zest_gv_fetchmeth_sv(HV* stash, SV* name, I32 level, U32 flags);
// As above, then AUTOLOAD when nothing is found.
GV* Zest_gv_fetchmeth_pvn_autoload(HV* stash, const char* name, STRLEN len, I32 level, U32 flags);
// Method call resolution with SUPER::, AUTOLOAD and (GVF_CROAK) the
// "Can't locate object method" error.  May return &ZS_sv_yes for a
// missing import/unimport.
GV* Zest_gv_fetchmethod_pvn_flags(HV* stash, const char* name, STRLEN len, U32 flags);
GV* Zest_gv_fetchmethod_sv_flags(HV* stash, SV* name, U32 flags);
GV* Zest_gv_fetchmethod_autoload(HV* stash, const char* name, bool autoload);
// The AUTOLOAD glob for a missing `name`, with $AUTOLOAD set.
GV* Zest_gv_autoload_pvn(HV* stash, const char* name, STRLEN len, U32 flags);

// Class membership: a blessed reference's package, an unblessed
// reference's type name ("HASH"), or a package name.
bool Zest_sv_derived_from_pvn(SV* sv, const char* name, STRLEN len, U32 flags);
bool Zest_sv_derived_from_sv(SV* sv, SV* name, U32 flags);
bool Zest_sv_derived_from(SV* sv, const char* name);

// The destructor of objects of `stash` (cached), or null.
CV* Zest_mro_destructor(HV* stash);

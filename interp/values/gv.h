// Globs and packages.  A glob (type PVGV) names one package variable of
// every kind; its slots live in a shared record (GP) that globs aliased by
// `*a = *b` have in common.  A package ("stash") is a hash of globs keyed
// by unqualified name; a nested package is the entry "Name::" whose glob
// holds the package's hash, and "main::" in the main package holds the
// main package itself.
#pragma once

#include "values/hv.h"

// The shared record of a glob.
struct GP {
  SV* gp_sv;        // scalar slot
  IO* gp_io;        // I/O handle slot
  CV* gp_cv;        // code slot
  U32 gp_cvgen;     // 0: a real sub; else the method-cache generation of a cached method
  U32 gp_refcnt;    // globs sharing this record
  HV* gp_hv;        // hash slot (a package for "Name::" entries)
  AV* gp_av;        // array slot
  CV* gp_form;      // format slot
  GV* gp_egv;       // the effective glob: the one that created the record
  U32 gp_line : 31; // line of first declaration
  U32 gp_flags : 1;
  HEK* gp_file_hek; // file of first declaration
};

// Glob flags (GPFLAGS).
enum : U8 {
  GVf_INTRO = 0x01,
  GVf_MULTI = 0x02,
  GVf_ASSUMECV = 0x04,
  GVf_IMPORTED_SV = 0x10,
  GVf_IMPORTED_AV = 0x20,
  GVf_IMPORTED_HV = 0x40,
  GVf_IMPORTED_CV = 0x80,
};

// Lookup flags.  Any flag outside GVF_NOT_ADDING means "add".
constexpr I32 GVF_ADD = 0x01;
constexpr I32 GVF_ADDMULTI = 0x02;
constexpr I32 GVF_ADDWARN = 0x04;
constexpr I32 GVF_NOINIT = 0x10;
constexpr I32 GVF_NOADD_NOINIT = 0x20;
constexpr I32 GVF_NOEXPAND = 0x40;
constexpr I32 GVF_NOTQUAL = 0x80;
constexpr I32 GVF_AUTOLOAD = 0x100;
constexpr I32 GVF_CROAK = 0x200;
constexpr I32 GVF_ADDMG = 0x400;
constexpr I32 GVF_NO_SVGMAGIC = 0x800;
constexpr I32 GVF_CACHE_ONLY = 0x1000;
constexpr I32 GVF_NOUNIVERSAL = 0x2000;
constexpr I32 GVF_UTF8 = static_cast<I32>(SVf_UTF8);
constexpr I32 GVF_NOT_ADDING =
    GVF_UTF8 | GVF_NOADD_NOINIT | GVF_NOEXPAND | GVF_NOTQUAL | GVF_ADDMG | GVF_NO_SVGMAGIC;
inline bool gv_flags_add(I32 flags) { return (flags & ~GVF_NOT_ADDING) != 0; }

#define GvBODY(gv) ((XPVGV*)SvANY(gv))
#define isGV_with_GP(sv) (SvTYPE(sv) == SVt_PVGV && (SvFLAGS(sv) & SVp_SCREAM))
#define GvGP(gv) ((gv)->sv_u.gp)
#define GvFLAGS(gv) (GvBODY(gv)->xgv_flags)
#define GvMULTI(gv) (GvFLAGS(gv) & GVf_MULTI)
#define GvNAME_HEK(gv) (GvBODY(gv)->xgv_name)
#define GvNAME(gv) HEK_KEY(GvNAME_HEK(gv))
#define GvNAMELEN(gv) HEK_LEN(GvNAME_HEK(gv))
#define GvNAMEUTF8(gv) HEK_UTF8(GvNAME_HEK(gv))
#define GvSTASH(gv) (GvBODY(gv)->xgv_stash)
#define GvSV(gv) (GvGP(gv)->gp_sv)
#define GvAV(gv) (GvGP(gv)->gp_av)
#define GvHV(gv) (GvGP(gv)->gp_hv)
#define GvCV(gv) (GvGP(gv)->gp_cv)
#define GvCVGEN(gv) (GvGP(gv)->gp_cvgen)
#define GvIOp(gv) (GvGP(gv)->gp_io)
#define GvFORM(gv) (GvGP(gv)->gp_form)
#define GvEGV(gv) (GvGP(gv)->gp_egv)
#define GvLINE(gv) (GvGP(gv)->gp_line)
#define GvFILE_HEK(gv) (GvGP(gv)->gp_file_hek)
#define GvREFCNT(gv) (GvGP(gv)->gp_refcnt)

// The main package (one count held) and the current compile-time package
// (not counted: packages live as long as the symbol tree holds them).
extern HV* ZS_defstash;
extern HV* ZS_curstash;
// Package name → stash address, for fast package lookup.
extern HV* ZS_stashcache;
// Globs the interpreter keeps at hand: *_, *STDIN, *STDERR, the default
// output handle (one count held), *ARGV, *ENV, *INC, $@ and $^H.
extern GV* ZS_defgv;
extern GV* ZS_stdingv;
extern GV* ZS_stderrgv;
extern GV* ZS_defoutgv;
extern GV* ZS_argvgv;
extern GV* ZS_envgv;
extern GV* ZS_incgv;
extern GV* ZS_errgv;
extern GV* ZS_hintgv;
// Running counter of generated glob names.
extern I32 ZS_gensym;

// Builds the main package and the globs above (idempotent).
void Zest_init_main_stash();
// Frees the package tree; the main package's self-reference is broken.
void Zest_free_stashes();

GV* Zest_gv_fetchpvn_flags(const char* name, STRLEN len, I32 flags, svtype sv_type);
GV* Zest_gv_fetchpv(const char* name, I32 flags, svtype sv_type);
GV* Zest_gv_fetchsv(SV* name, I32 flags, svtype sv_type);

// Turns a stash entry (new, a light entry, or a plain scalar) into a glob.
void Zest_gv_init_pvn(GV* gv, HV* stash, const char* name, STRLEN len, U32 flags);
void Zest_gv_init_pv(GV* gv, HV* stash, const char* name, U32 flags);
void Zest_gv_init_sv(GV* gv, HV* stash, SV* name, U32 flags);
void Zest_gv_name_set(GV* gv, const char* name, I32 len, U32 flags);
// Creates the empty slot for `type` (array, hash, IO or scalar).
GV* Zest_gv_add_by_type(GV* gv, svtype type);

GP* Zest_newGP(GV* gv);
GP* Zest_gp_ref(GP* gp);
void Zest_gp_free(GV* gv);

HV* Zest_gv_stashpvn(const char* name, U32 namelen, I32 flags);
HV* Zest_gv_stashpv(const char* name, I32 flags);
HV* Zest_gv_stashsv(SV* name, I32 flags);

GV* Zest_gv_fetchfile(const char* name);
GV* Zest_gv_fetchfile_flags(const char* name, STRLEN len, U32 flags);

// Appends `prefix`, the package ("main::" omitted unless `keepmain`) and
// the name: "*main::foo".
void Zest_gv_fullname4(SV* sv, const GV* gv, const char* prefix, bool keepmain);
void Zest_gv_efullname4(SV* sv, const GV* gv, const char* prefix, bool keepmain);

// Warns about globs of `stash` and its nested packages used only once.
void Zest_gv_check(HV* stash);
GV* Zest_newGVgen_flags(const char* pack, U32 flags);

// Glob assignment: `*dst = *src` shares the record; `*dst = \$x` replaces
// one slot; a string names the glob to share with.
void Zest_gv_assign_glob(GV* dst, GV* src);
void Zest_gv_setref(GV* dst, SV* ref);
void Zest_gv_assign(GV* dst, SV* src);
// `$x = *foo`: the scalar becomes a copy of the glob (flag FAKE) sharing
// its record.  Zest_gv_unglob turns a glob back into a plain scalar: its
// record, name and place among its package's backreferences go.
void Zest_gv_copy_to_scalar(SV* dst, GV* src);
void Zest_gv_unglob(SV* sv);
// Deletes a package entry, invalidating what cached it.
SV* Zest_stash_delete(HV* stash, const char* key, I32 klen, I32 flags);
// `local *name`: with `empty`, the glob gets a fresh record until the scope
// ends; without, the record is kept and the next assignment to the glob
// replaces what it assigns only until then.
void Zest_save_gp(GV* gv, bool empty);
// `local $name`: a new scalar in the glob's scalar slot until scope end.
SV* Zest_save_scalar(GV* gv);

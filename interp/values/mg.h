// Magic records chained from a value: attaching and finding them, the
// get/set/len/clear/free dispatch, copying container magic to elements,
// and the tables of the kinds the value model itself serves (ties, the
// `$#array` length, the UTF-8 length and position cache).  The tables of
// the other kinds belong to the code that owns each kind and are hooked
// into ZS_magic_vtables.
#pragma once

#include "values/hv.h"
#include "values/sv.h"

struct MGVTBL {
  int (*svt_get)(SV* sv, MAGIC* mg);
  int (*svt_set)(SV* sv, MAGIC* mg);
  U32 (*svt_len)(SV* sv, MAGIC* mg);
  int (*svt_clear)(SV* sv, MAGIC* mg);
  int (*svt_free)(SV* sv, MAGIC* mg);
  int (*svt_copy)(SV* sv, MAGIC* mg, SV* nsv, const char* name, I32 namlen);
  int (*svt_dup)(MAGIC* mg, void* param);
  int (*svt_local)(SV* nsv, MAGIC* mg);
};

struct MAGIC {
  MAGIC* mg_moremagic;
  const MGVTBL* mg_virtual;
  U16 mg_private;
  char mg_type;
  U8 mg_flags;
  I32 mg_len;  // -2 (HEf_SVKEY) when mg_ptr holds a counted value
  SV* mg_obj;
  char* mg_ptr;
};

// Record flags.
constexpr U8 MGf_TAINTEDDIR = 0x01;
constexpr U8 MGf_MINMATCH = 0x01;
constexpr U8 MGf_REFCOUNTED = 0x02;  // mg_obj holds a reference
constexpr U8 MGf_GSKIP = 0x04;       // skip get magic until the next set
constexpr U8 MGf_COPY = 0x08;        // the table's copy callback makes element magic
constexpr U8 MGf_DUP = 0x10;
constexpr U8 MGf_LOCAL = 0x20;  // the table's local callback copies the record
constexpr U8 MGf_BYTES = 0x40;  // a stored position counts bytes

#ifndef LvTARG
#define LvTARG(sv) (((XPVLV*)SvANY(sv))->xlv_targ)
#define LvTYPE(sv) (((XPVLV*)SvANY(sv))->xlv_type)
#endif

// Magic types.
constexpr char ZEST_MAGIC_sv = '\0';
constexpr char ZEST_MAGIC_arylen = '#';
constexpr char ZEST_MAGIC_rhash = '%';
constexpr char ZEST_MAGIC_debugvar = '*';
constexpr char ZEST_MAGIC_pos = '.';
constexpr char ZEST_MAGIC_symtab = ':';
constexpr char ZEST_MAGIC_backref = '<';
constexpr char ZEST_MAGIC_arylen_p = '@';
constexpr char ZEST_MAGIC_bm = 'B';
constexpr char ZEST_MAGIC_overload_table = 'c';
constexpr char ZEST_MAGIC_regdata = 'D';
constexpr char ZEST_MAGIC_regdatum = 'd';
constexpr char ZEST_MAGIC_env = 'E';
constexpr char ZEST_MAGIC_envelem = 'e';
constexpr char ZEST_MAGIC_fm = 'f';
constexpr char ZEST_MAGIC_regex_global = 'g';
constexpr char ZEST_MAGIC_hints = 'H';
constexpr char ZEST_MAGIC_hintselem = 'h';
constexpr char ZEST_MAGIC_isa = 'I';
constexpr char ZEST_MAGIC_isaelem = 'i';
constexpr char ZEST_MAGIC_nkeys = 'k';
constexpr char ZEST_MAGIC_dbfile = 'L';
constexpr char ZEST_MAGIC_dbline = 'l';
constexpr char ZEST_MAGIC_shared = 'N';
constexpr char ZEST_MAGIC_shared_scalar = 'n';
constexpr char ZEST_MAGIC_collxfrm = 'o';
constexpr char ZEST_MAGIC_tied = 'P';
constexpr char ZEST_MAGIC_tiedelem = 'p';
constexpr char ZEST_MAGIC_tiedscalar = 'q';
constexpr char ZEST_MAGIC_qr = 'r';
constexpr char ZEST_MAGIC_sig = 'S';
constexpr char ZEST_MAGIC_sigelem = 's';
constexpr char ZEST_MAGIC_taint = 't';
constexpr char ZEST_MAGIC_uvar = 'U';
constexpr char ZEST_MAGIC_uvar_elem = 'u';
constexpr char ZEST_MAGIC_vec = 'v';
constexpr char ZEST_MAGIC_utf8 = 'w';
constexpr char ZEST_MAGIC_substr = 'x';
constexpr char ZEST_MAGIC_defelem = 'y';
constexpr char ZEST_MAGIC_lvref = '\\';
constexpr char ZEST_MAGIC_checkcall = ']';
constexpr char ZEST_MAGIC_ext = '~';

// The callback tables, one per kind (the spelling of the table names).
enum MagicVtblId : U8 {
  want_vtbl_sv, want_vtbl_arylen, want_vtbl_debugvar, want_vtbl_pos, want_vtbl_backref,
  want_vtbl_arylen_p, want_vtbl_regexp, want_vtbl_ovrld, want_vtbl_regdata, want_vtbl_regdatum,
  want_vtbl_env, want_vtbl_envelem, want_vtbl_mglob, want_vtbl_hints, want_vtbl_hintselem,
  want_vtbl_isa, want_vtbl_isaelem, want_vtbl_nkeys, want_vtbl_dbline, want_vtbl_collxfrm,
  want_vtbl_pack, want_vtbl_packelem, want_vtbl_sigelem, want_vtbl_taint, want_vtbl_uvar,
  want_vtbl_vec, want_vtbl_utf8, want_vtbl_substr, want_vtbl_defelem, want_vtbl_lvref,
  want_vtbl_checkcall, magic_vtable_max,
};
constexpr U8 MAGIC_NO_TABLE = 31;
constexpr U8 MAGIC_READONLY_ACCEPTABLE = 0x40;
constexpr U8 MAGIC_VALUE_MAGIC = 0x80;
constexpr U8 MAGIC_UNKNOWN = 0x20;
// Per type: the table index (low 5 bits, MAGIC_NO_TABLE for none) and the
// two property bits; MAGIC_UNKNOWN for types that do not exist.
extern const U8 ZS_magic_data[256];
// The table of each kind; null until the module owning the kind is there.
extern const MGVTBL* ZS_magic_vtables[magic_vtable_max];
// The callback table of magic type `type` (null for none, or not yet there).
const MGVTBL* Zest_magic_vtable(int type);
extern const MGVTBL ZS_vtbl_pack;
extern const MGVTBL ZS_vtbl_packelem;
extern const MGVTBL ZS_vtbl_arylen;
extern const MGVTBL ZS_vtbl_arylen_p;
extern const MGVTBL ZS_vtbl_utf8;

MAGIC* Zest_sv_magic(SV* sv, SV* obj, int how, const char* name, I32 namlen);
MAGIC* Zest_sv_magicext(SV* sv, SV* obj, int how, const MGVTBL* vtbl, const char* name, I32 namlen);
int Zest_sv_unmagic(SV* sv, int type);
int Zest_sv_unmagicext(SV* sv, int type, const MGVTBL* vtbl);
MAGIC* Zest_mg_find(const SV* sv, int type);
MAGIC* Zest_mg_findext(const SV* sv, int type, const MGVTBL* vtbl);
// Recomputes the get/set/other magic flags from the chain.
void Zest_mg_magical(SV* sv);

U32 Zest_mg_length(SV* sv);
// An array's last index as its magic reports it (the FILL of a plain one).
I32 Zest_mg_size(SV* sv);
int Zest_mg_clear(SV* sv);
int Zest_mg_free(SV* sv);
int Zest_mg_free_type(SV* sv, int type);
// Gives `nsv` the element magic of container `sv` for `key`; the count copied.
int Zest_mg_copy(SV* sv, SV* nsv, const char* key, I32 klen);
void Zest_mg_localize(SV* sv, SV* nsv, bool setmagic);

// What list assignment applies after it is done (bits of ZS_delaymagic).
enum : U16 { DLY_RUID = 0x1, DLY_EUID = 0x2, DLY_ARRAY_ISA = 0x4, DLY_RGID = 0x10, DLY_EGID = 0x20 };

// Tie method calls.  The object is the tie record's mg_obj, or a mortal
// reference to the tied value itself.
constexpr U32 MCF_DISCARD = 4;
constexpr U32 MCF_UNDEF_FILL = 0x200;
constexpr U32 MCF_WRITING_TO_STDERR = 0x400;
// Calls `method` on the tie object with `argc` arguments, in scalar context;
// the result is a mortal (null with MCF_DISCARD).
SV* Zest_magic_methcall(SV* sv, const MAGIC* mg, const char* method, U32 flags, U32 argc, ...);
// How a method of a tie object is called: the subroutine-call layer sets
// it.  It gets the object, the method name, the MCF_ flags and the
// arguments, and returns the method's scalar result (or null).
typedef SV* (*Zest_tie_method_call_t)(SV* obj, const char* method, U32 flags, U32 argc, SV** argv);
extern Zest_tie_method_call_t ZS_tie_method_call;

// The tie object of a tied value's record.
SV* Zest_tied_obj(SV* sv, const MAGIC* mg);
// A new mortal lvalue standing for an element of a tied array (`key` null,
// `klen` the index) or hash (`key` the key value, `klen` HEf_SVKEY): its get
// magic fetches, its set magic stores.  Its LvTARG points at itself, the
// slot that element fetches hand back.
SV* Zest_tied_element(SV* container, const char* key, I32 klen);
// Tie operations that have no slot in the callback table.
bool Zest_magic_existspack(SV* sv, const MAGIC* mg);
// FIRSTKEY (key null) or NEXTKEY: the next key of a tied hash, or null.
SV* Zest_magic_nextpack(SV* sv, const MAGIC* mg, SV* key);
SV* Zest_magic_scalarpack(HV* hv, const MAGIC* mg);

// Forgets the character length and positions cached in a "w" record.
void Zest_utf8_cache_reset(MAGIC* mg);

// `$#array`: the scalar kept in the array's "@" magic, and the iterator
// position of `each` on arrays kept beside it.
SV** Zest_av_arylen_p(AV* av);
IV* Zest_av_iter_p(AV* av);

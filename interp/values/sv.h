// The value cell: a four-word head (body pointer, reference count, flag
// word, union word) and a body chosen by the type.  Bodies of the scalar
// types up to PVNV omit the leading words they never use; the body pointer
// is biased so that every field sits at the same offset for all types and
// the accessors need no type test.
#pragma once

#include <cstdarg>

#include "values/types.h"

enum svtype : U8 {
  SVt_NULL = 0,
  SVt_IV = 1,
  SVt_NV = 2,
  SVt_PV = 3,
  SVt_INVLIST = 4,
  SVt_PVIV = 5,
  SVt_PVNV = 6,
  SVt_PVMG = 7,
  SVt_REGEXP = 8,
  SVt_PVGV = 9,
  SVt_PVLV = 10,
  SVt_PVAV = 11,
  SVt_PVHV = 12,
  SVt_PVCV = 13,
  SVt_PVFM = 14,
  SVt_PVIO = 15,
  SVt_LAST = 16,
};
constexpr U32 SVTYPEMASK = 0xff;  // type of a freed head

// Flag bits of the head.
constexpr U32 SVf_IOK = 0x00000100;
constexpr U32 SVf_NOK = 0x00000200;
constexpr U32 SVf_POK = 0x00000400;
constexpr U32 SVf_ROK = 0x00000800;
constexpr U32 SVp_IOK = 0x00001000;
constexpr U32 SVp_NOK = 0x00002000;
constexpr U32 SVp_POK = 0x00004000;
constexpr U32 SVp_SCREAM = 0x00008000;
constexpr U32 SVf_PROTECT = 0x00010000;
constexpr U32 SVs_PADTMP = 0x00020000;
constexpr U32 SVs_PADSTALE = 0x00040000;
constexpr U32 SVs_TEMP = 0x00080000;
constexpr U32 SVs_OBJECT = 0x00100000;
constexpr U32 SVs_GMG = 0x00200000;
constexpr U32 SVs_SMG = 0x00400000;
constexpr U32 SVs_RMG = 0x00800000;
constexpr U32 SVf_FAKE = 0x01000000;
constexpr U32 SVf_OOK = 0x02000000;
constexpr U32 SVf_BREAK = 0x04000000;
constexpr U32 SVf_READONLY = 0x08000000;
constexpr U32 SVf_IsCOW = 0x10000000;
constexpr U32 SVf_UTF8 = 0x20000000;
constexpr U32 SVf_IVisUV = 0x80000000;
constexpr U32 SVf_WEAKREF = 0x80000000;
// Array and hash meanings of the high bits.
constexpr U32 SVpav_REAL = 0x40000000;
constexpr U32 SVpav_REIFY = 0x80000000;
constexpr U32 SVphv_SHAREKEYS = 0x20000000;
constexpr U32 SVphv_LAZYDEL = 0x40000000;
constexpr U32 SVphv_HASKFLAGS = 0x80000000;
constexpr U32 SVphv_OVERLOAD = 0x10000000;
constexpr U32 SVphv_CLONEABLE = 0x00008000;

constexpr U32 SVf_OK = SVf_IOK | SVf_NOK | SVf_POK | SVf_ROK | SVp_IOK | SVp_NOK | SVp_POK | SVp_SCREAM;
constexpr U32 SVf_THINKFIRST = SVf_READONLY | SVf_PROTECT | SVf_ROK | SVf_FAKE | SVs_RMG | SVf_IsCOW;
constexpr U32 SVs_MAGICAL = SVs_GMG | SVs_SMG | SVs_RMG;
constexpr U32 SVp_OKS = SVp_IOK | SVp_NOK | SVp_POK;
// Flags a plain string keeps when it is set or appended to.
constexpr U32 SVf_STRING_FLAGS = SVf_POK | SVp_POK | SVf_UTF8;

// Flags of the *_flags operations.
constexpr U32 SVFL_IMMEDIATE_UNREF = 1;
constexpr U32 SVFL_GMAGIC = 2;
constexpr U32 SVFL_COW_DROP_PV = 4;
constexpr U32 SVFL_UTF8_NO_ENCODING = 8;
constexpr U32 SVFL_NOSTEAL = 16;
constexpr U32 SVFL_CONST_RETURN = 32;
constexpr U32 SVFL_MUTABLE_RETURN = 64;
constexpr U32 SVFL_SMAGIC = 128;
constexpr U32 SVFL_HAS_TRAILING_NUL = 256;
constexpr U32 SVFL_COW_SHARED_HASH_KEYS = 512;
constexpr U32 SVFL_COW_OTHER_PVS = 1024;
constexpr U32 SVFL_UNDEF_RETURNS_NULL = 2048;
constexpr U32 SVFL_FORCE_UTF8_UPGRADE = 4096;
constexpr U32 SVFL_SKIP_OVERLOADING = 8192;
constexpr U32 SVFL_CATBYTES = 16384;
constexpr U32 SVFL_CATUTF8 = 32768;

constexpr U32 IMMORTAL_REFCNT = 2147483647u;
// Delete operations: drop the removed value instead of returning it.
constexpr I32 G_DISCARD = 4;

struct GP;

struct SV {
  void* sv_any;
  U32 sv_refcnt;
  U32 sv_flags;
  union {
    char* pv;
    IV iv;
    UV uv;
    SV* rv;
    SV** array;
    HE** hash_array;
    GP* gp;  // globs: the shared slot record
    void* any;
  } sv_u;
};
struct AV : SV {};
struct HV : SV {};
struct CV : SV {};
struct GV : SV {};
struct IO : SV {};

// The full scalar body.  Smaller scalar types allocate only a tail of it.
struct XPVMG {
  HV* xmg_stash;
  MAGIC* xmg_magic;
  STRLEN xpv_cur;
  STRLEN xpv_len;
  union {
    IV xiv_iv;
    UV xuv_uv;
  };
  NV xnv_nv;
};

struct XPVLV : XPVMG {
  STRLEN xlv_targoff;
  STRLEN xlv_targlen;
  SV* xlv_targ;
  char xlv_type;
  U8 xlv_flags;
};

// A glob's body: the scalar layout (a glob may be read as a scalar), then
// its name, package and flags.
struct XPVGV : XPVMG {
  HEK* xgv_name;   // shared key
  HV* xgv_stash;   // the package, held weakly through its backreferences
  U8 xgv_flags;
};

// An I/O value's body: the scalar layout (the value is blessed, and may
// carry magic).  Its I/O record hangs from the head's union word.
struct XPVIO : XPVMG {};

struct XPVAV {
  HV* xmg_stash;
  MAGIC* xmg_magic;
  ptrdiff_t xav_fill;
  ptrdiff_t xav_max;
  SV** xav_alloc;
};

struct XPVHV {
  HV* xmg_stash;
  MAGIC* xmg_magic;
  STRLEN xhv_keys;
  STRLEN xhv_max;
};

#define SvANY(sv) ((sv)->sv_any)
#define SvFLAGS(sv) ((sv)->sv_flags)
#define SvREFCNT(sv) ((sv)->sv_refcnt)
#define SvTYPE(sv) ((svtype)((sv)->sv_flags & SVTYPEMASK))
#define SvIS_FREED(sv) (((sv)->sv_flags & SVTYPEMASK) == SVTYPEMASK)

#define SvIOK(sv) (SvFLAGS(sv) & SVf_IOK)
#define SvNOK(sv) (SvFLAGS(sv) & SVf_NOK)
#define SvPOK(sv) (SvFLAGS(sv) & SVf_POK)
#define SvROK(sv) (SvFLAGS(sv) & SVf_ROK)
#define SvIOKp(sv) (SvFLAGS(sv) & SVp_IOK)
#define SvNOKp(sv) (SvFLAGS(sv) & SVp_NOK)
#define SvPOKp(sv) (SvFLAGS(sv) & SVp_POK)
#define SvOK(sv) (SvFLAGS(sv) & SVf_OK)
#define SvIsUV(sv) (SvFLAGS(sv) & SVf_IVisUV)
#define SvUTF8(sv) (SvFLAGS(sv) & SVf_UTF8)
#define SvOOK(sv) (SvFLAGS(sv) & SVf_OOK)
#define SvIsCOW(sv) (SvFLAGS(sv) & SVf_IsCOW)
#define SvREADONLY(sv) (SvFLAGS(sv) & (SVf_READONLY | SVf_PROTECT))
#define SvTEMP(sv) (SvFLAGS(sv) & SVs_TEMP)
#define SvOBJECT(sv) (SvFLAGS(sv) & SVs_OBJECT)
#define SvMAGICAL(sv) (SvFLAGS(sv) & SVs_MAGICAL)
#define SvGMAGICAL(sv) (SvFLAGS(sv) & SVs_GMG)
#define SvSMAGICAL(sv) (SvFLAGS(sv) & SVs_SMG)
#define SvRMAGICAL(sv) (SvFLAGS(sv) & SVs_RMG)
#define SvWEAKREF(sv) ((SvFLAGS(sv) & (SVf_ROK | SVf_WEAKREF)) == (SVf_ROK | SVf_WEAKREF))
#define SvTHINKFIRST(sv) (SvFLAGS(sv) & SVf_THINKFIRST)

#define SvMG_BODY(sv) ((XPVMG*)SvANY(sv))
#define SvCUR(sv) (SvMG_BODY(sv)->xpv_cur)
#define SvLEN(sv) (SvMG_BODY(sv)->xpv_len)
#define SvIVX(sv) (SvMG_BODY(sv)->xiv_iv)
#define SvUVX(sv) (SvMG_BODY(sv)->xuv_uv)
#define SvNVX(sv) (SvMG_BODY(sv)->xnv_nv)
#define SvSTASH(sv) (SvMG_BODY(sv)->xmg_stash)
#define SvMAGIC(sv) (SvMG_BODY(sv)->xmg_magic)
#define SvPVX(sv) ((sv)->sv_u.pv)
#define SvRV(sv) ((sv)->sv_u.rv)
#define SvEND(sv) (SvPVX(sv) + SvCUR(sv))

#define SvREFCNT_inc(sv) Zest_sv_newref((SV*)(sv))
#define SvREFCNT_dec(sv) Zest_sv_free((SV*)(sv))

// Immortals live side by side so that one range test recognises them.
extern SV ZS_sv_immortals[4];
#define ZS_sv_undef (ZS_sv_immortals[0])
#define ZS_sv_no (ZS_sv_immortals[1])
#define ZS_sv_yes (ZS_sv_immortals[2])
#define ZS_sv_placeholder (ZS_sv_immortals[3])
inline bool SvIMMORTAL(const SV* sv) { return sv >= &ZS_sv_immortals[0] && sv <= &ZS_sv_immortals[3]; }

// Arena bookkeeping and global clean-up state.
extern SV* ZS_sv_root;
extern SV* ZS_sv_arenaroot;
extern I32 ZS_sv_count;
extern bool ZS_in_clean_objs;
extern bool ZS_in_clean_all;

// Lifetime.
void Zest_sv_free2(SV* sv, U32 refcnt);
inline SV* Zest_sv_newref(SV* sv) {
  if (sv) ++sv->sv_refcnt;
  return sv;
}
inline void Zest_sv_free(SV* sv) {
  if (!sv) return;
  U32 rc = sv->sv_refcnt;
  if (rc > 1)
    sv->sv_refcnt = rc - 1;
  else
    Zest_sv_free2(sv, rc);
}
void Zest_sv_clear(SV* sv);
SV* Zest_sv_2mortal(SV* sv);
SV* Zest_sv_newmortal();
SV* Zest_sv_mortalcopy_flags(SV* sv, U32 flags);
void Zest_sv_replace(SV* sv, SV* nsv);
void Zest_sv_clean_objs();
I32 Zest_sv_clean_all();
void Zest_sv_free_arenas();

// Creation.
SV* Zest_newSV(STRLEN len);
SV* Zest_newSV_type(svtype type);
SV* Zest_newSViv(IV i);
SV* Zest_newSVuv(UV u);
SV* Zest_newSVnv(NV n);
SV* Zest_newSVpv(const char* s, STRLEN len);
SV* Zest_newSVpvn(const char* s, STRLEN len);
SV* Zest_newSVpvn_flags(const char* s, STRLEN len, U32 flags);
SV* Zest_newSVpvn_share(const char* s, I32 len, U32 hash);
SV* Zest_newSVhek(const HEK* hek);
SV* Zest_newSVsv(SV* old);
SV* Zest_newRV(SV* sv);
SV* Zest_newRV_noinc(SV* sv);
SV* Zest_newSVrv(SV* rv, const char* classname);
SV* Zest_newSVpvf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Types and references.
void Zest_sv_upgrade(SV* sv, svtype type);
const char* Zest_sv_reftype(const SV* sv, bool ob);
SV* Zest_sv_ref(SV* dst, const SV* sv, bool ob);
bool Zest_sv_isobject(SV* sv);
bool Zest_sv_isa(SV* sv, const char* name);
SV* Zest_sv_bless(SV* rv, HV* stash);
void Zest_sv_unref_flags(SV* sv, U32 flags);
SV* Zest_sv_rvweaken(SV* sv);
void Zest_sv_add_backref(SV* target, SV* referrer);
void Zest_sv_del_backref(SV* target, SV* referrer);
void Zest_sv_kill_backrefs(SV* target, AV* av);
SV** Zest_sv_get_backrefs(SV* sv);
SV* Zest_sv_setref_pv(SV* rv, const char* classname, void* pv);
SV* Zest_sv_setref_iv(SV* rv, const char* classname, IV iv);
SV* Zest_sv_setref_uv(SV* rv, const char* classname, UV uv);
SV* Zest_sv_setref_nv(SV* rv, const char* classname, NV nv);
SV* Zest_sv_setref_pvn(SV* rv, const char* classname, const char* pv, STRLEN n);

// String buffers and copying.
char* Zest_sv_grow(SV* sv, STRLEN newlen);
void Zest_sv_backoff(SV* sv);
void Zest_sv_chop(SV* sv, const char* ptr);
void Zest_sv_setpvn(SV* sv, const char* ptr, STRLEN len);
void Zest_sv_setpv(SV* sv, const char* ptr);
void Zest_sv_setpvn_mg(SV* sv, const char* ptr, STRLEN len);
void Zest_sv_setpv_mg(SV* sv, const char* ptr);
void Zest_sv_setiv(SV* sv, IV i);
void Zest_sv_setuv(SV* sv, UV u);
void Zest_sv_setnv(SV* sv, NV n);
void Zest_sv_setiv_mg(SV* sv, IV i);
void Zest_sv_setnv_mg(SV* sv, NV n);
void Zest_sv_set_undef(SV* sv);
void Zest_sv_setpvf(SV* sv, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Zest_sv_catpvn_flags(SV* sv, const char* ptr, STRLEN len, U32 flags);
void Zest_sv_catpv(SV* sv, const char* ptr);
void Zest_sv_catsv_flags(SV* dst, SV* src, U32 flags);
void Zest_sv_catsv(SV* dst, SV* src);
void Zest_sv_catpvf(SV* sv, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void Zest_sv_insert_flags(SV* sv, STRLEN offset, STRLEN len, const char* little, STRLEN littlelen,
                          U32 flags);
// Releases the string buffer (shared forms included) and leaves none.
void Zest_sv_free_pv_buffer(SV* sv);
void Zest_sv_usepvn_flags(SV* sv, char* ptr, STRLEN len, U32 flags);
void Zest_sv_setsv_flags(SV* dst, SV* src, U32 flags);
void Zest_sv_setsv(SV* dst, SV* src);
void Zest_sv_setsv_mg(SV* dst, SV* src);
SV* Zest_sv_setsv_cow(SV* dst, SV* src);
void Zest_sv_force_normal_flags(SV* sv, U32 flags);
char* Zest_sv_pvn_force_flags(SV* sv, STRLEN* lenp, U32 flags);
void Zest_sv_sethek(SV* sv, const HEK* hek);
STRLEN Zest_sv_utf8_upgrade_flags_grow(SV* sv, U32 flags, STRLEN extra);
STRLEN Zest_sv_utf8_upgrade(SV* sv);
bool Zest_sv_utf8_downgrade(SV* sv, bool fail_ok);
void Zest_sv_utf8_encode(SV* sv);
bool Zest_sv_utf8_decode(SV* sv);
STRLEN Zest_sv_len(SV* sv);
STRLEN Zest_sv_len_utf8(SV* sv);
// Character offset `uoffset` as a byte offset (clamped to the string);
// with `lenp`, also turns *lenp characters from there into bytes.
STRLEN Zest_sv_pos_u2b_flags(SV* sv, STRLEN uoffset, STRLEN* lenp, U32 flags);
// Byte offset as a character offset.
STRLEN Zest_sv_pos_b2u_flags(SV* sv, STRLEN offset, U32 flags);

// Conversions (string <-> number, truth, comparison).
IV Zest_sv_2iv_flags(SV* sv, U32 flags);
UV Zest_sv_2uv_flags(SV* sv, U32 flags);
NV Zest_sv_2nv_flags(SV* sv, U32 flags);
char* Zest_sv_2pv_flags(SV* sv, STRLEN* lenp, U32 flags);
bool Zest_sv_2bool_flags(SV* sv, U32 flags);
SV* Zest_sv_2num(SV* sv);
void Zest_sv_inc(SV* sv);
void Zest_sv_inc_nomg(SV* sv);
void Zest_sv_dec(SV* sv);
void Zest_sv_dec_nomg(SV* sv);
bool Zest_sv_eq_flags(SV* a, SV* b, U32 flags);
I32 Zest_sv_cmp_flags(SV* a, SV* b, U32 flags);
void Zest_report_uninit(const SV* sv);
int Zest_looks_like_number(SV* sv);
// Set while `local` saves a value, so that reading it gives no warning.
extern bool ZS_localizing;

// Read-only writes raise this message through the error path.
extern const char ZS_no_modify[];
[[noreturn]] void Zest_croak_no_modify();

// Get and set magic hooks (magic records are kept in values/mg.h).
int Zest_mg_get(SV* sv);
int Zest_mg_set(SV* sv);
#define SvGETMAGIC(sv) ((void)(SvGMAGICAL(sv) && Zest_mg_get(sv)))
#define SvSETMAGIC(sv) ((void)(SvSMAGICAL(sv) && Zest_mg_set(sv)))

// Cheap accessors: fast paths for values whose view is already cached.
inline IV SvIV(SV* sv) { return (SvFLAGS(sv) & (SVf_IOK | SVs_GMG)) == SVf_IOK ? SvIVX(sv) : Zest_sv_2iv_flags(sv, SVFL_GMAGIC); }
inline UV SvUV(SV* sv) { return (SvFLAGS(sv) & (SVf_IOK | SVs_GMG)) == SVf_IOK ? SvUVX(sv) : Zest_sv_2uv_flags(sv, SVFL_GMAGIC); }
inline NV SvNV(SV* sv) { return (SvFLAGS(sv) & (SVf_NOK | SVs_GMG)) == SVf_NOK ? SvNVX(sv) : Zest_sv_2nv_flags(sv, SVFL_GMAGIC); }
inline char* SvPV(SV* sv, STRLEN* len) {
  if ((SvFLAGS(sv) & (SVf_POK | SVs_GMG)) == SVf_POK) {
    *len = SvCUR(sv);
    return SvPVX(sv);
  }
  return Zest_sv_2pv_flags(sv, len, SVFL_GMAGIC);
}
inline char* SvPV_nolen(SV* sv) {
  STRLEN len;
  return SvPV(sv, &len);
}
inline bool SvTRUE(SV* sv) {
  if (!sv) return false;
  if ((SvFLAGS(sv) & (SVf_POK | SVs_GMG | SVf_ROK)) == SVf_POK)
    return SvCUR(sv) > 1 || (SvCUR(sv) == 1 && *SvPVX(sv) != '0');
  return Zest_sv_2bool_flags(sv, SVFL_GMAGIC);
}
// Appends bytes; a plain string with room takes them here without a call.
inline void Zest_sv_catpvn(SV* sv, const char* ptr, STRLEN len) {
  if ((SvFLAGS(sv) & (SVf_POK | SVf_THINKFIRST | SVs_GMG)) == SVf_POK) {
    STRLEN cur = SvCUR(sv);
    if (cur + len < SvLEN(sv)) {
      char* end = SvPVX(sv) + cur;
      __builtin_memmove(end, ptr, len);
      end[len] = '\0';
      SvCUR(sv) = cur + len;
      SvFLAGS(sv) &= ~(SVf_OK | SVf_IVisUV) | SVf_POK | SVp_POK;
      return;
    }
  }
  Zest_sv_catpvn_flags(sv, ptr, len, 0);
}

// Forces `sv` into a private, writable plain string.
inline char* SvPV_force(SV* sv, STRLEN* len) {
  if ((SvFLAGS(sv) & (SVf_POK | SVf_THINKFIRST | SVs_GMG)) == SVf_POK) {
    *len = SvCUR(sv);
    return SvPVX(sv);
  }
  return Zest_sv_pvn_force_flags(sv, len, SVFL_GMAGIC);
}

// Magic records: the per-type table, attaching with its duplicate and
// read-only rules, the dispatch that switches a value's magic off while its
// callbacks run, element magic for containers, and the tie callbacks.
#include "values/mg.h"

#include <cstdarg>

#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"
#include "values/av.h"
#include "values/hv.h"

namespace {

// One row per magic type: the table index and the property bits are ORed into a single byte of
// ZS_magic_data.
struct MagicKind {
  char type;
  U8 table;
  U8 props;
};

constexpr U8 RO = MAGIC_READONLY_ACCEPTABLE;
constexpr U8 VAL = MAGIC_VALUE_MAGIC;
constexpr U8 NONE = MAGIC_NO_TABLE;

constexpr MagicKind kMagicKinds[] = {
    {ZEST_MAGIC_sv, want_vtbl_sv, 0},
    {ZEST_MAGIC_arylen, want_vtbl_arylen, VAL},
    {ZEST_MAGIC_rhash, NONE, VAL},
    {ZEST_MAGIC_debugvar, want_vtbl_debugvar, 0},
    {ZEST_MAGIC_pos, want_vtbl_pos, VAL},
    {ZEST_MAGIC_symtab, NONE, VAL},
    {ZEST_MAGIC_backref, want_vtbl_backref, VAL | RO},
    {ZEST_MAGIC_arylen_p, want_vtbl_arylen_p, VAL},
    {ZEST_MAGIC_bm, want_vtbl_regexp, VAL | RO},
    {ZEST_MAGIC_overload_table, want_vtbl_ovrld, VAL},
    {ZEST_MAGIC_regdata, want_vtbl_regdata, 0},
    {ZEST_MAGIC_regdatum, want_vtbl_regdatum, 0},
    {ZEST_MAGIC_env, want_vtbl_env, 0},
    {ZEST_MAGIC_envelem, want_vtbl_envelem, 0},
    {ZEST_MAGIC_fm, want_vtbl_regexp, VAL | RO},
    {ZEST_MAGIC_regex_global, want_vtbl_mglob, VAL | RO},
    {ZEST_MAGIC_hints, want_vtbl_hints, 0},
    {ZEST_MAGIC_hintselem, want_vtbl_hintselem, 0},
    {ZEST_MAGIC_isa, want_vtbl_isa, 0},
    {ZEST_MAGIC_isaelem, want_vtbl_isaelem, 0},
    {ZEST_MAGIC_nkeys, want_vtbl_nkeys, VAL},
    {ZEST_MAGIC_dbfile, NONE, 0},
    {ZEST_MAGIC_dbline, want_vtbl_dbline, 0},
    {ZEST_MAGIC_shared, NONE, 0},
    {ZEST_MAGIC_shared_scalar, NONE, 0},
    {ZEST_MAGIC_collxfrm, want_vtbl_collxfrm, VAL},
    {ZEST_MAGIC_tied, want_vtbl_pack, 0},
    {ZEST_MAGIC_tiedelem, want_vtbl_packelem, 0},
    {ZEST_MAGIC_tiedscalar, want_vtbl_packelem, 0},
    {ZEST_MAGIC_qr, want_vtbl_regexp, VAL | RO},
    {ZEST_MAGIC_sig, NONE, 0},
    {ZEST_MAGIC_sigelem, want_vtbl_sigelem, 0},
    {ZEST_MAGIC_taint, want_vtbl_taint, VAL},
    {ZEST_MAGIC_uvar, want_vtbl_uvar, 0},
    {ZEST_MAGIC_uvar_elem, NONE, 0},
    {'V', NONE, VAL},  // version-string text
    {ZEST_MAGIC_vec, want_vtbl_vec, VAL},
    {ZEST_MAGIC_utf8, want_vtbl_utf8, VAL},
    {ZEST_MAGIC_substr, want_vtbl_substr, VAL},
    {ZEST_MAGIC_defelem, want_vtbl_defelem, VAL},
    {ZEST_MAGIC_lvref, want_vtbl_lvref, VAL},
    {ZEST_MAGIC_checkcall, want_vtbl_checkcall, VAL | RO},
    {ZEST_MAGIC_ext, NONE, RO},
};

struct MagicData {
  U8 bytes[256];
};

// Every one of the 256 bytes starts as MAGIC_UNKNOWN, so any type absent from kMagicKinds is
// rejected by Zest_sv_magic.
constexpr MagicData build_magic_data() {
  MagicData data{};
  for (U8& b : data.bytes) b = MAGIC_UNKNOWN;
  for (const MagicKind& kind : kMagicKinds) data.bytes[static_cast<U8>(kind.type)] = kind.table | kind.props;
  return data;
}

constexpr MagicData kMagicData = build_magic_data();

// Values below SVt_PVMG have no magic slot, so they are treated as having an empty chain.
inline MAGIC* chain_of(const SV* sv) { return SvTYPE(sv) >= SVt_PVMG ? SvMAGIC(sv) : nullptr; }

inline bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
// Correct only for 'A' to 'Z'; the caller checks is_upper first.
inline char to_lower(char c) { return static_cast<char>(c + ('a' - 'A')); }

}  // namespace

// Expands the compile-time table into 4 × 64 entries, so ZS_magic_data is a plain constant array.
const U8 ZS_magic_data[256] = {
#define ROW(i) kMagicData.bytes[i]
#define ROW8(i) ROW(i), ROW(i + 1), ROW(i + 2), ROW(i + 3), ROW(i + 4), ROW(i + 5), ROW(i + 6), ROW(i + 7)
#define ROW64(i) ROW8(i), ROW8(i + 8), ROW8(i + 16), ROW8(i + 24), ROW8(i + 32), ROW8(i + 40), ROW8(i + 48), ROW8(i + 56)
    ROW64(0), ROW64(64), ROW64(128), ROW64(192),
#undef ROW64
#undef ROW8
#undef ROW
};

// Stays null until set from elsewhere; Zest_magic_methcall croaks while it is null.
Zest_tie_method_call_t ZS_tie_method_call = nullptr;

// ---------------------------------------------------------------------------
// Attaching and finding

MAGIC* Zest_sv_magicext(SV* sv, SV* obj, int how, const MGVTBL* vtbl, const char* name, I32 namlen) {
  if (SvTYPE(sv) < SVt_PVMG) Zest_sv_upgrade(sv, SVt_PVMG);
  MAGIC* mg = Zest_new_zeroed<MAGIC>(1);
  // New records go to the head of the chain, so Zest_mg_find returns the most recently attached
  // record of a type.
  mg->mg_moremagic = SvMAGIC(sv);
  SvMAGIC(sv) = mg;
  // The array of `$#array` and package extras are not counted: they own
  // the value this record hangs from.
  if (obj && obj != sv && how != ZEST_MAGIC_arylen && how != ZEST_MAGIC_symtab) {
    mg->mg_obj = SvREFCNT_inc(obj);
    mg->mg_flags |= MGf_REFCOUNTED;
  } else {
    mg->mg_obj = obj;
  }
  mg->mg_type = static_cast<char>(how);
  mg->mg_len = namlen;
  // The name is handled by namlen: a positive length copies the bytes, HEf_SVKEY means `name` is a
  // scalar that gets counted, and any other length stores the pointer uncopied; free_one undoes
  // exactly these cases.
  if (name) {
    if (namlen > 0)
      mg->mg_ptr = Zest_savepvn(name, namlen);
    else if (namlen == HEf_SVKEY)
      mg->mg_ptr = reinterpret_cast<char*>(SvREFCNT_inc(reinterpret_cast<SV*>(const_cast<char*>(name))));
    else
      mg->mg_ptr = const_cast<char*>(name);
  }
  mg->mg_virtual = vtbl;
  // Recomputes the get, set and clear flags from the whole chain.
  Zest_mg_magical(sv);
  return mg;
}

const MGVTBL* Zest_magic_vtable(int type) {
  const U8 data = ZS_magic_data[static_cast<U8>(type)];
  const U8 table = data & 0x1f;
  // Null both for unknown types and for types listed with no table.
  return (data & MAGIC_UNKNOWN) || table == MAGIC_NO_TABLE ? nullptr : ZS_magic_vtables[table];
}

MAGIC* Zest_sv_magic(SV* sv, SV* obj, int how, const char* name, I32 namlen) {
  const U8 data = ZS_magic_data[static_cast<U8>(how)];
  if (data & MAGIC_UNKNOWN) Zest_croak("Don't know how to handle magic of type \\%o", static_cast<unsigned>(how & 0xff));
  // Types marked read-only-acceptable may be attached to read-only values; any other type croaks.
  if (SvREADONLY(sv) && !(data & MAGIC_READONLY_ACCEPTABLE)) Zest_croak_no_modify();
  // Duplicates are never added: the existing record is returned, and for taint its bit 0 is set
  // again.
  if (MAGIC* existing = Zest_mg_find(sv, how)) {
    if (how == ZEST_MAGIC_taint) existing->mg_len |= 1;
    return existing;
  }
  if (SvUTF8(sv)) {
    // Positions of UTF-8 strings are kept in characters from here on.
    MAGIC* pos = Zest_mg_find(sv, ZEST_MAGIC_regex_global);
    // A byte position set by a match is converted once to characters and loses MGf_BYTES, so it is
    // not converted twice.
    if (pos && pos->mg_len > 0 && (pos->mg_flags & MGf_BYTES)) {
      pos->mg_len = static_cast<I32>(Zest_sv_pos_b2u_flags(sv, pos->mg_len, 0));
      pos->mg_flags &= ~MGf_BYTES;
    }
  }
  MAGIC* mg = Zest_sv_magicext(sv, obj, how, Zest_magic_vtable(how), name, namlen);
  if (how == ZEST_MAGIC_taint) mg->mg_len = 1;
  // Types whose behaviour lives elsewhere are always seen by the clear path.
  if (how == ZEST_MAGIC_dbfile || how == ZEST_MAGIC_ext) SvFLAGS(sv) |= SVs_RMG;
  return mg;
}

MAGIC* Zest_mg_find(const SV* sv, int type) {
  if (!sv || SvTYPE(sv) < SVt_PVMG) return nullptr;
  for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_moremagic)
    if (mg->mg_type == type) return mg;
  return nullptr;
}

MAGIC* Zest_mg_findext(const SV* sv, int type, const MGVTBL* vtbl) {
  if (!sv || SvTYPE(sv) < SVt_PVMG) return nullptr;
  for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_moremagic)
    if (mg->mg_type == type && mg->mg_virtual == vtbl) return mg;
  return nullptr;
}

void Zest_mg_magical(SV* sv) {
  // The flags are rebuilt from scratch; when no record has get or set, RMG is set anyway so the
  // value still counts as magical. For example, a chain holding only a record without a table ends
  // with RMG alone.
  SvFLAGS(sv) &= ~SVs_MAGICAL;
  if (SvTYPE(sv) < SVt_PVMG || !SvMAGIC(sv)) return;
  for (MAGIC* mg = SvMAGIC(sv); mg; mg = mg->mg_moremagic) {
    const MGVTBL* vt = mg->mg_virtual;
    if (vt && vt->svt_get && !(mg->mg_flags & MGf_GSKIP)) SvFLAGS(sv) |= SVs_GMG;
    if (vt && vt->svt_set) SvFLAGS(sv) |= SVs_SMG;
    if (vt && vt->svt_clear) SvFLAGS(sv) |= SVs_RMG;
  }
  if (!(SvFLAGS(sv) & (SVs_GMG | SVs_SMG))) SvFLAGS(sv) |= SVs_RMG;
}

namespace {

void free_one(SV* sv, MAGIC* mg) {
  // The free callback runs first, while mg_ptr and mg_obj are still valid.
  if (mg->mg_virtual && mg->mg_virtual->svt_free) mg->mg_virtual->svt_free(sv, mg);
  // For regex_global, mg_len holds a position, not a length, so its pointer is never freed here;
  // the UTF-8 cache pointer is freed whatever its length.
  if (mg->mg_ptr && mg->mg_type != ZEST_MAGIC_regex_global) {
    if (mg->mg_len > 0 || mg->mg_type == ZEST_MAGIC_utf8)
      Zest_safesysfree(mg->mg_ptr);
    else if (mg->mg_len == HEf_SVKEY)
      SvREFCNT_dec(reinterpret_cast<SV*>(mg->mg_ptr));
  }
  if (mg->mg_flags & MGf_REFCOUNTED) SvREFCNT_dec(mg->mg_obj);
  Zest_safesysfree(mg);
}

// Unlinks and frees the records `match` selects.
template <typename Match>
void remove_records(SV* sv, Match match) {
  if (SvTYPE(sv) < SVt_PVMG) return;
  // Walking through the link pointer lets the head be unlinked without a special case.
  MAGIC** link = &SvMAGIC(sv);
  while (MAGIC* mg = *link) {
    if (match(mg)) {
      *link = mg->mg_moremagic;
      free_one(sv, mg);
    } else {
      link = &mg->mg_moremagic;
    }
  }
  Zest_mg_magical(sv);
}

}  // namespace

int Zest_mg_free(SV* sv) {
  if (SvTYPE(sv) < SVt_PVMG) return 0;
  // Each record is popped from the head before it is freed, so a free callback sees a chain
  // without it.
  while (MAGIC* mg = SvMAGIC(sv)) {
    SvMAGIC(sv) = mg->mg_moremagic;
    free_one(sv, mg);
  }
  SvFLAGS(sv) &= ~SVs_MAGICAL;
  return 0;
}

int Zest_sv_unmagic(SV* sv, int type) {
  remove_records(sv, [type](const MAGIC* mg) { return mg->mg_type == type; });
  return 0;
}

int Zest_sv_unmagicext(SV* sv, int type, const MGVTBL* vtbl) {
  remove_records(sv, [type, vtbl](const MAGIC* mg) { return mg->mg_type == type && mg->mg_virtual == vtbl; });
  return 0;
}

int Zest_mg_free_type(SV* sv, int type) { return Zest_sv_unmagic(sv, type); }

// ---------------------------------------------------------------------------
// Dispatch.  While callbacks run, the value's magic and read-only flags are
// off (so a callback may assign to it without recursion) and it holds an
// extra count; a scope puts both back even when a callback dies.

namespace {

constexpr U32 kSavedFlags = SVs_MAGICAL | SVf_READONLY | SVf_PROTECT;

struct MagicSave {
  SV* sv;
  U32 flags;
  bool recompute;
};

// Runs at scope exit, including unwinding after a die. The value is released last because that
// release may free it.
void restore_magic(void* p) {
  MagicSave* save = static_cast<MagicSave*>(p);
  SV* sv = save->sv;
  SvFLAGS(sv) |= save->flags & (SVf_READONLY | SVf_PROTECT);
  if (save->recompute)
    Zest_mg_magical(sv);
  else
    SvFLAGS(sv) |= save->flags & SVs_MAGICAL;
  Zest_safesysfree(save);
  SvREFCNT_dec(sv);
}

// The value gets an extra count, and its flags are cleared until the destructor registered in the
// current scope runs; callers therefore wrap it in ENTER and LEAVE.
MagicSave* save_magic(SV* sv) {
  MagicSave* save = Zest_new_zeroed<MagicSave>(1);
  save->sv = SvREFCNT_inc(sv);
  save->flags = SvFLAGS(sv) & kSavedFlags;
  SvFLAGS(sv) &= ~kSavedFlags;
  Zest_save_destructor_x(restore_magic, save);
  return save;
}

}  // namespace

int Zest_mg_get(SV* sv) {
  if (!chain_of(sv)) return 0;
  ENTER;
  MagicSave* save = nullptr;
  MAGIC* const first_head = SvMAGIC(sv);
  MAGIC* stop = nullptr;  // while processing records added by callbacks: the old head
  MAGIC* mg = first_head;
  while (mg) {
    const MGVTBL* vt = mg->mg_virtual;
    if (!(mg->mg_flags & MGf_GSKIP) && vt && vt->svt_get) {
      // The save is taken lazily, and a taint record alone does not take one.
      if (!save && mg->mg_type != ZEST_MAGIC_taint) save = save_magic(sv);
      vt->svt_get(sv, mg);
      // A count of 1 means only the save's own count is left, so the remaining callbacks are
      // skipped.
      if (save && SvREFCNT(sv) == 1) break;  // the callback dropped the value
      if (mg->mg_flags & MGf_GSKIP) save->recompute = true;
    } else if (mg->mg_type == ZEST_MAGIC_utf8) {
      Zest_utf8_cache_reset(mg);
    }
    mg = mg->mg_moremagic;
    if (stop && mg == stop) break;
    // Callbacks that attach records push them before the old head. Once the end is reached, only
    // those new records are processed, stopping at the old head. For example, with A→B, if A's
    // callback adds C, then after B the walk runs C and stops at A.
    if (!mg && !stop && SvMAGIC(sv) != first_head) {
      stop = first_head;
      mg = SvMAGIC(sv);
      SvFLAGS(sv) &= ~SVs_MAGICAL;  // attaching them switched magic back on
      if (save) save->recompute = true;
    }
  }
  LEAVE;
  return 0;
}

int Zest_mg_set(SV* sv) {
  if (!chain_of(sv)) return 0;
  ENTER;
  MagicSave* save = save_magic(sv);
  for (MAGIC* mg = SvMAGIC(sv); mg;) {
    // The next record is read before the callback, so a callback that frees its own record does
    // not break the walk.
    MAGIC* next = mg->mg_moremagic;
    if (mg->mg_flags & MGf_GSKIP) {
      // Clearing GSKIP lets the next get run every get callback again, so the flags must be
      // recomputed.
      mg->mg_flags &= ~MGf_GSKIP;
      save->recompute = true;
    }
    if (mg->mg_virtual && mg->mg_virtual->svt_set) mg->mg_virtual->svt_set(sv, mg);
    mg = next;
  }
  LEAVE;
  return 0;
}

U32 Zest_mg_length(SV* sv) {
  for (MAGIC* mg = chain_of(sv); mg; mg = mg->mg_moremagic) {
    // Only the first record with a length callback is consulted; without one, the UTF-8 character
    // length is used.
    if (mg->mg_virtual && mg->mg_virtual->svt_len) {
      ENTER;
      save_magic(sv);
      U32 len = mg->mg_virtual->svt_len(sv, mg);
      LEAVE;
      return len;
    }
  }
  return static_cast<U32>(Zest_sv_len_utf8(sv));
}

I32 Zest_mg_size(SV* sv) {
  for (MAGIC* mg = chain_of(sv); mg; mg = mg->mg_moremagic) {
    if (mg->mg_virtual && mg->mg_virtual->svt_len) {
      ENTER;
      save_magic(sv);
      I32 len = static_cast<I32>(mg->mg_virtual->svt_len(sv, mg));
      LEAVE;
      return len;
    }
  }
  // Returns the last index, as length callbacks do for arrays; any other type without a length
  // callback croaks.
  if (SvTYPE(sv) == SVt_PVAV) return static_cast<I32>(AvFILLp(sv));
  Zest_croak("%s", "Size magic not implemented");
}

int Zest_mg_clear(SV* sv) {
  if (!chain_of(sv)) return 0;
  ENTER;
  save_magic(sv);
  for (MAGIC* mg = SvMAGIC(sv); mg;) {
    MAGIC* next = mg->mg_moremagic;
    if (mg->mg_virtual && mg->mg_virtual->svt_clear) mg->mg_virtual->svt_clear(sv, mg);
    mg = next;
  }
  LEAVE;
  return 0;
}

int Zest_mg_copy(SV* sv, SV* nsv, const char* key, I32 klen) {
  int count = 0;
  for (MAGIC* mg = chain_of(sv); mg; mg = mg->mg_moremagic) {
    const MGVTBL* vt = mg->mg_virtual;
    // Records marked MGf_COPY use their own callback. Otherwise every uppercase type except uvar
    // becomes its lowercase element type on `nsv`, keyed by `key`; the tie object comes from
    // Zest_tied_obj, and regdata records with an object point at the container itself.
    if ((mg->mg_flags & MGf_COPY) && vt && vt->svt_copy) {
      count += vt->svt_copy(sv, mg, nsv, key, klen);
    } else if (is_upper(mg->mg_type) && mg->mg_type != ZEST_MAGIC_uvar) {
      SV* obj = mg->mg_type == ZEST_MAGIC_tied ? Zest_tied_obj(sv, mg)
                : (mg->mg_type == ZEST_MAGIC_regdata && mg->mg_obj) ? sv
                                                                     : mg->mg_obj;
      Zest_sv_magic(nsv, obj, to_lower(mg->mg_type), key, klen);
      ++count;
    }
  }
  return count;
}

void Zest_mg_localize(SV* sv, SV* nsv, bool setmagic) {
  if (SvTYPE(nsv) < SVt_PVMG) Zest_sv_upgrade(nsv, SVt_PVMG);
  for (MAGIC* mg = chain_of(sv); mg; mg = mg->mg_moremagic) {
    // Value magic belongs to the old value and is not carried into the localized copy.
    if (ZS_magic_data[static_cast<U8>(mg->mg_type)] & MAGIC_VALUE_MAGIC) continue;
    const MGVTBL* vt = mg->mg_virtual;
    if ((mg->mg_flags & MGf_LOCAL) && vt && vt->svt_local)
      vt->svt_local(nsv, mg);
    else
      Zest_sv_magicext(nsv, mg->mg_obj, mg->mg_type, vt, mg->mg_ptr, mg->mg_len);
  }
  if (SvTYPE(nsv) >= SVt_PVMG && SvMAGIC(nsv)) {
    SvFLAGS(nsv) |= SvFLAGS(sv) & (SVf_READONLY | SVf_PROTECT);
    Zest_mg_magical(nsv);
    if (setmagic) {
      bool saved = ZS_localizing;
      // ZS_localizing is raised only for this set call and then restored, so set callbacks can
      // tell that localizing caused it.
      ZS_localizing = true;
      Zest_mg_set(nsv);
      ZS_localizing = saved;
    }
  }
}

// ---------------------------------------------------------------------------
// Ties

SV* Zest_tied_obj(SV* sv, const MAGIC* mg) {
  // Without a stored object, the tie object is a mortal reference to the tied value itself.
  return mg->mg_obj ? mg->mg_obj : Zest_sv_2mortal(Zest_newRV(sv));
}

SV* Zest_tied_element(SV* container, const char* key, I32 klen) {
  SV* elem = Zest_sv_newmortal();
  Zest_sv_upgrade(elem, SVt_PVLV);
  // Copying the container's magic with the key turns its tied magic into tiedelem magic on the new
  // element.
  Zest_mg_copy(container, elem, key, klen);
  LvTYPE(elem) = 't';
  LvTARG(elem) = elem;  // the slot handed back to callers wanting one
  return elem;
}

SV* Zest_magic_methcall(SV* sv, const MAGIC* mg, const char* method, U32 flags, U32 argc, ...) {
  if (!ZS_tie_method_call) Zest_croak("Can't call method \"%s\" of a tied value: no subroutine calls yet", method);
  SV* args[8];
  if (argc > sizeof args / sizeof args[0]) Zest_croak("panic: too many tie method arguments (%u)", argc);
  va_list ap;
  va_start(ap, argc);
  // MCF_UNDEF_FILL passes undef for every argument and reads nothing from the variable list; at
  // most 8 arguments are accepted.
  for (U32 i = 0; i < argc; ++i) args[i] = (flags & MCF_UNDEF_FILL) ? &ZS_sv_undef : va_arg(ap, SV*);
  va_end(ap);
  SV* result = ZS_tie_method_call(Zest_tied_obj(sv, mg), method, flags, argc, args);
  return (flags & MCF_DISCARD) ? nullptr : result;
}

namespace {

// The key of a tied element: a counted scalar (hashes), or the index
// (arrays); tied scalars have none.
SV* element_key(const MAGIC* mg) {
  // A HEf_SVKEY key is returned as stored. Other byte keys become a mortal string, and with no
  // pointer mg_len holds the array index, returned as a mortal integer.
  if (mg->mg_type != ZEST_MAGIC_tiedelem) return nullptr;
  if (mg->mg_ptr) {
    if (mg->mg_len == HEf_SVKEY) return reinterpret_cast<SV*>(mg->mg_ptr);
    return Zest_sv_2mortal(Zest_newSVpvn(mg->mg_ptr, mg->mg_len));
  }
  return Zest_sv_2mortal(Zest_newSViv(mg->mg_len));
}

// Calls `method` with the element's key (if any) and puts its result into `sv`.
int methpack(SV* sv, MAGIC* mg, const char* method) {
  SV* key = element_key(mg);
  SV* ret = key ? Zest_magic_methcall(sv, mg, method, 0, 1, key) : Zest_magic_methcall(sv, mg, method, 0, 0);
  // A null result, for example from a discarded call, leaves `sv` unchanged.
  if (ret) Zest_sv_setsv(sv, ret);
  return 0;
}

int magic_getpack(SV* sv, MAGIC* mg) { return methpack(sv, mg, "FETCH"); }

int magic_setpack(SV* sv, MAGIC* mg) {
  SV* key = element_key(mg);
  // Hash and array elements pass the key and the value to STORE; a tied scalar passes only the
  // value.
  if (key)
    Zest_magic_methcall(sv, mg, "STORE", MCF_DISCARD, 2, key, sv);
  else
    Zest_magic_methcall(sv, mg, "STORE", MCF_DISCARD, 1, sv);
  return 0;
}

int magic_clearpack(SV* sv, MAGIC* mg) {
  // A tied scalar has no element to delete, so clearing it makes no call.
  if (mg->mg_type == ZEST_MAGIC_tiedscalar) return 0;
  return methpack(sv, mg, "DELETE");
}

// An element fetched from a tied array points its lvalue target at
// itself (the slot handed back); it must not be released with the value.
int magic_freepack(SV* sv, MAGIC*) {
  if (SvTYPE(sv) == SVt_PVLV && LvTARG(sv) == sv) LvTARG(sv) = nullptr;
  return 0;
}

U32 magic_sizepack(SV* sv, MAGIC* mg) {
  SV* ret = Zest_magic_methcall(sv, mg, "FETCHSIZE", 0, 0);
  IV size = ret ? SvIV(ret) : 0;
  if (size < 0) Zest_croak("%s", "FETCHSIZE returned a negative value");
  // Returns the last index, not the count. FETCHSIZE 3 gives 2, and 0 gives -1 wrapped to U32,
  // which Zest_mg_size turns back into -1.
  return static_cast<U32>(size - 1);
}

int magic_wipepack(SV* sv, MAGIC* mg) {
  Zest_magic_methcall(sv, mg, "CLEAR", MCF_DISCARD, 0);
  return 0;
}

// `$#array`: the record's object is the array (uncounted; cleared when the
// array goes away).
int magic_getarylen(SV* sv, MAGIC* mg) {
  // A null object means the array has gone, and `$#array` then reads undef.
  if (mg->mg_obj)
    Zest_sv_setiv(sv, static_cast<IV>(Zest_av_len(static_cast<AV*>(mg->mg_obj))));
  else
    Zest_sv_set_undef(sv);
  return 0;
}

int magic_setarylen(SV* sv, MAGIC* mg) {
  // Assigning to `$#array` resizes the array to the new last index.
  if (mg->mg_obj) Zest_av_fill(static_cast<AV*>(mg->mg_obj), SvIV(sv));
  return 0;
}

int magic_cleararylen_p(SV*, MAGIC* mg) {
  mg->mg_len = 0;  // the `each` position
  return 0;
}

// The object of this record is the `$#array` scalar; its uncounted pointer back to the array is
// cut so it cannot reach a freed array.
int magic_freearylen_p(SV*, MAGIC* mg) {
  if (mg->mg_obj)
    if (MAGIC* len = Zest_mg_find(mg->mg_obj, ZEST_MAGIC_arylen)) len->mg_obj = nullptr;
  return 0;
}

}  // namespace

bool Zest_magic_existspack(SV* sv, const MAGIC* mg) {
  SV* key = element_key(mg);
  // False when the call returns nothing.
  SV* ret = Zest_magic_methcall(sv, mg, "EXISTS", 0, 1, key);
  return ret && SvTRUE(ret);
}

SV* Zest_magic_nextpack(SV* sv, const MAGIC* mg, SV* key) {
  // A null key starts iteration with FIRSTKEY; otherwise NEXTKEY gets the previous key. An
  // undefined result ends the iteration and gives null.
  SV* ret = key ? Zest_magic_methcall(sv, mg, "NEXTKEY", 0, 1, key) : Zest_magic_methcall(sv, mg, "FIRSTKEY", 0, 0);
  if (ret) SvGETMAGIC(ret);
  return ret && SvOK(ret) ? ret : nullptr;
}

SV* Zest_magic_scalarpack(HV* hv, const MAGIC* mg) { return Zest_magic_methcall(hv, mg, "SCALAR", 0, 0); }

// The pack table fills only the length and clear slots: the size comes from FETCHSIZE and clearing
// calls CLEAR.
const MGVTBL ZS_vtbl_pack = {nullptr, nullptr, magic_sizepack, magic_wipepack, nullptr, nullptr, nullptr, nullptr};
const MGVTBL ZS_vtbl_packelem = {magic_getpack, magic_setpack, nullptr, magic_clearpack, magic_freepack,
                                 nullptr,       nullptr,       nullptr};
const MGVTBL ZS_vtbl_arylen = {magic_getarylen, magic_setarylen, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const MGVTBL ZS_vtbl_arylen_p = {nullptr, nullptr, nullptr, magic_cleararylen_p, magic_freearylen_p,
                                 nullptr, nullptr, nullptr};

// In MagicVtblId order; the kinds other modules serve are null here.
const MGVTBL* ZS_magic_vtables[magic_vtable_max] = {
    nullptr, &ZS_vtbl_arylen, nullptr, nullptr, nullptr, &ZS_vtbl_arylen_p,  // sv .. arylen_p
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,                    // regexp .. envelem
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,                    // mglob .. nkeys
    nullptr, nullptr, &ZS_vtbl_pack, &ZS_vtbl_packelem, nullptr, nullptr,    // dbline .. taint
    nullptr, nullptr, &ZS_vtbl_utf8, nullptr, nullptr, nullptr, nullptr,     // uvar .. checkcall
};

// ---------------------------------------------------------------------------
// `$#array` and the array iterator

namespace {

MAGIC* arylen_p_record(AV* av) {
  // Each array has at most one such record, created on first use.
  if (MAGIC* mg = Zest_mg_find(av, ZEST_MAGIC_arylen_p)) return mg;
  return Zest_sv_magicext(av, nullptr, ZEST_MAGIC_arylen_p, &ZS_vtbl_arylen_p, nullptr, 0);
}

}  // namespace

SV** Zest_av_arylen_p(AV* av) {
  MAGIC* mg = arylen_p_record(av);
  // The `$#array` scalar is made once; its arylen record points back at the array uncounted, while
  // this record owns the scalar through MGf_REFCOUNTED, so free_one releases it.
  if (!mg->mg_obj) {
    SV* len = Zest_newSV(0);
    Zest_sv_magic(len, av, ZEST_MAGIC_arylen, nullptr, 0);
    mg->mg_obj = len;
    mg->mg_flags |= MGf_REFCOUNTED;
  }
  return &mg->mg_obj;
}

IV* Zest_av_iter_p(AV* av) {
  // The iterator lives in the record's mg_len, and the static_assert makes sure the IV view covers
  // exactly that field; clearing the array resets it through magic_cleararylen_p.
  static_assert(sizeof(IV) == sizeof(I32));
  return reinterpret_cast<IV*>(&arylen_p_record(av)->mg_len);
}

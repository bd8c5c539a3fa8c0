/*
 * Keeps the compile-time pads: for each sub, an array of value slots plus a parallel, refcounted
 * list of names whose sequence ranges say in which statements each lexical is visible. The ZS_
 * globals describe the pad being compiled. Zest_pad_new installs a fresh padlist, optionally
 * saving the old state on the save stack. pad_add_name_pvn declares names as pending,
 * Zest_intro_my opens them, and Zest_pad_leavemy closes them at block end. Zest_pad_findmy_pvn
 * searches names newest first and captures variables from enclosing subs through CvOUTSIDE as
 * PN_OUTER entries. ZS_curpad is re-read after every store, and check_curpad panics if it no
 * longer equals AvARRAY(ZS_comppad).
 */
#include "compiler/pad.h"

#include <cstring>

#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/pp.h"
#include "runtime/stacks.h"
#include "values/hv.h"

PAD* ZS_comppad = nullptr;
PADNAMELIST* ZS_comppad_name = nullptr;
// Name fill recorded by the last Zest_intro_my or full block start; Zest_pad_leavemy closes only
// the names above it.
I32 ZS_comppad_name_fill = 0;
// Lower bound for the duplicate-declaration scan, so names of enclosing blocks are not reported as
// masked.
I32 ZS_comppad_name_floor = 0;
// Last temporary slot handed out; the next search starts one above it.
PADOFFSET ZS_padix = 0;
PADOFFSET ZS_constpadix = 0;
PADOFFSET ZS_padix_floor = 0;
// Inclusive range of names declared but not yet introduced; 0 means nothing is pending.
I32 ZS_min_intro_pending = 0;
I32 ZS_max_intro_pending = 0;
bool ZS_pad_reset_pending = false;
// Current statement sequence; each increment skips PAD_SEQ_PENDING so real sequences never equal
// the sentinel.
U32 ZS_cop_seqmax = 1;
U32 ZS_padlist_generation = 1;

namespace {

PADNAMELIST* new_namelist() {
  PADNAMELIST* l = static_cast<PADNAMELIST*>(Zest_calloc(1, sizeof(PADNAMELIST)));
  // With max 7 the array holds 8 entries, indexes 0 through 7; fill starts at 0 from calloc.
  l->max = 7;
  l->names = static_cast<PADNAME**>(Zest_calloc(size_t(l->max + 1), sizeof(PADNAME*)));
  l->refcount = 1;
  return l;
}

void padname_free(PADNAME* pn) {
  if (!pn || --pn->refcount > 0) return;
  Zest_mfree(pn->name);
  Zest_mfree(pn);
}

void namelist_store(PADNAMELIST* l, ptrdiff_t ix, PADNAME* pn) {
  if (ix > l->max) {
    // Grows to ix*1.5+8: storing at 10 with max 7 gives max 23 and zeroes entries 8 through 23.
    ptrdiff_t max = ix + ix / 2 + 8;
    l->names = static_cast<PADNAME**>(Zest_realloc(l->names, size_t(max + 1) * sizeof(PADNAME*)));
    memset(l->names + l->max + 1, 0, size_t(max - l->max) * sizeof(PADNAME*));
    l->max = max;
  }
  // Any name already at this index loses its reference from the list.
  padname_free(l->names[ix]);
  l->names[ix] = pn;
  if (ix > l->fill) l->fill = ix;
}

void namelist_free(PADNAMELIST* l) {
  // Name lists can be shared by cloned padlists, so only the last release frees the names.
  if (!l || --l->refcount > 0) return;
  for (ptrdiff_t i = 0; i <= l->fill; ++i) padname_free(l->names[i]);
  Zest_mfree(l->names);
  Zest_mfree(l);
}

void check_curpad(const char* what) {
  if (ZS_comppad && AvARRAY(ZS_comppad) != ZS_curpad)
    Zest_croak("panic: %s, %p!=%p", what, static_cast<void*>(AvARRAY(ZS_comppad)), static_cast<void*>(ZS_curpad));
}

SV* slot_value(PADOFFSET po) {
  // Fetching with create may extend the pad array, so the cached ZS_curpad is refreshed before
  // returning.
  SV** svp = Zest_av_fetch(ZS_comppad, ptrdiff_t(po), true);
  ZS_curpad = AvARRAY(ZS_comppad);
  return *svp;
}

// Does the name's scope contain statement sequence number `seq`?
bool in_scope(const PADNAME* pn, U32 seq) {
  // A pending name has not reached its introducing statement and is invisible.
  if (pn->seq_low == PAD_SEQ_PENDING) return false;
  // An open range is tested by signed difference so wraparound of the counter still works.
  if (pn->seq_high == PAD_SEQ_PENDING) return I32(seq - pn->seq_low) > 0;
  // A wrapped range: with low 4000000000 and high 3, both seq 4000000001 and seq 2 are inside.
  if (pn->seq_low > pn->seq_high) return seq > pn->seq_low || seq <= pn->seq_high;
  // Low is exclusive: low 5 and high 9 cover statements 6 through 9.
  return pn->seq_low < seq && seq <= pn->seq_high;
}

}  // namespace

void Zest_pad_new(int flags) {
  if (flags & PADNEW_SAVE) {
    Zest_save_vptr(&ZS_comppad);
    Zest_save_vptr(&ZS_comppad_name);
    Zest_save_vptr(&ZS_curpad);
    Zest_save_I32(&ZS_comppad_name_fill);
    Zest_save_I32(&ZS_comppad_name_floor);
    Zest_save_I32(reinterpret_cast<I32*>(&ZS_padix));
    Zest_save_I32(reinterpret_cast<I32*>(&ZS_constpadix));
    Zest_save_I32(reinterpret_cast<I32*>(&ZS_padix_floor));
    Zest_save_I32(&ZS_min_intro_pending);
    Zest_save_I32(&ZS_max_intro_pending);
    if (flags & PADNEW_SAVESUB) Zest_save_bool(&ZS_pad_reset_pending);
  }
  PADLIST* padlist = static_cast<PADLIST*>(Zest_calloc(1, sizeof(PADLIST)));
  padlist->id = ZS_padlist_generation++;
  // A clone shares the current name list and takes a reference; otherwise the list starts empty.
  if (flags & PADNEW_CLONE) {
    padlist->names = ZS_comppad_name;
    ++padlist->names->refcount;
  } else {
    padlist->names = new_namelist();
  }
  padlist->max = 1;
  // Only pads[1] is used; pads[0] stays null.
  padlist->pads = static_cast<PAD**>(Zest_calloc(2, sizeof(PAD*)));
  PAD* pad = Zest_newAV();
  // Slot 0 is reserved, so real offsets start at 1.
  Zest_av_store(pad, 0, nullptr);
  padlist->pads[1] = pad;
  if (ZS_compcv) CvPADLIST(ZS_compcv) = padlist;
  ZS_comppad = pad;
  ZS_comppad_name = padlist->names;
  ZS_curpad = AvARRAY(pad);
  ZS_comppad_name_fill = 0;
  ZS_comppad_name_floor = 0;
  ZS_padix = ZS_constpadix = ZS_padix_floor = 0;
  ZS_min_intro_pending = ZS_max_intro_pending = 0;
  ZS_pad_reset_pending = false;
}

// The first argument is ignored.
PADOFFSET Zest_pad_alloc(I32, U32 kind) {
  check_curpad("pad_alloc");
  PADNAMELIST* names = ZS_comppad_name;
  PADOFFSET po;
  if (kind == PAD_NAMED) {
    // Named slots go past both the pad fill and the name fill, so the index never collides with an
    // existing name.
    po = PADOFFSET(AvFILLp(ZS_comppad) + 1);
    if (ptrdiff_t(po) <= names->fill) po = PADOFFSET(names->fill + 1);
    SV* sv = slot_value(po);
    if (!sv) {
      sv = Zest_newSV(0);
      Zest_av_store(ZS_comppad, ptrdiff_t(po), sv);
      ZS_curpad = AvARRAY(ZS_comppad);
    }
    return po;
  }
  PADOFFSET* ix = kind == PAD_CONST ? &ZS_constpadix : &ZS_padix;
  // Skips slots that carry a real name or hold an SV marked PADTMP or readonly; with padix 3, slot
  // 4 named and slot 5 PADTMP, the result is 6.
  for (po = *ix + 1;; ++po) {
    PADNAME* pn = ptrdiff_t(po) <= names->fill ? names->names[po] : nullptr;
    if (pn && pn->length > 0) continue;
    SV** svp = ptrdiff_t(po) <= AvFILLp(ZS_comppad) ? &AvARRAY(ZS_comppad)[po] : nullptr;
    if (svp && *svp && (SvFLAGS(*svp) & (SVs_PADTMP | SVf_READONLY))) continue;
    break;
  }
  SV* sv = Zest_newSV(0);
  Zest_av_store(ZS_comppad, ptrdiff_t(po), sv);
  ZS_curpad = AvARRAY(ZS_comppad);
  SvFLAGS(sv) |= SVs_PADTMP;
  *ix = po;
  return po;
}

PADOFFSET Zest_pad_add_name_pvn(const char* name, STRLEN len, U32 flags, HV* typestash, HV* ourstash) {
  if (flags & ~U32(PADADD_OUR | PADADD_STATE | PADADD_NO_DUP_CHECK))
    Zest_croak("panic: pad_add_name_pvn illegal flag bits 0x%lx", static_cast<unsigned long>(flags));
  // Only names still pending or in an open scope, above the block floor, can be masked; closed and
  // captured names are skipped and only the newest match is reported.
  if (!(flags & PADADD_NO_DUP_CHECK) && Zest_ckwarn(packWARN(WARN_MISC))) {
    for (I32 i = ZS_comppad_name->fill; i > ZS_comppad_name_floor; --i) {
      PADNAME* pn = ZS_comppad_name->names[i];
      if (!pn || pn->length != len || (pn->flags & PN_OUTER) || memcmp(pn->name, name, len) != 0) continue;
      bool pending = pn->seq_low == PAD_SEQ_PENDING;
      if (!pending && pn->seq_high != PAD_SEQ_PENDING) continue;
      // Redeclaring an our only warns when both name the same stash; an our over a my falls
      // through to the masking warning.
      if ((flags & PADADD_OUR) && (pn->flags & PN_OUR)) {
        if (pn->our_stash == ourstash)
          Zest_warner(packWARN(WARN_MISC), "\"our\" variable %s redeclared", pn->name);
        break;
      }
      const char* kind = (flags & PADADD_OUR) ? "our" : (flags & PADADD_STATE) ? "state" : "my";
      Zest_warner(packWARN(WARN_MISC), "\"%s\" %s %s masks earlier declaration in same %s", kind,
                  name[0] == '&' ? "subroutine" : "variable", pn->name, pending ? "statement" : "scope");
      break;
    }
  }
  PADOFFSET po = Zest_pad_alloc(0, PAD_NAMED);
  PADNAME* pn = static_cast<PADNAME*>(Zest_calloc(1, sizeof(PADNAME)));
  pn->name = Zest_savepvn(name, len);
  // The stored length is capped at 255 while the full name text is kept.
  pn->length = U8(len > 255 ? 255 : len);
  pn->refcount = 1;
  // The name stays invisible until Zest_intro_my gives it a start sequence.
  pn->seq_low = PAD_SEQ_PENDING;
  pn->seq_high = 0;
  pn->type_stash = typestash;
  if (typestash) pn->flags |= PN_TYPED;
  if (flags & PADADD_OUR) {
    pn->flags |= PN_OUR;
    pn->our_stash = ourstash;
  }
  if (flags & PADADD_STATE) pn->flags |= PN_STATE;
  namelist_store(ZS_comppad_name, ptrdiff_t(po), pn);
  if (ptrdiff_t(po) > ZS_comppad_name->max_named) ZS_comppad_name->max_named = ptrdiff_t(po);
  // The pending range starts at the first undeclared slot and grows to the latest one.
  if (ZS_min_intro_pending == 0) ZS_min_intro_pending = I32(po);
  ZS_max_intro_pending = I32(po);
  SV* sv = ZS_curpad[po];
  // Arrays and hashes get the matching container type; other sigils keep the plain scalar.
  if (name[0] == '@')
    Zest_sv_upgrade(sv, SVt_PVAV);
  else if (name[0] == '%')
    Zest_sv_upgrade(sv, SVt_PVHV);
  return po;
}

namespace {

bool same_name(const PADNAME* pn, const char* name, STRLEN len) {
  return pn && pn->length == len && memcmp(pn->name, name, len) == 0;
}

// The slot of `name` in `cv` as seen at statement `seq`: its own variable,
// one it captured already, or one found further out and captured now.
// Named subs bind to the variable instance that exists when they are
// compiled.
PADOFFSET find_or_capture(CV* cv, const char* name, STRLEN len, U32 seq) {
  PADLIST* padlist = CvPADLIST(cv);
  if (!padlist) return NOT_IN_PAD;
  PADNAMELIST* names = padlist->names;
  for (ptrdiff_t i = names->fill; i > 0; --i) {
    PADNAME* pn = names->names[i];
    if (!same_name(pn, name, len)) continue;
    // Captured entries match whatever the sequence; own names must be visible at seq.
    if ((pn->flags & PN_OUTER) || in_scope(pn, seq)) return PADOFFSET(i);
  }
  CV* outside = CvOUTSIDE(cv);
  if (!outside) return NOT_IN_PAD;
  // The outer sub is searched as of the statement where cv was defined, which may capture into
  // each enclosing level in turn.
  PADOFFSET outer = find_or_capture(outside, name, len, CvOUTSIDE_SEQ(cv));
  if (outer == NOT_IN_PAD) return NOT_IN_PAD;
  PADNAME* outer_name = CvPADLIST(outside)->names->names[outer];
  PAD* pad = padlist->pads[1];
  ptrdiff_t slot = AvFILLp(pad) + 1;
  if (slot <= names->fill) slot = names->fill + 1;
  // Shares the outer pad's current value with an extra reference; if the outer pad has no such
  // slot a fresh scalar stands in.
  SV* value = CvPADLIST(outside)->pads[1] && outer <= PADOFFSET(AvFILLp(CvPADLIST(outside)->pads[1]))
                  ? AvARRAY(CvPADLIST(outside)->pads[1])[outer]
                  : nullptr;
  Zest_av_store(pad, slot, value ? SvREFCNT_inc(value) : Zest_newSV(0));
  if (pad == ZS_comppad) ZS_curpad = AvARRAY(pad);
  PADNAME* pn = static_cast<PADNAME*>(Zest_calloc(1, sizeof(PADNAME)));
  pn->name = Zest_savepvn(name, len);
  pn->length = outer_name->length;
  pn->refcount = 1;
  pn->flags = U8(PN_OUTER | (outer_name->flags & (PN_OUR | PN_STATE)));
  pn->our_stash = outer_name->our_stash;
  // In a PN_OUTER name, seq_low holds the outer slot index and seq_high marks an anonymous sub
  // with 1.
  pn->seq_low = outer;
  pn->seq_high = CvANON(cv) ? 1 : 0;
  namelist_store(names, slot, pn);
  return PADOFFSET(slot);
}

}  // namespace

PADOFFSET Zest_pad_findmy_pvn(const char* name, STRLEN len, U32 flags) {
  // No flags are accepted.
  if (flags) Zest_croak("panic: pad_findmy_pvn illegal flag bits 0x%lx", static_cast<unsigned long>(flags));
  PADNAMELIST* names = ZS_comppad_name;
  if (!names) return NOT_IN_PAD;
  for (ptrdiff_t i = names->fill; i > 0; --i) {
    PADNAME* pn = names->names[i];
    if (!same_name(pn, name, len)) continue;
    if ((pn->flags & PN_OUTER) || in_scope(pn, ZS_cop_seqmax)) return PADOFFSET(i);
  }
  // Outward capture is done only when the pad being compiled belongs to ZS_compcv; the second call
  // then finds nothing locally and captures into ZS_compcv.
  if (ZS_compcv && CvOUTSIDE(ZS_compcv) && CvPADLIST(ZS_compcv) && CvPADLIST(ZS_compcv)->names == names) {
    PADOFFSET po = find_or_capture(CvOUTSIDE(ZS_compcv), name, len, CvOUTSIDE_SEQ(ZS_compcv));
    if (po != NOT_IN_PAD) return find_or_capture(ZS_compcv, name, len, ZS_cop_seqmax);
  }
  // `our $x = ...; $x` in the same statement sees the pending `our`.
  for (ptrdiff_t i = names->fill; i > 0 && i >= ZS_min_intro_pending && ZS_min_intro_pending; --i) {
    PADNAME* pn = names->names[i];
    if (pn && (pn->flags & PN_OUR) && pn->length == len && memcmp(pn->name, name, len) == 0) return PADOFFSET(i);
  }
  return NOT_IN_PAD;
}

PADNAME* Zest_pad_name(PADOFFSET po) {
  // Out-of-range offsets give null instead of reading past the list.
  if (!ZS_comppad_name || ptrdiff_t(po) > ZS_comppad_name->fill) return nullptr;
  return ZS_comppad_name->names[po];
}

U32 Zest_intro_my() {
  // With seqmax 10 and names 4 and 5 pending, both get low 10 and an open end, seqmax becomes 11
  // and 10 is returned; in_scope then sees them from statement 11.
  U32 seq = ZS_cop_seqmax;
  if (!ZS_min_intro_pending) return seq;
  for (I32 i = ZS_min_intro_pending; i <= ZS_max_intro_pending; ++i) {
    PADNAME* pn = ZS_comppad_name->names[i];
    if (pn && pn->length && !(pn->flags & PN_OUTER) && pn->seq_low == PAD_SEQ_PENDING) {
      pn->seq_low = ZS_cop_seqmax;
      pn->seq_high = PAD_SEQ_PENDING;
    }
  }
  if (++ZS_cop_seqmax == PAD_SEQ_PENDING) ++ZS_cop_seqmax;
  ZS_min_intro_pending = ZS_max_intro_pending = 0;
  ZS_comppad_name_fill = I32(ZS_comppad_name->fill);
  return seq;
}

// Warns about names in the pending range that Zest_intro_my never stamped.
void Zest_pad_check_introduced() {
  if (!ZS_comppad_name || !ZS_min_intro_pending) return;
  for (I32 i = ZS_min_intro_pending; i <= ZS_max_intro_pending; ++i) {
    PADNAME* pn = ZS_comppad_name->names[i];
    if (pn && pn->length && pn->seq_low == PAD_SEQ_PENDING)
      Zest_ck_warner_d(packWARN(WARN_INTERNAL), "%s never introduced", pn->name);
  }
}

void Zest_pad_leavemy() {
  if (!ZS_comppad_name) return;
  // Runs after the block's scope is left: the names above the enclosing
  // block's fill are this block's.
  for (ptrdiff_t i = ZS_comppad_name->fill; i > ZS_comppad_name_fill; --i) {
    PADNAME* pn = ZS_comppad_name->names[i];
    if (pn && pn->length && !(pn->flags & PN_OUTER) && pn->seq_high == PAD_SEQ_PENDING)
      pn->seq_high = ZS_cop_seqmax;
  }
  if (++ZS_cop_seqmax == PAD_SEQ_PENDING) ++ZS_cop_seqmax;
}

void Zest_pad_block_start(bool full) {
  // Every value changed here is saved first, so leaving the scope restores the outer block's
  // state.
  Zest_save_I32(&ZS_comppad_name_floor);
  ZS_comppad_name_floor = I32(ZS_comppad_name ? ZS_comppad_name->fill : 0);
  // A full block also moves the name fill, so Zest_pad_leavemy closes only this block's names.
  if (full) ZS_comppad_name_fill = ZS_comppad_name_floor;
  if (ZS_comppad_name_floor < 0) ZS_comppad_name_floor = 0;
  Zest_save_I32(&ZS_min_intro_pending);
  Zest_save_I32(&ZS_max_intro_pending);
  ZS_min_intro_pending = ZS_max_intro_pending = 0;
  Zest_save_I32(&ZS_comppad_name_fill);
  Zest_save_I32(reinterpret_cast<I32*>(&ZS_padix_floor));
  ZS_padix_floor = ZS_padix;
  ZS_pad_reset_pending = false;
}

void Zest_pad_swipe(PADOFFSET po, bool refadjust) {
  if (!ZS_comppad) return;
  if (AvARRAY(ZS_comppad) != ZS_curpad)
    Zest_croak("panic: pad_swipe curpad, %p!=%p", static_cast<void*>(AvARRAY(ZS_comppad)),
               static_cast<void*>(ZS_curpad));
  if (!po || ptrdiff_t(po) > AvFILLp(ZS_comppad))
    Zest_croak("panic: pad_swipe po=%ld, fill=%ld", long(po), long(AvFILLp(ZS_comppad)));
  SV* sv = ZS_curpad[po];
  if (sv) SvFLAGS(sv) &= ~SVs_PADTMP;
  if (refadjust) SvREFCNT_dec(sv);
  // The slot gets a fresh PADTMP scalar; the old one loses its flag and, with refadjust, the pad's
  // reference.
  ZS_curpad[po] = Zest_newSV(0);
  SvFLAGS(ZS_curpad[po]) |= SVs_PADTMP;
  // Lowering padix makes the next temporary search restart at po: swiping 4 with padix 7 sets it
  // to 3.
  if (po < ZS_padix) ZS_padix = po - 1;
}

void Zest_pad_free(PADOFFSET po) {
  if (!ZS_comppad) return;
  if (AvARRAY(ZS_comppad) != ZS_curpad)
    Zest_croak("panic: pad_free curpad, %p!=%p", static_cast<void*>(AvARRAY(ZS_comppad)),
               static_cast<void*>(ZS_curpad));
  if (!po) Zest_croak("%s", "panic: pad_free po");
  // Clearing PADTMP lets the temporary search reuse this slot; lowering padix makes the search
  // reach it.
  if (ptrdiff_t(po) <= AvFILLp(ZS_comppad) && ZS_curpad[po]) SvFLAGS(ZS_curpad[po]) &= ~SVs_PADTMP;
  if (po < ZS_padix) ZS_padix = po - 1;
}

SV* Zest_pad_new_slot(const PADNAME* name, SV* proto) {
  // Captured, our and state slots share the prototype's value with an extra reference instead of
  // getting a new one.
  if (name && name->length > 0 && (name->flags & (PN_OUTER | PN_OUR | PN_STATE))) return SvREFCNT_inc(proto);
  if (name && name->length > 0) {
    char sigil = name->name[0];
    return sigil == '@'   ? static_cast<SV*>(Zest_newAV())
           : sigil == '%' ? static_cast<SV*>(Zest_newHV())
                          : Zest_newSV(0);
  }
  // Unnamed readonly values are shared; other unnamed slots get a fresh scalar carrying the
  // prototype's PADTMP flag.
  if (proto && (SvFLAGS(proto) & SVf_READONLY)) return SvREFCNT_inc(proto);
  SV* sv = Zest_newSV(0);
  if (proto) SvFLAGS(sv) |= SvFLAGS(proto) & SVs_PADTMP;
  return sv;
}

void Zest_padlist_free(PADLIST* padlist) {
  if (!padlist) return;
  for (ptrdiff_t i = 1; i <= padlist->max; ++i) {
    PAD* pad = padlist->pads[i];
    if (!pad) continue;
    // Globals pointing at a pad being freed are cleared so they do not refer to released memory.
    if (pad == ZS_comppad) {
      ZS_comppad = nullptr;
      ZS_curpad = nullptr;
    }
    SvREFCNT_dec(pad);
  }
  if (padlist->names == ZS_comppad_name) ZS_comppad_name = nullptr;
  // The name list may be shared with clones; namelist_free releases it only on its last reference.
  namelist_free(padlist->names);
  Zest_mfree(padlist->pads);
  Zest_mfree(padlist);
}

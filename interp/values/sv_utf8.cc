// The UTF-8 flag of values: upgrade and downgrade ("Wide character"),
// encode and decode, character length and character<->byte positions with
// the per-string cache kept in "w" magic, and display.
#include "values/sv_utf8.h"

#include <cstring>

#include "driver/util.h"
#include "runtime/errors.h"
#include "unicode/utf8.h"
#include "values/mg.h"

I32 ZS_utf8cache = 1;

namespace {

// The cache of a "w" record: two (character, byte) pairs, the later
// position first (0 characters = no pair), and the buffer and length the
// answers belong to, so that a write that skipped set magic is noticed.
struct Utf8Cache {
  STRLEN pos[4];
  const char* pv;
  STRLEN cur;
};

int magic_setutf8(SV*, MAGIC* mg) {
  Zest_utf8_cache_reset(mg);
  return 0;
}

// Whether `sv` may carry a cache: read-only values and values with get
// magic (whose string may change behind it) get none.
bool cacheable(const SV* sv) { return ZS_utf8cache && !SvREADONLY(sv) && !SvGMAGICAL(sv); }

// The cache of `sv`, valid for its current string; created when asked.
MAGIC* utf8_cache(SV* sv, bool create) {
  if (!cacheable(sv)) return nullptr;
  MAGIC* mg = Zest_mg_find(sv, ZEST_MAGIC_utf8);
  if (!mg) {
    if (!create) return nullptr;
    mg = Zest_sv_magicext(sv, nullptr, ZEST_MAGIC_utf8, &ZS_vtbl_utf8, nullptr, 0);
    mg->mg_ptr = reinterpret_cast<char*>(Zest_new_zeroed<Utf8Cache>(1));
    mg->mg_len = -1;
  }
  Utf8Cache* cache = reinterpret_cast<Utf8Cache*>(mg->mg_ptr);
  if (cache->pv != SvPVX(sv) || cache->cur != SvCUR(sv)) {
    Zest_utf8_cache_reset(mg);
    cache->pv = SvPVX(sv);
    cache->cur = SvCUR(sv);
  }
  return mg;
}

inline Utf8Cache* cache_of(const MAGIC* mg) { return reinterpret_cast<Utf8Cache*>(mg->mg_ptr); }

// Characters are found by stepping forward over each lead's sequence
// length, so that malformed strings get the same answer whichever cached
// position a conversion starts from.
const U8* hop_forward(const U8* from, const U8* end, STRLEN chars) {
  while (chars-- > 0 && from < end) from += UTF8SKIP(from);
  return from < end ? from : end;
}

// Characters that start in [from, to); *landed says whether one starts at to.
STRLEN count_to(const U8* from, const U8* to, bool* landed) {
  STRLEN n = 0;
  while (from < to) {
    from += UTF8SKIP(from);
    ++n;
  }
  *landed = from == to;
  return n;
}

[[noreturn]] void cache_panic(const char* what, STRLEN cached, STRLEN real, SV* sv) {
  Zest_croak("panic: %s cache %lu real %lu for %-p", what, (unsigned long)cached, (unsigned long)real, sv);
}

float gap_cost(STRLEN b1, STRLEN b2, STRLEN len) {
  float x = static_cast<float>(b1), y = static_cast<float>(b2), l = static_cast<float>(len);
  return x * x + (y - x) * (y - x) + (l - y) * (l - y);
}

// Remembers (u, b) beside the cached pairs, keeping the two positions that
// leave the smallest squared gaps over the string.
void cache_update(SV* sv, MAGIC* mg, STRLEN u, STRLEN b) {
  if (u == 0) return;
  Utf8Cache* c = cache_of(mg);
  const STRLEN len = SvCUR(sv);
  if (ZS_utf8cache < 0) {
    const U8* s = reinterpret_cast<const U8*>(SvPVX(sv));
    STRLEN real = hop_forward(s, s + len, u) - s;
    if (real != b) cache_panic("utf8_mg_pos_cache_update", b, real, sv);
  }
  if (c->pos[0] == u || c->pos[2] == u) return;
  if (!c->pos[0]) {
    c->pos[0] = u;
    c->pos[1] = b;
    return;
  }
  if (!c->pos[2]) {
    if (b > c->pos[1]) {
      c->pos[2] = c->pos[0];
      c->pos[3] = c->pos[1];
      c->pos[0] = u;
      c->pos[1] = b;
    } else {
      c->pos[2] = u;
      c->pos[3] = b;
    }
    return;
  }
  // Three candidates; order each kept pair later-first.
  STRLEN pairs[3][2] = {{c->pos[0], c->pos[1]}, {c->pos[2], c->pos[3]}, {u, b}};
  int keep_a = 0, keep_b = 1;
  float best = gap_cost(pairs[1][1], pairs[0][1], len);
  const int choices[2][2] = {{0, 2}, {1, 2}};
  for (const auto& choice : choices) {
    STRLEN lo = pairs[choice[0]][1], hi = pairs[choice[1]][1];
    if (lo > hi) std::swap(lo, hi);
    float cost = gap_cost(lo, hi, len);
    if (cost < best) {
      best = cost;
      keep_a = choice[0];
      keep_b = choice[1];
    }
  }
  if (pairs[keep_a][1] < pairs[keep_b][1]) std::swap(keep_a, keep_b);
  STRLEN later[2] = {pairs[keep_a][0], pairs[keep_a][1]};
  STRLEN earlier[2] = {pairs[keep_b][0], pairs[keep_b][1]};
  c->pos[0] = later[0];
  c->pos[1] = later[1];
  c->pos[2] = earlier[0];
  c->pos[3] = earlier[1];
}

// Byte offset of character `u` in the UTF-8 string [s, send), stepping
// from the nearest known position at or before it.
STRLEN u2b(MAGIC* mg, const U8* s, const U8* send, STRLEN u) {
  STRLEN from_u = 0, from_b = 0;
  if (mg) {
    const Utf8Cache* c = cache_of(mg);
    for (int i = 0; i < 4; i += 2)
      if (c->pos[i] && c->pos[i] <= u && c->pos[i] > from_u) {
        from_u = c->pos[i];
        from_b = c->pos[i + 1];
      }
  }
  return hop_forward(s + from_b, send, u - from_u) - s;
}

}  // namespace

const MGVTBL ZS_vtbl_utf8 = {nullptr, magic_setutf8, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

void Zest_utf8_cache_reset(MAGIC* mg) {
  mg->mg_len = -1;
  if (Utf8Cache* c = cache_of(mg)) memset(c->pos, 0, sizeof c->pos);
}

// ---------------------------------------------------------------------------
// Upgrade, downgrade, encode, decode

namespace {

void reset_cache_of(SV* sv) {
  if (MAGIC* mg = Zest_mg_find(sv, ZEST_MAGIC_utf8)) Zest_utf8_cache_reset(mg);
}

}  // namespace

STRLEN Zest_sv_utf8_upgrade_flags_grow(SV* sv, U32 flags, STRLEN extra) {
  if (sv == &ZS_sv_undef) return 0;
  if (!SvPOK(sv) || SvROK(sv)) {
    if (SvREADONLY(sv) && (SvFLAGS(sv) & (SVf_IOK | SVf_NOK))) {
      Zest_sv_2pv_flags(sv, nullptr, flags & SVFL_GMAGIC);
    } else {
      Zest_sv_pvn_force_flags(sv, nullptr, flags & SVFL_GMAGIC);
    }
  }
  if (SvUTF8(sv)) {
    if (extra) Zest_sv_grow(sv, SvCUR(sv) + extra);
    return SvCUR(sv);
  }
  if (SvIsCOW(sv)) Zest_sv_force_normal_flags(sv, 0);
  STRLEN cur = SvCUR(sv);
  STRLEN highs = 0;
  if (!(flags & SVFL_FORCE_UTF8_UPGRADE)) {
    const U8* p = reinterpret_cast<const U8*>(SvPVX(sv));
    for (STRLEN i = 0; i < cur; ++i) highs += p[i] >> 7;
  }
  if (highs) {
    // Expand in place from the end: each high byte becomes two.
    char* buf = Zest_sv_grow(sv, cur + highs + extra + 1);
    char* out = buf + cur + highs;
    *out = '\0';
    for (STRLEN i = cur; i-- > 0;) {
      U8 b = static_cast<U8>(buf[i]);
      if (b < 0x80) {
        *--out = static_cast<char>(b);
      } else {
        *--out = static_cast<char>(0x80 | (b & 0x3F));
        *--out = static_cast<char>(0xC0 | (b >> 6));
      }
    }
    SvCUR(sv) = cur + highs;
  } else if (extra) {
    Zest_sv_grow(sv, cur + extra);
  }
  SvFLAGS(sv) |= SVf_UTF8;
  if (SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv)) {
    // A position in a byte string already counts characters.
    if (MAGIC* pos = Zest_mg_find(sv, ZEST_MAGIC_regex_global)) pos->mg_flags &= ~MGf_BYTES;
    reset_cache_of(sv);
  }
  return SvCUR(sv);
}

STRLEN Zest_sv_utf8_upgrade(SV* sv) { return Zest_sv_utf8_upgrade_flags_grow(sv, SVFL_GMAGIC, 0); }

bool Zest_sv_utf8_downgrade(SV* sv, bool fail_ok) {
  if (!SvPOKp(sv) || !SvUTF8(sv) || SvCUR(sv) == 0) {
    if (SvPOKp(sv)) SvFLAGS(sv) &= ~SVf_UTF8;
    return true;
  }
  if (SvIsCOW(sv)) Zest_sv_force_normal_flags(sv, 0);
  size_t len = SvCUR(sv);
  // A byte position becomes a character position, counted before the
  // string is compacted.
  MAGIC* pos = SvTYPE(sv) >= SVt_PVMG ? Zest_mg_find(sv, ZEST_MAGIC_regex_global) : nullptr;
  if (pos && !(pos->mg_len > 0 && (pos->mg_flags & MGf_BYTES))) pos = nullptr;
  const U8* s = reinterpret_cast<const U8*>(SvPVX(sv));
  bool landed;
  const STRLEN pos_chars = pos ? count_to(s, s + (static_cast<STRLEN>(pos->mg_len) < len ? pos->mg_len : len), &landed) : 0;
  Zest_utf8_to_bytes(reinterpret_cast<U8*>(SvPVX(sv)), &len);
  if (len == static_cast<size_t>(-1)) {
    if (fail_ok) return false;
    const char* desc = Zest_current_op_desc();
    if (desc) Zest_croak("Wide character in %s", desc);
    Zest_croak("%s", "Wide character");
  }
  if (pos) {
    pos->mg_len = static_cast<I32>(pos_chars);
    pos->mg_flags &= ~MGf_BYTES;
  }
  if (SvTYPE(sv) >= SVt_PVMG) reset_cache_of(sv);
  SvCUR(sv) = len;
  SvPVX(sv)[len] = '\0';
  SvFLAGS(sv) &= ~SVf_UTF8;
  return true;
}

void Zest_sv_utf8_encode(SV* sv) {
  if (SvREADONLY(sv)) Zest_croak_no_modify();
  Zest_sv_utf8_upgrade(sv);
  SvFLAGS(sv) &= ~SVf_UTF8;
  reset_cache_of(sv);
}

bool Zest_sv_utf8_decode(SV* sv) {
  if (!SvPOKp(sv)) return true;
  if (!Zest_sv_utf8_downgrade(sv, true)) return false;
  const U8* p = reinterpret_cast<const U8*>(SvPVX(sv));
  STRLEN len = SvCUR(sv);
  if (len && !Zest_is_utf8_string(p, len)) return false;
  if (Zest_is_invariant_string(p, len ? len : 1)) return true;
  SvFLAGS(sv) |= SVf_UTF8;
  if (SvTYPE(sv) >= SVt_PVMG && SvMAGIC(sv)) {
    MAGIC* pos = Zest_mg_find(sv, ZEST_MAGIC_regex_global);
    if (pos && pos->mg_len > 0) {
      // Keep the position on a character boundary, counted in bytes.
      STRLEN at = static_cast<STRLEN>(pos->mg_len) < len ? pos->mg_len : len;
      while (at > 0 && at < len && (p[at] & 0xC0) == 0x80) --at;
      pos->mg_len = static_cast<I32>(at);
      pos->mg_flags |= MGf_BYTES;
    }
    reset_cache_of(sv);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Lengths and positions

STRLEN Zest_sv_len(SV* sv) {
  if (!sv) return 0;
  STRLEN len;
  SvPV(sv, &len);
  return len;
}

STRLEN Zest_sv_len_utf8(SV* sv) {
  if (!sv) return 0;
  STRLEN len;
  const U8* s = reinterpret_cast<const U8*>(SvPV(sv, &len));
  if (!SvUTF8(sv)) return len;
  MAGIC* mg = utf8_cache(sv, true);
  if (!mg) return Zest_utf8_length(s, s + len);
  if (mg->mg_len >= 0 && ZS_utf8cache > 0) return mg->mg_len;
  STRLEN ulen;
  const Utf8Cache* c = cache_of(mg);
  if (mg->mg_len >= 0) {
    ulen = mg->mg_len;
  } else if (c->pos[0]) {
    ulen = c->pos[0] + Zest_utf8_length(s + c->pos[1], s + len);
  } else {
    ulen = Zest_utf8_length(s, s + len);
  }
  if (ZS_utf8cache < 0) {
    STRLEN real = Zest_utf8_length(s, s + len);
    if (real != ulen) cache_panic("sv_len_utf8", ulen, real, sv);
  }
  mg->mg_len = static_cast<I32>(ulen);
  return ulen;
}

STRLEN Zest_sv_pos_u2b_flags(SV* sv, STRLEN uoffset, STRLEN* lenp, U32 flags) {
  STRLEN len;
  const U8* start = reinterpret_cast<const U8*>(Zest_sv_2pv_flags(sv, &len, flags & SVFL_GMAGIC));
  if (!start) return 0;
  if (!SvUTF8(sv)) {
    STRLEN boffset = uoffset < len ? uoffset : len;
    if (lenp) *lenp = boffset + *lenp <= len ? *lenp : len - boffset;
    return boffset;
  }
  const U8* end = start + len;
  MAGIC* mg = utf8_cache(sv, true);
  STRLEN boffset = u2b(mg, start, end, uoffset);
  if (mg && boffset < len) cache_update(sv, mg, uoffset, boffset);
  if (lenp) {
    STRLEN bend = hop_forward(start + boffset, end, *lenp) - start;
    if (mg && bend < len) cache_update(sv, mg, uoffset + *lenp, bend);
    *lenp = bend - boffset;
  }
  return boffset;
}

STRLEN Zest_sv_pos_u2b(SV* sv, STRLEN uoffset, STRLEN* lenp) {
  return Zest_sv_pos_u2b_flags(sv, uoffset, lenp, SVFL_GMAGIC);
}

STRLEN Zest_sv_pos_b2u_flags(SV* sv, STRLEN offset, U32 flags) {
  STRLEN len;
  const U8* start = reinterpret_cast<const U8*>(Zest_sv_2pv_flags(sv, &len, flags & SVFL_GMAGIC));
  if (!start) return 0;
  if (offset > len) offset = len;
  if (!SvUTF8(sv)) return offset;
  MAGIC* mg = utf8_cache(sv, true);
  STRLEN from_u = 0, from_b = 0;
  if (mg) {
    const Utf8Cache* c = cache_of(mg);
    for (int i = 0; i < 4; i += 2)
      if (c->pos[i] && c->pos[i + 1] <= offset && c->pos[i + 1] > from_b) {
        from_u = c->pos[i];
        from_b = c->pos[i + 1];
      }
  }
  bool landed;
  STRLEN u = from_u + count_to(start + from_b, start + offset, &landed);
  if (mg && landed && offset < len) cache_update(sv, mg, u, offset);
  return u;
}

STRLEN Zest_sv_pos_b2u(SV* sv, STRLEN offset) { return Zest_sv_pos_b2u_flags(sv, offset, SVFL_GMAGIC); }

// ---------------------------------------------------------------------------
// Display

char* Zest_sv_uni_display(SV* dsv, SV* ssv, STRLEN pvlim, U32 flags) {
  STRLEN len;
  const U8* s = reinterpret_cast<const U8*>(SvPV(ssv, &len));
  Zest_sv_setpvn(dsv, "", 0);
  auto append = [](void* ctx, const char* text, size_t n) { Zest_sv_catpvn(static_cast<SV*>(ctx), text, n); };
  Zest_pv_uni_display(append, dsv, s, len, pvlim, flags);
  SvFLAGS(dsv) &= ~SVf_UTF8;
  return SvPVX(dsv);
}

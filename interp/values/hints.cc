/*
 * Hint settings are kept as singly linked chains of reference-counted records, each holding one
 * key and a typed value (signed integer, unsigned integer, string, or a deletion marker), with the
 * newest record first and older records shared as parents. A fetch walks from the newest record,
 * and the first record whose key matches decides the result. chain_2hv flattens a chain into a
 * hash and hides keys whose newest record is a deletion. Store and fetch pass keys through the
 * same canonical form, so a UTF-8 key whose characters all fit in a byte matches its byte
 * spelling.
 */
#include "values/hints.h"

#include <cstring>

#include "driver/util.h"
#include "runtime/errors.h"
#include "unicode/utf8.h"

namespace {

// A UTF-8 key whose characters all fit a byte is kept as bytes.
const char* canonical_key(const char* key, STRLEN* klen, U32* flags, char** converted) {
  *converted = nullptr;
  // A key not flagged UTF-8 passes through unchanged, and `converted` stays null, so the caller
  // has nothing to free.
  if (!(*flags & REFCOUNTED_HE_KEY_UTF8)) return key;
  size_t n = *klen;
  bool still_utf8 = true;
  const U8* bytes = Zest_bytes_from_utf8(reinterpret_cast<const U8*>(key), &n, &still_utf8);
  // If the key cannot be downgraded, it is kept as UTF-8 text.
  if (still_utf8) return key;
  *converted = reinterpret_cast<char*>(const_cast<U8*>(bytes));
  *klen = n;
  *flags &= ~REFCOUNTED_HE_KEY_UTF8;
  return *converted;
}

// A deletion returns the placeholder sentinel, which callers compare by address; every other
// record type returns a new mortal value, and an undef record returns a mortal undef.
SV* value_of(const RefcountedHE* he) {
  switch (he->refcounted_he_flags & HVrhek_typemask) {
    case HVrhek_delete:
      return &ZS_sv_placeholder;
    case HVrhek_IV:
      return Zest_sv_2mortal(Zest_newSViv(he->refcounted_he_val.refcounted_he_u_iv));
    case HVrhek_UV:
      return Zest_sv_2mortal(Zest_newSVuv(he->refcounted_he_val.refcounted_he_u_uv));
    case HVrhek_PV:
    case HVrhek_PV_UTF8: {
      U32 utf8 = (he->refcounted_he_flags & HVrhek_typemask) == HVrhek_PV_UTF8 ? SVf_UTF8 : 0;
      return Zest_newSVpvn_flags(he->refcounted_he_data, he->refcounted_he_val.refcounted_he_u_len, SVs_TEMP | utf8);
    }
    default:
      return Zest_sv_newmortal();
  }
}

}  // namespace

RefcountedHE* Zest_refcounted_he_new_pvn(RefcountedHE* parent, const char* key, STRLEN klen, U32 hash, SV* value,
                                         U32 flags) {
  U8 type = HVrhek_undef;
  const char* text = nullptr;
  STRLEN text_len = 0;
  // A null or placeholder value records a deletion. A string is stored as a string even if it also
  // holds an integer, and any other value keeps type undef with no data.
  if (!value || value == &ZS_sv_placeholder) {
    type = HVrhek_delete;
  } else if (SvPOK(value)) {
    type = SvUTF8(value) ? HVrhek_PV_UTF8 : HVrhek_PV;
    text = SvPV(value, &text_len);
  } else if (SvIOK(value)) {
    type = SvIsUV(value) ? HVrhek_UV : HVrhek_IV;
  }
  char* converted;
  key = canonical_key(key, &klen, &flags, &converted);
  // The size covers the header up to the inline data, the text, and a terminator: a 5-byte string
  // needs offset+6 bytes.
  RefcountedHE* he =
      static_cast<RefcountedHE*>(Zest_safesysmalloc(offsetof(RefcountedHE, refcounted_he_data) + text_len + 1));
  he->refcounted_he_next = parent;
  // A hash of 0 means the hash is computed here, from the canonical key.
  if (!hash) hash = Zest_hash(key, klen);
  // A negative length tells share_hek that the key is UTF-8.
  HEK* plain = Zest_share_hek(key, (flags & REFCOUNTED_HE_KEY_UTF8) ? -static_cast<I32>(klen) : static_cast<I32>(klen),
                              hash);
  he->refcounted_he_hek = plain;
  if (text) {
    he->refcounted_he_val.refcounted_he_u_len = text_len;
    memcpy(he->refcounted_he_data, text, text_len);
  } else if (type == HVrhek_IV || type == HVrhek_UV) {
    he->refcounted_he_val.refcounted_he_u_iv = SvIVX(value);
  } else {
    he->refcounted_he_val.refcounted_he_u_len = 0;
  }
  // The data is NUL-terminated even when no text is stored.
  he->refcounted_he_data[text_len] = '\0';
  // The parent is linked without taking a new count, so the caller's count on the parent passes to
  // this record.
  he->refcounted_he_refcnt = 1;
  he->refcounted_he_flags = type | ((flags & REFCOUNTED_HE_KEY_UTF8) ? HVhek_UTF8 : 0);
  if (converted) Zest_safesysfree(converted);
  return he;
}

RefcountedHE* Zest_refcounted_he_new_pv(RefcountedHE* parent, const char* key, U32 hash, SV* value, U32 flags) {
  return Zest_refcounted_he_new_pvn(parent, key, strlen(key), hash, value, flags);
}

RefcountedHE* Zest_refcounted_he_new_sv(RefcountedHE* parent, SV* key, U32 hash, SV* value, U32 flags) {
  STRLEN klen;
  const char* text = SvPV(key, &klen);
  return Zest_refcounted_he_new_pvn(parent, text, klen, hash, value,
                                    flags | (SvUTF8(key) ? REFCOUNTED_HE_KEY_UTF8 : 0));
}

SV* Zest_refcounted_he_fetch_pvn(const RefcountedHE* chain, const char* key, STRLEN klen, U32 hash, U32 flags) {
  // Only the two low flag bits are accepted; any other bit panics.
  if (flags > 3) Zest_croak("panic: refcounted_he_fetch_pvn bad flags %lx", (unsigned long)flags);
  char* converted;
  key = canonical_key(key, &klen, &flags, &converted);
  if (!hash) hash = Zest_hash(key, klen);
  const bool utf8 = flags & REFCOUNTED_HE_KEY_UTF8;
  // The result when no record matches: null for an existence check, the placeholder for a fetch.
  SV* result = (flags & REFCOUNTED_HE_EXISTS) ? nullptr : &ZS_sv_placeholder;
  for (const RefcountedHE* he = chain; he; he = he->refcounted_he_next) {
    const HEK* hek = he->refcounted_he_hek;
    // A match needs the same hash, length, bytes and UTF-8 state.
    if (HEK_HASH(hek) != hash || static_cast<STRLEN>(HEK_LEN(hek)) != klen || memcmp(HEK_KEY(hek), key, klen) ||
        (HEK_UTF8(hek) != 0) != utf8)
      continue;
    // A deletion ends the search, so older records of the same key stay hidden.
    bool deleted = (he->refcounted_he_flags & HVrhek_typemask) == HVrhek_delete;
    if (flags & REFCOUNTED_HE_EXISTS)
      result = deleted ? nullptr : &ZS_sv_yes;
    else
      result = value_of(he);
    break;
  }
  if (converted) Zest_safesysfree(converted);
  return result;
}

SV* Zest_refcounted_he_fetch_pv(const RefcountedHE* chain, const char* key, U32 hash, U32 flags) {
  return Zest_refcounted_he_fetch_pvn(chain, key, strlen(key), hash, flags);
}

SV* Zest_refcounted_he_fetch_sv(const RefcountedHE* chain, SV* key, U32 hash, U32 flags) {
  STRLEN klen;
  const char* text = SvPV(key, &klen);
  return Zest_refcounted_he_fetch_pvn(chain, text, klen, hash, flags | (SvUTF8(key) ? REFCOUNTED_HE_KEY_UTF8 : 0));
}

HV* Zest_refcounted_he_chain_2hv(const RefcountedHE* chain, U32 flags) {
  if (flags) Zest_croak("panic: refcounted_he_chain_2hv bad flags %lx", (unsigned long)flags);
  HV* hv = Zest_newHV();
  // Keys whose newest record is a deletion: older records of them are hidden.
  HV* deleted = Zest_newHV();
  for (const RefcountedHE* he = chain; he; he = he->refcounted_he_next) {
    const HEK* hek = he->refcounted_he_hek;
    I32 klen = HEK_UTF8(hek) ? -HEK_LEN(hek) : HEK_LEN(hek);
    // For a chain x=2 then x=1, the first record stores x=>2 and the second is skipped.
    if (Zest_hv_common_key_len(hv, HEK_KEY(hek), klen, HVA_ISEXISTS, nullptr, HEK_HASH(hek)) ||
        Zest_hv_common_key_len(deleted, HEK_KEY(hek), klen, HVA_ISEXISTS, nullptr, HEK_HASH(hek)))
      continue;  // a newer record of this key already decided
    SV* value = value_of(he);
    HV* into = value == &ZS_sv_placeholder ? deleted : hv;
    // Deletions go into the side hash as fresh undef values only to block older records of the
    // key; the side hash is released after the loop.
    Zest_hv_common_key_len(into, HEK_KEY(hek), klen, HVA_ISSTORE, value == &ZS_sv_placeholder ? Zest_newSV(0) : SvREFCNT_inc(value),
                           HEK_HASH(hek));
  }
  SvREFCNT_dec(deleted);
  SvFLAGS(hv) |= SVphv_HASKFLAGS;
  return hv;
}

void Zest_refcounted_he_free(RefcountedHE* chain) {
  // Counts are released toward the root, and the walk stops at the first record still shared, so
  // shared tails survive; a null chain does nothing.
  while (chain && --chain->refcounted_he_refcnt == 0) {
    RefcountedHE* parent = chain->refcounted_he_next;
    Zest_unshare_hek(chain->refcounted_he_hek);
    Zest_safesysfree(chain);
    chain = parent;
  }
}

RefcountedHE* Zest_refcounted_he_inc(RefcountedHE* chain) {
  // A null chain is returned unchanged.
  if (chain) ++chain->refcounted_he_refcnt;
  return chain;
}

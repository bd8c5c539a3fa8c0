// Compile-time hint chains: immutable, reference-counted key/value records
// shared between statements, newest first.  A statement carries the chain
// that was current when it was compiled; `%^H` is rebuilt from it.
#pragma once

#include "values/hv.h"

struct RefcountedHE {
  RefcountedHE* refcounted_he_next;  // parent (older) record
  HEK* refcounted_he_hek;            // shared key
  union {
    IV refcounted_he_u_iv;
    UV refcounted_he_u_uv;
    STRLEN refcounted_he_u_len;  // string values: the bytes follow the record
  } refcounted_he_val;
  U32 refcounted_he_refcnt;
  U8 refcounted_he_flags;  // value type, and HVhek_UTF8 for a UTF-8 key
  char refcounted_he_data[1];
};

// Value types, kept in the record's flag byte.
enum : U8 {
  HVrhek_undef = 0x00,
  HVrhek_delete = 0x10,
  HVrhek_IV = 0x20,
  HVrhek_UV = 0x30,
  HVrhek_PV = 0x40,
  HVrhek_PV_UTF8 = 0x50,
  HVrhek_typemask = 0x70,
};
// Flags of the calls: the key is UTF-8; (fetch) only test for existence.
enum : U32 { REFCOUNTED_HE_KEY_UTF8 = 1, REFCOUNTED_HE_EXISTS = 2 };

RefcountedHE* Zest_refcounted_he_new_pvn(RefcountedHE* parent, const char* key, STRLEN klen, U32 hash, SV* value,
                                         U32 flags);
RefcountedHE* Zest_refcounted_he_new_pv(RefcountedHE* parent, const char* key, U32 hash, SV* value, U32 flags);
RefcountedHE* Zest_refcounted_he_new_sv(RefcountedHE* parent, SV* key, U32 hash, SV* value, U32 flags);
SV* Zest_refcounted_he_fetch_pvn(const RefcountedHE* chain, const char* key, STRLEN klen, U32 hash, U32 flags);
SV* Zest_refcounted_he_fetch_pv(const RefcountedHE* chain, const char* key, U32 hash, U32 flags);
SV* Zest_refcounted_he_fetch_sv(const RefcountedHE* chain, SV* key, U32 hash, U32 flags);
HV* Zest_refcounted_he_chain_2hv(const RefcountedHE* chain, U32 flags);
void Zest_refcounted_he_free(RefcountedHE* chain);
RefcountedHE* Zest_refcounted_he_inc(RefcountedHE* chain);

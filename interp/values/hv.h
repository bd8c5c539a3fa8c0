// Hashes: power-of-two bucket arrays of entry chains, keys shared through
// the interpreter-wide string table, seeded hashing with per-hash
// randomised order, restricted hashes with placeholders.
#pragma once

#include "values/sv.h"

struct HEK {
  U32 hek_hash;
  I32 hek_len;
  char hek_key[1];  // hek_len bytes, a NUL, then the flag byte
};

struct HE {
  HE* hent_next;
  HEK* hent_hek;
  union {
    SV* hent_val;
    STRLEN hent_refcount;  // entries of the shared string table
  } he_valu;
};

// A shared key: its string-table entry and the key record in one block.
struct SharedHE {
  HE shared_he_he;
  HEK shared_he_hek;
};

// Key flag byte.
enum : U8 { HVhek_UTF8 = 0x01, HVhek_WASUTF8 = 0x02, HVhek_UNSHARED = 0x08, HVhek_MASK = 0xff };
// Call-only key flags, never stored.
enum : U32 { HVhek_FREEKEY = 0x100, HVhek_KEYCANONICAL = 0x400 };

// The auxiliary record, allocated right after the bucket array.
struct HvAux {
  HEK* xhv_name;
  AV* xhv_backreferences;
  HE* xhv_eiter;
  I32 xhv_riter;
  I32 xhv_name_count;
  void* xhv_mro_meta;
  U32 xhv_rand;
  U32 xhv_last_rand;
  STRLEN xhv_fill_lazy;
  U32 xhv_aux_flags;
  I32 xhv_placeholders;  // deleted keys of a restricted hash
};

enum : I32 {
  HVA_ISSTORE = 4,
  HVA_ISEXISTS = 8,
  HVA_LVALUE = 16,
  HVA_JUST_SV = 32,
  HVA_DELETE = 64,
  HVA_EMPTY_HE = 128,
  HVA_FETCH_ONLY = 0,
};

#define HvBODY(hv) ((XPVHV*)SvANY(hv))
#define HvARRAY(hv) ((hv)->sv_u.hash_array)
#define HvMAX(hv) (HvBODY(hv)->xhv_max)
#define HvTOTALKEYS(hv) (HvBODY(hv)->xhv_keys)
#define HvSHAREKEYS(hv) (SvFLAGS(hv) & SVphv_SHAREKEYS)
#define HvHASKFLAGS(hv) (SvFLAGS(hv) & SVphv_HASKFLAGS)
#define HvLAZYDEL(hv) (SvFLAGS(hv) & SVphv_LAZYDEL)
#define HvHasAUX(hv) (SvFLAGS(hv) & SVf_OOK)
#define HvAUX(hv) ((HvAux*)&HvARRAY(hv)[HvMAX(hv) + 1])

#define HEK_HASH(hek) ((hek)->hek_hash)
#define HEK_LEN(hek) ((hek)->hek_len)
#define HEK_KEY(hek) ((hek)->hek_key)
#define HEK_FLAGS(hek) (*((unsigned char*)(HEK_KEY(hek)) + HEK_LEN(hek) + 1))
#define HEK_UTF8(hek) (HEK_FLAGS(hek) & HVhek_UTF8)
#define HeKEY_hek(he) ((he)->hent_hek)
// A key length of HEf_SVKEY marks a key record that holds a key value (a
// counted scalar) instead of bytes: the entries of tied-hash iteration.
constexpr I32 HEf_SVKEY = -2;
inline bool HeKEY_is_sv(const HE* he) { return HEK_LEN(he->hent_hek) == HEf_SVKEY; }
inline SV* HeSVKEY(const HE* he) {
  SV* key;
  __builtin_memcpy(&key, HEK_KEY(he->hent_hek), sizeof key);
  return key;
}
#define HeVAL(he) ((he)->he_valu.hent_val)

// Randomisation state and seed.
extern U8 ZS_hash_seed[8];
extern bool ZS_hash_seed_set;
extern U32 ZS_hash_rand_bits;
extern int ZS_hash_rand_bits_enabled;

U32 Zest_hash(const char* key, STRLEN len);
void Zest_get_hash_seed(U8* seed_buffer);
U32 Zest_seed();

HV* Zest_newHV();
void* Zest_hv_common(HV* hv, SV* keysv, const char* key, STRLEN klen, int flags, int action, SV* val,
                     U32 hash);
void* Zest_hv_common_key_len(HV* hv, const char* key, I32 klen_i32, int action, SV* val, U32 hash);

// The familiar entry points (negative klen: UTF-8 key).  A tied hash
// answers fetches with a mortal whose get magic fetches from the tie, and
// takes stores by copying: the stored value is released and null returned.
SV** Zest_hv_fetch(HV* hv, const char* key, I32 klen, bool lval);
SV** Zest_hv_store(HV* hv, const char* key, I32 klen, SV* val, U32 hash);
bool Zest_hv_exists(HV* hv, const char* key, I32 klen);
SV* Zest_hv_delete(HV* hv, const char* key, I32 klen, I32 flags);
HE* Zest_hv_fetch_ent(HV* hv, SV* keysv, bool lval, U32 hash);
HE* Zest_hv_store_ent(HV* hv, SV* keysv, SV* val, U32 hash);
bool Zest_hv_exists_ent(HV* hv, SV* keysv, U32 hash);
SV* Zest_hv_delete_ent(HV* hv, SV* keysv, I32 flags, U32 hash);

I32 Zest_hv_iterinit(HV* hv);
HE* Zest_hv_iternext_flags(HV* hv, I32 flags);
HE* Zest_hv_iternext(HV* hv);
char* Zest_hv_iterkey(HE* entry, I32* retlen);
SV* Zest_hv_iterkeysv(HE* entry);
SV* Zest_hv_iterval(HV* hv, HE* entry);
SV* Zest_hv_iternextsv(HV* hv, char** key, I32* retlen);
I32* Zest_hv_riter_p(HV* hv);
HE** Zest_hv_eiter_p(HV* hv);
void Zest_hv_riter_set(HV* hv, I32 riter);
void Zest_hv_eiter_set(HV* hv, HE* eiter);
void Zest_hv_rand_set(HV* hv, U32 new_xhv_rand);

void Zest_hv_clear(HV* hv);
void Zest_hv_undef_flags(HV* hv, U32 flags);
void Zest_hv_ksplit(HV* hv, STRLEN newmax);
STRLEN Zest_hv_fill(HV* hv);
SV* Zest_hv_scalar(HV* hv);
void Zest_hv_clear_placeholders(HV* hv);
I32 Zest_hv_placeholders_get(const HV* hv);
void Zest_hv_placeholders_set(HV* hv, I32 ph);
HV* Zest_newHVhv(HV* hv);
void Zest_hv_free_ent(HV* hv, HE* entry);
void Zest_hv_delayfree_ent(HV* hv, HE* entry);
SV* Zest_hfree_next_entry(HV* hv, STRLEN* indexp);
AV** Zest_hv_backreferences_p(HV* hv);
void Zest_hv_kill_backrefs(HV* hv);
HvAux* Zest_hv_auxinit(HV* hv);
// Package name of a stash (null when unnamed).
const char* Zest_hv_name(const HV* hv);
void Zest_hv_name_set(HV* hv, const char* name, U32 len, U32 flags);

HEK* Zest_share_hek(const char* str, I32 len, U32 hash);
void Zest_unshare_hek(HEK* hek);
void Zest_unsharepvn(const char* str, I32 len, U32 hash);
// Frees the shared string table; with `report`, warns about every key
// still referenced.
void Zest_free_strtab(bool report);
// Another reference to an existing shared key.
HEK* Zest_share_hek_hek(HEK* hek);

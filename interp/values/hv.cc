// Hashes: seeded hashing, bucket arrays that double when full, entries
// with keys shared through ZS_strtab, restricted hashes, iteration in a
// per-hash random bucket order.
#include "values/hv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include "driver/lifecycle.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/pp_operators.h"
#include "unicode/utf8.h"
#include "values/arena.h"
#include "values/av.h"
#include "values/mg.h"

// Seed bytes filled by Zest_get_hash_seed: one_at_a_time_hard starts its state from bytes 0 to 3
// and mixes bytes 4 to 7 in after the key, so changing any of the eight bytes changes every hash.
U8 ZS_hash_seed[8];
bool ZS_hash_seed_set = false;
// Shared random state behind bucket order. Array allocations, insertions and splits advance it,
// and each hash with an auxiliary record copies it into xhv_rand, which iteration XORs with the
// bucket index.
U32 ZS_hash_rand_bits = 0;
// Perturbation mode: 0 leaves ZS_hash_rand_bits untouched, 1 mixes addresses into it and rotates
// it, 2 only rotates it. In mode 2 the sequence depends only on the seed and the number of events.
int ZS_hash_rand_bits_enabled = 1;

namespace {

// r must lie in 1..31, because a shift by 32 is undefined; the callers here pass 1, 8 and 17.
inline U32 rotl32(U32 x, int r) { return (x << r) | (x >> (32 - r)); }

// Jenkins' six-step integer hash, mixing addresses into the random state.
U32 hash32(uintptr_t address) {
  // Folds the upper half of a 64-bit address into the lower half so both halves affect the result.
  // On a 32-bit host the shifted term is 0 and the address is used as it stands.
  U32 a = static_cast<U32>(address ^ (static_cast<uint64_t>(address) >> 32));
  a = (a + 0x7ed55d16) + (a << 12);
  a = (a ^ 0xc761c23c) ^ (a >> 19);
  a = (a + 0x165667b1) + (a << 5);
  a = (a + 0xd3a2646c) ^ (a << 9);
  a = (a + 0xfd7046c5) + (a << 3);
  a = (a ^ 0xb55a4f09) ^ (a >> 16);
  return a;
}

// Called after every bucket-array allocation. In mode 1 the new array's address feeds the random
// state; in modes 1 and 2 the state rotates by one bit.
void rand_bits_after_alloc(const void* array) {
  if (ZS_hash_rand_bits_enabled == 1) ZS_hash_rand_bits += hash32(reinterpret_cast<uintptr_t>(array));
  if (ZS_hash_rand_bits_enabled) ZS_hash_rand_bits = rotl32(ZS_hash_rand_bits, 1);
}

// Steps back from the key bytes to the HEK header that holds them. This is valid only when pv
// really is the hek_key of a HEK, as it is for a copy-on-write value whose SvLEN is 0.
inline HEK* hek_of_pv(const char* pv) {
  return reinterpret_cast<HEK*>(const_cast<char*>(pv) - offsetof(HEK, hek_key));
}
inline HE* shared_he_of(HEK* hek) {
  // Treats the start of a shared record as the string table's entry for the key. That entry's
  // hent_refcount counts the key's users, so this works only for keys that came from the string
  // table, not for HVhek_UNSHARED copies.
  return reinterpret_cast<HE*>(reinterpret_cast<char*>(hek) - offsetof(SharedHE, shared_he_hek));
}

// The header up to the key, the key bytes, then two more bytes: the terminating NUL and one
// further byte. The record and the free must both compute this same size from HEK_LEN.
size_t shared_record_bytes(I32 len) { return offsetof(SharedHE, shared_he_hek.hek_key) + len + 2; }

// A key that enters the string table through a hash store is allocated
// together with that hash's entry: the shared record, then the entry right
// after the key's flag byte, so that a lookup finds the entry, its key and
// its hash in neighbouring bytes.  The top bit of the table's reference
// count marks such a record; the block is freed when the key's last
// reference goes, and the entry never takes another key (a re-made key
// gets a standalone entry instead).
constexpr STRLEN kEntryBeside = STRLEN{1} << (sizeof(STRLEN) * 8 - 1);

// Rounds the record size up to a multiple of alignof(HE), a power of two, so the paired entry is
// aligned. For example, 29 bytes with an alignment of 8 gives (29 + 7) & ~7 = 32.
size_t entry_offset(I32 len) { return (shared_record_bytes(len) + alignof(HE) - 1) & ~(alignof(HE) - 1); }
// The allocation size of a record with an entry beside it. Zest_unshare_hek and Zest_free_strtab
// recompute it from HEK_LEN when freeing, so it has to depend on the key length alone.
size_t paired_record_bytes(I32 len) { return entry_offset(len) + sizeof(HE); }

// The raw field also carries the kEntryBeside bit, so every comparison or report of the count goes
// through this mask.
inline STRLEN shared_refcount(const HE* shared) { return shared->he_valu.hent_refcount & ~kEntryBeside; }

// The entry allocated with `hek`, or null when the key came alone.
inline HE* entry_beside(HEK* hek) {
  HE* shared = shared_he_of(hek);
  if (!(shared->he_valu.hent_refcount & kEntryBeside)) return nullptr;
  // The entry starts at entry_offset past the start of the shared record, matching where new_entry
  // placed it.
  return reinterpret_cast<HE*>(reinterpret_cast<char*>(shared) + entry_offset(HEK_LEN(hek)));
}

// Whether `entry` of a hash lives in its shared key's block.
inline bool is_paired_entry(HV* hv, HE* entry) {
  HEK* hek = entry->hent_hek;
  // The tests run in this order because entry_beside reads a shared record's header. An SV key
  // (length HEf_SVKEY) or a private key has no such header to read.
  return HvSHAREKEYS(hv) && HEK_LEN(hek) != HEf_SVKEY && !(HEK_FLAGS(hek) & HVhek_UNSHARED) &&
         entry_beside(hek) == entry;
}

// max is HvMAX, the last bucket index, so there are max + 1 pointers; for example, max 7 gives 8.
// The auxiliary record, when present, sits right after the last bucket pointer.
size_t array_bytes(STRLEN max, bool with_aux) { return (max + 1) * sizeof(HE*) + (with_aux ? sizeof(HvAux) : 0); }

// The array must already have room for the record. A riter of -1 means no iteration is in
// progress. Equal xhv_rand and xhv_last_rand mean nothing has been inserted since the last reset
// of the iterator.
void init_aux(HV* hv) {
  HvAux* aux = HvAUX(hv);
  memset(aux, 0, sizeof *aux);
  aux->xhv_riter = -1;
  aux->xhv_rand = aux->xhv_last_rand = ZS_hash_rand_bits;
  SvFLAGS(hv) |= SVf_OOK;
}

// Makes a private key copy for a hash that does not share keys. The HVhek_UNSHARED flag keeps
// copy_key_for and is_paired_entry from treating the copy as a string-table record.
HEK* save_hek_flags(const char* str, I32 len, U32 hash, int flags) {
  HEK* hek = static_cast<HEK*>(Zest_safesysmalloc(offsetof(HEK, hek_key) + len + 2));
  memcpy(HEK_KEY(hek), str, len);
  HEK_KEY(hek)[len] = '\0';
  HEK_LEN(hek) = len;
  HEK_HASH(hek) = hash;
  HEK_FLAGS(hek) = static_cast<unsigned char>(flags | HVhek_UNSHARED);
  return hek;
}

HEK* share_hek_flags(const char* str, I32 len, U32 hash, int flags);
HEK* copy_key_for(HEK* hek, HV* into);

// Whether a hash's keys come from the string table or were copied privately depends only on
// HvSHAREKEYS. The key must be released the same way it was made.
void unshare_or_free_key(HV* hv, HEK* hek) {
  if (HvSHAREKEYS(hv))
    Zest_unshare_hek(hek);
  else
    Zest_safesysfree(hek);
}

// Releases an entry and its key; a paired entry goes with its key's block.
void free_entry_and_key(HV* hv, HE* entry) {
  HEK* hek = HeKEY_hek(entry);
  // A paired entry is part of its key's block. Dropping the key reference is therefore all it
  // needs, and the entry's memory goes only when the key's last user lets go.
  if (is_paired_entry(hv, entry)) {
    Zest_unshare_hek(hek);
    return;
  }
  unshare_or_free_key(hv, hek);
  // Reached only for a standalone entry: the key is released first, then the entry itself.
  Zest_del_he(entry);
}

HE* new_entry(HV* hv, const char* key, I32 klen, U32 hash, int flags);

// Inserts `entry` into a non-empty chain first or second at random.
void link_entry(HE** bucket, HE* entry) {
  // An entry going into an empty bucket, or any entry when perturbation is off, goes to the head
  // of the chain. Otherwise the state is bumped and rotated, and its low bit decides whether the
  // entry goes first or second.
  if (*bucket && ZS_hash_rand_bits_enabled) {
    ZS_hash_rand_bits = rotl32(ZS_hash_rand_bits + 1, 1);
    if (ZS_hash_rand_bits & 1) {
      entry->hent_next = (*bucket)->hent_next;
      (*bucket)->hent_next = entry;
      return;
    }
  }
  entry->hent_next = *bucket;
  *bucket = entry;
}

// Doubles (or grows to `newsize`) the bucket array, moving entries whose
// bucket changes.  Out of memory here is tolerated: the hash stays as it is.
void hsplit(HV* hv, STRLEN oldsize, STRLEN newsize) {
  bool had_aux = HvHasAUX(hv);
  // Hashes other than the string table gain an auxiliary record once they reach 512 buckets. The
  // record gives them their own xhv_rand for iteration order.
  bool want_aux = had_aux || (hv != ZS_strtab && newsize >= 512);
  bool saved_nomemok = ZS_nomemok;
  // With ZS_nomemok set, a failed reallocation comes back as null. The early return below then
  // leaves the hash with its old array and size.
  ZS_nomemok = true;
  HE** array = static_cast<HE**>(Zest_safesysrealloc(HvARRAY(hv), array_bytes(newsize - 1, want_aux)));
  ZS_nomemok = saved_nomemok;
  if (!array) return;
  // The auxiliary record followed the old last bucket and was moved by realloc with the old
  // layout. It is slid to its new place before the memset, which would otherwise wipe it.
  if (had_aux) memmove(&array[newsize], &array[oldsize], sizeof(HvAux));
  rand_bits_after_alloc(array);
  memset(&array[oldsize], 0, (newsize - oldsize) * sizeof(HE*));
  HvARRAY(hv) = array;
  HvMAX(hv) = newsize - 1;
  if (!had_aux && want_aux) init_aux(hv);
  // Each entry in old bucket i has a target congruent to i modulo oldsize, so every entry that
  // moves lands at or above oldsize and is never scanned again. For example, with 8 going to 16
  // buckets, hash 0x1D moves from bucket 5 to bucket 13.
  const STRLEN mask = newsize - 1;
  for (STRLEN i = 0; i < oldsize; ++i) {
    HE** link = &array[i];
    while (HE* entry = *link) {
      STRLEN target = HEK_HASH(HeKEY_hek(entry)) & mask;
      if (target == i) {
        link = &entry->hent_next;
        continue;
      }
      *link = entry->hent_next;
      HE** bucket = &array[target];
      if (*bucket && ZS_hash_rand_bits_enabled) {
        // Same first-or-second choice as link_entry, but the entry's hash, rotated by 17, is added
        // to the state instead of 1.
        ZS_hash_rand_bits += rotl32(HEK_HASH(HeKEY_hek(entry)), 17);
        ZS_hash_rand_bits = rotl32(ZS_hash_rand_bits, 1);
        if (ZS_hash_rand_bits & 1) {
          entry->hent_next = (*bucket)->hent_next;
          (*bucket)->hent_next = entry;
          continue;
        }
      }
      entry->hent_next = *bucket;
      *bucket = entry;
    }
  }
}

// HvMAX must already hold the wanted size. The array is zeroed and has no room for an auxiliary
// record.
void allocate_array(HV* hv) {
  HE** array = static_cast<HE**>(Zest_safesyscalloc(1, array_bytes(HvMAX(hv), false)));
  rand_bits_after_alloc(array);
  HvARRAY(hv) = array;
}

SV* key_as_sv(const char* key, STRLEN klen, int flags) {
  // Builds a mortal copy of the key for croak messages, keeping its UTF-8 flag.
  return Zest_newSVpvn_flags(key, klen, SVs_TEMP | ((flags & HVhek_UTF8) ? SVf_UTF8 : 0));
}

}  // namespace

// ---------------------------------------------------------------------------
// Hash function and seed

namespace {

// Starts from seed bytes 0 to 3 plus the key length, mixes in each key byte, then seed bytes 4 to
// 7, and ends with a final avalanche. Two keys of different length therefore start from different
// states even when one is a prefix of the other.
inline U32 one_at_a_time_hard(const char* key, STRLEN len) {
  const U8* s = reinterpret_cast<const U8*>(key);
  U32 h;
  memcpy(&h, ZS_hash_seed, 4);  // little-endian host
  h += static_cast<U32>(len);
  for (const U8* end = s + len; s < end; ++s) {
    h += h << 10;
    h ^= h >> 6;
    h += *s;
  }
  h += h << 10;
  h ^= h >> 6;
  for (int i = 4; i < 8; ++i) {
    h += ZS_hash_seed[i];
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

// The entry for a byte-string key of a hash without element magic.
inline HE* find_bytes_key(HV* hv, const char* key, STRLEN klen, U32 hash) {
  // Only keys without the UTF-8 flag can match. The fast paths below call this only for byte keys
  // (klen >= 0) on hashes without element magic, and placeholder entries are still returned, so
  // the callers test for them.
  HE** array = HvARRAY(hv);
  if (!array) return nullptr;
  for (HE* entry = array[hash & HvMAX(hv)]; entry; entry = entry->hent_next) {
    HEK* hek = entry->hent_hek;
    if (HEK_HASH(hek) == hash && static_cast<STRLEN>(HEK_LEN(hek)) == klen && !(HEK_FLAGS(hek) & HVhek_UTF8) &&
        memcmp(HEK_KEY(hek), key, klen) == 0)
      return entry;
  }
  return nullptr;
}

}  // namespace

// Hashes bytes with the current seed. Callers get the same value that hash lookups compute
// internally.
U32 Zest_hash(const char* key, STRLEN len) { return one_at_a_time_hard(key, len); }

// Reads four bytes from /dev/urandom. A failed open, a short read or a value of 0 falls back to
// mixing the time of day, the process id and the address of a stack variable.
U32 Zest_seed() {
  U32 value = 0;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (read(fd, &value, sizeof value) != sizeof value) value = 0;
    close(fd);
  }
  if (value) return value;
  struct timeval now;
  gettimeofday(&now, nullptr);
  int local = 0;
  return static_cast<U32>(1000003u * static_cast<U32>(now.tv_sec) + 3u * static_cast<U32>(now.tv_usec) +
                          269u * static_cast<U32>(getpid()) +
                          26107u * static_cast<U32>(reinterpret_cast<uintptr_t>(&local)));
}

void Zest_get_hash_seed(U8* seed_buffer) {
  // Without the environment variable, eight random bytes come from a drand48 stream seeded by
  // Zest_seed. With it, the bytes are parsed from hex and the bytes left unparsed stay zero.
  memset(seed_buffer, 0, 8);
  const char* env = getenv("ZEST_HASH_SEED");
  if (env) {
    const char* s = env;
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
    // The mode is chosen from the raw text, before parsing: exactly "0" turns perturbation off,
    // and any other value makes it deterministic. "0x0" therefore gives mode 2.
    ZS_hash_rand_bits_enabled = strcmp(s, "0") == 0 ? 0 : 2;
    if (s[0] == '0' && s[1] == 'x') s += 2;
    auto hexval = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    // Digits fill bytes high nibble first, and a lone final digit leaves the low nibble 0. For
    // example, "0x123" gives the bytes 0x12 and 0x30, and the rest stay 0. Digits after the eighth
    // byte are ignored.
    for (int i = 0; i < 8 && hexval(*s) >= 0; ++i) {
      seed_buffer[i] = static_cast<U8>(hexval(*s++) << 4);
      if (hexval(*s) >= 0) seed_buffer[i] |= static_cast<U8>(hexval(*s++));
    }
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v') ++s;
    // Only a non-hex character warns, after trailing whitespace is skipped; extra hex digits pass
    // without a warning.
    if (*s && hexval(*s) < 0)
      fputs("zest: warning: Non hex character in '$ENV{ZEST_HASH_SEED}', seed only partially set\n", stderr);
  } else {
    Zest_drand48_t state;
    Zest_drand48_init_r(&state, Zest_seed());
    for (int i = 0; i < 8; ++i) seed_buffer[i] = static_cast<U8>(Zest_drand48_r(&state) * 256);
  }
  // The random state is derived from seed bytes 0 to 3 only, one byte per rotation by 8, so a
  // given seed always starts the same sequence.
  ZS_hash_rand_bits = 0xBE49D17F;
  for (int i = 0; i < 4; ++i) {
    ZS_hash_rand_bits += seed_buffer[i];
    ZS_hash_rand_bits = rotl32(ZS_hash_rand_bits, 8);
  }
  // This variable overrides the mode chosen above, in numeric or word form. An unknown value warns
  // and keeps the earlier mode.
  if (const char* perturb = getenv("ZEST_PERTURB_KEYS")) {
    if (!strcmp(perturb, "0") || !strcmp(perturb, "NO"))
      ZS_hash_rand_bits_enabled = 0;
    else if (!strcmp(perturb, "1") || !strcmp(perturb, "RANDOM"))
      ZS_hash_rand_bits_enabled = 1;
    else if (!strcmp(perturb, "2") || !strcmp(perturb, "DETERMINISTIC"))
      ZS_hash_rand_bits_enabled = 2;
    else
      fprintf(stderr, "zest: warning: strange setting in '$ENV{ZEST_PERTURB_KEYS}': '%s'\n", perturb);
  }
}

// ---------------------------------------------------------------------------
// Creation and the auxiliary record

HV* Zest_newHV() { return static_cast<HV*>(Zest_newSV_type(SVt_PVHV)); }

HvAux* Zest_hv_auxinit(HV* hv) {
  // The call can be repeated: a hash that already has the record gets it back unchanged.
  if (HvHasAUX(hv)) return HvAUX(hv);
  HE** array = HvARRAY(hv);
  if (!array) {
    // Without an array yet, the zeroed allocation provides the buckets (HvMAX must already be
    // valid) and the room for the record in one block.
    array = static_cast<HE**>(Zest_safesyscalloc(1, array_bytes(HvMAX(hv), true)));
  } else {
    array = static_cast<HE**>(Zest_safesysrealloc(array, array_bytes(HvMAX(hv), true)));
  }
  rand_bits_after_alloc(array);
  HvARRAY(hv) = array;
  init_aux(hv);
  return HvAUX(hv);
}

const char* Zest_hv_name(const HV* hv) {
  if (!hv || !HvHasAUX(hv)) return nullptr;
  HEK* name = HvAUX(hv)->xhv_name;
  return name ? HEK_KEY(name) : nullptr;
}

void Zest_hv_name_set(HV* hv, const char* name, U32 len, U32 flags) {
  // The length must fit the signed length passed to Zest_share_hek, which reads a negative value
  // as UTF-8.
  if (len > static_cast<U32>(IV_MAX)) Zest_croak("panic: hv name too long (%lu)", (unsigned long)len);
  HvAux* aux = Zest_hv_auxinit(hv);
  // The old name's reference is dropped before the new name is shared. A null name only clears it.
  if (aux->xhv_name) Zest_unshare_hek(aux->xhv_name);
  aux->xhv_name = name ? Zest_share_hek(name, (flags & HVhek_UTF8) ? -static_cast<I32>(len) : static_cast<I32>(len), 0)
                       : nullptr;
}

AV** Zest_hv_backreferences_p(HV* hv) { return &Zest_hv_auxinit(hv)->xhv_backreferences; }

// The field is cleared before the list is handed on, so the hash no longer refers to the list
// while it is processed.
void Zest_hv_kill_backrefs(HV* hv) {
  if (!HvHasAUX(hv)) return;
  HvAux* aux = HvAUX(hv);
  AV* held = aux->xhv_backreferences;
  if (!held) return;
  aux->xhv_backreferences = nullptr;
  Zest_sv_kill_backrefs(hv, held);
}

// The count lives in the auxiliary record, so a hash without one has no placeholders.
I32 Zest_hv_placeholders_get(const HV* hv) { return HvHasAUX(hv) ? HvAUX(hv)->xhv_placeholders : 0; }

void Zest_hv_placeholders_set(HV* hv, I32 ph) {
  // Setting 0 on a hash without an auxiliary record creates none; any other value creates it.
  if (ph || HvHasAUX(hv)) Zest_hv_auxinit(hv)->xhv_placeholders = ph;
}

static void add_placeholders(HV* hv, I32 delta) { Zest_hv_placeholders_set(hv, Zest_hv_placeholders_get(hv) + delta); }

// ---------------------------------------------------------------------------
// Entries

void Zest_hv_free_ent(HV* hv, HE* entry) {
  // The value is read first because freeing the entry may release the memory that holds it. The
  // value's reference is dropped last.
  if (!entry) return;
  SV* val = HeVAL(entry);
  // An SV-keyed entry, as built for tied iteration, owns a reference to its key value and a
  // separately allocated header.
  if (HeKEY_is_sv(entry)) {
    SvREFCNT_dec(HeSVKEY(entry));
    Zest_safesysfree(HeKEY_hek(entry));
    Zest_del_he(entry);
  } else {
    free_entry_and_key(hv, entry);
  }
  SvREFCNT_dec(val);
}

void Zest_hv_delayfree_ent(HV* hv, HE* entry) {
  if (!entry) return;
  // The extra mortal reference keeps the value alive until the mortals are freed, even though the
  // entry goes now.
  Zest_sv_2mortal(SvREFCNT_inc(HeVAL(entry)));
  Zest_hv_free_ent(hv, entry);
}

static void free_lazy_entry(HV* hv) {
  // Frees an entry that was unlinked while it was the iterator's current entry. The flag and the
  // pointer are cleared before the free, so nothing refers to the entry while it goes.
  if (!HvLAZYDEL(hv)) return;
  HvAux* aux = HvAUX(hv);
  HE* entry = aux->xhv_eiter;
  SvFLAGS(hv) &= ~SVphv_LAZYDEL;
  aux->xhv_eiter = nullptr;
  Zest_hv_free_ent(hv, entry);
}

// Returns the deleted value as a mortal, or null with G_DISCARD or when the key is absent. A
// restricted hash keeps the key as a placeholder, so the key stays allowed for a later store.
static SV* delete_entry(HV* hv, const char* key, STRLEN klen, int flags, int action, U32 hash) {
  if (hv == ZS_strtab) Zest_croak("Cannot modify shared string table in hv_%s", "delete");
  HE** array = HvARRAY(hv);
  HE** link = array ? &array[hash & HvMAX(hv)] : nullptr;
  HE* entry = nullptr;
  for (; link && *link; link = &(*link)->hent_next) {
    HEK* hek = HeKEY_hek(*link);
    // Matches on hash, length, bytes and the UTF-8 bit only, so a key that differs from the stored
    // one only by HVhek_WASUTF8 is still found.
    if (HEK_HASH(hek) == hash && static_cast<STRLEN>(HEK_LEN(hek)) == klen && !memcmp(HEK_KEY(hek), key, klen) &&
        ((HEK_FLAGS(hek) ^ flags) & HVhek_UTF8) == 0) {
      entry = *link;
      break;
    }
  }
  bool restricted = SvREADONLY(hv);
  if (!entry || HeVAL(entry) == &ZS_sv_placeholder) {
    // On a restricted hash, a key that was never there is an error, while a placeholder, that is,
    // a key already deleted, is silently absent.
    if (restricted && !entry)
      Zest_croak("Attempt to delete disallowed key '%-p' from a restricted hash", key_as_sv(key, klen, flags));
    return nullptr;
  }
  SV* sv = HeVAL(entry);
  if (restricted) {
    if (sv && SvREADONLY(sv))
      Zest_croak("Attempt to delete readonly key '%-p' from a restricted hash", key_as_sv(key, klen, flags));
    HeVAL(entry) = &ZS_sv_placeholder;
    add_placeholders(hv, 1);
  } else {
    *link = entry->hent_next;
    --HvTOTALKEYS(hv);
    // The value is detached before the entry is freed, so that free does not drop the reference
    // this function returns.
    HeVAL(entry) = nullptr;
    if (HvHasAUX(hv) && entry == HvAUX(hv)->xhv_eiter) {
      // The iterator is on this entry and its next pointer is still needed, so
      // Zest_hv_iternext_flags or free_lazy_entry frees it later.
      SvFLAGS(hv) |= SVphv_LAZYDEL;  // freed when the iterator moves on
    } else {
      Zest_hv_free_ent(hv, entry);
    }
  }
  if (action & G_DISCARD) {
    SvREFCNT_dec(sv);
    return nullptr;
  }
  return Zest_sv_2mortal(sv);
}

namespace {

// The key as a mortal value of its own.
SV* key_value(SV* keysv, const char* key, STRLEN klen, int flags) {
  return keysv ? Zest_sv_mortalcopy_flags(keysv, SVFL_GMAGIC) : key_as_sv(key, klen, flags);
}

// Makes `hek` a key record holding the key value `key` (not counted here).
void set_sv_key(HEK* hek, SV* key) {
  // HEf_SVKEY in the length field marks the key area as holding an SV pointer instead of bytes, so
  // the area needs sizeof(SV*) bytes.
  HEK_LEN(hek) = HEf_SVKEY;
  HEK_HASH(hek) = 0;
  memcpy(HEK_KEY(hek), &key, sizeof key);
}

// The entry handed back by entry-returning fetches from tied hashes; each
// such fetch reuses it.
alignas(HEK) char tied_fetch_key[offsetof(HEK, hek_key) + sizeof(SV*)];
HE tied_fetch_entry;

HE* tied_fetch_he(SV* keysv, SV* elem) {
  HEK* hek = reinterpret_cast<HEK*>(tied_fetch_key);
  set_sv_key(hek, keysv);
  tied_fetch_entry.hent_hek = hek;
  tied_fetch_entry.hent_next = nullptr;
  HeVAL(&tied_fetch_entry) = elem;
  return &tied_fetch_entry;
}

// Passes the key value itself as the key, with HEf_SVKEY as its length.
SV* tied_element(HV* hv, SV* keysv) { return Zest_tied_element(hv, reinterpret_cast<const char*>(keysv), HEf_SVKEY); }

// Every action on a tied hash goes through its tie: fetches give a lazily
// fetching element, stores copy into one, exists and delete ask the tie.
void* tied_common(HV* hv, SV* keysv, const char* key, STRLEN klen, int flags, int action, SV* val) {
  // What this returns depends on the action: the element SV for delete, the element or null for
  // exists, null for store, the address of the element's LvTARG with HVA_JUST_SV, and otherwise
  // the static entry.
  keysv = key_value(keysv, key, klen, flags);
  SV* elem = tied_element(hv, keysv);
  if (action & HVA_DELETE) {
    Zest_mg_clear(elem);  // DELETE; its answer lands in elem
    Zest_sv_unmagic(elem, ZEST_MAGIC_tiedelem);
    return (action & G_DISCARD) ? nullptr : elem;
  }
  if (action & HVA_ISEXISTS) return Zest_magic_existspack(elem, Zest_mg_find(elem, ZEST_MAGIC_tiedelem)) ? elem : nullptr;
  if (action & HVA_ISSTORE) {
    Zest_sv_setsv(elem, val);
    Zest_mg_set(elem);
    // A store takes over the caller's reference to val. The value has already been copied into the
    // element, so that reference is dropped here.
    SvREFCNT_dec(val);
    return nullptr;
  }
  return (action & HVA_JUST_SV) ? static_cast<void*>(&LvTARG(elem)) : tied_fetch_he(keysv, elem);
}

}  // namespace

static void* common_plain(HV* hv, SV* keysv, const char* key, STRLEN klen, int flags, int action, SV* val,
                          U32 hash);

void* Zest_hv_common(HV* hv, SV* keysv, const char* key, STRLEN klen, int flags, int action, SV* val, U32 hash) {
  // A null hash gives null for every action.
  if (!hv) return nullptr;
  if (SvRMAGICAL(hv) && Zest_mg_find(hv, ZEST_MAGIC_tied)) return tied_common(hv, keysv, key, klen, flags, action, val);
  // Applies to stores only (a delete combined with a store bit is excluded) and to values that are
  // neither null nor immortal.
  if (SvSMAGICAL(hv) && (action & (HVA_ISSTORE | HVA_DELETE)) == HVA_ISSTORE && val && !SvIMMORTAL(val)) {
    // A value stored into a hash with container magic (%ENV and the like)
    // gets the element magic, whose set callback then sees the store.
    SV* keycopy = key_value(keysv, key, klen, flags);
    const bool linked = Zest_mg_copy(hv, val, reinterpret_cast<const char*>(keycopy), HEf_SVKEY) > 0;
    void* result = common_plain(hv, keysv, key, klen, flags, action, val, hash);
    // The set magic runs only after the value is in the hash, so the container's callback sees the
    // hash already holding it.
    if (linked) SvSETMAGIC(val);
    return result;
  }
  return common_plain(hv, keysv, key, klen, flags, action, val, hash);
}

static void* common_plain(HV* hv, SV* keysv, const char* key, STRLEN klen, int flags, int action, SV* val,
                          U32 hash) {
  HEK* keysv_hek = nullptr;
  if (keysv) {
    key = SvPV(keysv, &klen);
    flags = SvUTF8(keysv) ? HVhek_UTF8 : 0;
    // A copy-on-write key whose buffer belongs to a shared HEK brings its stored hash. Holding
    // that HEK also lets the search below match on pointer equality alone.
    if (SvIsCOW(keysv) && SvLEN(keysv) == 0) {
      keysv_hek = hek_of_pv(key);
      hash = HEK_HASH(keysv_hek);
    }
  }
  char* converted = nullptr;
  // A UTF-8 key that can be written as bytes is stored as bytes and marked HVhek_WASUTF8, so the
  // same characters reach the same entry in either encoding. HVhek_KEYCANONICAL says the caller
  // has done this already.
  if ((flags & HVhek_UTF8) && !(flags & HVhek_KEYCANONICAL)) {
    size_t n = klen;
    bool still_utf8 = true;
    const U8* bytes = Zest_bytes_from_utf8(reinterpret_cast<const U8*>(key), &n, &still_utf8);
    if (!still_utf8) {
      converted = reinterpret_cast<char*>(const_cast<U8*>(bytes));
      key = converted;
      klen = n;
      flags = HVhek_WASUTF8;
      // The bytes changed, so the hash given for the UTF-8 spelling and the key's HEK no longer
      // apply.
      hash = 0;
      keysv_hek = nullptr;
    }
  }
  flags &= HVhek_MASK;
  // A hash of 0 means "compute it", so a key whose real hash is 0 is simply hashed again.
  if (!hash) hash = one_at_a_time_hard(key, klen);

  void* result = nullptr;
  if (action & HVA_DELETE) {
    result = delete_entry(hv, key, klen, flags, action, hash);
    // The converted copy is freed on every return path below as well.
    if (converted) Zest_safesysfree(converted);
    return result;
  }

  const bool creating = action & (HVA_LVALUE | HVA_ISSTORE);
  // A fetch or exists on a hash that never had an array returns null without allocating one.
  if (!HvARRAY(hv)) {
    if (!creating) {
      if (converted) Zest_safesysfree(converted);
      return nullptr;
    }
    allocate_array(hv);
  }
  HE** bucket = &HvARRAY(hv)[hash & HvMAX(hv)];
  for (HE** link = bucket; HE* entry = *link; link = &entry->hent_next) {
    HEK* hek = HeKEY_hek(entry);
    if (hek != keysv_hek &&
        (HEK_HASH(hek) != hash || static_cast<STRLEN>(HEK_LEN(hek)) != klen || memcmp(HEK_KEY(hek), key, klen) ||
         ((HEK_FLAGS(hek) ^ flags) & HVhek_UTF8)))
      continue;
    if (creating) {
      // The stored key was spelled differently, for example as plain bytes where the caller now
      // has a was-UTF-8 key. Creating actions replace the key, so the hash keeps the latest
      // spelling.
      if ((HEK_FLAGS(hek) & ~HVhek_UNSHARED) != flags) {
        if (hv == ZS_strtab)
          Zest_croak("Cannot modify shared string table in hv_%s", (action & HVA_ISSTORE) ? "store" : "fetch");
        // Keep the caller's spelling of the key (was-UTF-8 or not).
        HEK* remade = HvSHAREKEYS(hv) ? share_hek_flags(key, static_cast<I32>(klen), hash, flags)
                                      : save_hek_flags(key, static_cast<I32>(klen), hash, flags);
        // A paired entry cannot take another key, because its memory belongs to the old key's
        // block.
        if (is_paired_entry(hv, entry)) {
          // The entry stays with its old key's block: move to a standalone one.
          HE* moved = Zest_new_he();
          moved->hent_next = entry->hent_next;
          HeVAL(moved) = HeVAL(entry);
          *link = moved;
          // The iterator follows the replacement, so a running each() continues from the new
          // entry.
          if (HvHasAUX(hv) && HvAUX(hv)->xhv_eiter == entry) HvAUX(hv)->xhv_eiter = moved;
          // This can free the old block and the paired entry with it, so everything needed from
          // the entry was copied into moved first.
          Zest_unshare_hek(hek);
          entry = moved;
        } else {
          unshare_or_free_key(hv, hek);
        }
        entry->hent_hek = remade;
        if (flags) SvFLAGS(hv) |= SVphv_HASKFLAGS;
      }
      if (action & HVA_ISSTORE) {
        SV* old = HeVAL(entry);
        HeVAL(entry) = val;
        // Overwriting a placeholder revives the key on a restricted hash, so the placeholder count
        // drops by one.
        if (old == &ZS_sv_placeholder)
          add_placeholders(hv, -1);
        else
          SvREFCNT_dec(old);
      } else if (HeVAL(entry) == &ZS_sv_placeholder) {
        // An lvalue fetch revives a deleted key with a fresh undefined value, or with null when
        // HVA_EMPTY_HE asks for an empty entry.
        HeVAL(entry) = (action & HVA_EMPTY_HE) ? nullptr : Zest_newSV(0);
        add_placeholders(hv, -1);
      }
    } else if (HeVAL(entry) == &ZS_sv_placeholder) {
      // Leaving the loop reaches the not-creating return, which gives null.
      break;  // a deleted key of a restricted hash counts as absent
    }
    if (converted) Zest_safesysfree(converted);
    // Exists only needs a non-null answer, so it returns the marker 1.
    if (action & HVA_ISEXISTS) return reinterpret_cast<void*>(1);
    return (action & HVA_JUST_SV) ? static_cast<void*>(&HeVAL(entry)) : entry;
  }

  if (!creating) {
    if (converted) Zest_safesysfree(converted);
    return nullptr;
  }
  // Only new keys are refused here. Keys that exist, placeholders included, were handled above.
  if (SvREADONLY(hv))
    Zest_croak("Attempt to access disallowed key '%-p' in a restricted hash", key_as_sv(key, klen, flags));
  if (action & HVA_LVALUE) val = (action & HVA_EMPTY_HE) ? nullptr : Zest_newSV(0);
  HE* entry = new_entry(hv, key, static_cast<I32>(klen), hash, flags);
  HeVAL(entry) = val;
  if (converted) Zest_safesysfree(converted);
  link_entry(bucket, entry);
  // An explicit store of the placeholder is a pre-declared but absent key on a restricted hash, so
  // it counts.
  if (val == &ZS_sv_placeholder) add_placeholders(hv, 1);
  if (flags) SvFLAGS(hv) |= SVphv_HASKFLAGS;
  // The count before this key decides, so the 9th key of 8 buckets splits.
  const bool full = HvTOTALKEYS(hv) > HvMAX(hv);
  ++HvTOTALKEYS(hv);
  if (HvHasAUX(hv)) {
    HvAux* aux = HvAUX(hv);
    // Each insertion into a hash with an auxiliary record refreshes xhv_rand. That lets
    // Zest_hv_iternext_flags detect an insertion during each() and changes the order in which
    // buckets are visited.
    if (ZS_hash_rand_bits_enabled == 1) ZS_hash_rand_bits += static_cast<U32>(reinterpret_cast<uintptr_t>(entry)) + 1;
    if (ZS_hash_rand_bits_enabled) ZS_hash_rand_bits = rotl32(ZS_hash_rand_bits, 1);
    aux->xhv_rand = ZS_hash_rand_bits;
  }
  if (full) {
    bool split = true;
    // Clearing placeholders can make a split unnecessary. For example, with 8 buckets and 9 keys
    // of which 2 are placeholders, 7 keys remain, 7 > 8 is false, and no split happens.
    if (Zest_hv_placeholders_get(hv) && !SvREADONLY(hv)) {
      Zest_hv_clear_placeholders(hv);
      split = HvTOTALKEYS(hv) > HvMAX(hv) + 1;
    }
    // Doubles the bucket count, so HvMAX stays one below a power of two.
    if (split) hsplit(hv, HvMAX(hv) + 1, (HvMAX(hv) + 1) * 2);
  }
  return (action & HVA_JUST_SV) ? static_cast<void*>(&HeVAL(entry)) : entry;
}

void* Zest_hv_common_key_len(HV* hv, const char* key, I32 klen_i32, int action, SV* val, U32 hash) {
  int flags = 0;
  STRLEN klen;
  // A negative length marks a UTF-8 key: -3 means 3 bytes with HVhek_UTF8.
  if (klen_i32 < 0) {
    klen = static_cast<STRLEN>(-static_cast<ptrdiff_t>(klen_i32));
    flags = HVhek_UTF8;
  } else {
    klen = static_cast<STRLEN>(klen_i32);
  }
  return Zest_hv_common(hv, nullptr, key, klen, flags, action, val, hash);
}

SV** Zest_hv_fetch(HV* hv, const char* key, I32 klen, bool lval) {
  // Fast path for a plain read of a byte key on a hash without element magic: no conversion, no
  // allocation and no tie.
  if (klen >= 0 && !lval && !SvRMAGICAL(hv)) {
    HE* entry = find_bytes_key(hv, key, klen, one_at_a_time_hard(key, klen));
    return (entry && HeVAL(entry) != &ZS_sv_placeholder) ? &HeVAL(entry) : nullptr;
  }
  return static_cast<SV**>(Zest_hv_common_key_len(hv, key, klen, HVA_JUST_SV | (lval ? HVA_LVALUE : 0), nullptr, 0));
}
SV** Zest_hv_store(HV* hv, const char* key, I32 klen, SV* val, U32 hash) {
  // Replaces the value of an existing plain key in place. A missing key, or one with flags whose
  // spelling may need replacing, goes the full way.
  if (klen >= 0 && !SvRMAGICAL(hv)) {
    // Replacing the value of an existing plain key needs nothing else.
    if (!hash) hash = one_at_a_time_hard(key, klen);
    HE* entry = find_bytes_key(hv, key, klen, hash);
    if (entry && HeVAL(entry) != &ZS_sv_placeholder && (HEK_FLAGS(entry->hent_hek) & ~HVhek_UNSHARED) == 0) {
      SV* old = HeVAL(entry);
      HeVAL(entry) = val;
      SvREFCNT_dec(old);
      return &HeVAL(entry);
    }
  }
  return static_cast<SV**>(Zest_hv_common_key_len(hv, key, klen, HVA_ISSTORE | HVA_JUST_SV, val, hash));
}
bool Zest_hv_exists(HV* hv, const char* key, I32 klen) {
  // Same fast path as Zest_hv_fetch: a placeholder counts as absent.
  if (klen >= 0 && !SvRMAGICAL(hv)) {
    HE* entry = find_bytes_key(hv, key, klen, one_at_a_time_hard(key, klen));
    return entry && HeVAL(entry) != &ZS_sv_placeholder;
  }
  return Zest_hv_common_key_len(hv, key, klen, HVA_ISEXISTS, nullptr, 0) != nullptr;
}
SV* Zest_hv_delete(HV* hv, const char* key, I32 klen, I32 flags) {
  // flags may carry G_DISCARD, in which case the value is released and null is returned.
  return static_cast<SV*>(Zest_hv_common_key_len(hv, key, klen, HVA_DELETE | flags, nullptr, 0));
}
HE* Zest_hv_fetch_ent(HV* hv, SV* keysv, bool lval, U32 hash) {
  // With a key value, any key and flags are taken from keysv. A hash of 0 is computed, unless the
  // key is a shared HEK that brings its own.
  return static_cast<HE*>(Zest_hv_common(hv, keysv, nullptr, 0, 0, lval ? HVA_LVALUE : 0, nullptr, hash));
}
HE* Zest_hv_store_ent(HV* hv, SV* keysv, SV* val, U32 hash) {
  return static_cast<HE*>(Zest_hv_common(hv, keysv, nullptr, 0, 0, HVA_ISSTORE, val, hash));
}
bool Zest_hv_exists_ent(HV* hv, SV* keysv, U32 hash) {
  return Zest_hv_common(hv, keysv, nullptr, 0, 0, HVA_ISEXISTS, nullptr, hash) != nullptr;
}
SV* Zest_hv_delete_ent(HV* hv, SV* keysv, I32 flags, U32 hash) {
  return static_cast<SV*>(Zest_hv_common(hv, keysv, nullptr, 0, 0, HVA_DELETE | flags, nullptr, hash));
}

// ---------------------------------------------------------------------------
// Iteration

I32 Zest_hv_iterinit(HV* hv) {
  // Any entry waiting in LAZYDEL is freed before the iterator is reset. Syncing xhv_last_rand
  // clears the insertion warning, and the returned count includes placeholders.
  HvAux* aux = Zest_hv_auxinit(hv);
  free_lazy_entry(hv);
  aux = HvAUX(hv);
  aux->xhv_riter = -1;
  aux->xhv_eiter = nullptr;
  aux->xhv_last_rand = aux->xhv_rand;
  return static_cast<I32>(HvTOTALKEYS(hv));
}

// A tied hash iterates through one private entry whose key is the last key
// its tie gave; the entry is flagged for freeing when iteration ends.
static HE* tied_iternext(HV* hv, MAGIC* tie) {
  HvAux* aux = Zest_hv_auxinit(hv);
  HE* entry = aux->xhv_eiter;
  // The tie gets the previous key (null on the first call) and returns the next one, or null at
  // the end.
  SV* key = Zest_magic_nextpack(hv, tie, entry ? HeSVKEY(entry) : nullptr);
  aux = HvAUX(hv);
  if (!key) {
    // At the end, the private entry is freed at once and the iterator reset.
    if (entry) {
      aux->xhv_eiter = nullptr;
      SvFLAGS(hv) &= ~SVphv_LAZYDEL;
      Zest_hv_free_ent(hv, entry);
    }
    aux->xhv_riter = -1;
    return nullptr;
  }
  // The entry is created on the first key. LAZYDEL makes Zest_hv_iterinit or the next reset free
  // it if iteration is abandoned.
  if (!entry) {
    entry = Zest_new_he();
    entry->hent_next = nullptr;
    HeVAL(entry) = nullptr;
    HEK* hek = static_cast<HEK*>(Zest_safesysmalloc(offsetof(HEK, hek_key) + sizeof(SV*)));
    set_sv_key(hek, nullptr);
    entry->hent_hek = hek;
    aux->xhv_eiter = entry;
    SvFLAGS(hv) |= SVphv_LAZYDEL;
  }
  SV* old = HeSVKEY(entry);
  // The new key copy goes in before the old one is released.
  set_sv_key(HeKEY_hek(entry), Zest_newSVsv(key));
  SvREFCNT_dec(old);
  return entry;
}

HE* Zest_hv_iternext_flags(HV* hv, I32 flags) {
  if (SvRMAGICAL(hv)) {
    if (MAGIC* tie = Zest_mg_find(hv, ZEST_MAGIC_tied)) return tied_iternext(hv, tie);
  }
  HvAux* aux = Zest_hv_auxinit(hv);
  // Bit 1 of flags asks for placeholder entries too. Otherwise they are skipped both along the
  // chain and at the head of each bucket.
  const bool want_placeholders = flags & 1;
  HE* oldentry = aux->xhv_eiter;
  HE* entry = oldentry ? oldentry->hent_next : nullptr;
  if (!want_placeholders)
    while (entry && HeVAL(entry) == &ZS_sv_placeholder) entry = entry->hent_next;
  if (!entry && HvTOTALKEYS(hv)) {
    // An insertion since the iterator was reset changes xhv_rand. The warning comes only when an
    // iteration is under way (riter is not -1), and resyncing means it does not repeat until the
    // next insertion.
    if (aux->xhv_last_rand != aux->xhv_rand) {
      if (aux->xhv_riter != -1)
        Zest_ck_warner_d(packWARN(WARN_INTERNAL), "Use of each() on hash after insertion without resetting hash "
                                                  "iterator results in undefined behavior");
      aux->xhv_last_rand = aux->xhv_rand;
    }
    // Without live keys, no bucket is scanned and the iteration ends.
    I32 live = static_cast<I32>(HvTOTALKEYS(hv)) - (want_placeholders ? 0 : aux->xhv_placeholders);
    if (live > 0) {
      HE** array = HvARRAY(hv);
      const STRLEN max = HvMAX(hv);
      while (!entry) {
        if (++aux->xhv_riter > static_cast<I32>(max)) {
          aux->xhv_riter = -1;
          aux->xhv_last_rand = aux->xhv_rand;
          break;
        }
        // XOR with a fixed value permutes 0..max when max + 1 is a power of two, so every bucket
        // is visited once, in a per-hash order. For example, with max 7 and xhv_rand ending in 5,
        // riter 0, 1, 2 visit buckets 5, 4, 7.
        entry = array[(static_cast<U32>(aux->xhv_riter) ^ aux->xhv_rand) & max];
        if (!want_placeholders)
          while (entry && HeVAL(entry) == &ZS_sv_placeholder) entry = entry->hent_next;
      }
    } else {
      aux->xhv_riter = -1;
    }
  } else if (!entry) {
    aux->xhv_riter = -1;
  }
  // The entry deleted while it was current is freed only now, after its next pointer has been
  // followed.
  if (oldentry && HvLAZYDEL(hv)) {
    SvFLAGS(hv) &= ~SVphv_LAZYDEL;
    Zest_hv_free_ent(hv, oldentry);
  }
  aux->xhv_eiter = entry;
  return entry;
}

HE* Zest_hv_iternext(HV* hv) { return Zest_hv_iternext_flags(hv, 0); }

char* Zest_hv_iterkey(HE* entry, I32* retlen) {
  // SV keys, as on tied iteration entries, give their string value, with the length narrowed to
  // I32.
  if (HeKEY_is_sv(entry)) {
    STRLEN len;
    char* key = SvPV(HeSVKEY(entry), &len);
    *retlen = static_cast<I32>(len);
    return key;
  }
  *retlen = HEK_LEN(HeKEY_hek(entry));
  return HEK_KEY(HeKEY_hek(entry));
}

SV* Zest_hv_iterkeysv(HE* entry) {
  if (HeKEY_is_sv(entry)) return Zest_sv_mortalcopy_flags(HeSVKEY(entry), 0);
  return Zest_sv_2mortal(Zest_newSVhek(HeKEY_hek(entry)));
}

SV* Zest_hv_iterval(HV* hv, HE* entry) {
  // A tied hash's value is fetched through the tie by key, not read from the private entry.
  if (HeKEY_is_sv(entry) && SvRMAGICAL(hv) && Zest_mg_find(hv, ZEST_MAGIC_tied)) return tied_element(hv, HeSVKEY(entry));
  return HeVAL(entry);
}

SV* Zest_hv_iternextsv(HV* hv, char** key, I32* retlen) {
  HE* entry = Zest_hv_iternext_flags(hv, 0);
  if (!entry) return nullptr;
  *key = Zest_hv_iterkey(entry, retlen);
  return HeVAL(entry);
}

// These accessors create the auxiliary record when it is missing.
I32* Zest_hv_riter_p(HV* hv) { return &Zest_hv_auxinit(hv)->xhv_riter; }
HE** Zest_hv_eiter_p(HV* hv) { return &Zest_hv_auxinit(hv)->xhv_eiter; }
void Zest_hv_riter_set(HV* hv, I32 riter) { Zest_hv_auxinit(hv)->xhv_riter = riter; }
void Zest_hv_eiter_set(HV* hv, HE* eiter) { Zest_hv_auxinit(hv)->xhv_eiter = eiter; }
void Zest_hv_rand_set(HV* hv, U32 new_xhv_rand) { Zest_hv_auxinit(hv)->xhv_rand = new_xhv_rand; }

// ---------------------------------------------------------------------------
// Sizing, counting, clearing

void Zest_hv_ksplit(HV* hv, STRLEN newmax) {
  STRLEN oldsize = HvMAX(hv) + 1;
  // Never shrinks: a size at or below the current bucket count is ignored. Otherwise it rounds up
  // to a power of two, so 100 gives 128 and 9 gives 16.
  if (newmax <= oldsize) return;
  STRLEN newsize = 1;
  while (newsize < newmax) newsize <<= 1;
  // Without an array, only the size is set and a zeroed array of that size is allocated.
  if (!HvARRAY(hv)) {
    HvMAX(hv) = newsize - 1;
    allocate_array(hv);
    return;
  }
  hsplit(hv, oldsize, newsize);
}

STRLEN Zest_hv_fill(HV* hv) {
  // With fewer than 2 keys, the number of used buckets equals the key count. Placeholders count as
  // keys here.
  if (HvTOTALKEYS(hv) < 2 || !HvARRAY(hv)) return HvTOTALKEYS(hv);
  STRLEN count = 0;
  for (STRLEN i = 0; i <= HvMAX(hv); ++i) count += HvARRAY(hv)[i] != nullptr;
  return count;
}

SV* Zest_hv_scalar(HV* hv) {
  if (SvRMAGICAL(hv)) {
    if (MAGIC* tie = Zest_mg_find(hv, ZEST_MAGIC_tied)) {
      SV* ret = Zest_magic_scalarpack(hv, tie);
      return ret ? ret : Zest_sv_newmortal();
    }
  }
  STRLEN keys = HvTOTALKEYS(hv) - Zest_hv_placeholders_get(hv);
  // With no live keys the answer is 0. Otherwise it is "used/total", for example "3/8" for 3 used
  // buckets out of 8.
  if (!keys) return Zest_sv_2mortal(Zest_newSViv(0));
  return Zest_sv_2mortal(Zest_newSVpvf("%ld/%ld", (long)Zest_hv_fill(hv), (long)(HvMAX(hv) + 1)));
}

void Zest_hv_clear_placeholders(HV* hv) {
  I32 left = Zest_hv_placeholders_get(hv);
  if (!left || !HvARRAY(hv)) return;
  // The scan stops as soon as every counted placeholder has been removed.
  for (STRLEN i = 0; i <= HvMAX(hv) && left; ++i) {
    HE** link = &HvARRAY(hv)[i];
    while (HE* entry = *link) {
      if (HeVAL(entry) != &ZS_sv_placeholder) {
        link = &entry->hent_next;
        continue;
      }
      *link = entry->hent_next;
      // The iterator's current entry is only unlinked and marked for lazy freeing, as in
      // delete_entry.
      if (HvHasAUX(hv) && HvAUX(hv)->xhv_eiter == entry) {
        SvFLAGS(hv) |= SVphv_LAZYDEL;
        HeVAL(entry) = nullptr;
      } else {
        // The placeholder value is detached so the free does not drop a reference to it.
        HeVAL(entry) = nullptr;
        Zest_hv_free_ent(hv, entry);
      }
      --HvTOTALKEYS(hv);
      --left;
    }
  }
  Zest_hv_placeholders_set(hv, 0);
}

// Resets any iteration, then unlinks the first entry found at or after *indexp, wrapping around,
// and saves its index so the next call resumes there. The caller gets the value and its reference.
SV* Zest_hfree_next_entry(HV* hv, STRLEN* indexp) {
  if (HvHasAUX(hv)) {
    HvAux* aux = HvAUX(hv);
    if (HvLAZYDEL(hv)) free_lazy_entry(hv);
    aux->xhv_riter = -1;
    aux->xhv_eiter = nullptr;
  }
  if (!HvTOTALKEYS(hv) || !HvARRAY(hv)) return nullptr;
  HE** array = HvARRAY(hv);
  STRLEN index = *indexp;
  // Terminates because a positive key count means some bucket holds an entry.
  while (!array[index]) {
    if (++index > HvMAX(hv)) index = 0;
  }
  HE* entry = array[index];
  array[index] = entry->hent_next;
  --HvTOTALKEYS(hv);
  *indexp = index;
  SV* val = HeVAL(entry);
  free_entry_and_key(hv, entry);
  return val;
}

static void free_all_entries(HV* hv) {
  STRLEN index = 0;
  while (HvTOTALKEYS(hv)) {
    SV* val = Zest_hfree_next_entry(hv, &index);
    // The placeholder value is shared and was never counted, so it is skipped instead of released.
    if (val == &ZS_sv_placeholder) continue;
    SvREFCNT_dec(val);
  }
  Zest_hv_placeholders_set(hv, 0);
}

void Zest_hv_clear(HV* hv) {
  if (!hv) return;
  // The extra reference keeps the hash alive while the released values' destructors run.
  SvREFCNT_inc(hv);
  // A restricted hash keeps its keys as placeholders and croaks at the first read-only value.
  // Entries visited before that have already been turned into placeholders.
  if (SvREADONLY(hv) && HvARRAY(hv)) {
    for (STRLEN i = 0; i <= HvMAX(hv); ++i) {
      for (HE* entry = HvARRAY(hv)[i]; entry; entry = entry->hent_next) {
        SV* val = HeVAL(entry);
        if (val == &ZS_sv_placeholder) continue;
        if (val && SvREADONLY(val)) {
          SV* key = Zest_sv_2mortal(Zest_newSVhek(HeKEY_hek(entry)));
          Zest_croak("Attempt to delete readonly key '%-p' from a restricted hash", key);
        }
        HeVAL(entry) = &ZS_sv_placeholder;
        add_placeholders(hv, 1);
        SvREFCNT_dec(val);
      }
    }
  } else {
    free_all_entries(hv);
    SvFLAGS(hv) &= ~SVphv_HASKFLAGS;
    // Container magic is cleared only after the entries have gone.
    if (SvRMAGICAL(hv)) Zest_mg_clear(hv);
  }
  if (HvHasAUX(hv)) {
    HvAUX(hv)->xhv_riter = -1;
    HvAUX(hv)->xhv_eiter = nullptr;
  }
  SvREFCNT_dec(hv);
}

void Zest_hv_undef_flags(HV* hv, U32) {
  // The second argument is ignored.
  if (!hv) return;
  free_all_entries(hv);
  if (HvHasAUX(hv)) {
    HvAux* aux = HvAUX(hv);
    if (aux->xhv_backreferences) Zest_hv_kill_backrefs(hv);
    if (aux->xhv_name) Zest_unshare_hek(aux->xhv_name);
  }
  // The auxiliary record lived in this array, so SVf_OOK is cleared below. HvMAX goes back to 7,
  // which means 8 buckets on the next allocation.
  Zest_safesysfree(HvARRAY(hv));
  HvARRAY(hv) = nullptr;
  HvMAX(hv) = 7;
  HvTOTALKEYS(hv) = 0;
  SvFLAGS(hv) &= ~(SVf_OOK | SVphv_LAZYDEL | SVphv_HASKFLAGS);
}

HV* Zest_newHVhv(HV* ohv) {
  HV* hv = Zest_newHV();
  if (!ohv) return hv;
  const bool tied = SvRMAGICAL(ohv) && Zest_mg_find(ohv, ZEST_MAGIC_tied);
  if (!tied && (!HvTOTALKEYS(ohv) || !HvARRAY(ohv))) return hv;
  // Without magic, keys go into the same buckets as in the source, and the tail pointer keeps each
  // chain's order. Immortal values are shared and the rest are copied.
  if (!SvMAGICAL(ohv)) {
    HvMAX(hv) = HvMAX(ohv);
    allocate_array(hv);
    HE** from = HvARRAY(ohv);
    HE** to = HvARRAY(hv);
    for (STRLEN i = 0; i <= HvMAX(ohv); ++i) {
      HE** tail = &to[i];
      for (HE* entry = from[i]; entry; entry = entry->hent_next) {
        SV* val = HeVAL(entry);
        if (val == &ZS_sv_placeholder) continue;
        HEK* hek = HeKEY_hek(entry);
        HE* copy = Zest_new_he();
        copy->hent_hek = copy_key_for(hek, hv);
        HeVAL(copy) = (val && SvIMMORTAL(val)) ? val : Zest_newSVsv(val);
        copy->hent_next = nullptr;
        *tail = copy;
        tail = &copy->hent_next;
        ++HvTOTALKEYS(hv);
      }
    }
    if (HvHASKFLAGS(ohv)) SvFLAGS(hv) |= SVphv_HASKFLAGS;
    return hv;
  }
  STRLEN max = HvMAX(ohv);
  STRLEN keys = HvTOTALKEYS(ohv);
  while ((max / 2 + 1) >= 2 * keys && max > 15) max /= 2;
  HvMAX(hv) = max < 7 ? 7 : max;
  // The source's iterator state is saved here and restored after the copy, so copying does not
  // disturb a running each().
  I32 riter = HvHasAUX(ohv) ? HvAUX(ohv)->xhv_riter : -1;
  HE* eiter = HvHasAUX(ohv) ? HvAUX(ohv)->xhv_eiter : nullptr;
  Zest_hv_iterinit(ohv);
  while (HE* entry = Zest_hv_iternext_flags(ohv, 0)) {
    if (tied) {
      Zest_hv_common(hv, Zest_hv_iterkeysv(entry), nullptr, 0, 0, HVA_ISSTORE, Zest_newSVsv(Zest_hv_iterval(ohv, entry)), 0);
      continue;
    }
    HEK* hek = HeKEY_hek(entry);
    // The stored keys are already in canonical form and carry their hash, so neither is redone.
    Zest_hv_common(hv, nullptr, HEK_KEY(hek), HEK_LEN(hek), HEK_FLAGS(hek) | HVhek_KEYCANONICAL, HVA_ISSTORE,
                   Zest_newSVsv(HeVAL(entry)), HEK_HASH(hek));
  }
  // A tied source's private entry is gone with its iteration.
  HvAUX(ohv)->xhv_riter = tied ? -1 : riter;
  HvAUX(ohv)->xhv_eiter = tied ? nullptr : eiter;
  return hv;
}

// ---------------------------------------------------------------------------
// The shared string table

namespace {

// Unlike hash lookups, this compares all the flags exactly. The table's array is created on first
// use.
HE* find_shared(const char* str, I32 len, U32 hash, int flags) {
  HV* table = ZS_strtab;
  if (!HvARRAY(table)) allocate_array(table);
  for (HE* entry = HvARRAY(table)[hash & HvMAX(table)]; entry; entry = entry->hent_next) {
    HEK* hek = HeKEY_hek(entry);
    if (HEK_HASH(hek) == hash && HEK_LEN(hek) == len && HEK_FLAGS(hek) == flags && !memcmp(HEK_KEY(hek), str, len))
      return entry;
  }
  return nullptr;
}

// Fills in a new shared record (count 1, `beside` marking an entry after
// it) and links it into the table.
HEK* insert_shared(SharedHE* block, const char* str, I32 len, U32 hash, int flags, STRLEN beside) {
  HV* table = ZS_strtab;
  HEK* hek = &block->shared_he_hek;
  memcpy(HEK_KEY(hek), str, len);
  HEK_KEY(hek)[len] = '\0';
  HEK_LEN(hek) = len;
  HEK_HASH(hek) = hash;
  HEK_FLAGS(hek) = static_cast<unsigned char>(flags);
  HE* entry = &block->shared_he_he;
  entry->hent_hek = hek;
  entry->he_valu.hent_refcount = 1 | beside;
  HE** bucket = &HvARRAY(table)[hash & HvMAX(table)];
  bool collided = *bucket != nullptr;
  entry->hent_next = *bucket;
  *bucket = entry;
  ++HvTOTALKEYS(table);
  if (collided && HvTOTALKEYS(table) > HvMAX(table)) hsplit(table, HvMAX(table) + 1, (HvMAX(table) + 1) * 2);
  return hek;
}

HEK* share_hek_flags(const char* str, I32 len, U32 hash, int flags) {
  // The string table never holds HVhek_UNSHARED. Finding an existing record only adds a reference.
  flags &= HVhek_MASK & ~HVhek_UNSHARED;
  if (HE* found = find_shared(str, len, hash, flags)) {
    ++found->he_valu.hent_refcount;
    return HeKEY_hek(found);
  }
  SharedHE* block = static_cast<SharedHE*>(Zest_new_key_record(shared_record_bytes(len)));
  return insert_shared(block, str, len, hash, flags, 0);
}

// A new entry for `hv` with its key; a key new to the string table comes
// in one block with the entry.
HE* new_entry(HV* hv, const char* key, I32 klen, U32 hash, int flags) {
  // Hashes without shared keys get a standalone entry with a private key copy.
  if (!HvSHAREKEYS(hv)) {
    HE* entry = Zest_new_he();
    entry->hent_hek = save_hek_flags(key, klen, hash, flags);
    return entry;
  }
  flags &= HVhek_MASK & ~HVhek_UNSHARED;
  if (HE* found = find_shared(key, klen, hash, flags)) {
    ++found->he_valu.hent_refcount;
    HE* entry = Zest_new_he();
    entry->hent_hek = HeKEY_hek(found);
    return entry;
  }
  // The shared record comes first and the entry follows at entry_offset; kEntryBeside marks the
  // pairing for the eventual free.
  char* block = static_cast<char*>(Zest_new_key_record(paired_record_bytes(klen)));
  HE* entry = reinterpret_cast<HE*>(block + entry_offset(klen));
  entry->hent_hek = insert_shared(reinterpret_cast<SharedHE*>(block), key, klen, hash, flags, kEntryBeside);
  return entry;
}

}  // namespace

HEK* Zest_share_hek(const char* str, I32 len, U32 hash) {
  int flags = 0;
  char* converted = nullptr;
  // A negative length means UTF-8. The key is downgraded to bytes when possible, as in the hash
  // store path, and its hash recomputed.
  if (len < 0) {
    size_t n = static_cast<size_t>(-static_cast<ptrdiff_t>(len));
    bool still_utf8 = true;
    const U8* bytes = Zest_bytes_from_utf8(reinterpret_cast<const U8*>(str), &n, &still_utf8);
    if (!still_utf8) {
      converted = reinterpret_cast<char*>(const_cast<U8*>(bytes));
      str = converted;
      flags = HVhek_WASUTF8;
      hash = 0;
    } else {
      flags = HVhek_UTF8;
    }
    len = static_cast<I32>(n);
  }
  if (!hash) hash = Zest_hash(str, len);
  HEK* hek = share_hek_flags(str, len, hash, flags);
  if (converted) Zest_safesysfree(converted);
  return hek;
}

HEK* Zest_share_hek_hek(HEK* hek) {
  // Only valid for a key that came from the string table, since the count lives in its record.
  ++shared_he_of(hek)->he_valu.hent_refcount;
  return hek;
}

namespace {

// A key for another hash: shared again, or copied when sharing differs.
HEK* copy_key_for(HEK* hek, HV* into) {
  // A shared key is shared again. A private key entering a sharing hash is looked up by content,
  // and a key for a non-sharing hash is copied with the UNSHARED bit dropped, since save_hek_flags
  // adds it again.
  if (HvSHAREKEYS(into) && !(HEK_FLAGS(hek) & HVhek_UNSHARED)) return Zest_share_hek_hek(hek);
  if (HvSHAREKEYS(into)) return share_hek_flags(HEK_KEY(hek), HEK_LEN(hek), HEK_HASH(hek), HEK_FLAGS(hek));
  return save_hek_flags(HEK_KEY(hek), HEK_LEN(hek), HEK_HASH(hek), HEK_FLAGS(hek) & ~HVhek_UNSHARED);
}

}  // namespace

void Zest_unshare_hek(HEK* hek) {
  HV* table = ZS_strtab;
  HE* target = shared_he_of(hek);
  // The record is found by pointer identity within its bucket. The last reference frees it with
  // the size it was allocated with, paired entry included.
  HE** link = (table && HvARRAY(table)) ? &HvARRAY(table)[HEK_HASH(hek) & HvMAX(table)] : nullptr;
  for (; link && *link; link = &(*link)->hent_next) {
    if (*link != target) continue;
    if (shared_refcount(target) == 1) {
      *link = target->hent_next;
      --HvTOTALKEYS(table);
      Zest_del_key_record(target, entry_beside(hek) ? paired_record_bytes(HEK_LEN(hek))
                                                    : shared_record_bytes(HEK_LEN(hek)));
    } else {
      --target->he_valu.hent_refcount;
    }
    return;
  }
  // Reached when the key is not in the table, including after the table has been torn down.
  Zest_ck_warner_d(packWARN(WARN_INTERNAL), "Attempt to free nonexistent shared string '%s'%s", HEK_KEY(hek),
                   HEK_UTF8(hek) ? " (utf8)" : "");
}

void Zest_unsharepvn(const char* str, I32 len, U32 hash) {
  int flags = 0;
  if (len < 0) {
    flags = HVhek_UTF8;
    len = -len;
  }
  // Found by content, comparing only the UTF-8 bit of the flags.
  if (!hash) hash = Zest_hash(str, len);
  HV* table = ZS_strtab;
  if (table && HvARRAY(table)) {
    for (HE* entry = HvARRAY(table)[hash & HvMAX(table)]; entry; entry = entry->hent_next) {
      HEK* hek = HeKEY_hek(entry);
      if (HEK_HASH(hek) == hash && HEK_LEN(hek) == len && !memcmp(HEK_KEY(hek), str, len) &&
          (HEK_FLAGS(hek) & HVhek_UTF8) == flags) {
        Zest_unshare_hek(hek);
        return;
      }
    }
  }
  Zest_ck_warner_d(packWARN(WARN_INTERNAL), "Attempt to free nonexistent shared string '%.*s'%s", (int)len, str,
                   flags ? " (utf8)" : "");
}

void Zest_free_strtab(bool report) {
  HV* table = ZS_strtab;
  if (!table) return;
  // The global is cleared first, so later unshare calls see no table and only warn.
  ZS_strtab = nullptr;
  if (HE** array = HvARRAY(table)) {
    for (STRLEN i = 0; i <= HvMAX(table); ++i) {
      for (HE* entry = array[i]; entry;) {
        HE* next = entry->hent_next;
        // With report set, every surviving record is reported with its remaining count.
        if (report)
          Zest_ck_warner_d(packWARN(WARN_INTERNAL), "Unbalanced string table refcount: (%ld) for \"%s\"",
                           (long)shared_refcount(entry), HEK_KEY(HeKEY_hek(entry)));
        HEK* hek = HeKEY_hek(entry);
        Zest_del_key_record(entry, entry_beside(hek) ? paired_record_bytes(HEK_LEN(hek))
                                                     : shared_record_bytes(HEK_LEN(hek)));
        entry = next;
      }
    }
    Zest_safesysfree(array);
  }
  HvARRAY(table) = nullptr;
  HvTOTALKEYS(table) = 0;
  // The bucket array that held any auxiliary record has been freed, so the flag goes too.
  SvFLAGS(table) &= ~SVf_OOK;
  SvREFCNT_dec(table);
}

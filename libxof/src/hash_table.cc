// General string-keyed hash tables; tables with larger entries (the link
// hash table) embed xof_hash_table and supply their own entry constructor.
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace {

// Maintains string-keyed chained hash tables whose entries and copied keys come from a per-table
// arena of malloc'd chunks, all released together by xof_hash_table_free. Lookup hashes with
// FNV-1a and walks one bucket. On a miss it asks the table's newfunc for an entry, so embedding
// tables can allocate larger entries from the same arena. Once the count exceeds three quarters of
// the bucket count, the bucket array doubles, except while the table is frozen during a traversal.
// Entries are never removed one at a time.
constexpr unsigned int kDefaultSize = 4051;
constexpr size_t kArenaChunk = 64 * 1024;

// The arena is a chain of chunks: each starts with the link to the
// previous one.
struct ArenaChunk {
  ArenaChunk *previous;
  size_t used;
  size_t capacity;
  // The 16-byte alignment, together with requests rounded up to 16, keeps every allocation handed
  // out 16-aligned.
  alignas(16) unsigned char bytes[];
};

// Relinks the existing entries into a bucket array twice the size, without allocating entries. If
// doubling overflows or calloc fails, the table is left as it was and the chains simply grow
// longer, so this returns true in every case.
bool grow(xof_hash_table *table) {
  unsigned int new_size = table->size * 2;
  if (new_size < table->size) return true;  // keep working, just slower
  auto **buckets = static_cast<xof_hash_entry **>(calloc(new_size, sizeof(xof_hash_entry *)));
  if (!buckets) return true;
  for (unsigned int i = 0; i < table->size; ++i) {
    xof_hash_entry *e = table->table[i];
    while (e) {
      xof_hash_entry *next = e->next;
      unsigned int slot = e->hash % new_size;
      e->next = buckets[slot];
      buckets[slot] = e;
      e = next;
    }
  }
  free(table->table);
  table->table = buckets;
  table->size = new_size;
  return true;
}

}  // namespace

extern "C" {

unsigned long xof_hash_string(const char *string) {
  // FNV-1a: simple and well spread for symbol names.
  unsigned long h = 2166136261u;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(string); *p; ++p) {
    h ^= *p;
    h *= 16777619u;
  }
  return h;
}

void *xof_hash_allocate(xof_hash_table *table, size_t size) {
  // Rounds up to a multiple of 16: 20 becomes 32, and 16 stays 16.
  size = (size + 15) & ~static_cast<size_t>(15);
  auto *chunk = static_cast<ArenaChunk *>(table->memory);
  // When the current chunk lacks room, its leftover space is abandoned but the chunk stays chained
  // for freeing. A request above 64 KiB gets a chunk of exactly its rounded size.
  if (!chunk || chunk->capacity - chunk->used < size) {
    size_t capacity = size > kArenaChunk ? size : kArenaChunk;
    auto *fresh = static_cast<ArenaChunk *>(malloc(sizeof(ArenaChunk) + capacity));
    if (!fresh) {
      xof_set_error(XOF_ERR_NO_MEMORY);
      return nullptr;
    }
    fresh->previous = chunk;
    fresh->used = 0;
    fresh->capacity = capacity;
    table->memory = chunk = fresh;
  }
  void *p = chunk->bytes + chunk->used;
  chunk->used += size;
  return p;
}

// Returns a supplied entry unchanged. Otherwise it allocates a plain xof_hash_entry from the
// table's arena.
xof_hash_entry *xof_hash_newfunc(xof_hash_entry *entry, xof_hash_table *table, const char *) {
  if (!entry) entry = static_cast<xof_hash_entry *>(xof_hash_allocate(table, sizeof(xof_hash_entry)));
  return entry;
}

bool xof_hash_table_init_n(xof_hash_table *table, xof_hash_newfunc_t newfunc, unsigned int entsize,
                           unsigned int size) {
  // A zero size would make hash % size divide by zero.
  if (size == 0) size = 1;
  table->table = static_cast<xof_hash_entry **>(calloc(size, sizeof(xof_hash_entry *)));
  if (!table->table) {
    xof_set_error(XOF_ERR_NO_MEMORY);
    return false;
  }
  table->newfunc = newfunc;
  table->memory = nullptr;
  table->size = size;
  table->count = 0;
  table->entsize = entsize;
  table->frozen = false;
  return true;
}

bool xof_hash_table_init(xof_hash_table *table, xof_hash_newfunc_t newfunc, unsigned int entsize) {
  return xof_hash_table_init_n(table, newfunc, entsize, kDefaultSize);
}

void xof_hash_table_free(xof_hash_table *table) {
  auto *chunk = static_cast<ArenaChunk *>(table->memory);
  while (chunk) {
    ArenaChunk *previous = chunk->previous;
    free(chunk);
    chunk = previous;
  }
  free(table->table);
  table->table = nullptr;
  table->memory = nullptr;
  table->size = table->count = 0;
}

// An existing key is returned whatever create and copy say. Without copy, the caller's string is
// stored as given and must outlive the table. If copying the key fails, the entry newfunc made
// stays in the arena unlinked.
xof_hash_entry *xof_hash_lookup(xof_hash_table *table, const char *string, bool create, bool copy) {
  unsigned long hash = xof_hash_string(string);
  unsigned int slot = hash % table->size;
  for (xof_hash_entry *e = table->table[slot]; e; e = e->next)
    if (e->hash == hash && strcmp(e->string, string) == 0) return e;
  if (!create) return nullptr;

  xof_hash_entry *entry = table->newfunc(nullptr, table, string);
  if (!entry) return nullptr;
  if (copy) {
    size_t n = strlen(string) + 1;
    char *owned = static_cast<char *>(xof_hash_allocate(table, n));
    if (!owned) return nullptr;
    string = static_cast<const char *>(memcpy(owned, string, n));
  }
  entry->string = string;
  entry->hash = hash;
  entry->next = table->table[slot];
  table->table[slot] = entry;
  // With the default 4051 buckets the limit is 3038, so the 3039th entry doubles the table to 8102
  // buckets.
  if (++table->count > table->size * 3 / 4 && !table->frozen) grow(table);
  return entry;
}

// Freezing stops lookups made by the callback from rehashing the buckets being walked. Restoring
// the previous state, not false, keeps nested traversals frozen. The walk stops at the first
// callback that returns false.
void xof_hash_traverse(xof_hash_table *table, bool (*func)(xof_hash_entry *, void *), void *info) {
  bool was_frozen = table->frozen;
  table->frozen = true;
  for (unsigned int i = 0; i < table->size; ++i)
    for (xof_hash_entry *e = table->table[i]; e; e = e->next)
      if (!func(e, info)) goto done;
done:
  table->frozen = was_frozen;
}

}  // extern "C"

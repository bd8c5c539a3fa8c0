/*
 * Hands out SV heads, SV bodies, hash entries and shared-key records. In the default build, each
 * kind comes from 4080-byte chunks cut into singly linked free lists whose link is the first word
 * of each free record. Chunks are remembered only so Zest_sv_free_arenas can release them all at
 * once. Head chunks keep their first SV as a header that links the chunks and counts their heads
 * for Zest_visit_heads. With ZEST_PLAIN_ARENAS every item is a separate allocation, and heads sit
 * on a circular doubly linked list so they can still be visited. Body pointers are shifted back by
 * the table offset so that fields keep their XPVMG positions while only the tail is allocated.
 */
#include "values/arena.h"

#include <cstddef>
#include <cstring>

#include "driver/util.h"
#include "values/hv.h"

SV* ZS_sv_root = nullptr;
SV* ZS_sv_arenaroot = nullptr;
I32 ZS_sv_count = 0;

namespace {

constexpr size_t kArenaBytes = 4080;
constexpr U32 kCur = offsetof(XPVMG, xpv_cur);

}  // namespace

// Each row gives the allocated bytes, how far before the allocation the body pointer is placed,
// and whether the body comes from the arenas. A PV body starts at xpv_cur and runs up to xiv_iv.
const BodyDetails ZS_body_details[SVt_LAST] = {
    {0, 0, false},                                                   // NULL
    {0, offsetof(XPVMG, xiv_iv), false},                             // IV: lives in the head
    {sizeof(NV), offsetof(XPVMG, xnv_nv), true},                     // NV
    {offsetof(XPVMG, xiv_iv) - kCur, kCur, true},                    // PV
    {0, 0, false},                                                   // INVLIST
    {offsetof(XPVMG, xnv_nv) - kCur, kCur, true},                    // PVIV
    {sizeof(XPVMG) - kCur, kCur, true},                              // PVNV
    {sizeof(XPVMG), 0, true},                                        // PVMG
    {0, 0, false},                                                   // REGEXP
    {sizeof(XPVGV), 0, true},                                        // PVGV
    {sizeof(XPVLV), 0, true},                                        // PVLV
    {sizeof(XPVAV), 0, true},                                        // PVAV
    {sizeof(XPVHV), 0, true},                                        // PVHV
    {0, 0, false},                                                   // PVCV
    {0, 0, false},                                                   // PVFM
    {sizeof(XPVIO), 0, true},                                        // PVIO
};

#ifndef ZEST_PLAIN_ARENAS

namespace {

// Free lists: one per body type, then hash entries, then shared-key
// records by 8-byte size class.
constexpr U32 kEntrySlot = SVt_LAST;
constexpr U32 kKeyClassSlot = SVt_LAST + 1;
// 8-byte steps: a key and the hash entry stored beside it waste little and
// share a cache line more often.
constexpr size_t kKeyClassStep = 8;
constexpr size_t kKeyClasses = 16;  // records up to 128 bytes
// Free-list heads: one per SV type, one for hash entries at kEntrySlot, and kKeyClasses for key
// records.
void* body_roots[kKeyClassSlot + kKeyClasses];

struct ArenaDesc {
  char* arena;
  size_t size;
  U32 type;
};
struct ArenaSet {
  ArenaSet* next;
  U32 set_size;
  U32 curr;
  ArenaDesc set[1];
};
ArenaSet* body_arenas = nullptr;
// Number of chunk descriptors that fit in one kArenaBytes block after the ArenaSet header.
constexpr U32 kSetSize = (kArenaBytes - offsetof(ArenaSet, set)) / sizeof(ArenaDesc);

void record_chunk(char* chunk, size_t size, U32 type) {
  // When the current set is full, a new zeroed set goes on the front. Being zeroed, it starts with
  // curr at 0.
  if (!body_arenas || body_arenas->curr >= body_arenas->set_size) {
    ArenaSet* set = static_cast<ArenaSet*>(Zest_safesyscalloc(1, kArenaBytes));
    set->next = body_arenas;
    set->set_size = kSetSize;
    body_arenas = set;
  }
  body_arenas->set[body_arenas->curr++] = {chunk, size, type};
}

// Cuts a new chunk into a free list of `size`-byte records.
void* more_records(U32 slot, size_t size) {
  // A chunk holds as many whole records as fit in kArenaBytes. For example, 24-byte records give
  // 170 per chunk.
  size_t count = kArenaBytes / size;
  char* chunk = static_cast<char*>(Zest_safesysmalloc(count * size));
  record_chunk(chunk, count * size, slot);
  // Each record's first word points at the next record and the last one ends the list, so the
  // whole chunk becomes the free list.
  for (size_t i = 0; i + 1 < count; ++i) *reinterpret_cast<void**>(chunk + i * size) = chunk + (i + 1) * size;
  *reinterpret_cast<void**>(chunk + (count - 1) * size) = nullptr;
  return chunk;
}

void* pop_record(U32 slot, size_t size) {
  void* rec = body_roots[slot];
  if (!rec) rec = more_records(slot, size);
  body_roots[slot] = *static_cast<void**>(rec);
  return rec;
}

void push_record(U32 slot, void* rec) {
  *static_cast<void**>(rec) = body_roots[slot];
  body_roots[slot] = rec;
}

// Rounds up to a multiple of 8 so that every arena record can hold the free-list link. For
// example, 20 bytes become 24.
size_t body_size(svtype type) { return (ZS_body_details[type].body_size + 7) & ~size_t{7}; }

void more_heads() {
  constexpr size_t count = kArenaBytes / sizeof(SV);
  SV* chunk = static_cast<SV*>(Zest_safesysmalloc(count * sizeof(SV)));
  // chunk[0] is never handed out. Its sv_any links the head chunks and its sv_refcnt holds the
  // head count, header included.
  chunk->sv_any = ZS_sv_arenaroot;
  chunk->sv_refcnt = count;
  chunk->sv_flags = 0;
  ZS_sv_arenaroot = chunk;
  for (size_t i = 1; i < count; ++i) {
    // The last new head links to the old free list, so heads that were already free stay
    // reachable.
    chunk[i].sv_any = i + 1 < count ? &chunk[i + 1] : ZS_sv_root;
    chunk[i].sv_refcnt = 0;
    chunk[i].sv_flags = SVTYPEMASK;
  }
  ZS_sv_root = &chunk[1];
}

}  // namespace

SV* Zest_new_head() {
  if (!ZS_sv_root) more_heads();
  SV* sv = ZS_sv_root;
  ZS_sv_root = static_cast<SV*>(sv->sv_any);
  sv->sv_any = nullptr;
  sv->sv_refcnt = 1;
  sv->sv_flags = 0;
  sv->sv_u.any = nullptr;
  ++ZS_sv_count;
  return sv;
}

void Zest_del_head(SV* sv) {
  // Only SVf_BREAK survives, and the type becomes SVTYPEMASK. A head with SVf_BREAK stays off the
  // free list.
  sv->sv_flags = (sv->sv_flags & SVf_BREAK) | SVTYPEMASK;
  --ZS_sv_count;
  if (sv->sv_flags & SVf_BREAK) return;  // never reused
  sv->sv_any = ZS_sv_root;
  ZS_sv_root = sv;
}

void* Zest_new_body(svtype type) {
  const BodyDetails& d = ZS_body_details[type];
  char* body;
  if (d.arena) {
    body = static_cast<char*>(pop_record(type, body_size(type)));
    // Only the body bytes are zeroed. The pointer is moved back by the offset, so a PV's xpv_cur
    // lands on the first allocated byte.
    memset(body, 0, d.body_size);
  } else {
    body = static_cast<char*>(Zest_safesyscalloc(1, d.body_size));
  }
  return body - d.offset;
}

void Zest_del_body(svtype type, void* any) {
  const BodyDetails& d = ZS_body_details[type];
  // Undoes the shift made by Zest_new_body to find the real record.
  char* body = static_cast<char*>(any) + d.offset;
  if (d.arena)
    push_record(type, body);
  else
    Zest_safesysfree(body);
}

HE* Zest_new_he() { return static_cast<HE*>(pop_record(kEntrySlot, sizeof(HE))); }
void Zest_del_he(HE* he) { push_record(kEntrySlot, he); }

void* Zest_new_key_record(size_t bytes) {
  // Records of 1 to 128 bytes are rounded up to 8-byte classes. For example, 13 bytes fall into
  // class 2, served from 16-byte records. Larger ones are plain allocations, so deletion must be
  // passed the same byte count.
  size_t size_class = (bytes + kKeyClassStep - 1) / kKeyClassStep;
  if (size_class > kKeyClasses) return Zest_safesysmalloc(bytes);
  return pop_record(kKeyClassSlot + size_class - 1, size_class * kKeyClassStep);
}

void Zest_del_key_record(void* record, size_t bytes) {
  size_t size_class = (bytes + kKeyClassStep - 1) / kKeyClassStep;
  if (size_class > kKeyClasses)
    Zest_safesysfree(record);
  else
    push_record(kKeyClassSlot + size_class - 1, record);
}

void Zest_visit_heads(void (*visit)(SV* sv, void* data), void* data) {
  for (SV* chunk = ZS_sv_arenaroot; chunk; chunk = static_cast<SV*>(chunk->sv_any)) {
    // Starts at chunk + 1 to skip the header head, and skips freed heads.
    SV* end = chunk + chunk->sv_refcnt;
    for (SV* sv = chunk + 1; sv < end; ++sv)
      if (!SvIS_FREED(sv)) visit(sv, data);
  }
}

// Releases the memory of every head, body, hash entry and key record without running any SV
// freeing, so nothing allocated here may be used afterwards.
void Zest_sv_free_arenas() {
  for (SV* chunk = ZS_sv_arenaroot; chunk;) {
    SV* next = static_cast<SV*>(chunk->sv_any);
    Zest_safesysfree(chunk);
    chunk = next;
  }
  ZS_sv_arenaroot = nullptr;
  ZS_sv_root = nullptr;
  for (ArenaSet* set = body_arenas; set;) {
    for (U32 i = 0; i < set->curr; ++i) Zest_safesysfree(set->set[i].arena);
    ArenaSet* next = set->next;
    Zest_safesysfree(set);
    set = next;
  }
  body_arenas = nullptr;
  memset(body_roots, 0, sizeof body_roots);
}

#else  // ZEST_PLAIN_ARENAS

namespace {

// Each plain head carries a hidden link so that live heads can be walked.
struct PlainHead {
  PlainHead* prev;
  PlainHead* next;
  SV sv;
};
// Sentinel of the circular list. An empty list points at itself.
PlainHead plain_list = {&plain_list, &plain_list, {}};
// While a visit is running, freed heads stay linked so the walk can go on past them. The outermost
// visit then unlinks them.
int visit_depth = 0;
bool freed_during_visit = false;

PlainHead* plain_of(SV* sv) {
  return reinterpret_cast<PlainHead*>(reinterpret_cast<char*>(sv) - offsetof(PlainHead, sv));
}

void unlink_and_free(PlainHead* h) {
  h->prev->next = h->next;
  h->next->prev = h->prev;
  Zest_safesysfree(h);
}

}  // namespace

SV* Zest_new_head() {
  PlainHead* h = static_cast<PlainHead*>(Zest_safesysmalloc(sizeof(PlainHead)));
  // New heads go at the tail, before the sentinel.
  h->next = &plain_list;
  h->prev = plain_list.prev;
  plain_list.prev->next = h;
  plain_list.prev = h;
  SV* sv = &h->sv;
  sv->sv_any = nullptr;
  sv->sv_refcnt = 1;
  sv->sv_flags = 0;
  sv->sv_u.any = nullptr;
  ++ZS_sv_count;
  return sv;
}

void Zest_del_head(SV* sv) {
  sv->sv_flags = (sv->sv_flags & SVf_BREAK) | SVTYPEMASK;
  --ZS_sv_count;
  // A head with SVf_BREAK remains linked until Zest_sv_free_arenas.
  if (sv->sv_flags & SVf_BREAK) return;  // stays until the arenas are freed
  if (visit_depth > 0) {
    freed_during_visit = true;
    return;
  }
  unlink_and_free(plain_of(sv));
}

// Plain bodies include the unused leading part of the layout, so that the
// body pointer is the start of its allocation and leak checkers see it.
void* Zest_new_body(svtype type) {
  const BodyDetails& d = ZS_body_details[type];
  return Zest_safesyscalloc(1, d.offset + d.body_size);
}

void Zest_del_body(svtype, void* any) { Zest_safesysfree(any); }

HE* Zest_new_he() { return static_cast<HE*>(Zest_safesysmalloc(sizeof(HE))); }
void Zest_del_he(HE* he) { Zest_safesysfree(he); }

void* Zest_new_key_record(size_t bytes) { return Zest_safesysmalloc(bytes); }
void Zest_del_key_record(void* record, size_t) { Zest_safesysfree(record); }

void Zest_visit_heads(void (*visit)(SV* sv, void* data), void* data) {
  ++visit_depth;
  for (PlainHead* h = plain_list.next; h != &plain_list; h = h->next)
    if (!SvIS_FREED(&h->sv)) visit(&h->sv, data);
  // Only when the outermost visit ends are freed non-SVf_BREAK heads unlinked and released.
  if (--visit_depth == 0 && freed_during_visit) {
    freed_during_visit = false;
    for (PlainHead* h = plain_list.next; h != &plain_list;) {
      PlainHead* next = h->next;
      if (SvIS_FREED(&h->sv) && !(h->sv.sv_flags & SVf_BREAK)) unlink_and_free(h);
      h = next;
    }
  }
}

void Zest_sv_free_arenas() {
  // Frees every node, live or not, and resets the sentinel to the empty state.
  for (PlainHead* h = plain_list.next; h != &plain_list;) {
    PlainHead* next = h->next;
    Zest_safesysfree(h);
    h = next;
  }
  plain_list.next = plain_list.prev = &plain_list;
}

#endif

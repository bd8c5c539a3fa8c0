// Value heads, bodies and hash entries come from arenas: chunks of about
// 4 KB cut into free lists.  With ZEST_PLAIN_ARENAS each record is a plain
// allocation of its own, so that the sanitizers see every misuse.
#pragma once

#include "values/sv.h"

// Size and bias of each type's body; size 0 means no body of its own.
struct BodyDetails {
  U32 body_size;    // bytes allocated
  U32 offset;       // bytes of the full body layout that are not allocated
  bool arena;       // from an arena, or allocated zero-filled on its own
};
extern const BodyDetails ZS_body_details[SVt_LAST];

SV* Zest_new_head();
void Zest_del_head(SV* sv);
// Returns the biased body pointer of a new zero-filled body.
void* Zest_new_body(svtype type);
void Zest_del_body(svtype type, void* any);

HE* Zest_new_he();
void Zest_del_he(HE* he);

// Shared-key records (entry and key in one block), by size class; `bytes`
// must be the same when the record is given back.
void* Zest_new_key_record(size_t bytes);
void Zest_del_key_record(void* record, size_t bytes);

// Calls `visit` for every live head.  Heads freed during the walk are not
// visited again and their memory is reclaimed when the walk ends.
void Zest_visit_heads(void (*visit)(SV* sv, void* data), void* data);

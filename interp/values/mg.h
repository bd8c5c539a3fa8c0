// Magic records chained from a value.  This module keeps the record, the
// chain and the get/set dispatch; the individual magic tables are added by
// the code that owns each kind.
#pragma once

#include "values/sv.h"

struct MGVTBL {
  int (*svt_get)(SV* sv, MAGIC* mg);
  int (*svt_set)(SV* sv, MAGIC* mg);
  U32 (*svt_len)(SV* sv, MAGIC* mg);
  int (*svt_clear)(SV* sv, MAGIC* mg);
  int (*svt_free)(SV* sv, MAGIC* mg);
  int (*svt_copy)(SV* sv, MAGIC* mg, SV* nsv, const char* name, I32 namlen);
  int (*svt_dup)(MAGIC* mg, void* param);
  int (*svt_local)(SV* nsv, MAGIC* mg);
};

struct MAGIC {
  MAGIC* mg_moremagic;
  const MGVTBL* mg_virtual;
  U16 mg_private;
  char mg_type;
  U8 mg_flags;
  I32 mg_len;  // -2 (HEf_SVKEY) when mg_ptr holds a counted value
  SV* mg_obj;
  char* mg_ptr;
};

constexpr U8 MGf_REFCOUNTED = 2;  // mg_obj holds a reference
constexpr char ZEST_MAGIC_backref = '<';
constexpr I32 HEf_SVKEY = -2;

MAGIC* Zest_sv_magicext(SV* sv, SV* obj, int how, const MGVTBL* vtbl, const char* name, I32 namlen);
MAGIC* Zest_mg_find(const SV* sv, int type);
int Zest_mg_free(SV* sv);
int Zest_sv_unmagic(SV* sv, int type);
// Recomputes the get/set/other magic flags from the chain.
void Zest_mg_magical(SV* sv);

// Sorting arrays of scalars: a stable merge sort that takes advantage of
// runs already in order (the default) and a quicksort, both without native
// recursion.  The comparison may be the user's code and may die: whatever
// the sort allocated is on the save stack.
#pragma once

#include "values/sv.h"

typedef I32 (*SVCOMPARE_t)(SV* a, SV* b);

constexpr U32 SORTF_DESC = 0x1;    // reverse the order of the comparison
constexpr U32 SORTF_STABLE = 0x2;  // the quicksort keeps equal elements in input order
constexpr U32 SORTF_QSORT = 0x4;   // the quicksort instead of the merge sort

// The comparison behind the descending and indirect wrappers.
extern SVCOMPARE_t ZS_sort_RealCmp;

void Zest_sortsv(SV** array, size_t count, SVCOMPARE_t cmp);
void Zest_sortsv_flags(SV** array, size_t count, SVCOMPARE_t cmp, U32 flags);

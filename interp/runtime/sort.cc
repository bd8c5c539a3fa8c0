#include "runtime/sort.h"

#include <cstring>

#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/pp_operators.h"
#include "runtime/stacks.h"

SVCOMPARE_t ZS_sort_RealCmp;

namespace {

// Arrays of up to this many elements sort without touching the heap.
constexpr size_t kSmallSort = 200;
// Shuffling protects the quicksort from crafted orders.
constexpr size_t kShuffleAbove = 255;
constexpr size_t kQuicksortBreakEven = 6;

inline I32 sign(I32 r) { return r > 0 ? 1 : r < 0 ? -1 : 0; }

I32 cmp_desc(SV* a, SV* b) { return -sign(ZS_sort_RealCmp(a, b)); }

// Room for `count` elements: the caller's buffer when it is big enough,
// otherwise an allocation freed by the enclosing scope.
template <typename T>
T* scratch(T* small, size_t count) {
  if (count <= kSmallSort) return small;
  T* p = Zest_new_array<T>(count);
  Zest_save_freepv(reinterpret_cast<char*>(p));
  return p;
}

void reverse_range(SV** a, size_t lo, size_t hi) {
  while (lo + 1 < hi) {
    SV* t = a[lo];
    a[lo++] = a[--hi];
    a[hi] = t;
  }
}

// Cuts the array into runs already in order: ascending stretches (equal
// neighbours count as ascending) and strictly descending ones, which are
// reversed in place (they hold no equal elements, so stability holds).
// `ends` receives the end of each run; returns the number of runs.
size_t find_runs(SV** a, size_t n, SVCOMPARE_t cmp, size_t* ends) {
  size_t runs = 0;
  size_t i = 0;
  while (i < n) {
    size_t j = i + 1;
    if (j < n) {
      if (cmp(a[i], a[j]) > 0) {
        while (j + 1 < n && cmp(a[j], a[j + 1]) > 0) j++;
        reverse_range(a, i, j + 1);
      } else {
        while (j + 1 < n && cmp(a[j], a[j + 1]) <= 0) j++;
      }
      j++;
    }
    ends[runs++] = j;
    i = j;
  }
  return runs;
}

// Merges src[lo, mid) and src[mid, hi) into dst[lo, hi); elements of the
// first run win ties.
void merge_runs(SV** src, SV** dst, size_t lo, size_t mid, size_t hi, SVCOMPARE_t cmp) {
  if (mid == hi || cmp(src[mid - 1], src[mid]) <= 0) {
    memcpy(dst + lo, src + lo, (hi - lo) * sizeof(SV*));
    return;
  }
  size_t i = lo, j = mid, k = lo;
  while (i < mid && j < hi) dst[k++] = cmp(src[i], src[j]) <= 0 ? src[i++] : src[j++];
  if (i < mid) memcpy(dst + k, src + i, (mid - i) * sizeof(SV*));
  if (j < hi) memcpy(dst + k, src + j, (hi - j) * sizeof(SV*));
}

void merge_sort(SV** base, size_t n, SVCOMPARE_t cmp) {
  SV* small_aux[kSmallSort];
  size_t small_ends[kSmallSort];
  SV** aux = scratch(small_aux, n);
  size_t* ends = scratch(small_ends, n / 2 + 1);
  size_t runs = find_runs(base, n, cmp, ends);
  SV** src = base;
  SV** dst = aux;
  while (runs > 1) {
    size_t merged = 0;
    size_t lo = 0;
    for (size_t r = 0; r < runs; r += 2) {
      size_t mid = ends[r];
      size_t hi = r + 1 < runs ? ends[r + 1] : mid;
      merge_runs(src, dst, lo, mid, hi, cmp);
      ends[merged++] = hi;
      lo = hi;
    }
    runs = merged;
    SV** t = src;
    src = dst;
    dst = t;
  }
  if (src != base) memcpy(base, src, n * sizeof(SV*));
}

template <typename T, typename Cmp>
void insertion_sort(T* a, size_t lo, size_t hi, Cmp cmp) {
  for (size_t i = lo + 1; i < hi; i++) {
    T v = a[i];
    size_t j = i;
    while (j > lo && cmp(a[j - 1], v) > 0) {
      a[j] = a[j - 1];
      j--;
    }
    a[j] = v;
  }
}

template <typename T>
void swap_elements(T* a, size_t i, size_t j) {
  T t = a[i];
  a[i] = a[j];
  a[j] = t;
}

// Iterative quicksort: median of the three middle elements as pivot, the
// smaller side first so the explicit stack stays logarithmic.
template <typename T, typename Cmp>
void quick_sort(T* a, size_t n, Cmp cmp) {
  if (n < 2) return;
  if (n > kShuffleAbove) {
    for (size_t i = n; i >= 2; i--) {
      size_t j = static_cast<size_t>(Zest_drand48_r(&ZS_random_state) * static_cast<double>(i));
      swap_elements(a, j, i - 1);
    }
  }
  struct Range {
    size_t lo, hi;
  };
  Range stack[64];
  size_t depth = 0;
  stack[depth++] = {0, n};
  while (depth) {
    Range r = stack[--depth];
    while (r.hi - r.lo >= kQuicksortBreakEven) {
      size_t mid = r.lo + (r.hi - r.lo) / 2;
      // Order the three middle elements, then park the pivot at the front.
      if (cmp(a[mid - 1], a[mid]) > 0) swap_elements(a, mid - 1, mid);
      if (cmp(a[mid], a[mid + 1]) > 0) swap_elements(a, mid, mid + 1);
      if (cmp(a[mid - 1], a[mid]) > 0) swap_elements(a, mid - 1, mid);
      swap_elements(a, r.lo, mid);
      T pivot = a[r.lo];
      size_t i = r.lo + 1, j = r.hi - 1;
      for (;;) {
        while (i <= j && cmp(a[i], pivot) < 0) i++;
        while (j >= i && cmp(a[j], pivot) > 0) j--;
        if (i >= j) break;
        swap_elements(a, i++, j--);
      }
      swap_elements(a, r.lo, j);
      Range left = {r.lo, j}, right = {j + 1, r.hi};
      bool left_smaller = left.hi - left.lo < right.hi - right.lo;
      stack[depth++] = left_smaller ? right : left;
      r = left_smaller ? left : right;
    }
    insertion_sort(a, r.lo, r.hi, cmp);
  }
}

// The stable quicksort compares pointers to the elements; equal elements
// are ordered by their place in the input.
I32 cmp_indirect(SV** a, SV** b) {
  I32 r = ZS_sort_RealCmp(*a, *b);
  return r ? r : a < b ? -1 : a > b ? 1 : 0;
}

I32 cmp_indirect_desc(SV** a, SV** b) {
  I32 r = -sign(ZS_sort_RealCmp(*a, *b));
  return r ? r : a < b ? -1 : a > b ? 1 : 0;
}

void stable_quick_sort(SV** base, size_t n, SVCOMPARE_t cmp, bool desc) {
  if (n > 1073741823) Zest_croak_memory_wrap();
  SV** small[kSmallSort];
  SV*** ptrs = scratch(small, n);
  for (size_t i = 0; i < n; i++) ptrs[i] = base + i;
  ZS_sort_RealCmp = cmp;
  quick_sort(ptrs, n, desc ? cmp_indirect_desc : cmp_indirect);
  // Put each element where its pointer says, following every cycle once.
  for (size_t k = 0; k < n; k++) {
    if (ptrs[k] == base + k) continue;
    SV* held = base[k];
    size_t j = k;
    while (ptrs[j] != base + k) {
      size_t from = static_cast<size_t>(ptrs[j] - base);
      base[j] = *ptrs[j];
      ptrs[j] = base + j;
      j = from;
    }
    base[j] = held;
    ptrs[j] = base + j;
  }
}

}  // namespace

void Zest_sortsv(SV** array, size_t count, SVCOMPARE_t cmp) { Zest_sortsv_flags(array, count, cmp, 0); }

void Zest_sortsv_flags(SV** array, size_t count, SVCOMPARE_t cmp, U32 flags) {
  if (count < 2) return;
  ENTER;
  Zest_save_vptr(&ZS_sort_RealCmp);
  const bool desc = flags & SORTF_DESC;
  if ((flags & SORTF_QSORT) && (flags & SORTF_STABLE)) {
    stable_quick_sort(array, count, cmp, desc);
  } else {
    if (desc) {
      ZS_sort_RealCmp = cmp;
      cmp = cmp_desc;
    }
    if (flags & SORTF_QSORT)
      quick_sort(array, count, cmp);
    else
      merge_sort(array, count, cmp);
  }
  LEAVE;
}

// The sort engine: both algorithms against std::stable_sort on orders that
// exercise runs, ties and shuffling, and a comparison that dies.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "interp_fixture.h"
#include "runtime/errors.h"
#include "runtime/sort.h"
#include "runtime/stacks.h"

namespace {

class SortTest : public InterpTest {};

// Elements carry (key, input position): the key in the integer slot, the
// position in the string, so stability is visible.
I32 compare_keys(SV* a, SV* b) {
  IV x = SvIVX(a), y = SvIVX(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

int comparisons;
I32 counting_compare(SV* a, SV* b) {
  comparisons++;
  return compare_keys(a, b);
}

std::vector<SV*> make_elements(const std::vector<IV>& keys) {
  std::vector<SV*> out;
  for (size_t i = 0; i < keys.size(); i++) {
    out.push_back(Zest_sv_2mortal(Zest_newSViv(keys[i])));
  }
  return out;
}

// The order std::stable_sort gives, as element pointers.
std::vector<SV*> expected_order(std::vector<SV*> v, bool desc) {
  std::stable_sort(v.begin(), v.end(), [desc](SV* a, SV* b) {
    return desc ? SvIVX(a) > SvIVX(b) : SvIVX(a) < SvIVX(b);
  });
  return v;
}

std::vector<std::vector<IV>> key_orders() {
  std::mt19937 rng(7);
  std::vector<std::vector<IV>> orders = {{}, {1}, {2, 1}, {1, 1, 1}, {3, 10, 2}};
  for (size_t n : {5, 17, 200, 201, 399, 1000, 5000}) {
    std::vector<IV> random(n), ties(n), sorted(n), reversed(n), sawtooth(n);
    for (size_t i = 0; i < n; i++) {
      random[i] = static_cast<IV>(rng() % 100000);
      ties[i] = static_cast<IV>(rng() % 4);
      sorted[i] = static_cast<IV>(i);
      reversed[i] = static_cast<IV>(n - i);
      sawtooth[i] = static_cast<IV>(i % 37);
    }
    orders.insert(orders.end(), {random, ties, sorted, reversed, sawtooth});
  }
  return orders;
}

TEST_F(SortTest, EveryAlgorithmMatchesAStableSort) {
  const U32 stable_modes[] = {0, SORTF_DESC, SORTF_QSORT | SORTF_STABLE, SORTF_QSORT | SORTF_STABLE | SORTF_DESC};
  for (const std::vector<IV>& keys : key_orders()) {
    for (U32 flags : stable_modes) {
      std::vector<SV*> elements = make_elements(keys);
      std::vector<SV*> want = expected_order(elements, flags & SORTF_DESC);
      Zest_sortsv_flags(elements.data(), elements.size(), compare_keys, flags);
      EXPECT_EQ(elements, want) << "n=" << keys.size() << " flags=" << flags;
    }
    // The plain quicksort orders the keys, equal ones in any order.
    std::vector<SV*> elements = make_elements(keys);
    Zest_sortsv_flags(elements.data(), elements.size(), compare_keys, SORTF_QSORT);
    EXPECT_TRUE(std::is_sorted(elements.begin(), elements.end(),
                               [](SV* a, SV* b) { return SvIVX(a) < SvIVX(b); }));
    FREETMPS;
  }
}

TEST_F(SortTest, OrderedInputCostsAboutOneComparisonPerElement) {
  for (bool reversed : {false, true}) {
    std::vector<IV> keys(10000);
    for (size_t i = 0; i < keys.size(); i++) keys[i] = static_cast<IV>(reversed ? keys.size() - i : i);
    std::vector<SV*> elements = make_elements(keys);
    comparisons = 0;
    Zest_sortsv(elements.data(), elements.size(), counting_compare);
    EXPECT_LT(comparisons, 10001);
    EXPECT_TRUE(std::is_sorted(elements.begin(), elements.end(),
                               [](SV* a, SV* b) { return SvIVX(a) < SvIVX(b); }));
  }
  FREETMPS;
}

I32 dying_compare(SV* a, SV* b) {
  if (++comparisons == 500) Zest_croak("comparison gave up");
  return compare_keys(a, b);
}

struct DyingSort {
  SV** elements;
  size_t count;
  U32 flags;
};

// A comparison that dies leaves the scratch arrays and the saved
// comparison to the unwinding (ASan sees a scratch array that is not freed).
TEST_F(SortTest, ADyingComparisonUnwindsCleanly) {
  std::vector<IV> keys(1000);
  for (size_t i = 0; i < keys.size(); i++) keys[i] = static_cast<IV>((i * 7919) % 1000);
  for (U32 flags : {0u, SORTF_QSORT | SORTF_STABLE, SORTF_DESC}) {
    std::vector<SV*> elements = make_elements(keys);
    DyingSort job{elements.data(), elements.size(), flags};
    comparisons = 0;
    ZS_sort_RealCmp = compare_keys;
    const I32 scopes = ZS_scopestack_ix;
    int level = 0;
    std::string err = zest_stderr_of(
        [](void* data) {
          auto* job = static_cast<DyingSort*>(data);
          Zest_sortsv_flags(job->elements, job->count, dying_compare, job->flags);
        },
        &job, &level);
    EXPECT_EQ(level, 2);
    // What a catching eval does: unwind to its scope.
    while (ZS_scopestack_ix > scopes) LEAVE;
    EXPECT_NE(err.find("comparison gave up"), std::string::npos);
    EXPECT_EQ(ZS_sort_RealCmp, compare_keys) << "flags=" << flags;
  }
  FREETMPS;
}

}  // namespace

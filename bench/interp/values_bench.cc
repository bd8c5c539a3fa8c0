// Hash store/fetch of 1M string keys, string append, scalar copy and array
// push/shift, each beside its standard-library baseline.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "driver/lifecycle.h"
#include "runtime/stacks.h"
#include "values/av.h"
#include "values/hv.h"

namespace {

constexpr int kKeys = 1000000;

// One interpreter for the whole run.
struct Interpreter {
  // There is no destructor, so the interpreter stays alive until the process ends.
  Interpreter() {
    interp = zest_alloc();
    zest_construct(interp);
  }
  ZestInterpreter* interp;
};
// The function-local static builds the interpreter on the first call. Each benchmark that touches
// interpreter values calls this first.
Interpreter& interpreter() {
  static Interpreter instance;
  return instance;
}

// The 1M keys, listed in the order that `position(i)` gives.
std::vector<std::string> make_keys(long long (*position)(long long i)) {
  std::vector<std::string> out;
  out.reserve(kKeys);
  char buf[32];
  for (long long i = 0; i < kKeys; ++i) {
    // The key is "key" plus 8 digits of position(i) * 7919 mod 1000000. 7919 shares no factor with
    // 1000000 (which is 2^6 * 5^6), so this maps onto all million numbers and every key is
    // distinct. For example, i = 200 gives 1583800 mod 1000000 = 583800, so the key is
    // key00583800.
    snprintf(buf, sizeof buf, "key%08lld", position(i) * 7919 % kKeys);
    out.emplace_back(buf);
  }
  return out;
}

const std::vector<std::string>& keys() {
  // The identity position lists the keys in insertion order.
  static std::vector<std::string> list = make_keys([](long long i) { return i; });
  return list;
}

// The same keys in another order, for lookups that do not follow insertion.
const std::vector<std::string>& shuffled_keys() {
  // 104729 is odd and not a multiple of 5, so (i * 104729 + 12345) mod 1000000 is also a
  // permutation. The list therefore holds the same million keys in another order. For example, i =
  // 0 gives 12345, then 12345 * 7919 mod 1000000 = 760055.
  static std::vector<std::string> list = make_keys([](long long i) { return (i * 104729 + 12345) % kKeys; });
  return list;
}

// A fresh hash of a million entries is built each iteration. Timing pauses around the free, so
// only the stores are measured.
void BM_HashStore(benchmark::State& state) {
  interpreter();
  const auto& k = keys();
  for (auto _ : state) {
    HV* hv = Zest_newHV();
    for (const std::string& key : k) Zest_hv_store(hv, key.data(), static_cast<I32>(key.size()), Zest_newSViv(1), 0);
    benchmark::DoNotOptimize(HvTOTALKEYS(hv));
    state.PauseTiming();
    SvREFCNT_dec(hv);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_HashStore_Baseline(benchmark::State& state) {
  const auto& k = keys();
  for (auto _ : state) {
    // The map is heap-allocated so that its deletion can be moved outside the timing, matching the
    // hash benchmark.
    auto* map = new std::unordered_map<std::string, long>();
    for (const std::string& key : k) (*map)[key] = 1;
    benchmark::DoNotOptimize(map->size());
    state.PauseTiming();
    delete map;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// The hash that the lookups read, built once before anything is freed, so
// that the lookups see a hash as the program that filled it would.
HV* filled_hash() {
  // The hash is built on the first call and never freed. Both hash fetch benchmarks read this same
  // hash.
  static HV* hv = [] {
    interpreter();
    HV* filled = Zest_newHV();
    for (const std::string& key : keys())
      Zest_hv_store(filled, key.data(), static_cast<I32>(key.size()), Zest_newSViv(1), 0);
    return filled;
  }();
  return hv;
}

const std::unordered_map<std::string, long>& filled_map() {
  // This is built once and shared, like filled_hash, so the baselines read one map.
  static std::unordered_map<std::string, long> map = [] {
    std::unordered_map<std::string, long> filled;
    for (const std::string& key : keys()) filled[key] = 1;
    return filled;
  }();
  return map;
}

void BM_HashFetch(benchmark::State& state) {
  const auto& k = keys();
  HV* hv = filled_hash();
  for (auto _ : state) {
    long sum = 0;
    // Every key was stored, so each fetch returns an entry and the dereference always has a
    // target. Each pass sums to 1000000.
    for (const std::string& key : k) sum += SvIVX(*Zest_hv_fetch(hv, key.data(), static_cast<I32>(key.size()), false));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_HashFetch_Baseline(benchmark::State& state) {
  const auto& k = keys();
  const auto& map = filled_map();
  for (auto _ : state) {
    long sum = 0;
    // Every key is in the map, so find never returns end.
    for (const std::string& key : k) sum += map.find(key)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// The shuffled list visits the same entries in an order unrelated to insertion, so lookups do not
// follow the order in which the hash was filled.
void BM_HashFetchRandomOrder(benchmark::State& state) {
  HV* hv = filled_hash();
  const auto& order = shuffled_keys();
  for (auto _ : state) {
    long sum = 0;
    for (const std::string& key : order)
      sum += SvIVX(*Zest_hv_fetch(hv, key.data(), static_cast<I32>(key.size()), false));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_HashFetchRandomOrder_Baseline(benchmark::State& state) {
  const auto& map = filled_map();
  const auto& order = shuffled_keys();
  for (auto _ : state) {
    long sum = 0;
    for (const std::string& key : order) sum += map.find(key)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// Each iteration appends 100000 pieces of 16 bytes, which is 1600000 bytes. The free of the scalar
// stays inside the timing, unlike in the hash benchmarks.
void BM_StringAppend(benchmark::State& state) {
  interpreter();
  const char piece[] = "0123456789abcdef";
  for (auto _ : state) {
    SV* sv = Zest_newSVpvn("", 0);
    for (int i = 0; i < 100000; ++i) Zest_sv_catpvn(sv, piece, 16);
    benchmark::DoNotOptimize(SvCUR(sv));
    SvREFCNT_dec(sv);
  }
  state.SetBytesProcessed(state.iterations() * 100000 * 16);
}

void BM_StringAppend_Baseline(benchmark::State& state) {
  const char piece[] = "0123456789abcdef";
  for (auto _ : state) {
    std::string s;
    for (int i = 0; i < 100000; ++i) s.append(piece, 16);
    benchmark::DoNotOptimize(s.size());
  }
  state.SetBytesProcessed(state.iterations() * 100000 * 16);
}

// Each iteration makes two copies, one string and one integer, so it counts as 2 items.
void BM_ScalarCopy(benchmark::State& state) {
  interpreter();
  SV* src = Zest_newSVpvn("a string of moderate length", 27);
  SV* num = Zest_newSViv(42);
  // Destinations that hold values of their own, as assigned variables do.
  SV* dst = Zest_newSVpvn("previous value of the variable", 30);
  SV* dnum = Zest_newSViv(0);
  for (auto _ : state) {
    Zest_sv_setsv(dst, src);
    Zest_sv_setsv(dnum, num);
    benchmark::DoNotOptimize(SvFLAGS(dst));
    benchmark::DoNotOptimize(SvFLAGS(dnum));
  }
  SvREFCNT_dec(src);
  SvREFCNT_dec(num);
  SvREFCNT_dec(dst);
  SvREFCNT_dec(dnum);
  state.SetItemsProcessed(state.iterations() * 2);
}

void BM_ScalarCopy_Baseline(benchmark::State& state) {
  std::string src = "a string of moderate length";
  std::string dst = "previous value of the variable";
  long num = 42, dnum = 0;
  for (auto _ : state) {
    dst = src;
    dnum = num;
    benchmark::DoNotOptimize(dst.data());
    benchmark::DoNotOptimize(dnum);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

void BM_ArrayPushShift(benchmark::State& state) {
  interpreter();
  AV* av = Zest_newAV();
  SV* item = Zest_newSViv(1);
  for (auto _ : state) {
    // The reference count is raised for each push, so the array holds its own reference in each of
    // the 1000 slots. Each shifted scalar is then released. The array is empty again at the end of
    // every iteration, and item's count returns to where it started.
    for (int i = 0; i < 1000; ++i) Zest_av_push(av, SvREFCNT_inc(item));
    for (int i = 0; i < 1000; ++i) SvREFCNT_dec(Zest_av_shift(av));
  }
  SvREFCNT_dec(av);
  SvREFCNT_dec(item);
  state.SetItemsProcessed(state.iterations() * 2000);
}

void BM_ArrayPushShift_Baseline(benchmark::State& state) {
  // The deque is created outside the loop and is emptied each iteration, like the array.
  std::deque<long> dq;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) dq.push_back(1);
    for (int i = 0; i < 1000; ++i) dq.pop_front();
    benchmark::DoNotOptimize(dq.size());
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}

}  // namespace

// Benchmarks run in registration order. The fetches therefore run first, and filled_hash is built
// before any store benchmark frees a hash.
BENCHMARK(BM_HashFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashFetch_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashFetchRandomOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashFetchRandomOrder_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashStore_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StringAppend)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StringAppend_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScalarCopy);
BENCHMARK(BM_ScalarCopy_Baseline);
BENCHMARK(BM_ArrayPushShift)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArrayPushShift_Baseline)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

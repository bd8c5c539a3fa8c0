// Lower-casing and counting the characters of a UTF-8 text.
//   unicode_bench TEXT_FILE [benchmark flags]
// compare_with_python.py writes the text and runs this beside Python.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "unicode/casemap.h"
#include "unicode/utf8.h"

namespace {

// main fills this with the whole file before any benchmark runs, and every benchmark reads it.
std::string text;

void BM_Lower(benchmark::State& state) {
  // The output buffer is sized by the case-change bound for the input length. It is allocated
  // once, outside the timed loop.
  std::vector<U8> out(Zest_utf8_case_bound(text.size()));
  const U8* s = reinterpret_cast<const U8*>(text.data());
  for (auto _ : state) {
    size_t n = Zest_utf8_change_case(s, text.size(), out.data(), CaseMap::lower, false);
    benchmark::DoNotOptimize(n);
  }
  // Throughput counts input bytes, not characters.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Lower)->Unit(benchmark::kMillisecond);

void BM_Count(benchmark::State& state) {
  const U8* s = reinterpret_cast<const U8*>(text.data());
  for (auto _ : state) {
    size_t n = Zest_utf8_length(s, s + text.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Count)->Unit(benchmark::kMillisecond);

void BM_Validate(benchmark::State& state) {
  const U8* s = reinterpret_cast<const U8*>(text.data());
  for (auto _ : state) benchmark::DoNotOptimize(Zest_is_utf8_string(s, text.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The text file must come first. A leading '-' means a flag came first instead, so the program
  // prints usage and exits with 2.
  if (argc < 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: unicode_bench TEXT_FILE [benchmark flags]\n");
    return 2;
  }
  FILE* f = std::fopen(argv[1], "rb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  // The file is read in 64 KiB chunks until fread returns 0.
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  // This removes the file argument before benchmark::Initialize parses the flags. The program name
  // is moved into argv[1], and argv then advances by one. For example, [prog, text, --x] becomes
  // [prog, --x], with argc 2.
  argv[1] = argv[0];
  --argc;
  ++argv;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

// Pattern workloads: a pathological nested quantifier, a literal search
// in a large text, and a capture-heavy log-line match.  The subjects are
// the files compare.py writes from workloads.py (ZEST_REGEX_BENCH_DIR).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/lifecycle.h"
#include "regex/regex.h"

namespace {

void ensure_interpreter() {
  // The lambda runs on the first call only, so every compile shares one interpreter. The
  // interpreter is never destroyed.
  static ZestInterpreter* interp = [] {
    ZestInterpreter* i = zest_alloc();
    zest_construct(i);
    return i;
  }();
  (void)interp;
}

std::string read_subject(const char* name) {
  // The directory comes from the environment variable, or the current directory when it is unset.
  const char* dir = getenv("ZEST_REGEX_BENCH_DIR");
  std::string path = std::string(dir ? dir : ".") + "/" + name;
  std::ifstream in(path, std::ios::binary);
  // A missing subject file stops the program with status 1 instead of benchmarking an empty
  // string.
  if (!in) {
    fprintf(stderr, "cannot read %s (run compare.py)\n", path.c_str());
    exit(1);
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

regexp* compile(const char* pattern) {
  ensure_interpreter();
  // The pattern length comes from strlen, and the flags are 0.
  return Zest_re_compile(pattern, strlen(pattern), 0, nullptr);
}

// The nested quantifier, run against a subject that must not match, makes the engine backtrack
// heavily. A match means the subject file is wrong, so the run is flagged as an error.
void BM_Pathological(benchmark::State& state) {
  std::string subject = read_subject("pathological.txt");
  regexp* rx = compile("^(\\w+\\s?)*$");
  for (auto _ : state) {
    const char* s = subject.data();
    I32 ok = Zest_regexec_flags(rx, s, s + subject.size(), s, 0, nullptr, 0);
    if (ok) state.SkipWithError("the pathological subject matched");
  }
  Zest_regfree_internal(rx);
}
BENCHMARK(BM_Pathological)->Unit(benchmark::kMillisecond);

void BM_LiteralSearch(benchmark::State& state) {
  std::string text = read_subject("large_text.txt");
  regexp* rx = compile("Sherlock");
  for (auto _ : state) {
    const char* s = text.data();
    const char* end = s + text.size();
    const char* at = s;
    long found = 0;
    // Each search starts at `at` but passes s as the string start, so the offsets in rx->offs are
    // relative to s. The next search resumes at the previous match's end: a match at 10..18 sets
    // at to s + 18. The literal cannot match empty, so every match moves `at` forward.
    while (Zest_regexec_flags(rx, at, end, s, 0, nullptr, 0)) {
      found++;
      at = s + rx->offs[0].end;
    }
    benchmark::DoNotOptimize(found);
  }
  Zest_regfree_internal(rx);
}
BENCHMARK(BM_LiteralSearch)->Unit(benchmark::kMillisecond);

void BM_LogLines(benchmark::State& state) {
  std::string all = read_subject("log_lines.txt");
  std::vector<std::string> lines;
  std::stringstream ss(all);
  // getline drops each newline, so the pattern's $ anchors at the end of the line text.
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  regexp* rx = compile(
      "^(\\d+)-(\\d+)-(\\d+) (\\d+):(\\d+):(\\d+) \\[(\\w+)\\] (\\w+): request (\\d+) took (\\d+)ms$");
  for (auto _ : state) {
    size_t total = 0;
    for (const std::string& line : lines) {
      const char* s = line.data();
      // Lines that do not match are skipped, and their groups are not read.
      if (!Zest_regexec_flags(rx, s, s + line.size(), s, 0, nullptr, 0)) continue;
      // Groups are numbered from 1 to group_count. Summing the group lengths keeps the cost of
      // fetching each group in the measurement. Groups with no text add nothing.
      for (I32 g = 1; g <= rx->group_count; g++) {
        const char* text;
        STRLEN len;
        if (Zest_reg_group_text(rx, g, &text, &len)) total += len;
      }
    }
    benchmark::DoNotOptimize(total);
  }
  Zest_regfree_internal(rx);
}
BENCHMARK(BM_LogLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// sprintf of mixed formats through the op entry, one call per iteration.
// The same formats and values are in sprintf_python.py.
#include <benchmark/benchmark.h>

#include <cstring>

#include "driver/lifecycle.h"
#include "format/sv_printf.h"
#include "runtime/stacks.h"

namespace {

// One argument: a string, an integer or a float.
struct Arg {
  // kind picks which of s, i and n holds the value. The other two fields are ignored.
  char kind;  // 's', 'i', 'n'
  const char* s;
  IV i;
  NV n;
};

// Only the first count entries of args are used, and at most 8 fit.
struct Workload {
  const char* name;
  const char* format;
  Arg args[8];
  int count;
};

// In each workload, the format's conversions match the args one to one, in both order and kind.
const Workload kWorkloads[] = {
    {"mixed",
     "%s has %d items costing %.2f (%x) %5.1e %-8s|%05d %g",
     {{'s', "widget", 0, 0}, {'i', nullptr, 1234, 0}, {'n', nullptr, 0, 3.14159}, {'i', nullptr, 48879, 0},
      {'n', nullptr, 0, 12345.678}, {'s', "left", 0, 0}, {'i', nullptr, -42, 0}, {'n', nullptr, 0, 0.0001}},
     8},
    {"integers",
     "%d %5d %-5d %05d %x %X %o %u",
     {{'i', nullptr, 1234, 0}, {'i', nullptr, 1234, 0}, {'i', nullptr, 1234, 0}, {'i', nullptr, -42, 0},
      {'i', nullptr, 48879, 0}, {'i', nullptr, 48879, 0}, {'i', nullptr, 48879, 0}, {'i', nullptr, 1234, 0}},
     8},
    {"floats",
     "%.2f %.3e %g %10.4f %.0f",
     {{'n', nullptr, 0, 3.14159}, {'n', nullptr, 0, 12345.678}, {'n', nullptr, 0, 0.0001}, {'n', nullptr, 0, 3.14159},
      {'n', nullptr, 0, 12345.678}},
     5},
    {"strings",
     "%s=%s; %-10s|%10s|%.3s",
     {{'s', "widget", 0, 0}, {'s', "left", 0, 0}, {'s', "widget", 0, 0}, {'s', "left", 0, 0}, {'s', "widget", 0, 0}},
     5},
};

// Any kind other than 's' or 'i' becomes a floating-point scalar.
SV* make(const Arg& arg) {
  if (arg.kind == 's') return Zest_newSVpvn(arg.s, strlen(arg.s));
  if (arg.kind == 'i') return Zest_newSViv(arg.i);
  return Zest_newSVnv(arg.n);
}

// args[0] holds the format and args[1..count] the values, so 9 slots fit the largest count of 8.
// The scalars and target are built once outside the timed loop, so only the formatting is
// measured.
void format_loop(benchmark::State& state, const Workload& w) {
  SV* args[9];
  args[0] = Zest_newSVpvn(w.format, strlen(w.format));
  for (int i = 0; i < w.count; ++i) args[i + 1] = make(w.args[i]);
  SV* target = Zest_newSVpvn("", 0);
  for (auto _ : state) {
    // count + 1 is the total argument count, including the format itself.
    Zest_do_sprintf(target, w.count + 1, args);
    benchmark::DoNotOptimize(SvPVX(target));
  }
  // The loop runs to count inclusive, so the format in slot 0 is released as well.
  for (int i = 0; i <= w.count; ++i) SvREFCNT_dec(args[i]);
  SvREFCNT_dec(target);
}

}  // namespace

int main(int argc, char** argv) {
  ZestInterpreter* interp = zest_alloc();
  // The interpreter is built before any benchmark runs and destroyed only after
  // RunSpecifiedBenchmarks returns. It therefore exists for every scalar that format_loop makes.
  zest_construct(interp);
  // The lambda holds a reference to an element of the static kWorkloads array, which lives for the
  // whole program.
  for (const Workload& w : kWorkloads)
    benchmark::RegisterBenchmark(w.name, [&w](benchmark::State& state) { format_loop(state, w); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  zest_destruct(interp);
  zest_free(interp);
  return 0;
}

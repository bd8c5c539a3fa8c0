#!/bin/sh
# Runs every benchmark against the build in $1 (default build/): the
# comparisons beside Python or the LLVM tools, then the Google Benchmark
# programs.  Benchmarks only report; none of them fails on a ratio.
set -u
build=${1:-build}
python=/usr/bin/python3
status=0

run() {
  echo "== $*"
  "$@" || status=1
}

for script in bench/interp/values/unicode/compare_with_python.py \
              bench/interp/format/pack/compare_with_python.py \
              bench/interp/regex/compare.py \
              bench/interp/operators/compare.py; do
  [ -f "$script" ] && run "$python" "$script" "$build"
done

for target in crate_bench bench_symls bench_srcmap bench_unmangle; do
  run cmake --build "$build" --target "$target"
done

for program in bench_interp_values bench_interp_sprintf knit_bench filehelpers_bench; do
  [ -x "$build/bench/bin/$program" ] && run "$build/bench/bin/$program"
done
run "$python" bench/interp/format/sprintf/sprintf_python.py
# Instruction counts per loop iteration, from a release build of its own.
run "$python" bench/interp/callgrind/loops.py
exit $status

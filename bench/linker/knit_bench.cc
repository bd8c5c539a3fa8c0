// Script front-end costs: parsing the built-in default script, and
// sorting many input sections (already sorted, all equal, and reversed),
// which must stay O(n log n).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "default_script.h"
#include "emulation.h"
#include "expr.h"
#include "parser.h"
#include "stmt.h"

namespace {

void BM_ParseDefaultScript(benchmark::State& state) {
  // The script text for the elf_x86_64 emulation is generated once, outside the loop, so only
  // parsing is timed.
  std::string text = knit::default_script_text(*knit::find_emulation("elf_x86_64")->params, "xw");
  for (auto _ : state) {
    // Statement and expression state are cleared before each parse, so trees from earlier
    // iterations do not pile up.
    knit::stmt_reset();
    knit::expr_free_nodes();
    knit::parse_script_text(knit::ScriptKind::Script, "built in linker script", text);
    benchmark::DoNotOptimize(knit::script_tree().statements.head);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDefaultScript);

// Shape 0 gives keys 0 to count-1, shape 1 gives every key 0, and shape 2 gives count down to 1.
// Alignment is key % 5. For example, count 1024 with shape 2 starts with .text.00001024 and
// alignment 4.
std::vector<knit::SortItem> make_items(int count, int shape) {
  std::vector<knit::SortItem> items;
  items.reserve(count);
  for (int i = 0; i < count; ++i) {
    int key = shape == 0 ? i : shape == 1 ? 0 : count - i;
    char name[32];
    std::snprintf(name, sizeof name, ".text.%08d", key);
    items.push_back({name, static_cast<unsigned>(key % 5), "f.o"});
  }
  return items;
}

void BM_SortSections(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int shape = static_cast<int>(state.range(1));
  std::vector<knit::SortItem> original = make_items(count, shape);
  for (auto _ : state) {
    // The original is copied each iteration, so every sort sees the same unsorted shape. The copy
    // itself falls inside the timing.
    std::vector<knit::SortItem> items = original;
    knit::sort_sections(items, knit::SortKind::NameThenAlignment);
    benchmark::DoNotOptimize(items.data());
  }
  // Recording N lets Complexity fit the times for 1024, 8192 and 65536 items against N log N.
  state.SetComplexityN(count);
}
// Shapes: 0 sorted, 1 all equal, 2 reversed.
BENCHMARK(BM_SortSections)
    ->ArgsProduct({{1 << 10, 1 << 13, 1 << 16}, {0, 1, 2}})
    ->Complexity(benchmark::oNLogN);

}  // namespace

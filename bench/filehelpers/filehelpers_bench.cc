// What the file helpers cost: the space predicate over the Basic
// Multilingual Plane, and a whole file replacement against a plain
// rewrite in place, by file size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "filehelpers.h"

namespace {

// Counts how many of the 65536 code points below 0x10000 uc_is_space accepts. The count goes to
// DoNotOptimize so the calls cannot be dropped. Items processed are iterations times 65536, so the
// reported rate is per code point.
void BM_UcIsSpaceBmp(benchmark::State &state) {
  for (auto _ : state) {
    unsigned spaces = 0;
    for (uint32_t uc = 0; uc < 0x10000; ++uc) spaces += uc_is_space(uc);
    benchmark::DoNotOptimize(spaces);
  }
  state.SetItemsProcessed(state.iterations() * 0x10000);
}
BENCHMARK(BM_UcIsSpaceBmp);

// One file in a scratch directory, both removed at exit.
struct ScratchFile {
  std::string dir;
  std::string name;
  // mkdtemp replaces the six X's in place, so the template must be a writable array and not a
  // literal. If no directory can be made, there is nothing to benchmark against, so the program
  // aborts.
  ScratchFile() {
    char templ[] = "/tmp/filehelpers-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) std::abort();
    dir = templ;
    name = dir + "/data";
  }
  // The file is unlinked before the directory, because rmdir fails while the directory still holds
  // an entry.
  ~ScratchFile() {
    unlink(name.c_str());
    rmdir(dir.c_str());
  }
};

// The function-local static makes the directory on the first call only, so both write benchmarks
// share one file path. Its destructor cleans up at program exit.
std::string scratch_file() {
  static ScratchFile file;
  return file.name;
}

// Both supersede flags are true, so the data always goes to a temporary file, and close_supersede
// renames it over the name. The action that open_supersede fills must be passed to close_supersede
// unchanged.
void BM_SupersedeWrite(benchmark::State &state) {
  std::string name = scratch_file();
  std::vector<char> contents(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    supersede_final_action action;
    int fd = open_supersede(name.c_str(), O_WRONLY | O_TRUNC, 0644, true, true,
                            &action);
    if (fd < 0 || write(fd, contents.data(), contents.size()) < 0 ||
        close_supersede(fd, &action) != 0)
      state.SkipWithError("supersede failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Range steps by the library's default multiplier of 8, giving sizes 1024, 8192, 65536, 524288 and
// 1048576 bytes.
BENCHMARK(BM_SupersedeWrite)->Range(1 << 10, 1 << 20);

void BM_PlainRewrite(benchmark::State &state) {
  std::string name = scratch_file();
  std::vector<char> contents(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    // O_CREAT covers the case where no file exists yet. O_TRUNC rewrites the same file in place,
    // which is the baseline against the rename.
    int fd = open(name.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0644);
    if (fd < 0 || write(fd, contents.data(), contents.size()) < 0 ||
        close(fd) != 0)
      state.SkipWithError("rewrite failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainRewrite)->Range(1 << 10, 1 << 20);

}  // namespace

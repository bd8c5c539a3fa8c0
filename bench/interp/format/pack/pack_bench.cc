// Packs and unpacks 1M records of the template "l< S< C a8 d<", one call
// per record, and prints the seconds each direction took (best of 3) as
// "pack SECONDS" and "unpack SECONDS".
#include <chrono>
#include <cstdio>
#include <vector>

#include "driver/lifecycle.h"
#include "format/pack.h"
#include "runtime/stacks.h"

namespace {

constexpr int kRecords = 1000000;
constexpr char kTemplate[] = "l< S< C a8 d<";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  ZestInterpreter* interp = zest_alloc();
  zest_construct(interp);
  ZS_phase = ZEST_PHASE_RUN;
  const char* pat = kTemplate;
  // sizeof counts the terminating NUL, so subtracting 1 makes patend point just past the last
  // template character.
  const char* patend = kTemplate + sizeof kTemplate - 1;

  // ENTER and SAVETMPS open a scope and set the floor that each FREETMPS in the unpack loop frees
  // temporaries back down to.
  ENTER;
  SAVETMPS;
  // There is one value per template item, in template order. The a8 string is exactly 8 bytes
  // long.
  SV* values[5] = {Zest_newSViv(0), Zest_newSViv(0), Zest_newSViv(0), Zest_newSVpvn("recordxx", 8),
                   Zest_newSVnv(0)};
  SV* record = Zest_newSVpvn("", 0);
  std::vector<char> packed;
  // 32 bytes per record is reserved as an upper bound, so the vector does not regrow while the
  // pack loop is being timed.
  packed.reserve(static_cast<size_t>(kRecords) * 32);
  // Both bests start at 1e9 seconds, so the first real round always replaces them.
  double best_pack = 1e9, best_unpack = 1e9;
  for (int round = 0; round < 3; ++round) {
    packed.clear();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecords; ++i) {
      // The fields change with i to fit their widths. i - 500000 spans -500000 to 499999, and the
      // masks keep the next two within 16 and 8 bits. For example, i = 70000 gives 4464 and 112.
      Zest_sv_setiv(values[0], i - 500000);
      Zest_sv_setiv(values[1], i & 0xFFFF);
      Zest_sv_setiv(values[2], i & 0xFF);
      Zest_sv_setnv(values[4], i * 0.5);
      // Resetting the length to 0 makes each pack write one record from the start instead of
      // appending to the last one.
      SvCUR(record) = 0;
      Zest_packlist(record, pat, patend, values, values + 5);
      packed.insert(packed.end(), SvPVX(record), SvPVX(record) + SvCUR(record));
    }
    const double pack_time = seconds_since(start);
    if (pack_time < best_pack) best_pack = pack_time;

    // Every record packs to the same length, so the per-record size is the total divided by the
    // count, and record i starts at i * size.
    const size_t size = packed.size() / kRecords;
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecords; ++i) {
      const char* s = packed.data() + i * size;
      const I32 count = Zest_unpackstring(pat, patend, s, s + size, 0);
      // Unpack pushes count values onto the stack. Lowering the stack pointer by count pops them,
      // so the stack does not grow across a million calls.
      ZS_stack_sp -= count;
      FREETMPS;
    }
    const double unpack_time = seconds_since(start);
    if (unpack_time < best_unpack) best_unpack = unpack_time;
  }
  printf("records %d\npack %.4f\nunpack %.4f\n", kRecords, best_pack, best_unpack);
  for (SV* value : values) SvREFCNT_dec(value);
  SvREFCNT_dec(record);
  FREETMPS;
  LEAVE;
  zest_destruct(interp);
  zest_free(interp);
  return 0;
}

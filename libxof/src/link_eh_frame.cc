// The .eh_frame_hdr lookup table: one (start address, entry address)
// pair per frame description entry, sorted, so that an unwinder finds the
// entry of a code address by binary search.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "link.h"

namespace xof_internal {
namespace {

constexpr unsigned char kOmit = 0xff;
constexpr unsigned char kPcrelSdata4 = 0x1b, kUdata4 = 0x03, kDatarelSdata4 = 0x3b;

struct Cursor {
  const unsigned char *p, *end;
  bool ok = true;
  uint64_t uleb() {
    uint64_t v = 0;
    for (unsigned shift = 0; p < end; shift += 7) {
      unsigned char b = *p++;
      if (shift < 64) v |= uint64_t{b & 0x7fu} << shift;
      if (!(b & 0x80)) return v;
    }
    ok = false;
    return 0;
  }
  void skip(uint64_t n) {
    if (n > static_cast<uint64_t>(end - p)) {
      ok = false;
      p = end;
    } else {
      p += n;
    }
  }
};

// Bytes of a pointer in ENCODING (0 when it cannot be read).
unsigned pointer_size(unsigned char encoding, unsigned word) {
  switch (encoding & 0x0f) {
    case 0x00: return word;
    case 0x02: case 0x0a: return 2;
    case 0x03: case 0x0b: return 4;
    case 0x04: case 0x0c: return 8;
    default: return 0;
  }
}

// Walks the records of SIZE bytes of .eh_frame: FUNC(offset, length,
// is_cie) for each, stopping at a malformed length.
template <typename F>
void walk_records(const unsigned char *data, uint64_t size, F func) {
  uint64_t off = 0;
  while (size - off >= 8) {
    uint32_t length;
    memcpy(&length, data + off, 4);
    if (length == 0) {   // an input's terminator, or padding between inputs
      off += 4;
      continue;
    }
    if (length == 0xffffffffu || length > size - off - 4) return;
    uint32_t id;
    memcpy(&id, data + off + 4, 4);
    func(off, uint64_t{length} + 4, id == 0);
    off += uint64_t{length} + 4;
  }
}

// The FDE pointer encoding a CIE declares ('R' in its augmentation).
unsigned char fde_encoding(const unsigned char *cie, uint64_t length, unsigned word) {
  Cursor c{cie + 8, cie + length};
  if (c.p >= c.end) return kOmit;
  unsigned char version = *c.p++;
  const unsigned char *aug = c.p;
  while (c.p < c.end && *c.p) ++c.p;
  if (c.p >= c.end || aug[0] != 'z') return aug[0] == 0 ? 0 : kOmit;
  ++c.p;
  c.uleb();                             // code alignment
  c.uleb();                             // data alignment (the same bytes as a signed number)
  if (version == 1) c.skip(1); else c.uleb();   // return address register
  c.uleb();                             // augmentation length
  for (const unsigned char *a = aug + 1; *a && c.ok && c.p < c.end; ++a) {
    if (*a == 'R') return *c.p;
    if (*a == 'L') c.skip(1);
    else if (*a == 'P') {
      unsigned char enc = *c.p++;
      unsigned n = pointer_size(enc, word);
      if (!n) return kOmit;
      c.skip(n);
    } else if (*a != 'S' && *a != 'B') {
      return kOmit;
    }
  }
  return kOmit;
}

}  // namespace

uint64_t count_fdes(const unsigned char *data, uint64_t size) {
  uint64_t count = 0;
  walk_records(data, size, [&](uint64_t, uint64_t, bool cie) { count += !cie; });
  return count;
}

void write_eh_frame_hdr(unsigned char *hdr, uint64_t hdr_size, uint64_t hdr_address, const unsigned char *eh,
                        uint64_t eh_size, uint64_t eh_address, unsigned word,
                        bool (*in_code)(uint64_t address, void *data), void *data) {
  if (hdr_size < 12) return;
  std::unordered_map<uint64_t, unsigned char> encodings;
  std::vector<std::pair<int32_t, int32_t>> table;
  walk_records(eh, eh_size, [&](uint64_t off, uint64_t length, bool cie) {
    if (cie) {
      encodings[off] = fde_encoding(eh + off, length, word);
      return;
    }
    uint32_t back;
    memcpy(&back, eh + off + 4, 4);
    auto it = back <= off + 4 ? encodings.find(off + 4 - back) : encodings.end();
    if (it == encodings.end() || it->second == kOmit) return;
    unsigned n = pointer_size(it->second, word);
    if (!n || length < 8 + uint64_t{n}) return;
    uint64_t value = 0;
    memcpy(&value, eh + off + 8, n);
    if ((it->second & 0x08) && n < 8 && (value >> (8 * n - 1)) & 1) value |= ~uint64_t{0} << (8 * n);
    if ((it->second & 0x70) == 0x10) value += eh_address + off + 8;
    else if ((it->second & 0x70) != 0) return;
    if (n < 8 && word == 4) value &= 0xffffffffu;
    if (!in_code(value, data)) return;   // the entry of a discarded function
    table.emplace_back(static_cast<int32_t>(value - hdr_address), static_cast<int32_t>(eh_address + off - hdr_address));
  });
  std::sort(table.begin(), table.end());
  table.resize(std::min<uint64_t>(table.size(), (hdr_size - 12) / 8));
  hdr[0] = 1;
  hdr[1] = kPcrelSdata4;
  hdr[2] = kUdata4;
  hdr[3] = kDatarelSdata4;
  int32_t frame = static_cast<int32_t>(eh_address - (hdr_address + 4));
  uint32_t count = static_cast<uint32_t>(table.size());
  memcpy(hdr + 4, &frame, 4);
  memcpy(hdr + 8, &count, 4);
  for (size_t i = 0; i < table.size(); ++i) {
    memcpy(hdr + 12 + 8 * i, &table[i].first, 4);
    memcpy(hdr + 16 + 8 * i, &table[i].second, 4);
  }
}

}  // namespace xof_internal

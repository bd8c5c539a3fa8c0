// Compressed debugging sections: the ELF compression header form and the
// older ".zdebug" form, both holding one zlib stream.
#include <zlib.h>

#include <algorithm>

#include "byte_cursor.h"
#include "xof_dwarf.h"

namespace xof_dwarf {
namespace {

constexpr uint32_t kElfCompressZlib = 1;
// No zlib stream expands by more than about 1032 to 1; a header that
// claims more is lying, and trusting it would allocate without bound.
constexpr uint64_t kMaxZlibRatio = 1032;

Status inflate_exactly(Bytes stream, uint64_t size, std::vector<uint8_t>& out) {
  if (size / kMaxZlibRatio > stream.size() + 64) return Status::bad_compression;
  out.assign(size, 0);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return Status::bad_compression;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.next_out = out.data();
  uint64_t in_left = stream.size(), out_left = size;
  int rc = Z_OK;
  // zlib counts in 32 bits: feed it in slices.
  while (rc == Z_OK) {
    uInt in_chunk = uInt(std::min<uint64_t>(in_left, 1u << 30));
    uInt out_chunk = uInt(std::min<uint64_t>(out_left, 1u << 30));
    z.avail_in = in_chunk;
    z.avail_out = out_chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    in_left -= in_chunk - z.avail_in;
    out_left -= out_chunk - z.avail_out;
    if (rc == Z_OK && in_chunk == z.avail_in && out_chunk == z.avail_out) rc = Z_BUF_ERROR;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END || out_left != 0) {
    out.clear();
    return Status::bad_compression;
  }
  return Status::ok;
}

}  // namespace

Compression compression_of(std::string_view section_name, bool shf_compressed) {
  if (shf_compressed) return Compression::elf_header;
  if (section_name.starts_with(".zdebug")) return Compression::zdebug;
  return Compression::none;
}

Status decompress(Compression kind, Bytes bytes, bool elf64, bool big_endian, std::vector<uint8_t>& out) {
  out.clear();
  switch (kind) {
    case Compression::none:
      out.assign(bytes.begin(), bytes.end());
      return Status::ok;
    case Compression::zdebug: {
      if (bytes.size() < 12 || std::string_view(reinterpret_cast<const char*>(bytes.data()), 4) != "ZLIB")
        return Status::bad_compression;
      ByteCursor cursor(bytes, true, 4);
      uint64_t size = cursor.u64();
      return inflate_exactly(bytes.subspan(12), size, out);
    }
    case Compression::elf_header: {
      ByteCursor cursor(bytes, big_endian);
      uint32_t type = cursor.u32();
      uint64_t size;
      if (elf64) {
        cursor.u32();  // reserved
        size = cursor.u64();
        cursor.u64();  // alignment
      } else {
        size = cursor.u32();
        cursor.u32();  // alignment
      }
      if (!cursor.ok() || type != kElfCompressZlib) return Status::bad_compression;
      return inflate_exactly(bytes.subspan(cursor.offset()), size, out);
    }
  }
  return Status::bad_compression;
}

}  // namespace xof_dwarf

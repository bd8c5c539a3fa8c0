// A checked reader over one section's bytes.  Every read that would run
// past the end reads as zero and marks the cursor failed, so a parser can
// read a whole record and test once at its end; nothing is ever read
// outside the span.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace xof_dwarf {

class ByteCursor {
 public:
  ByteCursor(std::span<const uint8_t> bytes, bool big_endian, uint64_t offset = 0)
      : bytes_(bytes), big_endian_(big_endian), offset_(offset) {
    if (offset > bytes.size()) failed_ = true;
  }

  bool ok() const { return !failed_; }
  void fail() { failed_ = true; }
  uint64_t offset() const { return offset_; }
  uint64_t size() const { return bytes_.size(); }
  uint64_t remaining() const { return failed_ ? 0 : bytes_.size() - offset_; }
  bool at_end() const { return failed_ || offset_ >= bytes_.size(); }

  // Moves to an absolute offset; past the end fails.
  void seek(uint64_t offset) {
    if (offset > bytes_.size()) failed_ = true;
    else offset_ = offset;
  }
  void skip(uint64_t count) {
    if (count > remaining()) failed_ = true;
    else offset_ += count;
  }

  uint64_t read_unsigned(unsigned width) {
    if (failed_ || width > 8 || width > bytes_.size() - offset_) {
      failed_ = true;
      return 0;
    }
    const uint8_t* p = bytes_.data() + offset_;
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      unsigned shift = big_endian_ ? (width - 1 - i) * 8 : i * 8;
      value |= uint64_t(p[i]) << shift;
    }
    offset_ += width;
    return value;
  }
  uint8_t u8() { return uint8_t(read_unsigned(1)); }
  uint16_t u16() { return uint16_t(read_unsigned(2)); }
  uint32_t u32() { return uint32_t(read_unsigned(4)); }
  uint64_t u64() { return read_unsigned(8); }

  // Addresses are 1, 2, 4 or 8 bytes wide; anything else fails.
  uint64_t address(unsigned width) {
    if (width != 1 && width != 2 && width != 4 && width != 8) {
      failed_ = true;
      return 0;
    }
    return read_unsigned(width);
  }

  uint64_t uleb128() {
    uint64_t value = 0;
    unsigned shift = 0;
    while (true) {
      uint8_t byte = u8();
      if (failed_) return 0;
      if (shift < 64) value |= uint64_t(byte & 0x7f) << shift;
      shift += 7;
      if (!(byte & 0x80)) return value;
    }
  }

  int64_t sleb128() {
    uint64_t value = 0;
    unsigned shift = 0;
    uint8_t byte;
    do {
      byte = u8();
      if (failed_) return 0;
      if (shift < 64) value |= uint64_t(byte & 0x7f) << shift;
      shift += 7;
    } while (byte & 0x80);
    if (shift < 64 && (byte & 0x40)) value |= ~uint64_t(0) << shift;
    return int64_t(value);
  }

  // A NUL-terminated string; a missing terminator fails.
  std::string_view cstring() {
    if (failed_ || offset_ >= bytes_.size()) {
      failed_ = true;
      return {};
    }
    const uint8_t* start = bytes_.data() + offset_;
    const void* nul = std::memchr(start, 0, bytes_.size() - offset_);
    if (!nul) {
      failed_ = true;
      return {};
    }
    size_t length = static_cast<const uint8_t*>(nul) - start;
    offset_ += length + 1;
    return {reinterpret_cast<const char*>(start), length};
  }

  std::span<const uint8_t> block(uint64_t length) {
    if (length > remaining()) {
      failed_ = true;
      return {};
    }
    std::span<const uint8_t> result = bytes_.subspan(offset_, length);
    offset_ += length;
    return result;
  }

 private:
  std::span<const uint8_t> bytes_;
  bool big_endian_;
  bool failed_ = false;
  uint64_t offset_;
};

// The string at `offset` of a string section, or nothing when the offset
// is outside it or the string is unterminated.
inline bool string_at(std::span<const uint8_t> section, uint64_t offset, std::string_view& out) {
  ByteCursor cursor(section, false, offset);
  out = cursor.cstring();
  return cursor.ok();
}

}  // namespace xof_dwarf

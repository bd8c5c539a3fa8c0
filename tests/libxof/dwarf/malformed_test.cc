// Damaged input: every problem is a status, never a read outside the bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include "xof_dwarf.h"

namespace {

using xof_dwarf::Status;

// The buffer is first sized to compressBound. compress then writes the real compressed length back
// into size, and the vector is trimmed to it.
std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& bytes) {
  uLongf size = compressBound(bytes.size());
  std::vector<uint8_t> out(size);
  compress(out.data(), &size, bytes.data(), bytes.size());
  out.resize(size);
  return out;
}

// Builds the ZLIB magic, then the claimed size as eight big-endian bytes, then the stream. The
// claimed size is separate from the real one, so tests can state a false size.
std::vector<uint8_t> zdebug(const std::vector<uint8_t>& bytes, uint64_t claimed) {
  std::vector<uint8_t> out = {'Z', 'L', 'I', 'B'};
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(claimed >> shift));
  std::vector<uint8_t> stream = zlib_compress(bytes);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// Builds a 24-byte header, with the type as little-endian bytes 0 to 3 and the claimed size as
// bytes 8 to 15, followed by the stream. All other header bytes are zero except byte 16.
std::vector<uint8_t> elf64_compressed(const std::vector<uint8_t>& bytes, uint32_t type, uint64_t claimed) {
  std::vector<uint8_t> out(24, 0);
  for (int i = 0; i < 4; ++i) out[i] = uint8_t(type >> (8 * i));
  for (int i = 0; i < 8; ++i) out[8 + i] = uint8_t(claimed >> (8 * i));
  out[16] = 1;
  std::vector<uint8_t> stream = zlib_compress(bytes);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

TEST(Decompress, BothFormsRoundTrip) {
  std::vector<uint8_t> text(5000);
  // Multiplying by 7 wraps modulo 256, so the input is not one repeated byte.
  for (size_t i = 0; i < text.size(); ++i) text[i] = uint8_t(i * 7);
  std::vector<uint8_t> out;
  ASSERT_EQ(xof_dwarf::decompress(xof_dwarf::Compression::zdebug, zdebug(text, text.size()), true, false, out),
            Status::ok);
  EXPECT_EQ(out, text);
  ASSERT_EQ(xof_dwarf::decompress(xof_dwarf::Compression::elf_header, elf64_compressed(text, 1, text.size()),
                                   true, false, out),
            Status::ok);
  EXPECT_EQ(out, text);
  // The form is chosen by the zdebug name prefix or by the flag; a plain name without the flag
  // means no compression.
  EXPECT_EQ(xof_dwarf::compression_of(".zdebug_info", false), xof_dwarf::Compression::zdebug);
  EXPECT_EQ(xof_dwarf::compression_of(".debug_info", true), xof_dwarf::Compression::elf_header);
  EXPECT_EQ(xof_dwarf::compression_of(".debug_info", false), xof_dwarf::Compression::none);
}

TEST(Decompress, LiesAndDamageAreRefused) {
  std::vector<uint8_t> text(1000, 'x');
  struct Case {
    const char* what;
    xof_dwarf::Compression kind;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> truncated = zdebug(text, text.size());
  // Dropping the last four bytes leaves a stream that ends before zlib has finished.
  truncated.resize(truncated.size() - 4);
  std::vector<uint8_t> flipped = elf64_compressed(text, 1, text.size());
  // Offset 30 lies past the 24-byte header, so this flips a byte inside the compressed stream
  // itself.
  flipped[30] ^= 0xff;
  const Case cases[] = {
      {"size larger than the stream gives", xof_dwarf::Compression::zdebug, zdebug(text, text.size() + 1)},
      {"size smaller than the stream gives", xof_dwarf::Compression::zdebug, zdebug(text, text.size() - 1)},
      {"size no stream could reach", xof_dwarf::Compression::zdebug, zdebug(text, uint64_t(1) << 60)},
      {"cut-off stream", xof_dwarf::Compression::zdebug, truncated},
      {"damaged stream", xof_dwarf::Compression::elf_header, flipped},
      {"unknown compression type", xof_dwarf::Compression::elf_header, elf64_compressed(text, 2, text.size())},
      {"no magic", xof_dwarf::Compression::zdebug, {'Z', 'L', 'I', 'X', 0, 0, 0, 0, 0, 0, 0, 1}},
      {"header cut short", xof_dwarf::Compression::elf_header, {1, 0, 0}},
  };
  // Every one of these inputs, including a claimed size that is off by only one, must give
  // bad_compression.
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(xof_dwarf::decompress(c.kind, c.bytes, true, false, out), Status::bad_compression) << c.what;
  }
}

// A version-4 line table: header fields as given, one file, then `program`.
std::vector<uint8_t> line_table(uint8_t line_range, uint8_t opcode_base, const std::vector<uint8_t>& program,
                                uint16_t version = 4) {
  // Only line_range and opcode_base come from the caller; the four bytes before them are the same
  // for every table.
  std::vector<uint8_t> header = {1, 1, 1, uint8_t(-5), line_range, opcode_base};
  // Pushes one standard-opcode length for each opcode from 1 to opcode_base minus 1, so an
  // opcode_base of 0 or 1 adds none.
  for (int i = 1; i < opcode_base; ++i) header.push_back(i == 2 || i == 3 || i == 4 || i == 5 || i == 9 ? 1 : 0);
  header.push_back(0);                                  // no include directories
  for (char c : std::string("a.c")) header.push_back(uint8_t(c));
  header.insert(header.end(), {0, 0, 0, 0, 0});          // name's NUL, dir, time, length, end of files
  // The version is two little-endian bytes, followed by a four-byte header_length that counts only
  // the header bytes after it.
  std::vector<uint8_t> body = {uint8_t(version), uint8_t(version >> 8)};
  uint32_t header_length = uint32_t(header.size());
  for (int i = 0; i < 4; ++i) body.push_back(uint8_t(header_length >> (8 * i)));
  body.insert(body.end(), header.begin(), header.end());
  body.insert(body.end(), program.begin(), program.end());
  std::vector<uint8_t> out;
  // The unit length counts everything after its own four bytes: version, header_length, header and
  // program.
  uint32_t length = uint32_t(body.size());
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(length >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Only the line section is filled in. The table at offset 0 is parsed with "/src", which test 366
// shows joined to the file name.
Status parse(const std::vector<uint8_t>& bytes, xof_dwarf::LineTable& table) {
  xof_dwarf::DebugSections sections;
  sections.line = bytes;
  return xof_dwarf::parse_line_table(sections, 0, "/src", 8, table);
}

TEST(LineProgram, SmallProgramGivesItsRows) {
  // set_address 0x1000, special opcode (line +1, address +1), end_sequence.
  std::vector<uint8_t> program = {0, 9, 2, 0, 0x10, 0, 0, 0, 0, 0, 0, 13 + 6 + 14, 0, 1, 1};
  xof_dwarf::LineTable table;
  ASSERT_EQ(parse(line_table(14, 13, program), table), Status::ok);
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0].address, 0x1001u);
  EXPECT_EQ(table.rows[0].line, 2u);
  EXPECT_TRUE(table.rows[1].end_sequence);
  // The version-4 file table is numbered from 1, so its single file is 1, and 0 and 2 give null.
  ASSERT_NE(table.file(1), nullptr);
  EXPECT_EQ(table.file(1)->path, "/src/a.c");
  EXPECT_EQ(table.file(0), nullptr);
  EXPECT_EQ(table.file(2), nullptr);
}

TEST(LineProgram, DamagedHeadersAreRefused) {
  std::vector<uint8_t> end = {0, 1, 1};
  std::vector<uint8_t> cut = line_table(14, 13, end);
  // Keeping only 20 bytes ends the table in the middle of its header, well before the length
  // fields say it ends.
  cut.resize(20);
  std::vector<uint8_t> long_length = line_table(14, 13, end);
  // Raising the low byte of the little-endian unit length makes it exceed the section's size.
  long_length[0] = 0xff;
  std::vector<uint8_t> reserved_length = line_table(14, 13, end);
  // Read little-endian, the length becomes 0xfffffff0. That is refused as a bad header, not as
  // truncation.
  reserved_length[0] = 0xf0, reserved_length[1] = reserved_length[2] = reserved_length[3] = 0xff;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    Status status;
  };
  const Case cases[] = {
      {"line range 0 would divide by zero", line_table(0, 13, end), Status::bad_header},
      {"opcode base 0", line_table(14, 0, end), Status::bad_header},
      {"version 7", line_table(14, 13, end, 7), Status::bad_version},
      {"version 1", line_table(14, 13, end, 1), Status::bad_version},
      {"cut inside the header", cut, Status::truncated},
      {"length past the section", long_length, Status::truncated},
      {"reserved length value", reserved_length, Status::bad_header},
      {"extended opcode longer than the table", line_table(14, 13, {0, 0x7f, 1}), Status::truncated},
      {"set_address of the wrong width", line_table(14, 13, {0, 3, 2, 0, 0}), Status::bad_header},
      {"operand cut off", line_table(14, 13, {2}), Status::truncated},
      {"empty section", {}, Status::truncated},
  };
  // Each case starts from an empty table, so rows left over from an earlier case cannot affect it.
  for (const Case& c : cases) {
    xof_dwarf::LineTable table;
    EXPECT_EQ(parse(c.bytes, table), c.status) << c.what;
  }
}

TEST(DebugInfo, DamagedUnitsAreReported) {
  // A version-4 unit header whose abbreviation table is missing, and one
  // whose length runs past the section.
  std::vector<uint8_t> missing_abbrev = {12, 0, 0, 0, 4, 0, 0, 0, 0, 0, 8, 1, 0, 0, 0, 0};
  std::vector<uint8_t> too_long = {0xf0, 0, 0, 0, 4, 0};
  std::vector<uint8_t> bad_address_size = {8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 3, 0};
  struct Case {
    const char* what;
    std::vector<uint8_t> info;
    Status status;
  };
  const Case cases[] = {
      {"abbreviation code without a table", missing_abbrev, Status::truncated},
      {"unit longer than the section", too_long, Status::truncated},
      {"address size 3", bad_address_size, Status::bad_header},
  };
  // The damaged bytes go into the info section alone; every other section stays empty.
  for (const Case& c : cases) {
    xof_dwarf::DebugSections sections;
    sections.info = c.info;
    xof_dwarf::DebugInfo info;
    EXPECT_EQ(info.load(sections), c.status) << c.what;
    std::vector<xof_dwarf::Frame> frames;
    // After a failed load, lookup must still answer false rather than use partial state.
    EXPECT_FALSE(info.lookup(0, frames)) << c.what;
  }
}

}  // namespace

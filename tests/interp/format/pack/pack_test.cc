// The pack and unpack engine: every letter and modifier, groups, lengths,
// positioning, checksums, uuencoding, BER integers, character mode and the
// messages.
#include <cmath>
#include <string>
#include <vector>

#include "format/pack.h"
#include "runtime/stacks.h"
#include "format_fixture.h"

// Builds the string from the literal's full size less its terminator, so embedded NULs stay:
// BYTES("\x00\x01") is two bytes, where a std::string built from the bare literal would be empty.
#define BYTES(text) std::string(text, sizeof(text) - 1)

namespace {

using Pack = InterpFixture;

// One pack case: a template, the values handed to pack, and the expected output as lowercase hex.
struct PackCase {
  const char* tmpl;
  std::vector<Val> values;
  const char* hex;
  // Expected warning text; left empty, pack must warn about nothing.
  const char* warning = "";
};

TEST_F(Pack, LettersAndModifiers) {
  // Worked examples: "w" with 300 is 2*128+44, so a continuation byte 0x80|2 = 82 comes first,
  // then 2c. "b*" with "10110" fills bits low-first, 1+4+8 = 13 = 0d, while "B*" fills them
  // high-first, 10110000 = b0. "C.*" with 1 then 3 writes 01 and moves to absolute offset 3,
  // padding with zeros to 010000.
  const PackCase cases[] = {
      {"A5", {"ab"}, "6162202020"},
      {"a5", {"ab"}, "6162000000"},
      {"Z5", {"abcdef"}, "6162636400"},
      {"Z*", {"ab"}, "616200"},
      {"a*", {"abc"}, "616263"},
      {"A*", {"ab "}, "616220"},
      {"a", {"xyz"}, "78"},
      {"Z0", {"x"}, ""},
      {"Z1", {"x"}, "00"},
      {"n", {258}, "0102"},
      {"v", {258}, "0201"},
      {"s>", {1}, "0001"},
      {"s<", {1}, "0100"},
      {"s", {-2}, "feff"},
      {"S", {65535}, "ffff"},
      {"l>", {-2}, "fffffffe"},
      {"L", {4294967295u}, "ffffffff"},
      {"N", {0x01020304}, "01020304"},
      {"V", {0x01020304}, "04030201"},
      {"i!", {-1}, "ffffffff"},
      {"I>", {1}, "00000001"},
      {"j", {-1}, "ffffffff"},
      {"J>", {7}, "00000007"},
      {"n!", {-2}, "fffe"},
      {"v!2", {-2, 3}, "feff0300"},
      {"N!", {-1}, "ffffffff"},
      {"c", {-1}, "ff"},
      {"c", {200}, "c8", "Character in 'c' format wrapped in pack.\n"},
      {"C", {300}, "2c", "Character in 'C' format wrapped in pack.\n"},
      {"C", {-1}, "ff", "Character in 'C' format wrapped in pack.\n"},
      {"C3", {1, 2, 3}, "010203"},
      {"C*", {1, 2, 3, 4}, "01020304"},
      {"C2", {1}, "0100"},
      {"W", {65}, "41"},
      {"f", {1.5}, "0000c03f"},
      {"f>", {1.5}, "3fc00000"},
      {"f", {1e300}, "0000807f"},
      {"f", {-1e300}, "000080ff"},
      {"d", {1.0}, "000000000000f03f"},
      {"d>", {-2.0}, "c000000000000000"},
      {"F", {0.5}, "000000000000e03f"},
      {"b", {"1"}, "01"},
      {"b*", {"10110"}, "0d"},
      {"B*", {"10110"}, "b0"},
      {"b10", {"1111111111"}, "ff03"},
      {"B3", {"111111"}, "e0"},
      {"h*", {"1f"}, "f1"},
      {"H*", {"1f"}, "1f"},
      {"H3", {"abc"}, "abc0"},
      {"H*", {"xyz"}, "1230"},
      {"h", {"7"}, "07"},
      {"x", {}, "00"},
      {"x3", {}, "000000"},
      {"Cx!4C", {1, 2}, "0100000002"},
      {"C x!0 C", {1, 2}, "0102"},
      {"C3 X!0 C", {1, 2, 3, 4}, "01020304"},
      {"C3X2C", {1, 2, 3, 9}, "0109"},
      {"C5X!4C", {1, 2, 3, 4, 5, 9}, "0102030409"},
      {"C@4C", {1, 2}, "0100000002"},
      {"C3@1C", {1, 2, 3, 9}, "0109"},
      {"C(C@2C)", {1, 2, 3}, "01020003"},
      {"C(C@!2C)", {1, 2, 3}, "01020003"},
      {"C2.C", {1, 2, 1, 9}, "0109"},
      {"C.*", {1, 3}, "010000"},
      {"C3.0", {1, 2, 3, -1}, "0102"},
      {"C(C.C)", {1, 2, 3, 9}, "0102000009"},
      {"C(C.2)", {1, 2, 1}, "01"},
      {"C(C.2)", {1, 2, 4}, "01020000"},
      {"n/a*", {"abc"}, "0003616263"},
      {"C/a3", {"abcdef"}, "03616263"},
      {"C/Z*", {"ab"}, "03616200"},
      {"C/C*", {7, 8}, "020708"},
      {"C/(C)", {7, 8}, "020708"},
      {"C/A", {}, "00"},
      {"w", {300}, "822c"},
      {"w", {0}, "00"},
      {"w", {127}, "7f"},
      {"w", {128}, "8100"},
      {"w", {4294967295u}, "8fffffff7f"},
      {"w", {"18446744073709551615"}, "81ffffffffffffffff7f"},
      {"w", {"18446744073709551616.75"}, "82808080808080808000"},
      {"w", {1e20}, "8aebe3d7c5d698c08000"},
      {"w*", {1, 2}, "0102"},
      {"u", {"abc"}, "2338362943" "0a"},
      {"u", {"a"}, "2138306060" "0a"},
      {"u", {""}, ""},
      {"u3", {"abcd"}, "2338362943" "0a" "2139606060" "0a"},
      {"u70", {std::string(64, 'a')}, "", "Field too wide in 'u' format in pack.\n"},
      {"x[d]", {}, "0000000000000000"},
      {"C x[(a2 s)2] C", {1, 2}, "01" "0000000000000000" "02"},
      {"x[C3 X2]C", {5}, "0005"},
      {"x[ x5 X!4 ]C", {5}, "0000000005"},
      {"x[x!4]", {}, ""},
      {"x[b9]C", {5}, "000005"},
      {"x[h3]C", {5}, "000005"},
      {"(s>C)2", {1, 2, 3, 4}, "000102" "000304"},
      {"(sl)>", {1, 2}, "000100000002"},
      {"(C)*", {1, 2, 3}, "010203"},
      {"(a)*", {}, ""},
      {"C # comment\n C", {1, 2}, "0102"},
      {" C  C ", {1, 2}, "0102"},
      {"C,C", {1, 2}, "0102", "Invalid type ',' in pack.\n"},
      {"s!!", {1}, "0100", "Duplicate modifier '!' after 's' in pack.\n"},
      {"N", {}, "00000000"},
      {"a2", {}, "0000"},
  };
  // Each case must finish without dying, whatever warnings it gives.
  for (const PackCase& c : cases) {
    PackOutcome out = pack(c.tmpl, c.values);
    EXPECT_FALSE(out.died) << c.tmpl << ": " << out.errors;
    // A case that expects a warning but has empty hex, as "u70" does, skips the byte check, so
    // only its warning is compared.
    if (c.hex[0] || !c.warning[0]) EXPECT_EQ(to_hex(out.bytes), c.hex) << c.tmpl;
    // Warnings land in errors even when pack does not die, so an expected empty string also proves
    // there was no warning.
    EXPECT_EQ(out.errors, c.warning) << c.tmpl;
  }
}

// p and P each take one host pointer width, whatever the value and even with a count on P.
TEST_F(Pack, PointersTakeTheHostWidth) {
  PackOutcome out = pack("p P p", {"abc", "xyz", Val()});
  ASSERT_FALSE(out.died) << out.errors;
  EXPECT_EQ(out.bytes.size(), 3 * sizeof(char*));
  // The undefined third value packs as a pointer of all zero bytes.
  EXPECT_EQ(out.bytes.substr(2 * sizeof(char*)), std::string(sizeof(char*), '\0'));
  // Inside x[...] a pointer letter measures one pointer width, and "P3" is still one pointer, so
  // the two skips total two widths.
  PackOutcome sizes = pack("x[p] x[P3]", {});
  EXPECT_EQ(sizes.bytes.size(), 2 * sizeof(char*));
}

// The data hold the host-order address of a static string, so unpack can follow it while the
// string lives.
TEST_F(Pack, PackedPointersUnpackToTheirStrings) {
  static const char text[] = "pointed at";
  const char* pointer = text;
  std::string data(reinterpret_cast<const char*>(&pointer), sizeof pointer);
  PackOutcome out = unpack("p", Val::bytes(data));
  ASSERT_EQ(out.values.size(), 1u);
  // "p" reads up to the string's NUL.
  EXPECT_EQ(out.values[0].s, "pointed at");
  // "P7" reads exactly seven bytes from the address, which cuts "pointed at" to "pointed".
  out = unpack("P7", Val::bytes(data));
  ASSERT_EQ(out.values.size(), 1u);
  EXPECT_EQ(out.values[0].s, "pointed");
  // An all-zero pointer unpacks as undef, not as a string.
  out = unpack("p", Val::bytes(std::string(sizeof pointer, '\0')));
  ASSERT_EQ(out.values.size(), 1u);
  EXPECT_EQ(out.values[0].kind, Val::Undef);
}

// One unpack case: template, input bytes, expected values and expected warning.
struct UnpackCase {
  const char* tmpl;
  std::string data;
  std::vector<Val> values;
  const char* warning = "";
};

TEST_F(Pack, UnpackLetters) {
  // Checksums sum the values and keep only the low bits. So "%32C*" on "abc" is 97+98+99 = 294,
  // "%8C*" on ff 02 is 257 mod 256 = 1, and "%33c*" on ff ff is -2 mod 2^33 = 8589934590. "%32b*"
  // counts set bits, four in 0f.
  const UnpackCase cases[] = {
      {"A*", std::string("ab \0 ", 5), {"ab"}},
      {"Z*", std::string("ab\0cd", 5), {"ab"}},
      {"Z*a*", std::string("ab\0cd", 5), {"ab", "cd"}},
      {"Z5a*", std::string("ab\0cdef", 7), {"ab", "ef"}},
      {"Z3", "abc", {"abc"}},
      {"a3", "abcdef", {"abc"}},
      {"a9", "abc", {"abc"}},
      {"A3", std::string("a\0\t", 3), {"a"}},
      {"a", "", {""}},
      {"n", "\xff\xfe", {65534}},
      {"n!", "\xff\xfe", {-2}},
      {"v", "\xfe\xff", {65534}},
      {"v!", "\xfe\xff", {-2}},
      {"N", "\xff\xff\xff\xfe", {4294967294u}},
      {"N!", "\xff\xff\xff\xfe", {-2}},
      {"V!", "\xfe\xff\xff\xff", {-2}},
      {"s", "\xfe\xff", {-2}},
      {"S", "\xfe\xff", {65534}},
      {"s>", BYTES("\x00\x01"), {1}},
      {"l", "\xfe\xff\xff\xff", {-2}},
      {"L>", "\xff\xff\xff\xfe", {4294967294u}},
      {"j>", "\xff\xff\xff\xfe", {-2}},
      {"J", "\xfe\xff\xff\xff", {4294967294u}},
      {"i!2", std::string("\x01\0\0\0\x02\0\0\0", 8), {1, 2}},
      {"c2", "\xff\x01", {-1, 1}},
      {"C*", "ab", {97, 98}},
      {"W*", "ab", {97, 98}},
      {"C3", "ab", {97, 98}},
      {"n*", BYTES("\x00\x01\x00\x02\x03"), {1, 2}},
      {"f", std::string("\0\0\xc0\x3f", 4), {1.5}},
      {"f>", std::string("\x3f\xc0\0\0", 4), {1.5}},
      {"d", std::string("\0\0\0\0\0\0\xf0\x3f", 8), {1.0}},
      {"d>", std::string("\xc0\0\0\0\0\0\0\0", 8), {-2.0}},
      {"b*", "\x0d", {"10110000"}},
      {"B*", "\x0d", {"00001101"}},
      {"b5", "\xff\xff", {"11111"}},
      {"B12", "\xf0\x0f", {"111100000000"}},
      {"h*", "\xf1", {"1f"}},
      {"H*", "\xab\xcd", {"abcd"}},
      {"H3", "\xab\xcd", {"abc"}},
      {"H9", "\xab", {"ab"}},
      {"w", "\x82\x2c", {300}},
      {"w*", BYTES("\x01\x81\x00"), {1, 128}},
      {"w", "\x8f\xff\xff\xff\x7f", {"4294967295"}},
      {"w", "\x81\xff\xff\xff\xff\xff\xff\xff\xff\x7f", {"18446744073709551615"}},
      {"w", BYTES("\x81\x80\x80\x80\x00"), {"268435456"}},
      {"u", "#86)C\n", {"abc"}},
      {"u", "#86)C", {"abc"}},
      {"u", "!80``\n", {"a"}},
      {"u", "#86)Cx\n!80``\n", {"abca"}},
      {"u", " #86)C\n", {""}},
      {"u", "", {""}},
      {"x C", "ab", {98}},
      {"C x!4 C", BYTES("a\0\0\0b"), {97, 98}},
      {"C x!0 C", "ab", {97, 98}},
      {"C X!0 C", "ab", {97, 98}},
      {"C3 X!2 C", "abcd", {97, 98, 99, 99}},
      {"C X C", "ab", {97, 97}},
      {"C @0 C", "ab", {97, 97}},
      {"C @!2 C", "abc", {97, 99}},
      {"C (C @0 C)", "abc", {97, 98, 98}},
      {"C (C .)", "abc", {97, 98, 1}},
      {"C (C .2)", "abc", {97, 98, 2}},
      {"C (C .3)", "abc", {97, 98, 2}},
      {"C2 .*", "abc", {97, 98, 2}},
      {"C2 .0", "abc", {97, 98, 0}},
      {"C .!", "abc", {97, 1}},
      {"(C)*", "abc", {97, 98, 99}},
      {"(C C)2", "abcde", {97, 98, 99, 100}},
      {"(n)>2", BYTES("\x00\x01\x00\x02"), {1, 2}},
      {"n/a*", BYTES("\x00\x03" "abcde"), {"abc"}},
      {"C/a*", "\x03" "abcde", {"abc"}},
      {"C/a", "", {}},
      {"C/C*", "\x02\x05\x06\x07", {5, 6}},
      {"C/(C C)", BYTES("\x02\x01\x02\x03\x04\x05"), {1, 2, 3, 4}},
      {"w/a", "\x03xyzw", {"xyz"}},
      {"C/Z*", std::string("\x05" "ab\0cd", 6), {"ab"}},
      {"%32C*", "abc", {294}},
      {"%8C*", "\xff\x02", {1}},
      {"%C*", "\xff\xff\xff", {765}},
      {"%3C*", "\x07\x01", {0}},
      {"%32b*", "\x0f", {4}},
      {"%32B5", "\xf8", {5}},
      {"%32b3", "\xff", {3}},
      {"%64b*", "\xff\xff", {16}},
      {"%64a*", "ab", {195.0}},
      {"%32a*", "ab", {195}},
      {"%32n*", BYTES("\xff\xff\x00\x01"), {65536}},
      {"%16n!*", BYTES("\xff\xff\x00\x03"), {2}},
      {"%32c*", "\xff\xff", {4294967294u}},
      {"%33c*", "\xff\xff", {8589934590.0}},
      {"%d", std::string("\0\0\0\0\0\0\xf0\x3f", 8), {1.0}},
      {"%3d", std::string("\0\0\0\0\0\0\x22\x40", 8), {1.0}},
      {"%32d", std::string("\0\0\0\0\0\0\xf0\xbf", 8), {4294967295.0}},
      {"%32w C", "\x82\x2c\x05", {300, 0, 5}},
      {"%32u", "#86)C\n", {0}},
      {"%32x C", "ab", {0, 98}},
      {"C,C", "ab", {97, 98}, "Invalid type ',' in unpack.\n"},
  };
  for (const UnpackCase& c : cases) {
    // The data always go in as a byte string, so none of these cases starts in character mode.
    PackOutcome out = unpack(c.tmpl, Val::bytes(c.data));
    EXPECT_FALSE(out.died) << c.tmpl << ": " << out.errors;
    EXPECT_EQ(out.values, c.values) << c.tmpl;
    EXPECT_EQ(out.errors, c.warning) << c.tmpl;
  }
}

// -1e300 packed as a double and checksummed over 33 bits must give one plain number from 0 up to,
// but not including, 8589934592, which is 2^33.
TEST_F(Pack, LargeNegativeChecksumFinishesAtOnce) {
  PackOutcome packed = pack("d", {-1e300});
  PackOutcome out = unpack("%33d", Val::bytes(packed.bytes));
  ASSERT_EQ(out.values.size(), 1u) << out.errors;
  EXPECT_EQ(out.values[0].kind, Val::Num);
  EXPECT_GE(out.values[0].d, 0.0);
  EXPECT_LT(out.values[0].d, 8589934592.0);
  // A checksum width of 2000 bits must still yield exactly one value.
  out = unpack("%2000d", Val::bytes(packed.bytes));
  ASSERT_EQ(out.values.size(), 1u) << out.errors;
}

// The third argument asks for scalar context, where unpack keeps only the first value it produces.
TEST_F(Pack, ScalarContextStopsAfterTheFirstValue) {
  EXPECT_EQ(unpack("C*", "ab", true).values, std::vector<Val>{97});
  // Empty data yield no value at all, not an undef.
  EXPECT_EQ(unpack("C", "", true).values, std::vector<Val>{});
  // "n/a*" reads a length of 2 and yields "xy"; the trailing C is never reported.
  EXPECT_EQ(unpack("n/a* C", BYTES("\x00\x02xyz"), true).values, std::vector<Val>{"xy"});
  EXPECT_EQ(unpack("(C C)*", "abcd", true).values, std::vector<Val>{97});
  // A checksum prefix still yields the whole sum, 97+98 = 195, as its single value.
  EXPECT_EQ(unpack("%32C*", "ab", true).values, std::vector<Val>{195});
}

TEST_F(Pack, NestingLimit) {
  // One hundred nested groups is the deepest that is accepted; the single C inside still packs and
  // unpacks 7.
  std::string hundred = std::string(100, '(') + "C" + std::string(100, ')');
  PackOutcome ok = pack(hundred, {7});
  EXPECT_FALSE(ok.died) << ok.errors;
  EXPECT_EQ(to_hex(ok.bytes), "07");
  EXPECT_EQ(unpack(hundred, "\x07").values, std::vector<Val>{7});
  // One more level gives the nesting message in both directions.
  std::string deeper = std::string(101, '(') + "C" + std::string(101, ')');
  EXPECT_EQ(pack(deeper, {7}).errors, "Too deeply nested ()-groups in pack.\n");
  EXPECT_EQ(unpack(deeper, "\x07").errors, "Too deeply nested ()-groups in unpack.\n");
  // An unterminated "x[" followed by 100000 open parentheses must end in a fatal error.
  std::string hostile = "x[" + std::string(100000, '(');
  EXPECT_TRUE(pack(hostile, {}).died);
}

// One fatal case: packing chooses pack over unpack, data feed unpack only, and message leaves off
// the ".\n" added at comparison.
struct ErrorCase {
  bool packing;
  const char* tmpl;
  std::string data;
  const char* message;
};

TEST_F(Pack, Messages) {
  // Boundaries traced: "x2147483639" is a valid count that fails only by running past the data,
  // while one more overflows. "x[d268435456]" overflows because 268435456 * 8 bytes = 2147483648.
  // "x[(x2147483639)2]" overflows by doubling a count that is allowed on its own.
  const ErrorCase cases[] = {
      {true, "q", "", "Invalid type 'q' in pack"},
      {true, "Q", "", "Invalid type 'Q' in pack"},
      {true, "D", "", "Invalid type 'D' in pack"},
      {false, "q", "12345678", "Invalid type 'q' in unpack"},
      {false, "D", "", "Invalid type 'D' in unpack"},
      {true, "q<", "", "Invalid type 'q' in pack"},
      {true, "k", "", "Invalid type 'k' in pack"},
      {true, "/a", "", "Invalid type '/' in pack"},
      {false, "/a", "", "'/' must follow a numeric type in unpack"},
      {true, "s<>", "", "Can't use both '<' and '>' after type 's' in pack"},
      {true, "C!", "", "'!' allowed only after types sSiIlLxXnNvV@. in pack"},
      {false, "a<", "", "'<' allowed only after types sSiIlLqQjJfFdDpP( in unpack"},
      {true, "(s<)>", "", "Can't use '<' in a group with different byte-order in pack"},
      {true, "((s>)<)>", "", "Can't use '<' in a group with different byte-order in pack"},
      {true, "(3C)", "", "()-group starts with a count in pack"},
      {true, "(*C)", "", "()-group starts with a count in pack"},
      {true, "(C", "", "No group ending character ')' found in template"},
      {true, "x[C", "", "No group ending character ']' found in template"},
      {true, "C/3a", "", "'/' does not take a repeat count in pack"},
      {false, "C/*a", "", "'/' does not take a repeat count in unpack"},
      {true, "x[3a]", "", "Malformed integer in [] in pack"},
      {true, "x[a*]", "", "Within []-length '*' not allowed in pack"},
      {true, "x[U]", "", "Within []-length 'U' not allowed in pack"},
      {true, "x[@2]", "", "Within []-length '@' not allowed in pack"},
      {true, "x[w]", "", "Within []-length 'w' not allowed in pack"},
      {true, "x[k]", "", "Invalid type 'k' in pack"},
      {true, "x[X]", "", "'X' outside of string in pack"},
      {false, "x[C X2]", "", "'X' outside of string in unpack"},
      {true, "x2147483640", "", "pack/unpack repeat count overflow"},
      {false, "x2147483640", "", "pack/unpack repeat count overflow"},
      {false, "x2147483639", "", "'x' outside of string in unpack"},
      {false, "x[2147483640]", "", "pack/unpack repeat count overflow"},
      {false, "x[d268435456]", "", "pack/unpack repeat count overflow"},
      {false, "x[(x2147483639)2]", "", "pack/unpack repeat count overflow"},
      {true, "d1000000000", "", "Out of memory during pack()"},
      {true, "%", "", "'%' may not be used in pack"},
      {true, "X", "", "'X' outside of string in pack"},
      {true, "C X2", "", "'X' outside of string in pack"},
      {true, "C/", "", "Code missing after '/' in pack"},
      {false, "C/", "\x01", "Code missing after '/' in unpack"},
      {false, "C/a3", "\x01x", "Count after length/code in unpack"},
      {false, "x5", "abc", "'x' outside of string in unpack"},
      {false, "X", "abc", "'X' outside of string in unpack"},
      {false, "C X2", "abc", "'X' outside of string in unpack"},
      {false, "@4", "abc", "'@' outside of string in unpack"},
      {false, "P*", "", "'P' must have an explicit size in unpack"},
      {false, "CU[0]", "ab", "U0 mode on a byte string"},
      {false, "w", "\x81", "Unterminated compressed integer in unpack"},
      {false, "w", BYTES("\x81\x80\x80\x80\x80"), "Unterminated compressed integer in unpack"},
      {false, "c/a", "\xff" "abc", "Negative '/' count in unpack"},
      {false, "x3 .!/a", "abc", "length/code after end of string in unpack"},
  };
  for (const ErrorCase& c : cases) {
    // pack always gets the single value 1, so each failure comes from the template itself.
    PackOutcome out = c.packing ? pack(c.tmpl, {Val(1)}) : unpack(c.tmpl, Val::bytes(c.data));
    EXPECT_TRUE(out.died) << c.tmpl;
    // The whole error text must match, message plus its ".\n", so nothing else may be reported
    // first.
    EXPECT_EQ(out.errors, std::string(c.message) + ".\n") << c.tmpl;
  }
}

TEST_F(Pack, ValuesThatCannotBePacked) {
  const double inf = HUGE_VAL;
  struct Case {
    const char* tmpl;
    Val value;
    const char* message;
  } cases[] = {
      {"N", Val(inf), "Cannot pack Inf with 'N'"},
      {"c", Val(-inf), "Cannot pack -Inf with 'c'"},
      {"U", Val(std::nan("")), "Cannot pack NaN with 'U'"},
      {"w", Val(inf), "Cannot compress Inf in pack"},
      {"w", Val(-1), "Cannot compress negative numbers in pack"},
      {"w", Val("99999999999 bottles"), "Can only compress unsigned integers in pack"},
      {"w", Val("1e20"), "Can only compress unsigned integers in pack"},
  };
  for (const Case& c : cases) {
    PackOutcome out = pack(c.tmpl, {c.value});
    EXPECT_TRUE(out.died) << c.tmpl;
    const std::string message = std::string(c.message) + ".\n";
    // Only the tail of errors is compared, so text such as a warning may come before the fatal
    // message; the size check keeps substr in range.
    ASSERT_GE(out.errors.size(), message.size()) << c.tmpl;
    EXPECT_EQ(out.errors.substr(out.errors.size() - message.size()), message) << c.tmpl;
  }
  // The floating letters take Inf and NaN without dying.
  PackOutcome floats = pack("f d", {Val(inf), Val(std::nan(""))});
  EXPECT_FALSE(floats.died) << floats.errors;
}

TEST_F(Pack, OutputKeepsWhatWasWrittenBeforeAnError) {
  // The two C letters write 01 02 before the invalid "k" kills the pack, and those bytes stay in
  // the output.
  PackOutcome out = pack("C C k", {1, 2});
  EXPECT_TRUE(out.died);
  EXPECT_EQ(to_hex(out.bytes), "0102");
}

TEST_F(Pack, GroupsThatConsumeNothingStop) {
  // A starred group that takes no value and writes nothing stops instead of repeating, leaving
  // both values unused and the output empty.
  PackOutcome star = pack("(x0)*", {1, 2});
  EXPECT_FALSE(star.died) << star.errors;
  EXPECT_EQ(star.bytes, "");
  // "@1" writes one zero byte on the first pass and nothing after it, so the starred group ends.
  PackOutcome writes = pack("(@1)*", {1});
  EXPECT_FALSE(writes.died) << writes.errors;
  EXPECT_EQ(to_hex(writes.bytes), "00");
  // The single pass of this group writes only the byte 00, and the starred repeat still ends.
  PackOutcome dropped = pack("(C/C0/A)*", {""});
  EXPECT_FALSE(dropped.died) << dropped.errors;
  EXPECT_EQ(to_hex(dropped.bytes), "00");
  // A huge count on an empty group writes nothing, and the C after it still packs 5.
  PackOutcome counted = pack("()2147483639 C", {5});
  EXPECT_EQ(to_hex(counted.bytes), "05");
  // Unpacking likewise steps past do-nothing groups, starred or counted, and then reads the byte.
  EXPECT_EQ(unpack("(x0)* C", "a").values, std::vector<Val>{97});
  EXPECT_EQ(unpack("(x0)2147483639 C", "a").values, std::vector<Val>{97});
}

TEST_F(Pack, AppendsToTheTarget) {
  // The third argument is the string pack appends to. "@1" counts from where this pack began,
  // after "ab", so 01 is followed directly by 02 at offset 1, with no padding.
  PackOutcome out = pack("C @1 C", {1, 2}, Val("ab"));
  EXPECT_EQ(to_hex(out.bytes), "6162" "01" "02");
  // ".*" measures from the start of the whole string instead: after 01 is appended, the value 1
  // cuts "ab\x01" down to "a".
  out = pack("C .* ", {1, 1}, Val("ab"));
  EXPECT_EQ(to_hex(out.bytes), "61");
}

// Character mode: a UTF-8 target, `U` first, `U0`/`C0`, and UTF-8 strings.
TEST_F(Pack, CharacterModePacking) {
  // A leading U turns on character mode, so 0x20ac goes out as the UTF-8 of one character and the
  // result is flagged UTF-8.
  PackOutcome out = pack("U", {0x20ac});
  EXPECT_TRUE(out.utf8);
  EXPECT_EQ(to_hex(out.bytes), "e282ac");
  // After U0 the C bytes are written as they are, and the result is still flagged UTF-8.
  out = pack("U0 C3", {0xe2, 0x82, 0xac});
  EXPECT_TRUE(out.utf8);
  EXPECT_EQ(to_hex(out.bytes), "e282ac");
  // A leading C0 keeps byte mode: U still writes UTF-8 bytes, but the result is a byte string.
  out = pack("C0 U", {0x20ac});
  EXPECT_FALSE(out.utf8);
  EXPECT_EQ(to_hex(out.bytes), "e282ac");
  // Packing a UTF-8 string upgrades the output, so the earlier byte e9 becomes c3a9 next to the
  // string's own é.
  out = pack("C a*", {0xe9, Val::chars("\xc3\xa9")});
  EXPECT_TRUE(out.utf8);
  EXPECT_EQ(to_hex(out.bytes), "c3a9c3a9");
  // Once in character mode, a later C of 0xff is written as a character, c3bf.
  out = pack("a* C", {Val::chars("\xe2\x82\xac"), 0xff});
  EXPECT_TRUE(out.utf8);
  EXPECT_EQ(to_hex(out.bytes), "e282acc3bf");
  // A counts characters: the euro sign is one, so two spaces pad it to three.
  out = pack("A3", {Val::chars("\xe2\x82\xac")});
  EXPECT_EQ(to_hex(out.bytes), "e282ac2020");
  // Z2 keeps one character and a NUL from the two-character input.
  out = pack("Z2", {Val::chars("\xe2\x82\xac\xe2\x82\xac")});
  EXPECT_EQ(to_hex(out.bytes), "e282ac00");
  // A W above 0xff forces character mode and writes U+0100 as c480.
  out = pack("W", {0x100});
  EXPECT_TRUE(out.utf8);
  EXPECT_EQ(to_hex(out.bytes), "c480");
  out = pack("C W C", {0xe9, 0x100, 0xe9});
  EXPECT_EQ(to_hex(out.bytes), "c3a9c480c3a9");
  // In U0 mode that W cannot fit a byte, so it warns and writes 00.
  out = pack("U0 W", {0x100});
  EXPECT_EQ(out.errors, "Character in 'W' format wrapped in pack.\n");
  EXPECT_EQ(to_hex(out.bytes), "00");
  // A UTF-8 target stores n's bytes as characters: 00 stays 00, and e9 becomes c3a9.
  out = pack("n", {0x00e9}, Val::chars(""));
  EXPECT_EQ(to_hex(out.bytes), "00c3a9");
  // U+0100 does not fit a uuencoded byte, so pack warns and encodes the single byte 00.
  out = pack("u", {Val::chars("\xc4\x80")});
  EXPECT_EQ(out.errors, "Character(s) in 'u' format wrapped in pack.\n");
  EXPECT_EQ(out.bytes, "!````\n");
  // A string flagged UTF-8 whose bytes are not valid UTF-8 is fatal.
  out = pack("a*", {Val::chars("\xff")});
  EXPECT_TRUE(out.died);
  EXPECT_EQ(out.errors, "Malformed UTF-8 string in pack.\n");
  // The upgrade reaches across the group, so all four é values come out as c3a9.
  out = pack("C(C a*)C", {0xe9, 0xe9, Val::chars("\xc3\xa9"), 0xe9});
  EXPECT_EQ(to_hex(out.bytes), "c3a9c3a9c3a9c3a9");
  // "@1" in a group counts characters from the group's start: a* writes two é, @1 keeps one,
  // giving 01 c3a9 03 c3a9.
  out = pack("C3 (a* @1)", {1, 0xe9, 3, Val::chars("\xc3\xa9\xc3\xa9")});
  EXPECT_EQ(to_hex(out.bytes), "01c3a903c3a9");
}

TEST_F(Pack, CharacterModeUnpacking) {
  EXPECT_EQ(unpack("U0C", "a").values, std::vector<Val>{97});
  // On a byte string a leading U* still gives one value per byte, 226 130 172, while after C0 the
  // same bytes decode to 8364.
  EXPECT_EQ(unpack("U*", "\xe2\x82\xac").values, (std::vector<Val>{226, 130, 172}));
  EXPECT_EQ(unpack("C0U*", "\xe2\x82\xac").values, std::vector<Val>{8364});
  // On a UTF-8 string U decodes characters.
  EXPECT_EQ(unpack("U*", Val::chars("\xe2\x82\xac" "a")).values, (std::vector<Val>{8364, 97}));
  // C reads characters, not bytes, from a UTF-8 string, so é is 233.
  EXPECT_EQ(unpack("C*", Val::chars("\xc3\xa9")).values, std::vector<Val>{233});
  // c reads the same character as signed: 233 - 256 = -23.
  EXPECT_EQ(unpack("c", Val::chars("\xc3\xa9")).values, std::vector<Val>{-23});
  EXPECT_EQ(unpack("W*", Val::chars("\xe2\x82\xac")).values, std::vector<Val>{8364});
  // U0 switches to the raw bytes, c3 and a9.
  EXPECT_EQ(unpack("U0 C*", Val::chars("\xc3\xa9")).values, (std::vector<Val>{0xc3, 0xa9}));
  // C0 returns to characters partway through: after the raw c3 a9, C reads the second é as 233.
  EXPECT_EQ(unpack("U0 C2 C0 C", Val::chars("\xc3\xa9\xc3\xa9")).values, (std::vector<Val>{0xc3, 0xa9, 0xe9}));
  // A U0 set inside a group lasts only until the group ends, so the outer C reads é as a
  // character.
  EXPECT_EQ(unpack("(U0 C) C", Val::chars("a\xc3\xa9")).values, (std::vector<Val>{97, 0xe9}));
  // a2 takes two characters, which here are five bytes.
  EXPECT_EQ(unpack("a2", Val::chars("\xc3\xa9\xe2\x82\xac" "x")).values,
            std::vector<Val>{Val::chars("\xc3\xa9\xe2\x82\xac")});
  EXPECT_EQ(unpack("a*", Val::chars("\xc3\xa9")).values, std::vector<Val>{Val::chars("\xc3\xa9")});
  // In character data A also strips trailing Unicode space, here U+3000 after the x.
  EXPECT_EQ(unpack("A*", Val::chars("x\xe3\x80\x80 ")).values, std::vector<Val>{Val::chars("x")});
  // In byte mode the byte a0 is not stripped; only the final space is.
  EXPECT_EQ(unpack("U0 C0 A*", "x\xa0 ").values, std::vector<Val>{"x\xa0"});
  // In character data A strips U+00A0 as whitespace.
  EXPECT_EQ(unpack("A*", Val::chars("x\xc2\xa0 ")).values, std::vector<Val>{Val::chars("x")});
  EXPECT_EQ(unpack("x C", Val::chars("\xe2\x82\xac" "a")).values, std::vector<Val>{97});
  // Positions count characters: the euro sign is one, so "@1" lands on "a".
  EXPECT_EQ(unpack("C @1 C", Val::chars("\xe2\x82\xac" "a")).values, (std::vector<Val>{8364, 97}));
  // "." reports the offset in characters, 1, while ".!" reports it in bytes, 3.
  EXPECT_EQ(unpack("C .", Val::chars("\xe2\x82\xac" "a")).values, (std::vector<Val>{8364, 1}));
  EXPECT_EQ(unpack("C .!", Val::chars("\xe2\x82\xac" "a")).values, (std::vector<Val>{8364, 3}));
  EXPECT_EQ(unpack("U0 U", Val::chars("\xe2\x82\xac")).values, std::vector<Val>{8364});
  // H* reads the character value e9, not its two UTF-8 bytes.
  EXPECT_EQ(unpack("H*", Val::chars("\xc3\xa9")).values, std::vector<Val>{"e9"});
  // n reads characters as bytes: the euro sign wraps to ac and "a" is 61, giving 0xac61 with a
  // warning.
  PackOutcome out = unpack("n", Val::chars("\xe2\x82\xac" "a"));
  EXPECT_EQ(out.values, std::vector<Val>{0xac61});
  EXPECT_EQ(out.errors, "Character(s) in 'n' format wrapped in unpack.\n");
  out = unpack("b8", Val::chars("\xe2\x82\xac"));
  EXPECT_EQ(out.errors, "Character in 'b' format wrapped in unpack.\n");
  out = unpack("@2", Val::chars("a"));
  EXPECT_EQ(out.errors, "'@' outside of string in unpack.\n");
  // A position over a lone lead byte gets a message that names the malformed UTF-8.
  out = unpack("@1", Val::chars("\xe2"));
  EXPECT_EQ(out.errors, "'@' outside of string with malformed UTF-8 in unpack.\n");
  out = unpack("C", Val::chars("\xe2"));
  EXPECT_EQ(out.errors, "Malformed UTF-8 string in 'C' format in unpack.\n");
  // In C0 mode, U on truncated UTF-8 bytes is fatal.
  out = unpack("C0 U", "\xe2\x82");
  EXPECT_EQ(out.errors, "Malformed UTF-8 string in unpack.\n");
}

}  // namespace

// A template unpacked again is replayed from what its first reading
// recorded: each call must give what a fresh reading gives, on data of any
// length, in both contexts, and with the same warnings and errors.
TEST_F(Pack, TemplateUsedAgainGivesTheSameResults) {
  struct Case {
    const char* tmpl;
    std::string data;
    std::vector<Val> values;
    const char* errors;
    bool died;
  };
  const Case cases[] = {
      {"n C*", "\x01\x02\x03\x04", {258, 3, 4}, "", false},
      {"n C*", "\x01\x02", {258}, "", false},
      {"n C*", "", {}, "", false},
      {"n C*", "\x01", {1}, "", false},
      {"a2 x N", std::string("ab\0\0\0\0\x07", 7), {"ab", 7}, "", false},
      {"l<< C", std::string("\x01\0\0\0\x05", 5), {1, 5}, "Duplicate modifier '<' after 'l' in unpack.\n", false},
      {"C q", "\x01\x02", {}, "Invalid type 'q' in unpack.\n", true},
      {"C l<>", "\x01\x02", {}, "Can't use both '<' and '>' after type 'l' in unpack.\n", true},
      // Templates of fixed-size numbers, strings and skips, read again
      // from what was kept.
      {"a*", "abc", {"abc"}, "", false},
      {"Z3 A4 a2", std::string("a\0bcd \0xy", 10), {"a", "cd", "xy"}, "", false},
      {"Z* C", std::string("ab\0\x07", 4), {"ab", 7}, "", false},
      {"c W n! v! N", "\xff\xfe\xff\xfe\xff\xfe", {-1, 254, -2, -257}, "", false},
      {"s< S> l! L>", std::string("\xfe\xff\x01\x02\xff\xff\xff\xff\0\0\x01\0", 12), {-2, 258, -1, 256}, "", false},
      {"f< d>", std::string("\0\0\xc0\x3f\x3f\xf8\0\0\0\0\0\0", 12), {1.5, 1.5}, "", false},
      {"C3 j J", std::string("\x01\x02", 2), {1, 2}, "", false},
      {"C x5 C", "\x01\x02", {}, "'x' outside of string in unpack.\n", true},
      {"x* C", "\x01", {}, "", false},
      {"x* C", "", {}, "", false},
  };
  // Each case runs three times, so the second and third rounds go through the replay of a template
  // already read.
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      PackOutcome out = unpack(c.tmpl, Val::bytes(c.data));
      EXPECT_EQ(out.died, c.died) << c.tmpl << " round " << round;
      if (!c.died) EXPECT_EQ(out.values, c.values) << c.tmpl << " round " << round;
      // Errors are matched as a substring, so an expected empty string accepts any text.
      EXPECT_NE(out.errors.find(c.errors), std::string::npos) << c.tmpl << ": " << out.errors;
    }
    // Scalar context, after the list-context calls, must still stop after 258.
    PackOutcome first = unpack("n C*", Val::bytes("\x01\x02\x03"), true);
    EXPECT_EQ(first.values, std::vector<Val>{258}) << "round " << round;
  }
}

// unpack recycles its result values between calls: a value something still
// holds is never handed out again, and none is kept once the interpreter
// is being destructed.
TEST_F(Pack, ResultsStillHeldAreLeftAlone) {
  // ENTER and SAVETMPS open a scope, so each FREETMPS below frees only what this test made mortal.
  ENTER;
  SAVETMPS;
  const char tmpl[] = "C a2 d";
  // Calls the unpack routine directly with begin and end pointers and flags 0; it returns how many
  // values it pushed, the last of them at ZS_stack_sp[0].
  auto run = [&tmpl](const std::string& data) {
    return Zest_unpackstring(tmpl, tmpl + sizeof tmpl - 1, data.data(), data.data() + data.size(), 0);
  };
  const std::string first = std::string("\x05" "ab") + std::string("\0\0\0\0\0\0\xf8\x3f", 8);
  const std::string later = std::string("\x09" "zz") + std::string(8, '\0');
  ASSERT_EQ(run(first), 3);
  SV* held[3];
  // The three results sit at ZS_stack_sp[-2] through [0], and an extra reference keeps each alive
  // past FREETMPS.
  for (int i = 0; i < 3; ++i) held[i] = SvREFCNT_inc(ZS_stack_sp[i - 2]);
  // Pops the results so the next call pushes onto the same slots.
  ZS_stack_sp -= 3;
  FREETMPS;
  // A value changed in place is not a plain number any more.
  SV* changed = nullptr;
  // Repeated calls give unpack many chances to recycle the results freed each round.
  for (int round = 0; round < 600; ++round) {
    ASSERT_EQ(run(later), 3);
    // No new result may be one of the held values.
    for (SV* sv : held) EXPECT_TRUE(sv != ZS_stack_sp[-2] && sv != ZS_stack_sp[-1] && sv != ZS_stack_sp[0]);
    EXPECT_EQ(read_value(ZS_stack_sp[-2]), Val(9));
    EXPECT_EQ(read_value(ZS_stack_sp[-1]), Val("zz"));
    EXPECT_EQ(read_value(ZS_stack_sp[0]), Val(0.0));
    if (round == 0) {
      changed = ZS_stack_sp[-2];
      Zest_sv_setpvn(changed, "text", 4);
    }
    ZS_stack_sp -= 3;
    FREETMPS;
  }
  // The held values still read 5, "ab" and 1.5, untouched by all the later calls.
  EXPECT_EQ(read_value(held[0]), Val(5));
  EXPECT_EQ(read_value(held[1]), Val("ab"));
  EXPECT_EQ(read_value(held[2]), Val(1.5));
  // Drops the extra references taken above.
  for (SV* sv : held) SvREFCNT_dec(sv);

  // In the destruct phase each result must have a reference count of exactly one, so unpack keeps
  // none of them back.
  ZS_phase = ZEST_PHASE_DESTRUCT;
  ASSERT_EQ(run(later), 3);
  for (int i = -2; i <= 0; ++i) EXPECT_EQ(SvREFCNT(ZS_stack_sp[i]), 1u);
  ZS_stack_sp -= 3;
  // Restores the run phase before the scope closes.
  ZS_phase = ZEST_PHASE_RUN;
  FREETMPS;
  LEAVE;
}

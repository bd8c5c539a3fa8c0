// Well-formedness, counting, conversions, comparison and display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support.h"

namespace {

// Each case pairs raw input with the answer Zest_is_utf8_string must give. Encoded surrogates,
// non-characters, code points above Unicode and a five-byte lead all pass. Overlong forms, a lone
// continuation byte, a cut-off sequence, a lead followed by ASCII and a 0xFF lead all fail.
TEST(WellFormed, SequencesByLead) {
  struct Case {
    std::string input;
    bool ok;
  } cases[] = {
      {"plain ascii text", true},
      {bytes({0xC3, 0xA9}), true},
      {bytes({0xED, 0xA0, 0x80}), true},        // an encoded surrogate is well formed
      {bytes({0xEF, 0xBF, 0xBF}), true},        // so is a non-character
      {bytes({0xF4, 0x90, 0x80, 0x80}), true},  // and a code point above Unicode
      {bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), true},
      {bytes({0xE0, 0x80, 0x80}), false},  // overlong
      {bytes({0xC0, 0x80}), false},
      {bytes({0xC1, 0xBF}), false},
      {bytes({0xF0, 0x8F, 0xBF, 0xBF}), false},
      {bytes({0xF8, 0x80, 0x80, 0x80, 0x80}), false},  // overlong, found by the full decoder
      {bytes({0x80}), false},
      {bytes({0xE2, 0x82}), false},
      {bytes({0xE2, 0x41, 0x41}), false},
      {bytes({0xFF, 0x80}), false},
  };
  // The length is passed explicitly as c.input.size(), so the check never relies on a terminating
  // NUL.
  for (const auto& c : cases) {
    EXPECT_EQ(Zest_is_utf8_string(u8(c.input), c.input.size()), c.ok)
        << testing::PrintToString(c.input);
  }
}

// Trace: ten ASCII bytes come first, then é at bytes 10 and 11, then an overlong three-byte form
// at byte 12. The failing check therefore reports ep at offset 12 and counts 11 characters before
// it. Limiting the length to 12 stops the scan before the bad bytes, so it succeeds with the same
// count.
TEST(WellFormed, LoclenStopsAtTheFirstBadSequence) {
  const std::string s = "abcdefghij" + bytes({0xC3, 0xA9, 0xE0, 0x80, 0x80, 0x41});
  const U8* ep = nullptr;
  size_t el = 0;
  EXPECT_FALSE(Zest_is_utf8_string_loclen(u8(s), s.size(), &ep, &el));
  EXPECT_EQ(ep - u8(s), 12);
  EXPECT_EQ(el, 11u);
  EXPECT_TRUE(Zest_is_utf8_string_loclen(u8(s), 12, &ep, &el));
  EXPECT_EQ(el, 11u);
}

TEST(WellFormed, InvariantWithZeroLengthReadsToTheNul) {
  // With a length of 0 the scan stops at the NUL and never reaches the 0xC3 after it; with the
  // full length of 5 it does, and the check fails.
  EXPECT_TRUE(Zest_is_invariant_string(u8(std::string("abc\0\xC3", 5)), 0));
  EXPECT_FALSE(Zest_is_invariant_string(u8(std::string("abc\0\xC3", 5)), 5));
  // A length is a length elsewhere: an empty string is well formed.
  EXPECT_TRUE(Zest_is_utf8_string(u8(std::string("\x80", 1)), 0));
}

// Trace: 'a' (1 byte), é (2), ten ASCII letters (10), a four-byte emoji (4) and 'z' (1) make 18
// bytes and 14 characters. Zest_utf8_distance(x, y) counts characters from y to x, so swapping the
// arguments flips the sign. Hopping 2 from p passes 'a' and é, which is 3 bytes. Hopping -2 from e
// passes 'z' and the emoji, which is 5 bytes. The _safe form clamps an overlong hop to the given
// bounds.
TEST(Counting, LengthDistanceAndHop) {
  // The capture collects warnings raised during the test; its argument appears as the "in length"
  // suffix of each message.
  WarningCapture capture("length");
  const std::string s =
      "a" + bytes({0xC3, 0xA9}) + "bcdefghijk" + bytes({0xF0, 0x9F, 0x98, 0x80}) + "z";
  const U8* p = u8(s);
  const U8* e = p + s.size();
  EXPECT_EQ(Zest_utf8_length(p, e), 14u);
  EXPECT_EQ(Zest_utf8_distance(e, p), 14);
  EXPECT_EQ(Zest_utf8_distance(p, e), -14);
  EXPECT_EQ(Zest_utf8_hop(p, 2), p + 3);
  EXPECT_EQ(Zest_utf8_hop(e, -2), e - 5);
  EXPECT_EQ(Zest_utf8_hop_safe(p, 100, p, e), e);
  EXPECT_EQ(Zest_utf8_hop_safe(e, -100, p, e), p);
  EXPECT_TRUE(capture.warnings.empty());

  // The cut-off E2 82 adds nothing to the count of 2. It raises exactly one unexpected-end
  // warning, and that warning carries the capture's name.
  const std::string truncated = "ab" + bytes({0xE2, 0x82});
  EXPECT_EQ(Zest_utf8_length(u8(truncated), u8(truncated) + truncated.size()), 2u);
  EXPECT_EQ(capture.texts(), std::vector<std::string>{
                                 "Malformed UTF-8 character (unexpected end of string) in length"});
}

TEST(Conversion, DowngradeInPlace) {
  // Trace: "x", é as C3 A9, U+0080 as C2 80, then "y" shrink from 6 bytes to 4 in the same buffer,
  // and a NUL is written at the new end.
  std::string s = "x" + bytes({0xC3, 0xA9, 0xC2, 0x80}) + "y";
  size_t len = s.size();
  Zest_utf8_to_bytes(reinterpret_cast<U8*>(s.data()), &len);
  EXPECT_EQ(std::string(s.data(), len), "x" + bytes({0xE9, 0x80}) + "y");
  EXPECT_EQ(s[len], '\0');

  // Each input must fail: C4 80 is U+0100 and does not fit one byte, C3 alone is cut off, C3 41
  // lacks a continuation byte, and C1 81 is overlong. On failure len becomes size_t(-1) and the
  // buffer is left byte for byte as it was.
  for (std::string wide :
       {bytes({0xC4, 0x80}), bytes({0xC3}), bytes({0xC3, 0x41}), bytes({0xC1, 0x81})}) {
    const std::string before = wide;
    len = wide.size();
    Zest_utf8_to_bytes(reinterpret_cast<U8*>(wide.data()), &len);
    EXPECT_EQ(len, size_t(-1));
    EXPECT_EQ(wide, before);
  }
}

TEST(Conversion, WideCharacterMessage) {
  // The message text depends on the active capture: with no name the text is bare, and with a name
  // it gains an " in <name>" suffix.
  Utf8Message msg;
  {
    WarningCapture no_op;
    Zest_utf8_wide_character_message(&msg);
    EXPECT_STREQ(msg.text, "Wide character");
  }
  WarningCapture in_op("print");
  Zest_utf8_wide_character_message(&msg);
  EXPECT_STREQ(msg.text, "Wide character in print");
}

TEST(Conversion, BytesFromAndToUtf8) {
  const std::string s = bytes({0xC3, 0xA9, 0x41});
  size_t len = s.size();
  bool is_utf8 = true;
  // A successful downgrade returns a freshly allocated buffer, not the input pointer. It clears
  // is_utf8, and the caller must release the buffer with std::free.
  const U8* out = Zest_bytes_from_utf8(u8(s), &len, &is_utf8);
  ASSERT_NE(out, u8(s));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), len), bytes({0xE9, 0x41}));
  EXPECT_FALSE(is_utf8);
  std::free(const_cast<U8*>(out));

  const std::string wide = bytes({0xC4, 0x80});
  len = wide.size();
  is_utf8 = true;
  // A wide character blocks the downgrade; the input pointer comes back unchanged and is_utf8
  // stays true.
  EXPECT_EQ(Zest_bytes_from_utf8(u8(wide), &len, &is_utf8), u8(wide));
  EXPECT_TRUE(is_utf8);

  const std::string latin = bytes({0xE9, 0x41, 0xFF});
  len = latin.size();
  // Each byte at 0x80 or above grows to two bytes, so E9 and FF become C3 A9 and C3 BF while 'A'
  // stays; len goes from 3 to 5.
  U8* up = Zest_bytes_to_utf8(u8(latin), &len);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(up), len), bytes({0xC3, 0xA9, 0x41, 0xC3, 0xBF}));
  std::free(up);
}

// Decodes UTF-16 into UTF-8 and returns the result, or an empty string with *error set when the
// converter returns null. A two-byte unit yields at most three UTF-8 bytes and a four-byte
// surrogate pair yields four, so 3/2 of the input plus one byte is enough room. The string is then
// cut to newlen.
std::string utf16(const std::string& in, bool little_endian, std::string* error) {
  std::string out(in.size() * 3 / 2 + 1, '\0');
  size_t newlen = 0;
  Utf8Message err;
  U8* d = reinterpret_cast<U8*>(out.data());
  U8* r = little_endian ? Zest_utf16_to_utf8_reversed(u8(in), d, in.size(), &newlen, &err)
                        : Zest_utf16_to_utf8(u8(in), d, in.size(), &newlen, &err);
  if (!r) {
    *error = err.text;
    return "";
  }
  out.resize(newlen);
  return out;
}

// Cases are written big-endian and byte-swapped in the loop, so every case runs through both
// converters. Trace: D83D DE00 is the pair for U+1F600, which encodes as F0 9F 98 80. DBFF DFFF
// gives U+10FFFF, the highest pair. The failures are a high surrogate at the end, a high surrogate
// followed by a non-surrogate, and a low surrogate first.
TEST(Conversion, Utf16BothByteOrders) {
  struct Case {
    std::string big_endian;
    std::string expected;  // or the error
    bool fails;
  } cases[] = {
      {bytes({0x00, 0x41, 0x00, 0xE9, 0x20, 0xAC}), "A" + bytes({0xC3, 0xA9, 0xE2, 0x82, 0xAC}),
       false},
      {bytes({0xD8, 0x3D, 0xDE, 0x00}), bytes({0xF0, 0x9F, 0x98, 0x80}), false},
      {bytes({0xDB, 0xFF, 0xDF, 0xFF}), bytes({0xF4, 0x8F, 0xBF, 0xBF}), false},
      {bytes({0xD8, 0x3D}), "Malformed UTF-16 surrogate", true},
      {bytes({0xD8, 0x3D, 0x00, 0x41}), "Malformed UTF-16 surrogate", true},
      {bytes({0xDE, 0x00, 0xD8, 0x3D}), "Malformed UTF-16 surrogate", true},
      {bytes({0x00, 0x41, 0x00}), "panic: utf16_to_utf8: odd bytelen 3", true},
  };
  for (const auto& c : cases) {
    std::string little = c.big_endian;
    // The bound i + 1 < size leaves the last byte of an odd-length input where it is, so the
    // odd-length case stays odd in both orders.
    for (size_t i = 0; i + 1 < little.size(); i += 2) std::swap(little[i], little[i + 1]);
    for (bool le : {false, true}) {
      std::string error;
      std::string out = utf16(le ? little : c.big_endian, le, &error);
      std::string expected = c.expected;
      // The panic text names the converter that raised it, so the little-endian run expects the
      // _reversed name.
      if (le && c.fails && expected.starts_with("panic"))
        expected = "panic: utf16_to_utf8_reversed: odd bytelen 3";
      EXPECT_EQ(c.fails ? error : out, expected) << testing::PrintToString(c.big_endian) << le;
    }
  }
}

// Zest_bytes_cmp_utf8 returns 0 for equal text, -1 or 1 when the shorter side is a prefix of the
// other, and -2 or 2 when a character differs. For example, byte E9 equals C3 A9 because both are
// U+00E9, while FF sorts below U+0100.
TEST(Compare, BytesWithUtf8) {
  WarningCapture capture("string eq");
  struct Case {
    std::string b, u;
    int expected;
  } cases[] = {
      {bytes({0xE9}), bytes({0xC3, 0xA9}), 0},
      {bytes({0xE9}), bytes({0xC3, 0xA9}) + "a", -1},
      {bytes({0xE9}) + "a", bytes({0xC3, 0xA9}), 1},
      {"a", "b", -2},
      {"b", "a", 2},
      {bytes({0xFF}), bytes({0xC4, 0x80}), -2},  // the UTF-8 side holds a wide character
      {"", "", 0},
      {"", "a", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Zest_bytes_cmp_utf8(u8(c.b), c.b.size(), u8(c.u), c.u.size()), c.expected)
        << testing::PrintToString(c.b) << " " << testing::PrintToString(c.u);
  }
  EXPECT_TRUE(capture.warnings.empty());

  // Malformed UTF-8 on the right still compares, here as -2 against "x", and each call warns. Only
  // the first expected message carries the capture's " in string eq" suffix.
  const std::string broken = bytes({0xC3, 0x41});
  EXPECT_EQ(Zest_bytes_cmp_utf8(u8("x"), 1, u8(broken), 2), -2);
  const std::string cut = bytes({0xC3});
  EXPECT_EQ(Zest_bytes_cmp_utf8(u8("x"), 1, u8(cut), 1), -2);
  EXPECT_EQ(capture.texts(),
            (std::vector<std::string>{
                "Malformed UTF-8 character (unexpected non-continuation byte 0x41, immediately "
                "after start byte 0xc3) in string eq",
                "Malformed UTF-8 character (unexpected end of string)"}));
}

// Collects the display text into one string. The callback receives each piece with the context
// pointer, so the captureless lambda appends it to out.
std::string display(const std::string& s, size_t pvlim, unsigned flags) {
  std::string out;
  Zest_pv_uni_display([](void* ctx, const char* text,
                         size_t len) { static_cast<std::string*>(ctx)->append(text, len); },
                      &out, u8(s), s.size(), pvlim, flags);
  return out;
}

// QQ keeps printable ASCII and writes a tab as \t, ISPRINT keeps printable ASCII but writes a tab
// as \x{9}, and no flags write every character in hex. BACKSLASH escapes backslash, \a, \f, \r and
// \n. é is shown as \x{e9} even under QQ. A limit of 3 adds "..." only when text is cut off, so
// "abc" prints whole.
TEST(Display, FlagsAndLimit) {
  const std::string s = "a\tb" + bytes({0xE2, 0x98, 0xBA});
  EXPECT_EQ(display(s, 0, UNI_DISPLAY_QQ), "a\\tb\\x{263a}");
  EXPECT_EQ(display(s, 0, UNI_DISPLAY_ISPRINT), "a\\x{9}b\\x{263a}");
  EXPECT_EQ(display(s, 0, 0), "\\x{61}\\x{9}\\x{62}\\x{263a}");
  EXPECT_EQ(display("\\\a\f\r\n", 0, UNI_DISPLAY_BACKSLASH), "\\\\\\a\\f\\r\\n");
  EXPECT_EQ(display("\\", 0, UNI_DISPLAY_ISPRINT), "\\");
  EXPECT_EQ(display(bytes({0xC3, 0xA9}), 0, UNI_DISPLAY_QQ), "\\x{e9}");
  EXPECT_EQ(display("abcdef", 3, UNI_DISPLAY_QQ), "abc...");
  EXPECT_EQ(display("abc", 3, UNI_DISPLAY_QQ), "abc");
}

// Zest_check_utf8_print returns false and warns for a surrogate, a non-character, a code point
// above Unicode and a cut-off sequence, but not for plain or ordinary non-ASCII text.
TEST(PrintCheck, ReportsWhatMayNotBePrinted) {
  struct Case {
    std::string input;
    bool ok;
    std::vector<std::string> warnings;
  } cases[] = {
      {"plain" + bytes({0xC3, 0xA9, 0xE2, 0x98, 0xBA}), true, {}},
      {bytes({0xED, 0xA0, 0x80}), false, {"Unicode surrogate U+D800 is illegal in UTF-8"}},
      {bytes({0xEF, 0xBF, 0xBE}),
       false,
       {"Unicode non-character U+FFFE is not recommended for open interchange in say"}},
      {bytes({0xF4, 0x90, 0x80, 0x80}),
       false,
       {"Code point 0x110000 is not Unicode, may not be portable in say"}},
      {"ok" + bytes({0xE2, 0x98}),
       false,
       {"Malformed UTF-8 character (unexpected end of string) in say"}},
  };
  // A fresh capture per case keeps each case's warnings apart; each expected message ends with the
  // capture's "in say".
  for (const auto& c : cases) {
    WarningCapture capture("say");
    EXPECT_EQ(Zest_check_utf8_print(u8(c.input), c.input.size()), c.ok);
    EXPECT_EQ(capture.texts(), c.warnings);
  }
  // A capture given no name yields a message that ends "in print".
  WarningCapture no_op;
  const std::string cut = bytes({0xE2});
  EXPECT_FALSE(Zest_check_utf8_print(u8(cut), 1));
  EXPECT_EQ(no_op.texts(), std::vector<std::string>{
                               "Malformed UTF-8 character (unexpected end of string) in print"});
}

}  // namespace

/*
 * Tests the library's UTF-8 encoder and decoder against each other and against expected bytes,
 * lengths and warnings. encode wraps the flagged encoder and turns a null return into a marker
 * string, so a refusal compares like any output. check_decode runs the decoder inside a
 * WarningCapture named lc, so each expected warning is checked with " in lc" appended. The cases
 * cover lead bytes beyond four-byte sequences, malformations that allow flags turn into U+FFFD,
 * and flags that warn on or refuse surrogates, non-characters and code points above Unicode or 31
 * bits.
 */
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

std::string encode(UV uv, UV flags = 0) {
  U8 buf[UTF8_MAXBYTES + 1];
  U8* end = Zest_uvoffuni_to_utf8_flags(buf, uv, flags);
  if (!end) return "<refused>";
  return std::string(reinterpret_cast<char*>(buf), end - buf);
}

// Lengths run from 1 to 7 bytes, with lead 0xFE covering values past 31 bits. uvchr_skip must
// agree with the encoded length.
TEST(Encode, LengthsByRange) {
  WarningCapture capture;
  struct Case {
    UV uv;
    std::string expected;
  } cases[] = {
      {0x41, "A"},
      {0xE9, bytes({0xC3, 0xA9})},
      {0x7FF, bytes({0xDF, 0xBF})},
      {0x20AC, bytes({0xE2, 0x82, 0xAC})},
      {0xFFFF, bytes({0xEF, 0xBF, 0xBF})},
      {0x1F600, bytes({0xF0, 0x9F, 0x98, 0x80})},
      {0x10FFFF, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
      {0x200000, bytes({0xF8, 0x88, 0x80, 0x80, 0x80})},
      {0x4000000, bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80})},
      {0x7FFFFFFF, bytes({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
      {0x80000000, bytes({0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80})},
      {0xFFFFFFFF, bytes({0xFE, 0x83, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.uv), c.expected) << std::hex << c.uv;
    EXPECT_EQ(Zest_uvchr_skip(c.uv), c.expected.size()) << std::hex << c.uv;
  }
}

// A lead byte gives the sequence length. Continuation bytes 0x80 to 0xBF count as 1, and 0xFF as
// 13.
TEST(Encode, SkipTableByLeadByte) {
  const std::pair<int, int> cases[] = {{0x00, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2},
                                       {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4},
                                       {0xF8, 5}, {0xFB, 5}, {0xFC, 6}, {0xFD, 6}, {0xFE, 7},
                                       {0xFF, 13}};
  for (auto [lead, len] : cases) EXPECT_EQ(ZS_utf8skip[lead], len) << std::hex << lead;
}

// 0x80000000 warns even with no flags, unlike the flag-gated warnings below.
TEST(Encode, DeprecatedCodePointWarnsEvenWithoutFlags) {
  WarningCapture capture;
  encode(0x80000000);
  ASSERT_EQ(capture.warnings.size(), 1u);
  EXPECT_EQ(capture.warnings[0],
            (CapturedWarning{UTF8W_DEPRECATED,
                             "Use of code point 0x80000000 is deprecated; the permissible max "
                             "is 0x7FFFFFFF"}));
}

// Warn flags add a text and still encode, while disallow flags refuse without a text of their own.
// The checks are independent: 0x110000 passes DISALLOW_ABOVE_31_BIT, and 0xFFFD is neither a
// surrogate nor a non-character.
TEST(Encode, CodePointFlags) {
  struct Case {
    UV uv;
    UV flags;
    bool refused;
    std::vector<std::string> warnings;
  } cases[] = {
      {0xD800, 0, false, {}},
      {0xD800, CPF_WARN_SURROGATE, false, {"UTF-16 surrogate U+D800"}},
      {0xDFFF, CPF_DISALLOW_SURROGATE, true, {}},
      {0xFDD0,
       CPF_WARN_NONCHAR,
       false,
       {"Unicode non-character U+FDD0 is not recommended for open interchange"}},
      {0x1FFFE, CPF_DISALLOW_NONCHAR, true, {}},
      {0xFFFD, CPF_DISALLOW_NONCHAR | CPF_DISALLOW_SURROGATE, false, {}},
      {0x110000,
       CPF_WARN_SUPER,
       false,
       {"Code point 0x110000 is not Unicode, may not be portable"}},
      {0x110000, CPF_DISALLOW_SUPER, true, {}},
      {0x110000, CPF_DISALLOW_ABOVE_31_BIT, false, {}},
      {0x80000000,
       CPF_WARN_ABOVE_31_BIT | CPF_DISALLOW_ABOVE_31_BIT,
       true,
       {"Use of code point 0x80000000 is deprecated; the permissible max is 0x7FFFFFFF",
        "Code point 0x80000000 is not Unicode, and not portable"}},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps that case's warnings apart.
    WarningCapture capture;
    EXPECT_EQ(encode(c.uv, c.flags) == "<refused>", c.refused) << std::hex << c.uv;
    EXPECT_EQ(capture.texts(), c.warnings) << std::hex << c.uv;
  }
}

struct DecodeCase {
  std::string input;
  UV flags;
  UV expected;
  size_t retlen;
  std::string warning;  // empty: none
};

void check_decode(const DecodeCase& c) {
  WarningCapture capture("lc");
  // Seeded with a value that no case expects, so a decoder that never writes retlen is caught.
  size_t retlen = 12345;
  UV uv = Zest_utf8n_to_uvchr(u8(c.input), c.input.size(), &retlen, c.flags);
  EXPECT_EQ(uv, c.expected);
  EXPECT_EQ(retlen, c.retlen);
  if (c.warning.empty()) {
    EXPECT_TRUE(capture.warnings.empty()) << capture.warnings[0].text;
  } else {
    ASSERT_EQ(capture.warnings.size(), 1u);
    EXPECT_EQ(capture.warnings[0].text, c.warning + " in lc");
  }
}

TEST(Decode, WellFormed) {
  // Each value round-trips with flags 0, including a surrogate and values past Unicode, and none
  // of them warns.
  for (UV uv : {0x0u, 0x41u, 0xE9u, 0x20ACu, 0xD800u, 0x1F600u, 0x10FFFFu, 0x7FFFFFFFu}) {
    std::string s = encode(uv);
    check_decode({s, 0, uv, s.size(), uv > 0x10FFFF ? "" : ""});
  }
}

TEST(Decode, Malformations) {
  // retlen counts the bytes taken: at a bad byte the decoder stops before it, so C3 41 takes 1. An
  // allow flag turns the error into U+FFFD with the same length. U8F_ALLOW_LONG yields the real
  // value, as E0 80 BF gives 0x3F.
  const DecodeCase cases[] = {
      {"", 0, 0, 0, "Malformed UTF-8 character (empty string)"},
      {"", U8F_ALLOW_EMPTY, 0, 0, ""},
      {bytes({0x80}), 0, 0, 1,
       "Malformed UTF-8 character (unexpected continuation byte 0x80, with no preceding start "
       "byte)"},
      {bytes({0x80}), U8F_ALLOW_CONTINUATION, 0xFFFD, 1, ""},
      {bytes({0xC3, 0x41}), 0, 0, 1,
       "Malformed UTF-8 character (unexpected non-continuation byte 0x41, immediately after "
       "start byte 0xc3)"},
      {bytes({0xE2, 0x82, 0x41}), 0, 0, 2,
       "Malformed UTF-8 character (unexpected non-continuation byte 0x41, 2 bytes after start "
       "byte 0xe2, expected 3 bytes)"},
      {bytes({0xE2, 0x82, 0x41}), U8F_ALLOW_NON_CONTINUATION, 0xFFFD, 2, ""},
      {bytes({0xE2, 0x82}), 0, 0, 2,
       "Malformed UTF-8 character (2 bytes, need 3, after start byte 0xe2)"},
      {bytes({0xF0}), 0, 0, 1, "Malformed UTF-8 character (1 byte, need 4, after start byte 0xf0)"},
      {bytes({0xE2, 0x82}), U8F_ALLOW_SHORT, 0xFFFD, 2, ""},
      {bytes({0xC0, 0x80}), 0, 0, 2,
       "Malformed UTF-8 character (2 bytes, need 1, after start byte 0xc0)"},
      {bytes({0xC0, 0x80}), U8F_ALLOW_LONG, 0, 2, ""},
      {bytes({0xE0, 0x80, 0xBF}), U8F_ALLOW_LONG, 0x3F, 3, ""},
      {bytes({0xFE, 0x84, 0x80, 0x80, 0x80, 0x80, 0x80}), 0, 0, 7,
       "Malformed UTF-8 character (overflow at byte 0x80, after start byte 0xfe)"},
      {bytes({0xFF, 0x80, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}), 0, 0,
       13, "Malformed UTF-8 character (overflow at byte 0x80, after start byte 0xff)"},
      {bytes({0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}), 0, 0,
       13, "Malformed UTF-8 character (13 bytes, need 1, after start byte 0xff)"},
      {bytes({0xFE, 0x84, 0x80}), U8F_ALLOW_SHORT, 0xFFFD, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    check_decode(c);
  }
}

// With U8F_CHECK_ONLY a malformation returns 0 with retlen set to -1, and nothing warns.
TEST(Decode, CheckOnlyReportsThroughTheLength) {
  WarningCapture capture;
  size_t retlen = 0;
  const std::string overlong = bytes({0xC0, 0x80});
  EXPECT_EQ(Zest_utf8n_to_uvchr(u8(overlong), 2, &retlen, U8F_CHECK_ONLY), 0u);
  EXPECT_EQ(retlen, size_t(-1));
  EXPECT_TRUE(capture.warnings.empty());
}

TEST(Decode, CodePointChecks) {
  const DecodeCase cases[] = {
      {encode(0xD800), U8F_WARN_SURROGATE, 0xD800, 3, "UTF-16 surrogate U+D800"},
      {encode(0xD800), U8F_DISALLOW_SURROGATE, 0, 3, ""},
      {encode(0xFFFF), U8F_WARN_NONCHAR, 0xFFFF, 3,
       "Unicode non-character U+FFFF is not recommended for open interchange"},
      {encode(0xFDEF), U8F_DISALLOW_NONCHAR, 0, 3, ""},
      {encode(0x110000), U8F_WARN_SUPER, 0x110000, 4,
       "Code point 0x110000 is not Unicode, may not be portable"},
      {encode(0x110000), U8F_DISALLOW_SUPER, 0, 4, ""},
      {encode(0x110000), U8F_DISALLOW_ABOVE_31_BIT, 0x110000, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    check_decode(c);
  }
}

// Above 31 bits the non-portable warning comes first, then the deprecation. Disallowing returns 0
// but still reports all 7 bytes.
TEST(Decode, AboveThirtyOneBits) {
  const std::string s = bytes({0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x81});
  WarningCapture capture;
  size_t retlen = 0;
  EXPECT_EQ(Zest_utf8n_to_uvchr(u8(s), s.size(), &retlen, U8F_WARN_ABOVE_31_BIT), 0x80000001u);
  EXPECT_EQ(retlen, 7u);
  EXPECT_EQ(
      capture.warnings,
      (std::vector<CapturedWarning>{
          {UTF8W_UTF8, "Code point 0x80000001 is not Unicode, and not portable"},
          {UTF8W_DEPRECATED,
           "Use of code point 0x80000001 is deprecated; the permissible max is 0x7FFFFFFF"}}));
  capture.warnings.clear();
  EXPECT_EQ(Zest_utf8n_to_uvchr(u8(s), s.size(), &retlen, U8F_DISALLOW_ABOVE_31_BIT), 0u);
  EXPECT_EQ(retlen, 7u);
}

// The buffer form takes no flags. Whether it warns on an overlong follows the warn_on hook, and it
// returns 0 with length 2 either way.
TEST(Decode, BufFormFollowsTheUtf8Category) {
  const std::string overlong = bytes({0xC0, 0x80});
  size_t retlen = 0;
  {
    WarningCapture capture;
    EXPECT_EQ(Zest_utf8_to_uvchr_buf(u8(overlong), u8(overlong) + 2, &retlen), 0u);
    EXPECT_EQ(capture.warnings.size(), 1u);
    EXPECT_EQ(retlen, 2u);
  }
  {
    WarningCapture capture;
    capture.all_on = false;
    EXPECT_EQ(Zest_utf8_to_uvchr_buf(u8(overlong), u8(overlong) + 2, &retlen), 0u);
    EXPECT_EQ(retlen, 2u);
    EXPECT_TRUE(capture.warnings.empty());
  }
}

// The decoder for valid input takes no length, and it must agree with encode at each boundary from
// 1 to 7 bytes. The capture absorbs the deprecation warning for the largest value.
TEST(Decode, ValidFormMatchesEncoder) {
  for (UV uv : {0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu, 0x3FFFFFFu, 0x7FFFFFFFu,
                0xFFFFFFFFu}) {
    WarningCapture capture;
    std::string s = encode(uv);
    size_t retlen = 0;
    EXPECT_EQ(Zest_valid_utf8_to_uvchr(u8(s), &retlen), uv);
    EXPECT_EQ(retlen, s.size());
  }
}

}  // namespace

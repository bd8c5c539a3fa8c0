// UTF-8 on values: upgrade/downgrade with their failure modes, encode and
// decode, and the character length and position conversions with their
// cache, checked against plain counting over random positions.
#include <algorithm>
#include <random>
#include <string>

#include "interp_fixture.h"
#include "runtime/stacks.h"
#include "unicode/utf8.h"
#include "values/mg.h"
#include "values/sv_utf8.h"

using Utf8Values = InterpTest;

namespace {

// Sets the UTF-8 flag on the raw bytes without checking them, so malformed input can be flagged
// too, as the last test needs.
SV* mortal_utf8(const std::string& bytes) {
  SV* sv = Zest_sv_2mortal(Zest_newSVpvn(bytes.data(), bytes.size()));
  SvFLAGS(sv) |= SVf_UTF8;
  return sv;
}

// Reads SvCUR bytes straight from the buffer, so embedded NULs and non-ASCII bytes are compared
// exactly.
std::string bytes_of(SV* sv) { return std::string(SvPVX(sv), SvCUR(sv)); }

// The verification mode for the length of one test.
class CacheVerified : public Utf8Values {
 protected:
  void SetUp() override {
    Utf8Values::SetUp();
    // The verification setting is shared state rather than part of the fixture, so TearDown must
    // put it back to 1 or later tests would run in this mode too.
    ZS_utf8cache = -1;
  }
  void TearDown() override {
    ZS_utf8cache = 1;
    Utf8Values::TearDown();
  }
};

}  // namespace

TEST_F(Utf8Values, UpgradeAndDowngrade) {
  SV* sv = mortal_pv("a\xe9");
  // The return value is the new byte length: 'a' stays one byte and é becomes C3 A9, giving 3.
  EXPECT_EQ(Zest_sv_utf8_upgrade(sv), 3u);
  EXPECT_EQ(bytes_of(sv), "a\xc3\xa9");
  EXPECT_TRUE(SvUTF8(sv));
  EXPECT_TRUE(Zest_sv_utf8_downgrade(sv, false));
  EXPECT_EQ(bytes_of(sv), "a\xe9");
  EXPECT_FALSE(SvUTF8(sv));

  SV* number = Zest_sv_2mortal(Zest_newSViv(-12));
  Zest_sv_utf8_upgrade(number);
  EXPECT_EQ(bytes_of(number), "-12") << "a number is upgraded through its string";

  SV* wide = mortal_utf8("x\xc4\x80");  // x U+0100
  // Passing true makes a blocked downgrade report false instead of dying.
  EXPECT_FALSE(Zest_sv_utf8_downgrade(wide, true));
  EXPECT_EQ(bytes_of(wide), "x\xc4\x80") << "a failed downgrade leaves the string";
  EXPECT_TRUE(SvUTF8(wide));
  // A downgrade that dies can leave scopes entered; the saved depth lets the loop LEAVE back to
  // where the test was.
  I32 scopes = ZS_scopestack_ix;
  std::string err = zest_stderr_of([](void* p) { Zest_sv_utf8_downgrade(static_cast<SV*>(p), false); }, wide);
  while (ZS_scopestack_ix > scopes) LEAVE;
  EXPECT_NE(err.find("Wide character"), std::string::npos) << err;
}

TEST_F(Utf8Values, EncodeAndDecode) {
  SV* sv = mortal_pv("\xe9");
  // Encoding turns the characters into their UTF-8 bytes and clears the flag, so é becomes the two
  // bytes C3 A9; decode then reads them back as one character.
  Zest_sv_utf8_encode(sv);
  EXPECT_EQ(bytes_of(sv), "\xc3\xa9");
  EXPECT_FALSE(SvUTF8(sv));
  EXPECT_TRUE(Zest_sv_utf8_decode(sv));
  EXPECT_TRUE(SvUTF8(sv));
  EXPECT_EQ(Zest_sv_len_utf8(sv), 1u);

  SV* ascii = mortal_pv("plain");
  // Decoding plain ASCII succeeds without setting the flag, while the overlong E0 80 80 fails and
  // leaves the flag off.
  EXPECT_TRUE(Zest_sv_utf8_decode(ascii));
  EXPECT_FALSE(SvUTF8(ascii)) << "nothing above 0x7F: no flag";
  SV* broken = mortal_pv("\xe0\x80\x80");
  EXPECT_FALSE(Zest_sv_utf8_decode(broken));
  EXPECT_FALSE(SvUTF8(broken));

  SV* ro = mortal_pv("x");
  SvFLAGS(ro) |= SVf_READONLY;
  std::string err = zest_stderr_of([](void* p) { Zest_sv_utf8_encode(static_cast<SV*>(p)); }, ro);
  EXPECT_NE(err.find("Modification of a read-only value attempted"), std::string::npos) << err;
  SvFLAGS(ro) &= ~SVf_READONLY;
}

// Byte position 2 falls inside é, which occupies bytes 1 and 2. Decoding moves it back to 1, the
// start of that character, and marks it as a byte offset. Downgrading turns that byte offset into
// character position 1 and clears the mark.
TEST_F(Utf8Values, DecodeKeepsAMatchPositionOnACharacterBoundary) {
  SV* sv = mortal_pv("a\xc3\xa9z");
  MAGIC* pos = Zest_sv_magic(sv, nullptr, ZEST_MAGIC_regex_global, nullptr, 0);
  pos->mg_len = 2;  // inside the two-byte character
  EXPECT_TRUE(Zest_sv_utf8_decode(sv));
  EXPECT_EQ(pos->mg_len, 1);
  EXPECT_TRUE(pos->mg_flags & MGf_BYTES);
  EXPECT_TRUE(Zest_sv_utf8_downgrade(sv, false));
  EXPECT_EQ(pos->mg_len, 1) << "a byte position of a UTF-8 string becomes a character position";
  EXPECT_FALSE(pos->mg_flags & MGf_BYTES);
}

TEST_F(Utf8Values, LengthIsCachedAndFollowsChanges) {
  std::string text;
  // 1000 copies of a three-byte character: 3000 bytes and 1000 characters.
  for (int i = 0; i < 1000; ++i) text += "\xe2\x82\xac";  // U+20AC
  SV* sv = mortal_utf8(text);
  EXPECT_EQ(Zest_sv_len_utf8(sv), 1000u);
  MAGIC* cache = Zest_mg_find(sv, ZEST_MAGIC_utf8);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->mg_len, 1000) << "the count is kept";
  EXPECT_EQ(Zest_sv_len_utf8(sv), 1000u);

  // Both changes bypass any set-magic call, yet the counts come out right, so the cached length
  // must be checked against the current string.
  Zest_sv_catpvn(sv, "ab", 2);  // no set magic: the cache notices the new length
  EXPECT_EQ(Zest_sv_len_utf8(sv), 1002u);
  Zest_sv_setpvn(sv, "\xc3\xa9\xc3\xa9", 4);
  SvFLAGS(sv) |= SVf_UTF8;
  EXPECT_EQ(Zest_sv_len_utf8(sv), 2u);

  SV* ro = mortal_utf8("\xc3\xa9");
  SvFLAGS(ro) |= SVf_READONLY;
  EXPECT_EQ(Zest_sv_len_utf8(ro), 1u);
  EXPECT_EQ(Zest_mg_find(ro, ZEST_MAGIC_utf8), nullptr) << "read-only values get no cache";
  SvFLAGS(ro) &= ~SVf_READONLY;
}

TEST_F(CacheVerified, PositionsAgreeWithCounting) {
  // Characters of one to four bytes in a random mix.
  const char* pieces[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  // The fixed seed makes a failing position reproducible.
  std::mt19937 rng(7);
  std::string text;
  std::vector<size_t> starts;  // byte offset of each character
  for (int i = 0; i < 3000; ++i) {
    starts.push_back(text.size());
    text += pieces[rng() % 4];
  }
  SV* sv = mortal_utf8(text);
  const size_t chars = starts.size();
  for (int i = 0; i < 2000; ++i) {
    // Positions up to four past the last character check that the byte offset clamps to the end of
    // the text.
    size_t u = rng() % (chars + 5);
    STRLEN len = rng() % 20;
    STRLEN got_len = len;
    // got_len goes in as a count of characters from u and comes out as the byte length of that
    // span, clamped at the end.
    STRLEN b = Zest_sv_pos_u2b(sv, u, &got_len);
    size_t want_b = u < chars ? starts[u] : text.size();
    size_t want_end = u + len < chars ? starts[u + len] : text.size();
    ASSERT_EQ(b, want_b) << "character " << u;
    ASSERT_EQ(got_len, want_end - want_b) << "character " << u << " length " << len;
    size_t at = starts[rng() % chars];
    // Each probe starts on a character boundary, so lower_bound over the sorted starts gives its
    // character index.
    ASSERT_EQ(Zest_sv_pos_b2u(sv, at), static_cast<STRLEN>(std::lower_bound(starts.begin(), starts.end(), at) - starts.begin()));
  }
  EXPECT_EQ(Zest_sv_len_utf8(sv), chars);
  EXPECT_EQ(Zest_sv_pos_b2u(sv, text.size() + 10), chars) << "offsets past the end are clamped";
}

TEST_F(Utf8Values, Display) {
  SV* dsv = Zest_sv_2mortal(Zest_newSV(0));
  SV* sv = mortal_utf8("a\tb\xe2\x98\xba");
  // The call returns dsv's own text, which is not flagged UTF-8.
  EXPECT_STREQ(Zest_sv_uni_display(dsv, sv, 0, UNI_DISPLAY_QQ), "a\\tb\\x{263a}");
  EXPECT_FALSE(SvUTF8(dsv));
  EXPECT_EQ(string_of(dsv), "a\\tb\\x{263a}");
  // A limit of 3 cuts the output and ends it with "...".
  Zest_sv_uni_display(dsv, sv, 3, UNI_DISPLAY_QQ);
  EXPECT_EQ(string_of(dsv).substr(string_of(dsv).size() - 3), "...");
}

TEST_F(CacheVerified, MalformedStringsGiveTheSameAnswerFromEveryStart) {
  // A three-byte lead before ASCII, stray continuation bytes, a cut-off end:
  // every conversion steps forward by lead lengths, whatever it starts from.
  SV* sv = mortal_utf8("\xe2" "ab\xe2\x82\xac\x80\x80" "c\xf0\x9f");
  // Two rounds of conversions from descending character positions and every byte offset fill the
  // cache, so the second round starts from cached points.
  for (int round = 0; round < 2; ++round) {
    for (STRLEN u = 0; u < 8; ++u) Zest_sv_pos_u2b(sv, 7 - u, nullptr);
    for (STRLEN b = 0; b < 12; ++b) Zest_sv_pos_b2u(sv, b);
  }
  // The first E2 takes three bytes, including "ab", so character 1 begins at byte 3 and byte 3
  // maps back to character 1.
  EXPECT_EQ(Zest_sv_pos_u2b(sv, 1, nullptr), 3u) << "the lead's sequence takes the ASCII after it";
  EXPECT_EQ(Zest_sv_pos_b2u(sv, 3), 1u);
}

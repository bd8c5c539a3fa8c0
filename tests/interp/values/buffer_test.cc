// String buffers: growth, hidden prefixes, copy-on-write, stealing, shared
// keys and the UTF-8 flag.
#include <cstring>
#include <vector>

#include "interp_fixture.h"
#include "values/hv.h"

using Buffer = InterpTest;

// Counts how often the allocated length changes over 100000 one-byte appends. Doubling from a byte
// would take about 17 changes (2^17 > 100000), while growing by a fixed small step would take
// thousands, so the limit of 60 requires growth by a factor.
TEST_F(Buffer, AppendingOneByteAtATimeReallocatesLogarithmically) {
  SV* sv = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  int reallocations = 0;
  STRLEN len = SvLEN(sv);
  for (int i = 0; i < 100000; ++i) {
    Zest_sv_catpvn(sv, "x", 1);
    if (SvLEN(sv) != len) {
      ++reallocations;
      len = SvLEN(sv);
    }
  }
  EXPECT_EQ(SvCUR(sv), 100000u);
  EXPECT_LT(reallocations, 60);
}

TEST_F(Buffer, LongStringCopiesShareTheBuffer) {
  // A named variable, not a temporary (whose buffer would be taken over).
  std::string text(2000, 'a');
  SV* src = Zest_newSVpvn(text.data(), text.size());
  SV* dst = Zest_sv_newmortal();
  Zest_sv_setsv(dst, src);
  // Sharing shows as both values pointing at one character buffer, each carrying the copy-on-write
  // flag.
  EXPECT_EQ(SvPVX(dst), SvPVX(src));
  EXPECT_TRUE(SvIsCOW(dst) && SvIsCOW(src));
  // Writing to either copy un-shares only that copy.
  Zest_sv_catpvn(dst, "b", 1);
  EXPECT_NE(SvPVX(dst), SvPVX(src));
  EXPECT_TRUE(string_of(src) == text);
  EXPECT_TRUE(string_of(dst) == text + "b");
  // src came from a plain constructor rather than a mortal one, so the test drops its reference
  // itself.
  SvREFCNT_dec(src);
}

// A ten-byte string gets its own buffer and leaves src without the copy-on-write flag, unlike the
// 2000-byte case above.
TEST_F(Buffer, ShortStringCopiesCopy) {
  SV* src = mortal_pv("0123456789");
  SV* dst = Zest_sv_newmortal();
  Zest_sv_setsv(dst, src);
  EXPECT_NE(SvPVX(dst), SvPVX(src));
  EXPECT_FALSE(SvIsCOW(src));
}

// Of 300 copies of a 2000-byte string, the first 255 share src's buffer and the other 45 get
// private copies, so the writes below hit both kinds.
TEST_F(Buffer, ThreeHundredCopiesEditedIndependently) {
  std::string text(2000, 'q');
  SV* src = Zest_newSVpvn(text.data(), text.size());
  std::vector<SV*> copies;
  int shared = 0;
  for (int i = 0; i < 300; ++i) {
    SV* copy = Zest_sv_newmortal();
    Zest_sv_setsv(copy, src);
    shared += SvPVX(copy) == SvPVX(src);
    copies.push_back(copy);
  }
  EXPECT_EQ(shared, 255) << "the share count lives in one byte";
  for (int i = 0; i < 300; ++i) {
    char edit[16];
    snprintf(edit, sizeof edit, "%d", i);
    // Replaces the first three bytes of each copy with its index, e.g. copy 42 becomes "42"
    // followed by bytes 3..1999 of text.
    Zest_sv_insert_flags(copies[i], 0, 3, edit, strlen(edit), 0);
  }
  for (int i = 0; i < 300; ++i) {
    char edit[16];
    snprintf(edit, sizeof edit, "%d", i);
    EXPECT_TRUE(string_of(copies[i]) == edit + text.substr(3)) << i;
  }
  EXPECT_TRUE(string_of(src) == text);
  SvREFCNT_dec(src);
}

// With flags 0 the setter takes over a mortal source's buffer: dst gets the same pointer and tmp
// is left undefined.
TEST_F(Buffer, TemporariesAreStolen) {
  std::string text(100, 'z');
  SV* tmp = Zest_sv_2mortal(Zest_newSVpvn(text.data(), text.size()));
  const char* buffer = SvPVX(tmp);
  SV* dst = Zest_sv_newmortal();
  Zest_sv_setsv_flags(dst, tmp, 0);
  EXPECT_EQ(SvPVX(dst), buffer);
  EXPECT_FALSE(SvOK(tmp));
  SV* tmp2 = Zest_sv_2mortal(Zest_newSVpvn(text.data(), text.size()));
  // SVFL_NOSTEAL makes the setter copy, so tmp2 keeps its value.
  Zest_sv_setsv_flags(dst, tmp2, SVFL_NOSTEAL);
  EXPECT_TRUE(SvOK(tmp2));
}

TEST_F(Buffer, ChopStoresTheOffsetAndGrowUndoesIt) {
  std::string text(1000, 'c');
  text[300] = 'X';
  SV* sv = Zest_sv_2mortal(Zest_newSVpvn(text.data(), text.size()));
  // Chopping one byte off the front moves the start pointer; the offset 1 is kept in the byte just
  // before the new start.
  Zest_sv_chop(sv, SvPVX(sv) + 1);
  EXPECT_TRUE(SvOOK(sv));
  EXPECT_EQ(static_cast<U8>(SvPVX(sv)[-1]), 1);
  // A further 299 bytes make 300 in all, which no longer fits that single byte.
  Zest_sv_chop(sv, SvPVX(sv) + 299);
  EXPECT_EQ(static_cast<U8>(SvPVX(sv)[-1]), 0) << "offsets above 255 take four bytes";
  EXPECT_EQ(SvPVX(sv)[0], 'X');
  // 1000 bytes minus the 300 chopped leave 700, starting at the 'X'.
  EXPECT_EQ(SvCUR(sv), 700u);
  // Growing removes the hidden prefix and keeps the 700 bytes.
  Zest_sv_grow(sv, 2000);
  EXPECT_FALSE(SvOOK(sv));
  EXPECT_TRUE(string_of(sv) == text.substr(300));
}

// Each case replaces len bytes at offset with little, which may be shorter or longer: "abc" with
// offset 1, len 1 and "XYZ" drops "b" to give "aXYZc".
TEST_F(Buffer, InsertReplacesSpans) {
  struct Case {
    const char* start;
    STRLEN offset, len;
    const char* little;
    const char* result;
  } cases[] = {
      {"hello world", 6, 5, "there", "hello there"},
      {"hello world", 0, 5, "hi", "hi world"},
      {"abc", 1, 1, "XYZ", "aXYZc"},
  };
  for (const Case& c : cases) {
    SV* sv = mortal_pv(c.start);
    Zest_sv_insert_flags(sv, c.offset, c.len, c.little, strlen(c.little), 0);
    EXPECT_EQ(string_of(sv), c.result) << c.start;
  }
  SV* sv = mortal_pv("abc");
  // Offset 5 lies past the 3-byte string; the two-byte gap is filled with NULs before the "!".
  Zest_sv_insert_flags(sv, 5, 0, "!", 1, 0);
  EXPECT_EQ(string_of(sv), std::string("abc\0\0!", 6));
}

TEST_F(Buffer, AppendingFromItsOwnBuffer) {
  SV* sv = mortal_pv("abcdef");
  // The source points into sv's own buffer, which the append may move. Each round appends "bcd",
  // so the result grows to 6 + 30 = 36 bytes.
  for (int i = 0; i < 10; ++i) Zest_sv_catpvn(sv, SvPVX(sv) + 1, 3);
  std::string expect = "abcdef";
  for (int i = 0; i < 10; ++i) expect += expect.substr(1, 3);
  EXPECT_EQ(string_of(sv), expect);
}

TEST_F(Buffer, Utf8UpgradeAndDowngrade) {
  SV* sv = mortal_pv("\xe9");
  Zest_sv_utf8_upgrade(sv);
  EXPECT_TRUE(SvUTF8(sv));
  EXPECT_EQ(string_of(sv), "\xc3\xa9");
  EXPECT_EQ(Zest_sv_len_utf8(sv), 1u);
  EXPECT_TRUE(Zest_sv_utf8_downgrade(sv, false));
  EXPECT_EQ(string_of(sv), "\xe9");
  // Static so the captureless lambda passed to zest_stderr_of can reach it.
  static SV* wide;
  wide = Zest_sv_2mortal(Zest_newSVpvn_flags("\xc4\x80", 2, SVf_UTF8));
  // "\xc4\x80" holds a character above 255: with true the downgrade only returns false, with false
  // it prints "Wide character.".
  EXPECT_FALSE(Zest_sv_utf8_downgrade(wide, true));
  std::string err = zest_stderr_of([](void*) { Zest_sv_utf8_downgrade(wide, false); }, nullptr);
  EXPECT_EQ(err, "Wide character.\n");
}

TEST_F(Buffer, Utf8AppendConvertsTheOtherSide) {
  SV* bytes = mortal_pv("caf");
  SV* utf8 = Zest_sv_2mortal(Zest_newSVpvn_flags("\xc3\xa9", 2, SVf_UTF8));
  // When one side is UTF-8 the byte side is upgraded: bytes takes the flag, and in the second case
  // the byte "\xe8" lands as "\xc3\xa8".
  Zest_sv_catsv(bytes, utf8);
  EXPECT_TRUE(SvUTF8(bytes));
  EXPECT_EQ(string_of(bytes), "caf\xc3\xa9");
  SV* target = Zest_sv_2mortal(Zest_newSVpvn_flags("\xc3\xa9", 2, SVf_UTF8));
  Zest_sv_catsv(target, mortal_pv("\xe8"));
  EXPECT_EQ(string_of(target), "\xc3\xa9\xc3\xa8");
}

TEST_F(Buffer, Utf8Decode) {
  SV* sv = mortal_pv("\xc3\xa9t\xc3\xa9");
  EXPECT_TRUE(Zest_sv_utf8_decode(sv));
  EXPECT_TRUE(SvUTF8(sv));
  EXPECT_EQ(Zest_sv_len_utf8(sv), 3u);
  // "\xc3" announces a second byte that "(" is not, so decode fails and leaves the flag off.
  SV* bad = mortal_pv("\xc3(");
  EXPECT_FALSE(Zest_sv_utf8_decode(bad));
  EXPECT_FALSE(SvUTF8(bad));
}

TEST_F(Buffer, SharedKeyStrings) {
  SV* a = Zest_sv_2mortal(Zest_newSVpvn_share("key", 3, 0));
  SV* b = Zest_sv_2mortal(Zest_newSVpvn_share("key", 3, 0));
  EXPECT_EQ(SvPVX(a), SvPVX(b)) << "one copy in the string table";
  EXPECT_EQ(SvLEN(a), 0u);
  SV* copy = Zest_sv_newmortal();
  Zest_sv_setsv(copy, a);
  EXPECT_EQ(SvPVX(copy), SvPVX(a));
  Zest_sv_catpvn(copy, "!", 1);
  EXPECT_EQ(string_of(copy), "key!");
  EXPECT_EQ(string_of(a), "key");
  // A negative length marks the key text as UTF-8; é fits in one byte, so it is kept as "\xe9"
  // without the flag.
  SV* from_utf8 = Zest_sv_2mortal(Zest_newSVpvn_share("\xc3\xa9", -2, 0));
  EXPECT_FALSE(SvUTF8(from_utf8)) << "UTF-8 text that fits bytes is stored as bytes";
  EXPECT_EQ(string_of(from_utf8), "\xe9");
}

TEST_F(Buffer, SettersKeepOnlyTheirFlags) {
  SV* sv = Zest_sv_2mortal(Zest_newSViv(5));
  // Each setter keeps only its own kind: setpvn drops the integer flag, setnv drops the string
  // flag, and string_of then formats 2.5 anew.
  Zest_sv_setpvn(sv, "text", 4);
  EXPECT_FALSE(SvIOK(sv));
  EXPECT_TRUE(SvPOK(sv));
  Zest_sv_setnv(sv, 2.5);
  EXPECT_FALSE(SvPOK(sv));
  EXPECT_EQ(string_of(sv), "2.5");
  Zest_sv_set_undef(sv);
  EXPECT_FALSE(SvOK(sv));
  std::string err = zest_stderr_of([](void*) { Zest_sv_setpvn(&ZS_sv_no, "x", 1); }, nullptr);
  EXPECT_EQ(err, "Modification of a read-only value attempted.\n");
}

TEST_F(Buffer, ForcingAReferenceToAString) {
  SV* sv = Zest_sv_2mortal(Zest_newRV_noinc(Zest_newSViv(1)));
  STRLEN len;
  // Forcing replaces the reference with its text, which begins "SCALAR(0x"; len matching strlen
  // shows the text holds no NUL.
  char* pv = Zest_sv_pvn_force_flags(sv, &len, 0);
  EXPECT_FALSE(SvROK(sv));
  EXPECT_EQ(len, strlen(pv));
  EXPECT_EQ(std::string(pv).rfind("SCALAR(0x", 0), 0u);
}

TEST_F(Buffer, CharacterAndByteOffsets) {
  // "a", U+00E9 (2 bytes), U+263A (3 bytes), "z"
  SV* sv = Zest_sv_2mortal(Zest_newSVpvn_flags("a\xc3\xa9\xe2\x98\xbaz", 7, SVf_UTF8));
  struct Case {
    STRLEN chars, bytes;
  } cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 7}, {9, 7}};
  for (const Case& c : cases) {
    EXPECT_EQ(Zest_sv_pos_u2b_flags(sv, c.chars, nullptr, 0), c.bytes) << c.chars;
    // Only in-range counts are mapped back, since byte 7 maps to 4, not 9.
    if (c.chars <= 4) EXPECT_EQ(Zest_sv_pos_b2u_flags(sv, c.bytes, 0), c.chars) << c.bytes;
  }
  // A given len is a character count starting at the offset and is replaced by its byte count.
  STRLEN len = 2;
  EXPECT_EQ(Zest_sv_pos_u2b_flags(sv, 1, &len, 0), 1u);
  EXPECT_EQ(len, 5u) << "two characters from the second are five bytes";
  SV* bytes = mortal_pv("abc");
  // In a byte string characters are bytes, and 10 from offset 1 is clipped to the 2 bytes left in
  // "abc".
  len = 10;
  EXPECT_EQ(Zest_sv_pos_u2b_flags(bytes, 1, &len, 0), 1u);
  EXPECT_EQ(len, 2u);
}

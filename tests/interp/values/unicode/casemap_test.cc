// Case changes: Latin-1 rules, full mappings, caseless ranges, locale
// boundaries and case-insensitive comparison.
#include "unicode/casemap.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Builds expected strings with the library's own encoder, no flags and no message sink.
std::string utf8_of(std::initializer_list<UV> cps) {
  std::string s;
  for (UV cp : cps) {
    U8 buf[UTF8_MAXBYTES + 1];
    U8* e = Zest_uvoffuni_to_utf8_flags_msgs(buf, cp, 0, nullptr);
    s.append(reinterpret_cast<char*>(buf), e - buf);
  }
  return s;
}

// Sizes the buffer by the worst-case bound, then shrinks it to the length the change reports. With
// first_only set only the first character changes and the rest is copied, as the "hello WORLD"
// cases show.
std::string change(const std::string& s, CaseMap map, bool first_only = false) {
  std::string out(Zest_utf8_case_bound(s.size()), '\0');
  out.resize(
      Zest_utf8_change_case(u8(s), s.size(), reinterpret_cast<U8*>(out.data()), map, first_only));
  return out;
}

// The capture turns on every warning, so the last check proves that none of these inputs, the
// malformed ones included, warns.
TEST(CaseString, LanguagesAndSpecials) {
  WarningCapture capture;
  struct Case {
    std::string input;
    CaseMap map;
    bool first_only;
    std::string expected;
  } cases[] = {
      {utf8_of({0xDF}), CaseMap::upper, false, "SS"},
      {utf8_of({0xDF}) + "x", CaseMap::title, true, "Ssx"},
      {utf8_of({0xDF}), CaseMap::fold, false, "ss"},
      {"Stra" + utf8_of({0xDF, 'e'}), CaseMap::upper, false, "STRASSE"},
      {utf8_of({0x130}), CaseMap::lower, false, utf8_of({'i', 0x307})},
      {utf8_of({'I', 'i'}), CaseMap::lower, false, "ii"},
      {utf8_of({'I', 'i'}), CaseMap::upper, false, "II"},
      {utf8_of({0x3A3, 0x391, 0x3A3}), CaseMap::lower, false, utf8_of({0x3C3, 0x3B1, 0x3C3})},
      {utf8_of({0x3C2}), CaseMap::upper, false, utf8_of({0x3A3})},
      {utf8_of({0x3C2}), CaseMap::fold, false, utf8_of({0x3C3})},
      {utf8_of({0x390}), CaseMap::upper, false, utf8_of({0x399, 0x308, 0x301})},
      {utf8_of({0x587}), CaseMap::upper, false, utf8_of({0x535, 0x552})},
      {utf8_of({0x587}), CaseMap::title, true, utf8_of({0x535, 0x582})},
      {utf8_of({0xFB03}), CaseMap::upper, false, "FFI"},
      {utf8_of({0x1E922}), CaseMap::upper, false, utf8_of({0x1E900})},  // Adlam has case
      {utf8_of({0x10400}), CaseMap::lower, false, utf8_of({0x10428})},
      {utf8_of({0xAC00, 0x4E00}), CaseMap::upper, false, utf8_of({0xAC00, 0x4E00})},
      {utf8_of({0x1F80}), CaseMap::upper, false, utf8_of({0x1F08, 0x399})},
      {utf8_of({0x1F80}), CaseMap::title, false, utf8_of({0x1F88})},
      {"hello WORLD", CaseMap::title, true, "Hello WORLD"},
      {"hello WORLD", CaseMap::lower, true, "hello WORLD"},
      {bytes({0xE2, 0x82}) + "a", CaseMap::upper, false, utf8_of({0xFFFD}) + "A"},
      {bytes({0xF4, 0x90, 0x80}) + "{", CaseMap::fold, false, utf8_of({0xFFFD}) + "{"},
      {bytes({0x80}), CaseMap::lower, false, utf8_of({0xFFFD})},
      // Overlong forms come out in their shortest form.
      {bytes({0xE0, 0x81, 0x81, 0xF0, 0x80, 0xA0, 0x80}), CaseMap::lower, false,
       utf8_of({'a', 0x800})},
      {bytes({0xFE, 0x84, 0x80, 0x80, 0x80, 0x80, 0x80}), CaseMap::upper, false, utf8_of({0xFFFD})},
  };
  // A malformed or truncated sequence becomes a single U+FFFD and the next character is handled
  // normally, as the cases ending in an ASCII letter show.
  for (const auto& c : cases) {
    EXPECT_EQ(change(c.input, c.map, c.first_only), c.expected) << testing::PrintToString(c.input);
  }
  EXPECT_TRUE(capture.warnings.empty());
}

// The capture's op name "lc" appears in each text. The code points come back unchanged, and the
// one above 0x7FFFFFFF gets a deprecation warning before its non-Unicode one.
TEST(CaseString, SurrogatesAndAboveUnicodeKeepTheirValue) {
  WarningCapture capture("lc");
  const std::string s = utf8_of({0xD800, 0x110000, 0x80000000});
  EXPECT_EQ(change(s, CaseMap::lower), s);
  EXPECT_EQ(capture.texts(),
            (std::vector<std::string>{
                "Operation \"lc\" returns its argument for UTF-16 surrogate U+D800",
                "Operation \"lc\" returns its argument for non-Unicode code point 0x110000",
                "Use of code point 0x80000000 is deprecated; the permissible max is 0x7FFFFFFF",
                "Operation \"lc\" returns its argument for non-Unicode code point 0x80000000"}));
}

// The three entries holding 255 belong to characters whose uppercase, in the loop below, leaves
// Latin-1 or takes two letters. 0xE9 keeps a one-byte result.
TEST(CaseLatin1, TablesAndSpecialCharacters) {
  EXPECT_EQ(ZS_mod_latin1_uc[0xDF], 255);
  EXPECT_EQ(ZS_mod_latin1_uc[0xB5], 255);
  EXPECT_EQ(ZS_mod_latin1_uc[0xFF], 255);
  EXPECT_EQ(ZS_mod_latin1_uc[0xE9], 0xC9);
  EXPECT_EQ(ZS_latin1_lc[0xC0], 0xE0);
  // The fold table maps each ASCII letter to its other case in both directions and leaves 0xDF as
  // itself.
  EXPECT_EQ(ZS_fold_latin1[U8('A')], 'a');
  EXPECT_EQ(ZS_fold_latin1[U8('a')], 'A');
  EXPECT_EQ(ZS_fold_latin1[0xDF], 0xDF);

  struct Case {
    U8 c;
    char S_or_s;
    UV first;
    std::string expected;
  } upper[] = {
      {0xDF, 'S', 'S', "SS"},
      {0xDF, 's', 'S', "Ss"},
      {0xB5, 'S', 0x39C, utf8_of({0x39C})},
      {0xFF, 'S', 0x178, utf8_of({0x178})},
      {0xE9, 'S', 0xC9, utf8_of({0xC9})},
      {'q', 'S', 'Q', "Q"},
  };
  for (const auto& c : upper) {
    U8 buf[UTF8_MAXBYTES_CASE + 1];
    size_t len;
    // S_or_s sets the case of the second letter of sharp s's result, giving "SS" with 'S' and "Ss"
    // with 's'. The return value is the first code point written.
    EXPECT_EQ(Zest__to_upper_title_latin1(c.c, buf, &len, c.S_or_s), c.first);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), c.expected);
  }
  struct FoldCase {
    U8 c;
    unsigned flags;
    std::string expected;
  } folds[] = {
      {0xB5, 0, utf8_of({0x3BC})},
      {0xDF, FOLD_FLAGS_FULL, "ss"},
      {0xDF, FOLD_FLAGS_FULL | FOLD_FLAGS_NOMIX_ASCII, utf8_of({0x17F, 0x17F})},
      {0xDF, 0, utf8_of({0xDF})},
      {0xC9, 0, utf8_of({0xE9})},
  };
  // Without FOLD_FLAGS_FULL sharp s folds to itself. With it the result is "ss", and adding
  // NOMIX_ASCII keeps the result out of ASCII by using 0x17F twice.
  for (const auto& c : folds) {
    U8 buf[UTF8_MAXBYTES_CASE + 1];
    size_t len;
    Zest__to_fold_latin1(c.c, buf, &len, c.flags);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), c.expected) << int(c.c);
  }
}

// Picks the upper, title, lower or fold routine by the CaseMap's integer value, so it depends on
// the enum's order matching fns.
std::string flagged(UV cp, CaseMap map, unsigned flags) {
  const std::string in = utf8_of({cp});
  U8 buf[UTF8_MAXBYTES_CASE + 1];
  size_t len;
  using Fn = UV (*)(const U8*, U8*, size_t*, unsigned);
  const Fn fns[] = {Zest__to_utf8_upper_flags, Zest__to_utf8_title_flags, Zest__to_utf8_lower_flags,
                    Zest__to_utf8_fold_flags};
  fns[int(map)](u8(in), buf, &len, flags);
  return std::string(reinterpret_cast<char*>(buf), len);
}

TEST(CaseFlags, FoldingRulesAndLocaleBoundaries) {
  WarningCapture capture("fc");
  // NOMIX_ASCII stops a non-ASCII character folding into ASCII, so 0x212A and 0xFB05 keep their
  // value. Without FULL, 0xFB05 has no single-character fold and stays too.
  EXPECT_EQ(flagged(0x212A, CaseMap::fold, FOLD_FLAGS_FULL), "k");
  EXPECT_EQ(flagged(0x212A, CaseMap::fold, FOLD_FLAGS_FULL | FOLD_FLAGS_NOMIX_ASCII),
            utf8_of({0x212A}));
  EXPECT_EQ(flagged(0xFB05, CaseMap::fold, FOLD_FLAGS_FULL), "st");
  EXPECT_EQ(flagged(0xFB05, CaseMap::fold, 0), utf8_of({0xFB05}));
  EXPECT_EQ(flagged(0xFB05, CaseMap::fold, FOLD_FLAGS_FULL | FOLD_FLAGS_NOMIX_ASCII),
            utf8_of({0xFB05}));
  EXPECT_EQ(flagged(0x1E9E, CaseMap::fold, 0), utf8_of({0xDF}));
  EXPECT_EQ(flagged(0xDF, CaseMap::upper, 0), "SS");
  EXPECT_TRUE(capture.warnings.empty());

  // In a locale that is not UTF-8, a mapping that crosses into Latin-1 is refused.
  EXPECT_EQ(flagged(0x17F, CaseMap::fold, CASE_FLAGS_LOCALE | FOLD_FLAGS_FULL), utf8_of({0x17F}));
  // This lowercase mapping is still done, but it warns of a wide character, naming the capture's
  // op "fc".
  EXPECT_EQ(flagged(0x100, CaseMap::lower, CASE_FLAGS_LOCALE), utf8_of({0x101}));
  EXPECT_EQ(capture.texts(),
            (std::vector<std::string>{
                "Can't do fc(\"\\x{17F}\") on non-UTF-8 locale; resolved to \"\\x{17F}\".",
                "Wide character (U+100) in fc"}));
  // The refusal is reported under the locale warning category.
  EXPECT_EQ(capture.warnings[0].category, UTF8W_LOCALE);
  // In the C locale the byte functions know only ASCII.
  EXPECT_EQ(flagged(0xE9, CaseMap::upper, CASE_FLAGS_LOCALE), utf8_of({0xE9}));
  EXPECT_EQ(flagged('a', CaseMap::upper, CASE_FLAGS_LOCALE), "A");
}

// The uni forms return the first code point of the result and write all of it in UTF-8 with its
// length. 0x130 lowercases to 'i' plus 0x307, which is 1 + 2 bytes, so len is 3.
TEST(CaseCodePoint, UniFormsAndCaselessRanges) {
  U8 buf[UTF8_MAXBYTES_CASE + 1];
  size_t len;
  EXPECT_EQ(Zest_to_uni_upper(0xDF, buf, &len), UV('S'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), "SS");
  EXPECT_EQ(Zest_to_uni_title(0x1C4, buf, &len), 0x1C5u);
  EXPECT_EQ(Zest_to_uni_lower(0x130, buf, &len), UV('i'));
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(Zest__to_uni_fold_flags(0x1E9E, buf, &len, FOLD_FLAGS_FULL), UV('s'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), "ss");

  // These code points have no case mappings. Each in the next list has one.
  for (UV cp : {0x5D0u, 0xAC00u, 0xD7A3u, 0x4E00u, 0x1F600u, 0x10FFFFu})
    EXPECT_TRUE(Zest_unicode_is_caseless(cp)) << std::hex << cp;
  for (UV cp : {0x100u, 0x1E900u, 0x10400u, 0x2C00u, 0xA640u, 0xFF21u, 0x16E40u})
    EXPECT_FALSE(Zest_unicode_is_caseless(cp)) << std::hex << cp;
  EXPECT_STREQ(Zest_unicode_version(), "15.0.0");
}

// fold_class lists the other code points that fold together with the given one, so 'k' itself is
// left out. A character that nothing else folds with gives 0.
TEST(CaseFold, ClassesAndComparison) {
  const uint32_t* members;
  size_t n = Zest_unicode_fold_class('k', &members);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(std::vector<uint32_t>(members, members + n), (std::vector<uint32_t>{'K', 0x212A}));
  EXPECT_EQ(Zest_unicode_fold_class('1', &members), 0u);

  struct SourceCase {
    std::vector<UV> fold;
    std::vector<UV> sources;
  } sources[] = {
      {{'k'}, {'K', 'k', 0x212A}},
      {{'s', 's'}, {0xDF, 0x1E9E}},
      {{'s', 't'}, {0xFB05, 0xFB06}},
      {{0xDF}, {}},  // sharp s folds to "ss", never to itself
      {{0x3C3}, {0x3A3, 0x3C2, 0x3C3}},
      {{'1'}, {'1'}},
  };
  // fold_sources includes the given sequence itself when it folds to itself. The min keeps the
  // read inside out if the count passes 8.
  for (const auto& c : sources) {
    UV out[8];
    const size_t n = Zest_unicode_fold_sources(c.fold.data(), c.fold.size(), out, 8);
    EXPECT_EQ(std::vector<UV>(out, out + std::min<size_t>(n, 8)), c.sources);
  }

  struct Case {
    std::string a;
    bool a_utf8;
    std::string b;
    bool b_utf8;
    bool equal;
  } cases[] = {
      {"Stra" + utf8_of({0xDF, 'e'}), true, "STRASSE", false, true},
      {"stra" + bytes({0xDF}) + "e", false, "STRASSE", true, true},
      {utf8_of({0x3A3}), true, utf8_of({0x3C2}), true, true},
      {"abc", false, "abd", false, false},
      {"abc", false, "ab", false, false},
      {utf8_of({0x130}), true, "i", false, false},
      {utf8_of({0xFB03}), true, "FFI", false, true},
  };
  // The utf8 flag tells how to read each side, so a byte string holding 0xDF matches a UTF-8
  // "STRASSE". 0x130 is not equal to "i" with flags 0.
  for (const auto& c : cases) {
    EXPECT_EQ(Zest_foldEQ_utf8_flags(u8(c.a), nullptr, c.a.size(), c.a_utf8, u8(c.b), nullptr,
                                     c.b.size(), c.b_utf8, 0),
              c.equal)
        << c.a << " / " << c.b;
  }

  // An open-ended subject: match "ss" at the start of "\x{DF}x", stopping after the sharp s.
  const std::string subject = utf8_of({0xDF, 'x'});
  const U8* stop = nullptr;
  // stop receives where matching ended in the subject. 2 is the UTF-8 length of sharp s, so the x
  // is not consumed.
  EXPECT_TRUE(Zest_foldEQ_utf8_flags(u8(subject), &stop, subject.size(), true, u8("SS"), nullptr, 2,
                                     false, 0));
  EXPECT_EQ(stop, u8(subject) + 2);
  // Half of a multi-character fold is no match.
  stop = nullptr;
  // "s" covers only half of sharp s's two-letter fold, so the comparison fails.
  EXPECT_FALSE(Zest_foldEQ_utf8_flags(u8(subject), &stop, subject.size(), true, u8("s"), nullptr, 1,
                                      false, 0));
}

}  // namespace

// Property lookup by name, membership, per-code-point values and the
// pieces of a code-point map request.
#include "unicode/uniprops.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

namespace {

// One expectation holds the name to try, the canonical name it resolves to, whether lookup reports
// inversion, and one code point inside the set and one outside it.
struct LookupCase {
  const char* name;
  const char* canonical;
  bool inverted;
  UV member;
  UV non_member;
};

// Matching is loose: case, spaces and underscores do not matter, an Is prefix and = or :
// separators are accepted, and short and long value names both work.
TEST(PropertyLookup, LooseNamesAndForms) {
  const LookupCase cases[] = {
      {"Lu", "gc=Lu", false, 'A', 'a'},
      {"Uppercase_Letter", "gc=Lu", false, 0x391, 0x3B1},
      {"uppercase letter", "gc=Lu", false, 'Z', '1'},
      {"gc=Lu", "gc=Lu", false, 'A', 'a'},
      {"General_Category:Lu", "gc=Lu", false, 'A', 'a'},
      {"IsLu", "gc=Lu", false, 'A', 'a'},
      {"L&", "gc=LC", false, 0x1C5, 0x2B0},
      {"L", "gc=L", false, 0x2B0, '1'},
      {"Greek", "sc=Greek", false, 0x3B1, 'a'},
      {"sc=Grek", "sc=Greek", false, 0x3B1, 'a'},
      {"Script=Greek", "sc=Greek", false, 0x1F00, 'a'},
      {"Adlam", "sc=Adlam", false, 0x1E900, 'a'},
      {"scx=Deva", "scx=Devanagari", false, 0x1CD1, 'a'},  // a Vedic sign used with Devanagari
      {"Script_Extensions=Greek", "scx=Greek", false, 0x3B1, 0x1CD1},
      {"sc=Deva", "sc=Devanagari", false, 0x915, 0x1CD1},
      {"InGreek", "blk=Greek_And_Coptic", false, 0x3B1, 0x1F00},
      {"Block: Basic Latin", "blk=Basic_Latin", false, 'a', 0xE9},
      {"Alpha", "Alphabetic", false, 0x5D0, '1'},
      {"IsAlpha", "Alphabetic", false, 'a', '1'},
      {"White_Space", "White_Space", false, 0x2028, 'a'},
      {"Alphabetic=No", "Alphabetic", true, 'a', '1'},
      {"XPosixSpace", "XPosixSpace", false, 0x85, 'a'},
      {"XPosixDigit", "XPosixDigit", false, 0x663, 'a'},
      {"PosixDigit", "PosixDigit", false, '7', 0x663},
      {"Word", "XPosixWord", false, '_', '-'},
      {"XPosixPunct", "XPosixPunct", false, '$', 'a'},
      {"XPosixGraph", "XPosixGraph", false, 0x4E00, ' '},
      {"XPosixPrint", "XPosixPrint", false, ' ', '\n'},
      {"XPosixBlank", "XPosixBlank", false, '\t', '\n'},
      {"VertSpace", "VertSpace", false, 0x2029, ' '},
      {"ID_Start", "ID_Start", false, 0x4E00, '1'},
      {"ID_Continue", "ID_Continue", false, '1', '-'},
      {"Assigned", "Assigned", false, 'a', 0x378},
      {"Any", "Any", false, 0x10FFFF, 0x110000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded with the opposite of the expected value, so the check proves lookup writes the flag
    // rather than leaving it alone.
    bool inverted = !c.inverted;
    const UniProp* p = Zest_uniprop_lookup(c.name, std::strlen(c.name), &inverted);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, c.canonical);
    EXPECT_EQ(inverted, c.inverted);
    // Membership is tested against the base set: for Alphabetic=No, 'a' is still a member and the
    // inversion only comes back in the flag.
    EXPECT_TRUE(Zest_uniprop_contains(p, c.member));
    EXPECT_FALSE(Zest_uniprop_contains(p, c.non_member));
  }
  // Unknown values, the empty name and a bare Is all fail, as does the 1000-character name below.
  for (const char* unknown : {"NoSuchProperty", "gc=Xx", "Alphabetic=Maybe", "", "Is"}) {
    EXPECT_EQ(Zest_uniprop_lookup(unknown, std::strlen(unknown), nullptr), nullptr) << unknown;
  }
  const std::string huge(1000, 'a');
  EXPECT_EQ(Zest_uniprop_lookup(huge.data(), huge.size(), nullptr), nullptr);
}

// Unassigned and out-of-range code points get Cn, and the unassigned one gets the Unknown script.
TEST(PropertyValues, CategoryScriptAndClasses) {
  EXPECT_STREQ(Zest_unicode_general_category('A'), "Lu");
  EXPECT_STREQ(Zest_unicode_general_category(0xAC01), "Lo");
  EXPECT_STREQ(Zest_unicode_general_category(0xD800), "Cs");
  EXPECT_STREQ(Zest_unicode_general_category(0x378), "Cn");
  EXPECT_STREQ(Zest_unicode_general_category(0x110000), "Cn");
  EXPECT_STREQ(Zest_unicode_script('a'), "Latin");
  EXPECT_STREQ(Zest_unicode_script(0x3B1), "Greek");
  EXPECT_STREQ(Zest_unicode_script(' '), "Common");
  EXPECT_STREQ(Zest_unicode_script(0x378), "Unknown");

  // The class tests reach beyond ASCII, as the word and xdigit cases above 0xFF show.
  EXPECT_TRUE(Zest__is_uni_FOO(CharClass::word, 0x4E00));
  EXPECT_FALSE(Zest__is_uni_FOO(CharClass::word, ' '));
  EXPECT_TRUE(Zest__is_uni_FOO(CharClass::xdigit, 0xFF21));
  // The idstart, idcont and mark checks each read one UTF-8 character from the start of the bytes.
  const std::string han = "\xE4\xB8\x80", combining = "\xCC\x81";
  EXPECT_TRUE(Zest__is_utf8_idstart(u8(han)));
  EXPECT_TRUE(Zest__is_utf8_idstart(u8("_")));
  EXPECT_FALSE(Zest__is_utf8_idstart(u8("1")));
  EXPECT_TRUE(Zest__is_utf8_idcont(u8("1")));
  EXPECT_TRUE(Zest__is_utf8_mark(u8(combining)));
  EXPECT_FALSE(Zest__is_utf8_mark(u8("a")));
}

// Collects the list text by appending every piece the callback receives to the string passed as
// context.
std::string list_text(const UniMap& map) {
  std::string out;
  Zest_unimap_list(
      map,
      [](void* ctx, const char* text, size_t len) {
        static_cast<std::string*>(ctx)->append(text, len);
      },
      &out);
  return out;
}

TEST(CodePointMap, BooleanAndCaseMaps) {
  UniMap map;
  ASSERT_TRUE(Zest_unimap_lookup("PosixXDigit", 11, &map));
  EXPECT_EQ(map.kind, UniMap::Kind::boolean);
  EXPECT_STREQ(Zest_unimap_type(map), "Bool");
  EXPECT_EQ(Zest_unimap_bits(map), 1u);
  // Boolean list text gives one line per range: start and end in four-digit hex, separated by a
  // tab.
  EXPECT_EQ(list_text(map), "0030\t0039\n0041\t0046\n0061\t0066\n");
  EXPECT_EQ(Zest_unimap_value(map, 'b'), 1u);
  EXPECT_EQ(Zest_unimap_value(map, 'g'), 0u);
  ASSERT_TRUE(Zest_unimap_lookup("ASCII=No", 8, &map));
  // =No is kept as a flag on the map rather than as another set, and unimap_value applies it.
  EXPECT_TRUE(map.invert);
  EXPECT_EQ(Zest_unimap_value(map, 0xE9), 1u);

  ASSERT_TRUE(Zest_unimap_lookup("ToLc", 4, &map));
  EXPECT_EQ(map.kind, UniMap::Kind::case_map);
  EXPECT_STREQ(Zest_unimap_type(map), "ToLc");
  // A case map stores 32-bit values, and 0 again means the code point is unchanged.
  EXPECT_EQ(Zest_unimap_bits(map), 32u);
  EXPECT_EQ(Zest_unimap_value(map, 'A'), UV('a'));
  EXPECT_EQ(Zest_unimap_value(map, 'a'), 0u);
  const std::string lower = list_text(map);
  // Case-map lines add a third column, the mapped value of the range's start. A single code point
  // leaves the end column empty, which gives two tabs.
  EXPECT_TRUE(lower.starts_with("0041\t005A\t0061\n00C0\t00D6\t00E0\n")) << lower.substr(0, 60);
  EXPECT_NE(lower.find("\n0130\t\t0069\n"), std::string::npos);

  ASSERT_TRUE(Zest_unimap_lookup("ToUc", 4, &map));
  std::vector<std::pair<std::string, std::string>> specials;
  // Specials arrive through a callback as key and value byte spans, stored here as pairs. The
  // check only needs one pair to be sharp s to "SS".
  Zest_unimap_specials(
      map,
      [](void* ctx, const U8* k, size_t kl, const U8* v, size_t vl) {
        static_cast<decltype(specials)*>(ctx)->emplace_back(
            std::string(reinterpret_cast<const char*>(k), kl),
            std::string(reinterpret_cast<const char*>(v), vl));
      },
      &specials);
  EXPECT_NE(std::find(specials.begin(), specials.end(),
                      std::make_pair(bytes({0xC3, 0x9F}), std::string("SS"))),
            specials.end());
  EXPECT_FALSE(Zest_unimap_lookup("ToXx", 4, &map));
}

}  // namespace

namespace {

// Builds a swatch of span entries from start, bits wide, then reads each entry back. none fills
// entries no line covers, and invert flips the one-bit results.
std::vector<UV> swatch_values(const std::string& list, unsigned bits, UV none, bool invert,
                              UV start, size_t span) {
  std::vector<U8> swatch(span * bits / 8 + 1);
  Utf8Message err;
  EXPECT_TRUE(Zest_swatch_build(list.data(), list.size(), bits, none, invert, start, span,
                                swatch.data(), &err))
      << err.text;
  std::vector<UV> values;
  for (size_t i = 0; i < span; ++i) {
    UV v = 0;
    EXPECT_TRUE(Zest_swatch_value(swatch.data(), swatch.size(), bits, span, i, nullptr, &v, &err));
    values.push_back(v);
  }
  return values;
}

TEST(Swatch, BuiltFromListText) {
  // The list mixes ranges with values, a single point with an empty end, a trailing comment, a
  // blank line and a range with no value.
  const std::string list = "0041\t0043\t0061\n0045\t\t0065  # a comment\n\n0047\t0048\n";
  // With wide entries a range maps its start to the value and each later code point to one more,
  // so 0x41 to 0x43 give a, b, c. The valueless range reads 0.
  EXPECT_EQ(swatch_values(list, 32, 0, false, 0x40, 10),
            (std::vector<UV>{0, 'a', 'b', 'c', 0, 'e', 0, 0, 0, 0}));
  // 0x44 and 0x46 are covered by no line, so they take the none value 7.
  EXPECT_EQ(swatch_values(list, 16, 7, false, 0x44, 3), (std::vector<UV>{7, 'e', 7}));
  EXPECT_EQ(swatch_values(list, 8, 0, false, 0x47, 2), (std::vector<UV>{0, 0}));
  // With one bit every listed code point gives 1, whether its range had a value or not.
  EXPECT_EQ(swatch_values(list, 1, 0, false, 0x40, 10),
            (std::vector<UV>{0, 1, 1, 1, 0, 1, 0, 1, 1, 0}));
  EXPECT_EQ(swatch_values(list, 1, 0, true, 0x40, 10),
            (std::vector<UV>{1, 0, 0, 0, 1, 0, 1, 0, 0, 1}));

  // The generated case map, read back through its own text.
  UniMap map;
  ASSERT_TRUE(Zest_unimap_lookup("ToUc", 4, &map));
  std::string text = list_text(map);
  // Rebuilding from the map's own text and comparing against unimap_value over 64 code points
  // checks that the text and the lookup agree.
  const std::vector<UV> greek = swatch_values(text, 32, 0, false, 0x3B0, 64);
  for (UV cp = 0x3B0; cp < 0x3F0; ++cp)
    EXPECT_EQ(greek[cp - 0x3B0], Zest_unimap_value(map, cp)) << std::hex << cp;
}

TEST(Swatch, Failures) {
  Utf8Message err;
  U8 out[8];
  // A width of 4 fails with a panic message even when there is no text.
  EXPECT_FALSE(Zest_swatch_build("", 0, 4, 0, false, 0, 8, out, &err));
  EXPECT_STREQ(err.text, "panic: swatch_get doesn't expect bits 4");
  for (const char* bad : {"zz\n", "0041\t0040\n", "0041\t0042\t0061 junk\n", "123456789\n"}) {
    EXPECT_FALSE(Zest_swatch_build(bad, std::strlen(bad), 8, 0, false, 0, 8, out, &err)) << bad;
    EXPECT_STREQ(err.text, "Malformed property definition at line 1");
  }
  UV v;
  // The reader checks the width first, then whether the buffer length suits needents entries: 2
  // bytes cannot hold 64 eight-bit entries.
  EXPECT_FALSE(Zest_swatch_value(out, 8, 12, 64, 0, nullptr, &v, &err));
  EXPECT_STREQ(err.text,
               "panic: swash_fetch got swatch of unexpected bit width, slen=8, needents=64");
  EXPECT_FALSE(Zest_swatch_value(out, 2, 8, 64, 0, nullptr, &v, &err));
  EXPECT_TRUE(std::string(err.text).starts_with("panic: swash_fetch got improper swatch, svp="));
  EXPECT_TRUE(std::string(err.text).ends_with(", slen=2, needents=64"));
}

}  // namespace

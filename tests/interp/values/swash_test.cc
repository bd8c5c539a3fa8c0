// Code-point maps on values: the SWASHNEW hash, lookups of byte and UTF-8
// characters through swatches, program-defined lists, unknown names, and
// the last-swatch cache outliving no map.
#include <string>

#include "interp_fixture.h"
#include "runtime/stacks.h"
#include "values/hv.h"
#include "values/swash.h"
#include "values/universal.h"

using Swash = InterpTest;

namespace {

// Reads the first character of a UTF-8 C string through the map. The true argument makes the
// pointer be read as UTF-8, unlike the single-byte call made with false further down.
UV lookup(SV* swash, const char* utf8) { return Zest_swash_fetch(swash, reinterpret_cast<const U8*>(utf8), true); }

}  // namespace

TEST_F(Swash, BooleanPropertyLookups) {
  // Made mortal, so the map goes away with the temporaries rather than by an explicit decrement in
  // the test.
  SV* alpha = Zest_sv_2mortal(Zest_swash_init("utf8", "Alpha", &ZS_sv_undef, 1, 0));
  struct Case {
    const char* utf8;
    UV expect;
  };
  // Each entry pairs a UTF-8 character with the bit the Alpha map should give it. The 0 cases
  // include a digit and the multiplication sign.
  const Case cases[] = {
      {"a", 1}, {"1", 0}, {"\xc3\xa9", 1}, {"\xc3\x97", 0},  // e acute, multiplication sign
      {"\xce\xb1", 1}, {"\xe2\x82\xac", 0}, {"\xe4\xb8\x80", 1}, {"\xf0\x9f\x98\x80", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup(alpha, c.utf8), c.expect) << c.utf8;
  const U8 latin1 = 0xE9;
  // With false the pointer is one byte string character, not UTF-8, so the lone byte 0xE9 is
  // looked up directly and still gives 1.
  EXPECT_EQ(Zest_swash_fetch(alpha, &latin1, false), 1u) << "a byte string's character";
  HV* hv = static_cast<HV*>(SvRV(alpha));
  EXPECT_NE(Zest_hv_fetch(hv, "", 0, false), nullptr) << "the Latin-1 swatch is kept in the map";
  // BITS holds the width of each stored value, and a boolean property stores one bit per code
  // point.
  EXPECT_EQ(string_of(*Zest_hv_fetch(hv, "BITS", 4, false)), "1");

  // The =No form inverts the set, so each answer flips relative to Alpha.
  SV* not_alpha = Zest_sv_2mortal(Zest_swash_init("utf8", "Alpha=No", &ZS_sv_undef, 1, 0));
  EXPECT_EQ(lookup(not_alpha, "a"), 0u);
  EXPECT_EQ(lookup(not_alpha, "1"), 1u);
}

TEST_F(Swash, CaseMapsGiveSimpleMappingsAndSpecials) {
  // Through a case map a lookup returns the target code point instead of a membership bit.
  SV* upper = Zest_sv_2mortal(Zest_swash_init("utf8", "ToUc", &ZS_sv_undef, 4, 0));
  EXPECT_EQ(lookup(upper, "a"), 0x41u);
  EXPECT_EQ(lookup(upper, "\xce\xb1"), 0x391u);
  EXPECT_EQ(lookup(upper, "A"), 0u) << "0: maps to itself";
  HV* hv = static_cast<HV*>(SvRV(upper));
  // Results longer than one character, such as "SS", are not lookup values. They sit in a SPECIALS
  // hash keyed by the source character's UTF-8 bytes.
  SV** specials = Zest_hv_fetch(hv, "SPECIALS", 8, false);
  ASSERT_NE(specials, nullptr);
  SV** sharp_s = Zest_hv_fetch(static_cast<HV*>(SvRV(*specials)), "\xc3\x9f", -2, false);
  ASSERT_NE(sharp_s, nullptr);
  EXPECT_EQ(string_of(*sharp_s), "SS");
}

TEST_F(Swash, ProgramDefinedLists) {
  // List text has either a tab-separated start and end, or a single code point, on each line: here
  // A to Z plus 0x100.
  SV* list = mortal_pv("0041\t005A\n0100\n");
  U8 flags = 0;
  // Passing the text itself, not undef, makes the map program-defined, and the flags returned
  // through the pointer report it.
  SV* map = Zest__core_swash_init("utf8", "IsMine", list, 1, 0, &flags);
  EXPECT_TRUE(flags & SWASH_USER_DEFINED);
  EXPECT_EQ(lookup(map, "Q"), 1u);
  EXPECT_EQ(lookup(map, "q"), 0u);
  // A single-point line covers just that code point, so its neighbour gives 0.
  EXPECT_EQ(lookup(map, "\xc4\x80"), 1u);
  EXPECT_EQ(lookup(map, "\xc4\x81"), 0u);

  // Init accepts the malformed text. The error only appears when the first lookup parses it.
  SV* broken = Zest__core_swash_init("utf8", "IsBroken", mortal_pv("zz\n"), 1, 0, nullptr);
  // The failing lookup can leave scopes open. The depth is saved first so the loop after it can
  // leave every extra scope and keep the fixture's stack balanced.
  I32 scopes = ZS_scopestack_ix;
  std::string err = zest_stderr_of([](void* p) { lookup(static_cast<SV*>(p), "a"); }, broken);
  while (ZS_scopestack_ix > scopes) LEAVE;
  EXPECT_NE(err.find("Malformed property definition"), std::string::npos) << err;
}

TEST_F(Swash, UnknownNames) {
  // With SWASH_NULL_IF_UNKNOWN an unknown name gives null. Without flags, the same call reports
  // the name on stderr.
  U8 flags = SWASH_NULL_IF_UNKNOWN;
  EXPECT_EQ(Zest__core_swash_init("utf8", "NoSuchProperty", &ZS_sv_undef, 1, 0, &flags), nullptr);
  std::string err =
      zest_stderr_of([](void*) { Zest__core_swash_init("utf8", "NoSuchProperty", &ZS_sv_undef, 1, 0, nullptr); }, nullptr);
  EXPECT_NE(err.find("Can't find Unicode property definition \"NoSuchProperty\""), std::string::npos) << err;
}

TEST_F(Swash, FreedMapsLeaveNoCachedSwatch) {
  // Not mortal, so the test decides exactly when the last reference goes.
  SV* digits = Zest_swashnew("Digit", 5, nullptr, 1, 0);
  EXPECT_EQ(lookup(digits, "7"), 1u);
  // A lookup records this map's hash as the last-used swatch cache.
  EXPECT_EQ(ZS_last_swash_hv, SvRV(digits));
  SvREFCNT_dec(digits);
  // Dropping the last reference clears that pointer, so no later lookup finds the freed hash.
  EXPECT_EQ(ZS_last_swash_hv, nullptr);
  SV* space = Zest_sv_2mortal(Zest_swash_init("utf8", "Space", &ZS_sv_undef, 1, 0));
  // A different map used right after the free answers from its own data.
  EXPECT_EQ(lookup(space, "7"), 0u);
  EXPECT_EQ(lookup(space, " "), 1u);
}

namespace {

// Native subs standing for a program's "Is..." property definitions; each
// returns its definition text.
template <const char* kText>
void define_as(CV*) {
  // Each instantiation returns its template string as a new mortal scalar, the definition text
  // that the property code then parses.
  NativeArgs call = Zest_native_args();
  Zest_native_return(call, Zest_sv_2mortal(Zest_newSVpv(kText, 0)));
}
constexpr char kVowels[] = "0061\n0065\n0069\n006F\n0075\n";
// A leading + adds another property's set, and a tab-separated pair adds a range.
constexpr char kVowelsAndDigits[] = "+utf8::IsVowel\n0030\t0039\n";
// A leading - removes a set, giving Alpha minus IsVowel.
constexpr char kConsonants[] = "+utf8::Alpha\n-main::IsVowel\n";
// & intersects with the following set, so only the a-z letters that are also vowels remain.
constexpr char kLowerVowels[] = "0061\t007A\n&IsVowel\n";
// ! takes the complement of the named set.
constexpr char kNotAlpha[] = "!utf8::Alpha\n";
// The definition refers to its own name, for the recursion test.
constexpr char kLoop[] = "+main::IsLoop\n";

}  // namespace

TEST_F(Swash, PropertiesDefinedBySubs) {
  // Registering native subs under these names lets init find a definition when no list text is
  // passed.
  Zest_newXS("main::IsVowel", define_as<kVowels>, "swash_test.cc");
  Zest_newXS("main::InVowelOrDigit", define_as<kVowelsAndDigits>, "swash_test.cc");
  Zest_newXS("main::IsConsonant", define_as<kConsonants>, "swash_test.cc");
  Zest_newXS("Other::IsLowerVowel", define_as<kLowerVowels>, "swash_test.cc");
  Zest_newXS("main::IsNotAlpha", define_as<kNotAlpha>, "swash_test.cc");
  struct Case {
    const char* property;
    const char* utf8;
    UV expect;
  };
  const Case cases[] = {
      {"IsVowel", "e", 1},         {"IsVowel", "b", 0},         {"main::IsVowel", "u", 1},
      {"InVowelOrDigit", "7", 1},  {"InVowelOrDigit", "a", 1},  {"InVowelOrDigit", "x", 0},
      {"IsConsonant", "b", 1},     {"IsConsonant", "a", 0},     {"IsConsonant", "\xce\xb1", 1},
      {"Other::IsLowerVowel", "o", 1}, {"Other::IsLowerVowel", "p", 0}, {"Other::IsLowerVowel", "O", 0},
      {"IsNotAlpha", "1", 1},      {"IsNotAlpha", "z", 0},      {"IsNotAlpha", "\xe2\x82\xac", 1},
  };
  for (const Case& c : cases) {
    U8 flags = 0;
    // A null list makes init look up a sub for the name, and the flags still mark the map as
    // program-defined.
    SV* map = Zest__core_swash_init("utf8", c.property, nullptr, 1, 0, &flags);
    EXPECT_TRUE(flags & SWASH_USER_DEFINED) << c.property;
    EXPECT_EQ(lookup(map, c.utf8), c.expect) << c.property << " " << c.utf8;
  }
  U8 flags = SWASH_NULL_IF_UNKNOWN;
  EXPECT_EQ(Zest__core_swash_init("utf8", "IsUndefinedHere", nullptr, 1, 0, &flags), nullptr);
  EXPECT_EQ(Zest__core_swash_init("utf8", "Other::IsVowel", nullptr, 1, 0, &flags), nullptr)
      << "a qualified name looks only in its package";
}

TEST_F(Swash, SelfReferringPropertyFails) {
  Zest_newXS("main::IsLoop", define_as<kLoop>, "swash_test.cc");
  // Init succeeds. The cycle is only found when the lookup expands the definition.
  SV* loop = Zest__core_swash_init("utf8", "IsLoop", nullptr, 1, 0, nullptr);
  I32 scopes = ZS_scopestack_ix;
  std::string err = zest_stderr_of([](void* p) { lookup(static_cast<SV*>(p), "a"); }, loop);
  while (ZS_scopestack_ix > scopes) LEAVE;
  EXPECT_NE(err.find("Infinite recursion in user-defined property"), std::string::npos) << err;
}

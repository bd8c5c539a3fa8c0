// String/number conversions with their warnings, number formatting, truth,
// the magic increment and decrement, radix scanners.
#include <cmath>
#include <cstring>

#include "interp_fixture.h"
#include "runtime/errors.h"
#include "values/numeric.h"

using Convert = InterpTest;

namespace {

// One table row: input text, expected integer and floating results, and the exact standard error
// output.
struct NumericCase {
  const char* text;
  IV iv;
  NV nv;
  const char* warning;  // exact standard error, "" when none
};

// Kept at file scope so captureless lambdas given to zest_stderr_of can read the input and store
// the results.
SV* converted_sv;
IV converted_iv;
NV converted_nv;

}  // namespace

TEST_F(Convert, StringToNumberTable) {
  // Warnings are switched on so the non-numeric rows print their text.
  ZS_dowarn = G_WARN_ON;
  // Surrounding spaces are accepted; trailing junk, a hex prefix or an underscore ends the number
  // with a warning ("0x10" stops at 'x', giving 0); "0 but true" is exempt; control and high bytes
  // are shown as "^A" and "M-" forms.
  const NumericCase cases[] = {
      {"12", 12, 12.0, ""},
      {" 12 ", 12, 12.0, ""},
      {"12abc", 12, 12.0, "Argument \"12abc\" isn't numeric.\n"},
      {"0x10", 0, 0.0, "Argument \"0x10\" isn't numeric.\n"},
      {"1_000", 1, 1.0, "Argument \"1_000\" isn't numeric.\n"},
      {"0 but true", 0, 0.0, ""},
      {"-17", -17, -17.0, ""},
      {"+3", 3, 3.0, ""},
      {"1.5", 1, 1.5, ""},
      {".5", 0, 0.5, ""},
      {"1e3", 1000, 1000.0, ""},
      {"-2147483648", IV_MIN, -2147483648.0, ""},
      {"2147483647", IV_MAX, 2147483647.0, ""},
      {"", 0, 0.0, "Argument \"\" isn't numeric.\n"},
      {"abc", 0, 0.0, "Argument \"abc\" isn't numeric.\n"},
      {"a\nb\x01", 0, 0.0, "Argument \"a\\nb^A\" isn't numeric.\n"},
      {"\xe9t\xe9", 0, 0.0, "Argument \"M-itM-i\" isn't numeric.\n"},
  };
  for (const NumericCase& c : cases) {
    converted_sv = mortal_pv(c.text);
    std::string err = zest_stderr_of([](void*) { converted_iv = Zest_sv_2iv_flags(converted_sv, 0); }, nullptr);
    EXPECT_EQ(converted_iv, c.iv) << c.text;
    EXPECT_EQ(err, c.warning) << c.text;
    // A new value for the floating conversion, so it parses the plain string just as the integer
    // conversion did.
    converted_sv = mortal_pv(c.text);
    err = zest_stderr_of([](void*) { converted_nv = Zest_sv_2nv_flags(converted_sv, 0); }, nullptr);
    EXPECT_EQ(converted_nv, c.nv) << c.text;
    EXPECT_EQ(err, c.warning) << c.text;
  }
}

TEST_F(Convert, LongArgumentIsShortenedInTheWarning) {
  ZS_dowarn = G_WARN_ON;
  converted_sv = mortal_pv("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
  std::string err = zest_stderr_of([](void*) { Zest_sv_2nv_flags(converted_sv, 0); }, nullptr);
  EXPECT_EQ(err, "Argument \"" + std::string(56, 'x') + "...\" isn't numeric.\n");
}

TEST_F(Convert, NoWarningWithoutWarningsEnabled) {
  // The same text as a warning row gives 12 silently when ZS_dowarn is not set.
  converted_sv = mortal_pv("12abc");
  std::string err = zest_stderr_of([](void*) { converted_iv = Zest_sv_2iv_flags(converted_sv, 0); }, nullptr);
  EXPECT_EQ(converted_iv, 12);
  EXPECT_EQ(err, "");
}

TEST_F(Convert, ThirtyTwoBitEdges) {
  // IV and UV are 32 bits here. 2^32 is one past UV_MAX: the float is exact, the unsigned view
  // saturates to 4294967295 and is not marked public.
  SV* big = mortal_pv("4294967296");
  EXPECT_EQ(Zest_sv_2nv_flags(big, 0), 4294967296.0);
  EXPECT_EQ(Zest_sv_2uv_flags(big, 0), 4294967295u);
  EXPECT_TRUE(SvIsUV(big));
  EXPECT_FALSE(SvIOK(big)) << "the integer view is an approximation";

  SV* fits = mortal_pv("4294967295");
  EXPECT_EQ(Zest_sv_2uv_flags(fits, 0), 4294967295u);
  EXPECT_TRUE(SvIOK(fits) && SvIsUV(fits));
  // UV_MAX read as an IV has the same bits, which give -1.
  EXPECT_EQ(Zest_sv_2iv_flags(fits, 0), -1) << "an unsigned value reinterpreted";

  // One below IV_MIN: the integer clamps to IV_MIN with only the private flag, while the NV keeps
  // -2147483649 exactly.
  SV* low = mortal_pv("-2147483649");
  EXPECT_EQ(Zest_sv_2iv_flags(low, 0), IV_MIN);
  EXPECT_TRUE(SvIOKp(low));
  EXPECT_FALSE(SvIOK(low)) << "the integer is private only";
  EXPECT_TRUE(SvNOK(low));
  EXPECT_EQ(SvNVX(low), -2147483649.0);

  // In range, casts truncate toward zero; -1.9 as UV wraps to 4294967295. 3e9 fits a UV, so its IV
  // is those bits; 5e9 saturates to UV_MAX, whose IV bits are -1; -5e9 saturates to IV_MIN,
  // 2147483648 as a UV; NaN gives 0.
  struct Cast {
    NV nv;
    IV iv;
    UV uv;
  } casts[] = {
      {1.9, 1, 1},
      {-1.9, -1, 4294967295u},
      {3e9, static_cast<IV>(3000000000u), 3000000000u},
      {5e9, -1, 4294967295u},
      {-5e9, IV_MIN, 2147483648u},
      {NAN, 0, 0},
  };
  for (const Cast& c : casts) {
    EXPECT_EQ(Zest_cast_iv(c.nv), c.iv) << c.nv;
    EXPECT_EQ(Zest_cast_uv(c.nv), c.uv) << c.nv;
  }
}

// Output follows %.15g: 0.1+0.2 rounds to 0.3, 1/3 shows fifteen 3s, 1e15 needs a sixteenth digit
// and switches to exponent form while the 15-digit 123456789012345 prints whole. Negative zero
// prints "0", infinities and NaN print as words.
TEST_F(Convert, NumberToStringUsesFifteenDigits) {
  struct Case {
    NV nv;
    const char* text;
  } cases[] = {
      {0.1 + 0.2, "0.3"},
      {1e21, "1e+21"},
      {1.0 / 3.0, "0.333333333333333"},
      {0.0, "0"},
      {-0.0, "0"},
      {1e15, "1e+15"},
      {123456789012345.0, "123456789012345"},
      {-1.5, "-1.5"},
      {0.0001, "0.0001"},
      {HUGE_VAL, "Inf"},
      {-HUGE_VAL, "-Inf"},
      {NAN, "NaN"},
  };
  for (const Case& c : cases) {
    SV* sv = Zest_sv_2mortal(Zest_newSVnv(c.nv));
    EXPECT_EQ(string_of(sv), c.text) << c.nv;
    // After string_of the value also carries its string form.
    EXPECT_TRUE(SvPOK(sv)) << "the string form is cached";
  }
  struct IntCase {
    IV iv;
    const char* text;
  } ints[] = {{0, "0"}, {-1, "-1"}, {IV_MIN, "-2147483648"}, {IV_MAX, "2147483647"}};
  for (const IntCase& c : ints) EXPECT_EQ(string_of(Zest_sv_2mortal(Zest_newSViv(c.iv))), c.text);
  EXPECT_EQ(string_of(Zest_sv_2mortal(Zest_newSVuv(4294967295u))), "4294967295");
}

// Infinity and NaN words are recognised in any case and with a sign, as are the "1.#INF" and
// "1.#IND" spellings, a q suffix and a hex payload in parentheses. "-nan" gets no NEG flag, and an
// empty payload "nan(0x)" gives 0.
TEST_F(Convert, InfinityAndNanParse) {
  struct Case {
    const char* text;
    int flags;
  } cases[] = {
      {"Inf", IS_NUMBER_INFINITY | IS_NUMBER_NOT_INT},
      {"-inf", IS_NUMBER_INFINITY | IS_NUMBER_NOT_INT | IS_NUMBER_NEG},
      {"Infinity", IS_NUMBER_INFINITY | IS_NUMBER_NOT_INT},
      {"nan", IS_NUMBER_NAN | IS_NUMBER_NOT_INT},
      {"-nan", IS_NUMBER_NAN | IS_NUMBER_NOT_INT},
      {"1.#INF", IS_NUMBER_INFINITY | IS_NUMBER_NOT_INT},
      {"1.#IND", IS_NUMBER_NAN | IS_NUMBER_NOT_INT},
      {"nanq", IS_NUMBER_NAN | IS_NUMBER_NOT_INT},
      {"nan(0x1f)", IS_NUMBER_NAN | IS_NUMBER_NOT_INT},
      {"nan(0x)", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Zest_grok_number(c.text, strlen(c.text), nullptr), c.flags) << c.text;
  EXPECT_TRUE(std::isinf(Zest_sv_2nv_flags(mortal_pv("Inf"), 0)));
  EXPECT_LT(Zest_sv_2nv_flags(mortal_pv("-inf"), 0), 0);
  EXPECT_TRUE(std::isnan(Zest_sv_2nv_flags(mortal_pv("nan"), 0)));
  EXPECT_TRUE(std::isinf(Zest_sv_2nv_flags(mortal_pv("1.#INF"), 0)));
}

// Integers report IN_UV with the value stored; above UV_MAX only the GREATER flag comes back;
// "1.25" keeps its integer part 1 with NOT_INT; exponent forms lose IN_UV; incomplete text gives
// 0.
TEST_F(Convert, GrokNumberFlags) {
  struct Case {
    const char* text;
    int flags;
    UV value;
  } cases[] = {
      {"42", IS_NUMBER_IN_UV, 42},
      {"4294967295", IS_NUMBER_IN_UV, 4294967295u},
      {"4294967296", IS_NUMBER_GREATER_THAN_UV_MAX, 0},
      {"-7", IS_NUMBER_IN_UV | IS_NUMBER_NEG, 7},
      {"1.25", IS_NUMBER_IN_UV | IS_NUMBER_NOT_INT, 1},
      {"1e5", IS_NUMBER_NOT_INT, 0},
      {"-1e5", IS_NUMBER_NOT_INT | IS_NUMBER_NEG, 0},
      {"1e", 0, 0},
      {".", 0, 0},
      {"  ", 0, 0},
  };
  for (const Case& c : cases) {
    UV value = 0;
    EXPECT_EQ(Zest_grok_number(c.text, strlen(c.text), &value), c.flags) << c.text;
    // The value is checked only for rows whose flags include IS_NUMBER_IN_UV.
    if (c.flags & IS_NUMBER_IN_UV) EXPECT_EQ(value, c.value) << c.text;
  }
  // With GROK_SCAN_TRAILING, "12abc" is accepted as 12 plus the TRAILING flag instead of giving 0.
  EXPECT_EQ(Zest_grok_number_flags("12abc", 5, nullptr, GROK_SCAN_TRAILING), IS_NUMBER_IN_UV | IS_NUMBER_TRAILING);
}

TEST_F(Convert, DecimalParsingIsCorrectlyRounded) {
  const char* texts[] = {"0.1", "0.3", "2.5e-3", "123456789.123456789", "1e300", "17.5e1", "3.14159265358979"};
  // Zest_my_atof must give the same double as the C library's strtod for each text.
  for (const char* t : texts) EXPECT_EQ(Zest_my_atof(t), strtod(t, nullptr)) << t;
}

TEST_F(Convert, TruthTable) {
  struct Case {
    const char* text;
    bool truth;
  } cases[] = {{"", false}, {"0", false}, {"0.0", true}, {"00", true}, {"1", true}, {" ", true}, {"0 but true", true}};
  // Among strings only "" and "0" are false; "0.0", "00" and " " are true.
  for (const Case& c : cases) EXPECT_EQ(SvTRUE(mortal_pv(c.text)), c.truth) << '"' << c.text << '"';
  EXPECT_FALSE(SvTRUE(Zest_sv_newmortal()));
  EXPECT_FALSE(SvTRUE(Zest_sv_2mortal(Zest_newSViv(0))));
  EXPECT_TRUE(SvTRUE(Zest_sv_2mortal(Zest_newSViv(-1))));
  EXPECT_FALSE(SvTRUE(Zest_sv_2mortal(Zest_newSVnv(0.0))));
  // A NaN is true, as is a reference even to 0.
  EXPECT_TRUE(SvTRUE(Zest_sv_2mortal(Zest_newSVnv(NAN))));
  EXPECT_TRUE(SvTRUE(Zest_sv_2mortal(Zest_newRV_noinc(Zest_newSViv(0)))));
}

// An undefined value used as an integer gives 0 and warns; the string conversion warns as well.
TEST_F(Convert, UndefinedValuesWarnWhenUsed) {
  ZS_dowarn = G_WARN_ON;
  converted_sv = Zest_sv_newmortal();
  std::string err = zest_stderr_of([](void*) { converted_iv = Zest_sv_2iv_flags(converted_sv, 0); }, nullptr);
  EXPECT_EQ(converted_iv, 0);
  EXPECT_EQ(err, "Use of uninitialized value.\n");
  converted_sv = Zest_sv_newmortal();
  err = zest_stderr_of([](void*) { Zest_sv_2pv_flags(converted_sv, nullptr, 0); }, nullptr);
  EXPECT_EQ(err, "Use of uninitialized value.\n");
}

// Letters-then-digits strings step each place within its class (z→a, Z→A, 9→0) and carry left; a
// carry off the left end adds a character of the leftmost class ("zz"→"aaa", "Zz"→"AAa",
// "zZ9"→"aaA0"). Numeric text steps as a number, and "" becomes "1".
TEST_F(Convert, MagicIncrement) {
  struct Case {
    const char* before;
    const char* after;
  } cases[] = {
      {"Az", "Ba"}, {"zz", "aaa"}, {"a9", "b0"}, {"zZ9", "aaA0"}, {"99", "100"},
      {"Zz", "AAa"}, {"a", "b"},   {"9", "10"},  {"", "1"},       {"1.5", "2.5"},
  };
  for (const Case& c : cases) {
    SV* sv = mortal_pv(c.before);
    Zest_sv_inc(sv);
    EXPECT_EQ(string_of(sv), c.after) << c.before;
  }
}

TEST_F(Convert, IncrementOfNonNumberWarns) {
  ZS_dowarn = G_WARN_ON;
  // "a-1" fits neither pattern, so it counts as 0 and becomes 1.
  converted_sv = mortal_pv("a-1");
  std::string err = zest_stderr_of([](void*) { Zest_sv_inc(converted_sv); }, nullptr);
  EXPECT_EQ(err, "Argument \"a-1\" treated as 0 in increment (++).\n");
  EXPECT_EQ(string_of(converted_sv), "1");
}

// Past IV_MAX the value moves to UV 2147483648, past UV_MAX to the NV 4294967296, and below IV_MIN
// to the NV -2147483649. UV 0 minus 1 is IV -1, and UV 2147483648 minus 1 goes back to a signed
// IV_MAX.
TEST_F(Convert, IncrementAndDecrementAtIntegerEdges) {
  SV* sv = Zest_sv_2mortal(Zest_newSViv(IV_MAX));
  Zest_sv_inc(sv);
  EXPECT_TRUE(SvIsUV(sv));
  EXPECT_EQ(SvUVX(sv), 2147483648u);
  Zest_sv_setuv(sv, UV_MAX);
  Zest_sv_inc(sv);
  EXPECT_TRUE(SvNOK(sv));
  EXPECT_EQ(SvNVX(sv), 4294967296.0);
  Zest_sv_setiv(sv, IV_MIN);
  Zest_sv_dec(sv);
  EXPECT_TRUE(SvNOK(sv));
  EXPECT_EQ(SvNVX(sv), -2147483649.0);
  Zest_sv_setuv(sv, 0);
  Zest_sv_dec(sv);
  EXPECT_EQ(SvIVX(sv), -1);
  Zest_sv_setuv(sv, 2147483648u);
  Zest_sv_dec(sv);
  EXPECT_EQ(SvIV(sv), IV_MAX);
  EXPECT_FALSE(SvIsUV(sv));
  // Decrement is numeric only: "" and "aa" both count as 0 and give -1.
  Zest_sv_setpvn(sv, "", 0);
  Zest_sv_dec(sv);
  EXPECT_EQ(SvIV(sv), -1);
  Zest_sv_setpvn(sv, "aa", 2);
  Zest_sv_dec(sv);
  EXPECT_EQ(string_of(sv), "-1") << "decrement has no string magic";
}

TEST_F(Convert, IncrementOfReadOnlyValueFails) {
  std::string err = zest_stderr_of([](void*) { Zest_sv_inc(&ZS_sv_yes); }, nullptr);
  EXPECT_EQ(err, "Modification of a read-only value attempted.\n");
}

TEST_F(Convert, LostPrecisionWarning) {
  ZS_dowarn = G_WARN_ON;
  // The value is 2^54; a double above 2^53 cannot change by adding 1, so the increment warns and
  // prints the value with six decimals.
  converted_sv = Zest_sv_2mortal(Zest_newSVnv(9007199254740992.0 * 2));
  std::string err = zest_stderr_of([](void*) { Zest_sv_inc(converted_sv); }, nullptr);
  EXPECT_EQ(err, "Lost precision when incrementing 18014398509481984.000000 by 1.\n");
}

TEST_F(Convert, HexOverflowWarnsTwice) {
  ZS_dowarn = G_WARN_ON;
  // Statics so the captureless lambda can hand back its results.
  static NV rest;
  static UV value;
  static I32 flags;
  std::string err = zest_stderr_of(
      [](void*) {
        // The 11 bytes include the "0x" prefix; 0x1ffffffff is 2^33 - 1. The return saturates at
        // UV_MAX, the exact 8589934591 goes to rest and GROKF_GREATER_THAN_UV_MAX is set.
        STRLEN len = 11;
        flags = 0;
        value = Zest_grok_hex("0x1ffffffff", &len, &flags, &rest);
      },
      nullptr);
  EXPECT_EQ(err,
            "Integer overflow in hexadecimal number.\n"
            "Hexadecimal number > 0xffffffff non-portable.\n");
  EXPECT_EQ(value, 4294967295u);
  EXPECT_EQ(rest, 8589934591.0);
  EXPECT_TRUE(flags & GROKF_GREATER_THAN_UV_MAX);
}

TEST_F(Convert, RadixScanners) {
  STRLEN len;
  // Underscores between digits are skipped, and the binary scanner accepts a "0b" prefix: "0b1_01"
  // is 101 in binary, which is 5.
  EXPECT_EQ(Zest_scan_hex("ff_ff", 5, &len), 0xffffu);
  EXPECT_EQ(Zest_scan_oct("777", 3, &len), 0777u);
  EXPECT_EQ(Zest_scan_bin("0b1_01", 6, &len), 5u);
  ZS_dowarn = G_WARN_ON;
  std::string err = zest_stderr_of(
      [](void*) {
        STRLEN n = 3;
        I32 f = 0;
        Zest_grok_oct("178", &n, &f, nullptr);
      },
      nullptr);
  EXPECT_EQ(err, "Illegal octal digit '8' ignored.\n");
}

// Comparison gives -1, 0 or 1; a prefix sorts before its longer string.
TEST_F(Convert, StringComparison) {
  EXPECT_EQ(Zest_sv_cmp_flags(mortal_pv("abc"), mortal_pv("abd"), 0), -1);
  EXPECT_EQ(Zest_sv_cmp_flags(mortal_pv("ab"), mortal_pv("abc"), 0), -1);
  EXPECT_EQ(Zest_sv_cmp_flags(mortal_pv("b"), mortal_pv("abc"), 0), 1);
  EXPECT_EQ(Zest_sv_cmp_flags(mortal_pv("x"), mortal_pv("x"), 0), 0);
  EXPECT_TRUE(Zest_sv_eq_flags(mortal_pv("x"), mortal_pv("x"), 0));
  // A null value compares equal to the empty string.
  EXPECT_TRUE(Zest_sv_eq_flags(nullptr, mortal_pv(""), 0));
  SV* latin1 = mortal_pv("\xe9");
  SV* utf8 = Zest_sv_2mortal(Zest_newSVpvn_flags("\xc3\xa9", 2, SVf_UTF8));
  // A Latin-1 é and its UTF-8 form compare as the same character.
  EXPECT_TRUE(Zest_sv_eq_flags(latin1, utf8, 0));
  EXPECT_EQ(Zest_sv_cmp_flags(latin1, utf8, 0), 0);
}

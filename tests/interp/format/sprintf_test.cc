// The language's sprintf: directives, arguments, warnings and UTF-8.
#include <cmath>
#include <cstring>
#include <limits>

#include "compiler/op.h"
#include "compiler/opcodes.h"
#include "driver/util.h"
#include "format/sv_printf.h"
#include "runtime/errors.h"
#include "sprintf_support.h"
#include "values/hv.h"
#include "values/stash.h"

namespace {

// Used for both signs of infinity in the floating and integer conversion tests.
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST_F(Sprintf, IntegerDirectives) {
  // With %#, a zero in hex or binary gets no prefix, %#o of 8 gives "010", and %.0d of zero prints
  // no digits at all.
  EXPECT_EQ(sprintf_text("%#x|%#o|%#b|%.0d|", {iv(0), iv(8), iv(5), iv(0)}), "0|010|0b101||");
  EXPECT_EQ(sprintf_text("%#o|%#.0o|%#X|%#B", {iv(0), iv(0), iv(255), iv(5)}), "0|0|0XFF|0B101");
  // Values are 32-bit, so %u of -1 gives 4294967295. %D, %U and %O act as d, u and o, so %O of 8
  // gives "10".
  EXPECT_EQ(sprintf_text("%d|%i|%u|%D|%U|%O", {iv(-7), iv(7), iv(-1), iv(-3), iv(3), iv(8)}),
            "-7|7|4294967295|-3|3|10");
  // A precision turns the 0 flag off, so %08.3d pads with spaces: "     007". For a negative
  // value, the zero padding goes after the sign: "-0042".
  EXPECT_EQ(sprintf_text("%5d|%-5d|%05d|%+d|% d|%+ d|%.3d|%08.3d", {iv(42), iv(42), iv(-42), iv(1), iv(1), iv(1),
                                                                     iv(-7), iv(7)}),
            "   42|42   |-0042|+1| 1|+1|-007|     007");
  // h keeps 16 bits and hh keeps 8: 70000 - 65536 = 4464, 300 - 256 = 44, and 511 as %hhx gives
  // ff.
  EXPECT_EQ(sprintf_text("%hd|%hhd|%hu|%hhx|%ld|%zd|%jd|%td|%Vd", {iv(70000), iv(300), iv(-1), iv(511), iv(-1), iv(2),
                                                                    iv(3), iv(4), iv(5)}),
            "4464|44|65535|ff|-1|2|3|4|5");
  // Integers of values are 32-bit: the largest unsigned value and a float.
  EXPECT_EQ(sprintf_text("%u|%d|%x", {Zest_sv_2mortal(Zest_newSVuv(UV_MAX)), nv(-2.9), nv(1e10)}),
            "4294967295|-2|ffffffff");
}

TEST_F(Sprintf, StringsAndCharacters) {
  // %5.1s first cuts "xyz" to "x" and then pads it to width 5.
  EXPECT_EQ(sprintf_text("[%5s|%-5s|%.2s|%5.1s]", {pv("ab"), pv("ab"), pv("abc"), pv("xyz")}), "[   ab|ab   |ab|    x]");
  // Code 256 does not fit in a byte, so the target is upgraded to UTF-8 and U+0100 is stored as C4
  // 80.
  SprintfResult wide = run_sprintf("%c", {iv(256)});
  EXPECT_TRUE(wide.utf8);
  EXPECT_EQ(wide.text, "\xc4\x80");
  // Codes below 256 are written as single bytes, and the target stays a byte string.
  SprintfResult byte = run_sprintf("%c%c", {iv(0xe9), iv(65)});
  EXPECT_FALSE(byte.utf8);
  EXPECT_EQ(byte.text, "\xe9" "A");
  // Width and precision count characters of UTF-8 strings.
  SprintfResult cut = run_sprintf("%.2s|%4s|%-3s|", {utf8_pv("\xc4\x80" "bc"), utf8_pv("\xc4\x80"), utf8_pv("\xc4\x81")});
  EXPECT_TRUE(cut.utf8);
  // %.2s keeps two characters (three bytes), and %4s adds three spaces to a single two-byte
  // character.
  EXPECT_EQ(cut.text, "\xc4\x80" "b|   \xc4\x80|\xc4\x81  |");
  EXPECT_EQ(sprintf_text("%3c|%-3c|", {iv('x'), iv('y')}), "  x|y  |");
  // A negative code point gives U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(sprintf_text("%c", {iv(-1)}), "\xef\xbf\xbd");
}

TEST_F(Sprintf, Utf8TargetsAndArguments) {
  // A byte target is upgraded when a UTF-8 item arrives: the high byte
  // written before it becomes two bytes, and so does the text after it.
  SprintfResult upgraded = run_sprintf("\xe9%s\xe9", {utf8_pv("\xc4\x80")});
  EXPECT_TRUE(upgraded.utf8);
  EXPECT_EQ(upgraded.text, "\xc3\xa9\xc4\x80\xc3\xa9");
  // A UTF-8 format keeps its text and upgrades byte items.
  SprintfResult format = run_sprintf(utf8_pv("\xc4\x80%s%c"), {pv("\xe9"), iv(0xe9)});
  EXPECT_TRUE(format.utf8);
  // The byte E9 from %s and the code E9 from %c are both written as C3 A9 in the UTF-8 result.
  EXPECT_EQ(format.text, "\xc4\x80\xc3\xa9\xc3\xa9");
}

TEST_F(Sprintf, FloatingDirectives) {
  // Ties round to even: 0.5 gives 0, 1.5 gives 2 and 2.5 gives 2. The value -0.4 keeps its sign as
  // "-0". 0.49999999999999994, the largest double below one half, gives 0.
  EXPECT_EQ(sprintf_text("%.0f %.0f %.0f %.0f %.0f", {nv(0.5), nv(1.5), nv(2.5), nv(-0.4), nv(0.49999999999999994)}),
            "0 2 2 -0 0");
  // Ties on either side of 2^32 still round to even: 4294967295.5 gives 4294967296.
  EXPECT_EQ(sprintf_text("%.0f|%.0f|%.0f", {nv(4294967294.5), nv(4294967295.5), nv(-3.5)}),
            "4294967294|4294967296|-4");
  EXPECT_EQ(sprintf_text("%.2f|%e|%E|%g|%G|%F", {nv(3.14159), nv(12345.678), nv(0.5), nv(0.0001), nv(1e-10), nv(2)}),
            "3.14|1.234568e+04|5.000000E-01|0.0001|1E-10|2.000000");
  EXPECT_EQ(sprintf_text("%.15g|%.3g|%#.3g|%+.1f|%08.2f|%-8.2f|", {nv(0.1 + 0.2), nv(1234567), nv(1), nv(2),
                                                                   nv(-3.14159), nv(2.5)}),
            "0.3|1.23e+06|1.00|+2.0|-0003.14|2.50    |");
  // Inf and NaN print as words. The 0 flag pads them with spaces, as in "   Inf", and -NAN prints
  // without a sign.
  EXPECT_EQ(sprintf_text("%f|%f|%+f|%5.1f|%-6e|%06g", {nv(kInf), nv(-kInf), nv(kInf), nv(NAN), nv(-NAN), nv(kInf)}),
            "Inf|-Inf|+Inf|  NaN|NaN   |   Inf");
  EXPECT_EQ(sprintf_text("%Lf|%lf|%Vf", {nv(1.5), nv(2.5), nv(3.5)}), "1.500000|2.500000|3.500000");
  // Long precisions and huge values are exact.
  char expected[1024];
  // The C library supplies the expected text for the long exact expansions of 0.1, 1/3 and 1e300.
  snprintf(expected, sizeof expected, "%.60f|%.40e|%f|%#.3g", 0.1, 1.0 / 3, 1e300, 1e300);
  EXPECT_EQ(sprintf_text("%.60f|%.40e|%f|%#.3g", {nv(0.1), nv(1.0 / 3), nv(1e300), nv(1e300)}), expected);
}

TEST_F(Sprintf, HexadecimalFloats) {
  // 1.03125 is 0x1.08p+0, and that exact tie rounds down to the even digit, giving 0x1.0p+0. %#a
  // keeps the point even with no digits after it.
  EXPECT_EQ(sprintf_text("%a|%a|%.1a|%#a|%A", {nv(1), nv(3), nv(1.03125), nv(1), nv(-255.5)}),
            "0x1p+0|0x1.8p+1|0x1.0p+0|0x1.p+0|-0X1.FFP+7");
  // Round to even only on an exact tie: digits after the 8 round up.
  EXPECT_EQ(sprintf_text("%.1a|%.1a|%.0a|%.0a", {nv(1.0322265625), nv(1.09375), nv(1.5), nv(1.25)}),
            "0x1.1p+0|0x1.2p+0|0x2p+0|0x1p+0");
  // 1.96875 is 0x1.f8p+0. Rounding to one digit carries into the leading digit, giving 0x2.0p+0;
  // the exponent is not adjusted.
  EXPECT_EQ(sprintf_text("%.1a|%.3a", {nv(1.96875), nv(1)}), "0x2.0p+0|0x1.000p+0");
  // Zero has exponent +0 and -0.0 keeps its sign. Precision and # apply to zero as well.
  EXPECT_EQ(sprintf_text("%a|%a|%.2a|%#a|%+a|% a", {nv(0), nv(-0.0), nv(0), nv(0), nv(1), nv(1)}),
            "0x0p+0|-0x0p+0|0x0.00p+0|0x0.p+0|+0x1p+0| 0x1p+0");
  // The 0 flag pads after the sign and the 0x prefix, so the digits are what get the zeros:
  // "-0x0001p+0".
  EXPECT_EQ(sprintf_text("[%10a|%-10a|%010a|%+010a]", {nv(1), nv(1), nv(-1), nv(1)}),
            "[    0x1p+0|0x1p+0    |-0x0001p+0|+0x0001p+0]");
  // The smallest subnormal, 2^-1074, prints with a leading 1 and its true exponent.
  EXPECT_EQ(sprintf_text("%a|%a|%a", {nv(0.1), nv(4.9406564584124654e-324), nv(kInf)}),
            "0x1.999999999999ap-4|0x1p-1074|Inf");
}

TEST_F(Sprintf, InfinityInIntegerConversions) {
  // Integer conversions print Inf and NaN as words, with the value's sign, the + flag, width and
  // left justification all applied.
  EXPECT_EQ(sprintf_text("%d|%+d|%x|%5u|%-5o|%b", {nv(kInf), nv(kInf), nv(-kInf), nv(kInf), nv(NAN), nv(NAN)}),
            "Inf|+Inf|-Inf|  Inf|NaN  |NaN");
  // The string "inf" numifies to infinity, so %d gives "Inf".
  EXPECT_EQ(sprintf_text("%d", {pv("inf")}), "Inf");
  // %c has no form for Inf or NaN, so the call dies; sprintf_death checks for level 2.
  std::string died = sprintf_death("%c", {nv(kInf)});
  EXPECT_EQ(died, "Cannot printf Inf with 'c'.\n");
  EXPECT_EQ(sprintf_death("%c", {nv(NAN)}), "Cannot printf NaN with 'c'.\n");
}

TEST_F(Sprintf, ExplicitIndexes) {
  EXPECT_EQ(sprintf_text("%2$s %1$s", {pv("a"), pv("b")}), "b a");
  EXPECT_EQ(sprintf_text("%1$s%1$s", {pv("ab")}), "abab");
  // %2$*1$d takes its width (5) from argument 1 and its value (42) from argument 2.
  EXPECT_EQ(sprintf_text("[%2$*1$d]", {iv(5), iv(42)}), "[   42]");
  // The precision 2 comes from argument 1. The width -6 comes from argument 2, and being negative
  // it left-justifies the text in six columns.
  EXPECT_EQ(sprintf_text("[%3$.*1$f|%3$*2$s]", {iv(2), iv(-6), nv(1.5)}), "[1.50|1.5   ]");
  // An explicit index does not move the next argument.
  EXPECT_EQ(sprintf_text("%2$s %s", {pv("a"), pv("b")}), "b a");
}

TEST_F(Sprintf, Vectors) {
  // The characters of a string: a v-string literal, then a plain string.
  EXPECT_EQ(sprintf_text("%vd", {utf8_pv("\x01\x16\xc5\x8d")}), "1.22.333");
  // A plain string gives the ordinals of its characters: '1' is 49, '.' is 46 and '2' is 50.
  EXPECT_EQ(sprintf_text("%vd", {pv("1.22")}), "49.46.50.50");
  // * before v takes the joiner from the next argument, in place of ".".
  EXPECT_EQ(sprintf_text("%*vX", {pv(":"), pv("abc")}), "61:62:63");
  // An empty string prints nothing. Width, - , # and 0 apply to each element separately: %v3d
  // gives "  1. 22" and %#vx gives "0x61.0x62".
  EXPECT_EQ(sprintf_text("%vd|%v3d|%-v3d|%#vx|%0v2x", {pv(""), pv("\x01\x16"), pv("\x01\x02"), pv("ab"),
                                                        pv("\x01\x0a")}),
            "|  1. 22|1  .2  |0x61.0x62|01.0a");
  // The vector flag comes before the width.
  EXPECT_EQ(run_sprintf("%3vd", {pv("1")}).text, "%3vd");
  // In %*v.3b, ", " joins the elements and .3 applies to each. In %2$*1$vd, the joiner comes from
  // argument 1 and the vector from argument 2.
  EXPECT_EQ(sprintf_text("%*v.3b|%2$*1$vd", {pv(", "), pv("\x01\x02")}), "001, 010|1, 2");
  // The "." of a UTF-8 string is an element too: 256, then 46, then 8364.
  EXPECT_EQ(sprintf_text("%vd", {utf8_pv("\xc4\x80.\xe2\x82\xac")}), "256.46.8364");
  SprintfResult joined = run_sprintf("%*vd", {utf8_pv("\xc4\x80"), pv("ab")});
  // A UTF-8 joiner makes the result UTF-8 even though the vector string is plain.
  EXPECT_EQ(joined.text, "97\xc4\x80" "98");
  EXPECT_TRUE(joined.utf8);
  // A number is read as its string "1", so the single element is 49.
  EXPECT_EQ(sprintf_text("%vd", {iv(1)}), "49");
}

// Builds version objects by hand: hashes blessed into the "version" stash, with an "original" key
// that holds the text.
TEST_F(Sprintf, VersionObjectsInVectors) {
  HV* stash = Zest_gv_stashpvn("version", 7, GV_ADD);
  HV* plain = Zest_newHV();
  Zest_hv_store(plain, "original", 8, Zest_newSVpvn("v1.2.30", 7), 0);
  SV* version = Zest_sv_2mortal(Zest_sv_bless(Zest_newRV_noinc(reinterpret_cast<SV*>(plain)), stash));
  // %vd prints the elements of "v1.2.30" without the leading v, and %*vd replaces the dots with
  // the given joiner.
  EXPECT_EQ(sprintf_text("%vd|%*vd", {version, pv("-"), version}), "1.2.30|1-2-30");
  HV* alpha = Zest_newHV();
  Zest_hv_store(alpha, "original", 8, Zest_newSVpvn("1.2_3", 5), 0);
  Zest_hv_store(alpha, "alpha", 5, Zest_newSViv(1), 0);
  // With the "alpha" key set, %vd prints nothing for the object and warns instead.
  SV* alpha_version = Zest_sv_2mortal(Zest_sv_bless(Zest_newRV_noinc(reinterpret_cast<SV*>(alpha)), stash));
  SprintfResult result = run_sprintf("<%vd>", {alpha_version});
  EXPECT_EQ(result.text, "<>");
  EXPECT_EQ(result.warnings, "vector argument not supported with alpha versions.\n");
}

TEST_F(Sprintf, MissingAndRedundantArguments) {
  // A value left over after the format ends warns, but still yields the formatted text.
  SprintfResult redundant = run_sprintf("%s", {pv("a"), pv("b")});
  EXPECT_EQ(redundant.text, "a");
  EXPECT_EQ(redundant.warnings, "Redundant argument in sprintf.\n");
  // A directive with no value left prints nothing and warns.
  SprintfResult missing = run_sprintf("%s %s", {pv("a")});
  EXPECT_EQ(missing.text, "a ");
  EXPECT_EQ(missing.warnings, "Missing argument in sprintf.\n");
  EXPECT_EQ(run_sprintf("", {pv("a")}).warnings, "Redundant argument in sprintf.\n");
  EXPECT_EQ(run_sprintf("%s", {}).warnings, "Missing argument in sprintf.\n");
  // An explicit index past the last value counts as missing.
  EXPECT_EQ(run_sprintf("%3$s", {pv("a")}).warnings, "Missing argument in sprintf.\n");
  EXPECT_EQ(run_sprintf("%.0f", {}).warnings, "Missing argument in sprintf.\n");
  // A format that uses one value but gets two warns as redundant.
  EXPECT_EQ(run_sprintf("%.2f", {nv(1), nv(2)}).warnings, "Redundant argument in sprintf.\n");
  // Explicit indexes switch the redundant check off.
  EXPECT_EQ(run_sprintf("%1$s", {pv("a"), pv("b")}).warnings, "");
}

TEST_F(Sprintf, InvalidConversions) {
  struct Invalid {
    const char* format;
    const char* text;
    const char* warning;
  };
  // Each invalid directive is copied into the output unchanged, and the warning quotes it. A
  // control byte is shown as an octal escape, \001, and a % at the end is reported as "end of
  // string".
  const Invalid cases[] = {
      {"%z", "%z", "Invalid conversion in sprintf: \"%z\".\n"},
      {"a%", "a%", "Invalid conversion in sprintf: end of string.\n"},
      {"%-5", "%-5", "Invalid conversion in sprintf: end of string.\n"},
      {"%y|", "%y|", "Invalid conversion in sprintf: \"%y\".\n"},
      {"%\x01", "%\x01", "Invalid conversion in sprintf: \"%\\001\".\n"},
      {"%#p", "%#p", "Invalid conversion in sprintf: \"%#p\".\n"},
      {"%vs", "%vs", "Invalid conversion in sprintf: \"%vs\".\n"},
      {"%vf", "%vf", "Invalid conversion in sprintf: \"%vf\".\n"},
      {"%hf", "%hf", "Invalid conversion in sprintf: \"%hf\".\n"},
      {"%vn", "%vn", "Invalid conversion in sprintf: \"%vn\".\n"},
      {"%ll", "%ll", "Invalid conversion in sprintf: \"%ll\".\n"},
  };
  for (const Invalid& c : cases) {
    SprintfResult result = run_sprintf(c.format, {});
    EXPECT_EQ(result.text, c.text) << c.format;
    EXPECT_EQ(result.warnings, c.warning) << c.format;
  }
  // 64-bit integer sizes do not exist for values; the argument stays unused.
  SprintfResult quad = run_sprintf("%lld", {iv(1)});
  // %lld is invalid for values, so the directive is copied as text, and because its argument is
  // never taken, a redundant warning follows.
  EXPECT_EQ(quad.text, "%lld");
  EXPECT_EQ(quad.warnings, "Invalid conversion in sprintf: \"%lld\".\nRedundant argument in sprintf.\n");
  // The L and q sizes with integer conversions are also copied as text.
  EXPECT_EQ(run_sprintf("%Lx|%qd", {}).text, "%Lx|%qd");
  // printf names itself without the s; other callers do not warn.
  ZS_op->op_type = OP_PRTF;
  // With an OP_PRTF op, the message says printf.
  EXPECT_EQ(run_sprintf("%z", {}).warnings, "Invalid conversion in printf: \"%z\".\n");
  ZS_op = nullptr;
  // With no op at all, an invalid conversion gives no warning.
  EXPECT_EQ(run_sprintf("%z", {}).warnings, "");
}

// The statement's warning bits for the given categories: on, or fatal.
struct LexicalWarnings {
  // Each category owns two bits: bit 2c means on and bit 2c+1 means fatal. For example, category 5
  // sets bit 10 (byte 1, bit 2) when on and bit 11 (byte 1, bit 3) when fatal. The 17 bytes cover
  // categories 0 to 67.
  explicit LexicalWarnings(std::initializer_list<U32> on, std::initializer_list<U32> fatal = {}) {
    char bits[17] = {};
    for (U32 category : on) bits[2 * category / 8] |= static_cast<char>(1 << (2 * category % 8));
    for (U32 category : fatal) bits[(2 * category + 1) / 8] |= static_cast<char>(1 << ((2 * category + 1) % 8));
    // The previous bits are kept so that the destructor can restore them when the scope ends.
    saved = ZS_curcop->cop_warnings;
    ZS_curcop->cop_warnings = Zest_new_warnings_bitfield(nullptr, bits, sizeof bits);
  }
  ~LexicalWarnings() {
    // The bitfield made in the constructor is freed before the old one is put back.
    Zest_safesysfree(ZS_curcop->cop_warnings);
    ZS_curcop->cop_warnings = saved;
  }
  WarningBits saved;
};

TEST_F(Sprintf, WarningsFollowTheirCategories) {
  // One call that could give all three warnings.
  auto warnings = [] { return run_sprintf("%s %s %z", {pv("a")}).warnings; };
  auto extra = [] { return run_sprintf("%z", {pv("a")}).warnings; };
  {
    LexicalWarnings only(std::initializer_list<U32>{WARN_PRINTF});
    // Only the printf category is on, so the missing argument is not reported.
    EXPECT_EQ(warnings(), "Invalid conversion in sprintf: \"%z\".\n");
    EXPECT_EQ(extra(), "Invalid conversion in sprintf: \"%z\".\n");
  }
  {
    LexicalWarnings only(std::initializer_list<U32>{WARN_MISSING});
    // Only the missing category is on; the extra value in extra() stays silent.
    EXPECT_EQ(warnings(), "Missing argument in sprintf.\n");
    EXPECT_EQ(extra(), "");
  }
  {
    LexicalWarnings only(std::initializer_list<U32>{WARN_REDUNDANT});
    // "%s %s %z" has no extra value, so only extra() can warn here.
    EXPECT_EQ(warnings(), "");
    EXPECT_EQ(extra(), "Redundant argument in sprintf.\n");
  }
  {
    LexicalWarnings all({WARN_PRINTF, WARN_MISSING, WARN_REDUNDANT});
    // Warnings appear in format order: the second %s runs out of values before %z is reached.
    EXPECT_EQ(warnings(), "Missing argument in sprintf.\nInvalid conversion in sprintf: \"%z\".\n");
  }
  {
    LexicalWarnings none(std::initializer_list<U32>{});
    // Lexical bits with every category off silence all warnings, even though -w is on.
    EXPECT_EQ(warnings(), "");
  }
  // Without lexical bits only -w counts.
  ZS_dowarn = 0;
  // This relies on the lexical bits having been restored by the destructors above.
  EXPECT_EQ(warnings(), "");
  ZS_dowarn = G_WARN_ON;
  // printf names itself without the s.
  ZS_op->op_type = OP_PRTF;
  EXPECT_EQ(run_sprintf("%s", {pv("a"), pv("b")}).warnings, "Redundant argument in printf.\n");
  EXPECT_EQ(run_sprintf("%s%s", {pv("a")}).warnings, "Missing argument in printf.\n");
}

TEST_F(Sprintf, FatalWarningsDie) {
  // With redundant set to fatal, the warning dies instead of printing: level 2.
  LexicalWarnings fatal({WARN_REDUNDANT}, {WARN_REDUNDANT});
  EXPECT_EQ(sprintf_death("%s", {pv("a"), pv("b")}), "Redundant argument in sprintf.\n");
}

TEST_F(Sprintf, OverflowingNumbersDie) {
  // IV_MIN as a width or precision cannot be negated, so formatting dies.
  EXPECT_EQ(sprintf_death("%*s", {iv(IV_MIN), pv("x")}), "Integer overflow in format string for sprintf.\n");
  EXPECT_EQ(sprintf_death("%.*s", {iv(IV_MIN), pv("x")}), "Integer overflow in format string for sprintf.\n");
  // 2147483648 is one past the largest 32-bit signed width.
  EXPECT_EQ(sprintf_death("%2147483648d", {iv(1)}), "Integer overflow in format string for sprintf.\n");
  EXPECT_EQ(sprintf_death("%.99999999999d", {iv(1)}), "Integer overflow in format string for sprintf.\n");
  // An index of 4294967297 would be 1 if reduced to 32 bits; the call dies instead.
  EXPECT_EQ(sprintf_death("%4294967297$d", {iv(1)}), "Integer overflow in format string for sprintf.\n");
  // A negative width left-justifies; a negative precision is no precision.
  EXPECT_EQ(sprintf_text("[%*s|%.*s]", {iv(-3), pv("x"), iv(-1), pv("abc")}), "[x  |abc]");
}

TEST_F(Sprintf, CountsAndAddresses) {
  SV* count = Zest_sv_2mortal(Zest_newSV(0));
  // %n writes nothing into the text but stores the number of characters produced so far in its
  // argument.
  EXPECT_EQ(sprintf_text("abc%n|", {count}), "abc|");
  EXPECT_EQ(SvUV(count), 3u);
  // The count is in characters, not bytes: two UTF-8 characters (four bytes) give 2.
  SprintfResult wide = run_sprintf(utf8_pv("\xc4\x80\xc4\x81%n"), {count});
  EXPECT_EQ(SvUV(count), 2u);
  SV* value = iv(1);
  char expected[32];
  // %p prints the SV's address in lowercase hex without a 0x prefix, the same digits as %lx.
  snprintf(expected, sizeof expected, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(value)));
  EXPECT_EQ(sprintf_text("%p", {value}), expected);
}

TEST_F(Sprintf, TargetAmongTheArguments) {
  SV* target = pv("%s-%s");
  SV* args[] = {target, target, pv("x")};
  // The target is also the format and the first value, so it must be read before it is
  // overwritten: "%s-%s" with "x" becomes "%s-%s-x".
  Zest_do_sprintf(target, 3, args);
  EXPECT_EQ(string_of(target), "%s-%s-x");
}

namespace {

const char* reorder_pattern;

// Runs under zest_stderr_of so that the croak for reordered arguments is captured.
void format_reordered(void*) { c_format(reorder_pattern, 1, 2); }

}  // namespace

TEST_F(Sprintf, CArgumentLists) {
  // No op is set, so nothing is named in warnings.
  ZS_op = nullptr;
  // C argument lists take SVs for %vd and %*vd. Unlike values, %lld reads a 64-bit long long: 2^40
  // is 1099511627776.
  EXPECT_EQ(c_format("%vd|%*vd|%lld", pv("\x01\x02"), pv(":"), pv("ab"), 1ll << 40), "1.2|97:98|1099511627776");
  int count = 0;
  short small = 0;
  int64_t wide = 0;
  // %n, %hn and %jn each store the count 3, into an int, a short and an intmax_t.
  EXPECT_EQ(c_format("abc%n%hn%jn|", &count, &small, &wide), "abc|");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(small, 3);
  EXPECT_EQ(wide, 3);
  EXPECT_EQ(c_format("%d%lu%4p|%.1a|%Lf", 0, -1l, "abc", 1.0322265625, 2.5L), "|0x1.1p+0|2.500000");
  // C doubles round too: 2.5 gives "2" under %.0f, and 1234.5 gives "1.23e+03" under %.3g.
  EXPECT_EQ(c_format("%s|%.0f|%.3g", "x", 2.5, 1234.5), "x|2|1.23e+03");
  reorder_pattern = "%2$d %1$d";
  // With a va_list, explicit indexes cannot be used, whether for a value or for a width.
  EXPECT_EQ(zest_stderr_of(format_reordered, nullptr), "Cannot yet reorder sv_catpvfn() arguments from va_list.\n");
  reorder_pattern = "%*2$d";
  EXPECT_EQ(zest_stderr_of(format_reordered, nullptr), "Cannot yet reorder sv_catpvfn() arguments from va_list.\n");
}

TEST_F(Sprintf, AddressOfAnInfiniteNumber) {
  // %p of an infinite number prints the word, with width applied.
  EXPECT_EQ(sprintf_text("%p|%5p", {nv(-kInf), nv(kInf)}), "-Inf|  Inf");
}

TEST_F(Sprintf, NoFormatAtAll) {
  SV* target = pv("old");
  // With no format at all, the target becomes empty.
  Zest_do_sprintf(target, 0, nullptr);
  EXPECT_EQ(string_of(target), "");
}

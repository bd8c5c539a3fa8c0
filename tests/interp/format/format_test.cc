// The formatting engine as messages use it (C argument lists) and as the
// language's sprintf uses it (value arguments).
#include <cmath>
#include <cstring>
#include <vector>

#include "format/sv_printf.h"
#include "runtime/errors.h"
#include "interp_fixture.h"
#include "sprintf_support.h"
#include "values/hv.h"

using Format = InterpTest;

namespace {

std::string sprintf_values(const char* pattern, std::initializer_list<SV*> values) {
  SV* sv = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  std::vector<SV*> args(values);
  // The values go in as an array with a count, as the language's sprintf passes them; the result
  // is the text appended to a fresh empty target.
  Zest_sv_vcatpvfn(sv, pattern, strlen(pattern), nullptr, args.data(), static_cast<I32>(args.size()), nullptr);
  return string_of(sv);
}

}  // namespace

TEST_F(Format, CDirectives) {
  EXPECT_EQ(c_format("%s|%5s|%-5s|%.2s", "abc", "ab", "ab", "abc"), "abc|   ab|ab   |ab");
  // A null %s argument prints "(null)".
  EXPECT_EQ(c_format("%s", nullptr), "(null)");
  EXPECT_EQ(c_format("%d %i %5d %-5d| %05d %+d", 42, -7, 3, 3, -42, 5), "42 -7     3 3    | -0042 +5");
  EXPECT_EQ(c_format("%u %lu %zu %ld", 4294967295u, 123456789012ul, size_t{7}, -5l), "4294967295 123456789012 7 -5");
  EXPECT_EQ(c_format("%x %X %#x %#o %o %#b %b", 255, 255, 255, 8, 8, 5, 5), "ff FF 0xff 010 10 0b101 101");
  // A zero with precision 0 prints nothing, and %#x of 0 gets no prefix.
  EXPECT_EQ(c_format("%#x %.0d|%.3d", 0, 0, 7), "0 |007");
  EXPECT_EQ(c_format("%c%c", 'o', 'k'), "ok");
  EXPECT_EQ(c_format("100%%"), "100%");
  EXPECT_EQ(c_format("%*d|%-*d|%.*s", 4, 1, 3, 2, 1, "xyz"), "   1|2  |x");
  // The h and hh sizes truncate: 300 - 256 = 44 and 70000 - 65536 = 4464.
  EXPECT_EQ(c_format("%hhd %hd", 300, 70000), "44 4464");
}

TEST_F(Format, FloatingDirectives) {
  // Halfway cases round to even: 0.5 to 0, 1.5 to 2, 2.5 to 2.
  EXPECT_EQ(c_format("%.0f %.0f %.0f", 0.5, 1.5, 2.5), "0 2 2");
  EXPECT_EQ(c_format("%.2f %e %g", 3.14159, 12345.678, 0.0001), "3.14 1.234568e+04 0.0001");
  EXPECT_EQ(c_format("%.15g", 0.1 + 0.2), "0.3");
  // 1.03125 is 0x1.08p+0, so one hex digit rounds it to 0x1.0p+0. The # flag keeps the point even
  // with no digits after it.
  EXPECT_EQ(c_format("%a %a %.1a %#a", 1.0, 3.0, 1.03125, 1.0), "0x1p+0 0x1.8p+1 0x1.0p+0 0x1.p+0");
  // Infinities and NaN print as words, and the width still pads them.
  EXPECT_EQ(c_format("%f %f %+f %5.1f", HUGE_VAL, -HUGE_VAL, HUGE_VAL, NAN), "Inf -Inf +Inf   NaN");
}

TEST_F(Format, ValueDirectives) {
  SV* utf8 = Zest_sv_2mortal(Zest_newSVpvn_flags("\xc4\x80" "bc", 4, SVf_UTF8));
  EXPECT_EQ(c_format("<%-p>", mortal_pv("value")), "<value>");
  EXPECT_EQ(c_format("<%-2p>", mortal_pv("value")), "<va>");
  EXPECT_EQ(c_format("%d%lu%4p", 0, 3ul, "abcdef"), "abc");
  // The shared key is released again once it has been printed.
  HEK* hek = Zest_share_hek("shared", 6, 0);
  EXPECT_EQ(c_format("[%2p]", hek), "[shared]");
  Zest_unshare_hek(hek);
  SV* target = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  // Appending a UTF-8 value turns the target into UTF-8.
  Zest_sv_catpvf(target, "%-p!", utf8);
  EXPECT_TRUE(SvUTF8(target));
  EXPECT_EQ(string_of(target), "\xc4\x80" "bc!");
}

TEST_F(Format, InvalidDirectivesAreCopied) {
  // Unknown directives and a lone trailing % are copied as they stand.
  EXPECT_EQ(c_format("%z|%y"), "%z|%y");
  EXPECT_EQ(c_format("end %"), "end %");
}

TEST_F(Format, LanguageArguments) {
  EXPECT_EQ(sprintf_values("%s-%d", {mortal_pv("a"), Zest_sv_2mortal(Zest_newSViv(5))}), "a-5");
  // Explicit indexes pick the arguments out of order.
  EXPECT_EQ(sprintf_values("%2$s %1$s", {mortal_pv("a"), mortal_pv("b")}), "b a");
  EXPECT_EQ(sprintf_values("%d", {Zest_sv_2mortal(Zest_newSVnv(HUGE_VAL))}), "Inf");
  EXPECT_EQ(sprintf_values("%+d", {Zest_sv_2mortal(Zest_newSVnv(HUGE_VAL))}), "+Inf");
  // The precision counts characters: "\xc4\x80" is one character, so two characters make three
  // bytes.
  EXPECT_EQ(sprintf_values("%.2s", {Zest_sv_2mortal(Zest_newSVpvn_flags("\xc4\x80" "bc", 4, SVf_UTF8))}),
            "\xc4\x80" "b");
  // ll is not a size for value arguments, so the directive is copied as it stands.
  EXPECT_EQ(sprintf_values("%lld", {Zest_sv_2mortal(Zest_newSViv(1))}), "%lld");
  SV* wide = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  SV* cp = Zest_sv_2mortal(Zest_newSViv(256));
  // A code point above 255 can only be stored as UTF-8, so %c turns the target into UTF-8.
  Zest_sv_vcatpvfn(wide, "%c", 2, nullptr, &cp, 1, nullptr);
  EXPECT_TRUE(SvUTF8(wide));
  EXPECT_EQ(string_of(wide), "\xc4\x80");
}

TEST_F(Format, WidthFromTheSmallestIntegerIsAnOverflow) {
  // Statics carry the arguments into a lambda that cannot capture.
  static SV* target;
  static SV* args[2];
  target = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  args[0] = Zest_sv_2mortal(Zest_newSViv(IV_MIN));
  args[1] = mortal_pv("x");
  std::string err = zest_stderr_of([](void*) { Zest_sv_vcatpvfn(target, "%*s", 3, nullptr, args, 2, nullptr); }, nullptr);
  EXPECT_EQ(err, "Integer overflow in format string for sv_vcatpvfn.\n");
  args[0] = Zest_sv_2mortal(Zest_newSViv(-4));
  // A negative width taken from an argument left-justifies: -4 pads "x" on the right to 4 columns.
  Zest_sv_vcatpvfn(target, "%*s|", 4, nullptr, args, 2, nullptr);
  EXPECT_EQ(string_of(target), "x   |");
}

TEST_F(Format, MissingAndRedundantArguments) {
  // Warnings must be on for the missing and redundant argument messages to appear.
  ZS_dowarn = 1;
  static SV* target;
  static SV* args[2];
  target = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  args[0] = mortal_pv("a");
  args[1] = mortal_pv("b");
  std::string err = zest_stderr_of(
      [](void*) { Zest_sv_vcatpvfn(target, "%s", 2, nullptr, args, 2, nullptr); }, nullptr);
  EXPECT_EQ(err, "Redundant argument in sv_vcatpvfn().\n");
  err = zest_stderr_of([](void*) { Zest_sv_vcatpvfn(target, "%s %s", 5, nullptr, args, 1, nullptr); }, nullptr);
  EXPECT_EQ(err, "Missing argument in sv_vcatpvfn().\n");
}

// Version objects: the strict and lax syntax check, parsing into
// components, the three printed forms, comparison and conversion of values.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "format/version.h"
#include "format_fixture.h"
#include "runtime/stacks.h"
#include "values/av.h"
#include "values/mg.h"

namespace {

using Version = InterpFixture;

// What a version object made from a value holds and prints.
struct Parsed {
  // When died is set, parse_value returns at once, so every field below keeps its default value.
  bool died = false;
  // Holds the protected call's messages, followed by whatever numify writes to stderr, so one
  // string carries both die texts and warnings such as the lossy-alpha note.
  std::string errors;
  // Integers of the object's "version" array, in index order.
  std::vector<long long> components;
  // original comes from the hash's "original" key; numeric, normal and string are the texts
  // returned by vnumify, vnormal and vstringify.
  std::string original, numeric, normal, string;
  // These record only whether the keys exist in the object's hash, not what they hold.
  bool qv = false, alpha = false, vinf = false;
  // Stays -1 when the hash has no "width" key, which is what AlphaAndWidth expects for a dotted
  // version.
  long long width = -1;
};

// Carries the input into the captureless callback given to run_protected, which receives only a
// void pointer, and carries the new object back out.
struct ParseCall {
  SV* value;
  // Stays null if new_version dies; parse_value reads it only after checking died.
  SV* object;
};

// Builds a version object from value under run_protected, so a die becomes data in the result
// instead of ending the test. It then reads the object's hash and its three printed forms. The
// caller must have a temps scope open, because the object and the printed strings are mortal.
Parsed parse_value(SV* value) {
  Parsed parsed;
  ParseCall call{value, nullptr};
  PackOutcome outcome = run_protected(
      [](void* p) {
        auto* c = static_cast<ParseCall*>(p);
        // Made mortal, so it is freed when the enclosing scope of parse, or of the calling test,
        // is left.
        c->object = Zest_sv_2mortal(Zest_new_version(c->value));
      },
      &call);
  parsed.died = outcome.died;
  parsed.errors = outcome.errors;
  if (parsed.died) return parsed;
  // vverify yields the object's hash, or null for a value that is not a version object; a null
  // here fails the test and leaves only died and errors filled.
  HV* hv = Zest_vverify(call.object);
  EXPECT_NE(hv, nullptr);
  if (!hv) return parsed;
  // Hash keys are passed with explicit byte lengths, so "version" goes with 7, "original" with 8,
  // and so on; each length must match its key.
  AV* av = static_cast<AV*>(SvRV(*Zest_hv_fetch(hv, "version", 7, false)));
  // av_len gives the last index, not a count, so the loop includes it: a three-element array has
  // av_len 2.
  for (ptrdiff_t i = 0; i <= Zest_av_len(av); ++i) parsed.components.push_back(SvIV(*Zest_av_fetch(av, i, false)));
  if (SV** svp = Zest_hv_fetch(hv, "original", 8, false)) parsed.original = read_value(*svp).text();
  if (SV** svp = Zest_hv_fetch(hv, "width", 5, false)) parsed.width = SvIV(*svp);
  parsed.qv = Zest_hv_exists(hv, "qv", 2);
  parsed.alpha = Zest_hv_exists(hv, "alpha", 5);
  parsed.vinf = Zest_hv_exists(hv, "vinf", 4);
  ::testing::internal::CaptureStderr();
  parsed.numeric = read_value(Zest_sv_2mortal(Zest_vnumify(call.object))).text();
  parsed.errors += ::testing::internal::GetCapturedStderr();
  parsed.normal = read_value(Zest_sv_2mortal(Zest_vnormal(call.object))).text();
  parsed.string = read_value(Zest_sv_2mortal(Zest_vstringify(call.object))).text();
  return parsed;
}

// Wraps parse_value in its own temps scope, so the mortal input, the object and the printed
// strings are freed before returning; the result holds only std copies of them.
Parsed parse(const Val& v) {
  ENTER;
  SAVETMPS;
  Parsed parsed = parse_value(Zest_sv_2mortal(new_value(v)));
  FREETMPS;
  LEAVE;
  return parsed;
}

// Runs only the syntax scan, with no object built, and returns the error text, or "" when the text
// passes. Each non-null out-pointer receives the dotted flag, the width or the alpha flag; the
// fifth argument of Zest_prescan_version is passed as null.
std::string prescan(const char* text, bool strict, bool* qv = nullptr, int* width = nullptr, bool* alpha = nullptr) {
  const char* error = nullptr;
  bool dotted = false;
  int w = 0;
  bool a = false;
  Zest_prescan_version(text, strict, &error, &dotted, nullptr, &w, &a);
  if (qv) *qv = dotted;
  if (width) *width = w;
  if (alpha) *alpha = a;
  return error ? error : "";
}

// Each case gives the text with its expected strict and lax reasons, where "" means accepted.
// Strict mode needs a leading v on dotted forms, at least three parts, no underscores and no
// leading zeros. Lax mode lets those through but still rejects, for example, several underscores,
// a negative sign or a trailing dot.
TEST_F(Version, SyntaxCheck) {
  struct Case {
    const char* text;
    const char* strict;
    const char* lax;
  } cases[] = {
      {"1.002003", "", ""},
      {"v1.2.3", "", ""},
      {"0.1", "", ""},
      {"1", "", ""},
      {"1.2.3", "dotted-decimal versions must begin with 'v'", ""},
      {"v1.2", "dotted-decimal versions require at least three parts", ""},
      {"v1", "dotted-decimal versions require at least three parts", ""},
      {"v", "dotted-decimal versions require at least three parts",
       "dotted-decimal versions require at least three parts"},
      {"vx", "dotted-decimal versions require at least three parts",
       "dotted-decimal versions require at least three parts"},
      {"v01.2.3", "no leading zeros", ""},
      {"01", "no leading zeros", ""},
      {"v1.2345.6", "maximum 3 digits between decimals", ""},
      {"v1.2_3", "no underscores", ""},
      {"v1.2_3_4", "no underscores", "multiple underscores"},
      {"v1.2_3.4", "no underscores", "underscores before decimal"},
      {".1", "0 before decimal required", ""},
      {"-1", "negative version number", "negative version number"},
      {"", "version required", "version required"},
      {"abc", "non-numeric data", "non-numeric data"},
      {"1_2", "no underscores", "alpha without decimal"},
      {"1_", "no underscores", "misplaced underscore"},
      {"1x", "non-numeric data", "non-numeric data"},
      {"1.", "fractional part required", ""},
      {"1.x", "fractional part required", "fractional part required"},
      {"1.02_03", "no underscores", ""},
      {"1.02_03_04", "no underscores", "multiple underscores"},
      {"1.02_", "no underscores", "misplaced underscore"},
      {"1.2_3.4", "no underscores", "underscores before decimal"},
      {"1.2.", "dotted-decimal versions must begin with 'v'", "trailing decimal"},
      {"v1.2.3.", "trailing decimal", "trailing decimal"},
      {"1.5 ", "", ""},
      {"1.5;", "", ""},
      {"1.5{", "", ""},
      {"1.5 x", "non-numeric data", "non-numeric data"},
      {"1.5x", "non-numeric data", "non-numeric data"},
  };
  for (const Case& c : cases) {
    // Table entries hold only the reason; the full message wraps it, so "no leading zeros" becomes
    // "Invalid version format (no leading zeros)".
    const std::string strict = c.strict[0] ? std::string("Invalid version format (") + c.strict + ")" : "";
    const std::string lax = c.lax[0] ? std::string("Invalid version format (") + c.lax + ")" : "";
    EXPECT_EQ(prescan(c.text, true), strict) << "strict " << c.text;
    EXPECT_EQ(prescan(c.text, false), lax) << "lax " << c.text;
  }
  // Second pass reads the out-parameters: "1.02_03" is decimal, with alpha set and width 2, while
  // "1.2.3" counts as dotted even without a leading v.
  bool qv = false, alpha = false;
  int width = 0;
  EXPECT_EQ(prescan("1.02_03", false, &qv, &width, &alpha), "");
  EXPECT_FALSE(qv);
  EXPECT_EQ(width, 2);
  EXPECT_TRUE(alpha);
  EXPECT_EQ(prescan("1.2.3", false, &qv, &width, &alpha), "");
  EXPECT_TRUE(qv);
  EXPECT_EQ(width, 3);
}

// Decimal fractions are split into groups of three digits, padded on the right: "1.5" gives 500,
// and "1.0203" gives 020 and 300. The numeric form has at least three fraction digits, and the
// normal form has at least three components. Leading spaces are dropped from original, and an
// integer beyond range is clamped to 2147483647.
TEST_F(Version, ParsedForms) {
  struct Case {
    Val text;
    std::vector<long long> components;
    const char* original;
    const char* numeric;
    const char* normal;
  } cases[] = {
      {"1.002003", {1, 2, 3}, "1.002003", "1.002003", "v1.2.3"},
      {"v1.2", {1, 2, 0}, "v1.2", "1.002000", "v1.2.0"},
      {"v1.2.3", {1, 2, 3}, "v1.2.3", "1.002003", "v1.2.3"},
      {"1.2.3", {1, 2, 3}, "1.2.3", "1.002003", "v1.2.3"},
      {"1.5", {1, 500}, "1.5", "1.500", "v1.500.0"},
      {"1.05", {1, 50}, "1.05", "1.050", "v1.50.0"},
      {"1.0203", {1, 20, 300}, "1.0203", "1.020300", "v1.20.300"},
      {"1", {1}, "1", "1.000", "v1.0.0"},
      {"1.", {1, 0}, "1.", "1.000", "v1.0.0"},
      {"0", {0}, "0", "0.000", "v0.0.0"},
      {"v1.02.03", {1, 2, 3}, "v1.02.03", "1.002003", "v1.2.3"},
      {"1.2.3.4", {1, 2, 3, 4}, "1.2.3.4", "1.002003004", "v1.2.3.4"},
      {"  1.5", {1, 500}, "1.5", "1.500", "v1.500.0"},
      {"undef", {0}, "0", "0.000", "v0.0.0"},
      {"1.2_3", {1, 230}, "1.2_3", "1.230", "v1.230.0"},
      {"v1.2_3", {1, 23, 0}, "v1.2_3", "1.023000", "v1.23.0"},
      {Val(5), {5}, "5", "5.000", "v5.0.0"},
      {Val(1.5), {1, 500}, "1.5", "1.500", "v1.500.0"},
      {Val(1.10), {1, 100}, "1.1", "1.100", "v1.100.0"},
      {Val(0.000001), {0, 0, 1}, "0.000001", "0.000001", "v0.0.1"},
      {Val(3000000000u), {2147483647}, "2147483647", "2147483647.000", "v2147483647.0.0"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_FALSE(p.died) << c.text << ": " << p.errors;
    EXPECT_EQ(p.components, c.components) << c.text;
    EXPECT_EQ(p.original, c.original) << c.text;
    // stringify must return the original text for every case in the table.
    EXPECT_EQ(p.string, c.original) << c.text;
    EXPECT_EQ(p.numeric, c.numeric) << c.text;
    EXPECT_EQ(p.normal, c.normal) << c.text;
  }
}

// The underscore marks alpha, and the components read as if it were absent (1, 20, 300); numify
// warns that the conversion is lossy.
TEST_F(Version, AlphaAndWidth) {
  Parsed p = parse("1.02_03");
  EXPECT_TRUE(p.alpha);
  EXPECT_FALSE(p.qv);
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.components, (std::vector<long long>{1, 20, 300}));
  EXPECT_EQ(p.errors, "alpha->numify() is lossy.\n");
  Parsed dotted = parse("1.2.3");
  EXPECT_TRUE(dotted.qv);
  // A dotted version stores no width key, so the default -1 remains.
  EXPECT_EQ(dotted.width, -1);
  Parsed v = parse("v1.2");
  EXPECT_EQ(v.original, "v1.2");
  // A single dot keeps the version decimal, so qv stays unset.
  Parsed two_dots = parse("1.2");
  EXPECT_FALSE(two_dots.qv);
}

// Overflow warns instead of dying: vinf is set, original becomes "v.Inf" and the component is
// clamped to 2147483647. A numeric input names the clamped value in its warning. In dotted form
// the overflowing part is clamped and the third component comes back as 0, not 3.
TEST_F(Version, Overflow) {
  Parsed p = parse("9999999999");
  EXPECT_FALSE(p.died);
  EXPECT_EQ(p.errors, "Integer overflow in version.\n");
  EXPECT_TRUE(p.vinf);
  EXPECT_EQ(p.original, "v.Inf");
  EXPECT_EQ(p.components, std::vector<long long>{2147483647});
  Parsed big = parse(Val(3000000000u));
  EXPECT_EQ(big.errors, "Integer overflow in version 2147483647.\n");
  Parsed dotted = parse("v1.99999999999.3");
  EXPECT_TRUE(dotted.vinf);
  EXPECT_EQ(dotted.components, (std::vector<long long>{1, 2147483647, 0}));
}

// Each input must die with its reason followed by ".\n". A negative value dies whether it is given
// as a string or as a number, even -1e300, and an undefined value counts as non-numeric.
TEST_F(Version, Errors) {
  struct Case {
    Val text;
    const char* message;
  } cases[] = {
      {"1.2.", "Invalid version format (trailing decimal)"},
      {"-1", "Invalid version format (negative version number)"},
      {"", "Invalid version format (version required)"},
      {"x", "Invalid version format (non-numeric data)"},
      {Val(-1), "Invalid version format (negative version number)"},
      {Val(-1e60), "Invalid version format (negative version number)"},
      {Val(-1e300), "Invalid version format (negative version number)"},
      {Val(), "Invalid version format (non-numeric data)"},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_TRUE(p.died) << c.text;
    EXPECT_EQ(p.errors, std::string(c.message) + ".\n") << c.text;
  }
}

// A float as large as 1e60 also sets vinf, but its warning names no clamped number, unlike the
// integer 3000000000 in Overflow.
TEST_F(Version, HugeFloatsKeepAllTheirDigits) {
  Parsed p = parse(Val(1e60));
  EXPECT_TRUE(p.vinf);
  EXPECT_EQ(p.errors, "Integer overflow in version.\n");
}

// A ';' ends the version with a warning that quotes the ignored rest, while a space followed by
// more text is an error; this matches SyntaxCheck, where "1.5;" passes and "1.5 x" fails.
TEST_F(Version, TrailingDataWarns) {
  Parsed p = parse("1.5;rest");
  EXPECT_FALSE(p.died) << p.errors;
  EXPECT_EQ(p.components, (std::vector<long long>{1, 500}));
  EXPECT_EQ(p.errors, "Version string '1.5;rest' contains invalid data; ignoring: ';rest'.\n");
  EXPECT_EQ(parse("1.5 rest").errors, "Invalid version format (non-numeric data).\n");
}

// order is the expected vcmp(a, b), and the loop also checks that the swapped call returns its
// negation. Decimal "1.10" is 1.100, which is below 1.900, while v1.10 is above v1.9; trailing
// zero components do not count, so v1.2.3 equals v1.2.3.0.
TEST_F(Version, Comparison) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"1.5", "1.50", 0},          {"1.10", "1.9", -1},        {"v1.10", "v1.9", 1},
      {"v1.2.3", "v1.2.3.0", 0},   {"v1.2.3", "v1.2.3.1", -1}, {"v1.2.3.1", "v1.2.3", 1},
      {"1.002003", "v1.2.3", 0},   {"2", "10", -1},            {"0.1", "0.01", 1},
      {"v0.0.0", "0", 0},
  };
  for (const Case& c : cases) {
    // Each case gets its own temps scope, so both objects are freed before the next case.
    ENTER;
    SAVETMPS;
    SV* a = Zest_sv_2mortal(Zest_new_version(Zest_sv_2mortal(new_value(c.a))));
    SV* b = Zest_sv_2mortal(Zest_new_version(Zest_sv_2mortal(new_value(c.b))));
    EXPECT_EQ(Zest_vcmp(a, b), c.order) << c.a << " <=> " << c.b;
    EXPECT_EQ(Zest_vcmp(b, a), -c.order) << c.b << " <=> " << c.a;
    FREETMPS;
    LEAVE;
  }
}

// An existing object given to parse_value is copied with its original, alpha and width. A value
// carrying 'V' magic is parsed from the magic text, not from its own bytes: "1.2_3" gives
// components 1, 23, 0, original "v1.23" and qv set.
TEST_F(Version, CopiesAndVStrings) {
  ENTER;
  SAVETMPS;
  SV* original = Zest_sv_2mortal(Zest_new_version(Zest_sv_2mortal(new_value("1.02_03"))));
  Parsed copy = parse_value(original);
  EXPECT_EQ(copy.components, (std::vector<long long>{1, 20, 300}));
  EXPECT_EQ(copy.original, "1.02_03");
  EXPECT_TRUE(copy.alpha);
  EXPECT_EQ(copy.width, 2);

  SV* vstring = Zest_sv_2mortal(Zest_newSVpvn("\x01\x02\x03", 3));
  Zest_sv_magicext(vstring, nullptr, 'V', nullptr, "1.2_3", 5);
  Parsed from_vstring = parse_value(vstring);
  EXPECT_FALSE(from_vstring.died) << from_vstring.errors;
  EXPECT_EQ(from_vstring.components, (std::vector<long long>{1, 23, 0}));
  EXPECT_EQ(from_vstring.original, "v1.23");
  EXPECT_TRUE(from_vstring.qv);

  SV* plain_vstring = Zest_sv_2mortal(Zest_newSVpvn("\x01\x02", 2));
  Zest_sv_magicext(plain_vstring, nullptr, 'V', nullptr, "v1.2", 4);
  // The returned value must be a reference, which parse_value then reads as an object with
  // components 1, 2, 0 and qv set.
  SV* upgraded = Zest_upg_version(plain_vstring, false);
  EXPECT_TRUE(SvROK(upgraded));
  Parsed in_place = parse_value(upgraded);
  EXPECT_EQ(in_place.components, (std::vector<long long>{1, 2, 0}));
  EXPECT_TRUE(in_place.qv);
  FREETMPS;
  LEAVE;
}

// A plain string "1.5" is not a version object: vverify returns null, and both numify and vcmp die
// with "Invalid version object.".
TEST_F(Version, OperationsRefuseOtherValues) {
  struct Call {
    SV* value;
  };
  ENTER;
  SAVETMPS;
  // Static, so the captureless lambdas below can use it: only a lambda without captures converts
  // to the function pointer that run_protected takes.
  static SV* plain;
  plain = Zest_sv_2mortal(Zest_newSVpvn("1.5", 3));
  EXPECT_EQ(Zest_vverify(plain), nullptr);
  PackOutcome out = run_protected([](void*) { Zest_vnumify(plain); }, nullptr);
  EXPECT_EQ(out.errors, "Invalid version object.\n");
  out = run_protected([](void*) { Zest_vcmp(plain, plain); }, nullptr);
  EXPECT_EQ(out.errors, "Invalid version object.\n");
  FREETMPS;
  LEAVE;
}

// `require VERSION` against the running version v5.24.4: what it dies
// with ("" when the requirement is met).
struct RequireCall {
  Val required;
  // When true, the test is reversed: the call dies when the running version is at or above the
  // requirement, with a "too modern" message.
  bool from_no;
};

// Returns what the protected require_version call printed on dying, or "" when the requirement
// held. The running version is passed as a new plain string on each call.
std::string require_error(const Val& required, bool from_no = false) {
  ENTER;
  SAVETMPS;
  RequireCall call{required, from_no};
  PackOutcome out = run_protected(
      [](void* p) {
        auto* c = static_cast<RequireCall*>(p);
        SV* running = Zest_sv_2mortal(Zest_newSVpvn("v5.24.4", 7));
        Zest_require_version(Zest_sv_2mortal(new_value(c->required)), running, c->from_no);
        // The running version is made an object once.
        EXPECT_NE(Zest_vverify(running), nullptr);
      },
      &call);
  FREETMPS;
  LEAVE;
  return out.errors;
}

// A number loses its trailing zeros, so 5.30 reads as 5.3, meaning v5.300.0 with a suggestion,
// while the string "5.030" keeps them and gives v5.30.0 with no suggestion.
TEST_F(Version, RequireVersion) {
  struct Case {
    Val required;
    const char* error;
  } cases[] = {
      {5.006, ""},
      {"v5.24.4", ""},
      {5.024004, ""},
      {6, "Zest v6.0.0 required--this is only v5.24.4, stopped.\n"},
      // A decimal that reads like a dotted version gets a suggestion: the
      // second component over 10, or over 100 from 600 on.
      {5.30, "Zest v5.300.0 required (did you mean v5.30.0?)--this is only v5.24.4, stopped.\n"},
      {5.6, "Zest v5.600.0 required (did you mean v5.6.0?)--this is only v5.24.4, stopped.\n"},
      {"v5.30", "Zest v5.30.0 required--this is only v5.24.4, stopped.\n"},
      {"5.030", "Zest v5.30.0 required--this is only v5.24.4, stopped.\n"},
      {"5.030001", "Zest v5.30.1 required--this is only v5.24.4, stopped.\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(require_error(c.required), c.error) << c.required;
  // With from_no set, a requirement at or below v5.24.4 dies, and 6, being above it, passes.
  EXPECT_EQ(require_error(5.006, true), "Zests since v5.6.0 too modern--this is v5.24.4, stopped.\n");
  EXPECT_EQ(require_error("v5.24.4", true), "Zests since v5.24.4 too modern--this is v5.24.4, stopped.\n");
  EXPECT_EQ(require_error(6, true), "");
  // A malformed requirement dies with the syntax message, not with a require message.
  EXPECT_EQ(require_error("5.x"), "Invalid version format (fractional part required).\n");
}

}  // namespace

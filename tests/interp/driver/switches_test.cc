// The switch processor's state changes, the -C letters, and the @INC
// sub-directory rules.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/inc_path.h"
#include "driver/startup_vars.h"
#include "driver/switches.h"
#include "interp_fixture.h"
#include "runtime/errors.h"
#include "values/av.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"
#include "values/stash.h"

namespace {

// Each test starts from the base interpreter set-up with the main stash initialized on top of it.
class Switches : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    Zest_init_main_stash();
  }
};

// Runs every switch of `text` (after its "-") through the processor.
void run_switches(const char* text) {
  // A lambda that captures nothing is needed to convert to the plain function pointer zest_protect
  // takes, so the text goes through a static.
  static const char* pending;
  pending = text;
  zest_protect(
      [](void*) {
        // Each call handles one switch and returns where the next begins. The loop stops on null
        // or at the end of the text, so "w X" processes only -w.
        for (const char* s = pending; s && *s;) s = Zest_moreswitches(s);
      },
      nullptr);
}

// Does the same as run_switches, but returns what the switches wrote to standard error.
std::string error_of(const char* text) {
  static const char* pending;
  pending = text;
  return zest_stderr_of(
      [](void*) {
        for (const char* s = pending; s && *s;) s = Zest_moreswitches(s);
      },
      nullptr);
}

int unicode_bits(const char* text) {
  static const char* pending;
  static int bits;
  pending = text;
  // bits is reset before each call so that a fatal error, which skips the assignment, still gives
  // -1. Any text on standard error also gives -1.
  bits = -1;
  std::string message = zest_stderr_of([](void*) { bits = Zest_parse_unicode_opts(&pending); }, nullptr);
  return message.empty() ? bits : -1;
}

std::string inc_listing() {
  std::string out;
  AV* inc = GvAV(ZS_incgv);
  // AvFILLp is the index of the last element, hence <=. Each entry gets a leading blank, and a
  // missing or empty array gives "".
  for (ptrdiff_t i = 0; inc && i <= AvFILLp(inc); ++i) out += std::string(" ") + SvPVX(AvARRAY(inc)[i]);
  return out;
}

}  // namespace

TEST_F(Switches, WarningSwitchesLetAllOnAndAllOffWin) {
  struct {
    const char* switches;
    U8 dowarn;
  } const cases[] = {
      {"w", G_WARN_ON},
      {"W -w", G_WARN_ALL_ON | G_WARN_ON},
      {"w -W", G_WARN_ALL_ON | G_WARN_ON},
      {"X -w", G_WARN_ALL_OFF},
      {"wX", G_WARN_ALL_OFF},
      {"w X", G_WARN_ON},  // a blank not followed by "-" ends the switches
  };
  for (const auto& c : cases) {
    // The flags are cleared for each case so that one case's switches do not carry into the next.
    // "W -w" gives ALL_ON|ON, while X overrides an earlier -w.
    ZS_dowarn = 0;
    run_switches(c.switches);
    EXPECT_EQ(ZS_dowarn, c.dowarn) << c.switches;
  }
  EXPECT_EQ(ZS_compiling.cop_warnings, ZS_WARNINGS_NONE);
  // The standard compile-time warnings are put back after the check so that later code sees them.
  ZS_compiling.cop_warnings = ZS_WARNINGS_STD;
}

TEST_F(Switches, LoopAndSplitSwitches) {
  run_switches("na");
  EXPECT_TRUE(ZS_minus_n && ZS_minus_a);
  EXPECT_FALSE(ZS_minus_F);
  run_switches("F:");
  EXPECT_TRUE(ZS_minus_F);
  EXPECT_STREQ(ZS_splitstr, ":");
  run_switches("F");
  // -F with nothing after it still turns -F on, with an empty split string.
  EXPECT_STREQ(ZS_splitstr, "") << "-F with nothing after it splits on the empty pattern";
  run_switches("p");
  EXPECT_TRUE(ZS_minus_p);
}

TEST_F(Switches, InPlaceExtensionEndsAtWhiteSpaceAndSkipsOneDash) {
  // The extension stops at the blank, and the following "-p" is still processed as a switch.
  run_switches("i.bak -p");
  EXPECT_STREQ(ZS_inplace, ".bak");
  EXPECT_TRUE(ZS_minus_p);
  run_switches("i");
  EXPECT_STREQ(ZS_inplace, "") << "an empty extension edits without a backup";
}

TEST_F(Switches, ModuleSwitchesBuildPreambleStatements) {
  run_switches("Mstrict=refs,vars");
  run_switches("mFoo");
  run_switches("M-warnings");
  run_switches("MFoo::Bar qw(x)");
  ASSERT_NE(ZS_preambleav, nullptr);
  // Four -M/-m switches make four preamble entries, so the last index is 3.
  ASSERT_EQ(AvFILLp(ZS_preambleav), 3);
  SV** s = AvARRAY(ZS_preambleav);
  // The value list is quoted with NUL delimiters, so the expected string is built with an explicit
  // length of 34 to keep the embedded NULs.
  EXPECT_EQ(string_of(s[0]), std::string("use strict split(/,/,q\0refs,vars\0)", 34));
  EXPECT_EQ(string_of(s[1]), "use Foo ()");
  EXPECT_EQ(string_of(s[2]), " no warnings");
  EXPECT_EQ(string_of(s[3]), "use Foo::Bar qw(x)");
}

TEST_F(Switches, ShebangOnlyErrors) {
  struct {
    const char* switches;
    const char* message;
  } const cases[] = {
      {"e1", "Can't emulate -e on #! line.\n"},
      {"S", "Can't emulate -S on #! line.\n"},
      {"T", "\"-T\" is on the #! line, it must also be used on the command line.\n"},
      {"q", "Unrecognized switch: -q  (-h will show valid options).\n"},
      {"I", "No directory specified for -I.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.switches), c.message) << c.switches;
  // -T on the #! line is accepted once tainting is on. The flag is cleared again after the check.
  ZS_tainting = true;
  EXPECT_EQ(error_of("T"), "") << "allowed once tainting is on";
  ZS_tainting = false;
}

TEST_F(Switches, DebuggingSwitchWarnsAndSkipsItsWord) {
  // The warning comes out, the rest of the -D word ("xs2") is skipped, and the -w after it is
  // still applied.
  EXPECT_EQ(error_of("Dxs2 -w"), "Recompile zest with -DDEBUGGING to use -D switch (did you mean -d ?)\n");
  EXPECT_EQ(ZS_dowarn, G_WARN_ON);
}

TEST_F(Switches, UnicodeLettersAndNumbers) {
  struct {
    const char* text;
    int bits;
  } const cases[] = {
      {"", 95}, {"SDL", 95}, {"0", 0}, {"7", 7}, {"I", 1}, {"O", 2}, {"E", 4}, {"S", 7}, {"i", 8},
      {"o", 16}, {"D", 24}, {"A", 32}, {"L", 64}, {"a", 256}, {"IO\n", 3}, {"I O", 1}, {"511", 511},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_bits(c.text), c.bits) << '"' << c.text << '"';
  // 511 is the largest accepted number, and an unknown letter such as X is an error.
  EXPECT_EQ(unicode_bits("512"), -1);
  EXPECT_EQ(unicode_bits("SX"), -1);
}

TEST_F(Switches, IncludeDirectoriesWithSubdirectories) {
  char dir[] = "/tmp/zest-inc-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string base = dir;
  for (const char* sub : {"/5.24.4", "/5.24.4/x86_64-linux", "/5.12.3", "/x86_64-linux"})
    ASSERT_EQ(mkdir((base + sub).c_str(), 0700), 0);
  // @INC is created as an array before anything is pushed onto it.
  Zest_gv_add_by_type(ZS_incgv, SVt_PVAV);
  Zest_inc_push("first", 5, 0);
  Zest_inc_push(base.c_str(), base.size(), INC_VERSIONED_SUBDIRS | INC_OLD_VERSIONS | INC_ARCH_SUBDIR);
  Zest_inc_push(base.c_str(), base.size(), INC_OLD_VERSIONS | INC_NOT_BASEDIR | INC_UNSHIFT);
  Zest_inc_push_path("::a::b:", 0, 0);
  const std::string b = base;
  // The unshifted push puts its subdirectory ahead of "first". The path string is split at ':',
  // with empty pieces dropped, leaving "a" and "b".
  EXPECT_EQ(inc_listing(), " " + b + "/5.12.3 first " + b + "/5.24.4/x86_64-linux " + b + "/5.24.4 " + b +
                               "/5.12.3 " + b + "/x86_64-linux " + b + " a b");
  // Subdirectories are removed before their parents, because rmdir removes only empty directories;
  // "" removes the base last.
  for (const char* sub : {"/5.24.4/x86_64-linux", "/5.24.4", "/5.12.3", "/x86_64-linux", ""})
    rmdir((base + sub).c_str());
}

TEST_F(Switches, IncludeSwitchTakesBlanksUpToTheNextSwitch) {
  Zest_gv_add_by_type(ZS_incgv, SVt_PVAV);
  // Everything up to " -" is one directory, blank included, and -w is still processed after it.
  run_switches("I/a b -w");
  EXPECT_EQ(inc_listing(), " /a b");
  EXPECT_EQ(ZS_dowarn, G_WARN_ON);
}

TEST_F(Switches, EnvironmentNamedTwiceKeepsTheFirstValue) {
  char first[] = "ZEST_TWICE=first";
  char second[] = "ZEST_TWICE=second";
  char other[] = "ZEST_ONCE=1";
  char bare[] = "NO_EQUALS";
  char* fake[] = {first, other, second, bare, nullptr};
  char** saved = environ;
  environ = fake;
  Zest_init_env();
  int occurrences = 0;
  // 11 is the length of "ZEST_TWICE=". Only one entry with that prefix must remain in the
  // environment Zest_init_env leaves.
  for (char** e = environ; *e; ++e) occurrences += strncmp(*e, "ZEST_TWICE=", 11) == 0;
  std::string value = getenv("ZEST_TWICE") ? getenv("ZEST_TWICE") : "";
  // environ is restored before any assertion, so no early return leaves it pointing at the local
  // fake array.
  environ = saved;
  EXPECT_EQ(occurrences, 1);
  EXPECT_EQ(value, "first");
  HV* env = GvHV(ZS_envgv);
  SV** kept = Zest_hv_fetch(env, "ZEST_TWICE", 10, false);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(string_of(*kept), "first");
  EXPECT_NE(Zest_hv_fetch(env, "ZEST_ONCE", 9, false), nullptr);
  // An entry without '=' is not taken into %ENV.
  EXPECT_EQ(Zest_hv_fetch(env, "NO_EQUALS", 9, false), nullptr);
}

TEST_F(Switches, EnvironmentAssignmentsReachTheProcess) {
  Zest_init_env();
  HV* env = GvHV(ZS_envgv);
  // Storing, setting with magic, undef plus mg_set, and mg_clear each reach the process
  // environment, as the checks after each step show.
  Zest_hv_store(env, "ZEST_SET_BY_TEST", 16, Zest_newSVpvn("yes", 3), 0);
  EXPECT_STREQ(getenv("ZEST_SET_BY_TEST"), "yes");
  SV** elem = Zest_hv_fetch(env, "ZEST_SET_BY_TEST", 16, false);
  ASSERT_NE(elem, nullptr);
  Zest_sv_setpvn_mg(*elem, "again", 5);
  EXPECT_STREQ(getenv("ZEST_SET_BY_TEST"), "again");
  Zest_sv_set_undef(*elem);
  Zest_mg_set(*elem);
  EXPECT_STREQ(getenv("ZEST_SET_BY_TEST"), "") << "undef sets the empty string";
  Zest_mg_clear(*elem);
  EXPECT_EQ(getenv("ZEST_SET_BY_TEST"), nullptr) << "clearing an element removes the variable";
}

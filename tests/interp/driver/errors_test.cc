// Message completion, warning checks and fatal warnings.
#include "interp_fixture.h"
#include "runtime/errors.h"

using Errors = InterpTest;

namespace {

// Sets the compiling statement's file and line, which fatal messages use for their location
// suffix.
void at_line(const char* file, U32 line) {
  ZS_compiling.cop_file = file;
  ZS_compiling.cop_line = line;
}

}  // namespace

TEST_F(Errors, MessagesGetTheLocationSuffix) {
  at_line("prog.zs", 12);
  // Without a trailing newline, croak appends " at FILE line N." and a newline.
  std::string err = zest_stderr_of([](void*) { Zest_croak("Bad thing"); }, nullptr);
  EXPECT_EQ(err, "Bad thing at prog.zs line 12.\n");
  err = zest_stderr_of([](void*) { Zest_croak("Exact text\n"); }, nullptr);
  EXPECT_EQ(err, "Exact text\n");
  // An empty message still gets the suffix.
  err = zest_stderr_of([](void*) { Zest_croak("%s", ""); }, nullptr);
  EXPECT_EQ(err, " at prog.zs line 12.\n");
  // With no file, the suffix shrinks to a period.
  at_line(nullptr, 0);
  err = zest_stderr_of([](void*) { Zest_croak("No line"); }, nullptr);
  EXPECT_EQ(err, "No line.\n");
}

TEST_F(Errors, WarningsFollowTheSwitchesAndTheStatementBits) {
  struct Case {
    U8 dowarn;
    WarningBits bits;
    bool ckwarn, ckwarn_d;
  } cases[] = {
      {0, ZS_WARNINGS_STD, false, true},
      {G_WARN_ON, ZS_WARNINGS_STD, true, true},
      {0, ZS_WARNINGS_ALL, true, true},
      {G_WARN_ON, ZS_WARNINGS_NONE, false, false},
      {G_WARN_ALL_ON, ZS_WARNINGS_NONE, true, true},
      {G_WARN_ALL_OFF | G_WARN_ON, ZS_WARNINGS_ALL, false, false},
  };
  for (const Case& c : cases) {
    ZS_dowarn = c.dowarn;
    ZS_compiling.cop_warnings = c.bits;
    EXPECT_EQ(Zest_ckwarn(packWARN(WARN_MISC)), c.ckwarn);
    EXPECT_EQ(Zest_ckwarn_d(packWARN(WARN_MISC)), c.ckwarn_d);
  }
  // Restores the default bits for later tests.
  ZS_compiling.cop_warnings = ZS_WARNINGS_STD;
}

TEST_F(Errors, BitFieldsSelectCategories) {
  char bits[17] = {};
  // Two bits per category, two-bit pairs packed four per byte: for category 5 that would be byte
  // 1, shift 2. The low bit enables the category.
  bits[WARN_NUMERIC / 4] |= 1 << (2 * (WARN_NUMERIC % 4));
  ZS_compiling.cop_warnings = Zest_new_warnings_bitfield(ZS_WARNINGS_STD, bits, sizeof bits);
  EXPECT_TRUE(Zest_ckwarn(packWARN(WARN_NUMERIC)));
  EXPECT_FALSE(Zest_ckwarn(packWARN(WARN_MISC)));
  // With packWARN2, it passes if either category is on.
  EXPECT_TRUE(Zest_ckwarn(packWARN2(WARN_MISC, WARN_NUMERIC)));
  // A fatal bit turns the warning into an error.
  bits[WARN_NUMERIC / 4] |= 2 << (2 * (WARN_NUMERIC % 4));
  ZS_compiling.cop_warnings = Zest_new_warnings_bitfield(ZS_compiling.cop_warnings, bits, sizeof bits);
  int level = 0;
  std::string err = zest_stderr_of([](void*) { Zest_warner(packWARN(WARN_NUMERIC), "now fatal"); }, nullptr, &level);
  EXPECT_EQ(err, "now fatal.\n");
  // A fatal warning ends the region with level 2, the same value that Zest_my_exit gives from
  // zest_protect.
  EXPECT_EQ(level, 2);
  free(ZS_compiling.cop_warnings);
  ZS_compiling.cop_warnings = ZS_WARNINGS_STD;
}

TEST_F(Errors, QueuedCompileErrorsComeFirst) {
  // Text already queued in ZS_errors is printed ahead of the fatal message.
  Zest_sv_catpv(ZS_errors, "first error\n");
  std::string err = zest_stderr_of([](void*) { Zest_croak("then this"); }, nullptr);
  EXPECT_EQ(err, "first error\nthen this.\n");
}

// Exit-status rules, the leak report of a full destruction, and the
// protected regions.
#include <cerrno>

#include "driver/jmpenv.h"
#include "interp_fixture.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"

using Lifecycle = InterpTest;

namespace {

// Static so the capture-free lambda can read the status.
U32 exit_with;

int exit_status_of(U32 status) {
  exit_with = status;
  // Zest_my_exit leaves the protected region with level 2.
  EXPECT_EQ(zest_protect([](void*) { Zest_my_exit(exit_with); }, nullptr), 2);
  return ZS_statusvalue;
}

// Croak sets the exit status to errno if it is non-zero, else the status value shifted right 8
// (512 gives 2), else 255.
int failure_status_with(int err, int status_value) {
  static int saved_errno, saved_status;
  saved_errno = err;
  saved_status = status_value;
  zest_stderr_of(
      [](void*) {
        ZS_statusvalue = saved_status;
        errno = saved_errno;
        Zest_croak("%s", "boom");
      },
      nullptr);
  return ZS_statusvalue;
}

}  // namespace

TEST_F(Lifecycle, ExitStatusRules) {
  EXPECT_EQ(exit_status_of(3), 3);
  EXPECT_EQ(exit_status_of(256), 256) << "the operating system keeps the low 8 bits";
  EXPECT_EQ(exit_status_of(0), 0);
  EXPECT_EQ(exit_status_of(1), 1);
  // 0x12345 gives 0x2345: only the low 16 bits are kept.
  EXPECT_EQ(exit_status_of(0x12345), 0x2345);
}

TEST_F(Lifecycle, FailureExitStatusRules) {
  EXPECT_EQ(failure_status_with(2, 0), 2);
  EXPECT_EQ(failure_status_with(0, 512), 2);
  EXPECT_EQ(failure_status_with(0, 0), 255);
}

TEST_F(Lifecycle, FatalErrorUnwindsTheSaveStack) {
  static int value;
  value = 1;
  zest_stderr_of(
      [](void*) {
        ENTER;
        Zest_save_int(&value);
        value = 99;
        Zest_croak("%s", "boom");
      },
      nullptr);
  // The croak unwound the save stack, restoring value to 1.
  EXPECT_EQ(value, 1);
  // The test's own scope entry went with it; open it again for TearDown.
  ZS_scopestack_ix = 1;
}

// Saves are restored last-first, so a's older save of 1 is applied after its newer save of 10.
TEST_F(Lifecycle, SaveStackRestoresInReverseOrder) {
  static int a, b;
  static I32 c;
  a = 1;
  b = 2;
  c = -100000000;
  ENTER;
  Zest_save_int(&a);
  Zest_save_int(&b);
  Zest_save_I32(&c);
  a = 10;
  b = 20;
  c = 5;
  Zest_save_int(&a);
  a = 100;
  LEAVE;
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, -100000000);
}

TEST_F(Lifecycle, NestedProtectedRegions) {
  static int inner_level;
  int outer = zest_protect(
      [](void*) {
        inner_level = zest_protect([](void*) { Zest_my_exit(7); }, nullptr);
        // The outer exit with 8 overwrites the 7 left by the inner one.
        Zest_my_exit(8);
      },
      nullptr);
  EXPECT_EQ(inner_level, 2);
  EXPECT_EQ(outer, 2);
  EXPECT_EQ(ZS_statusvalue, 8);
}

TEST_F(Lifecycle, AtexitRunsLastFirstAtDestruction) {
  static int order[2], count;
  count = 0;
  Zest_call_atexit([](void*) { order[count++] = 1; }, nullptr);
  Zest_call_atexit([](void*) { order[count++] = 2; }, nullptr);
  // TearDown is called by hand here, so the leak check is skipped and SetUp rebuilds for the
  // framework's own TearDown.
  skip_leak_check();
  TearDown();
  EXPECT_EQ(count, 2);
  // Handlers run at destruction, the last registered first.
  EXPECT_EQ(order[0], 2);
  EXPECT_EQ(order[1], 1);
  SetUp();
}

// A full destruction names what a run left behind.
class Destruct : public ::testing::Test {};

TEST_F(Destruct, ReportsLeaksAndUnbalancedStacks) {
  // Level 2 makes destruction report leaked values and unbalanced scopes.
  ZS_zest_destruct_level = 2;
  ZestInterpreter* interp = zest_alloc();
  zest_construct(interp);
  // Never freed, so it counts as leaked.
  Zest_newSVpvn("leaked", 6);
  // An ENTER without a LEAVE shows as one unbalanced scope.
  ENTER;
  ::testing::internal::CaptureStderr();
  zest_destruct(interp);
  std::string report = ::testing::internal::GetCapturedStderr();
  zest_free(interp);
  EXPECT_GT(ZS_destruct_leaked, 0);
  EXPECT_NE(report.find("Unbalanced scopes: 1 more ENTERs than LEAVEs\n"), std::string::npos) << report;
}

TEST_F(Destruct, CleanRunReportsNothing) {
  ZS_zest_destruct_level = 2;
  ZestInterpreter* interp = zest_alloc();
  zest_construct(interp);
  SV* sv = Zest_newSVpvn("kept", 4);
  // Freed before destruction, so nothing is reported.
  SvREFCNT_dec(sv);
  ::testing::internal::CaptureStderr();
  int status = zest_destruct(interp);
  std::string report = ::testing::internal::GetCapturedStderr();
  zest_free(interp);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(report, "");
  EXPECT_EQ(ZS_destruct_leaked, 0);
}

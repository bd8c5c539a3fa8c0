/*
 * Builds a fresh interpreter for each test at destruction level 2 and opens a statement scope for
 * its temporaries. Teardown frees those temporaries, leaves the scope, destructs the interpreter
 * while capturing its stderr report, and fails on leaks or any report unless the test opted out.
 * The helpers run code protected with stderr captured, make mortal strings and read string forms.
 */
#include "interp_fixture.h"

#include <cstring>

#include "runtime/errors.h"
#include "runtime/stacks.h"

void InterpTest::SetUp() {
  ZS_zest_destruct_level = 2;
  interp_ = zest_alloc();
  zest_construct(interp_);
  // A statement scope for the test's temporaries.
  SAVETMPS;
}

void InterpTest::TearDown() {
  FREETMPS;
  Zest_leave_scope(ZS_scopestack[ZS_scopestack_ix - 1]);
  ::testing::internal::CaptureStderr();
  zest_destruct(interp_);
  std::string report = ::testing::internal::GetCapturedStderr();
  zest_free(interp_);
  if (check_leaks_) {
    EXPECT_EQ(ZS_destruct_leaked, 0) << "values leaked by the test";
    EXPECT_EQ(report, "") << "destruction report";
  }
}

std::string zest_stderr_of(void (*fn)(void*), void* data, int* level) {
  ::testing::internal::CaptureStderr();
  int ret = zest_protect(fn, data);
  if (level) *level = ret;
  return ::testing::internal::GetCapturedStderr();
}

SV* mortal_pv(const char* text) { return Zest_sv_2mortal(Zest_newSVpvn(text, strlen(text))); }

std::string string_of(SV* sv) {
  STRLEN len;
  const char* pv = SvPV(sv, &len);
  return std::string(pv, len);
}

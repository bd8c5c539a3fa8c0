// Lvalue subs: what leavesublv hands back for an lvalue use of the call
// (the values themselves) and what it refuses, and the lvalue use of a sub
// that is not an lvalue sub.  The calls are hand-built entersub ops, as the
// compiler makes them for `f() = ...`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/opcodes.h"
#include "interp_fixture.h"
#include "runtime/pp_eval.h"
#include "runtime/pp_sub.h"
#include "runtime/runloop.h"
#include "values/cv.h"
#include "values/gv.h"

namespace {

class LvalueSubTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    Zest_init_main_stash();
    code_ =
        "our $x = 1; our @list = (1, 2); sub var { return $x } sub sum { return $x + 1 } sub five { return 5 } "
        "sub nothing { return } sub undef_value { return undef } sub pair { return ($x, undef) } "
        "sub with_sum { return ($x, $x + 1) } sub plain { return $x } 1";
    ASSERT_EQ(zest_protect([](void* self) { Zest_eval_pv(static_cast<LvalueSubTest*>(self)->code_, true); }, this), 0);
    for (const char* name : {"var", "sum", "five", "nothing", "undef_value", "pair", "with_sum"})
      CvFLAGS(sub(name)) |= CVf_LVALUE;
  }
  static CV* sub(const char* name) {
    return GvCV(Zest_gv_fetchpv((std::string("main::") + name).c_str(), 0, SVt_PVCV));
  }
  // Calls `name` as entersub with `want` and the private bits `bits`
  // inside an eval; $@ afterwards, with the results in results_.
  std::string call(const char* name, U8 want, U8 bits) {
    results_.clear();
    UNOP op{};
    op.op_type = OP_ENTERSUB;
    op.op_ppaddr = Zest_pp_entersub;
    op.op_flags = U8(want | OPf_STACKED);
    op.op_private = bits;
    I32 base = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
    Zest_create_eval_scope(nullptr, want, CALL_FAKINGEVAL);
    Zest_push_mark();
    SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
    *++sp = reinterpret_cast<SV*>(sub(name));
    ZS_stack_sp = sp;
    OP* oldop = ZS_op;
    bool ok = Zest_run_protected(
        [](void* call_op) {
          ZS_op = static_cast<OP*>(call_op);
          ZS_op = Zest_pp_entersub();
          if (ZS_op) ZS_runops();
        },
        &op);
    ZS_op = oldop;
    if (ok) {
      for (SV** p = ZS_stack_base + base + 1; p <= ZS_stack_sp; ++p) results_.push_back(*p);
      Zest_delete_eval_scope();
    }
    ZS_stack_sp = ZS_stack_base + base;
    return string_of(Zest_errsv());
  }
  SV* x() const { return GvSV(Zest_gv_fetchpv("main::x", 0, SVt_PV)); }

  const char* code_ = nullptr;
  std::vector<SV*> results_;
};

TEST_F(LvalueSubTest, LvalueUseGetsTheVariableItself) {
  EXPECT_EQ(call("var", OPf_WANT_SCALAR, OPpENTERSUB_LVAL), "");
  ASSERT_EQ(results_.size(), 1U);
  EXPECT_EQ(results_[0], x());
  // In list want the undefined placeholder passes too.
  EXPECT_EQ(call("pair", OPf_WANT_LIST, OPpENTERSUB_LVAL), "");
  ASSERT_EQ(results_.size(), 2U);
  EXPECT_EQ(results_[0], x());
  EXPECT_EQ(results_[1], &ZS_sv_undef);
}

TEST_F(LvalueSubTest, RvalueUseCopiesOnlyTemporaries) {
  EXPECT_EQ(call("var", OPf_WANT_SCALAR, 0), "");
  ASSERT_EQ(results_.size(), 1U);
  EXPECT_EQ(results_[0], x());
  // An argument of another call is not an lvalue use either.
  EXPECT_EQ(call("sum", OPf_WANT_SCALAR, OPpENTERSUB_LVAL_MASK), "");
  ASSERT_EQ(results_.size(), 1U);
  EXPECT_EQ(SvIV(results_[0]), 2);
}

TEST_F(LvalueSubTest, LvalueUseRefusesWhatCannotBeAssigned) {
  struct Case {
    const char* sub;
    U8 want;
    const char* message;
  };
  const Case cases[] = {
      {"sum", OPf_WANT_SCALAR, "Can't return a temporary from lvalue subroutine"},
      {"five", OPf_WANT_SCALAR, "Can't return a readonly value from lvalue subroutine"},
      {"nothing", OPf_WANT_SCALAR, "Can't return undef from lvalue subroutine"},
      {"undef_value", OPf_WANT_SCALAR, "Can't return undef from lvalue subroutine"},
      {"with_sum", OPf_WANT_LIST, "Can't return a temporary from lvalue subroutine"},
  };
  for (const Case& c : cases) {
    std::string err = call(c.sub, c.want, OPpENTERSUB_LVAL);
    EXPECT_EQ(err.rfind(c.message, 0), 0U) << c.sub << ": " << err;
  }
}

TEST_F(LvalueSubTest, NonLvalueSubInLvalueUseDies) {
  std::string err = call("plain", OPf_WANT_SCALAR, OPpENTERSUB_LVAL);
  EXPECT_EQ(err.rfind("Can't modify non-lvalue subroutine call of &main::plain", 0), 0U) << err;
  EXPECT_EQ(call("plain", OPf_WANT_SCALAR, OPpENTERSUB_LVAL_MASK), "");
}

}  // namespace

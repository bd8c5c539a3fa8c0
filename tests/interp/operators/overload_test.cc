// Operators on objects whose package overloads them: the method runs
// instead of the built-in operation, and an assignment form stores its
// result into the left operand.
#include <string>

#include "op_harness.h"
#include "package_support.h"
#include "values/gv.h"

namespace {

class Overloaded : public OpTest {
 public:
  void SetUp() override {
    OpTest::SetUp();
    // Cleared so each test sees only the calls made by its own ops.
    package_calls().clear();
    // What `use overload "+" => ..., "neg" => ..., "==" => ..., "." => ...` leaves behind.
    define_sub("overload::nil", recording_sub("nil"));
    CV* nil = GvCV(Zest_gv_fetchpv("overload::nil", 0, SVt_PVCV));
    // Both markers reuse the nil sub, and each gets its own added reference.
    define_sub("Num::((", static_cast<CV*>(SvREFCNT_inc(nil)));
    define_sub("Num::()", static_cast<CV*>(SvREFCNT_inc(nil)));
    // Each overloaded entry is a recording sub. The tests expect its result to stringify as the
    // method name.
    for (const char* method : {"+", "neg", "==", ".", "-", "<=>", "cmp"})
      define_sub((std::string("Num::(") + method).c_str(), recording_sub(method));
  }
  // A mortal reference to an integer, blessed into Num so that ops find the overloads.
  SV* object(IV value) {
    SV* ref = Zest_sv_2mortal(Zest_newRV_noinc(Zest_newSViv(value)));
    return Zest_sv_bless(ref, Zest_gv_stashpv("Num", GVF_ADD));
  }
};

TEST_F(Overloaded, MethodsReplaceTheBuiltInOperations) {
  const struct {
    opcode type;
    Zest_ppaddr_t pp;
    const char* method;
  } cases[] = {
      {OP_ADD, Zest_pp_add, "+"},     {OP_SUBTRACT, Zest_pp_subtract, "-"}, {OP_EQ, Zest_pp_eq, "=="},
      {OP_CONCAT, Zest_pp_concat, "."}, {OP_NCMP, Zest_pp_ncmp, "<=>"},     {OP_SCMP, Zest_pp_scmp, "cmp"},
      {OP_I_ADD, Zest_pp_i_add, "+"},
  };
  for (const auto& c : cases) {
    SV* result = run(c.type, c.pp, {object(1), value("i:2")});
    EXPECT_EQ(string_of(result), c.method) << ZS_op_name[c.type];
  }
  EXPECT_EQ(string_of(run(OP_NEGATE, Zest_pp_negate, {object(1)})), "neg");
  ASSERT_FALSE(package_calls().empty());
  // The first recorded call is for +, with a Num-blessed scalar reference as its first argument.
  EXPECT_EQ(package_calls()[0].rfind("+(Num=SCALAR(", 0), 0u) << package_calls()[0];
}

TEST_F(Overloaded, AssignmentFormStoresTheResultInTheLeftOperand) {
  SV* var = Zest_sv_2mortal(Zest_newSVsv(object(1)));
  // OPf_STACKED asks for the assignment form, so var receives the method's result and the op
  // returns var itself.
  SV* result = run(OP_ADD, Zest_pp_add, {var, value("i:2")}, OPf_STACKED);
  EXPECT_EQ(result, var);
  EXPECT_EQ(string_of(var), "+");
}

TEST_F(Overloaded, PlainReferencesUseTheBuiltInOperation) {
  SV* ref = Zest_sv_2mortal(Zest_newRV_noinc(Zest_newSViv(1)));
  SV* result = run(OP_EQ, Zest_pp_eq, {ref, ref});
  EXPECT_EQ(result, &ZS_sv_yes);
  // Nothing was recorded, so the built-in == compared the two references.
  EXPECT_TRUE(package_calls().empty());
}

}  // namespace

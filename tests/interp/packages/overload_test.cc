// Overloading: tables built from "(NAME" globs, direct and swapped calls,
// substitutes, comparison fallbacks, nomethod, the fallback rules and
// rebuilding after changes.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "interp_fixture.h"
#include "package_support.h"
#include "runtime/pp.h"
#include "values/overload.h"

namespace {

// "<=>" on objects that are blessed numbers, honouring the swapped flag.
void compare_numbers(CV*) {
  // Arguments begin one slot above the popped mark: the left operand, the right operand, then the
  // swapped flag. The single result is written back at that same slot. For 3 against "5", order is
  // -1. Called swapped with "5" on the left, the flag negates it to 1.
  I32 mark = Zest_pop_mark();
  SV** args = ZS_stack_base + mark + 1;
  // A blessed reference is compared by the integer it points to, and a plain scalar by its own
  // integer value.
  auto number = [](SV* sv) { return SvROK(sv) ? SvIV(SvRV(sv)) : SvIV(sv); };
  IV order = number(args[0]) < number(args[1]) ? -1 : number(args[0]) > number(args[1]) ? 1 : 0;
  if (SvTRUE(args[2])) order = -order;
  // Each call is logged so a test can count how many comparisons reached this method.
  package_calls().push_back("<=>");
  // The result overwrites the first argument's slot, and the stack pointer is reset there, so the
  // caller sees exactly one return value.
  SV** sp = ZS_stack_base + mark;
  *++sp = Zest_sv_2mortal(Zest_newSViv(order));
  ZS_stack_sp = sp;
}

// This takes the named sub built by recording_sub and swaps its native body, so it keeps the name
// but no longer logs with arguments.
CV* native(XSUBADDR_t body, const char* name) {
  CV* cv = recording_sub(name);
  CvXSUB(cv) = body;
  return cv;
}

// What `use overload KEY => SUB, ..., fallback => FALLBACK` leaves behind.
void use_overload(const char* package, std::vector<std::pair<const char*, CV*>> methods, SV* fallback) {
  // Every glob name starts with "PACKAGE::(". For example, "Num" with key "<=>" becomes
  // "Num::(<=>".
  std::string prefix = std::string(package) + "::(";
  // The shared overload::nil sub is created only on the first call, and later packages reuse it.
  if (!Zest_gv_fetchpv("overload::nil", 0, SVt_PVCV)) define_sub("overload::nil", recording_sub("overload::nil"));
  CV* nil = GvCV(Zest_gv_fetchpv("overload::nil", 0, SVt_PVCV));
  // define_sub takes over one reference count, so each glob that shares nil gets its own
  // increment.
  define_sub((prefix + "(").c_str(), static_cast<CV*>(SvREFCNT_inc(nil)));
  define_sub((prefix + ")").c_str(), static_cast<CV*>(SvREFCNT_inc(nil)));
  // The fallback value lives in the scalar slot of the "PACKAGE::()" glob. A null fallback leaves
  // that slot untouched, which is the Strict case below.
  if (fallback) Zest_sv_setsv(GvSV(Zest_gv_fetchpv((prefix + ")").c_str(), GVF_ADD, SVt_PV)), fallback);
  // Each key is installed as a sub in "PACKAGE::(KEY", taking over the CV the caller passed.
  for (auto& [key, cv] : methods) define_sub((prefix + key).c_str(), cv);
}

// This returns a mortal reference to a new integer, blessed into the package. The stash is created
// if it does not exist yet.
SV* number_object(const char* package, IV value) {
  SV* ref = Zest_sv_2mortal(Zest_newRV_noinc(Zest_newSViv(value)));
  return Zest_sv_bless(ref, Zest_gv_stashpv(package, GVF_ADD));
}

}  // namespace

class Overload : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    // The call log is a static shared across tests, so it is emptied before each one.
    package_calls().clear();
  }
};

TEST_F(Overload, ComparisonsComeFromSpaceship) {
  use_overload("Num", {{"<=>", native(compare_numbers, "<=>")}}, nullptr);
  SV* three = number_object("Num", 3);
  SV* five = mortal_pv("5");
  // This gives 3 < 5 through "<=>": the method returns -1, which the fallback turns into true.
  EXPECT_EQ(Zest_amagic_call(three, five, lt_amg, 0), &ZS_sv_yes);
  EXPECT_EQ(Zest_amagic_call(three, five, eq_amg, 0), &ZS_sv_no);
  EXPECT_EQ(Zest_amagic_call(three, five, ge_amg, 0), &ZS_sv_no);
  // With the object on the right the method sees the swapped flag.
  EXPECT_EQ(Zest_amagic_call(five, three, gt_amg, 0), &ZS_sv_yes);
  // Each of the four comparisons calls "<=>" exactly once. None is answered without it.
  EXPECT_EQ(package_calls().size(), 4u);
}

TEST_F(Overload, FallbackRules) {
  use_overload("Strict", {{"<=>", native(compare_numbers, "<=>")}}, nullptr);
  use_overload("Loose", {{"<=>", native(compare_numbers, "<=>")}}, &ZS_sv_yes);
  use_overload("Never", {{"<=>", native(compare_numbers, "<=>")}}, &ZS_sv_no);
  // Fallback true: the built-in addition applies.
  EXPECT_EQ(Zest_amagic_call(number_object("Loose", 1), mortal_pv("2"), add_amg, 0), nullptr);
  // Fallback never: not even "<" comes from "<=>".
  struct Case {
    // The package whose object is the left operand.
    const char* package;
    // The operator table index passed to Zest_amagic_call.
    int method;
    // A substring the captured stderr must contain.
    const char* message;
  } cases[] = {
      {"Strict", add_amg,
       "Operation \"+\": no method found,\n\tleft argument in overloaded package Strict,\n\tright argument has no "
       "overloaded magic"},
      {"Never", lt_amg, "Operation \"<\": no method found,\n\tleft argument in overloaded package Never"},
  };
  for (const Case& c : cases) {
    // The lambda must have no captures to convert to the callback type, so the current case is
    // passed through this static pointer.
    static const Case* current;
    current = &c;
    // The failed lookup croaks, and zest_stderr_of captures the message it prints.
    std::string err = zest_stderr_of(
        [](void*) { Zest_amagic_call(number_object(current->package, 1), mortal_pv("2"), current->method, 0); },
        nullptr);
    // This is a substring search, so any text the message adds after the expected part does not
    // fail the check.
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // With AMGF_UNARY the message names a single argument instead of a left and a right one.
  std::string err = zest_stderr_of(
      [](void*) { Zest_amagic_call(number_object("Strict", 1), &ZS_sv_undef, neg_amg, AMGF_UNARY); }, nullptr);
  EXPECT_NE(err.find("Operation \"neg\": no method found, argument in overloaded package Strict"), std::string::npos)
      << err;
}

TEST_F(Overload, DirectAndSwappedCalls) {
  use_overload("Vec", {{"+", recording_sub("add")}, {"\"\"", recording_sub("str")}}, nullptr);
  SV* obj = number_object("Vec", 1);
  // The direct call returns whatever the "+" sub returned, which is its tag "add".
  SV* result = Zest_amagic_call(obj, mortal_pv("2"), add_amg, 0);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(string_of(result), "add");
  Zest_amagic_call(mortal_pv("2"), obj, add_amg, 0);
  // One call is made with the object on the left and one with it on the right. Both are logged in
  // order.
  ASSERT_EQ(package_calls().size(), 2u);
  // The object comes first; the third argument says whether it was swapped.
  EXPECT_EQ(package_calls()[0].substr(package_calls()[0].find(")") + 1), ",2,)");
  EXPECT_EQ(package_calls()[1].substr(package_calls()[1].find(")") + 1), ",2,1)");
  // Conversions go through the string method.
  EXPECT_EQ(string_of(obj), "str");
}

TEST_F(Overload, ConversionsSubstituteForEachOther) {
  use_overload("Text", {{"\"\"", recording_sub("as_string")}}, nullptr);
  use_overload("Bare", {{"+", recording_sub("add")}}, nullptr);
  SV* text = number_object("Text", 1);
  // No "bool" method exists, so the string method substitutes for it and its tag comes back as the
  // value.
  SV* as_bool = Zest_amagic_call(text, &ZS_sv_undef, bool__amg, AMGF_UNARY | AMGF_NORIGHT);
  ASSERT_NE(as_bool, nullptr);
  EXPECT_EQ(string_of(as_bool), "as_string");
  // "not" is derived from that same string. "as_string" is true, so the result is the no value.
  EXPECT_EQ(Zest_amagic_call(text, &ZS_sv_undef, not_amg, AMGF_UNARY | AMGF_NORIGHT), &ZS_sv_no);
  // Nothing for conversions: the built-in behaviour, even without fallback.
  EXPECT_EQ(Zest_amagic_call(number_object("Bare", 1), &ZS_sv_undef, string_amg, AMGF_UNARY | AMGF_NORIGHT), nullptr);
}

TEST_F(Overload, NomethodGetsTheOperatorName) {
  use_overload("Catch", {{"nomethod", recording_sub("nomethod")}}, nullptr);
  // "*" has no method, so the call goes to nomethod instead.
  Zest_amagic_call(number_object("Catch", 1), mortal_pv("2"), mult_amg, 0);
  ASSERT_EQ(package_calls().size(), 1u);
  // The last argument nomethod receives is the operator's name, which rfind(',') isolates as
  // ",*)".
  EXPECT_EQ(package_calls()[0].substr(package_calls()[0].rfind(',')), ",*)");
}

TEST_F(Overload, MethodNamesAreResolvedAndTablesRebuilt) {
  define_sub("Named::plus", recording_sub("Named::plus"));
  // With no methods, only the "((" and "()" globs exist, and fallback stays unset.
  use_overload("Named", {}, nullptr);
  CV* nil = GvCV(Zest_gv_fetchpv("overload::nil", 0, SVt_PVCV));
  // The "(+" glob gets nil as its sub and a method name in its scalar. The update then resolves
  // that name in the package.
  define_sub("Named::(+", static_cast<CV*>(SvREFCNT_inc(nil)));
  Zest_sv_setpv(GvSV(Zest_gv_fetchpv("Named::(+", GVF_ADD, SVt_PV)), "plus");
  HV* stash = Zest_gv_stashpv("Named", 0);
  // A true result means the package has an overload table.
  ASSERT_TRUE(Zest_Gv_AMupdate(stash, false));
  EXPECT_STREQ(CvNAME(Zest_gv_handler(stash, add_amg)), "Named::plus");
  // No "(-" glob exists, so subtraction has no handler.
  EXPECT_EQ(Zest_gv_handler(stash, subtr_amg), nullptr);
  // A method added later is seen by the next lookup, also in subclasses.
  set_isa("NamedKid", {"Named"});
  HV* kid = Zest_gv_stashpv("NamedKid", 0);
  EXPECT_EQ(Zest_gv_handler(kid, subtr_amg), nullptr);
  // This is installed after the table was built and after NamedKid first looked up "-".
  define_sub("Named::(-", recording_sub("minus"));
  EXPECT_STREQ(CvNAME(Zest_gv_handler(stash, subtr_amg)), "minus");
  EXPECT_STREQ(CvNAME(Zest_gv_handler(kid, subtr_amg)), "minus");
  // An unresolvable name is an error.
  Zest_sv_setpv(GvSV(Zest_gv_fetchpv("Named::(+", GVF_ADD, SVt_PV)), "absent");
  // Only the scalar changed, not a sub, so the stash is explicitly marked as changed before
  // rebuilding.
  Zest_mro_method_changed_in(stash);
  // A captureless lambda cannot carry the stash, so it fetches it again by name.
  std::string err = zest_stderr_of([](void*) { Zest_Gv_AMupdate(Zest_gv_stashpv("Named", 0), false); }, nullptr);
  EXPECT_NE(err.find("Can't resolve method \"absent\" overloading \"+\" in package \"Named\""), std::string::npos)
      << err;
}

TEST_F(Overload, IncrementThroughAdditionAssignsBack) {
  // The "+" sub returns its tag "7", which becomes the counter's new value.
  use_overload("Counter", {{"+", recording_sub("7")}}, nullptr);
  SV* counter = Zest_sv_newmortal();
  // The counter is its own mortal holding a copy of the reference, so assigning back replaces only
  // this scalar.
  Zest_sv_setsv(counter, number_object("Counter", 1));
  SV* result = Zest_amagic_call(counter, &ZS_sv_undef, inc_amg, AMGF_UNARY | AMGF_NORIGHT);
  // When "++" goes through "+", the result is assigned back into the operand, and the operand
  // itself is returned.
  EXPECT_EQ(result, counter);
  EXPECT_EQ(string_of(counter), "7");
  ASSERT_EQ(package_calls().size(), 1u);
  // After the object's first comma, the log shows the right operand 1 and an empty swapped flag.
  EXPECT_EQ(package_calls()[0].substr(package_calls()[0].find(',')), ",1,)");
}

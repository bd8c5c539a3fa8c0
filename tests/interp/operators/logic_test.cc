// Logical and conditional operators: which branch runs next and what is
// left on the stack.
#include "op_harness.h"
#include "values/av.h"
#include "values/hv.h"

namespace {

using Logic = OpTest;

// One row of the short-circuit table: the op, its pp function, the operand in the fixture's value
// notation, and where control and the stack must end up.
struct Branch {
  opcode type;
  Zest_ppaddr_t pp;
  const char* operand;
  bool takes_other;  // continues with op_other
  bool keeps_value;  // the operand is still on the stack afterwards
};

TEST_F(Logic, ShortCircuitBranches) {
  // The plain forms drop the tested value when they go on to op_other and keep it otherwise; the
  // assigning forms share the plain pp function but keep the value even on op_other. The
  // conditional never keeps it: "0.0" and "00" count as true, numeric 0 as false.
  const Branch cases[] = {
      {OP_AND, Zest_pp_and, "i:0", false, true},           {OP_AND, Zest_pp_and, "i:1", true, false},
      {OP_ANDASSIGN, Zest_pp_and, "i:1", true, true},      {OP_OR, Zest_pp_or, "s:x", false, true},
      {OP_OR, Zest_pp_or, "s:0", true, false},             {OP_OR, Zest_pp_or, "s:", true, false},
      {OP_ORASSIGN, Zest_pp_or, "undef", true, true},      {OP_DOR, Zest_pp_defined, "i:0", false, true},
      {OP_DOR, Zest_pp_defined, "undef", true, false},     {OP_DORASSIGN, Zest_pp_defined, "undef", true, true},
      {OP_COND_EXPR, Zest_pp_cond_expr, "s:0.0", true, false}, {OP_COND_EXPR, Zest_pp_cond_expr, "s:00", true, false},
      {OP_COND_EXPR, Zest_pp_cond_expr, "n:0", false, false},
  };
  for (const Branch& c : cases) {
    prepare(c.type, c.pp);
    SV** base = ZS_stack_sp;
    SV* operand = value(c.operand);
    *++ZS_stack_sp = operand;
    OP* next = c.pp();
    EXPECT_EQ(next, c.takes_other ? &other_ : &next_) << ZS_op_name[c.type] << " " << c.operand;
    EXPECT_EQ(ZS_stack_sp, c.keeps_value ? base + 1 : base) << ZS_op_name[c.type] << " " << c.operand;
    // The top is compared only when the depth was right, so a wrong depth does not also read a
    // stale slot.
    if (c.keeps_value && ZS_stack_sp == base + 1) EXPECT_EQ(*ZS_stack_sp, operand);
    // The stack goes back to its starting depth so each row begins from the same state.
    ZS_stack_sp = base;
  }
}

TEST_F(Logic, NotAndXor) {
  // The string "0" is false, so its negation is the shared true value.
  EXPECT_EQ(run(OP_NOT, Zest_pp_not, {value("s:0")}), &ZS_sv_yes);
  EXPECT_EQ(run(OP_NOT, Zest_pp_not, {value("s:a")}), &ZS_sv_no);
  EXPECT_EQ(run(OP_XOR, Zest_pp_xor, {value("i:1"), value("i:0")}), &ZS_sv_yes);
  EXPECT_EQ(run(OP_XOR, Zest_pp_xor, {value("i:1"), value("s:x")}), &ZS_sv_no);
  // Undefined and the empty string are both false, so their exclusive or is false.
  EXPECT_EQ(run(OP_XOR, Zest_pp_xor, {value("undef"), value("s:")}), &ZS_sv_no);
}

TEST_F(Logic, DefinedByKind) {
  EXPECT_EQ(run(OP_DEFINED, Zest_pp_defined, {value("s:")}, OPf_KIDS), &ZS_sv_yes);
  EXPECT_EQ(run(OP_DEFINED, Zest_pp_defined, {value("undef")}, OPf_KIDS), &ZS_sv_no);
  AV* array = reinterpret_cast<AV*>(Zest_sv_2mortal(Zest_newAV()));
  EXPECT_EQ(run(OP_DEFINED, Zest_pp_defined, {array}, OPf_KIDS), &ZS_sv_no) << "no storage yet";
  Zest_av_push(array, Zest_newSViv(1));
  EXPECT_EQ(run(OP_DEFINED, Zest_pp_defined, {array}, OPf_KIDS), &ZS_sv_yes);
  HV* hash = Zest_newHV();
  Zest_sv_2mortal(reinterpret_cast<SV*>(hash));
  // A hash with no keys is not defined; it becomes defined once a key is stored.
  EXPECT_EQ(run(OP_DEFINED, Zest_pp_defined, {hash}, OPf_KIDS), &ZS_sv_no);
  Zest_hv_store(hash, "k", 1, Zest_newSViv(1), 0);
  EXPECT_EQ(run(OP_DEFINED, Zest_pp_defined, {hash}, OPf_KIDS), &ZS_sv_yes);
}

}  // namespace

// Numeric operators: integer preservation, the 32-bit limits where results
// move to doubles, the integer (use integer) forms, comparisons with NaN,
// increments, shifts and bitwise operators.
#include <cmath>

#include "op_harness.h"

namespace {

// `priv` defaults to 0; rows with 0x01 use the signed forms, in which -8 >> 1 gives -4 instead of
// 2147483644.
struct BinaryCase {
  opcode type;
  Zest_ppaddr_t pp;
  const char* left;
  const char* right;
  const char* expected;
  U8 priv = 0;
};

using Numeric = OpTest;

TEST_F(Numeric, BinaryOperatorsKeepIntegersWhileTheyFit) {
  // Integers are 32 bits here. 2147483647 + 1 no longer fits a signed integer but fits an unsigned
  // one, so it becomes a UV; 4294967295 + 1 fits neither and becomes a double. Whole-valued
  // doubles and strings such as "3.0" come back as integers. Modulo takes the sign of the right
  // operand (7 % -3 = -2) and truncates doubles first (7.9 % 3 = 1). The I_ forms wrap like C:
  // 2147483647 + 1 gives -2147483648, and 65536 * 65536 keeps only the low 32 bits, 0.
  const BinaryCase cases[] = {
      {OP_ADD, Zest_pp_add, "i:2147483647", "i:1", "UV 2147483648"},
      {OP_ADD, Zest_pp_add, "u:4294967295", "i:1", "NV 4294967296"},
      {OP_ADD, Zest_pp_add, "i:-5", "i:3", "IV -2"},
      {OP_ADD, Zest_pp_add, "i:-2147483647", "i:-1", "IV -2147483648"},
      {OP_ADD, Zest_pp_add, "s:10", "s:20", "IV 30"},
      {OP_ADD, Zest_pp_add, "s:1.5", "i:1", "NV 2.5"},
      {OP_ADD, Zest_pp_add, "s:3.0", "i:1", "IV 4"},
      {OP_ADD, Zest_pp_add, "n:2", "n:3", "IV 5"},
      {OP_ADD, Zest_pp_add, "n:1.5", "n:2.25", "NV 3.75"},
      {OP_SUBTRACT, Zest_pp_subtract, "i:-2147483648", "i:1", "NV -2147483649"},
      {OP_SUBTRACT, Zest_pp_subtract, "i:0", "i:-2147483648", "UV 2147483648"},
      {OP_SUBTRACT, Zest_pp_subtract, "u:2147483648", "u:4294967295", "IV -2147483647"},
      {OP_MULTIPLY, Zest_pp_multiply, "i:65536", "i:65536", "NV 4294967296"},
      {OP_MULTIPLY, Zest_pp_multiply, "i:65535", "i:65537", "UV 4294967295"},
      {OP_MULTIPLY, Zest_pp_multiply, "i:-3", "i:4", "IV -12"},
      {OP_MULTIPLY, Zest_pp_multiply, "i:-65536", "i:32768", "IV -2147483648"},
      {OP_MULTIPLY, Zest_pp_multiply, "i:-65536", "i:32769", "NV -2147549184"},
      {OP_DIVIDE, Zest_pp_divide, "i:6", "i:3", "NV 2"},
      {OP_DIVIDE, Zest_pp_divide, "i:1", "i:4", "NV 0.25"},
      {OP_MODULO, Zest_pp_modulo, "i:7", "i:-3", "IV -2"},
      {OP_MODULO, Zest_pp_modulo, "i:-7", "i:3", "IV 2"},
      {OP_MODULO, Zest_pp_modulo, "i:-7", "i:-3", "IV -1"},
      {OP_MODULO, Zest_pp_modulo, "i:1", "n:-2147483650", "NV -2147483649"},
      {OP_MODULO, Zest_pp_modulo, "n:7.9", "i:3", "IV 1"},
      {OP_MODULO, Zest_pp_modulo, "n:1e20", "i:7", "NV 2"},
      {OP_POW, Zest_pp_pow, "i:3", "i:20", "UV 3486784401"},
      {OP_POW, Zest_pp_pow, "i:-3", "i:3", "IV -27"},
      {OP_POW, Zest_pp_pow, "i:2", "i:-1", "NV 0.5"},
      {OP_POW, Zest_pp_pow, "i:-2", "i:31", "IV -2147483648"},
      {OP_POW, Zest_pp_pow, "i:3", "i:21", "NV 10460353203"},
      {OP_POW, Zest_pp_pow, "n:2", "n:0.5", "NV 1.4142135623730951"},
      {OP_I_ADD, Zest_pp_i_add, "i:2147483647", "i:1", "IV -2147483648"},
      {OP_I_SUBTRACT, Zest_pp_i_subtract, "i:-2147483648", "i:1", "IV 2147483647"},
      {OP_I_MULTIPLY, Zest_pp_i_multiply, "i:65536", "i:65536", "IV 0"},
      {OP_I_DIVIDE, Zest_pp_i_divide, "i:-2147483648", "i:-1", "IV -2147483648"},
      {OP_I_DIVIDE, Zest_pp_i_divide, "i:-7", "i:2", "IV -3"},
      {OP_I_MODULO, Zest_pp_i_modulo, "i:-7", "i:3", "IV -1"},
      {OP_I_MODULO, Zest_pp_i_modulo, "i:-2147483648", "i:-1", "IV 0"},
      {OP_LEFT_SHIFT, Zest_pp_left_shift, "i:1", "i:32", "IV 0"},
      {OP_LEFT_SHIFT, Zest_pp_left_shift, "i:1", "i:-1", "IV 0"},
      {OP_LEFT_SHIFT, Zest_pp_left_shift, "i:1", "i:31", "UV 2147483648"},
      {OP_RIGHT_SHIFT, Zest_pp_right_shift, "i:-8", "i:1", "IV 2147483644"},
      {OP_RIGHT_SHIFT, Zest_pp_right_shift, "i:-8", "i:1", "IV -4", 0x01},
      {OP_RIGHT_SHIFT, Zest_pp_right_shift, "i:-1", "i:40", "IV -1", 0x01},
      {OP_LEFT_SHIFT, Zest_pp_left_shift, "i:1", "i:40", "IV 0", 0x01},
      {OP_BIT_AND, Zest_pp_bit_and, "s:12", "i:7", "IV 4"},
      {OP_BIT_OR, Zest_pp_bit_or, "i:-1", "i:0", "UV 4294967295"},
      {OP_BIT_XOR, Zest_pp_bit_or, "i:-1", "i:0", "IV -1", 0x01},
      {OP_NBIT_AND, Zest_pp_nbit_and, "s:12", "s:7", "IV 4"},
      {OP_NBIT_XOR, Zest_pp_nbit_or, "s:12", "s:10", "IV 6"},
      {OP_ATAN2, Zest_pp_atan2, "i:0", "i:1", "NV 0"},
  };
  for (const BinaryCase& c : cases) {
    // Each row runs with its private flags; the message names the op and both operands so a
    // failing row can be found.
    SV* result = run(c.type, c.pp, {value(c.left), value(c.right)}, 0, c.priv);
    EXPECT_EQ(kind_of(result), c.expected) << ZS_op_name[c.type] << " " << c.left << " " << c.right;
  }
}

TEST_F(Numeric, PowersOfTwoAreComputedInDoublesAndPrintAsIntegers) {
  // 2 ** 10 is held as a double but still prints as 1024.
  SV* result = run(OP_POW, Zest_pp_pow, {value("i:2"), value("i:10")});
  EXPECT_TRUE(SvNOK(result));
  EXPECT_EQ(string_of(result), "1024");
  result = run(OP_POW, Zest_pp_pow, {value("i:2"), value("i:40")});
  EXPECT_EQ(string_of(result), "1099511627776");
}

TEST_F(Numeric, AssignmentFormsWriteIntoTheLeftOperand) {
  SV* var = value("i:40");
  // With OPf_STACKED the result goes into the left operand, and that same scalar is returned.
  SV* result = run(OP_ADD, Zest_pp_add, {var, value("i:2")}, OPf_STACKED);
  EXPECT_EQ(result, var);
  EXPECT_EQ(kind_of(var), "IV 42");
  // An undefined left side of += counts as 0 without a warning.
  static SV* undefined;
  // Static so the captureless callback can reach it.
  undefined = value("undef");
  static OpTest* self;
  self = this;
  std::string err = with_warnings(
      [](void*) {
        self->run(OP_ADD, Zest_pp_add, {undefined, self->value("i:5")}, OPf_STACKED);
        self->run(OP_SUBTRACT, Zest_pp_subtract, {self->value("undef"), self->value("i:5")}, OPf_STACKED);
      },
      nullptr);
  // Nothing may be printed: neither += nor -= warns about its undefined left side.
  EXPECT_EQ(err, "");
  EXPECT_EQ(kind_of(undefined), "IV 5");
}

TEST_F(Numeric, UndefinedOperandWarnsOutsideAssignment) {
  static OpTest* self;
  self = this;
  std::string err = with_warnings(
      [](void*) { self->run(OP_ADD, Zest_pp_add, {self->value("undef"), self->value("i:5")}); }, nullptr);
  // find rather than rfind, because the message only has to appear somewhere in the output.
  EXPECT_NE(err.find("Use of uninitialized value in addition (+)"), std::string::npos) << err;
}

TEST_F(Numeric, NonNumericStringWarns) {
  static OpTest* self;
  self = this;
  std::string err = with_warnings(
      [](void*) { self->run(OP_MULTIPLY, Zest_pp_multiply, {self->value("s:abc"), self->value("i:2")}); }, nullptr);
  EXPECT_NE(err.find("Argument \"abc\" isn't numeric in multiplication (*)"), std::string::npos) << err;
}

struct UnaryCase {
  opcode type;
  Zest_ppaddr_t pp;
  const char* operand;
  const char* expected;
};

TEST_F(Numeric, UnaryOperators) {
  // Negating a non-numeric string prefixes "-" or turns a leading sign around ("-foo" becomes
  // "+foo"), while "-12" is treated as a number. -(-2147483648) needs a UV and -(4294967295) a
  // double, but I_NEGATE wraps -2147483648 to itself. int truncates toward zero and leaves values
  // beyond the integer range as doubles. The last four rows all call Zest_pp_sin, and their
  // results (sqrt 16 = 4, exp 0 = 1, cos 0 = 1, log 1 = 0) show that the op type selects the
  // function.
  const UnaryCase cases[] = {
      {OP_NEGATE, Zest_pp_negate, "s:foo", "PV -foo"},
      {OP_NEGATE, Zest_pp_negate, "s:-foo", "PV +foo"},
      {OP_NEGATE, Zest_pp_negate, "s:+foo", "PV -foo"},
      {OP_NEGATE, Zest_pp_negate, "s:-12", "IV 12"},
      {OP_NEGATE, Zest_pp_negate, "s:1.5", "NV -1.5"},
      {OP_NEGATE, Zest_pp_negate, "i:-2147483648", "UV 2147483648"},
      {OP_NEGATE, Zest_pp_negate, "u:2147483648", "IV -2147483648"},
      {OP_NEGATE, Zest_pp_negate, "u:4294967295", "NV -4294967295"},
      {OP_I_NEGATE, Zest_pp_i_negate, "i:-2147483648", "IV -2147483648"},
      {OP_I_NEGATE, Zest_pp_i_negate, "s:bar", "PV -bar"},
      {OP_INT, Zest_pp_int, "n:-3.7", "IV -3"},
      {OP_INT, Zest_pp_int, "n:3.7", "IV 3"},
      {OP_INT, Zest_pp_int, "n:4294967295.4", "UV 4294967295"},
      {OP_INT, Zest_pp_int, "n:1e20", "NV 1e+20"},
      {OP_INT, Zest_pp_int, "n:-1e20", "NV -1e+20"},
      {OP_INT, Zest_pp_int, "s:42.9abc", "IV 42"},
      {OP_INT, Zest_pp_int, "u:4294967295", "UV 4294967295"},
      {OP_INT, Zest_pp_int, "n:inf", "NV inf"},
      {OP_ABS, Zest_pp_abs, "i:-2147483648", "UV 2147483648"},
      {OP_ABS, Zest_pp_abs, "i:-5", "IV 5"},
      {OP_ABS, Zest_pp_abs, "n:-1.5", "NV 1.5"},
      {OP_COMPLEMENT, Zest_pp_complement, "i:0", "UV 4294967295"},
      {OP_NCOMPLEMENT, Zest_pp_ncomplement, "s:0", "UV 4294967295"},
      {OP_SQRT, Zest_pp_sin, "i:16", "NV 4"},
      {OP_EXP, Zest_pp_sin, "i:0", "NV 1"},
      {OP_COS, Zest_pp_sin, "i:0", "NV 1"},
      {OP_LOG, Zest_pp_sin, "i:1", "NV 0"},
  };
  for (const UnaryCase& c : cases) {
    SV* result = run(c.type, c.pp, {value(c.operand)});
    EXPECT_EQ(kind_of(result), c.expected) << ZS_op_name[c.type] << " " << c.operand;
  }
  // With 0x01 the complement is signed: ~5 gives -6 instead of 4294967290.
  SV* result = run(OP_COMPLEMENT, Zest_pp_complement, {value("i:5")}, 0, 0x01);
  EXPECT_EQ(kind_of(result), "IV -6");
}

TEST_F(Numeric, FatalArithmeticErrors) {
  struct Case {
    opcode type;
    Zest_ppaddr_t pp;
    const char* left;
    const char* right;
    const char* message;
  };
  // "0.0" counts as a zero divisor, and 0.4 counts as a zero modulus because it is truncated to an
  // integer. Rows without a left operand call the op with one argument.
  static const Case cases[] = {
      {OP_DIVIDE, Zest_pp_divide, "i:1", "i:0", "Illegal division by zero"},
      {OP_DIVIDE, Zest_pp_divide, "i:1", "s:0.0", "Illegal division by zero"},
      {OP_I_DIVIDE, Zest_pp_i_divide, "i:1", "i:0", "Illegal division by zero"},
      {OP_MODULO, Zest_pp_modulo, "i:1", "i:0", "Illegal modulus zero"},
      {OP_MODULO, Zest_pp_modulo, "n:1e20", "n:0.4", "Illegal modulus zero"},
      {OP_I_MODULO, Zest_pp_i_modulo, "i:1", "i:0", "Illegal modulus zero"},
      {OP_LOG, Zest_pp_sin, nullptr, "i:0", "Can't take log of 0"},
      {OP_SQRT, Zest_pp_sin, nullptr, "i:-1", "Can't take sqrt of -1"},
  };
  static OpTest* self;
  static const Case* current;
  self = this;
  for (const Case& c : cases) {
    current = &c;
    int level = 0;
    // Besides capturing stderr, zest_stderr_of reports a level through `level`, which must be 2
    // for each of these errors.
    std::string err = zest_stderr_of(
        [](void*) {
          SV* right = self->value(current->right);
          if (current->left)
            self->call_op(current->type, current->pp, self->value(current->left), right);
          else
            self->call_op(current->type, current->pp, right);
        },
        nullptr, &level);
    EXPECT_EQ(level, 2) << c.message;
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    // The op died before returning, so the stack is reset by hand before the next row.
    ZS_stack_sp = ZS_stack_base;
  }
}

TEST_F(Numeric, ComparisonsAndNaN) {
  // Every comparison with NaN is false except !=. Mixed signed and unsigned operands compare by
  // value, so -1 < 4294967295. The I_ forms read 4294967295 as -1 and truncate 3.7 to 3.
  const BoolCase cases[] = {
      {OP_EQ, Zest_pp_eq, "n:nan", "n:nan", false},  {OP_NE, Zest_pp_ne, "n:nan", "n:nan", true},
      {OP_LT, Zest_pp_lt, "n:nan", "i:1", false},    {OP_GE, Zest_pp_ge, "n:nan", "i:1", false},
      {OP_LT, Zest_pp_lt, "i:-1", "u:4294967295", true}, {OP_GT, Zest_pp_gt, "u:4294967295", "i:-1", true},
      {OP_EQ, Zest_pp_eq, "s:1.0", "i:1", true},     {OP_LE, Zest_pp_le, "i:3", "n:3.5", true},
      {OP_GT, Zest_pp_gt, "n:10", "n:9.5", true},    {OP_EQ, Zest_pp_eq, "u:4294967295", "n:4294967295", true},
      {OP_I_LT, Zest_pp_i_lt, "u:4294967295", "i:0", true},  // -1 < 0 as signed integers
      {OP_I_EQ, Zest_pp_i_eq, "n:3.7", "i:3", true},
      {OP_I_NE, Zest_pp_i_ne, "i:3", "i:4", true},   {OP_I_GE, Zest_pp_i_ge, "i:4", "i:4", true},
      {OP_I_GT, Zest_pp_i_gt, "i:4", "i:4", false},  {OP_I_LE, Zest_pp_i_le, "i:-4", "i:4", true},
  };
  expect_bool_results(cases);
  // <=> cannot order NaN and gives undef.
  EXPECT_EQ(run(OP_NCMP, Zest_pp_ncmp, {value("n:nan"), value("i:1")}), &ZS_sv_undef);
  EXPECT_EQ(kind_of(run(OP_NCMP, Zest_pp_ncmp, {value("u:4294967295"), value("i:-1")})), "IV 1");
  // Compared as numbers, 2 is below "10"; a string comparison would give 1.
  EXPECT_EQ(kind_of(run(OP_NCMP, Zest_pp_ncmp, {value("i:2"), value("s:10")})), "IV -1");
  EXPECT_EQ(kind_of(run(OP_I_NCMP, Zest_pp_i_ncmp, {value("i:2"), value("i:2")})), "IV 0");
}

TEST_F(Numeric, IncrementAndDecrement) {
  // The increment goes on to 2147483648 as a UV instead of wrapping, while decrementing
  // -2147483648 leaves the integer range and gives a double.
  SV* var = value("i:2147483647");
  EXPECT_EQ(run(OP_PREINC, Zest_pp_preinc, {var}), var);
  EXPECT_EQ(kind_of(var), "UV 2147483648") << "past the limit through the general increment, not wrapped";
  var = value("i:-2147483648");
  run(OP_PREDEC, Zest_pp_predec, {var});
  EXPECT_EQ(kind_of(var), "NV -2147483649");
  var = value("i:7");
  run(OP_PREDEC, Zest_pp_predec, {var});
  EXPECT_EQ(kind_of(var), "IV 6");

  const struct {
    const char* before;
    const char* after;
  } strings[] = {{"s:az", "PV ba"}, {"s:Zz", "PV AAa"}, {"s:a9", "PV b0"}, {"s:9", "PV 10"}};
  for (const auto& c : strings) {
    var = value(c.before);
    run(OP_PREINC, Zest_pp_preinc, {var});
    EXPECT_EQ(kind_of(var), c.after) << c.before;
  }

  var = value("i:5");
  SV* old = run(OP_POSTINC, Zest_pp_postinc, {var});
  EXPECT_EQ(kind_of(old), "IV 5");
  EXPECT_EQ(kind_of(var), "IV 6");
  var = value("undef");
  old = run(OP_POSTINC, Zest_pp_postinc, {var});
  EXPECT_EQ(kind_of(old), "IV 0") << "an undefined old value becomes 0";
  EXPECT_EQ(kind_of(var), "IV 1");
  var = value("undef");
  old = run(OP_POSTDEC, Zest_pp_postdec, {var});
  EXPECT_EQ(kind_of(old), "undef") << "postdecrement keeps an undefined old value";
  EXPECT_EQ(kind_of(var), "IV -1");
  var = value("s:aa");
  old = run(OP_POSTINC, Zest_pp_postinc, {var});
  EXPECT_EQ(kind_of(old), "PV aa");
  EXPECT_EQ(kind_of(var), "PV ab");
}

TEST_F(Numeric, IncrementOfReadOnlyValueDies) {
  static OpTest* self;
  self = this;
  std::string err = fatal_error([](void*) {
    SV* constant = self->value("i:1");
    SvFLAGS(constant) |= SVf_READONLY;
    self->call_op(OP_POSTINC, Zest_pp_postinc, constant);
  });
  EXPECT_EQ(err.rfind("Modification of a read-only value attempted", 0), 0u) << err;
}

// The bitwise op reads 12 from the string without caching any numeric flags on the read-only
// scalar.
TEST_F(Numeric, BitwiseOnReadOnlyStringLeavesItWithoutNumericFlags) {
  SV* constant = value("s:12");
  SvFLAGS(constant) |= SVf_READONLY;
  run(OP_BIT_AND, Zest_pp_bit_and, {constant, value("i:7")});
  EXPECT_FALSE(SvFLAGS(constant) & (SVf_IOK | SVp_IOK | SVf_NOK | SVp_NOK));
  SvFLAGS(constant) &= ~SVf_READONLY;
}

TEST_F(Numeric, RandomNumbersRepeatForTheSameSeed) {
  // Seeds the generator, then records srand's return value and three rand(100) draws as text,
  // checking that each draw lies in [0, 100).
  auto sequence = [&](const char* seed) {
    prepare(OP_SRAND, Zest_pp_srand, OPf_KIDS);
    *++ZS_stack_sp = value(seed);
    Zest_pp_srand();
    SV* returned = *ZS_stack_sp--;
    std::string out = string_of(returned) + ":";
    for (int i = 0; i < 3; ++i) {
      prepare(OP_RAND, Zest_pp_rand, OPf_KIDS);
      *++ZS_stack_sp = value("i:100");
      Zest_pp_rand();
      NV r = SvNV(*ZS_stack_sp--);
      EXPECT_GE(r, 0.0);
      EXPECT_LT(r, 100.0);
      out += std::to_string(r) + ",";
    }
    return out;
  };
  std::string first = sequence("s:42");
  EXPECT_EQ(first, sequence("s:42"));
  EXPECT_NE(first, sequence("s:43"));
  // A seed of 0 is returned as "0 but true".
  EXPECT_EQ(sequence("s:0").rfind("0 but true:", 0), 0u);
  // The generator itself: seed 0 gives the well-known first drand48 value.
  Zest_drand48_t state;
  Zest_drand48_init_r(&state, 0);
  EXPECT_DOUBLE_EQ(Zest_drand48_r(&state), 0.17082803610628972);
}

TEST_F(Numeric, SrandOfNonNumberWarns) {
  static OpTest* self;
  self = this;
  std::string err = with_warnings(
      [](void*) {
        self->prepare(OP_SRAND, Zest_pp_srand, OPf_KIDS);
        *++ZS_stack_sp = self->value("s:many");
        Zest_pp_srand();
        // A non-numeric seed ends up as the largest unsigned value, together with the overflow
        // warning.
        EXPECT_EQ(kind_of(*ZS_stack_sp), "UV 4294967295");
        --ZS_stack_sp;
      },
      nullptr);
  EXPECT_EQ(err.rfind("Integer overflow in srand", 0), 0u) << err;
}

}  // namespace

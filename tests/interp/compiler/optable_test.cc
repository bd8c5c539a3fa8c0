// The generated op tables: names, descriptions, argument words, check
// routines and implementations.
#include <cstring>
#include <string>

#include "compiler/check.h"
#include "compiler/opcodes.h"
#include "interp_fixture.h"
#include "runtime/runloop.h"

namespace {

// Extracts argument slot n from an op's argument word. Slots start at OA_ARGS_SHIFT and are
// OA_ARG_BITS apart, and only the low four bits of the shifted word are kept, so slot 0 sits at
// OA_ARGS_SHIFT and slot 2 at OA_ARGS_SHIFT + 2 * OA_ARG_BITS.
U32 arg(U32 word, int n) { return (word >> (OA_ARGS_SHIFT + OA_ARG_BITS * n)) & 0xf; }
// Masks out the op class field and shifts it down to a plain number, so it can be compared
// directly with an OpClass value.
U32 op_class(U32 word) { return (word & OA_CLASS_MASK) >> OA_CLASS_SHIFT; }

TEST(OpTable, IntegerVariantFollowsItsOp) {
  int variants = 0;
  for (unsigned t = 0; t < OP_max; ++t) {
    // Only ops flagged OA_OTHERINT are checked. Each must be directly followed in the table by its
    // integer twin, whose name is the same with an "i_" prefix.
    if (!(ZS_opargs[t] & OA_OTHERINT)) continue;
    ++variants;
    EXPECT_EQ(std::string("i_") + ZS_op_name[t], ZS_op_name[t + 1]) << ZS_op_name[t];
  }
  // Fails if no op carries the flag, so the loop above cannot pass by checking nothing.
  EXPECT_GT(variants, 0);
  EXPECT_EQ(OP_I_ADD, OP_ADD + 1);
  // Pins the numbering, so any op added or removed ahead of add shows up here.
  EXPECT_EQ(OP_ADD, 63);
}

TEST(OpTable, NamesAndDescriptions) {
  struct Case {
    opcode type;
    const char* name;
    const char* desc;
  };
  const Case cases[] = {
      {OP_NULL, "null", "null operation"},
      {OP_CONST, "const", "constant item"},
      {OP_SASSIGN, "sassign", "scalar assignment"},
      {OP_BACKTICK, "backtick", "quoted execution (``, qx)"},
      {OP_TRANS, "trans", "transliteration (tr///)"},
      {OP_TRANSR, "transr", "transliteration (tr///)"},
      {OP_CONCAT, "concat", "concatenation (.) or string"},
      {OP_READLINE, "readline", "<HANDLE>"},
      {OP_DOFILE, "dofile", "do \"file\""},
      {OP_FTSIZE, "ftsize", "-s"},
      {OP_PRINT, "print", "print"},
      {OP_ANONCONST, "anonconst", "anonymous constant"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(ZS_op_name[c.type], c.name);
    EXPECT_STREQ(ZS_op_desc[c.type], c.desc) << c.name;
  }
  // The name and description tables hold one entry past the last real op, at index OP_max, so they
  // have OP_max + 1 entries.
  EXPECT_EQ(OP_max, 393);
  EXPECT_STREQ(ZS_op_name[OP_max], "freed");
  EXPECT_STREQ(ZS_op_desc[OP_max], "freed op");
}

TEST(OpTable, ArgumentWords) {
  struct Case {
    opcode type;
    U32 flags;
    OpClass klass;
    U32 args[5];
  };
  // Short names for the argument kinds, so the table below stays readable. opt is OR'd onto a kind
  // to mark that argument as optional.
  const U32 S = OA_SCALAR, L = OA_LIST, A = OA_AVREF, C = OA_CVREF, F = OA_FILEREF, R = OA_SCALARREF,
            opt = OA_OPTIONAL;
  const Case cases[] = {
      {OP_NULL, 0, OA_BASEOP, {}},
      {OP_ADD, OA_FOLDCONST | OA_RETSCALAR | OA_TARGET | OA_TARGLEX | OA_OTHERINT, OA_BINOP, {S, S}},
      {OP_I_ADD, OA_FOLDCONST | OA_RETSCALAR | OA_TARGET | OA_TARGLEX, OA_BINOP, {S, S}},
      {OP_REPEAT, OA_MARK | OA_FOLDCONST | OA_TARGET, OA_BINOP, {L, S}},
      {OP_SUBSTR, OA_RETSCALAR | OA_TARGET, OA_LISTOP, {S, S, S | opt, S | opt}},
      {OP_SORT, OA_MARK, OA_LISTOP, {C | opt, L}},
      {OP_SPLICE, OA_MARK, OA_LISTOP, {A, S | opt, S | opt, L}},
      {OP_PRINT, OA_MARK | OA_RETSCALAR, OA_LISTOP, {F | opt, L}},
      {OP_UNDEF, OA_RETSCALAR, OA_BASEOP_OR_UNOP, {R | opt}},
      {OP_LENGTH, OA_FOLDCONST | OA_RETSCALAR | OA_TARGET | OA_TARGLEX | OA_DEFGV, OA_BASEOP_OR_UNOP,
       {S | opt}},
      {OP_SOCKPAIR, OA_RETSCALAR, OA_LISTOP, {F, F, S, S, S}},
      {OP_NEXTSTATE, OA_RETSCALAR, OA_COP, {}},
      {OP_FTSIZE, OA_RETSCALAR | OA_TARGET | OA_DEFGV, OA_FILESTATOP, {F}},
      {OP_MULTIDEREF, OA_RETSCALAR | OA_DANGEROUS, OA_UNOP_AUX, {}},
      {OP_METHOD_NAMED, OA_DANGEROUS, OA_METHOP, {}},
      {OP_ENTERLOOP, OA_DANGEROUS, OA_LOOP, {}},
      {OP_LAST, OA_RETSCALAR, OA_LOOPEXOP, {}},
  };
  for (const Case& c : cases) {
    U32 word = ZS_opargs[c.type];
    // The low byte of the word holds the flag bits.
    EXPECT_EQ(word & 0xff, c.flags) << ZS_op_name[c.type];
    EXPECT_EQ(op_class(word), U32(c.klass)) << ZS_op_name[c.type];
    // All five slots are compared. Cases list only their real arguments and the aggregate
    // zero-fills the rest, so a trailing zero asserts the op takes no further argument.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(arg(word, i), c.args[i]) << ZS_op_name[c.type] << " argument " << i;
  }
}

TEST(OpTable, SharedAndMissingImplementations) {
  // Some ops share the null implementation, and ops without one point at the unimplemented
  // placeholder.
  EXPECT_EQ(ZS_ppaddr[OP_CONST], &Zest_pp_const);
  EXPECT_EQ(ZS_ppaddr[OP_SCALAR], &Zest_pp_null);
  EXPECT_EQ(ZS_ppaddr[OP_LINESEQ], &Zest_pp_null);
  EXPECT_EQ(ZS_ppaddr[OP_PADANY], &Zest_unimplemented_op);
  EXPECT_EQ(ZS_ppaddr[OP_CUSTOM], &Zest_unimplemented_op);
  EXPECT_EQ(ZS_check[OP_NULL], &Zest_ck_null);
}

OP* checker_a(OP* o) { return o; }

TEST(OpTable, WrappedCheckerHandsBackThePreviousOne) {
  Zest_check_t old = nullptr;
  // Installs checker_a for add and writes the checker it replaced into old.
  Zest_wrap_op_checker(OP_ADD, checker_a, &old);
  EXPECT_EQ(ZS_check[OP_ADD], &checker_a);
  EXPECT_EQ(old, &Zest_ck_null);
  // Wrapping again with the saved checker puts the original back in ZS_check[OP_ADD], so later
  // tests see an unchanged table, and old now receives checker_a.
  Zest_wrap_op_checker(OP_ADD, old, &old);
  EXPECT_EQ(old, &checker_a);
}

class UnimplementedOp : public InterpTest {};

TEST_F(UnimplementedOp, DiesNamingTheOp) {
  // Any op type whose implementation is not built yet.
  static OP op;
  // The op is static because the captureless lambda passed to zest_stderr_of cannot capture it. It
  // is reset on each run so no state carries over from an earlier test.
  op = OP{};
  // Searches linearly for the first op type that still uses the unimplemented placeholder. The
  // test is skipped when none is left.
  unsigned type = 0;
  while (type < OP_max && ZS_ppaddr[type] != Zest_unimplemented_op) ++type;
  if (type == OP_max) GTEST_SKIP() << "every op is built";
  op.op_type = U16(type);
  op.op_ppaddr = ZS_ppaddr[type];
  int level = 0;
  // Runs the loop on the single op with stderr captured. The test expects level to come back as 2
  // for this panic.
  std::string err = zest_stderr_of(
      [](void*) {
        ZS_op = &op;
        Zest_runops_standard();
      },
      nullptr, &level);
  // Cleared so that no later code runs the static op left behind in ZS_op.
  ZS_op = nullptr;
  EXPECT_EQ(level, 2);
  std::string expected = std::string("panic: unimplemented op ") + ZS_op_name[type] + " (#" + std::to_string(type) + ") called";
  // rfind with position 0 is a starts-with test, so text after "called" is allowed. For type 5 the
  // message would begin "panic: unimplemented op <name> (#5) called".
  EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
}

}  // namespace

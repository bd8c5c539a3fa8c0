// The run loop over hand-built op chains, statement boundaries, blocks,
// context unwinding and run levels.
#include <cstring>
#include <vector>

#include "compiler/opcodes.h"
#include "interp_fixture.h"
#include "runtime/context.h"
#include "runtime/runloop.h"

namespace {

// Collects the list above the top mark, as an op consuming a list would.
std::vector<std::string> collected;
// pp_collect pops the top mark and copies every value from the slot after that mark up to the
// stack top into `collected`. It then drops those values by setting the stack pointer back to the
// mark. This leaves the argument stack and the mark stack as they were before the mark was pushed.
OP* pp_collect() {
  I32 mark = *ZS_markstack_ptr--;
  collected.clear();
  for (SV** p = ZS_stack_base + mark + 1; p <= ZS_stack_sp; ++p) collected.push_back(string_of(*p));
  ZS_stack_sp = ZS_stack_base + mark;
  return ZS_op->op_next;
}

// Makes a mortal, so that tests can see when temporaries are freed.
SV* last_mortal;
// The extra reference outlives the freeing of the statement's temporaries. A count of 1 afterwards
// therefore shows that the mortal was released exactly once, and each test drops that last
// reference itself.
OP* pp_make_mortal() {
  last_mortal = Zest_sv_newmortal();
  SvREFCNT_inc(last_mortal);
  return ZS_op->op_next;
}

class RunLoop : public InterpTest {
 protected:
  // Ops live in a vector of blocks large enough for any class used here.
  struct OpBlock {
    // Every block is sized and aligned for COP, the largest op class these tests place in it, so
    // any op struct fits in one block.
    alignas(COP) char bytes[sizeof(COP)];
  };
  std::vector<OpBlock> blocks_;
  std::vector<OP*> chain_;

  void SetUp() override {
    InterpTest::SetUp();
    // chain_ and each op_next hold raw pointers into blocks_, so the vector must not reallocate
    // during a test. That limits a test to 64 added ops, counting across all of its run_block
    // calls.
    blocks_.reserve(64);
    collected.clear();
  }
  void TearDown() override {
    // The ops are raw bytes with no destructors, so the constants they point at are released here.
    for (SV* sv : constants_) SvREFCNT_dec(sv);
    ZS_op = nullptr;
    // ZS_curcop is put back to ZS_compiling before the base teardown destructs the interpreter, so
    // that it does not keep pointing at an op in this fixture's storage.
    ZS_curcop = &ZS_compiling;
    InterpTest::TearDown();
  }
  // add zeroes a fresh block, sets its type, pp function and flags, and links the previous op's
  // op_next to it. The newest op's op_next stays null from the memset, and that null is where the
  // run ends (ListOfConstants expects ZS_op to be null afterwards).
  OP* add(opcode type, Zest_ppaddr_t pp, U8 flags = 0) {
    blocks_.emplace_back();
    OP* op = reinterpret_cast<OP*>(blocks_.back().bytes);
    memset(blocks_.back().bytes, 0, sizeof(COP));
    op->op_type = type;
    op->op_ppaddr = pp;
    op->op_flags = flags;
    if (!chain_.empty()) chain_.back()->op_next = op;
    chain_.push_back(op);
    return op;
  }
  // Constants belong to their ops, as compiled constants do.
  std::vector<SV*> constants_;
  void add_const(SV* sv) {
    constants_.push_back(sv);
    static_cast<SVOP*>(add(OP_CONST, Zest_pp_const))->op_sv = sv;
  }
  void run() {
    ZS_op = chain_.front();
    Zest_runops_standard();
  }
  // Runs enter, the given ops, leave.
  void run_block(U8 want, std::initializer_list<Zest_ppaddr_t> body) {
    chain_.clear();
    add(OP_ENTER, Zest_pp_enter, want);
    for (Zest_ppaddr_t pp : body) add(OP_CUSTOM, pp);
    add(OP_LEAVE, Zest_pp_leave);
    run();
  }
};

}  // namespace

TEST_F(RunLoop, ListOfConstants) {
  add(OP_NEXTSTATE, Zest_pp_nextstate);
  add(OP_PUSHMARK, Zest_pp_pushmark);
  add_const(Zest_newSVpvn("a", 1));
  add_const(Zest_newSViv(2));
  // Four ops follow the mark but only three strings are collected. The scalar-context stub pushes
  // one value whose string is empty, and the list-context stub pushes nothing.
  add(OP_STUB, Zest_pp_stub, OPf_WANT_SCALAR);
  add(OP_STUB, Zest_pp_stub, OPf_WANT_LIST);
  add(OP_CUSTOM, pp_collect);
  add(OP_NULL, Zest_pp_null);
  run();
  EXPECT_EQ(collected, (std::vector<std::string>{"a", "2", ""}));
  EXPECT_EQ(ZS_stack_sp, ZS_stack_base);
  EXPECT_EQ(ZS_markstack_ptr, ZS_markstack);
  EXPECT_EQ(ZS_op, nullptr);
}

TEST_F(RunLoop, StatementBoundaryResetsTheStackAndFreesTemporaries) {
  add(OP_NEXTSTATE, Zest_pp_nextstate);
  add_const(Zest_newSVpvn("left over", 9));
  add(OP_CUSTOM, pp_make_mortal);
  add(OP_NEXTSTATE, Zest_pp_nextstate);
  run();
  EXPECT_EQ(ZS_stack_sp, ZS_stack_base) << "a statement's leftovers do not reach the next";
  EXPECT_EQ(SvREFCNT(last_mortal), 1u) << "the temporary was released";
  SvREFCNT_dec(last_mortal);
}

// `outer` is made before the enter, in the fixture's statement scope. The mortal made inside the
// block is freed by the block's own nextstate. There is no leave op, so the block context stays at
// index 0 and the test pops it itself.
TEST_F(RunLoop, BlockTemporariesAreFreedByTheBlocksOwnStatements) {
  SV* outer = Zest_sv_newmortal();
  SvREFCNT_inc(outer);
  add(OP_ENTER, Zest_pp_enter);
  add(OP_CUSTOM, pp_make_mortal);
  add(OP_NEXTSTATE, Zest_pp_nextstate);
  run();
  EXPECT_EQ(SvREFCNT(last_mortal), 1u) << "inner temporary freed at the inner statement";
  EXPECT_EQ(SvREFCNT(outer), 2u) << "outer temporary kept";
  ASSERT_EQ(ZS_curstackinfo->si_cxix, 0);
  Zest_cx_popblock(Zest_cx_current());
  SvREFCNT_dec(last_mortal);
  SvREFCNT_dec(outer);
}

namespace {

// Pushes a new mortal onto the argument stack (a block's result).
SV* pushed_mortal;
// The value is kept in pushed_mortal so the test can check that leave hands back this same value
// rather than a copy.
OP* pp_push_mortal() {
  pushed_mortal = mortal_pv("result");
  *++ZS_stack_sp = pushed_mortal;
  return ZS_op->op_next;
}

// Pushes a value that a variable owns.
SV* named_value;
// named_value has a single reference held by the test, standing for a variable, so leave has to
// return copies of it.
OP* pp_push_named() {
  *++ZS_stack_sp = named_value;
  return ZS_op->op_next;
}

}  // namespace

TEST_F(RunLoop, LeaveKeepsTheBlocksResultAndFreesTheRest) {
  for (U8 want : {WANT_SCALAR, WANT_LIST}) {
    run_block(want, {pp_make_mortal, pp_push_mortal});
    ASSERT_EQ(ZS_stack_sp - ZS_stack_base, 1);
    EXPECT_EQ(*ZS_stack_sp, pushed_mortal);
    EXPECT_EQ(string_of(pushed_mortal), "result");
    EXPECT_EQ(SvREFCNT(last_mortal), 1u) << "the block's other temporary was freed";
    EXPECT_TRUE(SvTEMP(pushed_mortal)) << "the result is still a temporary of the outer statement";
    SvREFCNT_dec(last_mortal);
    // The block's result is dropped so that the next iteration, and teardown, start with a
    // balanced stack.
    ZS_stack_sp = ZS_stack_base;
  }
}

TEST_F(RunLoop, LeaveCopiesValuesThatVariablesOwn) {
  named_value = Zest_newSVpvn("named", 5);
  run_block(WANT_LIST, {pp_push_named, pp_push_named});
  ASSERT_EQ(ZS_stack_sp - ZS_stack_base, 2);
  for (SV** p = ZS_stack_base + 1; p <= ZS_stack_sp; ++p) {
    EXPECT_NE(*p, named_value);
    EXPECT_EQ(string_of(*p), "named");
    EXPECT_TRUE(SvTEMP(*p));
  }
  EXPECT_EQ(SvREFCNT(named_value), 1u);
  ZS_stack_sp = ZS_stack_base;
  SvREFCNT_dec(named_value);
}

TEST_F(RunLoop, LeaveInVoidOrWithNothingToReturn) {
  // In void context leave discards what the block pushed. In scalar context with nothing pushed it
  // returns the shared undef.
  run_block(WANT_VOID, {pp_push_mortal});
  EXPECT_EQ(ZS_stack_sp, ZS_stack_base);
  run_block(WANT_SCALAR, {});
  ASSERT_EQ(ZS_stack_sp - ZS_stack_base, 1);
  EXPECT_EQ(*ZS_stack_sp, &ZS_sv_undef);
  ZS_stack_sp = ZS_stack_base;
}

// Each of two nested blocks saves an int and then changes it. Zest_dounwind(-1) pops both
// contexts, and that restores both ints, the mark pushed after them and ZS_curcop.
TEST_F(RunLoop, UnwindingRestoresSavedStateOfEveryBlock) {
  static int a, b;
  a = 1;
  b = 2;
  COP* cop_before = ZS_curcop;
  Zest_cx_pushblock(CXt_BLOCK, WANT_VOID, ZS_stack_sp, ZS_savestack_ix);
  Zest_save_int(&a);
  a = 10;
  Zest_cx_pushblock(CXt_BLOCK, WANT_VOID, ZS_stack_sp, ZS_savestack_ix);
  Zest_save_int(&b);
  b = 20;
  I32* mark = ++ZS_markstack_ptr;
  *mark = 0;
  Zest_dounwind(-1);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(ZS_curstackinfo->si_cxix, -1);
  EXPECT_EQ(ZS_markstack_ptr, ZS_markstack);
  EXPECT_EQ(ZS_curcop, cop_before);
}

// Outside any context block_gimme gives void while dowantarray gives scalar. Inside a void plain
// block within a list eval, block_gimme reports the eval's want, not the innermost block's.
TEST_F(RunLoop, WantValueOutsideAnySubIsVoid) {
  EXPECT_EQ(Zest_block_gimme(), WANT_VOID);
  EXPECT_EQ(Zest_dowantarray(), WANT_SCALAR);
  Context* cx = Zest_cx_pushblock(CXt_EVAL, WANT_LIST, ZS_stack_sp, ZS_savestack_ix);
  Zest_cx_pushblock(CXt_BLOCK, WANT_VOID, ZS_stack_sp, ZS_savestack_ix);
  EXPECT_EQ(Zest_block_gimme(), WANT_LIST);
  Zest_cx_popblock(Zest_cx_current());
  Zest_cx_popblock(cx);
}

TEST_F(RunLoop, ContextStackGrowsByHalf) {
  I32 max = ZS_curstackinfo->si_cxmax;
  while (ZS_curstackinfo->si_cxix <= max) Zest_cx_pushblock(CXt_BLOCK, WANT_VOID, ZS_stack_sp, ZS_savestack_ix);
  EXPECT_EQ(ZS_curstackinfo->si_cxmax, max * 3 / 2);
  const U8* fresh = reinterpret_cast<const U8*>(&ZS_curstackinfo->si_cxstack[ZS_curstackinfo->si_cxix + 1]);
  EXPECT_EQ(fresh[0], 0xAB);
  // Zest_dounwind(-1) pops every pushed block so the context stack is empty again for teardown.
  Zest_dounwind(-1);
}

TEST_F(RunLoop, RunLevelsKeepTheOuterStack) {
  SV** sp = ZS_stack_sp;
  *++sp = mortal_pv("outer");
  ZS_stack_sp = sp;
  // Each pushed run level starts with an empty argument stack. Popping both levels brings back the
  // outer stack with only "outer" on it, and the value pushed at the inner level is gone.
  Zest_push_stackinfo(STACK_SORT);
  EXPECT_EQ(ZS_stack_sp, ZS_stack_base);
  Zest_push_stackinfo(STACK_SORT);
  *++ZS_stack_sp = mortal_pv("inner");
  Zest_pop_stackinfo();
  Zest_pop_stackinfo();
  EXPECT_EQ(ZS_stack_sp - ZS_stack_base, 1);
  EXPECT_EQ(string_of(*ZS_stack_sp), "outer");
  ZS_stack_sp = ZS_stack_base;
}

TEST_F(RunLoop, ArgumentStackGrowsWithSpareRoom) {
  // stack_grow returns the stack pointer because the stack may move, and it guarantees at least
  // the requested number of free slots above it.
  SV** sp = Zest_stack_grow(ZS_stack_sp, ZS_stack_sp, 1000);
  EXPECT_GE(ZS_stack_max - sp, 1000);
  static SV** top;
  // The lambda must have no captures to convert to the function pointer zest_stderr_of takes, so
  // the stack top is passed through a static.
  top = ZS_stack_sp;
  std::string err = zest_stderr_of([](void*) { Zest_stack_grow(top, top, -1); }, nullptr);
  EXPECT_EQ(err, "panic: stack_grow() negative count (-1).\n");
}

// Sub calls and returns on hand-built subs: @_ borrowing, recursion pads
// and the deep-recursion warning, return-value copying, want values,
// return from nested blocks, native subs and the call errors.
#include <cstring>

#include "compiler/pad.h"
#include "driver/util.h"
#include "op_harness.h"
#include "runtime/pp_sub.h"
#include "runtime/runloop.h"
#include "values/av.h"

namespace {

// What the hand-built sub bodies below report.
std::vector<std::string> seen_args;
// The depth of recursive_sub as pp_recurse last read it; the deepest call sets the largest value.
IV seen_depth;
// The lexical $x that pp_push_named pushed, kept so the test can check that the caller got a
// different scalar.
SV* returned_named;
SV* returned_mortal;
U8 seen_want;

class Subs : public OpTest {
 public:
  // Raw storage sized and aligned for a COP, so any op kind, statements included, fits in one
  // block.
  struct OpBlock {
    alignas(COP) char bytes[sizeof(COP)];
  };
  // Reserved in SetUp so that emplace_back does not move ops already linked through op_next. This
  // holds only while a test makes at most 64 ops.
  std::vector<OpBlock> blocks_;
  // Freed in TearDown.
  std::vector<CV*> subs_;
  CV* pending_ = nullptr;  // made inside a protected region, freed with the others

  // The caller's pad: the fixture's targets as a pad array.
  AV* main_pad_ = nullptr;

  void SetUp() override {
    OpTest::SetUp();
    blocks_.reserve(64);
    seen_args.clear();
    main_pad_ = Zest_newAV();
    // The pad array takes its own reference to each fixture target, separate from the ones
    // OpTest::TearDown drops.
    for (PADOFFSET i = 0; i < 4; ++i) Zest_av_store(main_pad_, i, SvREFCNT_inc(pad_[i]));
    ZS_comppad = main_pad_;
    // From here ZS_curpad points into the AV rather than pad_.
    ZS_curpad = AvARRAY(main_pad_);
  }
  void TearDown() override {
    for (CV* cv : subs_) {
      // The ops belong to blocks_, so each sub is freed with its root and start cleared.
      CvROOT(cv) = nullptr;
      CvSTART(cv) = nullptr;
      Zest_cv_free(cv);
    }
    ZS_comppad = nullptr;
    SvREFCNT_dec(main_pad_);
    OpTest::TearDown();
  }

  OP* new_op(opcode type, Zest_ppaddr_t pp, U8 flags = 0) {
    blocks_.emplace_back();
    OP* op = reinterpret_cast<OP*>(blocks_.back().bytes);
    // Zeroes the whole block so every field, op_next included, starts null.
    memset(op, 0, sizeof(OpBlock));
    op->op_type = type;
    op->op_ppaddr = pp;
    op->op_flags = flags;
    return op;
  }

  // A sub named `name` whose body is the given ops followed by leavesub;
  // slot 1 of its pad is a lexical $x.
  CV* make_sub(const char* name, std::vector<OP*> body) {
    CV* cv = Zest_newCV(SVt_PVCV);
    if (name) {
      CvNAME(cv) = Zest_savepvn(name, strlen(name));
      CvFLAGS(cv) |= CVf_NAMED;
    } else {
      CvFLAGS(cv) |= CVf_ANON;
    }
    // The compile state is switched to cv while its pad is built, then restored so that the
    // caller's pad stays current.
    CV* saved_compcv = ZS_compcv;
    AV* saved_pad = ZS_comppad;
    SV** saved_curpad = ZS_curpad;
    ZS_compcv = cv;
    Zest_pad_new(0);
    // Slot 1 becomes $x, which pp_push_named reads through ZS_curpad[1].
    Zest_pad_add_name_pvn("$x", 2, 0, nullptr, nullptr);
    ZS_compcv = saved_compcv;
    ZS_comppad = saved_pad;
    ZS_curpad = saved_curpad;
    // Every body starts with a statement, which drops the arguments from the stack.
    body.insert(body.begin(), new_op(OP_NEXTSTATE, Zest_pp_nextstate));
    body.push_back(new_op(OP_LEAVESUB, Zest_pp_leavesub));
    // Chains each op to the next; leavesub, the last op, keeps a null op_next.
    for (size_t i = 0; i + 1 < body.size(); ++i) body[i]->op_next = body[i + 1];
    CvSTART(cv) = body.front();
    CvROOT(cv) = body.back();
    subs_.push_back(cv);
    return cv;
  }

  // Calls `cv` with the given arguments and want; returns the results.
  std::vector<SV*> call(CV* cv, std::vector<SV*> args, I32 flags) {
    SV** base = ZS_stack_sp;
    *++ZS_markstack_ptr = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
    for (SV* sv : args) *++ZS_stack_sp = sv;
    I32 count = Zest_call_sv(cv, flags);
    // The count must match what the call left on the stack, and the call must have popped the
    // mark.
    EXPECT_EQ(ZS_stack_sp - base, count);
    EXPECT_EQ(ZS_markstack_ptr, ZS_markstack);
    return results_from(base);
  }
};

// Records @_ as strings and the block's want; ZS_defav is null when there is no @_.
OP* pp_record_args() {
  seen_args.clear();
  if (ZS_defav)
    for (ptrdiff_t i = 0; i <= AvFILLp(ZS_defav); ++i) seen_args.push_back(string_of(AvARRAY(ZS_defav)[i]));
  seen_want = Zest_block_gimme();
  return ZS_op->op_next;
}

// Pushes 1, 2, 3 as mortals.
OP* pp_push_list() {
  for (int i = 1; i <= 3; ++i) *++ZS_stack_sp = Zest_sv_2mortal(Zest_newSViv(i));
  return ZS_op->op_next;
}

OP* pp_push_named() {
  // Pushes the pad's $x itself rather than a copy.
  returned_named = ZS_curpad[1];
  Zest_sv_setiv(returned_named, 7);
  *++ZS_stack_sp = returned_named;
  return ZS_op->op_next;
}

OP* pp_push_mortal() {
  // Returns a mortal, which the test expects to pass through unchanged.
  returned_mortal = Zest_sv_2mortal(Zest_newSVpvn("m", 1));
  *++ZS_stack_sp = returned_mortal;
  return ZS_op->op_next;
}

// Calls the running sub again until the depth reaches `recursion_limit`.
CV* recursive_sub;
IV recursion_limit;
OP* pp_recurse() {
  // The depth is the number of active nested calls of the sub, 1 in the outermost call.
  seen_depth = CvDEPTH(recursive_sub);
  if (seen_depth < recursion_limit) {
    *++ZS_markstack_ptr = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
    Zest_call_sv(recursive_sub, WANT_VOID | CALL_DISCARD);
  }
  return ZS_op->op_next;
}

TEST_F(Subs, ArgumentsAreBorrowedIntoAtUnderscore) {
  CV* cv = make_sub("main::f", {new_op(OP_CUSTOM, pp_record_args)});
  SV* arg = value("s:a");
  std::vector<SV*> results = call(cv, {arg, value("i:2")}, WANT_LIST);
  EXPECT_EQ(seen_args, (std::vector<std::string>{"a", "2"}));
  EXPECT_EQ(seen_want, WANT_LIST);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(ZS_defav, nullptr) << "the caller's @_ is back";
  EXPECT_EQ(CvDEPTH(cv), 0);
  EXPECT_EQ(ZS_curpad, AvARRAY(main_pad_)) << "the caller's pad is back";
  // The count is still 1 (the mortal's), so @_ held the argument without taking a reference.
  EXPECT_EQ(SvREFCNT(arg), 1u) << "@_ does not own its elements";
}

TEST_F(Subs, CallWithoutArgumentListSharesTheCallersAtUnderscore) {
  CV* inner = make_sub("main::inner", {new_op(OP_CUSTOM, pp_record_args)});
  static CV* callee;
  callee = inner;
  // A capture-free lambda serves as the op function and reaches inner through the static callee.
  OP* call_inner = new_op(OP_CUSTOM, [] {
    *++ZS_markstack_ptr = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
    // CALL_NOARGS makes inner reuse outer's @_, so inner records x and y.
    Zest_call_sv(callee, WANT_VOID | CALL_NOARGS | CALL_DISCARD);
    return ZS_op->op_next;
  });
  CV* outer = make_sub("main::outer", {call_inner});
  call(outer, {value("s:x"), value("s:y")}, WANT_VOID);
  EXPECT_EQ(seen_args, (std::vector<std::string>{"x", "y"}));
}

TEST_F(Subs, ResultsByWant) {
  CV* list = make_sub("main::list", {new_op(OP_CUSTOM, pp_push_list)});
  std::vector<SV*> results = call(list, {}, WANT_LIST);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(string_of(results[2]), "3");
  results = call(list, {}, WANT_SCALAR);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(string_of(results[0]), "3") << "the last element in scalar want";
  // Void want with CALL_DISCARD returns nothing.
  EXPECT_TRUE(call(list, {}, WANT_VOID | CALL_DISCARD).empty());

  CV* empty = make_sub("main::empty", {});
  results = call(empty, {}, WANT_SCALAR);
  ASSERT_EQ(results.size(), 1u);
  // A sub with no result in scalar want returns the undef immortal.
  EXPECT_EQ(results[0], &ZS_sv_undef);
}

TEST_F(Subs, ReturnedVariablesAreCopiedAndTemporariesPassThrough) {
  CV* named = make_sub("main::named", {new_op(OP_CUSTOM, pp_push_named)});
  std::vector<SV*> results = call(named, {}, WANT_SCALAR);
  ASSERT_EQ(results.size(), 1u);
  // The pushed $x is a lexical of the sub, so the caller gets a new scalar holding 7. The mortal
  // below comes back as the same scalar.
  EXPECT_NE(results[0], returned_named);
  EXPECT_EQ(string_of(results[0]), "7");
  CV* mortal = make_sub("main::mortal", {new_op(OP_CUSTOM, pp_push_mortal)});
  results = call(mortal, {}, WANT_SCALAR);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], returned_mortal);
}

TEST_F(Subs, RecursionUsesAPadPerDepthAndWarnsOnceAtOneHundred) {
  recursive_sub = make_sub("main::deep", {new_op(OP_CUSTOM, pp_recurse), new_op(OP_CUSTOM, pp_push_named)});
  // 102 nested calls pass the 100 named in the test, so the warning is expected exactly once.
  recursion_limit = 102;
  static Subs* self;
  self = this;
  std::string err = with_warnings([](void*) { self->call(recursive_sub, {}, WANT_VOID); }, nullptr);
  EXPECT_EQ(seen_depth, 102);
  EXPECT_EQ(err.rfind("Deep recursion on subroutine \"main::deep\"", 0), 0u) << err;
  EXPECT_EQ(err.find("Deep recursion", 1), std::string::npos) << "given once: " << err;
  // Each depth gets its own pad, so the pad list grows to at least 102, and depths 1 and 2 use
  // different pads.
  EXPECT_GE(CvPADLIST(recursive_sub)->max, 102);
  EXPECT_NE(CvPADLIST(recursive_sub)->pads[1], CvPADLIST(recursive_sub)->pads[2]);
  EXPECT_EQ(CvDEPTH(recursive_sub), 0);
}

TEST_F(Subs, ReturnFromNestedBlocksKeepsTheValues) {
  // sub { { return (1, 2, 3) } ; "not reached" }
  OP* enter = new_op(OP_ENTER, Zest_pp_enter);
  OP* pushmark = new_op(OP_PUSHMARK, Zest_pp_pushmark);
  OP* values = new_op(OP_CUSTOM, pp_push_list);
  OP* ret = new_op(OP_RETURN, Zest_pp_return);
  OP* unreached = new_op(OP_CUSTOM, pp_push_mortal);
  CV* cv = make_sub("main::r", {enter, pushmark, values, ret, unreached});
  returned_mortal = nullptr;
  *++ZS_stack_sp = value("s:below");
  std::vector<SV*> results = call(cv, {}, WANT_LIST);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(string_of(results[0]), "1");
  EXPECT_EQ(returned_mortal, nullptr);
  EXPECT_EQ(string_of(*ZS_stack_sp), "below") << "the caller's stack is intact";
  --ZS_stack_sp;
  // -1 means no context is left on the context stack.
  EXPECT_EQ(Zest_cxstack_ix(), -1);
  // In scalar want the returned list gives its last value, 3.
  results = call(cv, {}, WANT_SCALAR);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(string_of(results[0]), "3");
}

TEST_F(Subs, WantarrayReportsTheCallersWant) {
  static SV* want_seen;
  OP* wantarray = new_op(OP_WANTARRAY, Zest_pp_wantarray);
  OP* record = new_op(OP_CUSTOM, [] {
    // Pops the wantarray result so the stack stays balanced.
    want_seen = *ZS_stack_sp--;
    return ZS_op->op_next;
  });
  CV* cv = make_sub("main::w", {wantarray, record});
  call(cv, {}, WANT_LIST);
  // List want gives true, scalar want false and void want undef.
  EXPECT_EQ(want_seen, &ZS_sv_yes);
  call(cv, {}, WANT_SCALAR);
  EXPECT_EQ(want_seen, &ZS_sv_no);
  call(cv, {}, WANT_VOID);
  EXPECT_EQ(want_seen, &ZS_sv_undef);
  // Outside any sub.
  prepare(OP_WANTARRAY, Zest_pp_wantarray);
  Zest_pp_wantarray();
  EXPECT_EQ(*ZS_stack_sp--, &ZS_sv_undef);
}

TEST_F(Subs, CallerNamesTheCallingStatement) {
  static COP statement;
  statement = COP{};
  statement.cop_line = 42;
  statement.cop_file = "prog.zs";
  static std::vector<std::string> frame;
  OP* caller = new_op(OP_CALLER, Zest_pp_caller, OPf_WANT_LIST | OPf_KIDS);
  OP* level = new_op(OP_CUSTOM, [] {
    *++ZS_stack_sp = Zest_sv_2mortal(Zest_newSViv(0));
    return ZS_op->op_next;
  });
  OP* record = new_op(OP_CUSTOM, [] {
    frame.clear();
    // Collects everything caller pushed above the sub's entry base, then drops it.
    for (SV** p = ZS_stack_base + Zest_cx_current()->blk_oldsp + 1; p <= ZS_stack_sp; ++p)
      frame.push_back(SvOK(*p) ? string_of(*p) : "undef");
    ZS_stack_sp = ZS_stack_base + Zest_cx_current()->blk_oldsp;
    return ZS_op->op_next;
  });
  CV* cv = make_sub("main::c", {level, caller, record});
  COP* saved = ZS_curcop;
  // The calling statement is swapped in so that caller reports its file and line.
  ZS_curcop = &statement;
  call(cv, {value("i:1")}, WANT_SCALAR);
  ZS_curcop = saved;
  ASSERT_GE(frame.size(), 6u);
  EXPECT_EQ(frame[1], "prog.zs");
  EXPECT_EQ(frame[2], "42");
  EXPECT_EQ(frame[3], "main::c");
  // Index 4 is "1" because arguments were passed. Index 5 is empty, the false value that stands
  // for scalar want.
  EXPECT_EQ(frame[4], "1") << "called with arguments";
  EXPECT_EQ(frame[5], "") << "scalar want";
}

TEST_F(Subs, NativeSubInScalarWantLeavesItsLastResult) {
  CV* cv = Zest_newCV(SVt_PVCV);
  subs_.push_back(cv);
  // The native sub pops the mark itself and writes two results from there, ignoring its argument.
  // In scalar want only the last of them is kept.
  CvXSUB(cv) = [](CV*) {
    I32 mark = Zest_pop_mark();
    SV** sp = ZS_stack_base + mark;
    *++sp = Zest_sv_2mortal(Zest_newSViv(1));
    *++sp = Zest_sv_2mortal(Zest_newSViv(2));
    ZS_stack_sp = sp;
  };
  CvFLAGS(cv) |= CVf_ISXSUB;
  std::vector<SV*> results = call(cv, {value("i:9")}, WANT_SCALAR);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(string_of(results[0]), "2");
  results = call(cv, {}, WANT_LIST);
  EXPECT_EQ(results.size(), 2u);
}

TEST_F(Subs, CallErrors) {
  struct Case {
    const char* what;
    const char* message;
  };
  // Each case must die at jump level 2 with a message starting with the given text. The strict
  // case shows a long name cut short in the message.
  static const Case cases[] = {
      {"undef", "Can't use an undefined value as a subroutine reference"},
      {"array", "Not a CODE reference"},
      {"bodiless", "Undefined subroutine &main::nobody called"},
      {"anon", "Undefined subroutine called"},
      {"strict", "Can't use string (\"a_rather_long_name_that_goes_on_\"...) as a subroutine ref"},
      {"return", "Can't return outside a subroutine"},
  };
  static const Case* current;
  static Subs* self;
  self = this;
  // A CV made inside the region is parked in pending_ because the die skips the code after it. It
  // is handed to subs_ afterwards so TearDown frees it.
  for (const Case& c : cases) {
    current = &c;
    int level = 0;
    std::string err = zest_stderr_of(
        [](void*) {
          const char* what = current->what;
          auto is = [what](const char* kind) { return strcmp(what, kind) == 0; };
          if (is("return")) {
            *++ZS_markstack_ptr = 0;
            self->prepare(OP_RETURN, Zest_pp_return);
            Zest_pp_return();
            return;
          }
          SV* callee;
          if (is("undef")) {
            callee = &ZS_sv_undef;
          } else if (is("array")) {
            callee = Zest_sv_2mortal(reinterpret_cast<SV*>(Zest_newAV()));
          } else if (is("strict")) {
            callee = self->value("s:a_rather_long_name_that_goes_on_and_on_and_on");
          } else {
            CV* cv = Zest_newCV(SVt_PVCV);
            self->pending_ = cv;
            if (is("bodiless")) {
              CvNAME(cv) = Zest_savepvn("main::nobody", 12);
              CvFLAGS(cv) |= CVf_NAMED;
            } else {
              CvFLAGS(cv) |= CVf_ANON;
            }
            callee = cv;
          }
          // OPpENTERSUB_STRICT in the private bits makes a string callee die instead of being
          // looked up by name.
          self->prepare(OP_ENTERSUB, Zest_pp_entersub, OPf_STACKED, is("strict") ? OPpENTERSUB_STRICT : 0);
          *++ZS_markstack_ptr = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
          *++ZS_stack_sp = callee;
          Zest_pp_entersub();
        },
        nullptr, &level);
    if (pending_) subs_.push_back(pending_);
    pending_ = nullptr;
    EXPECT_EQ(level, 2) << c.what;
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
    // The die leaves the stacks where they were, so both are reset before the next case.
    ZS_stack_sp = ZS_stack_base;
    ZS_markstack_ptr = ZS_markstack;
  }
}

}  // namespace

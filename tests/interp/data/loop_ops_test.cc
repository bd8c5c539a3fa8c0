// Loops run through the run loop on hand-built op chains: foreach over
// ranges, lists and arrays, loop control with labels, the flip-flop and
// the list range.
#include "op_fixture.h"
#include "values/gv.h"

namespace {

// The loop variable's values seen by the body, in order.
Strings seen;
// Points at the slot rather than the scalar, because loops can put a new scalar into the slot on
// each iteration; every test sets it before running.
SV** watched_slot;
// Reads through the slot at run time, so it records whatever scalar the current iteration bound.
OP* pp_record() {
  SV* sv = *watched_slot;
  seen.push_back(SvOK(sv) ? string_of(sv) : "undef");
  return ZS_op->op_next;
}

// `and`: false leaves the value and goes on; true drops it and runs `other`.
OP* pp_test_and() {
  // The truth value is popped only on the true path; on false it stays on the stack and control
  // goes to op_next.
  if (SvTRUE(*ZS_stack_sp)) {
    --ZS_stack_sp;
    return static_cast<LOGOP*>(ZS_op)->op_other;
  }
  return ZS_op->op_next;
}

// Branches to `other` when the watched variable equals the op's private
// byte as an integer.
OP* pp_when_equal() {
  SV* sv = *watched_slot;
  // Undefined values never match, and the private byte limits the compared value to 0..255.
  if (SvOK(sv) && SvIV(sv) == ZS_op->op_private) return static_cast<LOGOP*>(ZS_op)->op_other;
  return ZS_op->op_next;
}

// Replaces the watched value by a new string "x".
OP* pp_assign_x() {
  // Writes through the slot, so in an aliasing loop the element itself changes.
  Zest_sv_setpv(*watched_slot, "x");
  return ZS_op->op_next;
}

class LoopOps : public OpTest {
 protected:
  void SetUp() override {
    OpTest::SetUp();
    // seen is shared by every test, so it is cleared before each one.
    seen.clear();
  }

  // A foreach over what `feed` pushes, with the variable in a pad slot:
  //   pushmark, feed..., enteriter, iter, and(other: body..., unstack), leaveloop
  struct Loop {
    // Entry of the chain: the pushmark, or a labelled statement put in front of it.
    OP* first;
    // Its redo, next and last pointers tell loop control where to jump.
    LOOP* enter;
    OP* iter;
    LOGOP* test;
    OP* unstack;
    BINOP* leave;
    // Pad offset of the loop variable, also set as enteriter's target.
    PADOFFSET var;
  };
  Loop foreach_loop(std::initializer_list<OP*> feed, U8 enter_flags, U8 enter_priv, std::vector<OP*> body) {
    Loop l;
    l.var = pad();
    // Points the global watched_slot at the new variable; tests with nested loops or $_ repoint it
    // afterwards.
    watched_slot = &pad_[l.var];
    OP* pm = make(OP_PUSHMARK, Zest_pp_pushmark);
    l.first = pm;
    OP* prev = pm;
    for (OP* op : feed) prev = prev->op_next = op;
    l.enter = make<LOOP>(OP_ENTERITER, Zest_pp_enteriter, enter_flags | OPf_WANT_VOID, enter_priv);
    l.enter->op_targ = l.var;
    prev->op_next = l.enter;
    // iter takes the reversed bit from enter_priv, so both ops agree on the direction.
    l.iter = make(OP_ITER, Zest_pp_iter, 0, enter_priv & OPpITER_REVERSED);
    l.enter->op_next = l.iter;
    l.test = make<LOGOP>(OP_AND, pp_test_and);
    l.iter->op_next = l.test;
    l.unstack = make(OP_UNSTACK, Zest_pp_unstack);
    // unstack loops back to iter, which pushes the truth value the and op tests.
    l.unstack->op_next = l.iter;
    l.leave = make<BINOP>(OP_LEAVELOOP, Zest_pp_leaveloop, OPf_WANT_VOID);
    // When iter yields false, and falls through to leaveloop.
    l.test->op_next = l.leave;
    // unstack is appended, so every body ends by returning to iter.
    body.push_back(l.unstack);
    l.test->op_other = body.front();
    // Only ops without an op_next are linked to their successor, so a test can wire branching ops
    // in advance.
    for (size_t i = 0; i + 1 < body.size(); ++i)
      if (!body[i]->op_next) body[i]->op_next = body[i + 1];
    // redo restarts the body, next goes to unstack and last goes to leaveloop.
    l.enter->op_redoop = body.front();
    l.enter->op_nextop = l.unstack;
    l.enter->op_lastop = l.leave;
    return l;
  }
  OP* constant(SV* sv) {
    SVOP* op = make<SVOP>(OP_CONST, Zest_pp_const);
    op->op_sv = keep(sv);
    return op;
  }
  OP* constant(const char* s) { return constant(Zest_newSVpvn(s, strlen(s))); }
  OP* constant(IV i) { return constant(Zest_newSViv(i)); }
  OP* record() { return make(OP_CUSTOM, pp_record); }
  // Runs the chain, expecting it to finish with the stacks as they were.
  void run_loop(const Loop& l, const std::string& err = "") {
    // A finished loop must leave the value stack and the context stack at their starting depths;
    // after a fatal error these are not checked.
    ptrdiff_t base = depth();
    I32 cxix = Zest_cxstack_ix();
    EXPECT_EQ(run_chain(l.first), err);
    if (err.empty()) {
      EXPECT_EQ(depth(), base);
      EXPECT_EQ(Zest_cxstack_ix(), cxix);
    }
  }
};

TEST_F(LoopOps, RangesIterateLazily) {
  // Integer ranges are empty when left > right. String ranges increment the string: "aa".."b" is
  // empty because the left end is longer, "x".."a" runs x,y,z until the next value would be
  // longer, and "09".."11" keeps its leading zero.
  struct Case {
    SV* left;
    SV* right;
    Strings values;
  } cases[] = {
      {Zest_newSViv(1), Zest_newSViv(3), {"1", "2", "3"}},
      {Zest_newSViv(3), Zest_newSViv(1), {}},
      {Zest_newSViv(2147483646), Zest_newSViv(2147483647), {"2147483646", "2147483647"}},
      {Zest_newSVpvn("aa", 2), Zest_newSVpvn("ad", 2), {"aa", "ab", "ac", "ad"}},
      {Zest_newSVpvn("aa", 2), Zest_newSVpvn("b", 1), {}},
      {Zest_newSVpvn("x", 1), Zest_newSVpvn("a", 1), {"x", "y", "z"}},
      {Zest_newSVpvn("1", 1), Zest_newSVpvn("3", 1), {"1", "2", "3"}},
      {Zest_newSVpvn("09", 2), Zest_newSVpvn("11", 2), {"09", "10", "11"}},
  };
  for (Case& c : cases) {
    seen.clear();
    // With OPf_STACKED and two constants pushed, enteriter takes them as the range's ends.
    Loop l = foreach_loop({constant(c.left), constant(c.right)}, OPf_STACKED, 0, {record()});
    run_loop(l);
    EXPECT_EQ(seen, c.values) << string_of(c.left) << ".." << string_of(c.right);
  }
}

TEST_F(LoopOps, RangeOutsideIntegersDies) {
  // 2147483648.0 is one past the largest 32-bit signed integer, so the loop dies.
  Loop l = foreach_loop({constant(1), constant(Zest_newSVnv(2147483648.0))}, OPf_STACKED, 0, {record()});
  run_loop(l, "Range iterator outside integer range.\n");
}

TEST_F(LoopOps, EachIterationGetsItsOwnScalar) {
  // for my $i (1..3) { push @r, \$i }
  static std::vector<SV*> refs;
  refs.clear();
  OP* take = make(OP_CUSTOM, [] {
    // Takes an extra reference so each scalar outlives its iteration; the references are dropped
    // below.
    refs.push_back(SvREFCNT_inc(*watched_slot));
    return ZS_op->op_next;
  });
  // OPpLVAL_INTRO gives each iteration a new scalar in the slot.
  Loop l = foreach_loop({constant(1), constant(3)}, OPf_STACKED, OPpLVAL_INTRO, {take});
  SV* before = pad_[l.var];
  run_loop(l);
  ASSERT_EQ(refs.size(), 3u);
  // Different iterations saw different scalars, holding 1, 2 and 3.
  EXPECT_NE(refs[0], refs[1]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SvIV(refs[i]), i + 1);
  for (SV* sv : refs) SvREFCNT_dec(sv);
  EXPECT_EQ(pad_[l.var], before) << "the variable's own scalar comes back";
}

TEST_F(LoopOps, ListAndArrayLoopsAlias) {
  // for (reverse-iterated) list of constants
  Loop l = foreach_loop({constant("a"), constant("b"), constant("c")}, 0, OPpITER_REVERSED, {record()});
  run_loop(l);
  EXPECT_EQ(seen, (Strings{"c", "b", "a"}));

  // for (@a) { $_ = "x" } changes the elements; pushes during the loop are visited.
  seen.clear();
  AV* av = array_of({"1", "2"});
  // Static for the capture-free lambdas below.
  static AV* grown;
  grown = av;
  OP* grow = make(OP_CUSTOM, [] {
    // Pushes "3" only while fewer than three elements exist, so the array grows once and the loop
    // visits the new element.
    if (AvFILLp(grown) < 2) Zest_av_push(grown, Zest_newSVpvn("3", 1));
    return ZS_op->op_next;
  });
  // Pushes the array itself, not its elements, so the loop walks it and aliases each element.
  OP* arr = make(OP_CUSTOM, [] {
    *++ZS_stack_sp = reinterpret_cast<SV*>(grown);
    return ZS_op->op_next;
  });
  Loop l2 = foreach_loop({arr}, OPf_STACKED, 0, {record(), grow, make(OP_CUSTOM, pp_assign_x)});
  run_loop(l2);
  EXPECT_EQ(seen, (Strings{"1", "2", "3"}));
  ASSERT_EQ(AvFILLp(av), 2);
  // Every element, including the one pushed mid-loop, was overwritten through the alias.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(string_of(AvARRAY(av)[i]), "x");
}

TEST_F(LoopOps, DefaultVariableIsBoundAndRestored) {
  // for (1..2) with $_ : the glob follows the list on the stack.
  if (!ZS_defgv) Zest_init_main_stash();
  // Ensures $_ has a scalar slot that the loop can save and restore.
  Zest_gv_add_by_type(ZS_defgv, SVt_PV);
  SV* outer = GvSV(ZS_defgv);
  SVOP* glob = make<SVOP>(OP_GV, [] {
    *++ZS_stack_sp = reinterpret_cast<SV*>(static_cast<SVOP*>(ZS_op)->op_sv);
    return ZS_op->op_next;
  });
  glob->op_sv = ZS_defgv;
  // OPpITER_DEF takes the variable from the glob pushed after the list items.
  Loop l = foreach_loop({constant("p"), constant("q"), glob}, 0, OPpITER_DEF, {record()});
  l.enter->op_targ = 0;
  // Records through the glob's scalar slot, which the loop rebinds on each iteration.
  watched_slot = &GvSV(ZS_defgv);
  run_loop(l);
  EXPECT_EQ(seen, (Strings{"p", "q"}));
  EXPECT_EQ(GvSV(ZS_defgv), outer);
}

TEST_F(LoopOps, LastAndNext) {
  // for (1..5) { next if $_ == 2; last if $_ == 4; record }
  OP* nextop = make(OP_NEXT, Zest_pp_next, OPf_SPECIAL);
  OP* lastop = make(OP_LAST, Zest_pp_last, OPf_SPECIAL);
  LOGOP* if2 = make<LOGOP>(OP_CUSTOM, pp_when_equal, 0, 2);
  LOGOP* if4 = make<LOGOP>(OP_CUSTOM, pp_when_equal, 0, 4);
  if2->op_other = nextop;
  if4->op_other = lastop;
  // Wired before foreach_loop, so its automatic linking leaves these links alone.
  if2->op_next = if4;
  OP* rec = record();
  if4->op_next = rec;
  Loop l = foreach_loop({constant(1), constant(5)}, OPf_STACKED, 0, {if2, if4, rec});
  run_loop(l);
  // 2 is skipped by next, 4 ends the loop, and 5 never runs.
  EXPECT_EQ(seen, (Strings{"1", "3"}));
}

TEST_F(LoopOps, RedoRunsTheBodyAgain) {
  // for (1..3) { record; redo if $_ == 2 and not redone yet }
  static bool redone;
  redone = false;
  OP* redo = make(OP_REDO, Zest_pp_redo, OPf_SPECIAL);
  LOGOP* once = make<LOGOP>(OP_CUSTOM, [] {
    if (SvIV(*watched_slot) == 2 && !redone) {
      redone = true;
      return static_cast<LOGOP*>(ZS_op)->op_other;
    }
    return ZS_op->op_next;
  });
  once->op_other = redo;
  OP* rec = record();
  rec->op_next = once;
  Loop l = foreach_loop({constant(1), constant(3)}, OPf_STACKED, 0, {rec, once});
  run_loop(l);
  // 2 is recorded twice because redo reruns the body without advancing the iterator.
  EXPECT_EQ(seen, (Strings{"1", "2", "2", "3"}));
}

TEST_F(LoopOps, LabelsReachOuterLoops) {
  // OUTER: for (1..3) { for (1..3) { next OUTER if inner == 2; record } }
  Loop inner = foreach_loop({constant(1), constant(3)}, OPf_STACKED, 0, {});
  PVOP* next_outer = make<PVOP>(OP_NEXT, Zest_pp_next);
  // Static so it outlives the ops; the same text names both the labelled statement and next's
  // target.
  static char label[] = "OUTER";
  next_outer->op_pv = label;
  LOGOP* if2 = make<LOGOP>(OP_CUSTOM, pp_when_equal, 0, 2);
  if2->op_other = next_outer;
  OP* rec = record();
  if2->op_next = rec;
  rec->op_next = inner.unstack;
  inner.test->op_other = if2;
  // The inner loop's body start and redo target become if2, replacing the unstack that
  // foreach_loop put there.
  inner.enter->op_redoop = if2;

  COP* labelled = make<COP>(OP_NEXTSTATE, Zest_pp_nextstate);
  // Put before the outer loop's pushmark, so this label is current when the outer loop is entered.
  labelled->cop_label = label;
  PADOFFSET inner_var = inner.var;
  COP* plain = make<COP>(OP_NEXTSTATE, Zest_pp_nextstate);
  plain->op_next = inner.first;
  Loop outer = foreach_loop({constant(1), constant(3)}, OPf_STACKED, 0, {plain});
  // The inner loop's end returns to the outer unstack.
  inner.leave->op_next = outer.unstack;
  labelled->op_next = outer.first;
  outer.first = labelled;
  // Building the outer loop repointed watched_slot, so it is set back to the inner variable.
  watched_slot = &pad_[inner_var];
  run_loop(outer);
  // Each outer pass records inner 1; at inner 2, next OUTER leaves the inner loop.
  EXPECT_EQ(seen, (Strings{"1", "1", "1"}));
  labelled->cop_label = nullptr;
}

TEST_F(LoopOps, LoopControlErrors) {
  OP* last = make(OP_LAST, Zest_pp_last, OPf_SPECIAL);
  // With no loop context entered, last dies.
  EXPECT_EQ(error_of(last), "Can't \"last\" outside a loop block.\n");
  PVOP* labelled = make<PVOP>(OP_LAST, Zest_pp_last);
  static char foo[] = "FOO";
  labelled->op_pv = foo;
  Loop l = foreach_loop({constant(1), constant(2)}, OPf_STACKED, 0, {labelled});
  // No enclosing loop is labelled FOO, so the labelled last dies inside the loop.
  run_loop(l, "Label not found for \"last FOO\".\n");
  // Unwinds loop contexts left entered by the fatal exit.
  Zest_dounwind_loops(-1);
}

TEST_F(LoopOps, ListRanges) {
  struct Case {
    SV* left;
    SV* right;
    size_t count;
    // For example, "a".."zz" yields 26 one-letter and 26*26 two-letter strings, 702 in all.
    std::string first, last;
  } cases[] = {
      {Zest_newSViv(1), Zest_newSViv(10), 10, "1", "10"},
      {Zest_newSVpvn("aa", 2), Zest_newSVpvn("ad", 2), 4, "aa", "ad"},
      {Zest_newSVpvn("a", 1), Zest_newSVpvn("zz", 2), 702, "a", "zz"},
      {Zest_newSVpvn("abc", 3), Zest_newSVpvn("b", 1), 0, "", ""},
      {Zest_newSViv(5), Zest_newSViv(4), 0, "", ""},
      {Zest_newSViv(2147483646), Zest_newSViv(2147483647), 2, "2147483646", "2147483647"},
  };
  // flop in list context expands the whole range onto the stack at once.
  OP* flop = make(OP_FLOP, Zest_pp_flop, OPf_WANT_LIST);
  for (Case& c : cases) {
    keep(c.left);
    keep(c.right);
    ptrdiff_t base = depth();
    push(c.left);
    push(c.right);
    step(flop);
    Strings got = stack_from(base);
    ZS_stack_sp = ZS_stack_base + base;
    ASSERT_EQ(got.size(), c.count) << string_of(c.left);
    if (c.count) {
      EXPECT_EQ(got.front(), c.first);
      EXPECT_EQ(got.back(), c.last);
    }
  }
  push(iv(1));
  // 3e9 is beyond the 32-bit integer range, so flop dies.
  push(keep(Zest_newSVnv(3e9)));
  EXPECT_EQ(error_of(flop), "Range iterator outside integer range.\n");
}

TEST_F(LoopOps, FlipFlopSequence) {
  // flop(flip(range)) over lines "a" "x" "b" "y" with /a/ .. /b/ as
  // truth values of the two operands.
  LOGOP* range = make<LOGOP>(OP_RANGE, Zest_pp_range, OPf_WANT_SCALAR);
  range->op_targ = pad();
  UNOP* flip = make<UNOP>(OP_FLIP, Zest_pp_flip, OPf_WANT_SCALAR);
  flip->op_first = range;
  flip->op_targ = pad();
  UNOP* flop = make<UNOP>(OP_FLOP, Zest_pp_flop, OPf_WANT_SCALAR);
  flop->op_first = flip;
  static const char* lines[] = {"a", "x", "b", "y"};
  static int line;
  // Left operand: is the line "a"?  Right operand: is it "b"?
  OP* left = make(OP_CUSTOM, [] {
    *++ZS_stack_sp = strcmp(lines[line], "a") == 0 ? &ZS_sv_yes : &ZS_sv_no;
    return ZS_op->op_next;
  });
  OP* right = make(OP_CUSTOM, [] {
    *++ZS_stack_sp = strcmp(lines[line], "b") == 0 ? &ZS_sv_yes : &ZS_sv_no;
    return ZS_op->op_next;
  });
  range->op_next = left;
  left->op_next = flip;
  range->op_other = right;
  right->op_next = flop;
  Strings results;
  // One run per line, like /a/ .. /b/ on successive input.
  for (line = 0; line < 4; ++line) {
    ptrdiff_t base = depth();
    run_chain(range);
    results.push_back(stack_from(base).at(0));
    ZS_stack_sp = ZS_stack_base + base;
  }
  // 1 on the line that turns it on, 2 in between, 3E0 on the closing line, and empty once off.
  EXPECT_EQ(results, (Strings{"1", "2", "3E0", ""}));
}

// grep and map over hand-built chains:
//   pushmark, items..., grepstart/mapstart, grepwhile/mapwhile(other: block)
class FilterOps : public OpTest {
 protected:
  OP* filter(bool is_map, U8 want, std::vector<SV*> items, std::vector<Zest_ppaddr_t> block) {
    OP* first = make(OP_PUSHMARK, Zest_pp_pushmark);
    OP* prev = first;
    for (SV* sv : items) {
      SVOP* c = make<SVOP>(OP_CONST, Zest_pp_const);
      c->op_sv = sv;
      prev = prev->op_next = c;
    }
    // Both map and grep start through Zest_pp_grepstart; only the while op differs.
    OP* start = make(is_map ? OP_MAPSTART : OP_GREPSTART, Zest_pp_grepstart, want);
    prev->op_next = start;
    LOGOP* loop = make<LOGOP>(is_map ? OP_MAPWHILE : OP_GREPWHILE, is_map ? Zest_pp_mapwhile : Zest_pp_grepwhile,
                              want);
    // Gives the while op a pad slot for its scalar-context count.
    loop->op_targ = pad();
    start->op_next = loop;
    OP* body_prev = nullptr;
    for (Zest_ppaddr_t pp : block) {
      OP* op = make(OP_CUSTOM, pp);
      if (body_prev)
        body_prev->op_next = op;
      else
        loop->op_other = op;
      body_prev = op;
    }
    body_prev->op_next = loop;
    return first;
  }
  Strings run_filter(OP* first) {
    ptrdiff_t base = depth();
    I32* marks = ZS_markstack_ptr;
    I32 scopes = ZS_scopestack_ix;
    // grep and map must leave the mark stack and the scope stack as they found them.
    EXPECT_EQ(run_chain(first), "");
    EXPECT_EQ(ZS_markstack_ptr, marks);
    EXPECT_EQ(ZS_scopestack_ix, scopes);
    Strings out = stack_from(base);
    ZS_stack_sp = ZS_stack_base + base;
    return out;
  }
  std::vector<SV*> numbers(IV from, IV to) {
    std::vector<SV*> out;
    for (IV i = from; i <= to; ++i) out.push_back(keep(Zest_newSViv(i)));
    return out;
  }
};

OP* pp_topic_twice() {
  // Pushes $_ twice, so map yields two items per input.
  SV** sp = Zest_stack_extend(ZS_stack_sp, 2);
  *++sp = GvSV(ZS_defgv);
  *++sp = GvSV(ZS_defgv);
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}
OP* pp_topic_is_odd() {
  SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
  *++sp = SvIV(GvSV(ZS_defgv)) % 2 ? &ZS_sv_yes : &ZS_sv_no;
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}
// Increments $_ in place and pushes true, so grep keeps every item.
OP* pp_increment_topic() {
  Zest_sv_inc(GvSV(ZS_defgv));
  SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
  *++sp = &ZS_sv_yes;
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}
OP* pp_nothing() { return ZS_op->op_next; }

TEST_F(FilterOps, MapGrowsTheList) {
  EXPECT_EQ(run_filter(filter(true, OPf_WANT_LIST, numbers(1, 3), {pp_topic_twice})),
            (Strings{"1", "1", "2", "2", "3", "3"}));
  // Scalar map gives the count of produced items: 3 inputs times 2 is 6.
  EXPECT_EQ(run_filter(filter(true, OPf_WANT_SCALAR, numbers(1, 3), {pp_topic_twice})), Strings{"6"});
  EXPECT_EQ(run_filter(filter(true, OPf_WANT_LIST, numbers(1, 3), {pp_nothing})), Strings{});
  EXPECT_EQ(run_filter(filter(true, OPf_WANT_LIST, numbers(1, 200), {pp_topic_twice})).size(), 400u);
}

TEST_F(FilterOps, GrepKeepsTheVeryItems) {
  EXPECT_EQ(run_filter(filter(false, OPf_WANT_LIST, numbers(1, 5), {pp_topic_is_odd})),
            (Strings{"1", "3", "5"}));
  EXPECT_EQ(run_filter(filter(false, OPf_WANT_SCALAR, numbers(1, 5), {pp_topic_is_odd})), Strings{"3"});
  // With empty input, scalar grep gives 0 and list grep gives nothing.
  EXPECT_EQ(run_filter(filter(false, OPf_WANT_SCALAR, {}, {pp_topic_is_odd})), Strings{"0"});
  EXPECT_EQ(run_filter(filter(false, OPf_WANT_LIST, {}, {pp_topic_is_odd})), Strings{});

  // grep { $_++ ; 1 } changes the items themselves; $_ comes back after.
  if (!ZS_defgv) Zest_init_main_stash();
  Zest_gv_add_by_type(ZS_defgv, SVt_PV);
  Zest_sv_setpv(GvSV(ZS_defgv), "outer");
  std::vector<SV*> items = numbers(1, 2);
  ptrdiff_t base = depth();
  // $_ aliases each item, so 1 and 2 become 2 and 3 in place.
  EXPECT_EQ(run_filter(filter(false, OPf_WANT_LIST, items, {pp_increment_topic})), (Strings{"2", "3"}));
  EXPECT_EQ(SvIV(items[0]), 2);
  EXPECT_EQ(SvIV(items[1]), 3);
  EXPECT_EQ(string_of(GvSV(ZS_defgv)), "outer");
  EXPECT_EQ(depth(), base);
}

}  // namespace

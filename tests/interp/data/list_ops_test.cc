// join, reverse, splice and keys/values/each on hand-built op records.
#include "op_fixture.h"
#include "runtime/errors.h"

namespace {

// Helpers that run a single op directly with step, outside the run loop, and return what it left
// above the stack depth recorded beforehand.
class ListOps : public OpTest {
 protected:
  // Runs a list op over `items` (after a mark); returns what it left.
  Strings run_list(OP* op, std::initializer_list<SV*> items) {
    // The depth is taken before mark(), so the mark records this same depth and stack_from(base)
    // returns only what the op left after taking its items.
    ptrdiff_t base = depth();
    mark();
    for (SV* sv : items) push(sv);
    step(op);
    Strings out = stack_from(base);
    // Drops the op's results so that repeated calls in one test start from the same depth.
    ZS_stack_sp = ZS_stack_base + base;
    return out;
  }
  // Runs a unary op on `container`; returns what it left.
  Strings on(SV* container, OP* op) {
    // No mark is pushed here: the container is the only operand and sits on top of the stack.
    ptrdiff_t base = depth();
    push(container);
    step(op);
    Strings out = stack_from(base);
    ZS_stack_sp = ZS_stack_base + base;
    return out;
  }
  // Scalar-context ops write their result into a pad target; this gives the op a fresh undefined
  // slot, which OpTest releases in TearDown.
  OP* with_targ(OP* op) {
    op->op_targ = pad();
    return op;
  }
};

TEST_F(ListOps, Join) {
  // The same op is reused for every call, so its target slot holds the result of the last call.
  OP* join = with_targ(make(OP_JOIN, Zest_pp_join, OPf_WANT_SCALAR));
  // The first item pushed is the separator: 1, 2 and 3 joined with "-" give "1-2-3".
  EXPECT_EQ(run_list(join, {mortal_pv("-"), iv(1), iv(2), iv(3)}), Strings{"1-2-3"});
  // With only the separator the result is an empty string; with one item no separator appears.
  EXPECT_EQ(run_list(join, {mortal_pv("-")}), Strings{""});
  EXPECT_EQ(run_list(join, {mortal_pv(", "), mortal_pv("a")}), Strings{"a"});
  // A UTF-8 item upgrades the bytes already joined.
  SV* smile = Zest_sv_2mortal(Zest_newSVpvn("\xe2\x98\xba", 3));
  // Flags the three bytes as UTF-8 so they form one character; the single byte 0xE9 below stays
  // unflagged.
  SvFLAGS(smile) |= SVf_UTF8;
  SV* latin1 = mortal_pv("\xe9");
  run_list(join, {mortal_pv(":"), latin1, smile});
  // The result is read from the target slot rather than from the returned strings, so that its
  // UTF-8 flag can be checked.
  SV* result = pad_[join->op_targ];
  EXPECT_TRUE(SvUTF8(result));
  // 0xE9 upgraded becomes the two bytes C3 A9, while the separator and the flagged character are
  // copied unchanged.
  EXPECT_EQ(string_of(result), "\xc3\xa9:\xe2\x98\xba");
}

TEST_F(ListOps, Reverse) {
  EXPECT_EQ(run_list(make(OP_REVERSE, Zest_pp_reverse, OPf_WANT_LIST), {iv(1), iv(2), iv(3)}),
            (Strings{"3", "2", "1"}));
  // Scalar reverse concatenates all items and then reverses the characters: "ab" and "cd" give
  // "dcba".
  OP* scalar = with_targ(make(OP_REVERSE, Zest_pp_reverse, OPf_WANT_SCALAR));
  EXPECT_EQ(run_list(scalar, {mortal_pv("abc")}), Strings{"cba"});
  EXPECT_EQ(run_list(scalar, {mortal_pv("ab"), mortal_pv("cd")}), Strings{"dcba"});
  // Six bytes forming three characters of 1, 2 and 3 bytes; the expected result reverses the
  // characters while keeping each multi-byte sequence intact.
  SV* mixed = Zest_sv_2mortal(Zest_newSVpvn("a\xc3\xa9\xe2\x98\xba", 6));
  SvFLAGS(mixed) |= SVf_UTF8;
  EXPECT_EQ(run_list(scalar, {mixed}), Strings{"\xe2\x98\xba\xc3\xa9" "a"});

  // @a = reverse @a: the array is reversed where it is.
  AV* av = array_of({"1", "2", "3", "4"});
  // With OPpREVERSE_INPLACE the array itself is the only operand, and nothing is returned.
  OP* inplace = make(OP_REVERSE, Zest_pp_reverse, OPf_WANT_LIST, OPpREVERSE_INPLACE);
  mark();
  EXPECT_EQ(run_list(inplace, {av}), Strings{});
  // Both ends are checked: element 0 now holds "4" and element 3 holds "1".
  EXPECT_EQ(string_of(AvARRAY(av)[0]), "4");
  EXPECT_EQ(string_of(AvARRAY(av)[3]), "1");
}

TEST_F(ListOps, Splice) {
  // Each case splices a fresh 1..5 array. For example, offset 1 and length 2 return 2 and 3 and
  // leave 1,4,5. Offset -1 counts from the end, and offset 10 past the end warns and appends the
  // replacement.
  struct Case {
    U8 want;
    std::vector<SV*> args;  // offset, length, replacement items
    Strings result, left;
    std::string warning;
  } cases[] = {
      {OPf_WANT_LIST, {iv(1), iv(2)}, {"2", "3"}, {"1", "4", "5"}, ""},
      {OPf_WANT_LIST, {iv(-1)}, {"5"}, {"1", "2", "3", "4"}, ""},
      {OPf_WANT_LIST, {iv(10), iv(0), mortal_pv("x")}, {}, {"1", "2", "3", "4", "5", "x"},
       "splice() offset past end of array"},
      {OPf_WANT_SCALAR, {iv(0), iv(3)}, {"3"}, {"4", "5"}, ""},
      {OPf_WANT_SCALAR, {iv(2), iv(0)}, {"undef"}, {"1", "2", "3", "4", "5"}, ""},
      {OPf_WANT_LIST, {iv(1), iv(1), mortal_pv("a"), mortal_pv("b"), mortal_pv("c")}, {"2"},
       {"1", "a", "b", "c", "3", "4", "5"}, ""},
      {OPf_WANT_LIST, {iv(3), iv(-1), mortal_pv("m")}, {"4"}, {"1", "2", "3", "m", "5"}, ""},
      {OPf_WANT_LIST, {}, {"1", "2", "3", "4", "5"}, {}, ""},
  };
  // Warnings are switched on globally so that the past-end offset warning is printed; they are
  // reset to 0 after the loop.
  ZS_dowarn = G_WARN_ON;
  for (const Case& c : cases) {
    // A fresh array is built for each case because splice changes it in place.
    AV* av = array_of({"1", "2", "3", "4", "5"});
    ptrdiff_t base = depth();
    mark();
    push(av);
    for (SV* sv : c.args) push(sv);
    // Static, so that the capture-free lambda given to zest_stderr_of can reach the op.
    static OP* op;
    op = make(OP_SPLICE, Zest_pp_splice, c.want);
    std::string err = zest_stderr_of([](void*) { step(op); }, nullptr);
    // Finding an empty warning always succeeds, so warning-free cases are checked by the next
    // line, which requires stderr to be empty.
    EXPECT_EQ(err.find(c.warning) != std::string::npos, true) << err;
    if (c.warning.empty()) EXPECT_EQ(err, "");
    EXPECT_EQ(stack_from(base), c.result);
    ZS_stack_sp = ZS_stack_base + base;
    Strings left;
    // AvFILLp is the index of the last element, so the bound is inclusive.
    for (ptrdiff_t i = 0; i <= AvFILLp(av); ++i) left.push_back(string_of(AvARRAY(av)[i]));
    EXPECT_EQ(left, c.left);
  }
  ZS_dowarn = 0;
  // Offset -3 on a one-element array points before index 0, which is fatal rather than a warning.
  AV* av = array_of({"1"});
  mark();
  push(av);
  push(iv(-3));
  EXPECT_EQ(error_of(make(OP_SPLICE, Zest_pp_splice, OPf_WANT_LIST)),
            "Modification of non-creatable array value attempted, subscript -3.\n");
}

TEST_F(ListOps, KeysValuesEach) {
  HV* hv = keep(Zest_newHV());
  Zest_hv_store(hv, "a", 1, Zest_newSViv(1), 0);
  Zest_hv_store(hv, "b", 1, Zest_newSViv(2), 0);
  // Hash order is not fixed, so list results are sorted before they are compared.
  auto sorted = [](Strings s) {
    std::sort(s.begin(), s.end());
    return s;
  };
  auto on_hash = [&](OP* op) { return on(hv, op); };
  EXPECT_EQ(sorted(on_hash(make(OP_KEYS, Zest_do_kv, OPf_WANT_LIST))), (Strings{"a", "b"}));
  EXPECT_EQ(sorted(on_hash(make(OP_VALUES, Zest_do_kv, OPf_WANT_LIST))), (Strings{"1", "2"}));
  // Scalar keys gives the count, 2, through the pad target.
  EXPECT_EQ(on_hash(with_targ(make(OP_KEYS, Zest_do_kv, OPf_WANT_SCALAR))), Strings{"2"});

  // each walks the pairs once, then yields nothing; keys resets it.
  OP* each = make(OP_EACH, Zest_pp_each, OPf_WANT_LIST);
  Strings first = on_hash(each);
  ASSERT_EQ(first.size(), 2u);
  // Void keys returns nothing but resets the iterator, so the next each starts again with the same
  // first pair.
  on_hash(make(OP_KEYS, Zest_do_kv, OPf_WANT_VOID));
  EXPECT_EQ(on_hash(each), first) << "keys resets the iterator";
  EXPECT_EQ(on_hash(each).size(), 2u);
  // After both pairs, each returns an empty list.
  EXPECT_EQ(on_hash(each), Strings{});
  // Scalar each returns only the key; after the empty list the walk starts over, so this is again
  // the first key.
  EXPECT_EQ(on_hash(make(OP_EACH, Zest_pp_each, OPf_WANT_SCALAR)), Strings{first[0]});

  // nullptr puts an undefined scalar at index 1, which stack_from shows as "undef".
  AV* av = array_of({"x", nullptr, "z"});
  auto on_array = [&](OP* op) { return on(av, op); };
  EXPECT_EQ(on_array(make(OP_AKEYS, Zest_pp_akeys, OPf_WANT_LIST)), (Strings{"0", "1", "2"}));
  EXPECT_EQ(on_array(make(OP_AVALUES, Zest_pp_akeys, OPf_WANT_LIST)), (Strings{"x", "undef", "z"}));
  // Scalar keys on the array counts all three elements, including the undefined one.
  EXPECT_EQ(on_array(with_targ(make(OP_AKEYS, Zest_pp_akeys, OPf_WANT_SCALAR))), Strings{"3"});

  // each @a: index/value pairs, then an empty list once, then again.
  OP* aeach = make(OP_AEACH, Zest_pp_aeach, OPf_WANT_LIST);
  EXPECT_EQ(on_array(aeach), (Strings{"0", "x"}));
  EXPECT_EQ(on_array(aeach), (Strings{"1", "undef"}));
  // Void keys on the array moves the each position back to index 0.
  EXPECT_EQ(on_array(make(OP_AKEYS, Zest_pp_akeys, OPf_WANT_VOID)), Strings{});
  EXPECT_EQ(on_array(aeach), (Strings{"0", "x"})) << "keys resets the position";
  EXPECT_EQ(on_array(aeach), (Strings{"1", "undef"}));
  EXPECT_EQ(on_array(aeach), (Strings{"2", "z"}));
  EXPECT_EQ(on_array(aeach), Strings{});
  // Scalar aeach gives only the index; the position started over after the preceding empty result.
  EXPECT_EQ(on_array(make(OP_AEACH, Zest_pp_aeach, OPf_WANT_SCALAR)), Strings{"0"});
}

}  // namespace

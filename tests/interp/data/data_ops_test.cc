// Dereferencing, element access, autovivification, the fused multi-level
// access, exists/delete, slices and the array operators.
#include "op_fixture.h"
#include "runtime/errors.h"
#include "runtime/pp_sub.h"
#include "values/gv.h"
#include "values/mg.h"

namespace {

// Fixture for element, dereference and array ops. Each test pushes operands onto the interpreter
// stack, runs one op with step, and reads back whatever the op left.
class DataOps : public OpTest {
 protected:
  // Runs a binary element op on (container, key); returns the result.
  SV* element(OP* op, SV* container, SV* key) {
    push(container);
    push(key);
    // A successful step returns the op's successor. Popping the single result leaves the stack
    // where the helper found it.
    EXPECT_EQ(step(op), op->op_next);
    return *ZS_stack_sp--;
  }
  // Builds a hash holding a fresh string copy of each value, keyed by the pair's first string. The
  // hash is passed to keep like the fixture's other containers.
  HV* hash_of(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    HV* hv = keep(Zest_newHV());
    for (auto& [k, v] : pairs) Zest_hv_store(hv, k, strlen(k), Zest_newSVpvn(v, strlen(v)), 0);
    return hv;
  }
};

TEST_F(DataOps, ArrayElementsReadWithNegativeIndexes) {
  AV* av = array_of({"a", "b", "c"});
  OP* aelem = make(OP_AELEM, Zest_pp_aelem);
  struct Case {
    IV index;
    const char* want;
  } cases[] = {{0, "a"}, {2, "c"}, {-1, "c"}, {-3, "a"}, {3, "undef"}, {-4, "undef"}};
  for (const Case& c : cases) {
    SV* sv = element(aelem, av, iv(c.index));
    EXPECT_EQ(SvOK(sv) ? string_of(sv) : "undef", c.want) << c.index;
  }
  EXPECT_EQ(AvFILLp(av), 2) << "reading never extends the array";
}

TEST_F(DataOps, ArrayElementLvalueCreatesOrDies) {
  AV* av = array_of({"a"});
  // With OPf_MOD the element becomes an lvalue. Index 3 on a one-element array grows the array to
  // fill 3 and returns the new slot, which is then set in place.
  OP* aelem = make(OP_AELEM, Zest_pp_aelem, OPf_MOD);
  SV* sv = element(aelem, av, iv(3));
  Zest_sv_setpv(sv, "d");
  EXPECT_EQ(AvFILLp(av), 3);
  EXPECT_EQ(string_of(AvARRAY(av)[3]), "d");

  AV* empty = keep(Zest_newAV());
  push(empty);
  push(iv(-1));
  // On an empty array, -1 points before index 0, so there is no slot an lvalue could create.
  EXPECT_EQ(error_of(aelem), "Modification of non-creatable array value attempted, subscript -1.\n");
  push(empty);
  push(iv(2000000000));
  // A huge index in lvalue context dies with the array-extend message.
  EXPECT_EQ(error_of(aelem), "Out of memory during array extend.\n");
}

TEST_F(DataOps, PushOntoAutovivifiedHashElement) {
  // push @{$h{k}}, 1, 2
  HV* hv = keep(Zest_newHV());
  // OPpDEREF_AV makes the element lookup vivify the missing $h{k} as a reference to a new array.
  // rv2av with OPf_REF then hands that array to push.
  OP* helem = make(OP_HELEM, Zest_pp_helem, OPf_MOD, OPpDEREF_AV);
  OP* rv2av = make(OP_RV2AV, Zest_pp_rv2av, OPf_REF | OPf_MOD);
  OP* pushop = make(OP_PUSH, Zest_pp_push, OPf_WANT_SCALAR);
  pushop->op_targ = pad();
  const ptrdiff_t base = depth();
  // The mark records where push's operand list begins: the array first, then the values.
  mark();
  push(hv);
  push(mortal_pv("k"));
  step(helem);
  step(rv2av);
  push(iv(1));
  push(iv(2));
  // In scalar context push leaves the new element count (2) in its pad target.
  step(pushop);
  EXPECT_EQ(stack_from(base), Strings{"2"});
  SV** elem = Zest_hv_fetch(hv, "k", 1, false);
  ASSERT_TRUE(elem && SvROK(*elem));
  AV* inner = static_cast<AV*>(SvRV(*elem));
  ASSERT_EQ(SvTYPE(inner), SVt_PVAV);
  EXPECT_EQ(AvFILLp(inner), 1);
  EXPECT_EQ(SvIV(AvARRAY(inner)[1]), 2);
}

TEST_F(DataOps, DereferenceErrors) {
  struct Case {
    opcode type;
    U8 flags, priv;
    SV* operand;
    // Every case runs through pp_rv2av except RV2SV, so RV2HV shares the array implementation and
    // is told apart by its op type.
    const char* message;
  } cases[] = {
      {OP_RV2AV, OPf_REF, OPpHINT_STRICT_REFS, Zest_sv_newmortal(),
       "Can't use an undefined value as an ARRAY reference.\n"},
      {OP_RV2AV, OPf_REF, 0, Zest_sv_newmortal(), "Can't use an undefined value as an ARRAY reference.\n"},
      {OP_RV2HV, 0, OPpHINT_STRICT_REFS, mortal_pv("abc"),
       "Can't use string (\"abc\") as a HASH ref while \"strict refs\" in use.\n"},
      {OP_RV2AV, 0, OPpHINT_STRICT_REFS, mortal_pv("0123456789012345678901234567890123456789"),
       "Can't use string (\"01234567890123456789012345678901\"...) as an ARRAY ref while \"strict refs\" in "
       "use.\n"},
      {OP_RV2AV, 0, 0, Zest_sv_2mortal(Zest_newRV_noinc(Zest_newHV())), "Not an ARRAY reference.\n"},
      {OP_RV2HV, 0, 0, Zest_sv_2mortal(Zest_newRV_noinc(Zest_newAV())), "Not a HASH reference.\n"},
      {OP_RV2SV, 0, 0, Zest_sv_2mortal(Zest_newRV_noinc(Zest_newAV())), "Not a SCALAR reference.\n"},
  };
  for (const Case& c : cases) {
    // OPf_WANT_LIST is added to every case so that context plays no part in which error is raised.
    OP* op = make(c.type, c.type == OP_RV2SV ? Zest_pp_rv2sv : Zest_pp_rv2av, c.flags | OPf_WANT_LIST, c.priv);
    push(c.operand);
    EXPECT_EQ(error_of(op), c.message);
  }
}

TEST_F(DataOps, ArrayAndHashInEachContext) {
  SV* ref = keep(Zest_newRV(array_of({"x", "y"})));
  OP* list = make(OP_RV2AV, Zest_pp_rv2av, OPf_WANT_LIST);
  OP* scalar = make(OP_RV2AV, Zest_pp_rv2av, OPf_WANT_SCALAR);
  scalar->op_targ = pad();
  ptrdiff_t base = depth();
  push(ref);
  // In list context the array is flattened onto the stack. In scalar context the count (2) goes
  // out through the pad target.
  step(list);
  EXPECT_EQ(stack_from(base), (Strings{"x", "y"}));
  // Resets the stack to the saved depth, so each check sees only what its own op pushed.
  ZS_stack_sp = ZS_stack_base + base;
  push(ref);
  step(scalar);
  EXPECT_EQ(stack_from(base), Strings{"2"});
  ZS_stack_sp = ZS_stack_base + base;

  // A hash in boolean context: true exactly when it has keys.
  OP* truth = make(OP_RV2HV, Zest_pp_rv2av, OPf_WANT_SCALAR, OPpTRUEBOOL);
  HV* empty = keep(Zest_newHV());
  push(empty);
  step(truth);
  EXPECT_FALSE(SvTRUE(*ZS_stack_sp--));
  push(hash_of({{"a", "1"}}));
  step(truth);
  EXPECT_TRUE(SvTRUE(*ZS_stack_sp--));
}

// An undefined operand without OPf_REF or strict refs raises no error and contributes an empty
// list.
TEST_F(DataOps, UndefinedArrayReferenceWithoutStrictWarnsAndYieldsNothing) {
  OP* op = make(OP_RV2AV, Zest_pp_rv2av, OPf_WANT_LIST);
  ptrdiff_t base = depth();
  push(Zest_sv_newmortal());
  EXPECT_EQ(error_of(op), "");
  EXPECT_EQ(stack_from(base), Strings{});
}

TEST_F(DataOps, SymbolicReferencesNamePackageVariables) {
  // push @{"data_sym"}, 1 without strict refs creates @main::data_sym.
  OP* rv2av = make(OP_RV2AV, Zest_pp_rv2av, OPf_REF | OPf_MOD);
  // A plain string operand without strict refs is looked up as a package array name and created if
  // missing. The test then checks that the glob now owns this very array.
  push(mortal_pv("data_sym"));
  step(rv2av);
  SV* av = *ZS_stack_sp--;
  ASSERT_EQ(SvTYPE(av), SVt_PVAV);
  GV* gv = Zest_gv_fetchpv("data_sym", 0, SVt_PVAV);
  ASSERT_TRUE(gv);
  EXPECT_EQ(GvAV(gv), av);

  // A lookup that must not create (defined(@{"name"}) style) yields nothing.
  OP* lookup = make(OP_RV2AV, Zest_pp_rv2av, OPf_WANT_LIST | OPf_SPECIAL);
  ptrdiff_t base = depth();
  push(mortal_pv("data_sym_missing"));
  step(lookup);
  EXPECT_EQ(stack_from(base), Strings{});
  EXPECT_EQ(Zest_gv_fetchpv("data_sym_missing", 0, SVt_PVAV), nullptr);

  // ${*glob} is the glob's scalar.
  OP* rv2sv = make(OP_RV2SV, Zest_pp_rv2sv, OPf_WANT_SCALAR);
  push(gv);
  step(rv2sv);
  EXPECT_EQ(*ZS_stack_sp--, GvSV(gv));

  // local @data_sym: an empty array until the scope ends.
  AV* before = GvAV(gv);
  Zest_av_push(before, Zest_newSViv(7));
  OP* local = make(OP_RV2AV, Zest_pp_rv2av, OPf_REF | OPf_MOD, OPpLVAL_INTRO);
  ENTER;
  push(gv);
  step(local);
  SV* inside = *ZS_stack_sp--;
  EXPECT_NE(inside, before);
  EXPECT_EQ(AvFILLp(static_cast<AV*>(inside)), -1);
  LEAVE;
  EXPECT_EQ(GvAV(gv), before);
  EXPECT_EQ(AvFILLp(before), 0);
}

// The aux array of $x->[0]{k}, with $x in pad slot `x`.
struct Chain {
  UNOP_AUX_item items[5];
  Chain(PADOFFSET x, SV* index, SV* key) {
    items[0].uv = (MDEREF_AV_padsv_vivify_rv2av_aelem | MDEREF_INDEX_const) |
                  (MDEREF_HV_vivify_rv2hv_helem | MDEREF_INDEX_const | MDEREF_FLAG_last) << MDEREF_SHIFT;
    items[1].pad_offset = x;
    items[2].sv = index;
    items[3].sv = key;
  }
};

TEST_F(DataOps, MultiLevelAccessVivifiesExistsAndDeletes) {
  PADOFFSET x = pad();
  SV* zero = keep(Zest_newSViv(0));
  SV* key = keep(Zest_newSVpvn("k", 1));
  Chain chain(x, zero, key);
  // Builds a new multideref op on each call. Every op shares the same aux items and differs only
  // in flags and private bits.
  auto md = [&](U8 flags, U8 priv) {
    UNOP_AUX* op = make<UNOP_AUX>(OP_MULTIDEREF, Zest_pp_multideref, flags, priv);
    op->op_aux = chain.items;
    return op;
  };
  ptrdiff_t base = depth();
  // In lvalue context the whole chain is vivified and the final element's SV is returned. Setting
  // it to "v" writes straight into the nested hash.
  step(md(OPf_WANT_SCALAR | OPf_MOD, 0));
  Zest_sv_setpv(*ZS_stack_sp, "v");
  ZS_stack_sp = ZS_stack_base + base;
  ASSERT_TRUE(SvROK(pad_[x]));
  step(md(OPf_WANT_SCALAR, 0));
  EXPECT_EQ(stack_from(base), Strings{"v"});
  ZS_stack_sp = ZS_stack_base + base;
  // exists is true after the store. delete returns the removed value "v", and exists is false
  // afterwards.
  step(md(OPf_WANT_SCALAR, OPpMULTIDEREF_EXISTS));
  EXPECT_TRUE(SvTRUE(*ZS_stack_sp--));
  step(md(OPf_WANT_SCALAR, OPpMULTIDEREF_DELETE));
  EXPECT_EQ(stack_from(base), Strings{"v"});
  ZS_stack_sp = ZS_stack_base + base;
  step(md(OPf_WANT_SCALAR, OPpMULTIDEREF_EXISTS));
  EXPECT_FALSE(SvTRUE(*ZS_stack_sp--));

  // Reading through an undefined $y creates the levels above the last:
  // $y->[0]{k} leaves $y = [ {} ].
  PADOFFSET y = pad();
  Chain read_chain(y, zero, key);
  UNOP_AUX* read = make<UNOP_AUX>(OP_MULTIDEREF, Zest_pp_multideref, OPf_WANT_SCALAR);
  read->op_aux = read_chain.items;
  step(read);
  EXPECT_EQ(stack_from(base), Strings{"undef"});
  ZS_stack_sp = ZS_stack_base + base;
  ASSERT_TRUE(SvROK(pad_[y]));
  SV** level0 = Zest_av_fetch(static_cast<AV*>(SvRV(pad_[y])), 0, false);
  ASSERT_TRUE(level0 && SvROK(*level0));
  EXPECT_EQ(HvTOTALKEYS(static_cast<HV*>(SvRV(*level0))), 0u);

  // $x->[0] holding an array reference cannot be used as a hash.
  Zest_sv_setsv(*Zest_av_fetch(static_cast<AV*>(SvRV(pad_[x])), 0, false),
                Zest_sv_2mortal(Zest_newRV_noinc(Zest_newAV())));
  EXPECT_EQ(error_of(md(OPf_WANT_SCALAR, 0)), "Not a HASH reference.\n");
}

TEST_F(DataOps, ExistsAndDeleteOnElements) {
  HV* hv = hash_of({{"a", "1"}, {"b", "2"}});
  AV* av = array_of({"x"});
  Zest_av_store(av, 2, Zest_newSVpvn("z", 1));
  OP* exists_h = make(OP_EXISTS, Zest_pp_exists, OPf_WANT_SCALAR);
  // OPf_SPECIAL selects the array form of exists and delete. Without it the operand must be a
  // hash.
  OP* exists_a = make(OP_EXISTS, Zest_pp_exists, OPf_WANT_SCALAR | OPf_SPECIAL);
  EXPECT_TRUE(SvTRUE(element(exists_h, hv, mortal_pv("a"))));
  EXPECT_FALSE(SvTRUE(element(exists_h, hv, mortal_pv("c"))));
  // Index 1 is a hole, because the array was stored at 2 while only index 0 was filled, so it does
  // not exist. -1 maps to the stored index 2, and 5 lies past the end.
  EXPECT_TRUE(SvTRUE(element(exists_a, av, iv(-1))));
  EXPECT_FALSE(SvTRUE(element(exists_a, av, iv(1))));
  EXPECT_FALSE(SvTRUE(element(exists_a, av, iv(5))));
  push(av);
  push(iv(0));
  EXPECT_EQ(error_of(exists_h), "Not a HASH reference.\n");

  OP* del_h = make(OP_DELETE, Zest_pp_delete, OPf_WANT_SCALAR);
  EXPECT_EQ(string_of(element(del_h, hv, mortal_pv("a"))), "1");
  EXPECT_FALSE(Zest_hv_exists(hv, "a", 1));
  // Deleting a missing key yields undef and does not die.
  EXPECT_FALSE(SvOK(element(del_h, hv, mortal_pv("zz"))));
  OP* del_a = make(OP_DELETE, Zest_pp_delete, OPf_WANT_SCALAR | OPf_SPECIAL);
  EXPECT_EQ(string_of(element(del_a, av, iv(2))), "z");
  // After index 2 is removed, index 1 is still a hole, so the fill drops straight to 0.
  EXPECT_EQ(AvFILLp(av), 0) << "deleting the last element shrinks past the hole";

  // delete @h{qw(b nope)} in list context
  OP* del_slice = make(OP_DELETE, Zest_pp_delete, OPf_WANT_LIST, OPpSLICE);
  ptrdiff_t base = depth();
  mark();
  push(mortal_pv("b"));
  push(mortal_pv("nope"));
  push(hv);
  step(del_slice);
  EXPECT_EQ(stack_from(base), (Strings{"2", "undef"}));
}

TEST_F(DataOps, LocalElementsComeBackAtScopeExit) {
  HV* hv = hash_of({{"old", "1"}});
  AV* av = array_of({"a"});
  // With OPpLVAL_INTRO each element is saved before it is changed, and the save is undone at
  // LEAVE. That covers the overwritten "old", the new "new" key, and index 2, which had extended
  // the array.
  OP* helem = make(OP_HELEM, Zest_pp_helem, OPf_MOD, OPpLVAL_INTRO);
  OP* aelem = make(OP_AELEM, Zest_pp_aelem, OPf_MOD, OPpLVAL_INTRO);
  OP* del_local = make(OP_DELETE, Zest_pp_delete, OPf_WANT_VOID, OPpLVAL_INTRO);
  ENTER;
  Zest_sv_setpv(element(helem, hv, mortal_pv("old")), "2");
  Zest_sv_setpv(element(helem, hv, mortal_pv("new")), "3");
  Zest_sv_setpv(element(aelem, av, iv(0)), "b");
  Zest_sv_setpv(element(aelem, av, iv(2)), "c");
  push(hv);
  push(mortal_pv("old"));
  // A local delete in void context removes "old" only until the scope ends. At LEAVE it comes back
  // as "1".
  step(del_local);
  EXPECT_FALSE(Zest_hv_exists(hv, "old", 3));
  EXPECT_EQ(string_of(*Zest_hv_fetch(hv, "new", 3, false)), "3");
  LEAVE;
  EXPECT_EQ(string_of(*Zest_hv_fetch(hv, "old", 3, false)), "1");
  EXPECT_FALSE(Zest_hv_exists(hv, "new", 3));
  EXPECT_EQ(string_of(AvARRAY(av)[0]), "a");
  EXPECT_EQ(AvFILLp(av), 0);
}

TEST_F(DataOps, Slices) {
  AV* av = array_of({"a", "b", "c"});
  HV* hv = hash_of({{"k", "v"}});
  ptrdiff_t base = depth();
  // Pushes a mark, then the subscripts, then the container on top. It runs the op, collects its
  // output, and restores the stack depth.
  auto slice = [&](OP* op, SV* container, std::initializer_list<SV*> keys) {
    mark();
    for (SV* k : keys) push(k);
    push(container);
    step(op);
    Strings out = stack_from(base);
    ZS_stack_sp = ZS_stack_base + base;
    return out;
  };
  // Negative subscripts count from the end and out-of-range ones give undef, so the indices 2, 0,
  // -1 and 7 yield c, a, c and undef.
  EXPECT_EQ(slice(make(OP_ASLICE, Zest_pp_aslice, OPf_WANT_LIST), av, {iv(2), iv(0), iv(-1), iv(7)}),
            (Strings{"c", "a", "c", "undef"}));
  // In scalar context an array slice yields the element for the last subscript, here index 1,
  // which is "b".
  EXPECT_EQ(slice(make(OP_ASLICE, Zest_pp_aslice, OPf_WANT_SCALAR), av, {iv(0), iv(1)}), Strings{"b"});
  // Key/value slices return each subscript followed by its element. A missing hash key still
  // appears, paired with undef.
  EXPECT_EQ(slice(make(OP_KVASLICE, Zest_pp_kvaslice, OPf_WANT_LIST), av, {iv(1), iv(2)}),
            (Strings{"1", "b", "2", "c"}));
  EXPECT_EQ(slice(make(OP_KVHSLICE, Zest_pp_kvhslice, OPf_WANT_LIST), hv, {mortal_pv("k"), mortal_pv("x")}),
            (Strings{"k", "v", "x", "undef"}));
  // An lvalue hash slice creates its elements: @h{"p","q"} = ...
  slice(make(OP_HSLICE, Zest_pp_hslice, OPf_WANT_LIST | OPf_MOD), hv, {mortal_pv("p"), mortal_pv("q")});
  EXPECT_TRUE(Zest_hv_exists(hv, "p", 1) && Zest_hv_exists(hv, "q", 1));

  mark();
  push(iv(0));
  push(av);
  // A key/value array slice cannot be an lvalue, so OPf_MOD makes the op die.
  EXPECT_EQ(error_of(make(OP_KVASLICE, Zest_pp_kvaslice, OPf_WANT_LIST | OPf_MOD)),
            "Can't modify index/value array slice in list assignment.\n");
}

TEST_F(DataOps, ListSlices) {
  // The list slice reads two marked lists: the values first, then the subscripts.
  struct Case {
    U8 want;
    std::vector<IV> list, subscripts;
    Strings result;
  } cases[] = {
      {OPf_WANT_LIST, {1, 2, 3}, {1}, {"2"}},
      {OPf_WANT_LIST, {1, 2, 3}, {-1, 0, 5}, {"3", "1", "undef"}},
      {OPf_WANT_LIST, {}, {0, 1}, {}},
      {OPf_WANT_SCALAR, {1, 2, 3}, {5}, {"undef"}},
      {OPf_WANT_SCALAR, {1, 2, 3}, {0, -2}, {"2"}},
      {OPf_WANT_SCALAR, {1, 2, 3}, {}, {"undef"}},
  };
  for (const Case& c : cases) {
    ptrdiff_t base = depth();
    mark();
    for (IV i : c.list) push(iv(i));
    mark();
    for (IV i : c.subscripts) push(iv(i));
    step(make(OP_LSLICE, Zest_pp_lslice, c.want));
    EXPECT_EQ(stack_from(base), c.result);
    ZS_stack_sp = ZS_stack_base + base;
  }
}

TEST_F(DataOps, ArrayOperators) {
  AV* av = array_of({"b"});
  ptrdiff_t base = depth();
  OP* unshift = make(OP_UNSHIFT, Zest_pp_unshift, OPf_WANT_SCALAR);
  unshift->op_targ = pad();
  mark();
  push(av);
  push(mortal_pv("x"));
  push(mortal_pv("a"));
  // unshift keeps the order of its arguments, so (b) becomes (x, a, b), and in scalar context it
  // returns the new length, 3.
  step(unshift);
  EXPECT_EQ(stack_from(base), Strings{"3"});
  ZS_stack_sp = ZS_stack_base + base;

  // pop and shift share pp_shift and are told apart by op type. Alternating them on (x, a, b)
  // takes x, b and a, and a fourth take on the empty array gives undef.
  OP* pop = make(OP_POP, Zest_pp_shift, OPf_WANT_SCALAR);
  OP* shift = make(OP_SHIFT, Zest_pp_shift, OPf_WANT_SCALAR);
  Strings taken;
  for (OP* op : {shift, pop, shift, pop}) {
    push(av);
    step(op);
    taken.push_back(SvOK(*ZS_stack_sp) ? string_of(*ZS_stack_sp) : "undef");
    --ZS_stack_sp;
  }
  EXPECT_EQ(taken, (Strings{"x", "b", "a", "undef"}));

  // shift with no operand takes from the running sub's @_.
  AV* args = array_of({"first", "second"});
  AV* outer = ZS_defav;
  ZS_defav = args;
  // OPf_SPECIAL makes shift use ZS_defav instead of a stack operand. The outer value is put back
  // right after the step.
  step(make(OP_SHIFT, Zest_pp_shift, OPf_WANT_SCALAR | OPf_SPECIAL));
  ZS_defav = outer;
  EXPECT_EQ(string_of(*ZS_stack_sp--), "first");
  EXPECT_EQ(AvFILLp(args), 0);

  AV* readonly = keep(Zest_newAV());
  // The read-only flag is set directly on the array, so push dies before adding anything.
  SvFLAGS(readonly) |= SVf_READONLY;
  OP* pushop = make(OP_PUSH, Zest_pp_push, OPf_WANT_VOID);
  mark();
  push(readonly);
  push(iv(1));
  EXPECT_EQ(error_of(pushop), "Modification of a read-only value attempted.\n");
}

TEST_F(DataOps, LastIndexOfArray) {
  // The rvalue form yields the last index: 1 for two elements and -1 for an empty array.
  OP* op = make(OP_AV2ARYLEN, Zest_pp_av2arylen, OPf_WANT_SCALAR);
  push(array_of({"a", "b"}));
  step(op);
  EXPECT_EQ(SvIV(*ZS_stack_sp--), 1);
  push(keep(Zest_newAV()));
  step(op);
  EXPECT_EQ(SvIV(*ZS_stack_sp--), -1);

  // $#a = 0 shortens, $#a = 3 extends; the length scalar outlives the array.
  AV* av = array_of({"a", "b", "c"});
  OP* lvalue = make(OP_AV2ARYLEN, Zest_pp_av2arylen, OPf_WANT_SCALAR | OPf_MOD);
  push(av);
  step(lvalue);
  // The extra reference keeps the length scalar alive after the array is freed below.
  SV* len = SvREFCNT_inc(*ZS_stack_sp--);
  EXPECT_EQ(SvIV(len), 2);
  // The _mg setter triggers the scalar's set magic, which resizes the array: setting 0 truncates
  // to one element, and setting 3 extends to four.
  Zest_sv_setiv_mg(len, 0);
  EXPECT_EQ(AvFILLp(av), 0);
  Zest_sv_setiv_mg(len, 3);
  EXPECT_EQ(AvFILLp(av), 3);
  push(av);
  step(lvalue);
  EXPECT_EQ(*ZS_stack_sp--, len) << "one length scalar per array";
  // The array is taken out of owned_ so that the SvREFCNT_dec below is the only release of it.
  owned_.erase(std::find(owned_.begin(), owned_.end(), av));
  SvREFCNT_dec(av);
  // Once the array is gone, reading the length through get magic yields undef.
  SvGETMAGIC(len);
  EXPECT_FALSE(SvOK(len)) << "undefined once the array is gone";
  SvREFCNT_dec(len);
}

TEST_F(DataOps, AnonymousContainersAndReferences) {
  ptrdiff_t base = depth();
  // [1, "a"] with SPECIAL: a reference to a new array of copies.
  SV* item = mortal_pv("a");
  mark();
  push(iv(1));
  push(item);
  // With OPf_SPECIAL the op pushes one reference to a new array, whose elements are copies rather
  // than the pushed SVs.
  step(make(OP_ANONLIST, Zest_pp_anonlist, OPf_WANT_SCALAR | OPf_SPECIAL));
  ASSERT_EQ(depth(), base + 1);
  SV* ref = *ZS_stack_sp--;
  ASSERT_TRUE(SvROK(ref));
  AV* av = static_cast<AV*>(SvRV(ref));
  ASSERT_EQ(AvFILLp(av), 1);
  EXPECT_NE(AvARRAY(av)[1], item) << "elements are copies";

  // {a => 1, "b"} warns and gives b the value undef.
  ZS_dowarn = G_WARN_ON;
  // Static so the captureless lambda passed to zest_stderr_of can reach it.
  static OP* anonhash;
  anonhash = make(OP_ANONHASH, Zest_pp_anonhash, OPf_WANT_SCALAR | OPf_SPECIAL);
  mark();
  push(mortal_pv("a"));
  push(iv(1));
  push(mortal_pv("b"));
  std::string warning = zest_stderr_of([](void*) { step(anonhash); }, nullptr);
  ZS_dowarn = 0;
  EXPECT_EQ(warning.rfind("Odd number of elements in anonymous hash", 0), 0u) << warning;
  HV* hv = static_cast<HV*>(SvRV(*ZS_stack_sp--));
  // The odd trailing key still becomes an entry, so there are two keys, and "b" maps to undef.
  EXPECT_EQ(HvTOTALKEYS(hv), 2u);
  EXPECT_FALSE(SvOK(*Zest_hv_fetch(hv, "b", 1, false)));

  // \(@a) in list context: one reference per element; \@a: the array.
  AV* arr = array_of({"x", "y"});
  mark();
  push(AvARRAY(arr)[0]);
  push(AvARRAY(arr)[1]);
  // In list context refgen returns one reference per item, in the same order. The top of the stack
  // refers to the second element.
  step(make(OP_REFGEN, Zest_pp_refgen, OPf_WANT_LIST));
  ASSERT_EQ(depth(), base + 2);
  EXPECT_EQ(SvRV(ZS_stack_sp[0]), AvARRAY(arr)[1]);
  EXPECT_EQ(SvRV(ZS_stack_sp[-1]), AvARRAY(arr)[0]);
  ZS_stack_sp = ZS_stack_base + base;
  push(arr);
  step(make(OP_SREFGEN, Zest_pp_srefgen, OPf_WANT_SCALAR));
  EXPECT_EQ(SvRV(*ZS_stack_sp--), arr);

  // A list in scalar context gives its last item, or undef.
  OP* list = make(OP_LIST, Zest_pp_list, OPf_WANT_SCALAR);
  mark();
  push(iv(1));
  push(iv(2));
  step(list);
  EXPECT_EQ(stack_from(base), Strings{"2"});
  ZS_stack_sp = ZS_stack_base + base;
  mark();
  step(list);
  EXPECT_EQ(stack_from(base), Strings{"undef"});
  ZS_stack_sp = ZS_stack_base + base;
}

}  // namespace

// A tied array whose methods land in a C++ vector.
namespace {

// Backing store for the tied array. The method callback reads and writes it, and SetUp resets it
// before each test.
std::vector<std::string> tied_values;

// Dispatches on the method name. argv[0] is the index for FETCH and STORE, and argv[1] is the
// stored value. FETCH past the end returns nullptr, STORE grows the vector to fit, and PUSH
// appends every argument. The other methods shown return nullptr, except FETCHSIZE.
SV* tied_array_method(SV*, const char* method, U32, U32 argc, SV** argv) {
  const std::string name = method;
  auto index = [&] { return static_cast<size_t>(SvIV(argv[0])); };
  if (name == "FETCH") {
    if (index() >= tied_values.size()) return nullptr;
    const std::string& v = tied_values[index()];
    return Zest_sv_2mortal(Zest_newSVpvn(v.data(), v.size()));
  }
  if (name == "STORE") {
    if (index() >= tied_values.size()) tied_values.resize(index() + 1);
    tied_values[index()] = string_of(argv[1]);
  }
  if (name == "FETCHSIZE") return Zest_sv_2mortal(Zest_newSViv(static_cast<IV>(tied_values.size())));
  if (name == "PUSH")
    for (U32 i = 0; i < argc; ++i) tied_values.push_back(string_of(argv[i]));
  return nullptr;
}

class TiedData : public DataOps {
 protected:
  void SetUp() override {
    DataOps::SetUp();
    tied_values = {"a", "b", "c"};
    // Installs the hook after base setup, and TearDown clears it before base teardown, so no other
    // test calls into this vector.
    ZS_tie_method_call = tied_array_method;
  }
  void TearDown() override {
    ZS_tie_method_call = nullptr;
    DataOps::TearDown();
  }
  AV* tied() {
    AV* av = keep(Zest_newAV());
    // Attaches tie magic, with a mortal string as the tie object, so the array ops go through
    // ZS_tie_method_call.
    Zest_sv_magic(av, mortal_pv("array"), ZEST_MAGIC_tied, nullptr, 0);
    return av;
  }
};

TEST_F(TiedData, ArrayOpsGoThroughTheTie) {
  AV* av = tied();
  ptrdiff_t base = depth();
  push(av);
  // Flattening reads the contents from tied_values through the callback rather than from the AV's
  // own storage.
  step(make(OP_RV2AV, Zest_pp_rv2av, OPf_WANT_LIST));
  EXPECT_EQ(stack_from(base), (Strings{"a", "b", "c"}));
  ZS_stack_sp = ZS_stack_base + base;

  OP* pushop = make(OP_PUSH, Zest_pp_push, OPf_WANT_SCALAR);
  pushop->op_targ = pad();
  mark();
  push(av);
  push(mortal_pv("d"));
  step(pushop);
  // push appends "d" through PUSH, and the scalar result, 4, is the new size.
  EXPECT_EQ(stack_from(base), Strings{"4"});
  ZS_stack_sp = ZS_stack_base + base;
  EXPECT_EQ(tied_values, (Strings{"a", "b", "c", "d"}));

  OP* aelem = make(OP_AELEM, Zest_pp_aelem, OPf_WANT_SCALAR);
  push(av);
  push(iv(-1));
  step(aelem);
  SV* last = *ZS_stack_sp--;
  // Get magic runs before the read, so the value comes through the tie: -1 resolves to the last
  // stored value, "d".
  SvGETMAGIC(last);
  EXPECT_EQ(string_of(last), "d");
}

}  // namespace

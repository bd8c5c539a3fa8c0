// Value cells: types and upgrades, reference counting, references, weak
// references, blessing, mortals, immortals.
#include <cstring>

#include "interp_fixture.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"
#include "values/av.h"
#include "values/hv.h"
#include "values/stash.h"

using Sv = InterpTest;

TEST_F(Sv, IntegerUpgradedToStringKeepsTheInteger) {
  SV* sv = Zest_newSViv(42);
  EXPECT_EQ(SvTYPE(sv), SVt_IV);
  // Asking for a string type on a value that already holds an integer gives PVIV, so the integer
  // and its IOK flag survive.
  Zest_sv_upgrade(sv, SVt_PV);
  EXPECT_EQ(SvTYPE(sv), SVt_PVIV);
  EXPECT_EQ(SvIVX(sv), 42);
  EXPECT_TRUE(SvIOK(sv));
  SvREFCNT_dec(sv);
}

TEST_F(Sv, UpgradeTypeAdjustments) {
  struct Case {
    svtype from, request, expect;
  } cases[] = {
      {SVt_NULL, SVt_PV, SVt_PV},    {SVt_IV, SVt_NV, SVt_PVNV},   {SVt_NV, SVt_PV, SVt_PVNV},
      {SVt_NV, SVt_PVIV, SVt_PVNV},  {SVt_PV, SVt_PVMG, SVt_PVMG}, {SVt_NULL, SVt_PVAV, SVt_PVAV},
      {SVt_PVIV, SVt_PVNV, SVt_PVNV}, {SVt_NULL, SVt_PVHV, SVt_PVHV},
  };
  // The result can go beyond the request. An NV asked to become a string or an integer-with-string
  // lands on PVNV, which can hold all three kinds of value.
  for (const Case& c : cases) {
    SV* sv = Zest_newSV_type(c.from);
    Zest_sv_upgrade(sv, c.request);
    EXPECT_EQ(SvTYPE(sv), c.expect) << int(c.from) << "->" << int(c.request);
    SvREFCNT_dec(sv);
  }
}

TEST_F(Sv, NewIoValueIsAnObjectOfTheIoClass) {
  SV* io = Zest_newSV_type(SVt_PVIO);
  EXPECT_TRUE(SvOBJECT(io));
  EXPECT_STREQ(Zest_hv_name(SvSTASH(io)), "IO::File");
  EXPECT_STREQ(Zest_sv_reftype(io, true), "IO::File");
  SvREFCNT_dec(io);
}

TEST_F(Sv, RefusedUpgrades) {
  struct Case {
    svtype from, request;
    const char* message;
  } cases[] = {
      {SVt_PVAV, SVt_PVHV, "Can't upgrade ARRAY (11) to 12.\n"},
      {SVt_PVNV, SVt_PV, "sv_upgrade from type 6 down to type 3.\n"},
  };
  // Static so that the capture-free lambda below, which must convert to a plain function pointer,
  // can reach them.
  static SV* sv;
  static svtype request;
  for (const Case& c : cases) {
    sv = Zest_newSV_type(c.from);
    request = c.request;
    EXPECT_EQ(zest_stderr_of([](void*) { Zest_sv_upgrade(sv, request); }, nullptr), c.message);
    SvREFCNT_dec(sv);
  }
}

TEST_F(Sv, CountsAndFreeing) {
  // ZS_sv_count counts live values, so each creation and final free shows up as plus or minus one.
  I32 before = ZS_sv_count;
  SV* sv = Zest_newSVpvn("abc", 3);
  EXPECT_EQ(ZS_sv_count, before + 1);
  SvREFCNT_inc(sv);
  EXPECT_EQ(SvREFCNT(sv), 2u);
  SvREFCNT_dec(sv);
  EXPECT_EQ(ZS_sv_count, before + 1);
  SvREFCNT_dec(sv);
  EXPECT_EQ(ZS_sv_count, before);
}

TEST_F(Sv, DoubleFreeWarnsAndDoesNotCrash) {
  static SV* holder;
  // A head kept alive by a second count, then dropped to zero by hand.
  holder = Zest_newSVpvn("x", 1);
  // A count of zero makes sv_free2 see a value with no references; it warns instead of freeing it.
  holder->sv_refcnt = 0;
  std::string err = zest_stderr_of([](void*) { Zest_sv_free2(holder, 0); }, nullptr);
  EXPECT_NE(err.find("Attempt to free unreferenced scalar: SV 0x"), std::string::npos) << err;
  // The count is put back to one so the normal decrement below really frees the value.
  holder->sv_refcnt = 1;
  SvREFCNT_dec(holder);
}

TEST_F(Sv, ImmortalsSurviveDecrements) {
  SV* undef = &ZS_sv_undef;
  U32 before = SvREFCNT(undef);
  SvREFCNT_dec(undef);
  // Above one, a decrement on an immortal just lowers its count.
  EXPECT_EQ(SvREFCNT(undef), before - 1);
  undef->sv_refcnt = 1;
  // From one, the decrement resets the count to IMMORTAL_REFCNT instead of freeing the value.
  SvREFCNT_dec(undef);
  EXPECT_EQ(SvREFCNT(undef), IMMORTAL_REFCNT);
  EXPECT_FALSE(SvOK(undef));
  EXPECT_EQ(Zest_sv_2mortal(undef), undef);
  // -1 is the empty temporaries stack, so sv_2mortal pushed nothing.
  EXPECT_EQ(ZS_tmps_ix, -1) << "immortals never go on the temporaries stack";
  EXPECT_EQ(string_of(&ZS_sv_yes), "1");
  EXPECT_EQ(string_of(&ZS_sv_no), "");
  EXPECT_TRUE(SvTRUE(&ZS_sv_yes));
  EXPECT_FALSE(SvTRUE(&ZS_sv_no));
}

TEST_F(Sv, MortalsAreFreedAtTheStatementBoundary) {
  I32 before = ZS_sv_count;
  SAVETMPS;
  // Each mortal stays alive until FREETMPS, so all 1000 are counted at once.
  for (int i = 0; i < 1000; ++i) Zest_sv_2mortal(Zest_newSViv(i));
  EXPECT_EQ(ZS_sv_count, before + 1000);
  FREETMPS;
  EXPECT_EQ(ZS_sv_count, before);
}

TEST_F(Sv, ReferencesCountTheirReferent) {
  SV* target = Zest_newSViv(7);
  // newRV adds a count to the target, while newRV_noinc takes over the caller's count.
  SV* rv = Zest_newRV(target);
  EXPECT_EQ(SvREFCNT(target), 2u);
  EXPECT_TRUE(SvROK(rv));
  EXPECT_EQ(std::string(Zest_sv_reftype(target, false)), "SCALAR");
  // A reference to a plain scalar reports SCALAR, and a reference to a reference reports REF.
  EXPECT_EQ(std::string(Zest_sv_reftype(rv, false)), "REF");
  SvREFCNT_dec(target);
  SvREFCNT_dec(rv);
}

TEST_F(Sv, ReferenceStringForms) {
  SV* av = Zest_newSV_type(SVt_PVAV);
  SV* rv = Zest_sv_2mortal(Zest_newRV_noinc(av));
  std::string text = string_of(rv);
  EXPECT_EQ(text.rfind("ARRAY(0x", 0), 0u) << text;
  Zest_sv_bless(rv, Zest_gv_stashpvn("Foo::Bar", 8, GV_ADD));
  text = string_of(rv);
  // Blessing prefixes the package name to the address form.
  EXPECT_EQ(text.rfind("Foo::Bar=ARRAY(0x", 0), 0u) << text;
  EXPECT_TRUE(Zest_sv_isobject(rv));
  EXPECT_TRUE(Zest_sv_isa(rv, "Foo::Bar"));
  // sv_isa matches only the blessed package itself, since Foo has no relation to Foo::Bar here.
  EXPECT_FALSE(Zest_sv_isa(rv, "Foo"));
  EXPECT_EQ(std::string(Zest_sv_reftype(av, true)), "Foo::Bar");
}

TEST_F(Sv, BlessingANonReferenceFails) {
  std::string err = zest_stderr_of(
      [](void*) { Zest_sv_bless(mortal_pv("x"), Zest_gv_stashpvn("Foo", 3, GV_ADD)); }, nullptr);
  EXPECT_EQ(err, "Can't bless non-reference value.\n");
}

TEST_F(Sv, WeakReferenceBecomesUndefinedWhenReferentDies) {
  SV* target = Zest_newSViv(1);
  SV* strong = Zest_newRV_noinc(target);
  SV* weak1 = Zest_newRV(target);
  SV* weak2 = Zest_newRV(target);
  Zest_sv_rvweaken(weak1);
  Zest_sv_rvweaken(weak2);
  // Weak references hold no count, so after weakening both the target is held only by strong.
  EXPECT_EQ(SvREFCNT(target), 1u);
  EXPECT_TRUE(SvROK(weak1));
  SvREFCNT_dec(strong);
  // Freeing the last strong reference undefines every weak reference to the target.
  EXPECT_FALSE(SvROK(weak1));
  EXPECT_FALSE(SvOK(weak1));
  EXPECT_FALSE(SvOK(weak2));
  SvREFCNT_dec(weak1);
  SvREFCNT_dec(weak2);
}

TEST_F(Sv, WeakReferenceFreedBeforeItsReferent) {
  SV* target = Zest_newSV_type(SVt_PVHV);
  SV* strong = Zest_newRV_noinc(target);
  SV* weak = Zest_newRV(target);
  Zest_sv_rvweaken(weak);
  // The weak reference dies first, so the target's later free must not touch it.
  SvREFCNT_dec(weak);
  SvREFCNT_dec(strong);
}

TEST_F(Sv, WeakeningEdgeCases) {
  SV* undef = Zest_sv_newmortal();
  // An undefined value is returned unchanged and without error.
  EXPECT_EQ(Zest_sv_rvweaken(undef), undef);
  static SV* weak;
  SV* target = Zest_sv_2mortal(Zest_newSViv(1));
  SV* strong = Zest_sv_2mortal(Zest_newRV(target));
  (void)strong;
  weak = Zest_sv_2mortal(Zest_newRV(target));
  Zest_sv_rvweaken(weak);
  // The "already weak" message appears only with warnings on.
  ZS_dowarn = G_WARN_ON;
  std::string err = zest_stderr_of([](void*) { Zest_sv_rvweaken(weak); }, nullptr);
  EXPECT_EQ(err, "Reference is already weak.\n");
  err = zest_stderr_of([](void*) { Zest_sv_rvweaken(mortal_pv("not a ref")); }, nullptr);
  EXPECT_EQ(err, "Can't weaken a nonreference.\n");
}

TEST_F(Sv, DeepChainOfReferencesFreesWithoutRecursion) {
  SV* head = Zest_newSViv(0);
  for (int i = 0; i < 100000; ++i) head = Zest_newRV_noinc(head);
  // A single decrement frees 100000 nested references; recursing once per level could exhaust the
  // stack.
  SvREFCNT_dec(head);
}

TEST_F(Sv, DeeplyNestedArraysAndHashesFreeWithoutRecursion) {
  SV* inner = Zest_newSViv(0);
  for (int i = 0; i < 100000; ++i) {
    // Odd steps wrap the value in an array and even steps in a hash, so freeing passes through
    // both container kinds.
    if (i % 2) {
      AV* av = Zest_newAV();
      Zest_av_push(av, Zest_newSViv(i));
      Zest_av_push(av, Zest_newRV_noinc(inner));
      inner = av;
    } else {
      HV* hv = Zest_newHV();
      Zest_hv_store(hv, "k", 1, Zest_newRV_noinc(inner), 0);
      Zest_hv_store(hv, "n", 1, Zest_newSViv(i), 0);
      inner = hv;
    }
  }
  SvREFCNT_dec(inner);
}

TEST_F(Sv, SharedChildrenAreOnlyDecremented) {
  SV* shared = Zest_newSVpvn("shared", 6);
  AV* av = Zest_newAV();
  for (int i = 0; i < 10; ++i) Zest_av_push(av, SvREFCNT_inc(shared));
  SvREFCNT_dec(av);
  // Freeing the array drops the ten counts it held, one per element, and leaves the shared value
  // at its own count of one.
  EXPECT_EQ(SvREFCNT(shared), 1u);
  SvREFCNT_dec(shared);
}

TEST_F(Sv, NewSVrvAndSetref) {
  SV* rv = Zest_sv_newmortal();
  // The reference is reused: the second setref replaces the blessed integer target with an
  // unblessed string, because no class is given.
  Zest_sv_setref_iv(rv, "Counter", 5);
  ASSERT_TRUE(SvROK(rv));
  EXPECT_EQ(SvIV(SvRV(rv)), 5);
  EXPECT_TRUE(Zest_sv_isa(rv, "Counter"));
  Zest_sv_setref_pvn(rv, nullptr, "text", 4);
  EXPECT_EQ(string_of(SvRV(rv)), "text");
  EXPECT_FALSE(SvOBJECT(SvRV(rv)));
}

TEST_F(Sv, ReplaceMovesTheBody) {
  SV* sv = Zest_newSVpvn("old", 3);
  SV* nsv = Zest_newSViv(99);
  // sv takes nsv's body and drops its old string; nsv is used up, so only sv is freed below.
  Zest_sv_replace(sv, nsv);
  EXPECT_EQ(SvIV(sv), 99);
  EXPECT_FALSE(SvPOK(sv));
  SvREFCNT_dec(sv);
}

TEST_F(Sv, CleanObjsUnblessesEverything) {
  SV* obj = Zest_newSV_type(SVt_PVHV);
  SV* rv = Zest_newRV_noinc(obj);
  Zest_sv_bless(rv, Zest_gv_stashpvn("Thing", 5, GV_ADD));
  SV* keep = Zest_newSVpvn("plain", 5);
  // References to blessed objects are dropped, while plain values like keep are left alone.
  Zest_sv_clean_objs();
  EXPECT_FALSE(SvROK(rv)) << "references to objects are dropped";
  SvREFCNT_dec(rv);
  SvREFCNT_dec(keep);
}

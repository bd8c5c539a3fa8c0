// Assignment to globs, glob copies in scalars, `local` on globs and
// scalars, deletion of package entries, the used-once check.
#include <string>

#include "interp_fixture.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"
#include "values/av.h"
#include "values/stash.h"

using GlobAssign = InterpTest;

namespace {

// Fetches the glob, creating it if needed; type chooses which slot is created, the scalar slot by
// default.
GV* fetch(const char* name, svtype type = SVt_PV) { return Zest_gv_fetchpv(name, GVF_ADD, type); }

}  // namespace

TEST_F(GlobAssign, GlobToGlobSharesEverySlot) {
  GV* a = fetch("a_glob");
  GV* b = fetch("b_glob");
  Zest_sv_setiv(GvSV(b), 7);
  // Assigning one glob to another makes both names share a single record of slots, so a value set
  // through b is read through a.
  Zest_sv_setsv(a, b);
  EXPECT_EQ(GvGP(a), GvGP(b));
  // Both globs now point at the shared record, which gives it two references.
  EXPECT_EQ(GvREFCNT(a), 2u);
  EXPECT_EQ(SvIV(GvSV(a)), 7);
  // A slot created later through one name is seen through the other.
  fetch("a_glob", SVt_PVAV);
  EXPECT_EQ(GvAV(b), GvAV(a));
  // A glob reads as its effective glob, the one that made the record.
  EXPECT_EQ(string_of(a), "*main::b_glob");
  SV* name = Zest_sv_newmortal();
  Zest_gv_fullname4(name, a, "*", true);
  EXPECT_EQ(string_of(name), "*main::a_glob");
}

TEST_F(GlobAssign, ReferenceReplacesOneSlot) {
  GV* gv = fetch("target");
  Zest_sv_setiv(GvSV(gv), 1);
  SV* scalar = Zest_sv_2mortal(Zest_newSViv(2));
  AV* array = static_cast<AV*>(Zest_sv_2mortal(reinterpret_cast<SV*>(Zest_newAV())));
  // A reference assigned to a glob replaces only the slot of its own type: the scalar reference
  // fills the scalar slot, the array reference the array slot.
  Zest_sv_setsv(gv, Zest_sv_2mortal(Zest_newRV(scalar)));
  Zest_sv_setsv(gv, Zest_sv_2mortal(Zest_newRV(array)));
  EXPECT_EQ(GvSV(gv), scalar);
  EXPECT_EQ(GvAV(gv), array);
  EXPECT_EQ(SvREFCNT(scalar), 3u);  // the mortal, the reference, the slot
}

TEST_F(GlobAssign, StringNamesTheGlobToShare) {
  GV* gv = fetch("by_name");
  // The string is looked up as a glob name, creating Other::thing, and the target glob then shares
  // that glob's record.
  Zest_sv_setsv(gv, mortal_pv("Other::thing"));
  EXPECT_EQ(GvGP(gv), GvGP(fetch("Other::thing")));
}

TEST_F(GlobAssign, UndefinedValueWarns) {
  std::string err = zest_stderr_of(
      [](void*) {
        // Warnings are on only for this one assignment, so the message reaches the captured stderr
        // and later code runs with them off.
        ZS_dowarn |= G_WARN_ON;
        Zest_sv_setsv(fetch("undef_target"), &ZS_sv_undef);
        ZS_dowarn &= ~G_WARN_ON;
      },
      nullptr);
  EXPECT_NE(err.find("Undefined value assigned to typeglob"), std::string::npos) << err;
}

TEST_F(GlobAssign, ScalarCopyOfAGlobStringifiesAndLetsGo) {
  GV* gv = fetch("copied");
  SV* copy = Zest_sv_newmortal();
  // Copying a glob into a plain scalar makes the scalar itself a glob that shares the same record.
  Zest_sv_setsv(copy, gv);
  EXPECT_TRUE(isGV_with_GP(copy));
  EXPECT_EQ(GvGP(copy), GvGP(gv));
  EXPECT_EQ(string_of(copy), "*main::copied");
  // Assigning a plain value turns the copy back into a scalar.
  Zest_sv_setsv(copy, mortal_pv("plain"));
  EXPECT_FALSE(isGV_with_GP(copy));
  EXPECT_EQ(string_of(copy), "plain");
  // Once the copy is a plain string again it no longer holds the record, so the count drops back
  // to one.
  EXPECT_EQ(GvREFCNT(gv), 1u);
}

TEST_F(GlobAssign, LocalGlobIsRestoredAtScopeEnd) {
  GV* gv = fetch("localized");
  SV* outer = GvSV(gv);
  GP* outer_gp = GvGP(gv);
  ENTER;
  // Passing true gives the glob a fresh, empty record for the scope; the old record and its scalar
  // come back at LEAVE.
  Zest_save_gp(gv, true);
  EXPECT_NE(GvGP(gv), outer_gp);
  EXPECT_EQ(GvSV(gv), nullptr);
  // Fetching again creates the scalar slot, in the new record only.
  fetch("localized");
  EXPECT_NE(GvSV(gv), nullptr);
  LEAVE;
  EXPECT_EQ(GvGP(gv), outer_gp);
  EXPECT_EQ(GvSV(gv), outer);
}

TEST_F(GlobAssign, LocalGlobAssignmentLastsForTheScope) {
  GV* gv = fetch("aliased");
  GV* other = fetch("other");
  GP* outer_gp = GvGP(gv);
  AV* array = static_cast<AV*>(Zest_sv_2mortal(reinterpret_cast<SV*>(Zest_newAV())));
  ENTER;
  // The record saved here is put back at LEAVE, undoing the glob assignment made in between.
  Zest_save_gp(gv, false);
  Zest_sv_setsv(gv, other);
  EXPECT_EQ(GvGP(gv), GvGP(other));
  LEAVE;
  EXPECT_EQ(GvGP(gv), outer_gp);
  ENTER;
  Zest_save_gp(gv, false);
  Zest_sv_setsv(gv, Zest_sv_2mortal(Zest_newRV(array)));
  EXPECT_EQ(GvAV(gv), array);
  LEAVE;
  // The array slot assigned inside the scope is gone once the saved record returns.
  EXPECT_NE(GvAV(gv), array);
}

TEST_F(GlobAssign, LocalScalarIsRestoredAtScopeEnd) {
  GV* gv = fetch("counter");
  Zest_sv_setiv(GvSV(gv), 1);
  ENTER;
  // save_scalar gives the glob a new scalar for the scope and returns it; the old value 1 comes
  // back at LEAVE.
  SV* inner = Zest_save_scalar(gv);
  Zest_sv_setiv(inner, 2);
  EXPECT_EQ(SvIV(GvSV(gv)), 2);
  LEAVE;
  EXPECT_EQ(SvIV(GvSV(gv)), 1);
}

TEST_F(GlobAssign, DeletedPackageIsFreedWithItsGlobs) {
  GV* gv = fetch("Doomed::Inner::var");
  Zest_sv_setiv(GvSV(gv), 3);
  HV* stash = Zest_gv_stashpv("Doomed", 0);
  ASSERT_NE(stash, nullptr);
  // Deleting the "Doomed::" entry from main's table frees the package and, with it, the nested
  // Doomed::Inner.
  Zest_stash_delete(ZS_defstash, "Doomed::", 8, G_DISCARD);
  EXPECT_EQ(Zest_gv_stashpv("Doomed", 0), nullptr);
  EXPECT_EQ(Zest_gv_stashpv("Doomed::Inner", 0), nullptr);
}

TEST_F(GlobAssign, GlobOutlivingItsPackageHasNoPackage) {
  // The extra reference keeps the glob alive after its package is deleted; it is dropped at the
  // end of the test.
  GV* gv = static_cast<GV*>(SvREFCNT_inc(fetch("Short::lived")));
  Zest_stash_delete(ZS_defstash, "Short::", 7, G_DISCARD);
  EXPECT_EQ(GvSTASH(gv), nullptr);
  // With no package left, the glob's name is shown under __ANON__.
  EXPECT_EQ(string_of(Zest_sv_2mortal(Zest_newSVpvf("%s", SvPV_nolen(gv)))), "*__ANON__::lived");
  SvREFCNT_dec(gv);
}

TEST_F(GlobAssign, UsedOnceWarnsWithFileAndLine) {
  std::string err = zest_stderr_of(
      [](void*) {
        COP* cop = ZS_curcop;
        const char* saved_file = cop->cop_file;
        U32 saved_line = cop->cop_line;
        // A fixed file and line on the current statement make the warning text predictable; both
        // are restored below.
        cop->cop_file = "script.zs";
        cop->cop_line = 4;
        ZS_dowarn |= G_WARN_ON;
        // x_once and Pkg::once_too are fetched once and expected in the warnings; twice is fetched
        // twice, and the name starting with "_" is not expected.
        fetch("x_once");
        fetch("twice");
        fetch("twice");
        fetch("_private");
        fetch("Pkg::once_too");
        cop->cop_line = 9;
        Zest_gv_check(ZS_defstash);
        ZS_dowarn &= ~G_WARN_ON;
        cop->cop_file = saved_file;
        cop->cop_line = saved_line;
      },
      nullptr);
  EXPECT_NE(err.find("Name \"main::x_once\" used only once: possible typo at script.zs line 4."), std::string::npos)
      << err;
  EXPECT_NE(err.find("Name \"Pkg::once_too\" used only once"), std::string::npos) << err;
  EXPECT_EQ(err.find("twice"), std::string::npos) << err;
  EXPECT_EQ(err.find("_private"), std::string::npos) << err;
}

// Globs and packages: qualified-name rules, the package chosen for
// unqualified names, nested symbol tables, full names and freeing with the
// package tree.
#include <string>

#include "interp_fixture.h"
#include "runtime/errors.h"
#include "values/av.h"
#include "values/stash.h"

using Globs = InterpTest;

namespace {

// Looks up name; with flags 0 only an existing glob is returned, while GVF_ADD creates it.
GV* fetch(const char* name, I32 flags = GVF_ADD, svtype type = SVt_PV) { return Zest_gv_fetchpv(name, flags, type); }

// Renders the glob's full name with a leading "*"; with keepmain false a leading "main::" is
// dropped.
std::string full_name(GV* gv, bool keepmain = true) {
  SV* out = Zest_sv_newmortal();
  Zest_gv_fullname4(out, gv, "*", keepmain);
  return string_of(out);
}

}  // namespace

// Each pair spells one name two ways: "'" acts as "::", a leading "::" or repeated "main::" means
// main, and a leading "*" is dropped.
TEST_F(Globs, QualifiedSpellingsNameTheSameGlob) {
  struct Case {
    const char* a;
    const char* b;
  } cases[] = {
      {"Foo'Bar::baz", "Foo::Bar::baz"},
      {"::foo", "main::foo"},
      {"main::main::foo", "foo"},
      {"*main::x", "x"},
      {"Foo::Bar'baz", "Foo'Bar'baz"},
  };
  for (const Case& c : cases) {
    GV* a = fetch(c.a);
    ASSERT_NE(a, nullptr) << c.a;
    EXPECT_EQ(a, fetch(c.b)) << c.a << " vs " << c.b;
  }
}

TEST_F(Globs, NestedPackagesLiveInTheirParents) {
  GV* gv = fetch("Foo::Bar::baz");
  HV* bar = Zest_gv_stashpv("Foo::Bar", 0);
  ASSERT_NE(bar, nullptr);
  EXPECT_STREQ(Zest_hv_name(bar), "Foo::Bar");
  EXPECT_EQ(GvSTASH(gv), bar);
  HV* foo = Zest_gv_stashpv("Foo", 0);
  ASSERT_NE(foo, nullptr);
  // A nested package is stored in its parent as a glob keyed "Bar::", whose hash slot is the
  // package's own table.
  SV** entry = Zest_hv_fetch(foo, "Bar::", 5, false);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(GvHV(static_cast<GV*>(*entry)), bar);
  // %main:: holds itself.
  GV* main_glob = fetch("main::", 0, SVt_PVHV);
  ASSERT_NE(main_glob, nullptr);
  EXPECT_EQ(GvHV(main_glob), ZS_defstash);
  EXPECT_EQ(fetch("::", 0), main_glob);
  EXPECT_EQ(Zest_gv_stashpv("main::main", 0), ZS_defstash);
}

TEST_F(Globs, LookupsWithoutAddingCreateNothing) {
  EXPECT_EQ(fetch("Nowhere::x", 0), nullptr);
  EXPECT_EQ(Zest_gv_stashpv("Nowhere", 0), nullptr);
  EXPECT_EQ(fetch("nothing_here", 0), nullptr);
  // The empty name yields no glob, even when adding.
  EXPECT_EQ(fetch("", GVF_ADD), nullptr);
}

TEST_F(Globs, UnqualifiedNamesChooseTheirPackage) {
  HV* foo = Zest_gv_stashpv("Foo", GVF_ADD);
  HV* saved = ZS_curstash;
  // With Foo as the compiling package, unqualified names go to Foo except STDIN, punctuation and
  // digit names, which go to main; lowercase stdin stays in Foo.
  ZS_curstash = foo;
  GV* stdin_glob = fetch("STDIN");
  GV* lower = fetch("stdin");
  GV* punct = fetch(",");
  GV* digit = fetch("1");
  GV* plain = fetch("x");
  ZS_curstash = saved;
  EXPECT_EQ(GvSTASH(stdin_glob), ZS_defstash);
  EXPECT_EQ(stdin_glob, ZS_stdingv);
  EXPECT_EQ(GvSTASH(lower), foo);
  EXPECT_EQ(GvSTASH(punct), ZS_defstash);
  EXPECT_EQ(GvSTASH(digit), ZS_defstash);
  EXPECT_EQ(GvSTASH(plain), foo);
  EXPECT_EQ(full_name(plain), "*Foo::x");
  EXPECT_EQ(full_name(lower), "*Foo::stdin");
}

TEST_F(Globs, RunTimeLookupsUseTheStatementsPackage) {
  HV* bar = Zest_gv_stashpv("Bar", GVF_ADD);
  // A statement whose package is Bar; while it is the current statement, the unqualified name y is
  // placed in Bar.
  COP statement = {};
  statement.cop_stash = bar;
  COP* saved = ZS_curcop;
  ZS_curcop = &statement;
  GV* gv = fetch("y");
  ZS_curcop = saved;
  EXPECT_EQ(GvSTASH(gv), bar);
}

TEST_F(Globs, SlotsAreCreatedByType) {
  GV* gv = fetch("slots", GVF_ADD, SVt_PVAV);
  EXPECT_NE(GvAV(gv), nullptr);
  EXPECT_EQ(GvHV(gv), nullptr);
  EXPECT_EQ(GvSV(gv), nullptr);
  fetch("slots", GVF_ADD, SVt_PVHV);
  fetch("slots", GVF_ADD, SVt_PV);
  EXPECT_NE(GvHV(gv), nullptr);
  EXPECT_NE(GvSV(gv), nullptr);
  // After the glob has been fetched several times it is marked as used more than once.
  EXPECT_TRUE(GvMULTI(gv));
}

TEST_F(Globs, FullNamesOmitMainOnRequest) {
  GV* gv = fetch("foo");
  EXPECT_EQ(full_name(gv, true), "*main::foo");
  EXPECT_EQ(full_name(gv, false), "*foo");
  EXPECT_EQ(full_name(fetch("A::B::c"), false), "*A::B::c");
}

TEST_F(Globs, SpecialScalarsHaveTheirValues) {
  // Special variables fetched by name start out with their default values.
  EXPECT_EQ(string_of(GvSV(fetch(":"))), " \n-");
  EXPECT_EQ(string_of(GvSV(fetch(";"))), "\034");
  EXPECT_EQ(string_of(GvSV(fetch("\014"))), "\f");
  EXPECT_TRUE(SvREADONLY(GvSV(fetch("]"))));
}

TEST_F(Globs, StrictVariablesQueueAnErrorAndUseNone) {
  ASSERT_NE(ZS_errors, nullptr);
  U32 saved = ZS_compiling.cop_hints;
  ZS_compiling.cop_hints |= HINT_STRICT_VARS;
  GV* gv = fetch("undeclared");
  GV* a = fetch("a");
  ZS_compiling.cop_hints = saved;
  EXPECT_STREQ(Zest_hv_name(GvSTASH(gv)), "<none>");
  EXPECT_EQ(GvSTASH(a), ZS_defstash);
  std::string queued = string_of(ZS_errors);
  // Clears the queued error so it does not carry over into later work.
  Zest_sv_setpvn(ZS_errors, "", 0);
  EXPECT_NE(queued.find("Global symbol \"$undeclared\" requires explicit package name (did you forget to declare "
                        "\"my $undeclared\"?)"),
            std::string::npos)
      << queued;
  EXPECT_EQ(queued.find("$a"), std::string::npos);
}

TEST_F(Globs, StashCacheForgetsFreedPackages) {
  HV* stash = Zest_gv_stashpv("Gone", GVF_ADD);
  // GVF_CACHE_ONLY looks only in the package cache, which knows Gone after the lookup above.
  EXPECT_EQ(Zest_gv_stashpv("Gone", GVF_CACHE_ONLY), stash);
  // Deleting the package's entry frees it and its cache entry.
  Zest_hv_delete(ZS_defstash, "Gone::", 6, G_DISCARD);
  EXPECT_EQ(Zest_gv_stashpv("Gone", GVF_CACHE_ONLY), nullptr);
  EXPECT_EQ(Zest_gv_stashpv("Gone", 0), nullptr);
}

TEST_F(Globs, GeneratedGlobsCount) {
  // Each generated glob takes the next number in its package, starting at 0.
  GV* first = Zest_newGVgen_flags("Sym", 0);
  GV* second = Zest_newGVgen_flags("Sym", 0);
  EXPECT_EQ(full_name(first), "*Sym::_GEN_0");
  EXPECT_EQ(full_name(second), "*Sym::_GEN_1");
}

TEST_F(Globs, FileGlobsHoldTheFileName) {
  // The glob for a source file is named "_<" plus the path, and its scalar holds the path.
  GV* gv = Zest_gv_fetchfile("lib/Thing.zm");
  EXPECT_EQ(full_name(gv), "*main::_<lib/Thing.zm");
  EXPECT_EQ(string_of(GvSV(gv)), "lib/Thing.zm");
}

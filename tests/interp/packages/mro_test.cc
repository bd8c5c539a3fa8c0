// Method resolution: linearisations, method caches and their
// invalidation, SUPER and AUTOLOAD, class membership.
#include <cstring>
#include <string>
#include <vector>

#include "interp_fixture.h"
#include "package_support.h"
#include "runtime/errors.h"
#include "values/av.h"
#include "runtime/pp_sub.h"
#include "values/mro.h"

using Strings = std::vector<std::string>;

// Fixture for method lookup tests: it empties the record of calls before each test and offers
// helpers for packages and lookups.
class Mro : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    package_calls().clear();
  }
  // Returns the package's table, creating the package if it does not exist.
  static HV* stash(const char* name) { return Zest_gv_stashpv(name, GVF_ADD); }
  // The tag of the sub a method lookup finds, or "" when none.
  static std::string method(const char* package, const char* name, I32 level = 0, U32 flags = 0) {
    // level and flags pass straight through; a glob found without a sub counts as no method.
    GV* gv = Zest_gv_fetchmeth_pv(stash(package), name, level, flags);
    return gv && GvCV(gv) ? CvNAME(GvCV(gv)) : "";
  }
};

TEST_F(Mro, DepthFirstAndC3Orders) {
  // The diamond: D isa (B, C), both isa A.
  set_isa("B", {"A"});
  set_isa("C", {"A"});
  set_isa("D", {"B", "C"});
  stash("A");
  // By default the order is depth first, so B's parent A comes before C.
  EXPECT_EQ(names_of(Zest_mro_get_linear_isa(stash("D"))), (Strings{"D", "B", "A", "C"}));
  Zest_mro_set_mro(Zest_mro_meta_init(stash("D")), mortal_pv("c3"));
  // After D switches to c3, A moves after both B and C.
  EXPECT_EQ(names_of(Zest_mro_get_linear_isa(stash("D"))), (Strings{"D", "B", "C", "A"}));
  // A class that does not exist is still listed.
  set_isa("E", {"Missing", "A"});
  EXPECT_EQ(names_of(Zest_mro_get_linear_isa(stash("E"))), (Strings{"E", "Missing", "A"}));
}

// Each setup is expected to die with its message, and zest_stderr_of to report level 2.
TEST_F(Mro, LinearisationErrors) {
  struct Case {
    void (*setup)();
    const char* message;
  } cases[] = {
      {[] {
         set_isa("Loop", {"Loop"});
         Zest_mro_get_linear_isa(stash("Loop"));
       },
       "Recursive inheritance detected in package 'Loop'"},
      {[] {
         set_isa("X", {"O1", "O2"});
         set_isa("Y", {"O2", "O1"});
         // X and Y list O1 and O2 in opposite orders, so no C3 order for Z can respect both.
         set_isa("Z", {"X", "Y"});
         stash("O1");
         stash("O2");
         Zest_mro_set_mro(Zest_mro_meta_init(stash("Z")), mortal_pv("c3"));
         Zest_mro_get_linear_isa(stash("Z"));
       },
       "Inconsistent hierarchy during C3 merge of class 'Z'"},
      {[] { Zest_mro_set_mro(Zest_mro_meta_init(stash("W")), mortal_pv("bfs")); }, "Invalid mro name: 'bfs'"},
      {[] { Zest_mro_get_linear_isa(static_cast<HV*>(Zest_sv_2mortal(Zest_newHV()))); },
       "Can't linearize anonymous symbol table"},
      {[] { Zest_gv_fetchmeth_pv(static_cast<HV*>(Zest_sv_2mortal(Zest_newHV())), "m", 0, 0); },
       "Can't use anonymous symbol table for method lookup"},
  };
  for (const Case& c : cases) {
    int level = 0;
    // The captureless lambda turns into a function pointer, and the setup is passed through the
    // void* argument and called back.
    std::string err = zest_stderr_of([](void* setup) { reinterpret_cast<void (*)()>(setup)(); },
                                     reinterpret_cast<void*>(c.setup), &level);
    EXPECT_EQ(level, 2) << c.message;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST_F(Mro, MethodsAreFoundThroughInheritanceAndCached) {
  define_sub("Base::greet", recording_sub("Base::greet"));
  set_isa("Kid", {"Base"});
  EXPECT_EQ(method("Kid", "greet"), "Base::greet");
  // The result is cached in Kid's own glob.
  GV* cached = Zest_gv_fetchpv("Kid::greet", 0, SVt_PVCV);
  ASSERT_NE(cached, nullptr);
  // A nonzero generation marks the glob's sub as a cached result of the inherited lookup.
  EXPECT_NE(GvCVGEN(cached), 0u);
  // Level -1 leaves no trace in the caller's package.
  EXPECT_EQ(method("Kid", "other", -1), "");
  EXPECT_EQ(Zest_gv_fetchpv("Kid::other", 0, SVt_PVCV), nullptr);
}

TEST_F(Mro, DefinitionAfterACachedMissIsFound) {
  set_isa("Late", {"Parent"});
  stash("Parent");
  // A failed lookup must not hide Parent::hello once that sub is defined.
  EXPECT_EQ(method("Late", "hello"), "");
  define_sub("Parent::hello", recording_sub("Parent::hello"));
  EXPECT_EQ(method("Late", "hello"), "Parent::hello");
}

TEST_F(Mro, IsaChangesInvalidateSubclasses) {
  define_sub("One::m", recording_sub("One::m"));
  define_sub("Two::m", recording_sub("Two::m"));
  set_isa("Mid", {"One"});
  set_isa("Leaf", {"Mid"});
  EXPECT_EQ(method("Leaf", "m"), "One::m");
  // Changing Mid's @ISA has to reach Leaf's cached method and linearisation as well.
  set_isa("Mid", {"Two"});
  EXPECT_EQ(method("Leaf", "m"), "Two::m");
  EXPECT_EQ(names_of(Zest_mro_get_linear_isa(stash("Leaf"))), (Strings{"Leaf", "Mid", "Two"}));
}

TEST_F(Mro, UniversalIsSearchedLast) {
  define_sub("UNIVERSAL::everywhere", recording_sub("UNIVERSAL::everywhere"));
  EXPECT_EQ(method("Anything", "everywhere"), "UNIVERSAL::everywhere");
  // GVF_NOUNIVERSAL leaves UNIVERSAL out of the search.
  EXPECT_EQ(method("Elsewhere", "everywhere", 0, GVF_NOUNIVERSAL), "");
}

TEST_F(Mro, SuperStartsAboveTheCurrentPackage) {
  define_sub("A::foo", recording_sub("A::foo"));
  define_sub("B::foo", recording_sub("B::foo"));
  set_isa("B", {"A"});
  set_isa("C", {"B"});
  HV* saved = ZS_curstash;
  // SUPER is resolved from the current package B, not from C, the class where the search starts.
  ZS_curstash = stash("B");
  // Whatever the object's class, SUPER:: inside B means A's.
  GV* gv = Zest_gv_fetchmethod_pvn_flags(stash("C"), "SUPER::foo", 10, 0);
  ZS_curstash = saved;
  ASSERT_NE(gv, nullptr);
  EXPECT_STREQ(CvNAME(GvCV(gv)), "A::foo");
  // A package name before SUPER:: sets the starting point, so the search begins at C's parent, B.
  gv = Zest_gv_fetchmethod_pvn_flags(stash("C"), "C::SUPER::foo", 13, 0);
  ASSERT_NE(gv, nullptr);
  EXPECT_STREQ(CvNAME(GvCV(gv)), "B::foo");
  // A fully qualified method name is looked up in the package it names, A.
  gv = Zest_gv_fetchmethod_pvn_flags(stash("C"), "A::foo", 6, 0);
  ASSERT_NE(gv, nullptr);
  EXPECT_STREQ(CvNAME(GvCV(gv)), "A::foo");
}

TEST_F(Mro, MissingMethods) {
  // A missing "import" is not an error: the lookup returns the yes value instead of a glob.
  EXPECT_EQ(reinterpret_cast<SV*>(Zest_gv_fetchmethod_pvn_flags(stash("Plain"), "import", 6, 0)), &ZS_sv_yes);
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"nope", "Can't locate object method \"nope\" via package \"Plain\""},
      {"Unloaded::nope",
       "Can't locate object method \"nope\" via package \"Unloaded\" (perhaps you forgot to load \"Unloaded\"?)"},
  };
  for (const Case& c : cases) {
    std::string err = zest_stderr_of(
        [](void* name) {
          const char* text = static_cast<const char*>(name);
          // GVF_CROAK makes a failed lookup die with the message instead of returning null.
          Zest_gv_fetchmethod_pvn_flags(stash("Plain"), text, strlen(text), GVF_CROAK);
        },
        const_cast<char*>(c.name));
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST_F(Mro, AutoloadGetsTheFullName) {
  define_sub("Auto::AUTOLOAD", recording_sub("Auto::AUTOLOAD"));
  set_isa("AutoKid", {"Auto"});
  GV* gv = Zest_gv_fetchmethod_pvn_flags(stash("AutoKid"), "missing", 7, GVF_AUTOLOAD);
  ASSERT_NE(gv, nullptr);
  EXPECT_STREQ(CvNAME(GvCV(gv)), "Auto::AUTOLOAD");
  // AUTOLOAD's package scalar receives the full name of the method asked for, qualified with the
  // class searched, AutoKid.
  EXPECT_EQ(string_of(GvSV(Zest_gv_fetchpv("Auto::AUTOLOAD", 0, SVt_PV))), "AutoKid::missing");
  // Without the autoload flag nothing is found.
  EXPECT_EQ(Zest_gv_fetchmethod_pvn_flags(stash("AutoKid"), "missing2", 8, 0), nullptr);
}

TEST_F(Mro, DerivedFrom) {
  set_isa("Dog", {"Animal"});
  stash("Animal");
  SV* object = Zest_sv_2mortal(Zest_newRV_noinc(reinterpret_cast<SV*>(Zest_newHV())));
  Zest_sv_bless(object, stash("Dog"));
  SV* plain = Zest_sv_2mortal(Zest_newRV_noinc(reinterpret_cast<SV*>(Zest_newAV())));
  struct Case {
    SV* sv;
    const char* name;
    bool expected;
  } cases[] = {
      {object, "Dog", true},       {object, "Animal", true},  {object, "UNIVERSAL", true},
      {object, "Cat", false},      {object, "HASH", false},   {plain, "ARRAY", true},
      {plain, "Animal", false},    {mortal_pv("Dog"), "Animal", true}, {mortal_pv("Nobody"), "Animal", false},
  };
  // derived_from takes blessed references, unblessed references checked against their type name,
  // and class names given as strings; a blessed hash does not count as "HASH".
  for (const Case& c : cases) EXPECT_EQ(Zest_sv_derived_from(c.sv, c.name), c.expected) << c.name;
}

namespace {

// Calls UNIVERSAL::NAME with one or two arguments in scalar context (no
// object with a destructor: the usage error jumps out of it).
SV* call_universal(const char* name, SV* first, SV* second = nullptr) {
  // Builds "UNIVERSAL::" plus name, cut short to fit the 64-byte buffer.
  char full[64] = "UNIVERSAL::";
  strncat(full, name, sizeof full - strlen(full) - 1);
  // Finds the sub, then pushes a mark at the current stack top and the arguments above it, the
  // layout the callee pops.
  CV* cv = GvCV(Zest_gv_fetchpv(full, 0, SVt_PVCV));
  *++ZS_markstack_ptr = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
  *++ZS_stack_sp = first;
  if (second) *++ZS_stack_sp = second;
  // The count of values returned; in scalar context the single result is on top of the stack.
  I32 count = Zest_call_sv(reinterpret_cast<SV*>(cv), WANT_SCALAR);
  SV* result = count ? *ZS_stack_sp : nullptr;
  // Pops the results so the stack is back as it was; the returned pointer still refers to the
  // value.
  ZS_stack_sp -= count;
  return result;
}

}  // namespace

TEST_F(Mro, UniversalCanAndIsa) {
  define_sub("Shape::area", recording_sub("Shape::area"));
  set_isa("Square", {"Shape"});
  SV* object = Zest_sv_2mortal(Zest_newRV_noinc(reinterpret_cast<SV*>(Zest_newHV())));
  Zest_sv_bless(object, stash("Square"));
  SV* found = call_universal("can", object, mortal_pv("area"));
  ASSERT_TRUE(SvROK(found));
  EXPECT_STREQ(CvNAME(reinterpret_cast<CV*>(SvRV(found))), "Shape::area");
  // Class names work too; a missing method or package gives undef.
  EXPECT_TRUE(SvROK(call_universal("can", mortal_pv("Square"), mortal_pv("area"))));
  EXPECT_FALSE(SvOK(call_universal("can", mortal_pv("Square"), mortal_pv("volume"))));
  EXPECT_FALSE(SvOK(call_universal("can", mortal_pv("NoSuchClass"), mortal_pv("area"))));
  // can itself is found for any class name, through UNIVERSAL.
  EXPECT_TRUE(SvROK(call_universal("can", mortal_pv("NoSuchClass"), mortal_pv("can"))));
  EXPECT_EQ(call_universal("isa", object, mortal_pv("Shape")), &ZS_sv_yes);
  // isa on undef gives false rather than an error.
  EXPECT_EQ(call_universal("isa", &ZS_sv_undef, mortal_pv("Shape")), &ZS_sv_no);
  EXPECT_EQ(call_universal("DOES", object, mortal_pv("Shape")), &ZS_sv_yes);
  // The usage error leaves through the native call's scope: put it back.
  I32 scopes = ZS_scopestack_ix;
  SV** sp = ZS_stack_sp;
  I32* mark = ZS_markstack_ptr;
  // can with only one argument dies with its usage message.
  std::string err = zest_stderr_of([](void*) { call_universal("can", mortal_pv("Square")); }, nullptr);
  while (ZS_scopestack_ix > scopes) LEAVE;
  ZS_stack_sp = sp;
  ZS_markstack_ptr = mark;
  EXPECT_NE(err.find("Usage: UNIVERSAL::can(object-ref, method)"), std::string::npos) << err;
}

// Destructors: called when a blessed value dies, inherited, repeated for
// the package a destructor re-blesses into, and able to revive the object.
#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "package_support.h"
#include "runtime/pp.h"
#include "values/mro.h"

// Fixture that empties the record of sub calls before each test, so indexes into package_calls()
// count only the calls the test itself caused.
class Destroy : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    package_calls().clear();
  }
  // Builds a reference to a new empty hash blessed into package, creating the package if it does
  // not exist; the caller holds the only reference, so a single SvREFCNT_dec frees the object and
  // runs its destructor.
  static SV* object_of(const char* package) {
    SV* ref = Zest_newRV_noinc(reinterpret_cast<SV*>(Zest_newHV()));
    return Zest_sv_bless(ref, Zest_gv_stashpv(package, GVF_ADD));
  }
  // Returns the recorded call up to its first "(", so "Base::DESTROY(Derived=HASH(0x...))" becomes
  // "Base::DESTROY" and tests can match the sub without the address that varies; a call with no
  // "(" is returned whole.
  static std::string call_prefix(size_t i) {
    const std::string& call = package_calls().at(i);
    return call.substr(0, call.find('('));
  }
};

namespace {

// Copy of the reference made by reviving_destroy; once it is set, later calls make no new copy, so
// only the first destruction revives the object.
SV* revived = nullptr;

// A destructor that keeps the object alive the first time.
void reviving_destroy(CV*) {
  // Pops the mark pushed for this call; the object is the first argument, just above the mark.
  I32 mark = Zest_pop_mark();
  SV* self = ZS_stack_base[mark + 1];
  package_calls().push_back("revive");
  // The new reference gives the dying object an owner again, which keeps it alive after the
  // destructor returns.
  if (!revived) revived = Zest_newSVsv(self);
  // Resetting the stack to the mark returns an empty list.
  ZS_stack_sp = ZS_stack_base + mark;
}

// A destructor that re-blesses the object into "Second".
void reblessing_destroy(CV*) {
  I32 mark = Zest_pop_mark();
  SV* self = ZS_stack_base[mark + 1];
  package_calls().push_back("First::DESTROY");
  // Reblessing while the destructor runs is what leads to Second::DESTROY being called as well, as
  // the test below checks.
  Zest_sv_bless(self, Zest_gv_stashpv("Second", GVF_ADD));
  ZS_stack_sp = ZS_stack_base + mark;
}

// Takes a sub from recording_sub, which gives it its name, and swaps in body as the native code it
// runs.
CV* native(XSUBADDR_t body, const char* name) {
  CV* cv = recording_sub(name);
  CvXSUB(cv) = body;
  return cv;
}

}  // namespace

TEST_F(Destroy, CalledOnceWithTheObject) {
  define_sub("Obj::DESTROY", recording_sub("Obj::DESTROY"));
  SvREFCNT_dec(object_of("Obj"));
  ASSERT_EQ(package_calls().size(), 1u);
  // rfind starting at 0 checks that the text begins with this prefix; the hash address after "0x"
  // differs from run to run.
  EXPECT_EQ(package_calls()[0].rfind("Obj::DESTROY(Obj=HASH(0x", 0), 0u) << package_calls()[0];
}

TEST_F(Destroy, InheritedAndCachedPerPackage) {
  define_sub("Base::DESTROY", recording_sub("Base::DESTROY"));
  set_isa("Derived", {"Base"});
  SvREFCNT_dec(object_of("Derived"));
  // The second object of the same class goes through the destructor lookup already cached for
  // Derived.
  SvREFCNT_dec(object_of("Derived"));
  // A class with no DESTROY anywhere in its inheritance records nothing, so the count stays at 2.
  SvREFCNT_dec(object_of("NoDestructor"));
  ASSERT_EQ(package_calls().size(), 2u);
  EXPECT_EQ(call_prefix(0), "Base::DESTROY");
  // A destructor defined later replaces the cached one.
  define_sub("Derived::DESTROY", recording_sub("Derived::DESTROY"));
  SvREFCNT_dec(object_of("Derived"));
  // Index 2 follows the two Base::DESTROY calls made above.
  EXPECT_EQ(call_prefix(2), "Derived::DESTROY");
}

TEST_F(Destroy, RepeatedForTheNewPackageAfterReblessing) {
  define_sub("First::DESTROY", native(reblessing_destroy, "First::DESTROY"));
  define_sub("Second::DESTROY", recording_sub("Second::DESTROY"));
  SvREFCNT_dec(object_of("First"));
  ASSERT_EQ(package_calls().size(), 2u);
  EXPECT_EQ(package_calls()[0], "First::DESTROY");
  EXPECT_EQ(call_prefix(1), "Second::DESTROY");
}

TEST_F(Destroy, RevivedObjectStaysUntilReleasedAgain) {
  define_sub("Phoenix::DESTROY", native(reviving_destroy, "Phoenix::DESTROY"));
  revived = nullptr;
  // reviving_destroy runs here and stores a second reference to the object.
  SvREFCNT_dec(object_of("Phoenix"));
  ASSERT_NE(revived, nullptr);
  EXPECT_TRUE(SvOBJECT(SvRV(revived))) << "still blessed";
  // With the first reference gone, the copy held in revived is the object's only owner.
  EXPECT_EQ(SvREFCNT(SvRV(revived)), 1u);
  SV* last = revived;
  // Releasing the copy runs DESTROY a second time; revived is already set, so no new copy is made
  // and the count reaches 2.
  SvREFCNT_dec(last);
  EXPECT_EQ(package_calls().size(), 2u);
  revived = nullptr;
}

TEST_F(Destroy, ObjectsStillHeldAtExitAreDestroyed) {
  define_sub("Kept::DESTROY", recording_sub("Kept::DESTROY"));
  // Held by a package variable until the interpreter is destructed.
  GV* gv = Zest_gv_fetchpv("main::kept", GVF_ADD, SVt_PV);
  SV* ref = object_of("Kept");
  // The glob's scalar now holds its own reference, so dropping ref below leaves the object alive
  // and no destructor runs yet.
  Zest_sv_setsv(GvSV(gv), ref);
  SvREFCNT_dec(ref);
  EXPECT_TRUE(package_calls().empty());
  // Destroys the objects still referenced, as at interpreter exit, which is when Kept::DESTROY
  // runs.
  Zest_sv_clean_objs();
  ASSERT_EQ(package_calls().size(), 1u);
  EXPECT_EQ(call_prefix(0), "Kept::DESTROY");
}

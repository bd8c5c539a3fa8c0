// Scalar and list assignment, with the common-variable cases where a value
// on the right is also assigned to on the left.
#include "op_harness.h"
#include "driver/util.h"
#include "values/av.h"
#include "values/cv.h"
#include "values/hv.h"

namespace {

// Private flags passed as `priv` to the list assignment: 0x40 where a scalar appears on both
// sides, 0x10 where the right side holds an element of an array or hash that is also on the left.
constexpr U8 kCommonScalar = 0x40;
constexpr U8 kCommonAggregate = 0x10;

class Assign : public OpTest {
 public:
  // Runs a list assignment of `right` to `left` and returns what it left
  // on the stack.
  std::vector<SV*> list_assign(std::vector<SV*> left, std::vector<SV*> right, U8 want, U8 priv = 0) {
    // Two marks are pushed, one below the right values and one below the left ones, so the op
    // finds the right side between the marks and the left side above the second. The check after
    // the call expects both marks to have been popped.
    prepare(OP_AASSIGN, Zest_pp_aassign, want, priv);
    SV** base = ZS_stack_sp;
    *++ZS_markstack_ptr = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
    for (SV* sv : right) *++ZS_stack_sp = sv;
    *++ZS_markstack_ptr = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
    for (SV* sv : left) *++ZS_stack_sp = sv;
    EXPECT_EQ(Zest_pp_aassign(), &next_);
    EXPECT_EQ(ZS_markstack_ptr, ZS_markstack);
    return results_from(base);
  }
  static std::vector<std::string> strings(const std::vector<SV*>& values) {
    std::vector<std::string> out;
    // Undefined values show as "undef" so results with gaps compare as plain string lists.
    for (SV* sv : values) out.push_back(SvOK(sv) ? string_of(sv) : "undef");
    return out;
  }
  AV* mortal_array(std::vector<const char*> items) {
    // The array is mortal and goes with the temporaries; each element is a new scalar that the
    // array owns.
    AV* av = reinterpret_cast<AV*>(Zest_sv_2mortal(Zest_newAV()));
    for (const char* item : items) Zest_av_push(av, Zest_newSVpvn(item, strlen(item)));
    return av;
  }
  HV* mortal_hash() { return reinterpret_cast<HV*>(Zest_sv_2mortal(reinterpret_cast<SV*>(Zest_newHV()))); }
  std::string hash_value(HV* hv, const char* key) {
    SV** slot = Zest_hv_fetch(hv, key, static_cast<I32>(strlen(key)), false);
    if (!slot) return "missing";
    return SvOK(*slot) ? string_of(*slot) : "undef";
  }
};

using List = std::vector<std::string>;

TEST_F(Assign, ScalarAssignmentCopiesAndLeavesTheTarget) {
  SV* target = value("i:1");
  SV* source = value("s:text");
  // The source is pushed first and the target second; the op returns the target itself rather than
  // a new value.
  EXPECT_EQ(run(OP_SASSIGN, Zest_pp_sassign, {source, target}), target);
  EXPECT_EQ(kind_of(target), "PV text");
  EXPECT_NE(SvPVX(target), SvPVX(source)) << "a copy, not an alias";
  // With the operands reversed (the logical assignments).
  target = value("undef");
  EXPECT_EQ(run(OP_SASSIGN, Zest_pp_sassign, {target, value("i:9")}, 0, 0x40), target);
  EXPECT_EQ(kind_of(target), "IV 9");
}

TEST_F(Assign, AssigningToATemporaryWarns) {
  // The callback is a captureless lambda used as a plain function pointer, so the fixture is
  // reached through a static.
  static OpTest* self;
  self = this;
  std::string err = with_warnings(
      [](void*) { self->run(OP_SASSIGN, Zest_pp_sassign, {self->value("i:1"), self->value("i:2")}); }, nullptr);
  // rfind with start 0 returns 0 only when the message begins the captured text.
  EXPECT_EQ(err.rfind("Useless assignment to a temporary", 0), 0u) << err;
}

TEST_F(Assign, SwappingScalarsThroughAListAssignment) {
  // Plain scalars rather than mortal ones, released by hand at the end of the test.
  SV* a = Zest_newSVpvn("a", 1);
  SV* b = Zest_newSVpvn("b", 1);
  // a and b are on both sides, hence the flag; each must end with the other's old value.
  list_assign({a, b}, {b, a}, OPf_WANT_VOID, kCommonScalar);
  EXPECT_EQ(string_of(a), "b");
  EXPECT_EQ(string_of(b), "a");
  SvREFCNT_dec(a);
  SvREFCNT_dec(b);
}

TEST_F(Assign, ArraySwapsItsOwnElements) {
  AV* array = mortal_array({"x", "y", "z"});
  // @a = ($a[1], $a[0])
  list_assign({array}, {AvARRAY(array)[1], AvARRAY(array)[0]}, OPf_WANT_VOID, kCommonAggregate);
  // Two values on the right, so the three-element array shrinks to last index 1.
  ASSERT_EQ(AvFILLp(array), 1);
  EXPECT_EQ(string_of(AvARRAY(array)[0]), "y");
  EXPECT_EQ(string_of(AvARRAY(array)[1]), "x");
}

TEST_F(Assign, ResultsByWant) {
  SV* a = value("undef");
  SV* b = value("undef");
  // Three values onto two scalars: the third is dropped, but the scalar result still counts all
  // three.
  std::vector<SV*> scalar = list_assign({a, b}, {value("i:1"), value("i:2"), value("i:3")}, OPf_WANT_SCALAR);
  ASSERT_EQ(scalar.size(), 1u);
  EXPECT_EQ(kind_of(scalar[0]), "IV 3") << "the number of right elements";
  EXPECT_EQ(string_of(a), "1");
  EXPECT_EQ(string_of(b), "2");

  // One value onto two scalars: b gets nothing, and the list result holds the left scalars
  // themselves, not copies.
  std::vector<SV*> list = list_assign({a, b}, {value("i:7")}, OPf_WANT_LIST);
  EXPECT_EQ(strings(list), (List{"7", "undef"}));
  EXPECT_EQ(list[0], a);
  EXPECT_FALSE(SvOK(b)) << "a scalar without a value becomes undefined";

  AV* array = mortal_array({"old"});
  // After a takes "p", the array takes every remaining value, so "old" is replaced by "q" and "r".
  list = list_assign({a, array}, {value("s:p"), value("s:q"), value("s:r")}, OPf_WANT_LIST);
  EXPECT_EQ(strings(list), (List{"p", "q", "r"}));
  EXPECT_EQ(AvFILLp(array), 1);
  EXPECT_EQ(list[1], AvARRAY(array)[0]) << "the array's elements as stored";

  // (undef, $x) = (1, 2) skips the first value.
  list_assign({&ZS_sv_undef, a}, {value("i:1"), value("i:2")}, OPf_WANT_VOID);
  EXPECT_EQ(string_of(a), "2");
}

TEST_F(Assign, HashAssignment) {
  HV* hash = mortal_hash();
  // Six values make three pairs, with key k given twice.
  std::vector<SV*> list = list_assign(
      {reinterpret_cast<SV*>(hash)}, {value("s:k"), value("i:1"), value("s:j"), value("i:2"), value("s:k"), value("i:3")},
      OPf_WANT_LIST);
  EXPECT_EQ(strings(list), (List{"k", "3", "j", "2"})) << "a repeated key appears once, with its last value";
  EXPECT_EQ(hash_value(hash, "k"), "3");
  EXPECT_EQ(hash_value(hash, "j"), "2");

  // In scalar context the count is of the right-side elements (4), although only the key "a"
  // remains.
  std::vector<SV*> count =
      list_assign({reinterpret_cast<SV*>(hash)}, {value("s:a"), value("i:1"), value("s:a"), value("i:2")},
                  OPf_WANT_SCALAR);
  EXPECT_EQ(kind_of(count[0]), "IV 4");
  EXPECT_EQ(hash_value(hash, "k"), "missing") << "the hash was cleared first";

  // %h = (b => $h{a}): the value survives the clearing.
  SV* own_value = *Zest_hv_fetch(hash, "a", 1, false);
  list_assign({reinterpret_cast<SV*>(hash)}, {value("s:b"), own_value}, OPf_WANT_VOID, kCommonAggregate);
  EXPECT_EQ(hash_value(hash, "b"), "2");
}

TEST_F(Assign, OddHashAssignmentsWarn) {
  static Assign* self;
  static HV* hash;
  self = this;
  hash = mortal_hash();
  std::string err = with_warnings(
      [](void*) { self->list_assign({reinterpret_cast<SV*>(hash)}, {self->value("s:only")}, OPf_WANT_VOID); },
      nullptr);
  EXPECT_EQ(err.rfind("Odd number of elements in hash assignment", 0), 0u) << err;
  // A lone key is still stored, with an undefined value.
  EXPECT_EQ(hash_value(hash, "only"), "undef");

  err = with_warnings(
      [](void*) {
        // A single hash reference on the right is the case that gets its own message.
        SV* ref = Zest_sv_2mortal(Zest_newRV_noinc(reinterpret_cast<SV*>(Zest_newHV())));
        self->list_assign({reinterpret_cast<SV*>(hash)}, {ref}, OPf_WANT_VOID);
      },
      nullptr);
  EXPECT_EQ(err.rfind("Reference found where even-sized list expected", 0), 0u) << err;
}

TEST_F(Assign, AliasingArrayRequiresScalarReferences) {
  AV* array = mortal_array({});
  SV* target = value("s:t");
  SV* ref = Zest_sv_2mortal(Zest_newRV(target));
  // With a null entry ahead of the array, the array stores the referenced scalar itself rather
  // than a copy, as the next check shows.
  list_assign({nullptr, reinterpret_cast<SV*>(array)}, {ref}, OPf_WANT_VOID);
  ASSERT_EQ(AvFILLp(array), 0);
  EXPECT_EQ(AvARRAY(array)[0], target);

  static Assign* self;
  static AV* aliased;
  self = this;
  aliased = array;
  // The same layout with a plain integer on the right dies; fatal_error returns the captured
  // message.
  std::string err = fatal_error([](void*) {
        self->prepare(OP_AASSIGN, Zest_pp_aassign, OPf_WANT_VOID);
        *++ZS_markstack_ptr = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
        *++ZS_stack_sp = self->value("i:1");
        *++ZS_markstack_ptr = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
        *++ZS_stack_sp = nullptr;
        *++ZS_stack_sp = reinterpret_cast<SV*>(aliased);
        Zest_pp_aassign();
      });
  EXPECT_EQ(err.rfind("Assigned value is not a reference", 0), 0u) << err;
}

}  // namespace

namespace {

using Undef = Assign;

TEST_F(Undef, EmptiesEachKindOfValue) {
  SV* scalar = value("s:some text");
  // With OPf_KIDS the operand is taken from the stack, and the op returns the shared undefined
  // value.
  EXPECT_EQ(run(OP_UNDEF, Zest_pp_undef, {scalar}, OPf_KIDS), &ZS_sv_undef);
  EXPECT_FALSE(SvOK(scalar));
  EXPECT_EQ(SvLEN(scalar), 0u) << "the string buffer is released";

  AV* array = mortal_array({"a", "b"});
  run(OP_UNDEF, Zest_pp_undef, {array}, OPf_KIDS);
  EXPECT_EQ(AvFILLp(array), -1);
  EXPECT_EQ(AvALLOC(array), nullptr) << "and its storage";

  HV* hash = mortal_hash();
  Zest_hv_store(hash, "k", 1, Zest_newSViv(1), 0);
  run(OP_UNDEF, Zest_pp_undef, {hash}, OPf_KIDS);
  EXPECT_EQ(hash_value(hash, "k"), "missing");

  // The sub is not mortal, so it is freed by hand once checked.
  CV* cv = Zest_newCV(SVt_PVCV);
  CvNAME(cv) = Zest_savepvn("main::gone", 10);
  CvFLAGS(cv) |= CVf_NAMED;
  run(OP_UNDEF, Zest_pp_undef, {cv}, OPf_KIDS);
  EXPECT_STREQ(CvNAME(cv), "main::gone") << "a sub keeps its name";
  Zest_cv_free(cv);

  // Without OPf_KIDS nothing is popped, yet the undefined value is still pushed; the check pops it
  // so the stack stays balanced.
  prepare(OP_UNDEF, Zest_pp_undef);
  EXPECT_EQ(Zest_pp_undef(), &next_);
  EXPECT_EQ(*ZS_stack_sp--, &ZS_sv_undef) << "without an operand";
}

TEST_F(Undef, ReadOnlyValueDies) {
  static Undef* self;
  self = this;
  std::string err = fatal_error([](void*) {
    SV* constant = self->value("i:1");
    // The read-only flag is set inside the callback so the failure happens under fatal_error.
    SvFLAGS(constant) |= SVf_READONLY;
    self->call_op(OP_UNDEF, Zest_pp_undef, constant, nullptr, OPf_KIDS);
  });
  EXPECT_EQ(err.rfind("Modification of a read-only value attempted", 0), 0u) << err;
}

}  // namespace

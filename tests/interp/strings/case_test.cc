// The case operators run as single hand-built ops: the rules for byte
// strings under each statement hint, full Unicode mappings for UTF-8
// strings, and where the result goes (target, or the operand in place).
#include <cstring>
#include <string>

#include "interp_fixture.h"
#include "runtime/pp.h"
#include "runtime/pp_case.h"
#include "values/mg.h"

namespace {

// These are the hint bits run places in the statement's cop_hints; the cases use them to switch
// the feature and use bytes on.
constexpr U32 kFeatureUnicodeStrings = 0x800;
constexpr U32 kUseBytes = 0x8;

// Slot 1 of a private pad is a pad temporary that serves as the op's target (op_targ is 1).
// ZS_curpad and ZS_curcop point at this fixture's pad and cop during a test and are restored in
// TearDown.
class CaseOps : public InterpTest {
 protected:
  UNOP op_{};
  COP cop_{};
  SV* pad_[2] = {nullptr, nullptr};
  SV** saved_pad_ = nullptr;

  void SetUp() override {
    InterpTest::SetUp();
    pad_[1] = Zest_newSV(0);
    SvFLAGS(pad_[1]) |= SVs_PADTMP;
    saved_pad_ = ZS_curpad;
    ZS_curpad = pad_;
    ZS_curcop = &cop_;
    op_.op_targ = 1;
  }
  void TearDown() override {
    ZS_curpad = saved_pad_;
    ZS_curcop = &ZS_compiling;
    ZS_op = nullptr;
    SvREFCNT_dec(pad_[1]);
    InterpTest::TearDown();
  }
  // Runs one case op on `source` under `hints`; the result value.
  SV* run(opcode type, Zest_ppaddr_t pp, SV* source, U32 hints = 0) {
    op_.op_type = type;
    op_.op_ppaddr = pp;
    cop_.cop_hints = hints;
    ZS_op = &op_;
    SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
    *++sp = source;
    ZS_stack_sp = sp;
    // op_ is value-initialised, so op_next is null and the pp function has to return null.
    EXPECT_EQ(pp(), op_.op_next);
    SV* result = *ZS_stack_sp--;
    return result;
  }
  SV* targ() { return pad_[1]; }
};

SV* mortal_bytes(const std::string& s, bool utf8) {
  SV* sv = Zest_sv_2mortal(Zest_newSVpvn(s.data(), s.size()));
  // The flag is set directly, so the bytes are taken as UTF-8 as given, with no conversion.
  if (utf8) SvFLAGS(sv) |= SVf_UTF8;
  return sv;
}

struct Op {
  opcode type;
  Zest_ppaddr_t pp;
};
const Op UC{OP_UC, Zest_pp_uc}, LC{OP_LC, Zest_pp_lc}, UCFIRST{OP_UCFIRST, Zest_pp_ucfirst},
    LCFIRST{OP_LCFIRST, Zest_pp_ucfirst}, FC{OP_FC, Zest_pp_fc};

}  // namespace

TEST_F(CaseOps, Mappings) {
  struct Case {
    const char* what;
    Op op;
    U32 hints;
    std::string in;
    bool in_utf8;
    std::string out;
    bool out_utf8;
  };
  // Byte strings without the feature change only ASCII. With the feature, a mapping that lengthens
  // the string, as in "sharp s", gives "ASS" and stays bytes. As "micro sign leaves Latin-1"
  // shows, once any character maps outside Latin-1 the whole result comes back as UTF-8.
  const Case cases[] = {
      {"ASCII", UC, 0, "hello, World", false, "HELLO, WORLD", false},
      {"ASCII lc", LC, 0, "Hello, World", false, "hello, world", false},
      {"ucfirst", UCFIRST, 0, "hello", false, "Hello", false},
      {"lcfirst", LCFIRST, 0, "HELLO", false, "hELLO", false},
      {"fc", FC, 0, "MiXeD", false, "mixed", false},
      {"empty", UCFIRST, 0, "", false, "", false},
      // Byte strings: only ASCII without the feature, Latin-1 with it.
      {"sharp s without the feature", UC, 0, "\xdf", false, "\xdf", false},
      {"sharp s", UC, kFeatureUnicodeStrings, "a\xdf", false, "ASS", false},
      {"sharp s title", UCFIRST, kFeatureUnicodeStrings, "\xdfx", false, "Ssx", false},
      {"sharp s fold", FC, kFeatureUnicodeStrings, "\xdf", false, "ss", false},
      {"A grave without the feature", LC, 0, "\xc0", false, "\xc0", false},
      {"A grave", LC, kFeatureUnicodeStrings, "\xc0", false, "\xe0", false},
      {"A grave in UTF-8", LC, 0, "\xc3\x80", true, "\xc3\xa0", true},
      {"micro sign leaves Latin-1", UC, kFeatureUnicodeStrings, "\xb5\xe9", false, "\xce\x9c\xc3\x89", true},
      {"y diaeresis leaves Latin-1", UC, kFeatureUnicodeStrings, "\xff", false, "\xc5\xb8", true},
      {"micro sign folds to mu", FC, kFeatureUnicodeStrings, "\xb5", false, "\xce\xbc", true},
      {"micro sign stays in lc", LC, kFeatureUnicodeStrings, "\xb5", false, "\xb5", false},
      {"only the first character counts", UCFIRST, kFeatureUnicodeStrings, "a\xff", false, "A\xff", false},
      // UTF-8 strings: full mappings.
      {"German", UC, 0, "stra\xc3\x9f" "e", true, "STRASSE", true},
      {"Greek final sigma is not contextual", LC, 0, "\xce\xa3\xce\x91\xce\xa3", true,
       "\xcf\x83\xce\xb1\xcf\x83", true},
      {"dotted capital I", LC, 0, "\xc4\xb0", true, "i\xcc\x87", true},
      {"Armenian ligature", UC, 0, "\xef\xac\x93", true, "\xd5\x84\xd5\x86", true},
      {"title case digraph", UCFIRST, 0, "\xc7\x86" "emal", true, "\xc7\x85" "emal", true},
      {"Hangul has no case", UC, 0, "\xea\xb0\x80", true, "\xea\xb0\x80", true},
      {"fold of sharp s in UTF-8", FC, 0, "\xc3\x9f", true, "ss", true},
      // The iota subscript's capital follows the marks after it.
      {"iota subscript", UC, 0, "\xce\xb1\xcd\x85\xcc\x81x", true, "\xce\x91\xcc\x81\xce\x99X", true},
      {"iota subscripts at the end", UC, 0, "\xce\xb1\xcd\x85\xcd\x85", true, "\xce\x91\xce\x99\xce\x99", true},
      {"iota subscript keeps lc", LC, 0, "\xce\x91\xcd\x85", true, "\xce\xb1\xcd\x85", true},
      // Under use bytes a UTF-8 string is bytes and only ASCII changes.
      {"use bytes", UC, kUseBytes | kFeatureUnicodeStrings, "e\xc3\xa9", true, "E\xc3\xa9", false},
  };
  // Each case gets a fresh mortal source, and c.what labels any failure.
  for (const Case& c : cases) {
    SV* result = run(c.op.type, c.op.pp, mortal_bytes(c.in, c.in_utf8), c.hints);
    EXPECT_EQ(std::string(SvPVX(result), SvCUR(result)), c.out) << c.what;
    EXPECT_EQ(SvUTF8(result) != 0, c.out_utf8) << c.what;
  }
}

TEST_F(CaseOps, PadTemporariesChangeInPlace) {
  // The source is marked as a pad temporary that is not mortal-flagged, though it is still on the
  // mortal list, so the fixture's FREETMPS frees it.
  SV* tmp = Zest_sv_2mortal(Zest_newSVpv("Mixed", 0));
  SvFLAGS(tmp) |= SVs_PADTMP;
  SvFLAGS(tmp) &= ~SVs_TEMP;
  // A pad temporary with one reference and a mapping of the same length is changed in place, so
  // the result is the operand itself.
  EXPECT_EQ(run(LC.type, LC.pp, tmp), tmp);
  EXPECT_STREQ(SvPVX(tmp), "mixed");
  // A length change needs the target.
  Zest_sv_setpv(tmp, "\xdf");
  // Uppercasing a sharp s changes the length, so the result is written to the target and the
  // operand is left as it was.
  SV* result = run(UC.type, UC.pp, tmp, kFeatureUnicodeStrings);
  EXPECT_EQ(result, targ());
  EXPECT_STREQ(SvPVX(result), "SS");
  EXPECT_STREQ(SvPVX(tmp), "\xdf");
  // A temporary someone else holds is left alone.
  SvREFCNT_inc(tmp);
  EXPECT_EQ(run(UC.type, UC.pp, tmp), targ());
  EXPECT_STREQ(SvPVX(tmp), "\xdf");
  SvREFCNT_dec(tmp);
}

TEST_F(CaseOps, TargetMayBeTheOperand) {
  // The literal is split so that the "e" is not read as part of the \x9f escape.
  Zest_sv_setpv(targ(), "stra\xc3\x9f" "e");
  SvFLAGS(targ()) |= SVf_UTF8;
  // The target, which is also the operand, has a second reference here. The result still goes into
  // the target, which is read as the source before being overwritten.
  SvREFCNT_inc(targ());  // held by a variable as well
  SV* result = run(UC.type, UC.pp, targ());
  SvREFCNT_dec(targ());
  EXPECT_EQ(result, targ());
  EXPECT_STREQ(SvPVX(result), "STRASSE");
}

namespace {
int sets;
int count_sets(SV*, MAGIC*) {
  ++sets;
  return 0;
}
// count_sets sits in the second slot, which the test treats as set magic, and get_text sits in the
// first slot, read as get magic.
const MGVTBL counting = {nullptr, count_sets, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
int get_text(SV* sv, MAGIC*) {
  Zest_sv_setpv(sv, "from magic");
  return 0;
}
const MGVTBL getter = {get_text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}  // namespace

// The source has no string of its own, so "FROM MAGIC" can only come from reading it through the
// getter. Writing the result to the target must fire its set callback exactly once.
TEST_F(CaseOps, MagicOnBothSides) {
  sets = 0;
  Zest_sv_magicext(targ(), nullptr, '~', &counting, nullptr, 0);
  SV* source = Zest_sv_2mortal(Zest_newSV(0));
  Zest_sv_magicext(source, nullptr, '~', &getter, nullptr, 0);
  SV* result = run(UC.type, UC.pp, source);
  EXPECT_STREQ(SvPVX(result), "FROM MAGIC") << "the operand is read through its get magic";
  EXPECT_EQ(sets, 1) << "set magic runs on the target";
}

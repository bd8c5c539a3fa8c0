/*
 * Implements the OpTest fixture. SetUp makes four pad targets and points the current pad at them.
 * prepare fills the single op record, and run or call_op push operands and call the op function
 * directly. value makes mortal operands from short specs. fatal_error and results_from put the
 * argument and mark stacks back, and TearDown drops the targets and clears the current op, pad and
 * stack pointer for the next test.
 */
#include "op_harness.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/errors.h"

void OpTest::SetUp() {
  InterpTest::SetUp();
  for (SV*& slot : pad_) {
    // Each slot is marked as a pad temporary, as a compiled op's target would be.
    slot = Zest_newSV(0);
    SvFLAGS(slot) |= SVs_PADTMP;
  }
  ZS_curpad = pad_;
}

void OpTest::TearDown() {
  for (SV* slot : pad_) SvREFCNT_dec(slot);
  ZS_curpad = nullptr;
  ZS_op = nullptr;
  ZS_stack_sp = ZS_stack_base;
  InterpTest::TearDown();
}

SV* OpTest::value(const std::string& spec) {
  SV* sv;
  if (spec == "undef") {
    sv = Zest_newSV(0);
  } else {
    // Skips the two-character prefix such as "i:". A spec shorter than two characters other than
    // "undef" makes substr throw.
    std::string text = spec.substr(2);
    switch (spec[0]) {
      case 'i':
        sv = Zest_newSViv(static_cast<IV>(strtol(text.c_str(), nullptr, 10)));
        break;
      case 'u':
        sv = Zest_newSVuv(static_cast<UV>(strtoul(text.c_str(), nullptr, 10)));
        break;
      case 'n':
        sv = Zest_newSVnv(strtod(text.c_str(), nullptr));
        break;
      // Any other prefix, "s:" included, gives a string, so "x:12" is the string "12".
      default:
        sv = Zest_newSVpvn(text.data(), text.size());
        break;
    }
  }
  // Mortal, so the operand lives until temporaries are freed and needs no release by the test.
  return Zest_sv_2mortal(sv);
}

void OpTest::prepare(opcode type, Zest_ppaddr_t pp, U8 flags, U8 priv) {
  op_ = LOGOP{};
  op_.op_type = type;
  op_.op_ppaddr = pp;
  op_.op_flags = flags;
  op_.op_private = priv;
  op_.op_targ = 1;
  op_.op_next = &next_;
  op_.op_other = &other_;
  ZS_op = &op_;
}

SV* OpTest::run(opcode type, Zest_ppaddr_t pp, std::vector<SV*> operands, U8 flags, U8 priv) {
  prepare(type, pp, flags, priv);
  SV** base = ZS_stack_sp;
  for (SV* sv : operands) *++ZS_stack_sp = sv;
  // The op must return op_next; a jump to op_other fails here.
  EXPECT_EQ(pp(), &next_);
  EXPECT_EQ(ZS_stack_sp, base + 1) << ZS_op_name[type];
  SV* result = *ZS_stack_sp;
  // Popping the result leaves the stack as it was before the operands were pushed.
  ZS_stack_sp = base;
  return result;
}

OP* OpTest::call_op(opcode type, Zest_ppaddr_t pp, SV* first, SV* second, U8 flags, U8 priv) {
  prepare(type, pp, flags, priv);
  *++ZS_stack_sp = first;
  if (second) *++ZS_stack_sp = second;
  return pp();
}

std::string OpTest::fatal_error(void (*body)(void*)) {
  int level = 0;
  std::string err = zest_stderr_of(body, nullptr, &level);
  EXPECT_EQ(level, 2) << err;
  ZS_stack_sp = ZS_stack_base;
  ZS_markstack_ptr = ZS_markstack;
  return err;
}

std::vector<SV*> OpTest::results_from(SV** base) {
  // Copies base+1 through sp inclusive; the vector is empty when sp equals base.
  std::vector<SV*> out(base + 1, ZS_stack_sp + 1);
  ZS_stack_sp = base;
  return out;
}

std::string kind_of(SV* sv) {
  if (!SvOK(sv)) return "undef";
  if (SvIOK(sv)) return (SvIsUV(sv) ? "UV " : "IV ") + string_of(sv);
  if (SvNOK(sv)) {
    char buf[40];
    snprintf(buf, sizeof buf, "NV %.17g", SvNVX(sv));
    return buf;
  }
  return "PV " + string_of(sv);
}

std::string with_warnings(void (*body)(void*), void* data, int* level) {
  U8 saved = ZS_dowarn;
  ZS_dowarn = G_WARN_ON;
  std::string err = zest_stderr_of(body, data, level);
  ZS_dowarn = saved;
  return err;
}

/*
 * Runs the engine's sprintf as the sprintf op would run it. SetUp installs a stack op of type
 * OP_SPRINTF as ZS_op and turns warnings on, and TearDown clears both. Each run stores the target
 * and its arguments in file statics and then calls Zest_do_sprintf through zest_stderr_of, which
 * captures stderr and reports a level. The helpers expect level 0 for a normal return and 2 for a
 * death. Results are the target's text, the captured warnings and the target's UTF-8 flag. The
 * value builders return mortal values.
 */
#include "sprintf_support.h"

#include <vector>

#include "compiler/op.h"
#include "compiler/opcodes.h"
#include "format/sv_printf.h"
#include "runtime/errors.h"

namespace {

OP sprintf_op;

// The protected call keeps its arguments in statics: a jump may cross it.
SV* protected_target;
// Slot 0 holds the format and the values follow it, so protected_count is always one more than the
// number of values.
SV* protected_args[16];
I32 protected_count;

void call_sprintf(void*) { Zest_do_sprintf(protected_target, protected_count, protected_args); }

}  // namespace

void Sprintf::SetUp() {
  InterpTest::SetUp();
  ZS_dowarn = G_WARN_ON;
  sprintf_op = OP();
  sprintf_op.op_type = OP_SPRINTF;
  ZS_op = &sprintf_op;
}

void Sprintf::TearDown() {
  ZS_op = nullptr;
  ZS_dowarn = 0;
  InterpTest::TearDown();
}

SV* iv(IV value) { return Zest_sv_2mortal(Zest_newSViv(value)); }
SV* nv(NV value) { return Zest_sv_2mortal(Zest_newSVnv(value)); }
SV* pv(const std::string& text) { return Zest_sv_2mortal(Zest_newSVpvn(text.data(), text.size())); }
SV* utf8_pv(const std::string& text) {
  return Zest_sv_2mortal(Zest_newSVpvn_flags(text.data(), text.size(), SVf_UTF8));
}

SprintfResult run_sprintf(SV* format, std::initializer_list<SV*> values) {
  protected_target = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  protected_count = 0;
  protected_args[protected_count++] = format;
  for (SV* value : values) protected_args[protected_count++] = value;
  int level = 0;
  std::string warnings = zest_stderr_of(call_sprintf, nullptr, &level);
  EXPECT_EQ(level, 0) << "died: " << warnings;
  // The UTF-8 flag is read after the call, because the engine may have upgraded the target while
  // formatting.
  return {string_of(protected_target), warnings, SvUTF8(protected_target) != 0};
}

SprintfResult run_sprintf(const std::string& format, std::initializer_list<SV*> values) {
  return run_sprintf(pv(format), values);
}

std::string sprintf_text(const std::string& format, std::initializer_list<SV*> values) {
  SprintfResult result = run_sprintf(format, values);
  EXPECT_EQ(result.warnings, "") << "format " << format;
  return result.text;
}

std::string sprintf_death(const std::string& format, std::initializer_list<SV*> values) {
  protected_target = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  protected_count = 0;
  protected_args[protected_count++] = pv(format);
  for (SV* value : values) protected_args[protected_count++] = value;
  int level = 0;
  std::string message = zest_stderr_of(call_sprintf, nullptr, &level);
  EXPECT_EQ(level, 2) << "format " << format << " did not die";
  return message;
}

std::string c_format(const char* pattern, ...) {
  SV* sv = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  va_list args;
  va_start(args, pattern);
  Zest_sv_vcatpvfn(sv, pattern, strlen(pattern), &args, nullptr, 0, nullptr);
  va_end(args);
  return string_of(sv);
}

/*
 * Helpers for the package tests. They build named native subs that log each call as "tag(arg,...)"
 * into one log shared by the whole process. They also install subs into globs, set @ISA through
 * the array, and read linearisations. Tests clear the log themselves.
 */
#include "package_support.h"

#include <cstring>

#include "driver/util.h"
#include "interp_fixture.h"
#include "runtime/pp.h"
#include "values/av.h"

std::vector<std::string>& package_calls() {
  static std::vector<std::string> calls;
  return calls;
}

namespace {

// The sub's name is its tag.
void record_call(CV* cv) {
  I32 mark = Zest_pop_mark();
  SV** args = ZS_stack_base + mark + 1;
  std::string call = std::string(CvNAME(cv)) + "(";
  // This walks from the first argument up to the stack pointer. Undefined arguments are logged as
  // "undef".
  for (SV** p = args; p <= ZS_stack_sp; ++p) {
    if (p != args) call += ",";
    STRLEN len;
    // Plain forms: an argument's own overloading must not run here.
    const char* text = SvOK(*p) ? Zest_sv_2pv_flags(*p, &len, SVFL_SKIP_OVERLOADING) : nullptr;
    call += text ? std::string(text, len) : "undef";
  }
  package_calls().push_back(call + ")");
  SV** sp = ZS_stack_base + mark;
  *++sp = Zest_sv_2mortal(Zest_newSVpvn(CvNAME(cv), strlen(CvNAME(cv))));
  ZS_stack_sp = sp;
}

}  // namespace

CV* recording_sub(const char* tag) {
  CV* cv = Zest_newCV(SVt_PVCV);
  // The tag is copied, so the caller's string need not outlive the sub.
  CvNAME(cv) = Zest_savepvn(tag, strlen(tag));
  CvFLAGS(cv) |= CVf_NAMED | CVf_ISXSUB;
  CvXSUB(cv) = record_call;
  return cv;
}

void define_sub(const char* qualified_name, CV* cv) {
  GV* gv = Zest_gv_fetchpv(qualified_name, GVF_ADD, SVt_PVCV);
  // The reference takes over the caller's count on cv. Dropping it after the store leaves the glob
  // as the holder.
  SV* ref = Zest_newRV_noinc(cv);
  Zest_gv_setref(gv, ref);
  SvREFCNT_dec(ref);
}

void set_isa(const char* package, std::vector<const char*> parents) {
  std::string name = std::string(package) + "::ISA";
  AV* isa = GvAV(Zest_gv_fetchpv(name.c_str(), GVF_ADD, SVt_PVAV));
  // Clearing first makes repeated calls replace the parents instead of appending.
  Zest_av_clear(isa);
  for (const char* parent : parents) Zest_av_push(isa, Zest_newSVpvn(parent, strlen(parent)));
}

std::vector<std::string> names_of(AV* linear) {
  std::vector<std::string> names;
  // AvFILLp is the last index, so the bound is inclusive.
  for (ptrdiff_t i = 0; i <= AvFILLp(linear); ++i) names.push_back(string_of(AvARRAY(linear)[i]));
  return names;
}

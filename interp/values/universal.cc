// UNIVERSAL::isa, UNIVERSAL::can and UNIVERSAL::DOES as native subs.
#include "values/universal.h"

#include <cstring>

#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/pp_sub.h"
#include "values/mro.h"
#include "values/stash.h"

NativeArgs Zest_native_args() {
  I32 mark = Zest_pop_mark();
  // The arguments follow the mark's slot. Example: mark 3 with sp at base+5 gives args at base+4
  // and count 2.
  return {mark, ZS_stack_base + mark + 1, static_cast<I32>(ZS_stack_sp - (ZS_stack_base + mark))};
}

void Zest_native_return(const NativeArgs& call, SV* result) {
  SV** sp = ZS_stack_base + call.mark;
  // The stack is cut back to the mark's slot, leaving one return value or none.
  if (result) *++sp = result;
  ZS_stack_sp = sp;
}

namespace {

bool is_universal_isa(CV* cv);

void xs_isa(CV* cv) {
  NativeArgs call = Zest_native_args();
  if (call.count != 2) Zest_croak_xs_usage(cv, "reference, kind");
  SV* sv = call.args[0];
  SvGETMAGIC(sv);
  // The value is read after get-magic runs, so a tied undefined value also gives false.
  if (!SvOK(sv)) {
    Zest_native_return(call, &ZS_sv_no);
    return;
  }
  Zest_native_return(call, Zest_sv_derived_from_sv(sv, call.args[1], 0) ? &ZS_sv_yes : &ZS_sv_no);
}

void xs_can(CV* cv) {
  NativeArgs call = Zest_native_args();
  if (call.count != 2) Zest_croak_xs_usage(cv, "object-ref, method");
  SV* sv = call.args[0];
  SvGETMAGIC(sv);
  SV* result = &ZS_sv_undef;
  HV* stash = nullptr;
  // The invocant must be a reference or a defined, non-empty string naming a class. An unblessed
  // reference finds no stash and yields undef.
  bool usable = SvROK(sv) || (SvOK(sv) && SvPOK(sv) && SvCUR(sv));
  if (usable) {
    if (SvROK(sv)) {
      if (SvOBJECT(SvRV(sv))) stash = SvSTASH(SvRV(sv));
    } else {
      stash = Zest_gv_stashsv(sv, 0);
      // An unknown package name still finds the UNIVERSAL methods.
      if (!stash) stash = Zest_gv_stashpvn("UNIVERSAL", 9, 0);
    }
  }
  if (stash) {
    GV* gv = Zest_gv_fetchmethod_sv_flags(stash, call.args[1], 0);
    // Returns a mortal reference to the method's code.
    if (gv && isGV_with_GP(gv) && GvCV(gv)) result = Zest_sv_2mortal(Zest_newRV(reinterpret_cast<SV*>(GvCV(gv))));
  }
  Zest_native_return(call, result);
}

void xs_does(CV*) {
  NativeArgs call = Zest_native_args();
  if (call.count != 2) Zest_croak("%s", "Usage: invocant->DOES(kind)");
  Zest_native_return(call, Zest_sv_does_sv(call.args[0], call.args[1], 0) ? &ZS_sv_yes : &ZS_sv_no);
}

// The built-in isa is recognised by its native body.
bool is_universal_isa(CV* cv) { return CvXSUB(cv) == xs_isa; }

}  // namespace

void Zest_boot_core_UNIVERSAL() {
  Zest_newXS("UNIVERSAL::isa", xs_isa, "universal.cc");
  Zest_newXS("UNIVERSAL::can", xs_can, "universal.cc");
  Zest_newXS("UNIVERSAL::DOES", xs_does, "universal.cc");
}

void Zest_croak_xs_usage(const CV* cv, const char* params) {
  const GV* gv = CvGV(cv);
  // Prefers "Package::name", then the bare name, then the code's address.
  if (gv && isGV_with_GP(gv)) {
    const char* package = GvSTASH(gv) ? Zest_hv_name(GvSTASH(gv)) : nullptr;
    if (package)
      Zest_croak("Usage: %s::%s(%s)", package, GvNAME(gv), params);
    else
      Zest_croak("Usage: %s(%s)", GvNAME(gv), params);
  }
  Zest_croak("Usage: CODE(0x%lx)(%s)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(cv)), params);
}

bool Zest_sv_does_sv(SV* sv, SV* name, U32 flags) {
  SvGETMAGIC(sv);
  // Follows the same invocant rule as can.
  if (!SvOK(sv) || !(SvROK(sv) || (SvPOK(sv) && SvCUR(sv)))) return false;
  HV* stash = SvROK(sv) ? (SvOBJECT(SvRV(sv)) ? SvSTASH(SvRV(sv)) : nullptr) : Zest_gv_stashsv(sv, 0);
  GV* isa = stash ? Zest_gv_fetchmeth_pvn(stash, "isa", 3, 0, 0) : nullptr;
  // Without an isa method, or with the built-in one, derivation is checked directly.
  if (!isa || !GvCV(isa) || is_universal_isa(GvCV(isa))) return Zest_sv_derived_from_sv(sv, name, flags);
  // An overridden isa decides.
  SV** sp = ZS_stack_sp;
  // Pushes a mark and the two arguments, then calls the overriding isa in scalar context.
  if (++ZS_markstack_ptr == ZS_markstack_max) Zest_markstack_grow();
  *ZS_markstack_ptr = static_cast<I32>(sp - ZS_stack_base);
  sp = Zest_stack_extend(sp, 2);
  *++sp = sv;
  *++sp = name;
  ZS_stack_sp = sp;
  I32 count = Zest_call_sv(reinterpret_cast<SV*>(GvCV(isa)), WANT_SCALAR);
  bool result = count > 0 && SvTRUE(*ZS_stack_sp);
  // Pops whatever the call returned, after its top value was tested for truth.
  ZS_stack_sp -= count;
  return result;
}

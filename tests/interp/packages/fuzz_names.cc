// Fuzzes symbol lookup with names that programs supply (symbolic
// references, method names, @ISA contents): every line of the input is
// used as a glob name, a package name, an @ISA entry and a method name.
#include <cstdint>
#include <cstring>
#include <string>

#include "driver/lifecycle.h"
#include "protect.h"
#include "runtime/stacks.h"
#include "values/av.h"
#include "values/mro.h"
#include "values/stash.h"

namespace {

const char* fuzz_text;
size_t fuzz_size;
// The glob of the line before, counted: an assignment may free its package.
GV* previous = nullptr;

constexpr svtype kTypes[] = {SVt_PV, SVt_PVAV, SVt_PVHV, SVt_PVGV};

// One step per line; a fatal error ends the input's run.
void exercise(void*) {
  const char* end = fuzz_text + fuzz_size;
  for (const char* line = fuzz_text; line < end;) {
    const char* stop = static_cast<const char*>(memchr(line, '\n', end - line));
    if (!stop) stop = end;
    STRLEN len = static_cast<STRLEN>(stop - line);
    svtype type = kTypes[len % 4];
    Zest_gv_fetchpvn_flags(line, len, 0, type);
    GV* gv = Zest_gv_fetchpvn_flags(line, len, GVF_ADD, type);
    if (gv) {
      SV* name = Zest_sv_2mortal(Zest_newSVpvn("", 0));
      Zest_gv_fullname4(name, gv, "*", false);
      if (previous && isGV_with_GP(gv)) Zest_gv_assign_glob(gv, previous);
      GV* old = previous;
      previous = isGV_with_GP(gv) ? static_cast<GV*>(SvREFCNT_inc(gv)) : nullptr;
      SvREFCNT_dec(old);
    }
    Zest_gv_stashpvn(line, static_cast<U32>(len), len % 2 ? GVF_ADD : 0);
    // Fetched again each time: a glob assignment may have replaced the package.
    AV* isa = GvAV(Zest_gv_fetchpv("Fuzz::ISA", GVF_ADD, SVt_PVAV));
    Zest_av_push(isa, Zest_newSVpvn(line, len));
    HV* fuzz = Zest_gv_stashpvn("Fuzz", 4, GVF_ADD);
    Zest_mro_get_linear_isa(fuzz);
    Zest_gv_fetchmethod_pvn_flags(fuzz, line, len, GVF_AUTOLOAD);
    line = stop + 1;
  }
  Zest_mro_set_mro(Zest_mro_meta_init(Zest_gv_stashpvn("Fuzz", 4, GVF_ADD)),
                   Zest_sv_2mortal(Zest_newSVpvn("c3", 2)));
  Zest_mro_get_linear_isa(Zest_gv_stashpvn("Fuzz", 4, GVF_ADD));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // Each input gets a fresh interpreter, so that packages do not pile up.
  ZS_zest_destruct_level = 2;
  ZestInterpreter* interp = zest_alloc();
  zest_construct(interp);
  std::string text(reinterpret_cast<const char*>(data), size);
  fuzz_text = text.c_str();
  fuzz_size = size;
  zest_fuzz_one(exercise, nullptr);
  SvREFCNT_dec(previous);
  previous = nullptr;
  Zest_leave_scope(ZS_scopestack[ZS_scopestack_ix - 1]);
  zest_destruct(interp);
  zest_free(interp);
  return 0;
}

// Method resolution and its caches.
#include "values/mro.h"

#include "runtime/errors.h"
#include "values/mg.h"

U32 ZS_sub_generation = 1;

namespace {

int isa_set(SV* sv, MAGIC* mg) {
  (void)sv;
  Zest_mro_isa_changed_in(static_cast<HV*>(mg->mg_obj));
  return 0;
}

const MGVTBL isa_vtbl = {nullptr, isa_set, nullptr, isa_set, nullptr, nullptr, nullptr, nullptr};

}  // namespace

void Zest_mro_isa_magic(AV* isa) {
  if (!Zest_mg_find(isa, 'I')) Zest_sv_magicext(isa, nullptr, 'I', &isa_vtbl, nullptr, 0);
}

void Zest_mro_isa_changed_in(HV*) { ++ZS_sub_generation; }

void Zest_mro_method_changed_in(HV*) { ++ZS_sub_generation; }

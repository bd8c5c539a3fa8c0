#include "driver/env_magic.h"

#include <cstdlib>

#include "driver/util.h"
#include "runtime/errors.h"
#include "values/mg.h"
#include "values/sv.h"

namespace {

// The variable name of an element's magic (a key value or a counted text).
char* element_name(const MAGIC* mg) {
  if (mg->mg_len == HEf_SVKEY) return Zest_savesvpv(reinterpret_cast<SV*>(mg->mg_ptr));
  return Zest_savepvn(mg->mg_ptr, size_t(mg->mg_len));
}

// The bytes a value gives the environment: "" for undef, characters
// above 0xFF as their UTF-8 bytes (with a warning).
char* environment_text(SV* sv) {
  if (!SvOK(sv)) return Zest_savepv("");
  SV* copy = Zest_sv_2mortal(Zest_newSVsv(sv));
  if (SvUTF8(copy) && !Zest_sv_utf8_downgrade(copy, true)) {
    Zest_ck_warner_d(packWARN(44), "Wide character in %s", "setenv");
    SvFLAGS(copy) &= ~SVf_UTF8;
  }
  return Zest_savesvpv(copy);
}

void set_variable(const char* name, SV* value) {
  char* text = environment_text(value);
  setenv(name, text, 1);
  Zest_safesysfree(text);
}

int magic_setenv(SV* sv, MAGIC* mg) {
  char* name = element_name(mg);
  set_variable(name, sv);
  Zest_safesysfree(name);
  return 0;
}

int magic_clearenv(SV*, MAGIC* mg) {
  char* name = element_name(mg);
  unsetenv(name);
  Zest_safesysfree(name);
  return 0;
}

// The whole hash: every entry goes to the environment.
int magic_set_all_env(SV* sv, MAGIC*) {
  HV* env = reinterpret_cast<HV*>(sv);
  Zest_hv_iterinit(env);
  while (HE* he = Zest_hv_iternext(env)) {
    I32 len;
    char* key = Zest_hv_iterkey(he, &len);
    char* name = Zest_savepvn(key, size_t(len));
    set_variable(name, HeVAL(he));
    Zest_safesysfree(name);
  }
  return 0;
}

int magic_clear_all_env(SV*, MAGIC*) {
  clearenv();
  return 0;
}

const MGVTBL env_vtbl = {nullptr, magic_set_all_env, nullptr, magic_clear_all_env, nullptr, nullptr, nullptr, nullptr};
const MGVTBL envelem_vtbl = {nullptr, magic_setenv, nullptr, magic_clearenv, nullptr, nullptr, nullptr, nullptr};

}  // namespace

void Zest_magicalize_env(HV* env) {
  ZS_magic_vtables[want_vtbl_env] = &env_vtbl;
  ZS_magic_vtables[want_vtbl_envelem] = &envelem_vtbl;
  Zest_sv_magic(reinterpret_cast<SV*>(env), nullptr, ZEST_MAGIC_env, nullptr, 0);
}

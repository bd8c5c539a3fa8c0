// Fuzz target for the version parser: the syntax check in both modes, and
// a version object made from the text with its printed forms.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/jmpenv.h"
#include "driver/lifecycle.h"
#include "format/version.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"

namespace {

void parse(void* p) {
  const std::string* text = static_cast<const std::string*>(p);
  const char* error;
  bool qv = false;
  Zest_prescan_version(text->c_str(), true, &error, &qv, nullptr, nullptr, nullptr);
  qv = text->size() > 1 && (*text)[1] == '.';
  Zest_prescan_version(text->c_str(), false, &error, &qv, nullptr, nullptr, nullptr);
  SV* value = Zest_sv_2mortal(Zest_newSVpvn(text->data(), text->size()));
  SV* version = Zest_sv_2mortal(Zest_new_version(value));
  Zest_sv_2mortal(Zest_vnumify(version));
  Zest_sv_2mortal(Zest_vnormal(version));
  Zest_sv_2mortal(Zest_vstringify(version));
  SV* copy = Zest_sv_2mortal(Zest_new_version(version));
  if (Zest_vcmp(version, copy) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static ZestInterpreter* interp = [] {
    ZestInterpreter* made = zest_alloc();
    zest_construct(made);
    ZS_phase = ZEST_PHASE_RUN;
    ZS_dowarn = G_WARN_ON;
    return made;
  }();
  (void)interp;
  // The parser reads NUL-terminated text.
  std::string text(reinterpret_cast<const char*>(bytes), size);
  text = text.substr(0, text.find('\0'));
  ENTER;
  SAVETMPS;
  JMPENV env;
  int level;
  JMPENV_PUSH(env, level);
  if (level == 0) parse(&text);
  JMPENV_POP(env);
  FREETMPS;
  LEAVE;
  return 0;
}

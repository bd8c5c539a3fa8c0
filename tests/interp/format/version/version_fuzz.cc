// Fuzz target for the version parser: the syntax check in both modes, and
// a version object made from the text with its printed forms.
#include <cstddef>
#include <cstdint>
#include <string>

#include "format/version.h"
#include "fuzz_support.h"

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
  fuzz_interpreter_once();
  // The parser reads NUL-terminated text.
  std::string text(reinterpret_cast<const char*>(bytes), size);
  text = text.substr(0, text.find('\0'));
  fuzz_protected(parse, &text);
  return 0;
}

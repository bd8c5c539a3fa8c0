// The utf8:: native functions: the string flag operations on one value
// (upgrade, downgrade, encode, decode, is_utf8, valid) and the code-point
// conversions between the native character set and Unicode, which are the
// identity here.
#include <cstring>

#include "runtime/errors.h"
#include "runtime/pp_sub.h"
#include "unicode/utf8.h"
#include "values/universal.h"

namespace {

SV* truth(bool yes) { return yes ? &ZS_sv_yes : &ZS_sv_no; }

// The value argument of a function taking `sv` alone.
SV* only_value(CV* cv, const NativeArgs& call) {
  if (call.count != 1) Zest_croak_xs_usage(cv, "sv");
  return call.args[0];
}

void xs_is_utf8(CV* cv) {
  NativeArgs call = Zest_native_args();
  SV* sv = only_value(cv, call);
  SvGETMAGIC(sv);
  Zest_native_return(call, truth(SvPOKp(sv) && SvUTF8(sv)));
}

void xs_valid(CV* cv) {
  NativeArgs call = Zest_native_args();
  SV* sv = only_value(cv, call);
  STRLEN len;
  const char* s = SvPV(sv, &len);
  Zest_native_return(call, truth(!SvUTF8(sv) || Zest_is_utf8_string(reinterpret_cast<const U8*>(s), len)));
}

void xs_encode(CV* cv) {
  NativeArgs call = Zest_native_args();
  Zest_sv_utf8_encode(only_value(cv, call));
  Zest_native_return(call, nullptr);
}

void xs_decode(CV* cv) {
  NativeArgs call = Zest_native_args();
  SV* sv = only_value(cv, call);
  const bool ok = Zest_sv_utf8_decode(sv);
  SvSETMAGIC(sv);
  Zest_native_return(call, truth(ok));
}

// The number of bytes of the string in UTF-8; undefined stays undefined.
void xs_upgrade(CV* cv) {
  NativeArgs call = Zest_native_args();
  SV* sv = only_value(cv, call);
  SvGETMAGIC(sv);
  if (!SvOK(sv)) {
    Zest_native_return(call, &ZS_sv_undef);
    return;
  }
  const STRLEN bytes = Zest_sv_utf8_upgrade(sv);
  Zest_native_return(call, Zest_sv_2mortal(Zest_newSVuv(bytes)));
}

void xs_downgrade(CV* cv) {
  NativeArgs call = Zest_native_args();
  if (call.count < 1 || call.count > 2) Zest_croak_xs_usage(cv, "sv, failok=0");
  const bool fail_ok = call.count > 1 && SvTRUE(call.args[1]);
  Zest_native_return(call, truth(Zest_sv_utf8_downgrade(call.args[0], fail_ok)));
}

// Native and Unicode code points are the same on this platform.
void xs_same_code_point(CV* cv) {
  NativeArgs call = Zest_native_args();
  Zest_native_return(call, Zest_sv_2mortal(Zest_newSVuv(SvUV(only_value(cv, call)))));
}

}  // namespace

void Zest_boot_core_utf8() {
  static const struct {
    const char* name;
    XSUBADDR_t body;
  } natives[] = {
      {"utf8::is_utf8", xs_is_utf8},
      {"utf8::valid", xs_valid},
      {"utf8::encode", xs_encode},
      {"utf8::decode", xs_decode},
      {"utf8::upgrade", xs_upgrade},
      {"utf8::downgrade", xs_downgrade},
      {"utf8::native_to_unicode", xs_same_code_point},
      {"utf8::unicode_to_native", xs_same_code_point},
  };
  for (const auto& native : natives) Zest_newXS(native.name, native.body, "utf8_natives.cc");
}

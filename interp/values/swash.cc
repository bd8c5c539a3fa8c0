// Code-point maps: the SWASHNEW hash built from the compiled-in tables, and
// lookups through swatches cached in that hash.
#include "values/swash.h"

#include <cstring>

#include "runtime/errors.h"
#include "unicode/uniprops.h"
#include "values/hv.h"
#include "values/mg.h"

HV* ZS_last_swash_hv = nullptr;
U8 ZS_last_swash_key[12];
U8 ZS_last_swash_klen = 0;
const U8* ZS_last_swash_tmps = nullptr;
STRLEN ZS_last_swash_slen = 0;

namespace {

// A map's hash forgets the last-swatch cache when it goes away.
int forget_last_swatch(SV* sv, MAGIC*) {
  if (sv == ZS_last_swash_hv) ZS_last_swash_hv = nullptr;
  return 0;
}
const MGVTBL swash_vtbl = {nullptr, nullptr, nullptr, nullptr, forget_last_swatch, nullptr, nullptr, nullptr};

void store(HV* hv, const char* key, SV* value) { Zest_hv_store(hv, key, static_cast<I32>(strlen(key)), value, 0); }

SV* fetch(HV* hv, const char* key) {
  SV** slot = Zest_hv_fetch(hv, key, static_cast<I32>(strlen(key)), false);
  return slot ? *slot : nullptr;
}

}  // namespace

SV* Zest_swashnew(const char* name, STRLEN len, SV* listsv, I32 minbits, UV none) {
  HV* hv = Zest_newHV();
  Zest_sv_magicext(hv, nullptr, ZEST_MAGIC_ext, &swash_vtbl, nullptr, 0);
  if (listsv && SvOK(listsv)) {
    store(hv, "TYPE", Zest_newSVpv(minbits == 1 ? "Bool" : "User", 0));
    store(hv, "BITS", Zest_newSViv(minbits));
    store(hv, "NONE", Zest_newSVuv(none));
    store(hv, "LIST", Zest_newSVsv(listsv));
    store(hv, "USER_DEFINED", Zest_newSViv(1));
    return Zest_newRV_noinc(hv);
  }
  UniMap map;
  if (!Zest_unimap_lookup(name, len, &map)) {
    SvREFCNT_dec(hv);
    return nullptr;
  }
  store(hv, "TYPE", Zest_newSVpv(Zest_unimap_type(map), 0));
  store(hv, "BITS", Zest_newSViv(static_cast<IV>(Zest_unimap_bits(map))));
  store(hv, "NONE", Zest_newSViv(0));
  SV* list = Zest_newSVpvn("", 0);
  Zest_unimap_list(map, [](void* ctx, const char* text, size_t n) { Zest_sv_catpvn(static_cast<SV*>(ctx), text, n); },
                   list);
  store(hv, "LIST", list);
  if (map.kind == UniMap::Kind::boolean) {
    if (map.invert) store(hv, "INVERT_IT", Zest_newSViv(1));
  } else {
    HV* specials = Zest_newHV();
    Zest_unimap_specials(
        map,
        [](void* ctx, const U8* key, size_t klen, const U8* value, size_t vlen) {
          SV* mapped = Zest_newSVpvn(reinterpret_cast<const char*>(value), vlen);
          SvFLAGS(mapped) |= SVf_UTF8;
          Zest_hv_store(static_cast<HV*>(ctx), reinterpret_cast<const char*>(key), -static_cast<I32>(klen), mapped, 0);
        },
        specials);
    store(hv, "SPECIALS", Zest_newRV_noinc(specials));
  }
  return Zest_newRV_noinc(hv);
}

SV* Zest__core_swash_init(const char* pkg, const char* name, SV* listsv, I32 minbits, I32 none, U8* flags) {
  SV* swash = strcmp(pkg, "utf8") == 0 ? Zest_swashnew(name, strlen(name), listsv, minbits, static_cast<UV>(none))
                                       : nullptr;
  if (!swash) {
    if (flags && (*flags & SWASH_NULL_IF_UNKNOWN)) return nullptr;
    Zest_croak("Can't find Unicode property definition \"%s\"", name);
  }
  if (flags && fetch(static_cast<HV*>(SvRV(swash)), "USER_DEFINED")) *flags |= SWASH_USER_DEFINED;
  return Zest_sv_2mortal(swash);
}

SV* Zest_swash_init(const char* pkg, const char* name, SV* listsv, I32 minbits, I32 none) {
  return SvREFCNT_inc(Zest__core_swash_init(pkg, name, listsv, minbits, none, nullptr));
}

UV Zest_swash_fetch(SV* swash, const U8* s, bool do_utf8) {
  HV* hv = static_cast<HV*>(SvRV(swash));
  // Characters below 256 share the swatch "" (256 values); the others the
  // one of their UTF-8 form without its last byte (64 values).
  U8 key[12];
  size_t klen = 0;
  size_t offset;
  UV cp;
  if (!do_utf8 || *s < 0x80) {
    cp = *s;
  } else {
    size_t used = 0;
    cp = Zest_utf8n_to_uvchr(s, UTF8SKIP(s), &used, U8F_CHECK_ONLY | 0x1f);
    if (used == static_cast<size_t>(-1)) cp = 0xFFFD;
  }
  size_t span;
  UV start;
  if (cp < 256) {
    offset = cp;
    span = 256;
    start = 0;
  } else {
    U8 buf[UTF8_MAXBYTES + 1];
    const size_t n = Zest_uvoffuni_to_utf8_flags(buf, cp, 0) - buf;
    klen = n - 1;
    memcpy(key, buf, klen);
    offset = cp & 0x3F;
    span = 64;
    start = cp & ~static_cast<UV>(0x3F);
  }
  SV* bits_sv = fetch(hv, "BITS");
  const unsigned bits = bits_sv ? static_cast<unsigned>(SvUV(bits_sv)) : 1;
  if (!(ZS_last_swash_hv == hv && ZS_last_swash_klen == klen && memcmp(ZS_last_swash_key, key, klen) == 0)) {
    SV** slot = Zest_hv_fetch(hv, reinterpret_cast<const char*>(key), static_cast<I32>(klen), false);
    SV* swatch = slot ? *slot : nullptr;
    if (!swatch) {
      SV* list = fetch(hv, "LIST");
      SV* none_sv = fetch(hv, "NONE");
      STRLEN llen = 0;
      const char* text = list ? SvPV(list, &llen) : "";
      swatch = Zest_newSV(0);
      char* out = Zest_sv_grow(swatch, span * bits / 8 + 1);
      Utf8Message err;
      if (!Zest_swatch_build(text, llen, bits, none_sv ? SvUV(none_sv) : 0, fetch(hv, "INVERT_IT") != nullptr, start,
                             span, reinterpret_cast<U8*>(out), &err)) {
        SvREFCNT_dec(swatch);
        Zest_croak("%s", err.text);
      }
      SvCUR(swatch) = span * bits / 8;
      SvFLAGS(swatch) |= SVf_POK | SVp_POK;
      Zest_hv_store(hv, reinterpret_cast<const char*>(key), static_cast<I32>(klen), swatch, 0);
    }
    ZS_last_swash_hv = hv;
    memcpy(ZS_last_swash_key, key, klen);
    ZS_last_swash_klen = static_cast<U8>(klen);
    ZS_last_swash_tmps = reinterpret_cast<const U8*>(SvPVX(swatch));
    ZS_last_swash_slen = SvCUR(swatch);
  }
  UV value = 0;
  Utf8Message err;
  if (!Zest_swatch_value(ZS_last_swash_tmps, ZS_last_swash_slen, bits, span, offset, &ZS_last_swash_tmps, &value, &err))
    Zest_croak("%s", err.text);
  return value;
}

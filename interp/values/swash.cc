// Code-point maps: the SWASHNEW hash built from the compiled-in tables, and
// lookups through swatches cached in that hash.
#include "values/swash.h"

#include <cstring>

#include "compiler/op.h"
#include "runtime/errors.h"
#include "runtime/pp_sub.h"
#include "runtime/stacks.h"
#include "unicode/uniprops.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"

// Zest_swash_fetch compares the hash and the key against these before any hash lookup. The key
// holds at most 11 bytes, a UTF-8 form without its last byte, and is empty for code points below
// 256. forget_last_swatch clears the hash pointer when that hash is freed, so that a later hash at
// the same address cannot match a stale entry.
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

// Key lengths come from strlen, so these two serve only the fixed text keys. Swatch keys may hold
// any byte and go through Zest_hv_fetch and Zest_hv_store with explicit lengths. fetch returns
// null for an absent key.
void store(HV* hv, const char* key, SV* value) { Zest_hv_store(hv, key, static_cast<I32>(strlen(key)), value, 0); }

SV* fetch(HV* hv, const char* key) {
  SV** slot = Zest_hv_fetch(hv, key, static_cast<I32>(strlen(key)), false);
  return slot ? *slot : nullptr;
}

// A property the program defines is a sub named "Is..." or "In..." in the
// package its name gives, else in the current package or in main.
CV* user_property_sub(const char* name, STRLEN len) {
  // base ends up after the last "::", so for "Foo::IsBar" it points at "IsBar". An unqualified
  // name keeps base equal to name, and that equality chooses the lookup path below.
  const char* base = name;
  for (const char* p = name; p + 1 < name + len; ++p)
    if (p[0] == ':' && p[1] == ':') base = p + 2;
  const STRLEN base_len = static_cast<STRLEN>(name + len - base);
  // The name needs a third character after "Is" or "In", so "Is" alone is no property and "IsX" is
  // one.
  if (base_len < 3 || base[0] != 'I' || (base[1] != 's' && base[1] != 'n')) return nullptr;
  HV* current = ZS_curcop && ZS_curcop->cop_stash ? ZS_curcop->cop_stash : ZS_curstash;
  // Only unqualified names try the current package and then main. A qualified name is looked up
  // once, exactly as written.
  const char* packages[] = {base == name ? Zest_hv_name(current) : nullptr, base == name ? "main" : nullptr};
  auto sub_named = [](SV* full) -> CV* {
    GV* gv = Zest_gv_fetchpvn_flags(SvPVX(full), SvCUR(full), 0, SVt_PVCV);
    // A glob that exists but holds no sub counts as no definition.
    return gv && isGV_with_GP(gv) && GvCV(gv) ? GvCV(gv) : nullptr;
  };
  if (base != name) return sub_named(Zest_sv_2mortal(Zest_newSVpvn(name, len)));
  for (const char* package : packages) {
    if (!package) continue;
    // For example "IsVowel" in package Foo becomes "Foo::IsVowel", and then "main::IsVowel".
    SV* full = Zest_sv_2mortal(Zest_newSVpvf("%s::%.*s", package, static_cast<int>(len), name));
    if (CV* cv = sub_named(full)) return cv;
  }
  return nullptr;
}

// The definition text the sub returns when called (in scalar context) with
// the case-insensitivity flag, here false.
SV* user_property_text(CV* cv) {
  Zest_push_scope();
  // The mark records where the argument list starts on the stack, so the call takes exactly the
  // one argument pushed after it.
  if (++ZS_markstack_ptr == ZS_markstack_max) Zest_markstack_grow();
  *ZS_markstack_ptr = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
  SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
  *++sp = &ZS_sv_no;
  ZS_stack_sp = sp;
  const I32 count = Zest_call_sv(reinterpret_cast<SV*>(cv), WANT_SCALAR);
  // The result is copied into a new value before the stack is popped. A sub that returns nothing
  // gives an undefined definition.
  SV* text = Zest_newSVsv(count > 0 ? *ZS_stack_sp : &ZS_sv_undef);
  ZS_stack_sp -= count;
  Zest_pop_scope();
  return text;
}

// Splits a definition into its ranges ("LIST") and the lines that combine
// other properties with them ("EXTRAS": "+name", "-name", "!name", "&name").
void split_definition(SV* text, SV* list, SV* extras) {
  STRLEN len;
  const char* s = SvPV(text, &len);
  const char* end = s + len;
  while (s < end) {
    const char* eol = static_cast<const char*>(memchr(s, '\n', static_cast<size_t>(end - s)));
    const char* next = eol ? eol + 1 : end;
    const char* first = s;
    while (first < next && (*first == ' ' || *first == '\t')) ++first;
    // The first non-blank character decides the destination. For "0041\t005A\n +Digit" the first
    // line goes to LIST, and " +Digit" goes to EXTRAS as "+Digit\n" with its indent dropped.
    SV* into = (first < next && strchr("+-!&", *first)) ? extras : list;
    Zest_sv_catpvn(into, first, static_cast<STRLEN>(next - first));
    // A final line without a newline gets one, so every line in LIST and EXTRAS ends with '\n'.
    // apply_extras relies on this to find each name's end.
    if (!eol) Zest_sv_catpvn(into, "\n", 1);
    s = next;
  }
}

// Combines the boolean swatch `out` of `span` code points from `start` with
// the maps its EXTRAS lines name.  The nesting depth is restored by the
// scope, also when a definition fails.
int extras_depth = 0;

void apply_extras(SV* extras, UV start, size_t span, U8* out) {
  Zest_push_scope();
  Zest_save_int(&extras_depth);
  // EXTRAS may name other user properties whose own EXTRAS are built through this function again.
  // The 33rd nested level croaks instead of recursing further. save_int restores the count when
  // the scope unwinds.
  if (++extras_depth > 32) Zest_croak("%s", "Infinite recursion in user-defined property");
  STRLEN len;
  const char* s = SvPV(extras, &len);
  const char* end = s + len;
  while (s < end) {
    const char* eol = static_cast<const char*>(memchr(s, '\n', static_cast<size_t>(end - s)));
    const char* stop = eol ? eol : end;
    // The operator is the line's first byte, because split_definition already removed the leading
    // blanks.
    const char op = *s;
    const char* name = s + 1;
    const char* name_end = stop;
    while (name_end > name && (name_end[-1] == ' ' || name_end[-1] == '\t' || name_end[-1] == '\r')) --name_end;
    // "utf8::" is dropped only when a name follows it.
    if (name_end - name > 6 && memcmp(name, "utf8::", 6) == 0) name += 6;
    SV* other_name = Zest_sv_2mortal(Zest_newSVpvn(name, static_cast<STRLEN>(name_end - name)));
    // The other map is a mortal. Looking up an unknown name croaks here.
    SV* other = Zest__core_swash_init("utf8", SvPVX(other_name), nullptr, 1, 0, nullptr);
    for (size_t i = 0; i < span; ++i) {
      U8 buf[UTF8_MAXBYTES + 1];
      Zest_uvoffuni_to_utf8_flags(buf, start + i, 0);
      // Each code point of the span is encoded and looked up in the other map one at a time. This
      // nested fetch may replace the last-swatch globals. The caller sets them again after the
      // build finishes.
      const bool theirs = Zest_swash_fetch(other, buf, true) != 0;
      // Bits run from the most significant bit of each byte. Code point start+10 is byte 1 under
      // mask 0x20.
      const U8 bit = U8(0x80 >> (i % 8));
      const bool ours = out[i / 8] & bit;
      // '+' gives the union, '!' the union with the complement, '-' the difference, and '&' the
      // intersection.
      const bool v = op == '+' ? (ours || theirs) : op == '!' ? (ours || !theirs) : op == '-' ? (ours && !theirs)
                                                                                            : (ours && theirs);
      out[i / 8] = v ? U8(out[i / 8] | bit) : U8(out[i / 8] & ~bit);
    }
    s = eol ? eol + 1 : end;
  }
  Zest_pop_scope();
}

}  // namespace

SV* Zest_swashnew(const char* name, STRLEN len, SV* listsv, I32 minbits, UV none) {
  HV* hv = Zest_newHV();
  // The magic makes freeing this hash clear ZS_last_swash_hv.
  Zest_sv_magicext(hv, nullptr, ZEST_MAGIC_ext, &swash_vtbl, nullptr, 0);
  // A given LIST defines the map directly. It is "Bool" only when minbits is 1.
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
    CV* definer = user_property_sub(name, len);
    if (!definer) {
      // Nothing refers to the new hash yet, so dropping its only reference frees it.
      SvREFCNT_dec(hv);
      return nullptr;
    }
    SV* text = Zest_sv_2mortal(user_property_text(definer));
    SV* list = Zest_newSVpvn("", 0);
    SV* extras = Zest_newSVpvn("", 0);
    split_definition(text, list, extras);
    store(hv, "TYPE", Zest_newSVpv("Bool", 0));
    store(hv, "BITS", Zest_newSViv(1));
    store(hv, "NONE", Zest_newSViv(0));
    store(hv, "LIST", list);
    // EXTRAS is stored only when it has text. Otherwise the empty value is freed, because the hash
    // did not take it.
    if (SvCUR(extras))
      store(hv, "EXTRAS", extras);
    else
      SvREFCNT_dec(extras);
    store(hv, "USER_DEFINED", Zest_newSViv(1));
    return Zest_newRV_noinc(hv);
  }
  store(hv, "TYPE", Zest_newSVpv(Zest_unimap_type(map), 0));
  store(hv, "BITS", Zest_newSViv(static_cast<IV>(Zest_unimap_bits(map))));
  store(hv, "NONE", Zest_newSViv(0));
  SV* list = Zest_newSVpvn("", 0);
  Zest_unimap_list(map, [](void* ctx, const char* text, size_t n) { Zest_sv_catpvn(static_cast<SV*>(ctx), text, n); },
                   list);
  store(hv, "LIST", list);
  // Boolean tables may be stored complemented and flagged with INVERT_IT. Other tables are case
  // maps, whose multi-character results go under SPECIALS as UTF-8 strings keyed by the source
  // character's UTF-8 bytes.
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
  // Any package other than "utf8" is treated as an unknown name.
  SV* swash = strcmp(pkg, "utf8") == 0 ? Zest_swashnew(name, strlen(name), listsv, minbits, static_cast<UV>(none))
                                       : nullptr;
  if (!swash) {
    if (flags && (*flags & SWASH_NULL_IF_UNKNOWN)) return nullptr;
    Zest_croak("Can't find Unicode property definition \"%s\"", name);
  }
  // The flag is raised from the hash's USER_DEFINED key, which only user definitions carry.
  if (flags && fetch(static_cast<HV*>(SvRV(swash)), "USER_DEFINED")) *flags |= SWASH_USER_DEFINED;
  return Zest_sv_2mortal(swash);
}

SV* Zest_swash_init(const char* pkg, const char* name, SV* listsv, I32 minbits, I32 none) {
  // The extra reference outlives the mortal's, so the caller owns exactly one reference once the
  // temps are freed.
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
  // A non-UTF-8 string, or an ASCII lead, gives the byte itself as the code point. A failed decode
  // becomes U+FFFD.
  if (!do_utf8 || *s < 0x80) {
    cp = *s;
  } else {
    size_t used = 0;
    cp = Zest_utf8n_to_uvchr(s, UTF8SKIP(s), &used, U8F_CHECK_ONLY | 0x1f);
    if (used == static_cast<size_t>(-1)) cp = 0xFFFD;
  }
  size_t span;
  UV start;
  // All code points below 256 share one swatch of 256 entries under the empty key, and cp is the
  // offset.
  if (cp < 256) {
    offset = cp;
    span = 256;
    start = 0;
  } else {
    // The last UTF-8 byte carries the low six bits, so the other bytes name a block of 64. U+0416
    // encodes as D0 96, so its key is D0, start is 0x400 and offset is 0x16.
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
  // A repeat of the hash and key skips both the hash lookup and the build.
  if (!(ZS_last_swash_hv == hv && ZS_last_swash_klen == klen && memcmp(ZS_last_swash_key, key, klen) == 0)) {
    SV** slot = Zest_hv_fetch(hv, reinterpret_cast<const char*>(key), static_cast<I32>(klen), false);
    SV* swatch = slot ? *slot : nullptr;
    if (!swatch) {
      SV* list = fetch(hv, "LIST");
      SV* none_sv = fetch(hv, "NONE");
      STRLEN llen = 0;
      const char* text = list ? SvPV(list, &llen) : "";
      // Mortal until stored: a failing definition must not leak it.
      swatch = Zest_sv_2mortal(Zest_newSV(0));
      // The size is span*bits/8 bytes, plus one byte. That gives 32 bytes for 256 one-bit values
      // and 64 bytes for 64 eight-bit values.
      char* out = Zest_sv_grow(swatch, span * bits / 8 + 1);
      Utf8Message err;
      if (!Zest_swatch_build(text, llen, bits, none_sv ? SvUV(none_sv) : 0, fetch(hv, "INVERT_IT") != nullptr, start,
                             span, reinterpret_cast<U8*>(out), &err))
        Zest_croak("%s", err.text);
      // EXTRAS is applied only to one-bit maps.
      if (SV* extras = fetch(hv, "EXTRAS"); extras && bits == 1)
        apply_extras(extras, start, span, reinterpret_cast<U8*>(out));
      SvCUR(swatch) = span * bits / 8;
      SvFLAGS(swatch) |= SVf_POK | SVp_POK;
      // The hash gets its own reference. The mortal's reference is released when the temps are
      // freed, so a croak before this point leaves nothing behind.
      Zest_hv_store(hv, reinterpret_cast<const char*>(key), static_cast<I32>(klen), SvREFCNT_inc(swatch), 0);
    }
    // The globals are set only after the build, because the nested fetches in apply_extras
    // overwrite them.
    ZS_last_swash_hv = hv;
    memcpy(ZS_last_swash_key, key, klen);
    ZS_last_swash_klen = static_cast<U8>(klen);
    ZS_last_swash_tmps = reinterpret_cast<const U8*>(SvPVX(swatch));
    ZS_last_swash_slen = SvCUR(swatch);
  }
  UV value = 0;
  Utf8Message err;
  // A value that cannot be read croaks with the message the reader fills in.
  if (!Zest_swatch_value(ZS_last_swash_tmps, ZS_last_swash_slen, bits, span, offset, &ZS_last_swash_tmps, &value, &err))
    Zest_croak("%s", err.text);
  return value;
}

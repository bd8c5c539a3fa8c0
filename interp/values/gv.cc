// Globs: symbol lookup by (possibly qualified) name, glob creation from
// stash entries, the shared slot record, special names, full names.
#include "values/gv.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "compiler/op.h"
#include "driver/lifecycle.h"
#include "driver/util.h"
#include "regex/capture_vars.h"
#include "runtime/errors.h"
#include "values/av.h"
#include "values/mg.h"
#include "values/mro.h"
#include "values/special_vars.h"

GV* ZS_defgv = nullptr;
GV* ZS_stdingv = nullptr;
GV* ZS_stderrgv = nullptr;
GV* ZS_defoutgv = nullptr;
GV* ZS_argvgv = nullptr;
GV* ZS_envgv = nullptr;
GV* ZS_incgv = nullptr;
GV* ZS_errgv = nullptr;
GV* ZS_hintgv = nullptr;
// This counter numbers the generated globs made by Zest_newGVgen_flags.
I32 ZS_gensym = 0;

namespace {

constexpr U32 kWarnOnce = 14;  // the "used only once" warning category

// Every byte of 0x80 or above counts as the start of an identifier.
bool is_ident_start(U8 c) { return isalpha(c) || c == '_' || c >= 0x80; }

// The word matches only when the lengths match too, so "IN" does not match "INC".
bool name_is(const char* name, STRLEN len, const char* word) {
  return strlen(word) == len && memcmp(name, word, len) == 0;
}

// Unqualified names that always live in the main package.
bool forced_into_main(const char* name, STRLEN len) {
  // An empty name, or one that starts with punctuation or a digit, always goes to main.
  if (len == 0 || !is_ident_start(static_cast<U8>(name[0]))) return true;
  static constexpr const char* kGlobalNames[] = {"_",    "INC",   "ENV",    "SIG",    "ARGV",
                                                  "STDIN", "STDOUT", "STDERR", "ARGVOUT"};
  for (const char* word : kGlobalNames)
    if (name_is(name, len, word)) return true;
  return false;
}

// Between statements during compilation, ZS_compiling stands in as the current statement.
const COP* current_cop() { return ZS_curcop ? ZS_curcop : &ZS_compiling; }
bool compiling() { return ZS_curcop == &ZS_compiling || !ZS_curcop; }

// A UTF-8 name is passed to the key functions as a negative length.
I32 hek_len_arg(STRLEN len, bool utf8) { return utf8 ? -static_cast<I32>(len) : static_cast<I32>(len); }

}  // namespace

// ---------------------------------------------------------------------------
// The shared record

GP* Zest_newGP(GV* gv) {
  GP* gp = Zest_new_zeroed<GP>(1);
  gp->gp_egv = gv;
  gp->gp_refcnt = 1;
  const COP* cop = current_cop();
  // Only 31 bits of the line number are kept.
  gp->gp_line = cop->cop_line & 0x7fffffffu;
  if (cop->cop_file) gp->gp_file_hek = Zest_share_hek(cop->cop_file, static_cast<I32>(strlen(cop->cop_file)), 0);
  return gp;
}

GP* Zest_gp_ref(GP* gp) {
  if (!gp) return gp;
  ++gp->gp_refcnt;
  // A nonzero generation marks the sub slot as a cached method, not a defined sub.
  if (gp->gp_cv && gp->gp_cvgen) {
    // A cached method must not leak into the glob that now shares the record.
    CV* cached = gp->gp_cv;
    gp->gp_cv = nullptr;
    gp->gp_cvgen = 0;
    SvREFCNT_dec(cached);
  }
  return gp;
}

void Zest_gp_free(GV* gv) {
  GP* gp = GvGP(gv);
  if (!gp) return;
  // A record whose count is already zero only warns and is left alone.
  if (gp->gp_refcnt == 0) {
    Zest_ck_warner_d(packWARN(WARN_INTERNAL), "Attempt to free unreferenced glob pointers");
    return;
  }
  // Other globs still share the record, so this glob detaches only. It clears the effective glob
  // if that was itself.
  if (--gp->gp_refcnt > 0) {
    if (gp->gp_egv == gv) gp->gp_egv = nullptr;
    GvGP(gv) = nullptr;
    return;
  }
  // Releasing a slot may run code that fills the slots again; a few rounds
  // settle any sane program.
  constexpr int kMaxRounds = 8;
  // The slots are cleared before they are released, so code run by a release finds them empty.
  // Anything it stores is picked up by the next round.
  for (int round = 0;; ++round) {
    SV* sv = gp->gp_sv;
    AV* av = gp->gp_av;
    CV* form = gp->gp_form;
    IO* io = gp->gp_io;
    CV* cv = gp->gp_cv;
    HV* hv = gp->gp_hv;
    if (!sv && !av && !form && !io && !cv && !hv) break;
    // After eight rounds of clearing, slots that are still filled are fatal.
    if (round == kMaxRounds)
      Zest_croak("%s", "panic: gp_free failed to free glob pointer - something is repeatedly re-creating entries");
    gp->gp_sv = nullptr;
    gp->gp_av = nullptr;
    gp->gp_form = nullptr;
    gp->gp_io = nullptr;
    gp->gp_cv = nullptr;
    gp->gp_hv = nullptr;
    SvREFCNT_dec(sv);
    SvREFCNT_dec(av);
    SvREFCNT_dec(form);
    SvREFCNT_dec(io);
    SvREFCNT_dec(cv);
    SvREFCNT_dec(hv);
  }
  if (gp->gp_file_hek) Zest_unshare_hek(gp->gp_file_hek);
  Zest_safesysfree(gp);
  GvGP(gv) = nullptr;
}

// ---------------------------------------------------------------------------
// Glob creation

void Zest_gv_name_set(GV* gv, const char* name, I32 len, U32 flags) {
  if (len < 0) Zest_croak("panic: gv name too long (%lu)", (unsigned long)static_cast<UV>(len));
  HEK* old = GvNAME_HEK(gv);
  // The new name is shared before the old one is unshared, so a name whose text lies in the old
  // key is still readable.
  GvNAME_HEK(gv) = Zest_share_hek(name, hek_len_arg(static_cast<STRLEN>(len), flags & GVF_UTF8), 0);
  if (old) Zest_unshare_hek(old);
}

void Zest_gv_init_pvn(GV* gv, HV* stash, const char* name, STRLEN len, U32 flags) {
  SV* referent = nullptr;
  // A reference stored in the scalar becomes one of the glob's slots. References to hashes,
  // formats and IO handles are refused.
  if (SvROK(gv)) {
    referent = SvRV(gv);
    svtype type = SvTYPE(referent);
    if (type == SVt_PVHV || type == SVt_PVFM || type == SVt_PVIO)
      Zest_croak("Cannot convert a reference to %s to typeglob", Zest_sv_reftype(referent, false));
    SvFLAGS(gv) &= ~SVf_ROK;
    SvRV(gv) = nullptr;
  }
  // A scalar that already held a value makes the glob count as used more than once.
  const bool was_defined = referent || SvOK(gv);
  // Any string buffer is freed, because a glob keeps no string value.
  if (SvTYPE(gv) >= SVt_PV) Zest_sv_free_pv_buffer(gv);
  if (SvTYPE(gv) < SVt_PVGV) Zest_sv_upgrade(gv, SVt_PVGV);
  SvCUR(gv) = 0;
  SvLEN(gv) = 0;
  SvFLAGS(gv) &= ~(SVf_OK | SVf_IVisUV | SVf_UTF8);
  GvGP(gv) = Zest_newGP(gv);
  SvFLAGS(gv) |= SVp_SCREAM;
  GvSTASH(gv) = stash;
  // The package holds a back-reference to the glob.
  if (stash) Zest_sv_add_backref(stash, gv);
  Zest_gv_name_set(gv, name, static_cast<I32>(len), flags);
  if ((flags & GVF_ADDMULTI) || was_defined) GvFLAGS(gv) |= GVf_MULTI;
  if (referent) {
    // A referenced sub goes into the code slot, and any other referent goes into the scalar slot.
    if (SvTYPE(referent) == SVt_PVCV) {
      GvCV(gv) = static_cast<CV*>(referent);
    } else {
      // Constant subs stored without a glob become scalars here until
      // the code layer builds constant subs.
      GvSV(gv) = referent;
    }
  }
}

void Zest_gv_init_pv(GV* gv, HV* stash, const char* name, U32 flags) {
  Zest_gv_init_pvn(gv, stash, name, strlen(name), flags);
}

void Zest_gv_init_sv(GV* gv, HV* stash, SV* name, U32 flags) {
  STRLEN len;
  const char* text = SvPV(name, &len);
  // The UTF-8 flag comes from the name value itself.
  Zest_gv_init_pvn(gv, stash, text, len, flags | (SvUTF8(name) ? GVF_UTF8 : 0));
}

GV* Zest_gv_add_by_type(GV* gv, svtype type) {
  // Anything but a glob with a record is fatal.
  if (!gv || !isGV_with_GP(gv)) Zest_croak("%s", "Bad symbol for scalar");
  switch (type) {
    case SVt_PVAV:
      if (!GvAV(gv)) GvAV(gv) = Zest_newAV();
      break;
    case SVt_PVHV:
      if (!GvHV(gv)) GvHV(gv) = Zest_newHV();
      break;
    case SVt_PVIO:
      if (!GvIOp(gv)) GvIOp(gv) = static_cast<IO*>(Zest_newSV_type(SVt_PVIO));
      break;
    // All scalar kinds get an empty scalar. Kinds not listed here, such as code, add nothing.
    case SVt_PV:
    case SVt_NULL:
    case SVt_IV:
    case SVt_NV:
    case SVt_PVIV:
    case SVt_PVNV:
    case SVt_PVMG:
      if (!GvSV(gv)) GvSV(gv) = Zest_newSV(0);
      break;
    default:
      break;
  }
  return gv;
}

// ---------------------------------------------------------------------------
// Special names

namespace {

void set_scalar(GV* gv, const char* text, STRLEN len) {
  Zest_gv_add_by_type(gv, SVt_PV);
  Zest_sv_setpvn(GvSV(gv), text, len);
}

// Names a new glob's package gives meaning to.
void setup_special_names(GV* gv, HV* stash, const char* name, STRLEN len, svtype type) {
  if (stash != ZS_defstash) {
    static constexpr const char* kExportNames[] = {"EXPORT", "EXPORT_OK", "EXPORT_FAIL", "EXPORT_TAGS", "VERSION"};
    for (const char* word : kExportNames)
      if (name_is(name, len, word)) GvFLAGS(gv) |= GVf_MULTI;
    // $a and $b are marked as used more than once, because the used-once check skips globs marked
    // this way.
    if ((name_is(name, len, "a") || name_is(name, len, "b")) && type == SVt_PV) GvFLAGS(gv) |= GVf_MULTI;
    // @ISA in any package gets the magic that tracks its parents.
    if (name_is(name, len, "ISA")) Zest_mro_isa_magic(GvAV(Zest_gv_add_by_type(gv, SVt_PVAV)), stash);
    return;
  }
  if (len == 3 && name_is(name, len, "ISA")) {
    Zest_mro_isa_magic(GvAV(Zest_gv_add_by_type(gv, SVt_PVAV)), stash);
    return;
  }
  if (name_is(name, len, "ARGVOUT")) {
    GvFLAGS(gv) |= GVf_MULTI;
    return;
  }
  // The capture and special-variable setups take precedence. If either one handles the name,
  // nothing else is done.
  if (Zest_magicalize_capture(gv, name, len, type) || Zest_magicalize_special(gv, name, len, type)) return;
  if (len == 1) {
    switch (name[0]) {
      case ':':
        set_scalar(gv, " \n-", 3);
        break;
      case ';':
        set_scalar(gv, "\034", 1);
        break;
      case '\014':  // ^L
        set_scalar(gv, "\f", 1);
        break;
      case ']': {
        Zest_gv_add_by_type(gv, SVt_PV);
        // The version text is parsed as a number and made read-only.
        Zest_sv_setnv(GvSV(gv), strtod(ZS_version_number, nullptr));
        SvFLAGS(GvSV(gv)) |= SVf_READONLY;
        break;
      }
      default:
        break;
    }
  }
}

// "$*" and "$#" once meant something; scalar lookups of them warn.
void warn_unsupported(const char* name, STRLEN len, svtype type, HV* stash) {
  // Only the scalar forms in main warn.
  if (stash == ZS_defstash && len == 1 && (name[0] == '*' || name[0] == '#') && type == SVt_PV)
    Zest_ck_warner_d(packWARN2(WARN_SYNTAX, WARN_DEPRECATED), "$%c is no longer supported", name[0]);
}

const char* sigil_of(svtype type) {
  return type == SVt_PVAV ? "@" : type == SVt_PVHV ? "%" : "$";
}

}  // namespace

// ---------------------------------------------------------------------------
// Lookup

namespace {

// The nested package of `gv` ("Name::" entry), created when adding.
HV* package_of_entry(GV* gv, HV* parent, const char* component, STRLEN len, bool utf8, bool add) {
  if (HV* stash = GvHV(gv)) return stash;
  if (!add) return nullptr;
  HV* stash = Zest_newHV();
  GvHV(gv) = stash;
  // The package is named after its parent: "Foo::Bar" under "Foo".
  SV* full = Zest_newSVpvn("", 0);
  // Packages directly under main are not prefixed, so "Foo" under main is named "Foo" and not
  // "main::Foo".
  const char* parent_name = parent == ZS_defstash ? nullptr : Zest_hv_name(parent);
  if (parent_name) {
    Zest_sv_catpvn(full, parent_name, strlen(parent_name));
    Zest_sv_catpvn(full, "::", 2);
  }
  Zest_sv_catpvn(full, component, len);
  Zest_hv_name_set(stash, SvPVX(full), static_cast<U32>(SvCUR(full)), utf8 ? HVhek_UTF8 : 0);
  SvREFCNT_dec(full);
  return stash;
}

// Finds or adds the stash entry `key` and makes it a glob.
GV* fetch_entry(HV* stash, const char* key, STRLEN len, I32 flags, bool add) {
  // A negative length passes the UTF-8 flag to the hash.
  SV** slot = Zest_hv_fetch(stash, key, hek_len_arg(len, flags & GVF_UTF8), add);
  if (!slot) return nullptr;
  GV* gv = static_cast<GV*>(*slot);
  // A plain value found in the stash, for example a stored reference, is turned into a glob in
  // place.
  if (SvTYPE(gv) != SVt_PVGV) {
    Zest_gv_init_pvn(gv, stash, key, len, static_cast<U32>(flags & GVF_UTF8));
  }
  // A glob reached as a package entry counts as used more than once.
  GvFLAGS(gv) |= GVf_MULTI;
  return gv;
}

struct ParsedName {
  HV* stash;          // package of the name, or null for "choose one"
  const char* name;   // the unqualified part
  STRLEN len;
  GV* package_glob;   // the whole name was a package
  bool failed;
};

// Walks the package components of a qualified name.
ParsedName parse_package_part(const char* name, STRLEN len, I32 flags, bool add) {
  // By default the whole name is unqualified and no package is chosen.
  ParsedName result = {nullptr, name, len, nullptr, false};
  const char* cursor = name;
  const char* end = name + len;
  GV* last_glob = nullptr;
  for (const char* p = name; p < end;) {
    STRLEN sep = 0;
    // The separators are "::" and an apostrophe that is not the last character.
    if (p + 1 < end && p[0] == ':' && p[1] == ':')
      sep = 2;
    else if (p[0] == '\'' && p + 1 < end)
      sep = 1;
    if (!sep) {
      ++p;
      continue;
    }
    // The first separator starts the walk at main.
    if (!result.stash) result.stash = ZS_defstash;
    // A package whose count has dropped to zero ends the lookup.
    if (!result.stash || SvREFCNT(result.stash) == 0) {
      result.failed = true;
      return result;
    }
    STRLEN component_len = static_cast<STRLEN>(p - cursor);
    // Empty components, as in a leading "::", leave the walk in the current package.
    if (component_len > 0) {
      // Key "Component::" in a stack buffer when it fits.
      char small[128];
      // The key is built on the stack when the component plus "::" is shorter than 128 bytes.
      char* key = component_len + 2 < sizeof small ? small : Zest_new_array<char>(component_len + 2);
      memcpy(key, cursor, component_len);
      key[component_len] = ':';
      key[component_len + 1] = ':';
      GV* gv = fetch_entry(result.stash, key, component_len + 2, flags, add);
      if (key != small) Zest_safesysfree(key);
      if (!gv) {
        result.failed = true;
        return result;
      }
      HV* nested = package_of_entry(gv, result.stash, cursor, component_len, flags & GVF_UTF8, add);
      if (!nested) {
        result.failed = true;
        return result;
      }
      last_glob = gv;
      result.stash = nested;
    }
    p += sep;
    cursor = p;
    // A name that ends in a separator names a package and returns its glob. "Foo::Bar::" gives the
    // "Bar::" entry of Foo, and "::" alone gives main's "main::" entry.
    if (cursor == end) {
      if (!last_glob) {
        SV** main_slot = Zest_hv_fetch(ZS_defstash, "main::", 6, false);
        last_glob = main_slot ? static_cast<GV*>(*main_slot) : nullptr;
      }
      result.package_glob = last_glob;
      return result;
    }
  }
  // For example, "Foo::Bar::baz" ends with the stash Foo::Bar and the name "baz".
  result.name = cursor;
  result.len = static_cast<STRLEN>(end - cursor);
  return result;
}

// The package an unqualified name belongs to; strict variables may send it
// to "<none>".
HV* choose_package(const char* name, STRLEN len, I32 flags, svtype type, bool add) {
  if (forced_into_main(name, len)) return ZS_defstash;
  // At run time, the running statement's package is used.
  if (!compiling()) {
    HV* stash = ZS_curcop->cop_stash;
    return stash ? stash : ZS_defstash;
  }
  HV* stash = ZS_curstash ? ZS_curstash : ZS_defstash;
  const bool strict_kind = type == SVt_PV || type == SVt_PVAV || type == SVt_PVHV;
  // The strict check applies only when a scalar, array or hash is being added under strict vars.
  if (!add || !strict_kind || !(ZS_compiling.cop_hints & HINT_STRICT_VARS)) return stash;
  if (type == SVt_PV && len == 1 && (name[0] == 'a' || name[0] == 'b')) return stash;
  SV** slot = Zest_hv_fetch(stash, name, hek_len_arg(len, flags & GVF_UTF8), false);
  // A glob that already exists is accepted if it was imported as this kind. Otherwise it draws a
  // warning before the error.
  if (slot && isGV_with_GP(*slot)) {
    GV* gv = static_cast<GV*>(*slot);
    U8 imported = type == SVt_PV ? GVf_IMPORTED_SV : type == SVt_PVAV ? GVf_IMPORTED_AV : GVf_IMPORTED_HV;
    if (GvFLAGS(gv) & imported) return stash;
    const bool has_sub = GvCV(gv) != nullptr;
    Zest_ck_warner_d(packWARN(WARN_MISC), "Variable \"%s%.*s\" is not imported%s%.*s%s", sigil_of(type),
                     static_cast<int>(len), name, has_sub ? "\t(Did you mean &" : "", has_sub ? static_cast<int>(len) : 0,
                     name, has_sub ? " instead?)\n" : "");
  }
  Zest_qerror(Zest_mess(
      "Global symbol \"%s%.*s\" requires explicit package name (did you forget to declare \"my %s%.*s\"?)",
      sigil_of(type), static_cast<int>(len), name, sigil_of(type), static_cast<int>(len), name));
  return Zest_gv_stashpvn("<none>", 6, GVF_ADD);
}

}  // namespace

GV* Zest_gv_fetchpvn_flags(const char* name, STRLEN len, I32 flags, svtype sv_type) {
  if (!ZS_defstash) {
    // Before main exists, a lookup that does not add finds nothing.
    if (!gv_flags_add(flags)) return nullptr;
    Zest_init_main_stash();
  }
  // While everything is being torn down, nothing is added.
  const bool add = gv_flags_add(flags) && !ZS_in_clean_all;
  // A leading "*" is dropped when an identifier follows it, so "*foo" looks up "foo".
  if (len > 2 && name[0] == '*' && is_ident_start(static_cast<U8>(name[1]))) {
    ++name;
    --len;
  }
  if (len == 0) return nullptr;

  HV* stash = nullptr;
  // GVF_NOTQUAL takes the name as a whole, separators and all.
  if (!(flags & GVF_NOTQUAL)) {
    ParsedName parsed = parse_package_part(name, len, flags, add);
    if (parsed.failed) return nullptr;
    if (parsed.package_glob) return parsed.package_glob;
    stash = parsed.stash;
    name = parsed.name;
    len = parsed.len;
  }
  if (!stash) stash = choose_package(name, len, flags, sv_type, add);
  if (!stash || SvREFCNT(stash) == 0) return nullptr;

  SV** slot = Zest_hv_fetch(stash, name, hek_len_arg(len, flags & GVF_UTF8), false);
  // An existing glob only has the requested slot filled in and its @ISA magic ensured.
  if (slot && isGV_with_GP(*slot)) {
    GV* gv = static_cast<GV*>(*slot);
    if (add) {
      GvFLAGS(gv) |= GVf_MULTI;
      Zest_gv_add_by_type(gv, sv_type);
      warn_unsupported(name, len, sv_type, stash);
      if (name_is(name, len, "ISA") && GvAV(gv)) Zest_mro_isa_magic(GvAV(gv), stash);
    }
    return gv;
  }
  if (!slot) {
    if (!add) return nullptr;
    slot = Zest_hv_fetch(stash, name, hek_len_arg(len, flags & GVF_UTF8), true);
  }
  GV* gv = static_cast<GV*>(*slot);
  // GVF_NOINIT returns the new stash entry without making it a glob. With GVF_NOEXPAND, an entry
  // that holds a reference is also left unchanged.
  if ((flags & (GVF_NOINIT | GVF_NOADD_NOINIT)) || ((flags & GVF_NOEXPAND) && SvROK(gv))) return gv;
  Zest_gv_init_pvn(gv, stash, name, len, static_cast<U32>(flags & (GVF_UTF8 | GVF_ADDMULTI)));
  if (flags & GVF_ADDWARN)
    Zest_ck_warner_d(packWARN(WARN_INTERNAL), "Had to create %.*s unexpectedly", static_cast<int>(len), name);
  // With the used-once warning off, new names are marked as used more than once, so Zest_gv_check
  // skips them.
  if (is_ident_start(static_cast<U8>(name[0])) && !Zest_ckwarn(packWARN(kWarnOnce))) GvFLAGS(gv) |= GVf_MULTI;
  // Special names are set up before the requested slot is filled, so that setup can claim the slot
  // first.
  setup_special_names(gv, stash, name, len, sv_type);
  warn_unsupported(name, len, sv_type, stash);
  Zest_gv_add_by_type(gv, sv_type);
  return gv;
}

GV* Zest_gv_fetchpv(const char* name, I32 flags, svtype sv_type) {
  return Zest_gv_fetchpvn_flags(name, strlen(name), flags, sv_type);
}

GV* Zest_gv_fetchsv(SV* name, I32 flags, svtype sv_type) {
  if (!(flags & GVF_NO_SVGMAGIC)) SvGETMAGIC(name);
  STRLEN len;
  const char* text = Zest_sv_2pv_flags(name, &len, 0);
  return Zest_gv_fetchpvn_flags(text, len, flags | (SvUTF8(name) ? GVF_UTF8 : 0), sv_type);
}

// ---------------------------------------------------------------------------
// File globs and generated globs

GV* Zest_gv_fetchfile_flags(const char* name, STRLEN len, U32) {
  if (!ZS_defstash) Zest_init_main_stash();
  // A file's glob is "_<" plus the file name in main, and its scalar holds the bare name.
  SV* key = Zest_newSVpvn("_<", 2);
  Zest_sv_catpvn(key, name, len);
  GV* gv = fetch_entry(ZS_defstash, SvPVX(key), SvCUR(key), 0, true);
  if (!GvSV(gv)) GvSV(gv) = Zest_newSVpvn(name, len);
  SvREFCNT_dec(key);
  return gv;
}

GV* Zest_gv_fetchfile(const char* name) { return Zest_gv_fetchfile_flags(name, strlen(name), 0); }

GV* Zest_newGVgen_flags(const char* pack, U32 flags) {
  // Each call takes the next number, so the first call for "Foo" makes "Foo::_GEN_0".
  SV* name = Zest_newSVpvf("%s::_GEN_%ld", pack, static_cast<long>(ZS_gensym++));
  GV* gv = Zest_gv_fetchpvn_flags(SvPVX(name), SvCUR(name), GVF_ADD | static_cast<I32>(flags & GVF_UTF8), SVt_PVGV);
  SvREFCNT_dec(name);
  return gv;
}

// ---------------------------------------------------------------------------
// Names

void Zest_gv_fullname4(SV* sv, const GV* gv, const char* prefix, bool keepmain) {
  Zest_sv_setpvn(sv, prefix ? prefix : "", prefix ? strlen(prefix) : 0);
  if (!GvNAME_HEK(gv)) return;
  const HV* stash = GvSTASH(gv);
  const char* package = stash ? Zest_hv_name(stash) : nullptr;
  if (!package) package = "__ANON__";
  // "main" is left out unless keepmain is set: main's x with prefix "*" gives "*x", and with
  // keepmain "*main::x".
  if (keepmain || strcmp(package, "main") != 0) {
    Zest_sv_catpv(sv, package);
    Zest_sv_catpvn(sv, "::", 2);
  }
  Zest_sv_catpvn(sv, GvNAME(gv), static_cast<STRLEN>(GvNAMELEN(gv)));
  if (GvNAMEUTF8(gv)) SvFLAGS(sv) |= SVf_UTF8;
}

void Zest_gv_efullname4(SV* sv, const GV* gv, const char* prefix, bool keepmain) {
  // The name is taken from the effective glob when the record has one.
  const GV* egv = GvGP(gv) && GvEGV(gv) ? GvEGV(gv) : gv;
  Zest_gv_fullname4(sv, egv, prefix, keepmain);
}

// ---------------------------------------------------------------------------
// The used-once check

namespace {

// This bit in a stash's aux flags marks it as visited during one check.
constexpr U32 kStashVisited = 0x1;

void check_stash(HV* stash, AV* visited) {
  if (!HvARRAY(stash)) return;
  HvAux* aux = Zest_hv_auxinit(stash);
  // Visited stashes are skipped, which ends cycles such as a package that is reachable under two
  // names.
  if (aux->xhv_aux_flags & kStashVisited) return;
  aux->xhv_aux_flags |= kStashVisited;
  // The visited list keeps a reference to each stash so that its mark can be cleared afterwards.
  Zest_av_push(visited, SvREFCNT_inc(stash));
  for (STRLEN i = 0; i <= HvMAX(stash); ++i) {
    for (HE* entry = HvARRAY(stash)[i]; entry; entry = entry->hent_next) {
      SV* value = HeVAL(entry);
      if (!value || !isGV_with_GP(value)) continue;
      GV* gv = static_cast<GV*>(value);
      HEK* key = HeKEY_hek(entry);
      STRLEN len = static_cast<STRLEN>(HEK_LEN(key));
      // An entry ending in "::" is a nested package and is walked in turn. main is skipped because
      // it appears inside itself.
      if (len > 2 && HEK_KEY(key)[len - 2] == ':' && HEK_KEY(key)[len - 1] == ':') {
        if (GvHV(gv) && GvHV(gv) != ZS_defstash) check_stash(GvHV(gv), visited);
        continue;
      }
      U8 first = static_cast<U8>(HEK_KEY(key)[0]);
      // Names that start with punctuation or an underscore, and globs marked as used more than
      // once, do not warn.
      if (!is_ident_start(first) || first == '_' || GvMULTI(gv)) continue;
      COP* cop = ZS_curcop;
      // The current statement is pointed at the line and file where the glob was created, so the
      // warning names them. It is restored afterwards.
      COP saved = *cop;
      cop->cop_line = GvLINE(gv);
      cop->cop_file = GvFILE_HEK(gv) ? HEK_KEY(GvFILE_HEK(gv)) : saved.cop_file;
      const char* package = GvSTASH(gv) ? Zest_hv_name(GvSTASH(gv)) : nullptr;
      Zest_warner(packWARN(kWarnOnce), "Name \"%s::%.*s\" used only once: possible typo",
                  package ? package : "__ANON__", static_cast<int>(len), HEK_KEY(key));
      cop->cop_line = saved.cop_line;
      cop->cop_file = saved.cop_file;
    }
  }
}

}  // namespace

void Zest_gv_check(HV* stash) {
  if (!stash) return;
  AV* visited = Zest_newAV();
  check_stash(stash, visited);
  // The visited marks are cleared, so a later check walks every stash again.
  for (ptrdiff_t i = 0; i <= AvFILLp(visited); ++i)
    Zest_hv_auxinit(static_cast<HV*>(AvARRAY(visited)[i]))->xhv_aux_flags &= ~kStashVisited;
  SvREFCNT_dec(visited);
}

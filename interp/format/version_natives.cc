// The `version` package as scripts see it: constructors, accessors, the
// overloaded conversions and comparisons, and UNIVERSAL::VERSION, as
// native subs over the version engine.
#include <cstring>
#include <initializer_list>

#include "format/version.h"
#include "runtime/errors.h"
#include "runtime/pp.h"
#include "values/mg.h"
#include "values/mro.h"
#include "values/stash.h"
#include "values/universal.h"

namespace {

constexpr char kFile[] = "version_natives.cc";

// The arguments of a native call: the mark below them, the first one and
// their number.
struct NativeArgs {
  // Stack index of the mark that was popped; the arguments start one slot above it.
  I32 mark;
  // Points into the interpreter stack, so it is valid only until the stack is extended or reset.
  SV** args;
  I32 count;
};

// Pops the caller's mark and counts the slots from just above it up to the stack top. For example,
// a mark of 4 with the top at base+7 gives count 3 and arguments at base+5 to base+7.
NativeArgs take_args() {
  const I32 mark = Zest_pop_mark();
  return {mark, ZS_stack_base + mark + 1, static_cast<I32>(ZS_stack_sp - (ZS_stack_base + mark))};
}

// Resets the stack top to the mark and pushes one value, which drops every argument. The extend
// call makes room for that one slot.
void return_one(const NativeArgs& call, SV* result) {
  SV** sp = Zest_stack_extend(ZS_stack_base + call.mark, 1);
  *++sp = result;
  ZS_stack_sp = sp;
}

// Returns the shared yes and no values, so callers never allocate a boolean.
SV* truth(bool value) { return value ? &ZS_sv_yes : &ZS_sv_no; }

// Requires a blessed value whose class is or derives from "version", so subclass objects pass and
// plain hashes fail.
bool is_version_object(SV* sv) { return Zest_sv_isobject(sv) && Zest_sv_derived_from_pvn(sv, "version", 7, 0); }

// The first argument of an accessor: an object of `version` or a subclass.
SV* version_self(CV* cv, const NativeArgs& call, const char* params) {
  // Magic is fetched before the object check, so a tied or magical first argument is judged by its
  // current value.
  if (call.count < 1) Zest_croak_xs_usage(cv, params);
  SV* self = call.args[0];
  SvGETMAGIC(self);
  if (!is_version_object(self)) Zest_croak("%s", "lobj is not of type version");
  return self;
}

// The package a constructor was called for: an object's, or the name given.
const char* class_name(SV* klass, STRLEN* len) {
  // For an object, the name of its stash is used, and a stash without a name gives "" with length
  // 0. Any other value is used by its string form.
  if (Zest_sv_isobject(klass)) {
    const char* name = Zest_hv_name(SvSTASH(SvRV(klass)));
    *len = name ? strlen(name) : 0;
    return name ? name : "";
  }
  return SvPV(klass, len);
}

// Objects made for a subclass (`Foo->new` with @Foo::ISA = "version")
// belong to it.
void bless_into_class(SV* rv, const char* name, STRLEN len) {
  // The name "version" leaves the object as Zest_new_version returned it. Any other name is
  // blessed into, and GV_ADD creates that package when it does not exist yet.
  if (len == 7 && memcmp(name, "version", 7) == 0) return;
  Zest_sv_bless(rv, Zest_gv_stashpvn(name, static_cast<U32>(len), GV_ADD));
}

// version->new(VERSION) and version->parse(VERSION); no version or undef
// gives "undef"; a third argument is a v-string's text without its "v".
void xs_new(CV*) {
  const NativeArgs call = take_args();
  // One to three arguments are accepted: the class, an optional version, and an optional v-string
  // text.
  if (call.count < 1 || call.count > 3) Zest_croak("%s", "Usage: version::new(class, version)");
  SV* from = call.count > 1 ? call.args[1] : &ZS_sv_undef;
  SvGETMAGIC(from);
  // An undefined or missing version is parsed as the string "undef". With three arguments the
  // third one's text gets a "v" prefix, so (class, x, "1.2.3") parses "v1.2.3" and the second
  // argument only decides definedness.
  if (!SvOK(from))
    from = Zest_sv_2mortal(Zest_newSVpvn("undef", 5));
  else if (call.count == 3)
    from = Zest_sv_2mortal(Zest_newSVpvf("v%s", SvPV_nolen(call.args[2])));
  STRLEN len;
  const char* name = class_name(call.args[0], &len);
  // The new reference is mortal, so it is freed with the statement unless the caller keeps it.
  SV* rv = Zest_sv_2mortal(Zest_new_version(from));
  bless_into_class(rv, name, len);
  return_one(call, rv);
}

// qv(VERSION) and version->declare(VERSION): always dotted-decimal.
void xs_qv(CV* cv) {
  const NativeArgs call = take_args();
  if (call.count < 1 || call.count > 2) Zest_croak_xs_usage(cv, "[class,] version");
  // With one argument that argument is the version and the class stays "version". With two, the
  // first gives the class and the second the version.
  SV* from = call.args[0];
  const char* name = "version";
  STRLEN len = 7;
  if (call.count == 2) {
    from = call.args[1];
    SvGETMAGIC(from);
    // Undef is rejected only in the two-argument form. The one-argument form passes it on
    // unchanged.
    if (!SvOK(from)) Zest_croak("%s", "Invalid version format (version required)");
    name = class_name(call.args[0], &len);
  }
  SV* rv;
  // A value carrying 'V' magic is handed to Zest_new_version. Any other value is copied into a new
  // mortal and upgraded in place with qv set, which forces the dotted-decimal reading.
  if (SvMAGICAL(from) && Zest_mg_find(from, 'V')) {
    rv = Zest_sv_2mortal(Zest_new_version(from));
  } else {
    rv = Zest_sv_newmortal();
    Zest_sv_setsv(rv, from);
    Zest_upg_version(rv, true);
  }
  bless_into_class(rv, name, len);
  return_one(call, rv);
}

// Each accessor below checks that its first argument is a version object, then returns the
// engine's new value as a mortal.
void xs_stringify(CV* cv) {
  const NativeArgs call = take_args();
  return_one(call, Zest_sv_2mortal(Zest_vstringify(version_self(cv, call, "lobj, ..."))));
}

void xs_numify(CV* cv) {
  const NativeArgs call = take_args();
  return_one(call, Zest_sv_2mortal(Zest_vnumify(version_self(cv, call, "lobj, ..."))));
}

void xs_normal(CV* cv) {
  const NativeArgs call = take_args();
  return_one(call, Zest_sv_2mortal(Zest_vnormal(version_self(cv, call, "ver"))));
}

// vcmp(lobj, robj, swapped): robj may be any version value; undef counts as 0.
void xs_vcmp(CV* cv) {
  const NativeArgs call = take_args();
  // The object check runs before the count check, so a single non-object argument dies with the
  // type message.
  SV* self = version_self(cv, call, "lobj, robj, ...");
  if (call.count < 2) Zest_croak_xs_usage(cv, "lobj, robj, ...");
  SV* other = call.args[1];
  SvGETMAGIC(other);
  // Any operand that is not already an object is parsed into one; undef is replaced by "0", so
  // comparing with undef compares with version 0.
  if (!is_version_object(other))
    other = Zest_sv_2mortal(Zest_new_version(SvOK(other) ? other : Zest_sv_2mortal(Zest_newSVpvn("0", 1))));
  // Overloading passes a true third argument when the object was the right operand. The comparison
  // is then run the other way round, so "1.2" <=> $v still orders "1.2" first.
  const bool swapped = call.count > 2 && SvTRUE(call.args[2]);
  const int order = swapped ? Zest_vcmp(other, self) : Zest_vcmp(self, other);
  return_one(call, Zest_sv_2mortal(Zest_newSViv(order)));
}

// A version is true unless it equals 0.
void xs_boolean(CV* cv) {
  const NativeArgs call = take_args();
  SV* self = version_self(cv, call, "lobj, ...");
  // Truth is decided by comparing with a fresh version 0, so "0.000" is false and "0.0.1" is true.
  SV* zero = Zest_sv_2mortal(Zest_new_version(Zest_sv_2mortal(Zest_newSVpvn("0", 1))));
  return_one(call, truth(Zest_vcmp(self, zero) != 0));
}

void xs_is_alpha(CV* cv) {
  const NativeArgs call = take_args();
  // Only the presence of the "alpha" key is tested, not its value.
  return_one(call, truth(Zest_hv_exists(Zest_vverify(version_self(cv, call, "lobj")), "alpha", 5)));
}

void xs_is_qv(CV* cv) {
  const NativeArgs call = take_args();
  // Only the presence of the "qv" key is tested, not its value.
  return_one(call, truth(Zest_hv_exists(Zest_vverify(version_self(cv, call, "lobj")), "qv", 2)));
}

[[noreturn]] void not_supported() { Zest_croak("%s", "operation not supported with version object"); }

// The arguments are popped before dying so that the stack mark stays balanced.
void xs_noop(CV*) {
  take_args();
  not_supported();
}

// Operators without a method of their own: joining and repeating use the
// string form, as for any object with string conversion; the rest fail.
void xs_nomethod(CV*) {
  const NativeArgs call = take_args();
  // The overload fallback passes (self, other, swapped, operator name). Without a fourth argument
  // the name is "", which matches no case and dies.
  const char* op = call.count > 3 ? SvPV_nolen(call.args[3]) : "";
  const bool concat = strcmp(op, ".") == 0 || strcmp(op, ".=") == 0;
  const bool repeat = strcmp(op, "x") == 0 || strcmp(op, "x=") == 0;
  if (call.count < 3 || !(concat || repeat)) not_supported();
  SV* self = call.args[0];
  SV* other = call.args[1];
  const bool swapped = SvTRUE(call.args[2]);
  SV* text = Zest_sv_2mortal(Zest_vstringify(self));
  SV* result = Zest_sv_newmortal();
  if (concat) {
    // Swapped means the object was on the right: "v" . $ver gives "v" followed by the version
    // text.
    Zest_sv_setsv(result, swapped ? other : text);
    Zest_sv_catsv(result, swapped ? text : other);
  } else {
    SV* repeated = swapped ? other : text;
    const IV times = SvIV(swapped ? text : other);
    Zest_sv_setpvn(result, "", 0);
    for (IV i = 0; i < times; ++i) Zest_sv_catsv(result, repeated);
  }
  return_one(call, result);
}

void xs_VERSION(CV* cv) {
  const NativeArgs call = take_args();
  if (call.count < 1) Zest_croak_xs_usage(cv, "sv, ...");
  // Without a second argument a null is passed, so no version check is made and only the $VERSION
  // text is returned.
  return_one(call, Zest_module_version(call.args[0], call.count > 1 ? call.args[1] : nullptr));
}

}  // namespace

SV* Zest_module_version(SV* invocant, SV* required) {
  SvGETMAGIC(invocant);
  HV* package;
  // A reference must point to a blessed value, whose stash is used. A name is looked up without
  // creating the package, so an unknown name gives a null stash.
  if (SvROK(invocant)) {
    if (!SvOBJECT(SvRV(invocant))) Zest_croak("%s", "Cannot find version of an unblessed reference");
    package = SvSTASH(SvRV(invocant));
  } else {
    package = Zest_gv_stashsv(invocant, 0);
  }
  SV** entry = package ? Zest_hv_fetch(package, "VERSION", 7, false) : nullptr;
  // Only a real glob in the stash supplies a $VERSION scalar. A missing entry, or an entry that is
  // not a glob, counts as no version.
  SV* declared = entry && isGV_with_GP(*entry) ? GvSV(reinterpret_cast<GV*>(*entry)) : nullptr;
  SV* have = nullptr;
  // The comma runs magic first, so a tied $VERSION is tested on its fetched value.
  if (declared && (SvGETMAGIC(declared), SvOK(declared))) {
    // The copy is upgraded, never the package's own $VERSION, which stays as it was.
    have = Zest_sv_mortalcopy_flags(declared, 0);
    if (!is_version_object(have)) Zest_upg_version(have, false);
  }
  if (required) {
    SvGETMAGIC(required);
    if (!have) {
      if (package) {
        const char* name = Zest_hv_name(package);
        // The package is named twice, giving "Foo does not define $Foo::VERSION".
        Zest_croak("%s does not define $%s::VERSION--version check failed", name, name);
      }
      Zest_croak("%s defines neither package nor VERSION--version check failed", SvPV_nolen(invocant));
    }
    // A requirement that is not already an object is parsed; an unparsable one dies inside
    // Zest_new_version.
    SV* wanted = is_version_object(required) ? required : Zest_sv_2mortal(Zest_new_version(required));
    // Only a requirement strictly above the module's version fails; equal versions pass.
    if (Zest_vcmp(wanted, have) > 0) {
      // Both in normal form when the requirement was dotted-decimal.
      const bool dotted = Zest_hv_exists(Zest_vverify(wanted), "qv", 2);
      SV* wanted_text = Zest_sv_2mortal(dotted ? Zest_vnormal(wanted) : Zest_vstringify(wanted));
      SV* have_text = Zest_sv_2mortal(dotted ? Zest_vnormal(have) : Zest_vstringify(have));
      // A package is always known here, because the version being present means it came from a
      // stash.
      Zest_croak("%s version %s required--this is only version %s", Zest_hv_name(package), SvPV_nolen(wanted_text),
                 SvPV_nolen(have_text));
    }
  }
  // The result is the string form of the upgraded copy, or the shared undef when there is no
  // $VERSION.
  return have ? Zest_sv_2mortal(Zest_vstringify(have)) : &ZS_sv_undef;
}

void Zest_boot_core_version() {
  // Names beginning with "(" are the overload slots for that operator; the plain names are
  // callable methods sharing the same native sub.
  Zest_newXS("UNIVERSAL::VERSION", xs_VERSION, kFile);
  Zest_newXS("version::_VERSION", xs_VERSION, kFile);
  for (const char* name : {"version::new", "version::parse"}) Zest_newXS(name, xs_new, kFile);
  for (const char* name : {"version::qv", "version::declare"}) Zest_newXS(name, xs_qv, kFile);
  for (const char* name : {"version::(\"\"", "version::stringify"}) Zest_newXS(name, xs_stringify, kFile);
  for (const char* name : {"version::(0+", "version::numify"}) Zest_newXS(name, xs_numify, kFile);
  Zest_newXS("version::normal", xs_normal, kFile);
  for (const char* name : {"version::(cmp", "version::(<=>", "version::vcmp"}) Zest_newXS(name, xs_vcmp, kFile);
  for (const char* name : {"version::(bool", "version::boolean"}) Zest_newXS(name, xs_boolean, kFile);
  Zest_newXS("version::is_alpha", xs_is_alpha, kFile);
  Zest_newXS("version::is_qv", xs_is_qv, kFile);
  // The "()" slot and every arithmetic operator die with "operation not supported".
  for (const char* name : {"version::()", "version::noop", "version::(+", "version::(-", "version::(*", "version::(/",
                           "version::(+=", "version::(-=", "version::(*=", "version::(/=", "version::(abs"})
    Zest_newXS(name, xs_noop, kFile);
  // Any operator not listed above reaches xs_nomethod, which handles only joining and repeating.
  Zest_newXS("version::(nomethod", xs_nomethod, kFile);
}

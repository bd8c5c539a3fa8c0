// Method lookup through the linearisation, cached in the calling package's
// own globs; method call resolution with SUPER:: and AUTOLOAD; the cached
// destructor of a package.
#include <cstring>

#include "compiler/op.h"
#include "runtime/errors.h"
#include "values/av.h"
#include "values/cv.h"
#include "values/mro.h"
#include "values/stash.h"

namespace {

constexpr U32 kWarnSyntax = 28;

// A cached method entry counts as current when its stored generation equals this sum of the global
// sub generation and the package's own cache generation, so bumping either one makes every cached
// entry of the package stale. For example, a global generation of 10 and a cache_gen of 3 give 13.
U32 valid_generation(MroMeta* meta) { return ZS_sub_generation + meta->cache_gen; }

// A sub in `gv` that counts as a method there: a real sub, or a cached one
// of the current generation.
CV* method_in(GV* gv, U32 generation) {
  // Plain scalars left in a stash slot are not globs and hold no method.
  if (!isGV_with_GP(gv)) return nullptr;
  CV* cv = GvCV(gv);
  if (!cv) return nullptr;
  // A zero GvCVGEN marks a sub defined in this glob, not a cached copy; a sub whose own glob is
  // `gv` also counts whatever the stored generation says.
  if (!GvCVGEN(gv) || GvCVGEN(gv) == generation || CvGV(cv) == gv) return cv;
  return nullptr;
}

// The new sub is counted before the old one is released, so re-caching the sub already held never
// drops it to zero in between.
void cache_method(GV* topgv, CV* cv, U32 generation) {
  CV* old = GvCV(topgv);
  GvCV(topgv) = static_cast<CV*>(SvREFCNT_inc(cv));
  GvCVGEN(topgv) = generation;
  SvREFCNT_dec(old);
}

HV* universal_stash(bool add) { return Zest_gv_stashpvn("UNIVERSAL", 9, add ? GVF_ADD : 0); }

// The statement's package, at run time or while compiling.
HV* current_package() {
  // While compiling, ZS_curcop points at ZS_compiling, so the package comes from ZS_curstash
  // instead of the statement; ZS_defstash is the last fallback.
  HV* stash = ZS_curcop && ZS_curcop != &ZS_compiling ? ZS_curcop->cop_stash : ZS_curstash;
  return stash ? stash : ZS_defstash;
}

}  // namespace

GV* Zest_gv_fetchmeth_pvn(HV* stash, const char* name, STRLEN len, I32 level, U32 flags) {
  // A null stash searches UNIVERSAL, creating that stash if needed.
  if (!stash) stash = universal_stash(true);
  const char* package = Zest_hv_name(stash);
  if (!package) Zest_croak("%s", "Can't use anonymous symbol table for method lookup");
  MroMeta* meta = Zest_mro_meta_init(stash);
  const U32 generation = valid_generation(meta);
  // GVF_CACHE_ONLY marks a SUPER lookup: its results are cached in the package's separate `super`
  // hash, so they never mix with the package's own method globs.
  const bool super = flags & GVF_CACHE_ONLY;
  const bool caching = level == 0;
  // hv_fetch takes a negative length to mean a UTF-8 key.
  const I32 klen = (flags & GVF_UTF8) ? -static_cast<I32>(len) : static_cast<I32>(len);

  HV* cache = stash;
  if (super) {
    if (!meta->super) meta->super = Zest_newHV();
    cache = meta->super;
  }
  GV* topgv = nullptr;
  if (SV** slot = Zest_hv_fetch(cache, name, klen, caching)) {
    topgv = static_cast<GV*>(*slot);
    if (!isGV_with_GP(topgv)) Zest_gv_init_pvn(topgv, stash, name, len, GVF_ADDMULTI | (flags & GVF_UTF8));
    if (CV* cv = GvCV(topgv)) {
      if (!GvCVGEN(topgv) || GvCVGEN(topgv) == generation || CvGV(cv) == topgv) {
        // In the SUPER cache only cached entries exist.
        return topgv;
      }
      // A stale cached sub is dropped before the search, so a later miss cannot return it.
      GvCV(topgv) = nullptr;  // stale cached sub
      GvCVGEN(topgv) = 0;
      SvREFCNT_dec(cv);
    } else if (GvCVGEN(topgv) == generation) {
      return nullptr;  // cached miss
    }
  }

  AV* linear = Zest_mro_get_linear_isa(stash);
  SvREFCNT_inc(linear);  // lookups below may rebuild the package's caches
  GV* found = nullptr;
  CV* found_cv = nullptr;
  // The search starts at element 1 and stops at the first class whose glob passes method_in under
  // that class's own generation.
  for (ptrdiff_t i = 1; i <= AvFILLp(linear) && !found; ++i) {
    SV* class_name = AvARRAY(linear)[i];
    HV* class_stash = Zest_gv_stashsv(class_name, 0);
    if (!class_stash) {
      // A name in the linearisation with no stash only warns; the search goes on with the next
      // class.
      Zest_ck_warner(packWARN(kWarnSyntax), "Can't locate package %s for @%s::ISA", SvPV_nolen(class_name), package);
      continue;
    }
    SV** slot = Zest_hv_fetch(class_stash, name, klen, false);
    if (!slot || !isGV_with_GP(*slot)) continue;
    MroMeta* class_meta = Zest_mro_meta_init(class_stash);
    if (CV* cv = method_in(static_cast<GV*>(*slot), valid_generation(class_meta))) {
      found = static_cast<GV*>(*slot);
      found_cv = cv;
    }
  }
  SvREFCNT_dec(linear);

  // The UNIVERSAL fallback uses level -1 so nothing is cached there and passes only GVF_UTF8,
  // dropping the SUPER marker; the name check keeps UNIVERSAL from searching itself again.
  if (!found && !(flags & GVF_NOUNIVERSAL) && strcmp(package, "UNIVERSAL") != 0) {
    if (HV* universal = universal_stash(false)) {
      found = Zest_gv_fetchmeth_pvn(universal, name, len, -1, flags & GVF_UTF8);
      if (found) found_cv = GvCV(found);
    }
  }
  if (found) {
    // A caching lookup copies the found sub into the caller's own glob and returns that glob; a
    // non-caching lookup returns the glob of the defining class.
    if (topgv && caching) {
      cache_method(topgv, found_cv, generation);
      return topgv;
    }
    return found;
  }
  if (topgv && caching) GvCVGEN(topgv) = generation;
  return nullptr;
}

GV* Zest_gv_fetchmeth_pv(HV* stash, const char* name, I32 level, U32 flags) {
  return Zest_gv_fetchmeth_pvn(stash, name, strlen(name), level, flags);
}

GV* Zest_gv_fetchmeth_sv(HV* stash, SV* name, I32 level, U32 flags) {
  STRLEN len;
  const char* text = SvPV(name, &len);
  // The key counts as UTF-8 when the name scalar is.
  return Zest_gv_fetchmeth_pvn(stash, text, len, level, flags | (SvUTF8(name) ? GVF_UTF8 : 0));
}

GV* Zest_gv_fetchmeth_pvn_autoload(HV* stash, const char* name, STRLEN len, I32 level, U32 flags) {
  GV* gv = Zest_gv_fetchmeth_pvn(stash, name, len, level, flags);
  if (gv) return gv;
  // GVF_AUTOLOAD marks this as a method call, which suppresses the inherited-AUTOLOAD deprecation
  // warning below.
  return Zest_gv_autoload_pvn(stash, name, len, GVF_AUTOLOAD | (flags & GVF_UTF8));
}

GV* Zest_gv_autoload_pvn(HV* stash, const char* name, STRLEN len, U32 flags) {
  if (!stash) return nullptr;
  // Level -1: finding AUTOLOAD caches nothing in the package.
  GV* gv = Zest_gv_fetchmeth_pvn(stash, "AUTOLOAD", 8, -1, 0);
  if (!gv) return nullptr;
  CV* cv = GvCV(gv);
  // A declared AUTOLOAD with neither a body nor an XSUB is treated as absent.
  if (!cv || (!CvROOT(cv) && !CvXSUB(cv))) return nullptr;
  HV* home = GvSTASH(gv) ? GvSTASH(gv) : stash;
  const char* package = Zest_hv_name(stash);
  if (!(flags & GVF_AUTOLOAD) && home != stash)
    Zest_ck_warner_d(packWARN(WARN_DEPRECATED), "Use of inherited AUTOLOAD for non-method %s::%.*s() is deprecated",
                     package, static_cast<int>(len), name);
  // The full name is "Package::name", or "Package::SUPER::name" for a SUPER call; for example,
  // package Foo and name bar with SUPER give "Foo::SUPER::bar".
  SV* full = Zest_sv_2mortal(Zest_newSVpvf("%s%s::", package, (flags & GVF_CACHE_ONLY) ? "::SUPER" : ""));
  Zest_sv_catpvn(full, name, len);
  if (flags & GVF_UTF8) SvFLAGS(full) |= SVf_UTF8;
  // The variable lives in the package that defines AUTOLOAD, or in main when that package has no
  // name.
  SV* variable_name = Zest_sv_2mortal(Zest_newSVpvf("%s::AUTOLOAD", Zest_hv_name(home) ? Zest_hv_name(home) : "main"));
  GV* variable = Zest_gv_fetchsv(variable_name, GVF_ADDMULTI, SVt_PV);
  Zest_sv_setsv(GvSV(variable), full);
  return gv;
}

GV* Zest_gv_fetchmethod_pvn_flags(HV* stash, const char* name, STRLEN len, U32 flags) {
  const char* method = name;
  STRLEN method_len = len;
  HV* start = stash;
  U32 lookup_flags = flags & GVF_UTF8;
  const char* package_part = nullptr;
  STRLEN package_len = 0;
  // Every separator overwrites the split, so the last `::` or `'` wins: "A::B::meth" gives the
  // package part "A::B" and the method "meth".
  for (STRLEN i = 0; i < len; ++i) {
    if (name[i] == ':' && i + 1 < len && name[i + 1] == ':') {
      package_part = name;
      package_len = i;
      method = name + i + 2;
      method_len = len - i - 2;
      // Skips the second colon of the pair.
      ++i;
    } else if (name[i] == '\'') {
      package_part = name;
      package_len = i;
      method = name + i + 1;
      method_len = len - i - 1;
    }
  }
  if (package_part) {
    if (package_len == 5 && memcmp(package_part, "SUPER", 5) == 0) {
      start = current_package();
      lookup_flags |= GVF_CACHE_ONLY;
    } else if (package_len > 7 && memcmp(package_part + package_len - 7, "::SUPER", 7) == 0) {
      start = Zest_gv_stashpvn(package_part, static_cast<U32>(package_len - 7), 0);
      lookup_flags |= GVF_CACHE_ONLY;
    } else {
      start = Zest_gv_stashpvn(package_part, static_cast<U32>(package_len), 0);
    }
  }
  // A named package with no stash gets no lookup at all; an unqualified name searches the given
  // stash, which may be null and then means UNIVERSAL.
  GV* gv = start || !package_part ? Zest_gv_fetchmeth_pvn(start, method, method_len, 0, lookup_flags) : nullptr;
  if (!gv) {
    if ((method_len == 6 && memcmp(method, "import", 6) == 0) ||
        (method_len == 8 && memcmp(method, "unimport", 8) == 0))
      return reinterpret_cast<GV*>(&ZS_sv_yes);
    if (flags & GVF_AUTOLOAD) gv = Zest_gv_autoload_pvn(start, method, method_len, GVF_AUTOLOAD | lookup_flags);
    if (!gv && (flags & GVF_CROAK)) {
      if (start && Zest_hv_name(start))
        Zest_croak("Can't locate object method \"%.*s\" via package \"%s\"", static_cast<int>(method_len), method,
                   Zest_hv_name(start));
      // Without a named stash, the message names the package part as written, or main.
      const char* missing = package_part ? package_part : "main";
      int missing_len = package_part ? static_cast<int>(package_len) : 4;
      Zest_croak("Can't locate object method \"%.*s\" via package \"%.*s\" (perhaps you forgot to load \"%.*s\"?)",
                 static_cast<int>(method_len), method, missing_len, missing, missing_len, missing);
    }
    return gv;
  }
  // A declared sub without a body stands for the package's AUTOLOAD.
  if (flags & GVF_AUTOLOAD) {
    CV* cv = GvCV(gv);
    if (cv && !CvROOT(cv) && !CvXSUB(cv)) {
      // The stub's own package is where its AUTOLOAD is sought; without one, the lookup's start
      // stash is used.
      HV* home = CvSTASH(cv) ? CvSTASH(cv) : start;
      if (GV* autoload = Zest_gv_autoload_pvn(home, method, method_len, GVF_AUTOLOAD | lookup_flags)) return autoload;
    }
  }
  return gv;
}

GV* Zest_gv_fetchmethod_sv_flags(HV* stash, SV* name, U32 flags) {
  STRLEN len;
  const char* text = SvPV(name, &len);
  // The UTF-8 flag comes from the name scalar.
  return Zest_gv_fetchmethod_pvn_flags(stash, text, len, flags | (SvUTF8(name) ? GVF_UTF8 : 0));
}

GV* Zest_gv_fetchmethod_autoload(HV* stash, const char* name, bool autoload) {
  return Zest_gv_fetchmethod_pvn_flags(stash, name, strlen(name), autoload ? GVF_AUTOLOAD : 0);
}

// The destructor, null included, is cached per package; the stamp also adds pkg_gen, so changes to
// the package itself invalidate it too.
CV* Zest_mro_destructor(HV* stash) {
  if (!stash || !Zest_hv_name(stash)) return nullptr;
  MroMeta* meta = Zest_mro_meta_init(stash);
  if (meta->destroy_gen == ZS_sub_generation + meta->cache_gen + meta->pkg_gen) return meta->destroy;
  // With the autoload variant, a package with AUTOLOAD but no DESTROY gets AUTOLOAD as its
  // destructor, and the lookup sets that package's $AUTOLOAD.
  GV* gv = Zest_gv_fetchmeth_pvn_autoload(stash, "DESTROY", 7, 0, 0);
  meta->destroy = gv ? GvCV(gv) : nullptr;
  meta->destroy_gen = ZS_sub_generation + meta->cache_gen + meta->pkg_gen;
  return meta->destroy;
}

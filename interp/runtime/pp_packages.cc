// Ops of globs, packages and method calls: bless, ref, the glob
// dereference, and the method lookups that leave the sub to call on the
// stack for entersub.
#include "runtime/pp_packages.h"

#include <cstring>

#include "compiler/op_build.h"
#include "runtime/errors.h"
#include "runtime/pp.h"
#include "values/cv.h"
#include "values/mro.h"
#include "values/overload.h"
#include "values/stash.h"

namespace {

// Falls back to the default stash when there is no current statement or the statement has no
// package; `bless` with one operand and `method_super` both start from this package.
HV* statement_package() {
  HV* stash = ZS_curcop ? ZS_curcop->cop_stash : nullptr;
  return stash ? stash : ZS_defstash;
}

// The package a method call on `invocant` starts from; null (with *name
// set) for a class name with no package.
HV* invocant_package(SV* invocant, SV* method, const char** name, STRLEN* name_len) {
  // Get-magic runs on the invocant here, before it is tested for being a reference, defined or a
  // glob.
  SvGETMAGIC(invocant);
  *name = nullptr;
  // A reference must point at a blessed thing, whose stash is the answer; an unblessed referent is
  // fatal.
  if (SvROK(invocant)) {
    SV* target = SvRV(invocant);
    if (SvOBJECT(target)) return SvSTASH(target);
    Zest_croak("Can't call method \"%s\" on unblessed reference", SvPV_nolen(method));
  }
  if (!SvOK(invocant)) Zest_croak("Can't call method \"%s\" on an undefined value", SvPV_nolen(method));
  // A glob whose IO slot is blessed, such as a filehandle object, dispatches through the IO's
  // class rather than through its name.
  if (isGV_with_GP(invocant) && GvIOp(static_cast<GV*>(invocant)) &&
      SvOBJECT(reinterpret_cast<SV*>(GvIOp(static_cast<GV*>(invocant)))))
    return SvSTASH(reinterpret_cast<SV*>(GvIOp(static_cast<GV*>(invocant))));
  // Anything else is a class name: empty text is fatal, and the stash lookup does not create the
  // package, so an unknown class gives null with *name left pointing at the text for the caller's
  // error message.
  const char* text = SvPV(invocant, name_len);
  if (*name_len == 0) Zest_croak("Can't call method \"%s\" without a package or object reference", SvPV_nolen(method));
  *name = text;
  return Zest_gv_stashsv(invocant, 0);
}

// Resolves `method` for the invocant above the mark and replaces the
// method op's result slot with the sub to call.
OP* push_method(SV* method, HV* start, U32 flags) {
  // The invocant is the first item above the topmost mark, that is, the call's first argument.
  SV* invocant = ZS_stack_base[*ZS_markstack_ptr + 1];
  const char* class_name;
  STRLEN class_len;
  HV* stash = invocant_package(invocant, method, &class_name, &class_len);
  // A given start package (super or redirection) replaces the invocant's class, but
  // `invocant_package` still runs first, so an undefined or unblessed invocant is fatal here too.
  if (start) stash = start;
  GV* gv;
  if (stash) {
    // GVF_CROAK makes a failed lookup fatal inside the fetch when a package exists.
    gv = Zest_gv_fetchmethod_sv_flags(stash, method, flags | GVF_AUTOLOAD | GVF_CROAK);
  } else {
    // A class name without a package still finds UNIVERSAL's methods.
    gv = Zest_gv_fetchmethod_sv_flags(nullptr, method, flags | GVF_AUTOLOAD);
    // Without a package the lookup is not told to croak, so the missing-method error, naming the
    // class text, is raised here.
    if (!gv) {
      STRLEN len;
      const char* text = SvPV(method, &len);
      Zest_croak("Can't locate object method \"%.*s\" via package \"%.*s\" (perhaps you forgot to load \"%.*s\"?)",
                 static_cast<int>(len), text, static_cast<int>(class_len), class_name, static_cast<int>(class_len),
                 class_name);
    }
  }
  // A glob result contributes its sub; any other result is pushed as it is. The callee is pushed
  // above the arguments, for entersub to take from the top.
  SV* callee = isGV_with_GP(gv) ? reinterpret_cast<SV*>(GvCV(gv)) : reinterpret_cast<SV*>(gv);
  SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
  *++sp = callee;
  ZS_stack_sp = sp;
  return ZS_op->op_next;
}

// The class named in the op must already exist; it is looked up without being created, and a
// missing one is fatal.
HV* redirect_package(const METHOP* op) {
  SV* name = op->op_rclass_sv;
  HV* stash = Zest_gv_stashsv(name, 0);
  if (!stash) Zest_croak("Can't locate package \"%s\" for method redirection", SvPV_nolen(name));
  return stash;
}

}  // namespace

// With one operand the referent is blessed into the statement's package; with two, the class is
// popped from the top first.
OP* Zest_pp_bless() {
  SV** sp = ZS_stack_sp;
  HV* stash;
  if (Zest_op_operand_count(ZS_op) < 2) {
    stash = statement_package();
  } else {
    SV* class_sv = *sp--;
    SvGETMAGIC(class_sv);
    // A reference as the class name is fatal unless `Zest_sv_amagic` reports it overloaded.
    if (SvROK(class_sv) && !Zest_sv_amagic(class_sv)) Zest_croak("%s", "Attempt to bless into a reference");
    STRLEN len;
    const char* name = SvPV(class_sv, &len);
    // An empty class name warns and becomes "main" (length 4).
    if (len == 0) {
      Zest_ck_warner(packWARN(WARN_MISC), "%s", "Explicit blessing to '' (assuming package main)");
      name = "main";
      len = 4;
    }
    // GVF_ADD creates the package if needed, carrying the name's UTF-8 flag.
    stash = Zest_gv_stashpvn(name, static_cast<U32>(len), GVF_ADD | (SvUTF8(class_sv) ? GVF_UTF8 : 0));
  }
  // The stack is committed before blessing, so the reference under the class name is left as the
  // result.
  ZS_stack_sp = sp;
  Zest_sv_bless(*sp, stash);
  return ZS_op->op_next;
}

OP* Zest_pp_ref() {
  SV* sv = *ZS_stack_sp;
  SvGETMAGIC(sv);
  // A non-reference yields the shared false value; a reference yields the op's target filled by
  // `Zest_sv_ref` from the referent.
  if (!SvROK(sv)) {
    *ZS_stack_sp = &ZS_sv_no;
    return ZS_op->op_next;
  }
  SV* target = Zest_op_targ(ZS_op);
  Zest_sv_ref(target, SvRV(sv), true);
  *ZS_stack_sp = target;
  return ZS_op->op_next;
}

OP* Zest_pp_rv2gv() {
  const OP* op = ZS_op;
  SV* sv = *ZS_stack_sp;
  SvGETMAGIC(sv);
  GV* gv = nullptr;
  if (SvROK(sv)) {
    // An overloaded glob dereference may hand back a different reference, and it is that one's
    // referent that must be a glob.
    sv = Zest_amagic_deref_call(sv, to_gv_amg);
    SV* target = SvRV(sv);
    if (!isGV_with_GP(target)) Zest_croak("%s", "Not a GLOB reference");
    gv = static_cast<GV*>(target);
  } else if (isGV_with_GP(sv)) {
    gv = static_cast<GV*>(sv);
  } else {
    // An undefined name is fatal where a glob is needed as a reference; otherwise it is reported
    // as uninitialized and the result is undef.
    if (!SvOK(sv)) {
      if (op->op_flags & OPf_REF) Zest_croak("%s", "Can't use an undefined value as a symbol reference");
      Zest_report_uninit(sv);
      *ZS_stack_sp = &ZS_sv_undef;
      return op->op_next;
    }
    // Under strict refs a string can never name a glob; the message shows at most 32 characters,
    // followed by "..." when longer.
    if (ZS_curcop && (ZS_curcop->cop_hints & HINT_STRICT_REFS))
      Zest_croak("Can't use string (\"%.32s\"%s) as a symbol ref while \"strict refs\" in use", SvPV_nolen(sv),
                 SvCUR(sv) > 32 ? "..." : "");
    // Only a reference or modifying context creates the glob; otherwise an unknown name yields
    // undef.
    const bool lvalue = op->op_flags & (OPf_REF | OPf_MOD);
    gv = Zest_gv_fetchsv(sv, lvalue ? GVF_ADD : 0, SVt_PVGV);
    if (!gv) {
      *ZS_stack_sp = &ZS_sv_undef;
      return op->op_next;
    }
  }
  // For a localized glob its GP is saved, and OPf_SPECIAL decides the second argument of
  // `Zest_save_gp`.
  if (op->op_private & OPpLVAL_INTRO) Zest_save_gp(gv, !(op->op_flags & OPf_SPECIAL));
  *ZS_stack_sp = gv;
  return op->op_next;
}

// The method name is popped, so the callee that is pushed takes its slot.
OP* Zest_pp_method() {
  SV* method = *ZS_stack_sp--;
  SvGETMAGIC(method);
  if (SvROK(method) && SvTYPE(SvRV(method)) == SVt_PVCV) {
    // $obj->$coderef(...) calls the sub itself.
    *++ZS_stack_sp = SvRV(method);
    return ZS_op->op_next;
  }
  return push_method(method, nullptr, 0);
}

// The name is the constant stored in the op.
OP* Zest_pp_method_named() {
  return push_method(static_cast<const METHOP*>(ZS_op)->op_meth_sv, nullptr, 0);
}

// Starts from the current statement's package and adds GVF_CACHE_ONLY to the lookup flags.
OP* Zest_pp_method_super() {
  HV* start = statement_package();
  return push_method(static_cast<const METHOP*>(ZS_op)->op_meth_sv, start, GVF_CACHE_ONLY);
}

// Starts from the class named in the op rather than the invocant's class.
OP* Zest_pp_method_redir() {
  const METHOP* op = static_cast<const METHOP*>(ZS_op);
  return push_method(op->op_meth_sv, redirect_package(op), 0);
}

// As the redirection above, with GVF_CACHE_ONLY added.
OP* Zest_pp_method_redir_super() {
  const METHOP* op = static_cast<const METHOP*>(ZS_op);
  return push_method(op->op_meth_sv, redirect_package(op), GVF_CACHE_ONLY);
}

// tie, untie and tied, and the method calls that tied values make: a tie
// calls the class's TIESCALAR, TIEARRAY, TIEHASH or TIEHANDLE and hangs
// the object on the variable in a tie magic record; reads and writes of
// the variable then call its methods through ZS_tie_method_call.
#include <cstring>

#include "runtime/errors.h"
#include "runtime/pp.h"
#include "runtime/pp_sub.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"
#include "values/mro.h"

namespace {

// Calls a method of a tie object on an argument stack of its own: the
// interrupted op's stack is left as it is.
SV* tie_method_call(SV* obj, const char* method, U32 flags, U32 argc, SV** argv) {
  Zest_push_stackinfo(STACK_MAGIC);
  Zest_push_mark();
  SV** sp = Zest_stack_extend(ZS_stack_sp, argc + 1);
  *++sp = obj;
  for (U32 i = 0; i < argc; ++i) *++sp = argv[i];
  ZS_stack_sp = sp;
  SV* result = nullptr;
  if (flags & MCF_DISCARD) {
    Zest_call_method(method, WANT_VOID | CALL_DISCARD);
  } else {
    I32 count = Zest_call_method(method, WANT_SCALAR);
    result = count > 0 ? Zest_sv_mortalcopy_flags(*ZS_stack_sp, 0) : Zest_sv_newmortal();
    ZS_stack_sp -= count;
  }
  Zest_pop_stackinfo();
  return result;
}

// The tie record kind and the constructor of a variable of this type.
char tie_kind(SV* var, const char** constructor) {
  switch (SvTYPE(var)) {
    case SVt_PVHV:
      *constructor = "TIEHASH";
      return ZEST_MAGIC_tied;
    case SVt_PVAV:
      *constructor = "TIEARRAY";
      return ZEST_MAGIC_tied;
    default:
      *constructor = "TIESCALAR";
      return ZEST_MAGIC_tiedscalar;
  }
}

MAGIC* tie_record(SV* var) {
  if (SvTYPE(var) == SVt_PVHV || SvTYPE(var) == SVt_PVAV) return Zest_mg_find(var, ZEST_MAGIC_tied);
  return Zest_mg_find(var, ZEST_MAGIC_tiedscalar);
}

}  // namespace

OP* Zest_pp_tie() {
  ZS_tie_method_call = tie_method_call;
  I32 markix = Zest_pop_mark();
  SV** mark = ZS_stack_base + markix;
  if (ZS_stack_sp - mark < 2) Zest_croak("Not enough arguments for tie");
  SV* var = mark[1];
  const char* constructor;
  char how = tie_kind(var, &constructor);
  // The class (or object) and the arguments are the constructor's own.
  Zest_push_mark_at(markix + 1);
  I32 count = Zest_call_method(constructor, WANT_SCALAR);
  SV* obj = count > 0 ? *ZS_stack_sp : &ZS_sv_undef;
  ZS_stack_sp = mark;
  if (!Zest_sv_isobject(obj)) Zest_croak("%s did not return an object", constructor);
  Zest_sv_unmagic(var, how);
  Zest_sv_magic(var, SvRV(obj) == var ? nullptr : obj, how, nullptr, 0);
  return Zest_return_one(markix, obj);
}

OP* Zest_pp_untie() {
  SV* var = *ZS_stack_sp;
  if (MAGIC* mg = tie_record(var)) {
    SV* obj = mg->mg_obj;
    if (obj && SvROK(obj) && SvOBJECT(SvRV(obj))) {
      GV* gv = Zest_gv_fetchmethod_autoload(SvSTASH(SvRV(obj)), "UNTIE", false);
      if (gv && GvCV(gv)) {
        SV* refs = Zest_sv_2mortal(Zest_newSViv(static_cast<IV>(SvREFCNT(SvRV(obj))) - 1));
        tie_method_call(obj, "UNTIE", MCF_DISCARD, 1, &refs);
      } else if (SvREFCNT(SvRV(obj)) > 1) {
        Zest_ck_warner(packWARN(WARN_UNTIE), "untie attempted while %lu inner references still exist",
                       static_cast<unsigned long>(SvREFCNT(SvRV(obj)) - 1));
      }
    }
    Zest_sv_unmagic(var, mg->mg_type);
  }
  *ZS_stack_sp = &ZS_sv_yes;
  return ZS_op->op_next;
}

OP* Zest_pp_tied() {
  SV* var = *ZS_stack_sp;
  MAGIC* mg = tie_record(var);
  *ZS_stack_sp = mg ? Zest_tied_obj(var, mg) : &ZS_sv_undef;
  return ZS_op->op_next;
}

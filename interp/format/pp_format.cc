/*
 * Three op bodies connect the interpreter's argument stack to the formatting engines. Each one
 * pops its mark, finds its operands above that mark on the stack, and passes them to the sprintf
 * engine, pack or unpack. sprintf and pack write into the op's target and return it as the single
 * result through Zest_return_one. unpack leaves its values on the stack in list context and
 * otherwise reduces them to the first.
 */
#include "format/pp_format.h"

#include "format/pack.h"
#include "format/sv_printf.h"
#include "runtime/pp.h"
#include "values/gv.h"
#include "values/sv.h"

// sprintf: format, list.
OP* Zest_pp_sprintf() {
  const I32 mark = Zest_pop_mark();
  SV* targ = Zest_op_targ(ZS_op);
  SV** items = ZS_stack_base + mark + 1;
  // The count of items after the mark: 1 for the format alone and 0 for no items at all, which
  // yields the empty string.
  const I32 count = static_cast<I32>(ZS_stack_sp - items + 1);
  if (count > 0)
    Zest_do_sprintf(targ, count, items);
  else
    Zest_sv_setpvn_mg(targ, "", 0);
  return Zest_return_one(mark, targ);
}

// pack: template, list.
OP* Zest_pp_pack() {
  const I32 mark = Zest_pop_mark();
  SV* targ = Zest_op_targ(ZS_op);
  SV** items = ZS_stack_base + mark + 1;
  SV** end = ZS_stack_sp + 1;
  STRLEN len = 0;
  const char* pat = items < end ? SvPV(*items, &len) : "";
  Zest_sv_setpvn(targ, "", 0);
  SvFLAGS(targ) &= ~SVf_UTF8;
  Zest_packlist(targ, pat, pat + len, items < end ? items + 1 : end, end);
  SvSETMAGIC(targ);
  return Zest_return_one(mark, targ);
}

// unpack: template, [data]; the data defaults to $_.  In scalar context
// only the first value is made.
OP* Zest_pp_unpack() {
  OP* op = ZS_op;
  SV** sp = ZS_stack_sp;
  SV* data = nullptr;
  // The data operand is on top of the stack, so it is popped before the pattern.
  if (Zest_op_operand_count(op) > 1) data = *sp--;
  SV* pattern = *sp--;
  if (!data) data = ZS_defgv && GvSV(ZS_defgv) ? GvSV(ZS_defgv) : &ZS_sv_undef;
  ZS_stack_sp = sp;
  STRLEN patlen = 0;
  const char* pat = SvPV(pattern, &patlen);
  STRLEN datalen = 0;
  const char* s = SvPV(data, &datalen);
  const U8 want = Zest_op_gimme(op);
  U32 flags = SvUTF8(data) ? PACKF_DO_UTF8 : 0;
  if (want != WANT_LIST) flags |= PACKF_ONLY_ONE;
  const I32 pushed = Zest_unpackstring(pat, pat + patlen, s, s + datalen, flags);
  if (want == WANT_LIST) return op->op_next;
  // Scalar context: the first value, or undef when there is none.
  sp = ZS_stack_sp - pushed;
  SV* first = pushed > 0 ? sp[1] : &ZS_sv_undef;
  sp = Zest_stack_extend(sp, 1);
  *++sp = first;
  ZS_stack_sp = sp;
  return op->op_next;
}

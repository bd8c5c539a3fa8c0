// tr/// and y/// at run time: counting, replacing, deleting and squeezing
// characters through the op's table.
#include "compiler/op_pattern.h"
#include "runtime/errors.h"
#include "runtime/pp.h"
#include "values/gv.h"
#include "values/unicode/utf8.h"

namespace {

// The value of a character with code point `cp` under the table: its
// replacement, TRANS_NONE or TRANS_DELETE.
I32 translate(const TransTable* table, U8 flags, UV cp) {
  if (cp < 256) return table->map[cp];
  if (!(flags & OPpTRANS_COMPLEMENT)) return TRANS_NONE;
  if (flags & OPpTRANS_DELETE) return TRANS_DELETE;
  if (table->extra_count == 0) return I32(cp);
  UV index = cp - 256;
  return table->extras[index < table->extra_count ? index : table->extra_count - 1];
}

// Applies the table to `sv`; returns the count of characters translated.
IV do_trans(SV* sv, const TransTable* table, U8 flags) {
  STRLEN len;
  const char* s = SvPV(sv, &len);
  const bool utf8 = SvUTF8(sv);
  const U8* p = reinterpret_cast<const U8*>(s);
  const U8* end = p + len;
  IV count = 0;
  if (flags & OPpTRANS_IDENTICAL) {
    while (p < end) {
      size_t step = 1;
      UV cp = utf8 ? Zest_utf8_to_uvchr_buf(p, end, &step) : *p;
      if (step == 0) step = 1;
      if (translate(table, flags, cp) != TRANS_NONE) ++count;
      p += step;
    }
    return count;
  }
  if (SvREADONLY(sv)) Zest_croak_no_modify();
  // The result is built beside the string: a UTF-8 character may grow.
  SV* result = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  Zest_sv_grow(result, len * 2 + 1);
  const bool squash = flags & OPpTRANS_SQUASH;
  I32 last = TRANS_NONE;  // the last character written by a translation
  while (p < end) {
    size_t step = 1;
    UV cp = utf8 ? Zest_utf8_to_uvchr_buf(p, end, &step) : *p;
    if (step == 0) step = 1;
    I32 e = translate(table, flags, cp);
    if (e == TRANS_NONE) {
      Zest_sv_catpvn(result, reinterpret_cast<const char*>(p), step);
      last = TRANS_NONE;
    } else {
      ++count;
      if (e != TRANS_DELETE && !(squash && e == last)) {
        U8 buf[16];
        U8* stop = buf;
        if (utf8) stop = Zest_uvchr_to_utf8(buf, UV(e));
        else *stop++ = U8(e);
        Zest_sv_catpvn(result, reinterpret_cast<const char*>(buf), STRLEN(stop - buf));
        last = e;
      }
    }
    p += step;
  }
  Zest_sv_setpvn(sv, SvPVX(result), SvCUR(result));
  if (utf8) SvFLAGS(sv) |= SVf_UTF8;
  SvSETMAGIC(sv);
  return count;
}

}  // namespace

OP* Zest_pp_trans() {
  OP* op = ZS_op;
  SV** sp = ZS_stack_sp;
  SV* target;
  if (op->op_flags & OPf_STACKED) target = *sp--;
  else target = GvSV(ZS_defgv) ? GvSV(ZS_defgv) : GvSV(Zest_gv_add_by_type(ZS_defgv, SVt_PV));
  const TransTable* table = reinterpret_cast<const TransTable*>(SvPVX(Zest_pad_sv(op->op_targ)));
  SV* result;
  if (op->op_type == OP_TRANSR) {
    result = Zest_sv_2mortal(Zest_newSVsv(target));
    do_trans(result, table, op->op_private);
  } else {
    result = Zest_sv_2mortal(Zest_newSViv(do_trans(target, table, op->op_private)));
  }
  sp = Zest_stack_extend(sp, 1);
  *++sp = result;
  ZS_stack_sp = sp;
  return op->op_next;
}

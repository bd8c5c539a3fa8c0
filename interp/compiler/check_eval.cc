// The check routines of eval and require.  `eval BLOCK` arrives as an
// entereval over the block's statement sequence and is rebuilt as a
// leavetry list led by an entertry; `eval STRING` records the hints of
// the statement it is compiled in; `require Foo::Bar` names the file.
#include <cstring>

#include "compiler/check.h"
#include "compiler/grammar_support.h"
#include "compiler/op_build.h"
#include "values/gv.h"
#include "values/sv.h"

OP* Zest_ck_eval(OP* o) {
  ZS_hints |= HINT_BLOCK_SCOPE;
  if (!(o->op_flags & OPf_KIDS)) {
    // `eval;` evaluates $_.
    I32 flags = o->op_flags & OPf_WANT;
    Zest_op_free(o);
    return Zest_newUNOP(OP_ENTEREVAL, flags, Zest_newGVOP(OP_GVSV, 0, ZS_defgv));
  }
  OP* kid = Zest_op_first(o);
  if (o->op_type == OP_ENTEREVAL && (kid->op_type == OP_LINESEQ || kid->op_type == OP_STUB)) {
    // The block becomes the body of a leavetry: entertry, then its
    // statements.  entertry's other branch names the exit, whose next op
    // is where an error continues.
    static_cast<UNOP*>(o)->op_first = nullptr;
    o->op_flags &= ~OPf_KIDS;
    I32 want = o->op_flags & OPf_WANT;
    Zest_op_free(o);
    kid->op_sibparent = nullptr;
    LOGOP* enter = static_cast<LOGOP*>(Zest_op_alloc(sizeof(LOGOP), OP_ENTERTRY, want));
    enter->op_next = enter;
    OP* leave = Zest_op_prepend_elem(OP_LINESEQ, enter, kid);
    leave->op_type = OP_LEAVETRY;
    leave->op_ppaddr = ZS_ppaddr[OP_LEAVETRY];
    leave->op_flags |= U8(want);
    enter->op_other = leave;
    return leave;
  }
  Zest_scalar(kid);
  o->op_targ = ZS_hints;
  return o;
}

OP* Zest_ck_require(OP* o) {
  if (!(o->op_flags & OPf_KIDS)) return Zest_ck_fun(o);
  OP* kid = Zest_op_first(o);
  if (kid->op_type != OP_CONST) return Zest_ck_fun(o);
  SV* sv = static_cast<SVOP*>(kid)->op_sv;
  if (!(kid->op_private & OPpCONST_BARE) || !SvPOK(sv)) return Zest_ck_fun(o);
  // `require Foo::Bar` loads Foo/Bar.zm.
  STRLEN len;
  const char* name = SvPV(sv, &len);
  SV* file = Zest_newSVpvn("", 0);
  for (STRLEN i = 0; i < len; ++i) {
    if (name[i] == ':' && i + 1 < len && name[i + 1] == ':') {
      Zest_sv_catpvn(file, "/", 1);
      ++i;
    } else {
      Zest_sv_catpvn(file, name + i, 1);
    }
  }
  Zest_sv_catpvn(file, ".zm", 3);
  SvFLAGS(file) |= SVf_READONLY;
  static_cast<SVOP*>(kid)->op_sv = file;
  kid->op_private &= ~(OPpCONST_BARE | OPpCONST_STRICT);
  SvREFCNT_dec(sv);
  return Zest_ck_fun(o);
}

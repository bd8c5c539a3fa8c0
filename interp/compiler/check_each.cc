// The check routine of keys, values and each: the container is the
// operand, and an array selects the array forms of the three ops.
#include "compiler/check.h"
#include "compiler/grammar_support.h"
#include "compiler/op_build.h"

namespace {

// The array form of a hash op, or the op itself.
I32 array_form(I32 type) {
  switch (type) {
    case OP_KEYS: return OP_AKEYS;
    case OP_VALUES: return OP_AVALUES;
    case OP_EACH: return OP_AEACH;
    default: return type;
  }
}

}  // namespace

OP* Zest_ck_each(OP* o) {
  OP* kid = Zest_op_first(o);
  if (!kid) return o;
  switch (kid->op_type) {
    case OP_PADHV:
    case OP_RV2HV:
      break;
    case OP_PADAV:
    case OP_RV2AV: {
      I32 type = array_form(o->op_type);
      o->op_type = U16(type);
      o->op_ppaddr = ZS_ppaddr[type];
      break;
    }
    default:
      Zest_yyerror_fmt("Experimental %s on scalar is now forbidden", ZS_op_desc[o->op_type]);
      return o;
  }
  kid->op_flags |= OPf_REF;
  return o;
}

// The check routine of sort: recognises the common comparison blocks and
// threads a remaining block so that it runs apart from the list.
#include <cstring>

#include "compiler/op_build.h"
#include "runtime/pp_sort.h"
#include "values/gv.h"

namespace {

// The glob name of a package scalar op ($a as rv2sv of a glob constant or
// gvsv), or null.
const char* package_scalar_name(OP* o) {
  GV* gv = nullptr;
  if (o->op_type == OP_GVSV) {
    gv = reinterpret_cast<GV*>(static_cast<SVOP*>(o)->op_sv);
  } else if (o->op_type == OP_RV2SV) {
    OP* kid = Zest_op_first(o);
    if (kid && kid->op_type == OP_GV) gv = reinterpret_cast<GV*>(static_cast<SVOP*>(kid)->op_sv);
  }
  if (!gv || SvTYPE(gv) != SVt_PVGV || GvSTASH(gv) != ZS_curstash) return nullptr;
  return GvNAMELEN(gv) == 1 ? GvNAME(gv) : nullptr;
}

// The one expression of a block, skipping statement markers; null when
// the block holds more.
OP* only_expression(OP* block) {
  OP* found = nullptr;
  for (OP* kid = Zest_op_first(block); kid; kid = Zest_op_sibling(kid)) {
    if (kid->op_type == OP_NULL || kid->op_type == OP_NEXTSTATE || kid->op_type == OP_ENTER) continue;
    if (found) return nullptr;
    found = kid;
  }
  return found;
}

// `{ $a <=> $b }` and its relatives become private bits; true when done.
bool simplify(OP* sort, OP* block) {
  OP* cmp = only_expression(block);
  if (!cmp) return false;
  U8 bits;
  switch (cmp->op_type) {
    case OP_NCMP: bits = OPpSORT_NUMERIC; break;
    case OP_I_NCMP: bits = OPpSORT_NUMERIC | OPpSORT_INTEGER; break;
    case OP_SCMP: bits = 0; break;
    default: return false;
  }
  OP* left = Zest_op_first(cmp);
  OP* right = left ? Zest_op_sibling(left) : nullptr;
  if (!right) return false;
  const char* l = package_scalar_name(left);
  const char* r = package_scalar_name(right);
  if (!l || !r) return false;
  if (*l == 'b' && *r == 'a')
    bits |= OPpSORT_DESCEND;
  else if (!(*l == 'a' && *r == 'b'))
    return false;
  sort->op_private |= bits;
  return true;
}

}  // namespace

OP* Zest_ck_sort(OP* o) {
  if (!(o->op_flags & OPf_KIDS)) return o;
  OP* pushmark = Zest_op_first(o);
  if (o->op_flags & OPf_STACKED) {
    OP* wrapper = Zest_op_sibling(pushmark);
    OP* comparison = wrapper ? Zest_op_first(wrapper) : nullptr;
    if (comparison && (comparison->op_type == OP_SCOPE || comparison->op_type == OP_LEAVE)) {
      if (simplify(o, comparison)) {
        Zest_op_free(Zest_op_sibling_splice(o, pushmark, 1, nullptr));
        o->op_flags &= ~OPf_STACKED;
      } else {
        // The block runs inside the sort's own context, which undoes its
        // lexicals after each comparison: it needs no block record.
        if (comparison->op_type == OP_LEAVE) {
          OP* enter = Zest_op_first(comparison);
          if (enter && enter->op_type == OP_ENTER) Zest_op_null(enter);
          Zest_op_null(comparison);
        }
        // The block ends the run loop when it is done; the sort finds its
        // first op as the wrapper's successor, and the wrapper stays out of
        // the list's execution order.
        Zest_scalar(comparison);
        OP* start = Zest_op_linklist(comparison);
        comparison->op_next = nullptr;
        o->op_flags |= OPf_SPECIAL;
        OP* item = Zest_op_sibling(wrapper);
        o->op_next = pushmark;
        pushmark->op_next = item ? Zest_op_linklist(item) : o;
        for (; item; item = Zest_op_sibling(item)) {
          OP* next = Zest_op_sibling(item);
          item->op_next = next ? Zest_op_linklist(next) : o;
        }
        wrapper->op_next = start;
      }
    }
  }
  for (OP* kid = Zest_op_sibling(pushmark); kid; kid = Zest_op_sibling(kid))
    if (!(o->op_flags & OPf_SPECIAL) || kid != Zest_op_sibling(pushmark)) Zest_list(kid);
  return o;
}

#include "compiler/op_build.h"

#include "driver/util.h"
#include "values/sv.h"

namespace {

template <typename T>
T* alloc_op(I32 type, I32 flags) {
  T* o = static_cast<T*>(Zest_calloc(1, sizeof(T)));
  o->op_type = U16(type);
  o->op_ppaddr = ZS_ppaddr[type];
  o->op_flags = U8(flags);
  o->op_private = U8(flags >> 8);
  o->op_next = o;
  return o;
}

U32 op_class(const OP* o) { return (ZS_opargs[o->op_type] & OA_CLASS_MASK) >> OA_CLASS_SHIFT; }

}  // namespace

OP* Zest_newSVOP(I32 type, I32 flags, SV* sv) {
  SVOP* o = alloc_op<SVOP>(type, flags);
  o->op_sv = sv;
  return o;
}

OP* Zest_newLISTOP(I32 type, I32 flags, OP* first, OP* last) {
  LISTOP* o = alloc_op<LISTOP>(type, flags);
  if (first) {
    o->op_flags |= OPf_KIDS;
    o->op_first = first;
    if (!last) last = first;
    if (first != last) {
      first->op_sibparent = last;
      first->op_moresib = 1;
    }
    o->op_last = last;
    last->op_sibparent = o;
    last->op_moresib = 0;
  }
  return o;
}

OP* Zest_op_append_elem(I32 type, OP* list, OP* op) {
  if (!list) return op;
  if (!op) return list;
  if (list->op_type != type) return Zest_newLISTOP(type, 0, list, op);
  LISTOP* l = static_cast<LISTOP*>(list);
  if (!l->op_first) {
    l->op_first = op;
    l->op_flags |= OPf_KIDS;
  } else {
    l->op_last->op_sibparent = op;
    l->op_last->op_moresib = 1;
  }
  l->op_last = op;
  op->op_sibparent = l;
  op->op_moresib = 0;
  return l;
}

void Zest_op_free(OP* op) {
  // Children are freed before their parent by walking down to the first
  // childless op, freeing it and stepping to its sibling or parent.
  OP* o = op;
  while (o) {
    OP* kid = Zest_op_first(o);
    if (kid) {
      static_cast<UNOP*>(o)->op_first = nullptr;
      o->op_flags &= ~OPf_KIDS;
      o = kid;
      continue;
    }
    OP* next = (o == op) ? nullptr : o->op_sibparent;
    if (op_class(o) == OA_SVOP) SvREFCNT_dec(static_cast<SVOP*>(o)->op_sv);
    Zest_mfree(o);
    o = next;
  }
}

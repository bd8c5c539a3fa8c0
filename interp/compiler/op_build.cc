// Op allocation, the generic constructors, list building and threading.
#include "compiler/op_build.h"

#include <cstddef>
#include <cstring>

#include "compiler/pad.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "values/sv.h"

// integerize reads HINT_INTEGER from here, so the hints in force when an op is constructed decide
// whether it gets the integer variant.
U32 ZS_hints = 0;
U32 ZS_error_count = 0;

namespace {

// Maps an op class code to the byte size of the struct that class uses. Classes that may be a base
// op or a unop get UNOP room, PMOP gets a LISTOP plus six pointer slots, and unknown codes get a
// bare OP.
size_t class_size(U32 klass) {
  switch (klass) {
    case OA_UNOP:
    case OA_BASEOP_OR_UNOP:
    case OA_FILESTATOP:
    case OA_LOOPEXOP:
      return sizeof(UNOP);
    case OA_BINOP:
      return sizeof(BINOP);
    case OA_LOGOP:
      return sizeof(LOGOP);
    case OA_LISTOP:
      return sizeof(LISTOP);
    case OA_SVOP:
    case OA_PADOP:
    case OA_PVOP_OR_SVOP:
      return sizeof(SVOP);
    case OA_LOOP:
      return sizeof(LOOP);
    case OA_COP:
      return sizeof(COP);
    case OA_METHOP:
      return sizeof(METHOP);
    case OA_UNOP_AUX:
      return sizeof(UNOP_AUX);
    case OA_PMOP:
      return sizeof(LISTOP) + 6 * sizeof(void*);
    default:
      return sizeof(OP);
  }
}

// Ops of compilations in progress are kept on a list, so that a
// compilation that fails (or dies) frees every op it made, including those
// still held only by the parser.  A finished tree leaves the list.
struct OpHeader {
  // The prev/next links form a doubly linked list whose head is pending_ops. `listed` lets unlist
  // run twice harmlessly.
  OpHeader* prev;
  OpHeader* next;
  bool listed;
  // Aligned to max_align_t so the OP placed after the header is suitably aligned for any op
  // struct.
  alignas(alignof(std::max_align_t)) char op[];
};
// Head of the list of unsettled ops; the newest op is first.
OpHeader* pending_ops;

// Inverse of `h->op`; valid only for ops that came from Zest_op_alloc.
OpHeader* header_of(OP* o) { return reinterpret_cast<OpHeader*>(reinterpret_cast<char*>(o) - offsetof(OpHeader, op)); }

void unlist(OpHeader* h) {
  if (!h->listed) return;
  if (h->prev)
    h->prev->next = h->next;
  else
    pending_ops = h->next;
  if (h->next) h->next->prev = h->prev;
  h->prev = h->next = nullptr;
  h->listed = false;
}

}  // namespace

// Every op gets room for the largest layout its class may take, so that
// retyping (a list becoming a `leave`, a null keeping its children) stays
// within the allocation.
OP* Zest_op_alloc(size_t size, I32 type, I32 flags) {
  // The class code is bits 8-11 of the type's argument word. After the three comparisons below,
  // size is the largest of the request, the class layout, sizeof(LOOP) and sizeof(COP). For
  // example, a BINOP built with sizeof(BINOP) still gets at least sizeof(LOOP) bytes.
  size_t klass_size = class_size((ZS_opargs[type] & OA_CLASS_MASK) >> OA_CLASS_SHIFT);
  if (size < klass_size) size = klass_size;
  if (size < sizeof(LOOP)) size = sizeof(LOOP);
  if (size < sizeof(COP)) size = sizeof(COP);
  // Zeroed memory leaves op_next, op_targ and the child links null, which finish and
  // Zest_op_linklist test.
  OpHeader* h = static_cast<OpHeader*>(Zest_calloc(1, sizeof(OpHeader) + size));
  h->next = pending_ops;
  if (pending_ops) pending_ops->prev = h;
  pending_ops = h;
  h->listed = true;
  OP* o = reinterpret_cast<OP*>(h->op);
  o->op_type = U16(type);
  o->op_ppaddr = ZS_ppaddr[type];
  // The low byte of flags goes to op_flags and the next byte to op_private; flags 0x0140 gives
  // op_flags 0x40 and op_private 0x01.
  o->op_flags = U8(flags);
  o->op_private = U8(flags >> 8);
  return o;
}

// Preorder walk with no stack. A last sibling's op_sibparent is its parent, so climbing through it
// finds the next unvisited sibling. The walk stops on returning to root, so root's own siblings
// are not settled.
void Zest_op_settle(OP* root) {
  // Every op of a finished tree is reachable from its root.
  OP* o = root;
  while (o) {
    unlist(header_of(o));
    if (OP* kid = Zest_op_first(o)) {
      o = kid;
      continue;
    }
    while (o && o != root && !Zest_op_sibling(o)) o = o->op_sibparent;
    if (!o || o == root) break;
    o = Zest_op_sibling(o);
  }
}

namespace {
void free_contents(OP* o);
}

// Each op is on the list by itself, so no tree walk is needed; ops are released newest first, each
// with what it owns.
void Zest_op_free_pending() {
  while (pending_ops) {
    OpHeader* h = pending_ops;
    unlist(h);
    free_contents(reinterpret_cast<OP*>(h->op));
    Zest_mfree(h);
  }
}

namespace {

OP* alloc_op(size_t size, I32 type, I32 flags) { return Zest_op_alloc(size, type, flags); }

// op_moresib 0 means op_sibparent holds the parent rather than a sibling.
void set_last_sibling(OP* kid, OP* parent) {
  kid->op_moresib = 0;
  kid->op_sibparent = parent;
}

void set_sibling(OP* kid, OP* sib) {
  kid->op_moresib = 1;
  kid->op_sibparent = sib;
}

// The type's check routine may rewrite the op or return a different one.
OP* check(OP* o) { return ZS_check[o->op_type](o); }

// The steps every constructor ends with: the type's fixed scalar context,
// its target, the integer variant, and folding.
OP* std_init(OP* o) {
  U32 args = ZS_opargs[o->op_type];
  // OA_RETSCALAR types always get scalar context. A target is allocated only when check has not
  // already set one.
  if (args & OA_RETSCALAR) Zest_scalar(o);
  if ((args & OA_TARGET) && !o->op_targ) o->op_targ = Zest_pad_alloc(o->op_type, PAD_TMP);
  return o;
}

OP* integerize(OP* o) {
  // The integer variant is taken to be the next type number. For example, a type with OA_OTHERINT
  // under HINT_INTEGER becomes type + 1, with that type's ppaddr.
  if ((ZS_opargs[o->op_type] & OA_OTHERINT) && (ZS_hints & HINT_INTEGER)) {
    o->op_type = U16(o->op_type + 1);
    o->op_ppaddr = ZS_ppaddr[o->op_type];
  }
  // A negated constant loses OPpCONST_STRICT.
  if (o->op_type == OP_NEGATE) {
    OP* kid = Zest_op_first(o);
    if (kid && kid->op_type == OP_CONST) kid->op_private &= ~OPpCONST_STRICT;
  }
  return o;
}

OP* finish(OP* o) {
  o = check(o);
  // An op whose op_next is already set skips the scalar, target, integer and folding steps. This
  // includes the ops that newSVOP and newPVOP thread to themselves before calling finish.
  if (o->op_next) return o;
  return Zest_fold_constants(integerize(std_init(o)));
}

// Wraps the children of a op whose type needs a mark in a list led by a
// pushmark.
OP* force_list(OP* o) {
  // An existing OP_LIST is reused; anything else is wrapped in a new list, which brings its
  // pushmark. The list op itself is then nulled, so only the mark and the children run.
  if (!o || o->op_type != OP_LIST) o = Zest_newLISTOP(OP_LIST, 0, o, nullptr);
  Zest_op_null(o);
  return o;
}

}  // namespace

OP* Zest_newOP(I32 type, I32 flags) {
  OP* o = alloc_op(sizeof(OP), type, flags);
  // Threading the leaf to itself marks it as already linked for Zest_op_linklist.
  o->op_next = o;
  if (ZS_opargs[type] & OA_RETSCALAR) Zest_scalar(o);
  if (ZS_opargs[type] & OA_TARGET) o->op_targ = Zest_pad_alloc(type, PAD_TMP);
  return check(o);
}

OP* Zest_newUNOP(I32 type, I32 flags, OP* first) {
  // An absent operand becomes a stub. Types flagged OA_MARK get their operand wrapped behind a
  // pushmark.
  if (!first) first = Zest_newOP(OP_STUB, 0);
  if (ZS_opargs[type] & OA_MARK) first = force_list(first);
  UNOP* o = static_cast<UNOP*>(alloc_op(sizeof(UNOP), type, flags));
  o->op_first = first;
  o->op_flags |= OPf_KIDS;
  // Records one argument in the low bits of op_private (OPpARG1_MASK).
  o->op_private |= 1;
  set_last_sibling(first, o);
  return finish(o);
}

OP* Zest_newBINOP(I32 type, I32 flags, OP* first, OP* last) {
  if (!first) first = Zest_newOP(OP_NULL, 0);
  BINOP* o = static_cast<BINOP*>(alloc_op(sizeof(BINOP), type, flags));
  o->op_first = first;
  o->op_flags |= OPf_KIDS;
  // With one operand, op_last is op_first and op_private counts 1. With two, first is linked to
  // last and op_private counts 2.
  if (!last) {
    last = first;
    o->op_private |= 1;
  } else {
    o->op_private |= 2;
    set_sibling(first, last);
  }
  o->op_last = last;
  set_last_sibling(last, o);
  return finish(o);
}

OP* Zest_newLISTOP(I32 type, I32 flags, OP* first, OP* last) {
  LISTOP* o = static_cast<LISTOP*>(alloc_op(sizeof(LISTOP), type, flags));
  // A lone first is also last. Two operands are linked as siblings, with first pointing at last.
  if (first && !last) last = first;
  if (first != last) set_sibling(first, last);
  // OP_LIST always leads with a pushmark; with no operands the mark is the only child and also the
  // last.
  if (type == OP_LIST) {
    OP* mark = Zest_newOP(OP_PUSHMARK, 0);
    if (first) {
      set_sibling(mark, first);
    } else {
      last = mark;
    }
    first = mark;
  }
  if (first) {
    if (!last) last = first;
    o->op_flags |= OPf_KIDS;
    o->op_first = first;
    o->op_last = last;
    set_last_sibling(last, o);
  }
  // Only the check routine runs here: no target, integer variant or folding.
  return check(o);
}

OP* Zest_newSVOP(I32 type, I32 flags, SV* sv) {
  SVOP* o = static_cast<SVOP*>(alloc_op(sizeof(SVOP), type, flags));
  o->op_sv = sv;
  o->op_next = o;
  return finish(o);
}

// The op owns the added count; free_contents releases it for OP_GV.
OP* Zest_newGVOP(I32 type, I32 flags, GV* gv) { return Zest_newSVOP(type, flags, SvREFCNT_inc(gv)); }

OP* Zest_newPVOP(I32 type, I32 flags, char* pv) {
  PVOP* o = static_cast<PVOP*>(alloc_op(sizeof(PVOP), type, flags));
  o->op_pv = pv;
  o->op_next = o;
  return finish(o);
}

// The empty list is a stub op.
OP* Zest_newNULLLIST() { return Zest_newOP(OP_STUB, 0); }

OP* Zest_newANONLIST(OP* list) { return Zest_op_convert_list(OP_ANONLIST, OPf_SPECIAL, list); }
OP* Zest_newANONHASH(OP* list) { return Zest_op_convert_list(OP_ANONHASH, OPf_SPECIAL, list); }

// ---------------------------------------------------------------------------
// Lists

OP* Zest_op_append_elem(I32 type, OP* list, OP* op) {
  if (!list) return op;
  if (!op) return list;
  // A list of another type is not extended; both operands become the two children of a new list op
  // of `type`.
  if (list->op_type != type) return Zest_newLISTOP(type, 0, list, op);
  LISTOP* l = static_cast<LISTOP*>(list);
  // Inserting after op_last with nothing deleted appends.
  Zest_op_sibling_splice(l, l->op_last, 0, op);
  return l;
}

OP* Zest_op_prepend_elem(I32 type, OP* op, OP* list) {
  if (!op) return list;
  if (!list) return op;
  if (list->op_type == type) {
    // A list that already starts with its mark keeps the mark first.
    OP* first = Zest_op_first(list);
    // A null start makes the splice insert at the front.
    Zest_op_sibling_splice(list, first && first->op_type == OP_PUSHMARK ? first : nullptr, 0, op);
    return list;
  }
  return Zest_newLISTOP(type, 0, op, list);
}

OP* Zest_op_append_list(I32 type, OP* first, OP* last) {
  if (!first) return last;
  if (!last) return first;
  // If first is not a list of `type`, it is prepended to last; if last is not, it is appended to
  // first.
  if (first->op_type != type) return Zest_op_prepend_elem(type, first, last);
  if (last->op_type != type) return Zest_op_append_elem(type, first, last);
  // Both are lists of `type`: move the children of `last` over.
  OP* kids = Zest_op_sibling_splice(last, nullptr, -1, nullptr);
  LISTOP* l = static_cast<LISTOP*>(first);
  Zest_op_sibling_splice(l, l->op_last, 0, kids);
  Zest_op_free(last);
  return first;
}

OP* Zest_op_convert_list(I32 type, I32 flags, OP* o) {
  // An existing list keeps its children but loses its context bits.
  if (!o || o->op_type != OP_LIST)
    o = Zest_newLISTOP(OP_LIST, 0, o, nullptr);
  else
    o->op_flags &= ~OPf_WANT;
  // Types that do not use a mark null the pushmark, leaving it in place.
  if (!(ZS_opargs[type] & OA_MARK)) Zest_op_null(static_cast<LISTOP*>(o)->op_first);
  o->op_type = U16(type);
  o->op_ppaddr = ZS_ppaddr[type];
  o->op_flags |= U8(flags);
  o = check(o);
  // If check turned the op into another type, it is returned without folding.
  if (o->op_type != type) return o;
  return Zest_fold_constants(integerize(std_init(o)));
}

// Removes up to del_count siblings after start (or from the first child when start is null; a
// negative count removes all the rest), then inserts the chain `insert` there. It returns the
// removed chain, whose last op's parent link is null. Example: children A B C, start A, count 1,
// insert X gives A X C and returns B.
OP* Zest_op_sibling_splice(OP* parent, OP* start, int del_count, OP* insert) {
  if (!parent && !start) Zest_croak("%s", "panic: op_sibling_splice(): NULL parent");
  UNOP* p = static_cast<UNOP*>(parent);
  OP* first = start ? Zest_op_sibling(start) : Zest_op_first(parent);
  OP* removed = nullptr;
  OP* last_removed = nullptr;
  OP* rest = first;
  while (del_count && rest) {
    if (!removed) removed = rest;
    last_removed = rest;
    rest = Zest_op_sibling(rest);
    --del_count;
  }
  if (last_removed) set_last_sibling(last_removed, nullptr);
  OP* last_ins = insert;
  if (insert)
    while (Zest_op_sibling(last_ins)) last_ins = Zest_op_sibling(last_ins);
  OP* after_start = insert ? insert : rest;
  if (start) {
    if (after_start)
      set_sibling(start, after_start);
    else
      set_last_sibling(start, parent);
  } else {
    p->op_first = after_start;
  }
  if (insert) {
    if (rest)
      set_sibling(last_ins, rest);
    else
      set_last_sibling(last_ins, parent);
  }
  if (!rest) {
    OP* last = insert ? last_ins : start;
    U32 klass = Zest_op_class(parent);
    // BINOP and LISTOP both place op_last right after op_first, so the BINOP cast serves all four
    // classes.
    if (klass == OA_BINOP || klass == OA_LISTOP || klass == OA_LOOP || klass == OA_PMOP)
      static_cast<BINOP*>(parent)->op_last = last;
  }
  // OPf_KIDS follows whether any child remains after the splice.
  if (p->op_first)
    parent->op_flags |= OPf_KIDS;
  else
    parent->op_flags &= ~OPf_KIDS;
  return removed;
}

// ---------------------------------------------------------------------------
// Threading, nulling, freeing

OP* Zest_op_linklist(OP* o) {
  // An op already threaded returns its stored start. Otherwise the order is postorder: each
  // child's subtree runs in sibling order, then the op itself. For a binop with leaves A and B, A
  // runs, then B, then the op, and A is returned.
  if (o->op_next) return o->op_next;
  OP* first = Zest_op_first(o);
  if (!first) {
    o->op_next = o;
    return o;
  }
  o->op_next = Zest_op_linklist(first);
  for (OP* kid = first;;) {
    OP* sib = Zest_op_sibling(kid);
    if (!sib) {
      kid->op_next = o;
      break;
    }
    kid->op_next = Zest_op_linklist(sib);
    kid = sib;
  }
  return o->op_next;
}

void Zest_op_null(OP* o) {
  // Nulling twice does nothing. The op keeps its children and its place in the tree.
  if (o->op_type == OP_NULL) return;
  if (Zest_op_class(o) == OA_SVOP || Zest_op_class(o) == OA_PVOP_OR_SVOP) {
    if (o->op_type == OP_CONST || o->op_type == OP_GV || o->op_type == OP_GVSV || o->op_type == OP_ANONCODE) {
      SvREFCNT_dec(static_cast<SVOP*>(o)->op_sv);
      static_cast<SVOP*>(o)->op_sv = nullptr;
    }
  }
  if (Zest_op_class(o) == OA_COP) {
    Zest_mfree(static_cast<COP*>(o)->cop_label);
    static_cast<COP*>(o)->cop_label = nullptr;
  }
  // The former type is kept in op_targ.
  o->op_targ = o->op_type;
  o->op_type = OP_NULL;
  o->op_ppaddr = ZS_ppaddr[OP_NULL];
}

namespace {

void free_contents(OP* o) {
  I32 type = o->op_type == OP_NULL ? I32(o->op_targ) : I32(o->op_type);
  // A nulled op owns nothing here, since Zest_op_null released its value or label.
  if (o->op_type == OP_NULL) return;
  switch (type) {
    case OP_CONST:
    case OP_GV:
    case OP_GVSV:
    case OP_ANONCODE:
      SvREFCNT_dec(static_cast<SVOP*>(o)->op_sv);
      break;
    case OP_METHOD_NAMED:
    case OP_METHOD_SUPER:
    case OP_METHOD_REDIR:
    case OP_METHOD_REDIR_SUPER:
      SvREFCNT_dec(static_cast<METHOP*>(o)->op_meth_sv);
      SvREFCNT_dec(static_cast<METHOP*>(o)->op_rclass_sv);
      break;
    case OP_NEXTSTATE:
    case OP_DBSTATE:
      Zest_mfree(static_cast<COP*>(o)->cop_label);
      break;
    case OP_LAST:
    case OP_NEXT:
    case OP_REDO:
    case OP_DUMP:
    case OP_GOTO:
      // A constant label; with children the operand is an expression.
      if (!(o->op_flags & OPf_KIDS)) Zest_mfree(static_cast<PVOP*>(o)->op_pv);
      break;
    default:
      break;
  }
}

}  // namespace

void Zest_op_free(OP* op) {
  // Children are freed before their parent by walking down to the first
  // childless op, freeing it and stepping to its sibling or parent.
  OP* o = op;
  while (o) {
    OP* kid = Zest_op_first(o);
    if (kid) {
      // The child is detached before the walk descends, so when the walk returns to this op it
      // looks childless and is freed.
      static_cast<UNOP*>(o)->op_first = nullptr;
      o->op_flags &= ~OPf_KIDS;
      o = kid;
      continue;
    }
    // For a non-last op, op_sibparent leads to its sibling; for the last op, it leads to the
    // parent. The walk stops after the root.
    OP* next = (o == op) ? nullptr : o->op_sibparent;
    // Static ops are stepped past, not freed.
    if (o->op_static) {
      o = next;
      continue;
    }
    free_contents(o);
    OpHeader* h = header_of(o);
    unlist(h);
    Zest_mfree(h);
    o = next;
  }
}

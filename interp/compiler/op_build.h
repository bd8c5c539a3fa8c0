// The op constructors the lexer needs for the terms it builds itself:
// constants and the list of `qw`.  Ops come from the general allocator
// (op slabs come with the constructors of whole programs).
#pragma once

#include "compiler/opcodes.h"

// A value op of `type` owning one count of `sv`.
OP* Zest_newSVOP(I32 type, I32 flags, SV* sv);
// A list op of `type` over `first` (and its siblings), or empty.
OP* Zest_newLISTOP(I32 type, I32 flags, OP* first, OP* last);
// Appends `op` as the last child of `list` (a list op of `type`, made when
// `list` is null or of another type).  A null operand returns the other.
OP* Zest_op_append_elem(I32 type, OP* list, OP* op);
// Frees an op tree without recursion depth beyond the tree's height.
void Zest_op_free(OP* op);

// The children of an op, for walking a tree.
inline OP* Zest_op_first(OP* o) { return (o->op_flags & OPf_KIDS) ? static_cast<UNOP*>(o)->op_first : nullptr; }
inline OP* Zest_op_sibling(OP* o) { return o->op_moresib ? o->op_sibparent : nullptr; }

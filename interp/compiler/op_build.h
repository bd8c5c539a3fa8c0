// The op constructors: each builds an op, runs the type's check routine,
// applies the context the type always has, allocates its target and folds
// constants.  The grammar's reductions and the lexer call them.
#pragma once

#include "compiler/opcodes.h"

// Compile-time hints of the code being compiled (HINT_* bits).
extern U32 ZS_hints;
// Set once a compile error was reported: no more folding or context work.
extern U32 ZS_error_count;

// A zero-filled op of `type` with room for any layout, on the list of
// the compilation in progress.
OP* Zest_op_alloc(size_t size, I32 type, I32 flags);
// Takes a finished tree off that list: it now belongs to its sub.
void Zest_op_settle(OP* root);
// Frees every op still on the list (a failed compilation).
void Zest_op_free_pending();

OP* Zest_newOP(I32 type, I32 flags);
OP* Zest_newUNOP(I32 type, I32 flags, OP* first);
OP* Zest_newBINOP(I32 type, I32 flags, OP* first, OP* last);
OP* Zest_newLISTOP(I32 type, I32 flags, OP* first, OP* last);
OP* Zest_newLOGOP(I32 type, I32 flags, OP* first, OP* other);
OP* Zest_newCONDOP(I32 flags, OP* cond, OP* true_op, OP* false_op);
// A value op of `type` owning one count of `sv`.
OP* Zest_newSVOP(I32 type, I32 flags, SV* sv);
// A glob op holding a counted reference to `gv`.
OP* Zest_newGVOP(I32 type, I32 flags, GV* gv);
OP* Zest_newPVOP(I32 type, I32 flags, char* pv);
OP* Zest_newNULLLIST();
OP* Zest_newANONLIST(OP* list);
OP* Zest_newANONHASH(OP* list);

// Appends `op` as the last child of `list` (a list op of `type`, made when
// `list` is null or of another type).  A null operand returns the other.
OP* Zest_op_append_elem(I32 type, OP* list, OP* op);
OP* Zest_op_prepend_elem(I32 type, OP* op, OP* list);
OP* Zest_op_append_list(I32 type, OP* first, OP* last);
OP* Zest_op_convert_list(I32 type, I32 flags, OP* op);
OP* Zest_op_sibling_splice(OP* parent, OP* start, int del_count, OP* insert);
// Threads op_next through a subtree; returns the first op to run.
OP* Zest_op_linklist(OP* o);
void Zest_op_null(OP* o);
// Frees an op tree without recursion depth beyond the tree's height.
void Zest_op_free(OP* op);
// Runs a foldable op over constant operands at compile time.
OP* Zest_fold_constants(OP* o);

// Context.
OP* Zest_scalar(OP* o);
OP* Zest_list(OP* o);
OP* Zest_scalarvoid(OP* o);
OP* Zest_op_contextualize(OP* o, I32 context);
OP* Zest_op_lvalue_flags(OP* o, I32 type, U32 flags);
inline OP* Zest_op_lvalue(OP* o, I32 type) { return Zest_op_lvalue_flags(o, type, 0); }
OP* Zest_sawparens(OP* o);

// Statements, blocks and programs.
OP* Zest_newSTATEOP(I32 flags, char* label, OP* o);
OP* Zest_newASSIGNOP(I32 flags, OP* left, I32 optype, OP* right);
// A loop over `block` while `expr` is true (no `expr`: a block run
// once); `loop` is the entering op (null: an `enterloop` is made).
OP* Zest_newWHILEOP(I32 flags, OP* loop, OP* expr, OP* block, OP* cont, bool has_my);
// foreach: `sv` the loop variable (null: $_), `expr` the list.
OP* Zest_newFOROP(I32 flags, OP* sv, OP* expr, OP* block, OP* cont);
OP* Zest_newRANGE(I32 flags, OP* left, OP* right);
OP* Zest_newLOOPOP(I32 flags, OP* expr, OP* block);
OP* Zest_newLOOPEX(I32 type, OP* label);
OP* Zest_invert(OP* o);
I32 Zest_block_start(bool full);
// `package NAME`: later names and statements belong to the package named
// by the constant `name` (freed) until the enclosing block ends.
void Zest_package(OP* name);
OP* Zest_block_end(I32 floor, OP* seq);
OP* Zest_op_scope(OP* o);
void Zest_newPROG(OP* o);

// Variables named in the source: lexicals from the pad, the others
// through their package's glob.
OP* Zest_newSVREF(OP* o);
OP* Zest_newAVREF(OP* o);
OP* Zest_newHVREF(OP* o);
OP* Zest_newGVREF(I32 type, OP* o);
// A slice (`type` aslice, hslice, kvaslice or kvhslice) of the array or
// hash op `source` by the list `subscripts`.
OP* Zest_new_slice(I32 type, OP* source, OP* subscripts);
// `(list)[subscripts]`; a null list is the empty list.
OP* Zest_newSLICEOP(I32 flags, OP* subscripts, OP* list);
// `my`/`our`/`state` applied to a declared variable or list.
OP* Zest_localize(OP* o, bool lex);

// The children of an op, for walking a tree.
inline OP* Zest_op_first(OP* o) { return (o->op_flags & OPf_KIDS) ? static_cast<UNOP*>(o)->op_first : nullptr; }
inline OP* Zest_op_sibling(OP* o) { return o->op_moresib ? o->op_sibparent : nullptr; }
inline U32 Zest_op_class(const OP* o) { return (ZS_opargs[o->op_type] & OA_CLASS_MASK) >> OA_CLASS_SHIFT; }

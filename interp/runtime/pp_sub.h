// Calling subs and returning from them: the SUB context record, the call
// and return ops, and the entry points through which native code calls
// script code.
#pragma once

#include "runtime/pp.h"
#include "values/cv.h"

struct PADLIST;

// Flags of Zest_call_sv (the low two bits are a want value; 0 is scalar).
constexpr I32 CALL_WANT = 0x3;
constexpr I32 CALL_DISCARD = 0x4;
constexpr I32 CALL_EVAL = 0x8;
constexpr I32 CALL_NOARGS = 0x10;
constexpr I32 CALL_KEEPERR = 0x20;
constexpr I32 CALL_NODEBUG = 0x40;
constexpr I32 CALL_METHOD = 0x80;
constexpr I32 CALL_FAKINGEVAL = 0x100;
constexpr I32 CALL_METHOD_NAMED = 0x1000;

// entersub private bits.
enum : U8 {
  OPpENTERSUB_INARGS = 0x01,
  OPpENTERSUB_STRICT = 0x02,
  OPpENTERSUB_DEREF = 0x30,
  OPpENTERSUB_DB = 0x40,
  OPpENTERSUB_LVAL = 0x80,
  OPpENTERSUB_LVAL_MASK = 0x81,
};

// The SUB part of a context record.
struct SubFrame {
  OP* retop;         // op after the call
  AV* prevcomppad;   // the caller's pad
  CV* cv;            // the running sub (one reference)
  AV* savearray;     // the caller's @_ (with CXF_HASARGS)
  I32 olddepth;      // the sub's depth before this call
};
static_assert(sizeof(SubFrame) <= sizeof(Context::cx_u), "the SUB part fits the context record");
inline SubFrame* Zest_cx_sub(Context* cx) { return reinterpret_cast<SubFrame*>(cx->cx_u); }

// The array `@_` names while a sub runs (the caller's while it does not
// set up its own).
extern AV* ZS_defav;

// Restores what a SUB frame changed (@_, pad, depth) without popping the
// record: used by leavesub and by unwinding through a sub.
void Zest_cx_popsub(Context* cx);
// Empties a sub's @_ at exit: cleared in place, or replaced by a fresh
// array when `abandon` is set or someone else still holds it.
void Zest_clear_defarray(AV* av, bool abandon);
// The pad of `cv` for recursion depth `depth` (made on first use).
AV* Zest_pad_for_depth(CV* cv, I32 depth);
// Gives the deep-recursion warning for `cv`.
void Zest_sub_crush_depth(CV* cv);
// The frame `count` sub levels up, or null.
Context* Zest_caller_cx(I32 count, Context** out_db_frame);

// The lvalue bits (OPpENTERSUB_LVAL_MASK) of the innermost sub frame when
// its sub is an lvalue sub, else 0; was_: of the sub frame below it.
U8 Zest_is_lvalue_sub();
U8 Zest_was_lvalue_sub();

// Calls `sv` (a code value or a reference to one) with the arguments above
// the caller's mark; returns the number of results left on the stack.
I32 Zest_call_sv(SV* sv, I32 flags);
// Calls the method `name` on the first argument (CALL_METHOD added).
I32 Zest_call_method(const char* name, I32 flags);

OP* Zest_pp_entersub();
OP* Zest_pp_leavesub();
OP* Zest_pp_leavesublv();
OP* Zest_pp_return();
OP* Zest_pp_wantarray();
OP* Zest_pp_caller();
OP* Zest_pp_goto();
// goto LABEL: unwinds to the frame whose code holds the statement
// labelled `label` and returns that statement (with the loop ops, which
// share the label comparison).
OP* Zest_goto_label(const char* label, STRLEN len, bool utf8);

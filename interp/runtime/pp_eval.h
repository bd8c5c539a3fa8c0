// eval BLOCK, eval STRING, require and do FILE: the EVAL context record,
// the unwinding of a fatal error to the innermost eval, the catching jump
// levels that restart the run loop at an eval's exit, and the entries
// through which native code evaluates text or loads a module.
#pragma once

#include "driver/jmpenv.h"
#include "runtime/pp.h"
#include "values/cv.h"

// The EVAL part of a context record.
struct EvalFrame {
  OP* retop;             // where to continue after the eval
  SV* namesv;            // require/do FILE: the file name (owned), else null
  OP* old_eval_root;     // ZS_eval_root of the code around the eval
  SV* cur_text;          // the source text of an eval STRING (owned), or null
  CV* cv;                // the code compiled for an eval STRING or a file (owned)
  JMPENV* cur_top_env;   // the jump level that restarts the run loop for it
};
static_assert(sizeof(EvalFrame) <= sizeof(Context::cx_u), "the EVAL part fits the context record");
inline EvalFrame* Zest_cx_eval(Context* cx) { return reinterpret_cast<EvalFrame*>(cx->cx_u); }
// The op type that made an EVAL context (kept above the saved eval state).
inline unsigned Zest_cx_eval_optype(const Context* cx) { return cx->blk_u16 >> 7; }

// The root of the running eval's op tree (null outside string evals).
extern OP* ZS_eval_root;
// Numbers string evals, from 1, for their "(eval N)" names.
extern U32 ZS_evalseq;

// $@, created when missing.
SV* Zest_errsv();
// Empties $@ (a read-only one is replaced by a fresh string).
void Zest_clear_errsv();

// Pushes an EVAL context for eval BLOCK or an internal eval (CALL_KEEPERR
// keeps $@ and turns errors into "(in cleanup)" warnings).
Context* Zest_create_eval_scope(OP* retop, U8 gimme, I32 flags);
// Pops the innermost (EVAL) context without touching $@.
void Zest_delete_eval_scope();
// Restores what an EVAL context changed, without popping the record.
void Zest_cx_popeval(Context* cx);

// Unwinds to the innermost eval, sets $@ and restarts the run loop at the
// eval's exit; returns only when no eval is active.
void Zest_unwind_to_eval(SV* exception);

// Marks the current jump level: an eval entered below it pushes a level of
// its own.  Returns the previous setting for Zest_restore_mustcatch.
bool Zest_set_mustcatch();
void Zest_restore_mustcatch(bool old);

// Runs an internal eval around `run` (with `arg`) on a jump level of its
// own: returns true when it finished, false when an exception was caught
// (the EVAL context made by the caller is gone then).  Used by the calls
// with CALL_EVAL.
bool Zest_run_protected(void (*run)(void*), void* arg);

// Compiles and runs the text of `sv` as an eval STRING; the number of
// results left on the stack above the caller's position.
I32 Zest_eval_sv(SV* sv, I32 flags);
// Zest_eval_sv on `text` in scalar want: the result value; with
// `croak_on_error` a true $@ afterwards is thrown again.
SV* Zest_eval_pv(const char* text, bool croak_on_error);
// `require NAME` from native code (the compiler's `use`).
void Zest_require_pv(const char* name);
// Loads a module by its package name (Foo::Bar → Foo/Bar.zm).
void Zest_load_module(const char* package);

OP* Zest_pp_entertry();
OP* Zest_pp_leavetry();
OP* Zest_pp_entereval();
OP* Zest_pp_leaveeval();
OP* Zest_pp_require();

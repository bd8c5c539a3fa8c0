// Defining subs: compiling a body into its own code value with its own
// pad, and installing it under its name.
#pragma once

#include "compiler/op_build.h"
#include "values/cv.h"

// Starts compiling a sub (or a format): saves the compiling sub and its
// pad state, and makes a new code value current.  Returns the save-stack
// floor that Zest_newATTRSUB leaves back to.
I32 Zest_start_subparse(bool is_format, U32 flags);
// Finishes the sub begun at `floor`: its body becomes the op tree (null
// for a forward declaration) and the sub is installed under the name
// held by the constant `name` (freed).  Returns the sub, or null.
CV* Zest_newATTRSUB(I32 floor, OP* name, OP* proto, OP* attrs, OP* block);
// Finishes an anonymous sub begun at `floor`: an op that makes a
// reference to it when it runs (to a fresh closure when the body uses
// lexicals of the subs around it).
OP* Zest_newANONATTRSUB(I32 floor, OP* proto, OP* attrs, OP* block);
// A call of a sub named by `cvref` (a glob or code reference op) with the
// argument list `args`.
// A call of a sub named by a bareword whose sub has a prototype gets its
// arguments shaped by it (unless `ampersand`): `$` and `_` take one in
// scalar context (`_` defaults to $_), `\@` and friends a reference,
// `@`/`%` the rest; too many or too few is a compile error.
OP* Zest_new_call(OP* args, OP* cvref, bool ampersand);
// The value of a constant sub (`sub NAME () { CONSTANT }`), or null.
SV* Zest_sub_constant(CV* cv);
OP* Zest_newCVREF(I32 flags, OP* o);
// `&name;` and `&$code;`: a call that passes the caller's @_ on.
OP* Zest_new_ampersand_call(OP* cvref);
// As the operand of `\`, `defined` and `exists`, `&name` names the sub
// rather than calling it: such a call gives way to its sub lookup.
OP* Zest_sub_operand(OP* o);
// A method call `invocant->method(args)`: `method` is the constant name
// (`meth`, `SUPER::meth`, `Class::meth`, `Class::SUPER::meth`) or an
// expression giving a name or a code reference.
OP* Zest_new_method_call(OP* invocant, OP* method, OP* args);
// A method op: the named forms own `name` (and `redirect`, the class of
// a qualified name); OP_METHOD takes the expression `dynamic`.
OP* Zest_newMETHOP_named(I32 type, I32 flags, SV* name, SV* redirect);
OP* Zest_newMETHOP(I32 type, I32 flags, OP* dynamic);

// `use`/`no` (`is_use`): a BEGIN block begun at `floor` that loads the
// module named by the bareword `name`, checks `version` (or null) and
// calls its import (unimport) with `imports` (none for an explicit `()`).
// With a version number for `name`, `use VERSION` instead.
void Zest_utilize(bool is_use, I32 floor, OP* version, OP* name, OP* imports);

// Runs and empties a queue of special blocks (BEGIN, INIT, END, ...).
void Zest_call_list(AV* list);

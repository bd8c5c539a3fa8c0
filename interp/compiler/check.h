// Check routines: run by the op constructors right after an op is built,
// each returns the op to use in its place.
#pragma once

#include "compiler/opcodes.h"

// The default routine: the op is kept as it is.
OP* Zest_ck_null(OP* o);
// Constants are read-only.
OP* Zest_ck_svconst(OP* o);
// Operators over a list of arguments: each argument in its context.
OP* Zest_ck_fun(OP* o);
// join: the separator in scalar context, the list in list context.
OP* Zest_ck_join(OP* o);
// print and say: a bareword first argument is the filehandle; with no
// arguments they print $_.
OP* Zest_ck_listiob(OP* o);
// `x` over a parenthesised list repeats the list.
OP* Zest_ck_repeat(OP* o);

// Variables and globs named by a bareword: the bareword becomes the
// package variable's glob.
OP* Zest_ck_rvconst(OP* o);

// `shift` and `pop` without an array: @_ in a sub, @ARGV elsewhere.
OP* Zest_ck_shift(OP* o);

// map and grep: the block or expression becomes the body run per item
// by a mapwhile/grepwhile op, which is returned in the op's place.
OP* Zest_ck_grep(OP* o);

// Sub calls: the arguments in list context; a class name invocant of a
// method call is a plain string; strict refs recorded for the call.
OP* Zest_ck_subr(OP* o);
// refgen, chop and chomp: their operands are modified (referred to); a
// single scalar operand takes the single form (srefgen, schop, schomp).
OP* Zest_ck_spair(OP* o);
// exists and delete take the container and subscript of an element (or
// a slice, or `&name` for exists).
OP* Zest_ck_exists(OP* o);
OP* Zest_ck_delete(OP* o);
// defined: `defined &name` looks the sub up without creating it.
OP* Zest_ck_defined(OP* o);
// readline: with no handle, the ARGV handle.
OP* Zest_ck_readline(OP* o);

// Installs `checker` for `type` and hands back the routine it replaces in
// `*old_checker`, so that routines can be chained.
void Zest_wrap_op_checker(opcode type, Zest_check_t checker, Zest_check_t* old_checker);

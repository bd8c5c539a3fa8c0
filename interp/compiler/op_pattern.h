// Building pattern ops: match, substitution, qr and transliteration, their
// binding to a target with =~ and !~, and run-time pattern expressions.
#pragma once

#include "compiler/op.h"

// Binds the pattern op (or any other expression, made a match) on the
// right of =~ (`type` OP_MATCH) or !~ (`type` OP_NOT) to its target.
OP* Zest_bind_match(I32 type, OP* left, OP* right);

// Called when the grammar has read TOK_PATTERN and before its text: a
// substitution opens the scope its replacement compiles in.  The result
// is handed back to Zest_pmruntime.
int Zest_pattern_scope_start(OP* pattern_op);

// Completes the pattern op read by the lexer with its pattern expression
// and, for a substitution or transliteration, its replacement.
OP* Zest_pmruntime(OP* pattern_op, OP* pattern_expr, OP* replacement, int scope);

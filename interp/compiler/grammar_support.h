// What the grammar, the op constructors and the check routines share:
// compile-error reporting and the parse entry.
#pragma once

#include "compiler/op_build.h"

// Warning categories the compiler reports under.
constexpr U32 WARN_CLOSURE = 4;
constexpr U32 WARN_REDEFINE = 19;
constexpr U32 WARN_VOID = 45;

// Contexts of Zest_op_contextualize.
enum : I32 { WANT_VOID_CONTEXT = 1, WANT_SCALAR_CONTEXT = 2, WANT_LIST_CONTEXT = 3 };

// Reports a compile error: the message, " at FILE line N, " and the text
// near the error; queued, and the compilation goes on.  The tenth error
// ends it ("FILE has too many errors.").
void Zest_yyerror(const char* msg);
void Zest_yyerror_pvn(const char* msg, STRLEN len, U32 flags);
// Flag of Zest_yyerror_pvn: the error is where the lexer stands (a syntax
// error), not in the statement being built.
constexpr U32 YYERROR_AT_LEXER = 1;
void Zest_yyerror_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Lookups made while compiling may queue compile errors of their own (a
// global symbol under strict vars); they count like the compiler's.  The
// mark is taken before the lookup and given to the count after it.
STRLEN Zest_queued_error_mark();
void Zest_count_queued_errors(STRLEN mark);

// Grammar selectors of Zest_yyparse.
int Zest_yyparse(int start_token);

// Compiles the text of `source` (a whole program) as the main program:
// ZS_main_root and ZS_main_start on success.  Returns the number of
// compile errors (the caller fails the compilation when it is not 0).
U32 Zest_compile_main(SV* source, const char* filename);
// Frees the main program's op tree and its sub (with the pad).
void Zest_free_main_program();

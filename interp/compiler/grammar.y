/* The grammar of the language.  Every reduction calls the op constructors
   at once, so the value of a nonterminal is (mostly) the op built for it.
   Generated into a parser with bison at build time. */
%code requires {
#include "compiler/lexer.h"
// The parser's stack, once it outgrows its first block, lives in blocks
// the parser record owns, so that a fatal error in mid-parse loses none.
void* Zest_grammar_stack_alloc(size_t size);
void Zest_grammar_stack_free(void* block);
#define YYMALLOC Zest_grammar_stack_alloc
#define YYFREE Zest_grammar_stack_free
}
%code {
#include <cstring>

#include "compiler/grammar_support.h"
#include "compiler/keywords.h"
#include "compiler/op_pattern.h"
#include "compiler/pad.h"
#include "compiler/sub_define.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "values/sv.h"

namespace {
int zest_grammar_lex(TokenValue* value);
void zest_grammar_error(const char* msg) { Zest_yyerror_pvn(msg, strlen(msg), YYERROR_AT_LEXER); }
// Reads the lookahead token now when the parser has not read it yet, so
// that an action can look at what follows.
#define PEEK_LOOKAHEAD() \
  do { \
    if (yychar == GT_YYEMPTY) yychar = yylex(&yylval); \
  } while (0)
OP* subscript_container(OP* o, int next, OP* (*own)(OP*), int array_subscript, int hash_subscript);
OP* container(OP* o);
// defined, exists and undef take `&name` as the sub itself.
bool names_sub(int type) { return type == OP_DEFINED || type == OP_EXISTS || type == OP_UNDEF; }
}
#define yylex zest_grammar_lex
#define yyerror zest_grammar_error
}

%define api.pure full
%define api.value.type {TokenValue}
%define api.token.prefix {GT_}
%define parse.error simple
/* One conflict: after `print WORD` a `(` may start the arguments of a
   filehandle (`print FH (...)`) or a call (`print f(...)`); the parser
   shifts, so the word is a sub called with those arguments. */
%expect 1

%token <ival> TOK_GRAM_PROG 258
%token <ival> TOK_GRAM_EXPR 259
%token <ival> TOK_GRAM_BLOCK 260
%token <ival> TOK_GRAM_BARESTMT 261
%token <ival> TOK_GRAM_FULLSTMT 262
%token <ival> TOK_GRAM_STMTSEQ 263
%token <opval> TOK_WORD 264
%token <opval> TOK_METHOD 265
%token <opval> TOK_FUNCMETH 266
%token <opval> TOK_TERM 267
%token <opval> TOK_PATTERN 268
%token <opval> TOK_MYVAR 269
%token <opval> TOK_QWLIST 270
%token <opval> TOK_FUNC0_OP 271
%token <opval> TOK_SUB0 272
%token <opval> TOK_SUB1 273
%token <opval> TOK_SUBLIST 274
%token <opval> TOK_PLUGIN_EXPR 275
%token <opval> TOK_PLUGIN_STMT 276
%token <pval> TOK_LABEL 277
%token <ival> TOK_FORMAT 278
%token <ival> TOK_SUB 279
%token <ival> TOK_ANONSUB 280
%token <ival> TOK_PACKAGE 281
%token <ival> TOK_USE 282
%token <ival> TOK_WHILE 283
%token <ival> TOK_UNTIL 284
%token <ival> TOK_IF 285
%token <ival> TOK_UNLESS 286
%token <ival> TOK_ELSE 287
%token <ival> TOK_ELSIF 288
%token <ival> TOK_CONTINUE 289
%token <ival> TOK_FOR 290
%token <ival> TOK_GIVEN 291
%token <ival> TOK_WHEN 292
%token <ival> TOK_DEFAULT 293
%token <ival> TOK_LOOPCTL 294
%token <ival> TOK_DOTDOT 295
%token <ival> TOK_YADAYADA 296
%token <ival> TOK_FUNC0 297
%token <ival> TOK_FUNC1 298
%token <ival> TOK_FUNC 299
%token <ival> TOK_UNIOP 300
%token <ival> TOK_LSTOP 301
%token <ival> TOK_RELOP 302
%token <ival> TOK_EQOP 303
%token <ival> TOK_MULOP 304
%token <ival> TOK_ADDOP 305
%token <ival> TOK_POWOP 306
%token <ival> TOK_SHIFTOP 307
%token <ival> TOK_MATCHOP 308
%token <ival> TOK_BITOROP 309
%token <ival> TOK_BITANDOP 310
%token <ival> TOK_ASSIGNOP 311
%token <ival> TOK_OROR 312
%token <ival> TOK_DORDOR 313
%token <ival> TOK_ANDAND 314
%token <ival> TOK_OROP 315
%token <ival> TOK_ANDOP 316
%token <ival> TOK_NOTOP 317
%token <ival> TOK_ARYLEN 318
%token <ival> TOK_DO 319
%token <ival> TOK_LOCAL 320
%token <ival> TOK_MY 321
%token <ival> TOK_REQUIRE 322
%token <ival> TOK_ANONHASH 323
%token <ival> TOK_NOAMP 324
%token <ival> TOK_ATTR_COLON 325
%token <ival> TOK_FORM_OPEN 326
%token <ival> TOK_FORM_CLOSE 327
%token <ival> TOK_REFGEN 328
%token <ival> TOK_PREINC 329
%token <ival> TOK_PREDEC 330
%token <ival> TOK_POSTINC 331
%token <ival> TOK_POSTDEC 332
%token <ival> TOK_POSTJOIN 333
%token <ival> TOK_ARROW 334
/* The sigil's value: 1 when it dereferences what an outer sigil names. */
%token <ival> '$'

%type <ival> scope_start loop_scope_start loop_intro routine_start anon_routine_start package_block_start
%type <opval> statements full_statement labelled_statement bare_statement simple_statement block loop_block
%type <opval> else_part continue_part loop_test negated_test intro_expr intro_opt_statement opt_simple_statement
%type <opval> expr list_expr opt_list_expr opt_expr term binary_term unary_term constructor do_term subscripted
%type <opval> routine_body ampersand_call my_scalar opt_replacement
%type <opval> list_op declaration declared scalar array hash array_length glob indirect_object
%type <opval> method_name slice_source kv_slice_source list_slice

%destructor { if ($$) Zest_op_free($$); } <opval>

%nonassoc PREC_LOW
%nonassoc TOK_LOOPCTL
%left TOK_OROP
%left TOK_ANDOP
%right TOK_NOTOP
%nonassoc TOK_LSTOP
%left ','
%right TOK_ASSIGNOP
%right '?' ':'
%nonassoc TOK_DOTDOT
%left TOK_OROR TOK_DORDOR
%left TOK_ANDAND
%left TOK_BITOROP
%left TOK_BITANDOP
%nonassoc TOK_EQOP
%nonassoc TOK_RELOP
%nonassoc TOK_UNIOP TOK_REQUIRE
%left TOK_SHIFTOP
%left TOK_ADDOP
%left TOK_MULOP
%left TOK_MATCHOP
%right '!' '~' UMINUS TOK_REFGEN
%right TOK_POWOP
%nonassoc TOK_PREINC TOK_PREDEC TOK_POSTINC TOK_POSTDEC TOK_POSTJOIN
%left TOK_ARROW
%nonassoc ')'
%left '('
%left '[' '{'

%%

parse_input
    : TOK_GRAM_PROG scope_start statements
        { Zest_newPROG(Zest_block_end($2, $3)); }
    ;

block
    : '{' scope_start statements '}'
        { $$ = Zest_block_end($2, $3); }
    ;

scope_start
    : %empty
        { $$ = Zest_block_start(true); }
    ;

loop_block
    : '{' loop_scope_start statements '}'
        { $$ = Zest_block_end($2, $3); }
    ;

loop_scope_start
    : %empty
        { $$ = Zest_block_start(false); }
    ;

statements
    : %empty
        { $$ = nullptr; }
    | statements full_statement
        {
          $$ = Zest_op_append_list(OP_LINESEQ, $1, $2);
          ZS_pad_reset_pending = true;
          if ($1 && $2) ZS_hints |= HINT_BLOCK_SCOPE;
        }
    ;

full_statement
    : bare_statement
        { $$ = $1 ? Zest_newSTATEOP(0, nullptr, $1) : nullptr; }
    | labelled_statement
    ;

labelled_statement
    : TOK_LABEL bare_statement
        { $$ = Zest_newSTATEOP(0, $1, $2); }
    | TOK_LABEL labelled_statement
        { $$ = Zest_newSTATEOP(0, $1, $2); }
    ;

bare_statement
    : TOK_IF '(' scope_start intro_expr ')' loop_block else_part
        {
          $$ = Zest_block_end($3, Zest_newCONDOP(0, $4, Zest_op_scope($6), $7));
          ZS_parser->statement_line = U32($1);
        }
    | TOK_UNLESS '(' scope_start intro_expr ')' loop_block else_part
        {
          $$ = Zest_block_end($3, Zest_newCONDOP(0, $4, $7, Zest_op_scope($6)));
          ZS_parser->statement_line = U32($1);
        }
    | TOK_WHILE '(' scope_start loop_test ')' loop_intro loop_block continue_part
        {
          $$ = Zest_block_end($3, Zest_newWHILEOP(0, nullptr, $4, $7, $8, $6));
          ZS_parser->statement_line = U32($1);
        }
    | TOK_UNTIL '(' scope_start negated_test ')' loop_intro loop_block continue_part
        {
          $$ = Zest_block_end($3, Zest_newWHILEOP(0, nullptr, $4, $7, $8, $6));
          ZS_parser->statement_line = U32($1);
        }
    | TOK_FOR '(' scope_start intro_opt_statement ';' loop_test ';' loop_intro intro_opt_statement ')' loop_block
        {
          OP* loop = Zest_newWHILEOP(0, nullptr, Zest_scalar($6), $11, $9, $8);
          if ($4) {
            loop = Zest_op_append_list(OP_LINESEQ, Zest_op_append_elem(OP_LINESEQ, $4, Zest_newOP(OP_UNSTACK, OPf_SPECIAL)),
                                       loop);
          }
          ZS_hints |= HINT_BLOCK_SCOPE;
          $$ = Zest_block_end($3, loop);
          ZS_parser->statement_line = U32($1);
        }
    | TOK_FOR TOK_MY scope_start my_scalar '(' intro_expr ')' loop_block continue_part
        {
          $$ = Zest_block_end($3, Zest_newFOROP(0, $4, $6, $8, $9));
          ZS_parser->statement_line = U32($1);
        }
    | TOK_FOR scalar '(' scope_start intro_expr ')' loop_block continue_part
        {
          $$ = Zest_block_end($4, Zest_newFOROP(0, Zest_op_lvalue($2, OP_ENTERLOOP), $5, $7, $8));
          ZS_parser->statement_line = U32($1);
        }
    | TOK_FOR '(' scope_start intro_expr ')' loop_block continue_part
        {
          $$ = Zest_block_end($3, Zest_newFOROP(0, nullptr, $4, $6, $7));
          ZS_parser->statement_line = U32($1);
        }
    | TOK_SUB TOK_WORD routine_start routine_body
        {
          Zest_newATTRSUB($3, $2, nullptr, nullptr, $4);
          $$ = nullptr;
        }
    | TOK_SUB TOK_WORD routine_start TOK_TERM routine_body
        {
          Zest_newATTRSUB($3, $2, $4, nullptr, $5);
          $$ = nullptr;
        }
    | TOK_USE routine_start TOK_WORD TOK_WORD opt_list_expr ';'
        {
          Zest_utilize($1, $2, $4, $3, $5);
          $$ = nullptr;
        }
    | TOK_PACKAGE TOK_WORD ';'
        {
          Zest_package($2);
          $$ = nullptr;
        }
    | package_block_start statements '}'
        { $$ = Zest_newWHILEOP(0, nullptr, nullptr, Zest_block_end($1, $2), nullptr, false); }
    | block continue_part
        { $$ = Zest_newWHILEOP(0, nullptr, nullptr, $1, $2, false); }
    | simple_statement ';'
        { $$ = $1; }
    | ';'
        {
          $$ = nullptr;
          ZS_parser->statement_line = 0;
        }
    ;

else_part
    : %empty
        { $$ = nullptr; }
    | TOK_ELSE loop_block
        {
          $2->op_flags |= OPf_PARENS;
          $$ = Zest_op_scope($2);
        }
    | TOK_ELSIF '(' intro_expr ')' loop_block else_part
        {
          ZS_parser->statement_line = U32($1);
          $$ = Zest_newCONDOP(0, Zest_newSTATEOP(OPf_SPECIAL, nullptr, $3), Zest_op_scope($5), $6);
          ZS_hints |= HINT_BLOCK_SCOPE;
        }
    ;

package_block_start
    : TOK_PACKAGE TOK_WORD '{' scope_start
        {
          Zest_package($2);
          $$ = $4;
        }
    ;

routine_start
    : %empty
        { $$ = Zest_start_subparse(false, 0); }
    ;

anon_routine_start
    : %empty
        { $$ = Zest_start_subparse(false, CVf_ANON); }
    ;

routine_body
    : block
    | ';'
        { $$ = nullptr; }
    ;

continue_part
    : %empty
        { $$ = nullptr; }
    | TOK_CONTINUE block
        { $$ = Zest_op_scope($2); }
    ;

loop_intro
    : %empty
        {
          $$ = ZS_min_intro_pending && ZS_max_intro_pending >= ZS_min_intro_pending;
          Zest_intro_my();
        }
    ;

opt_simple_statement
    : %empty
        { $$ = nullptr; }
    | simple_statement
    ;

loop_test
    : %empty
        { $$ = Zest_newSVOP(OP_CONST, 0, Zest_newSViv(1)); }
    | expr
    ;

negated_test
    : expr
        { $$ = Zest_invert(Zest_scalar($1)); }
    ;

intro_expr
    : expr
        {
          $$ = $1;
          Zest_intro_my();
        }
    ;

intro_opt_statement
    : opt_simple_statement
        {
          $$ = $1;
          Zest_intro_my();
        }
    ;

simple_statement
    : error
        { $$ = nullptr; }
    | expr
    | expr TOK_IF expr
        { $$ = Zest_newLOGOP(OP_AND, 0, $3, $1); }
    | expr TOK_UNLESS expr
        { $$ = Zest_newLOGOP(OP_OR, 0, $3, $1); }
    | expr TOK_WHILE expr
        { $$ = Zest_newLOOPOP(OPf_PARENS, Zest_scalar($3), $1); }
    | expr TOK_UNTIL negated_test
        { $$ = Zest_newLOOPOP(OPf_PARENS, $3, $1); }
    | expr TOK_FOR expr
        { $$ = Zest_newFOROP(0, nullptr, $3, $1, nullptr); }
    ;

expr
    : expr TOK_ANDOP expr
        { $$ = Zest_newLOGOP(OP_AND, 0, $1, $3); }
    | expr TOK_OROP expr
        { $$ = Zest_newLOGOP($2, 0, $1, $3); }
    | list_expr %prec PREC_LOW
    ;

list_expr
    : list_expr ','
        { $$ = $1; }
    | list_expr ',' term
        { $$ = Zest_op_append_elem(OP_LIST, $1, $3); }
    | term %prec PREC_LOW
    ;

list_op
    : TOK_LSTOP opt_list_expr
        { $$ = Zest_op_convert_list($1, 0, $2); }
    | TOK_FUNC '(' opt_expr ')'
        { $$ = Zest_op_convert_list($1, 0, $3); }
    | TOK_LSTOP indirect_object list_expr
        { $$ = Zest_op_convert_list($1, OPf_STACKED, Zest_op_prepend_elem(OP_LIST, Zest_newGVREF($1, $2), $3)); }
    | TOK_FUNC '(' indirect_object expr ')'
        { $$ = Zest_op_convert_list($1, OPf_STACKED, Zest_op_prepend_elem(OP_LIST, Zest_newGVREF($1, $3), $4)); }
    | TOK_SUBLIST opt_list_expr
        { $$ = Zest_new_call($2, Zest_newCVREF(0, $1), false); }
    | TOK_SUB0 anon_routine_start block opt_list_expr
        {
          OP* code = Zest_newANONATTRSUB($2, nullptr, nullptr, $3);
          $$ = Zest_new_call(Zest_op_prepend_elem(OP_LIST, code, $4), Zest_newCVREF(0, $1), false);
        }
    ;

subscripted
    : scalar '[' expr ']'
        { $$ = Zest_newBINOP(OP_AELEM, 0, container($1), Zest_scalar($3)); }
    | scalar '{' expr ';' '}'
        { $$ = Zest_newBINOP(OP_HELEM, 0, container($1), Zest_scalar($3)); }
    | term TOK_ARROW '[' expr ']'
        { $$ = Zest_newBINOP(OP_AELEM, 0, container(Zest_newAVREF($1)), Zest_scalar($4)); }
    | term TOK_ARROW '{' expr ';' '}'
        { $$ = Zest_newBINOP(OP_HELEM, 0, container(Zest_newHVREF($1)), Zest_scalar($4)); }
    | subscripted '[' expr ']'
        { $$ = Zest_newBINOP(OP_AELEM, 0, container(Zest_newAVREF($1)), Zest_scalar($3)); }
    | subscripted '{' expr ';' '}'
        { $$ = Zest_newBINOP(OP_HELEM, 0, container(Zest_newHVREF($1)), Zest_scalar($3)); }
    ;

binary_term
    : term TOK_ASSIGNOP term
        { $$ = Zest_newASSIGNOP(OPf_STACKED, $1, $2, $3); }
    | term TOK_POWOP term
        { $$ = Zest_newBINOP($2, 0, Zest_scalar($1), Zest_scalar($3)); }
    | term TOK_MULOP term
        {
          if ($2 != OP_REPEAT) Zest_scalar($1);
          $$ = Zest_newBINOP($2, 0, $1, Zest_scalar($3));
        }
    | term TOK_ADDOP term
        { $$ = Zest_newBINOP($2, 0, Zest_scalar($1), Zest_scalar($3)); }
    | term TOK_SHIFTOP term
        { $$ = Zest_newBINOP($2, 0, Zest_scalar($1), Zest_scalar($3)); }
    | term TOK_RELOP term
        { $$ = Zest_newBINOP($2, 0, Zest_scalar($1), Zest_scalar($3)); }
    | term TOK_EQOP term
        { $$ = Zest_newBINOP($2, 0, Zest_scalar($1), Zest_scalar($3)); }
    | term TOK_BITANDOP term
        { $$ = Zest_newBINOP($2, 0, Zest_scalar($1), Zest_scalar($3)); }
    | term TOK_BITOROP term
        { $$ = Zest_newBINOP($2, 0, Zest_scalar($1), Zest_scalar($3)); }
    | term TOK_MATCHOP term
        { $$ = Zest_bind_match($2, $1, $3); }
    | term TOK_DOTDOT term
        { $$ = Zest_newRANGE($2 == OP_FLOP ? OPf_SPECIAL : 0, Zest_scalar($1), Zest_scalar($3)); }
    | term TOK_ANDAND term
        { $$ = Zest_newLOGOP(OP_AND, 0, $1, $3); }
    | term TOK_OROR term
        { $$ = Zest_newLOGOP(OP_OR, 0, $1, $3); }
    | term TOK_DORDOR term
        { $$ = Zest_newLOGOP(OP_DOR, 0, $1, $3); }
    ;

unary_term
    : '-' term %prec UMINUS
        { $$ = Zest_newUNOP(OP_NEGATE, 0, Zest_scalar($2)); }
    | '+' term %prec UMINUS
        { $$ = $2; }
    | '!' term
        { $$ = Zest_newUNOP(OP_NOT, 0, Zest_scalar($2)); }
    | '~' term
        { $$ = Zest_newUNOP(OP_COMPLEMENT, 0, Zest_scalar($2)); }
    | term TOK_POSTINC
        { $$ = Zest_newUNOP(OP_POSTINC, 0, Zest_op_lvalue(Zest_scalar($1), OP_POSTINC)); }
    | term TOK_POSTDEC
        { $$ = Zest_newUNOP(OP_POSTDEC, 0, Zest_op_lvalue(Zest_scalar($1), OP_POSTDEC)); }
    | TOK_PREINC term
        { $$ = Zest_newUNOP(OP_PREINC, 0, Zest_op_lvalue(Zest_scalar($2), OP_PREINC)); }
    | TOK_PREDEC term
        { $$ = Zest_newUNOP(OP_PREDEC, 0, Zest_op_lvalue(Zest_scalar($2), OP_PREDEC)); }
    ;

constructor
    : '[' expr ']'
        { $$ = Zest_newANONLIST($2); }
    | '[' ']'
        { $$ = Zest_newANONLIST(nullptr); }
    | TOK_ANONHASH expr ';' '}'
        { $$ = Zest_newANONHASH($2); }
    | TOK_ANONHASH ';' '}'
        { $$ = Zest_newANONHASH(nullptr); }
    ;

do_term
    : TOK_DO block
        { $$ = Zest_newUNOP(OP_NULL, OPf_SPECIAL, Zest_op_scope($2)); }
    | TOK_DO term %prec TOK_UNIOP
        { $$ = Zest_newUNOP(OP_DOFILE, 0, Zest_scalar($2)); }
    ;

term
    : binary_term
    | unary_term
    | constructor
    | do_term
    | subscripted
    | list_op
    | scalar %prec '('
    | hash %prec '('
    | array %prec '('
    | array_length
    | glob
    | TOK_QWLIST %prec '('
    | TOK_TERM
    | TOK_PLUGIN_EXPR
    | term '?' term ':' term
        { $$ = Zest_newCONDOP(0, $1, $3, $5); }
    | TOK_REFGEN term
        { $$ = Zest_newUNOP(OP_REFGEN, 0, Zest_sub_operand($2)); }
    | declaration
    | TOK_LOCAL term %prec UMINUS
        { $$ = Zest_localize($2, false); }
    | '(' expr ')'
        { $$ = Zest_sawparens($2); }
    | '(' ')'
        { $$ = Zest_sawparens(Zest_newNULLLIST()); }
    | TOK_LOOPCTL
        {
          $$ = Zest_newOP($1, OPf_SPECIAL);
          ZS_hints |= HINT_BLOCK_SCOPE;
        }
    | TOK_LOOPCTL term
        { $$ = Zest_newLOOPEX($1, $2); }
    | TOK_NOTOP list_expr
        { $$ = Zest_newUNOP(OP_NOT, 0, Zest_scalar($2)); }
    | TOK_UNIOP
        { $$ = Zest_newOP($1, 0); }
    | TOK_REQUIRE
        { $$ = Zest_newOP(OP_REQUIRE, 0); }
    | TOK_REQUIRE term
        { $$ = Zest_newUNOP(OP_REQUIRE, 0, $2); }
    | TOK_UNIOP block
        { $$ = Zest_newUNOP($1, 0, $2); }
    | TOK_UNIOP term
        { $$ = Zest_newUNOP($1, 0, names_sub($1) ? Zest_sub_operand($2) : $2); }
    | TOK_SUB1 %prec TOK_UNIOP
        { $$ = Zest_new_call(nullptr, Zest_newCVREF(0, $1), false); }
    | TOK_SUB1 term %prec TOK_UNIOP
        { $$ = Zest_new_call($2, Zest_newCVREF(0, $1), false); }
    | TOK_FUNC0
        { $$ = Zest_newOP($1, 0); }
    | TOK_FUNC0 '(' ')'
        { $$ = Zest_newOP($1, 0); }
    | TOK_FUNC0_OP
    | TOK_FUNC0_OP '(' ')'
        { $$ = $1; }
    | TOK_FUNC1 '(' ')'
        {
          $$ = $1 == OP_NOT ? Zest_newUNOP(OP_NOT, 0, Zest_newSVOP(OP_CONST, 0, Zest_newSViv(0)))
                            : Zest_newOP($1, OPf_SPECIAL);
        }
    | TOK_FUNC1 '(' expr ')'
        { $$ = Zest_newUNOP($1, 0, names_sub($1) ? Zest_sub_operand($3) : $3); }
    | TOK_WORD
    | TOK_WORD '(' opt_expr ')'
        { $$ = Zest_new_call($3, Zest_newCVREF(0, $1), false); }
    | TOK_ANONSUB anon_routine_start block
        { $$ = Zest_newANONATTRSUB($2, nullptr, nullptr, $3); }
    | term TOK_ARROW '(' opt_expr ')'
        { $$ = Zest_new_call($4, Zest_newCVREF(0, $1), false); }
    | term TOK_ARROW method_name '(' opt_expr ')'
        { $$ = Zest_new_method_call($1, $3, $5); }
    | term TOK_ARROW method_name
        { $$ = Zest_new_method_call($1, $3, nullptr); }
    | term TOK_ARROW '$' '*'
        { $$ = Zest_newSVREF($1); }
    | term TOK_ARROW '@' '*'
        { $$ = Zest_newAVREF($1); }
    | term TOK_ARROW '%' '*'
        { $$ = Zest_newHVREF($1); }
    | term TOK_ARROW '&' '*'
        { $$ = Zest_new_call(nullptr, Zest_newCVREF(0, $1), true); }
    | term TOK_ARROW '*' '*'
        { $$ = Zest_newGVREF(0, $1); }
    | slice_source '[' expr ']'
        { $$ = Zest_new_slice(OP_ASLICE, $1, $3); }
    | kv_slice_source '[' expr ']'
        { $$ = Zest_new_slice(OP_KVASLICE, $1, $3); }
    | slice_source '{' expr ';' '}'
        { $$ = Zest_new_slice(OP_HSLICE, $1, $3); }
    | kv_slice_source '{' expr ';' '}'
        { $$ = Zest_new_slice(OP_KVHSLICE, $1, $3); }
    | list_slice
    | ampersand_call
        { $$ = Zest_new_ampersand_call($1); }
    | ampersand_call '(' opt_expr ')'
        { $$ = Zest_new_call($3, $1, true); }
    | TOK_PATTERN
        { $<ival>$ = Zest_pattern_scope_start($1); }
      '(' list_expr opt_replacement ')'
        { $$ = Zest_pmruntime($1, $4, $5, $<ival>2); }
    | TOK_YADAYADA
        {
          $$ = Zest_op_convert_list(OP_DIE, 0, Zest_newSVOP(OP_CONST, 0, Zest_newSVpvn("Unimplemented", 13)));
        }
    ;

method_name
    : TOK_METHOD
    | scalar
    ;

slice_source
    : array %prec '('
    | term TOK_ARROW '@'
        {
          PEEK_LOOKAHEAD();
          $$ = subscript_container($1, yychar, Zest_newAVREF, -1, '{');
        }
    ;

kv_slice_source
    : hash %prec '('
    | term TOK_ARROW '%'
        {
          PEEK_LOOKAHEAD();
          $$ = subscript_container($1, yychar, Zest_newHVREF, '[', -1);
        }
    ;

list_slice
    : '(' expr ')' '[' expr ']'
        { $$ = Zest_newSLICEOP(0, $5, $2); }
    | '(' ')' '[' expr ']'
        { $$ = Zest_newSLICEOP(0, $4, nullptr); }
    | TOK_QWLIST '[' expr ']'
        { $$ = Zest_newSLICEOP(0, $3, $1); }
    ;

my_scalar
    : scalar
        {
          ZS_parser->in_my = 0;
          $$ = $1;
        }
    ;

ampersand_call
    : '&' indirect_object
        { $$ = Zest_newCVREF(0, $2); }
    ;

declaration
    : TOK_MY declared
        { $$ = Zest_localize($2, true); }
    ;

declared
    : '(' expr ')'
        { $$ = Zest_sawparens($2); }
    | '(' ')'
        { $$ = Zest_sawparens(Zest_newNULLLIST()); }
    | scalar %prec '('
    | hash %prec '('
    | array %prec '('
    ;

opt_list_expr
    : %empty %prec PREC_LOW
        { $$ = nullptr; }
    | list_expr %prec PREC_LOW
    ;

opt_replacement
    : %empty
        { $$ = nullptr; }
    | '/' expr
        { $$ = $2; }
    ;

opt_expr
    : %empty
        { $$ = nullptr; }
    | expr
    ;

scalar
    : '$' indirect_object
        {
          if ($1) {
            $$ = Zest_newSVREF($2);
          } else {
            PEEK_LOOKAHEAD();
            $$ = subscript_container($2, yychar, Zest_newSVREF, '[', '{');
          }
        }
    ;

/* `@h{...}` slices the hash %h and `%a[...]` the array @a. */
array
    : '@' indirect_object
        {
          PEEK_LOOKAHEAD();
          $$ = subscript_container($2, yychar, Zest_newAVREF, -1, '{');
        }
    ;

hash
    : '%' indirect_object
        {
          PEEK_LOOKAHEAD();
          $$ = subscript_container($2, yychar, Zest_newHVREF, '[', -1);
        }
    ;

array_length
    : TOK_ARYLEN indirect_object
        { $$ = Zest_newUNOP(OP_AV2ARYLEN, 0, container(Zest_newAVREF($2))); }
    | term TOK_ARROW TOK_ARYLEN '*'
        { $$ = Zest_newUNOP(OP_AV2ARYLEN, 0, container(Zest_newAVREF($1))); }
    ;

glob
    : '*' indirect_object
        { $$ = Zest_newGVREF(0, $2); }
    ;

indirect_object
    : TOK_WORD
    | scalar %prec PREC_LOW
        { $$ = Zest_scalar($1); }
    | block
        { $$ = Zest_op_scope($1); }
    | TOK_MYVAR
    ;

%%

namespace {

// Hands the grammar selector first, then the lexer's tokens.
int pending_selector;

int zest_grammar_lex(TokenValue* value) {
  if (pending_selector) {
    int selector = pending_selector;
    pending_selector = 0;
    value->ival = 0;
    return selector;
  }
  ParserState* p = ZS_parser;
  int kind = Zest_yylex();
  *value = p->token_value;
  // A statement gets the line of its first token.
  if (!p->statement_line || p->token_line < p->statement_line) p->statement_line = p->token_line;
  // Errors found while the innermost statement is built name the line it
  // starts on.
  if (p->last_token_kind == 0 || p->last_token_kind == ';' || p->last_token_kind == '{' || p->last_token_kind == '}')
    p->error_line = p->token_line;
  p->last_token_kind = kind;
  return kind;
}

// `$x[...]` and `$x{...}` name the array @x and the hash %x, `@x{...}`
// the hash and `%x[...]` the array: the sigil's rule sees the subscript
// coming and looks up that variable instead of its own (`own`).
// An array or hash whose element is taken: the op hands over the
// container itself.
OP* container(OP* o) {
  if (o) Zest_doref(o)->op_flags |= OPf_REF;
  return o;
}

OP* subscript_container(OP* name, int next, OP* (*own)(OP*), int array_subscript, int hash_subscript) {
  if (next == array_subscript) return Zest_newAVREF(name);
  if (next == hash_subscript) return Zest_newHVREF(name);
  return own(name);
}

}  // namespace

void* Zest_grammar_stack_alloc(size_t size) {
  ParserState* p = ZS_parser;
  if (p->stack_block_count == p->stack_block_capacity) {
    p->stack_block_capacity = p->stack_block_capacity * 2 + 2;
    p->stack_blocks = static_cast<void**>(Zest_realloc(p->stack_blocks, size_t(p->stack_block_capacity) * sizeof(void*)));
  }
  void* block = Zest_malloc(size);
  p->stack_blocks[p->stack_block_count++] = block;
  return block;
}

void Zest_grammar_stack_free(void* block) {
  ParserState* p = ZS_parser;
  for (int i = 0; i < p->stack_block_count; ++i) {
    if (p->stack_blocks[i] == block) {
      p->stack_blocks[i] = p->stack_blocks[--p->stack_block_count];
      break;
    }
  }
  Zest_mfree(block);
}

int Zest_yyparse(int start_token) {
  pending_selector = start_token;
  return yyparse();
}

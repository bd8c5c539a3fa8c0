// The lexer: turns source text into the tokens the grammar reads.  The
// parser calls Zest_yylex for each lookahead token; the token's value is in
// ZS_parser->token_value.  Constants, strings and barewords arrive as ops
// (ownership passes to the caller); operators carry their op type; control
// keywords carry their line.
#pragma once

#include "compiler/op.h"
#include "values/sv.h"

// Token codes.  Single characters (; , ( ) [ ] { } ? : ! ~ \ = - + $ @ % & *)
// are returned as themselves; 0 is the end of input.
enum TokenKind : int {
  TOK_GRAM_PROG = 258,
  TOK_GRAM_EXPR,
  TOK_GRAM_BLOCK,
  TOK_GRAM_BARESTMT,
  TOK_GRAM_FULLSTMT,
  TOK_GRAM_STMTSEQ,
  // Kinds whose value is an op, from TOK_WORD to TOK_PLUGIN_STMT.
  TOK_WORD,
  TOK_METHOD,
  TOK_FUNCMETH,
  TOK_TERM,
  TOK_PATTERN,
  TOK_MYVAR,
  TOK_QWLIST,
  TOK_FUNC0_OP,
  TOK_SUB0,
  TOK_SUB1,
  TOK_SUBLIST,
  TOK_PLUGIN_EXPR,
  TOK_PLUGIN_STMT,
  TOK_LABEL,
  TOK_FORMAT,
  TOK_SUB,
  TOK_ANONSUB,
  TOK_PACKAGE,
  TOK_USE,
  TOK_WHILE,
  TOK_UNTIL,
  TOK_IF,
  TOK_UNLESS,
  TOK_ELSE,
  TOK_ELSIF,
  TOK_CONTINUE,
  TOK_FOR,
  TOK_GIVEN,
  TOK_WHEN,
  TOK_DEFAULT,
  TOK_LOOPCTL,
  TOK_DOTDOT,
  TOK_YADAYADA,
  TOK_FUNC0,
  TOK_FUNC1,
  TOK_FUNC,
  TOK_UNIOP,
  TOK_LSTOP,
  TOK_RELOP,
  TOK_EQOP,
  TOK_MULOP,
  TOK_ADDOP,
  TOK_POWOP,
  TOK_SHIFTOP,
  TOK_MATCHOP,
  TOK_BITOROP,
  TOK_BITANDOP,
  TOK_ASSIGNOP,
  TOK_OROR,
  TOK_DORDOR,
  TOK_ANDAND,
  TOK_OROP,
  TOK_ANDOP,
  TOK_NOTOP,
  TOK_ARYLEN,
  TOK_DO,
  TOK_LOCAL,
  TOK_MY,
  TOK_REQUIRE,
  TOK_ANONHASH,
  TOK_NOAMP,
  TOK_ATTR_COLON,
  TOK_FORM_OPEN,
  TOK_FORM_CLOSE,
  TOK_REFGEN,
  TOK_PREINC,
  TOK_PREDEC,
  TOK_POSTINC,
  TOK_POSTDEC,
  TOK_POSTJOIN,
  TOK_ARROW,
  TOK_max,
};

inline bool Zest_token_has_op(int kind) { return kind >= TOK_WORD && kind <= TOK_PLUGIN_STMT; }

union TokenValue {
  I32 ival;    // op type, line number or flag
  OP* opval;   // the op of a term, word or pattern
  char* pval;  // the name of a label (owned by the receiver)
};

// What the grammar can accept next.
enum Expect : U8 {
  EXPECT_OPERATOR = 0,
  EXPECT_TERM = 1,
  EXPECT_REF = 2,
  EXPECT_STATEMENT = 3,
  EXPECT_BLOCK = 4,
  EXPECT_ATTR_BLOCK = 5,
  EXPECT_ATTR_TERM = 6,
  EXPECT_TERM_BLOCK = 7,
  EXPECT_BLOCK_TERM = 8,
  EXPECT_POSTDEREF = 9,
  EXPECT_TERM_OR_DORDOR = 10,
};

// Lexer states.
enum ScanState : U8 {
  LS_KNOWNEXT = 0,
  LS_FORMLINE = 1,
  LS_INTERP_CONCAT = 3,
  LS_INTERP_ENDMAYBE = 4,
  LS_INTERP_END = 5,
  LS_INTERP_START = 6,
  LS_INTERP_PUSH = 7,
  LS_INTERP_CASEMOD = 8,
  LS_INTERP_NORMAL = 9,
  LS_NORMAL = 10,
};

struct QueuedToken {
  int kind;
  TokenValue value;
};

// One record per compilation in progress (the fields the lexer uses so far).
struct ParserState {
  ParserState* outer;
  TokenValue token_value;
  int bracket_depth;
  U8* bracket_stack;  // per open bracket: the expectation after its closer
  int bracket_capacity;
  U8 expect;
  U8 scan_state;
  U8 errors;
  bool in_pod_block;
  SV* linestr;         // the whole source text of a string source
  STRLEN read_pos;     // where lexing resumes (offset into linestr)
  STRLEN line_start;   // start of the current line
  U32 heredoc_lines;   // body lines taken out of the current line's rest
  U32 token_line;      // line on which the last token started
  // Tokens decided ahead (a quoted string's pieces, forced words);
  // delivered before anything else is read.
  QueuedToken* queue;
  int queue_head;
  int queue_count;
  int queue_capacity;
  char* casemod_stack;  // open case modifiers of the string being read
  int casemod_depth;
  int casemod_capacity;
  int* interp_pieces;  // pieces per open case-modifier level of that string
  STRLEN data_start;  // offset of the text after __END__/__DATA__, or 0
  bool saw_data;      // __DATA__ (rather than __END__) ended the text
  bool at_end;
  COP* saved_statement;
  // Grammar state: the declarator (KEY_my, KEY_our, KEY_state) while a
  // declaration is being read, else 0; the line of the statement being
  // built when a keyword fixed it (0: none); the token value handed to
  // the grammar.
  int in_my;
  // The kind of the last token handed to the grammar, and the line on
  // which the innermost statement being parsed starts.
  int last_token_kind;
  U32 error_line;
  // Where a brace would open the block argument of map, grep or sort
  // (lex_offset of that position; 0: nowhere).
  STRLEN block_arg_pos;
  U32 statement_line;
  // Where the last two tokens read from the text started (for the text
  // shown with a syntax error).
  STRLEN token_start;
  STRLEN old_token_start;
  // Label names handed to the grammar; freed with the record (statements
  // keep copies), so a label is never lost however the parse ends.
  char** labels;
  int label_count;
  int label_capacity;
  // The prototype (owned, null: none) and attribute flags read after `sub`
  // or `sub NAME`, for the sub that starts compiling next.
  char* pending_proto;
  U16 pending_cv_flags;
  // Blocks of the grammar's stack beyond its first (freed with the record).
  void** stack_blocks;
  int stack_block_count;
  int stack_block_capacity;
};

extern ParserState* ZS_parser;

// Starts lexing `line` (copied) as a new compilation and makes it current.
// Flag 2: ignore the utf8 pragma; other flags are not supported by string
// sources yet.  The text always ends in a statement terminator.
void Zest_lex_start(SV* line, U32 flags);
// Frees the current compilation's record and makes the outer one current.
void Zest_parser_free(ParserState* parser);
// Frees the file names that #line directives introduced; statements of
// compiled code point at them, so this waits for the interpreter's end.
void Zest_lex_free_file_names();

// The next token code; its value is in ZS_parser->token_value.
int Zest_yylex();

// Frees the value of a token the receiver does not use.
void Zest_token_value_free(int kind, TokenValue value);

// The name of a token code ("TOK_ADDOP", or the character itself).
const char* Zest_token_name(int kind);

// Numeric literal scanner: reads the number at `start` (which must begin
// with a digit or '.'), stores a constant op in `*opp` and returns the
// position after the literal.
const char* Zest_scan_num(const char* start, const char* end, OP** opp);

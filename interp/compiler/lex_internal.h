// What the parts of the lexer share: the buffer, the token queue and the
// quoted-construct scanners.
#pragma once

#include "compiler/lexer.h"
#include "compiler/opcodes.h"

// Character classes of source text.
inline bool is_word_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_word_char(char c) { return is_word_start(c) || is_digit(c); }
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The value of a hexadecimal digit, or -1.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The buffer of the current compilation.
inline const char* lex_buf() { return SvPVX(ZS_parser->linestr); }
inline const char* lex_end() { return SvPVX(ZS_parser->linestr) + SvCUR(ZS_parser->linestr); }
inline const char* lex_pos() { return lex_buf() + ZS_parser->read_pos; }
inline void lex_set_pos(const char* p) { ZS_parser->read_pos = STRLEN(p - lex_buf()); }
// The offset of `p` in the buffer, counted from 1 (0 stands for none).
inline STRLEN lex_offset(const char* p) { return STRLEN(p - lex_buf()) + 1; }

// Queues a token to be delivered before anything else is read.
void lex_queue(int kind, TokenValue value);
void lex_queue_ival(int kind, I32 ival);
void lex_queue_op(int kind, OP* op);

// A constant op for a string.
OP* lex_const_string(const char* s, STRLEN len, bool utf8);

// Counts the lines of `text` (len bytes) onto the current line number.
void lex_count_lines(const char* text, STRLEN len);

// The delimiter that closes `open`: the bracket's pair, else itself.
char closing_of(char open);

// Lexes `len` bytes of code (a subscript or code block inside a string or
// pattern) in a record of its own and queues its tokens on the current
// one; `expect` is what the code starts with.
void queue_code(const char* code, STRLEN len, U8 expect);

// The body of the delimited text that starts with the delimiter at `s`
// (nested brackets counted, backslashes skip a character): null when it is
// not closed before `end`, else the position after the closer.
const char* lex_find_delimited(const char* s, const char* end, const char** body, const char** body_end);
// Scans the delimited text that starts with the delimiter at `s`.  Returns
// the position after the closing delimiter and the body in [*body,
// *body_end); croaks when the text is not closed.
const char* lex_scan_delimited(const char* s, const char** body, const char** body_end, char* close_delim);

// Reads the quoted construct at `s` (a quote character, a here-document
// `<<`, or the delimiter after q qq qw qx: `kind` is one of those keyword
// numbers or 0 for a quote character) and queues its tokens.  Returns the
// position after it.
const char* lex_quote(const char* s, int kind);
const char* lex_heredoc(const char* s);
// Reads the <...> operator at `s` (a term position) and queues its tokens:
// readline for a handle, glob for a pattern.
const char* lex_angle(const char* s);

// Reads the pattern construct whose delimiter is at `s` (`kind` is KEY_m,
// KEY_qr, KEY_s, KEY_tr or KEY_y; a bare `/` or `?` is KEY_m) and queues
// its tokens: TOK_PATTERN with the op, then the parenthesised pattern
// text and, for a substitution, '/' and its replacement.  Returns the
// position after it.
const char* lex_pattern(const char* s, int kind);

// Version strings (`v1.2.3`, `1.2.3`): the characters of the components at
// `s` into `sv`, which keeps the literal in its 'V' magic.
const char* Zest_scan_vstring(const char* s, const char* end, SV* sv);

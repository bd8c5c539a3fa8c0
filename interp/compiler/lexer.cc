// The token loop: white space, comments, line directives, POD, end
// markers, words and keywords, variables, numbers and operators.
#include "compiler/lexer.h"

#include <cstring>

#include "compiler/keywords.h"
#include "compiler/lex_internal.h"
#include "compiler/op_build.h"
#include "compiler/sub_define.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"
#include "values/gv.h"
#include "values/hv.h"

// Turns the current parser state's buffer into grammar tokens; ZS_parser points at the innermost
// state. Zest_yylex hands out queued tokens first. When the queue is empty it calls lex_normal,
// which skips space, comments, POD and #line directives, then picks a word, number, quote or
// operator by the first character. Every token sets `expect`, the guess of what comes next, and
// that guess decides ambiguous characters such as / { < ? % * and ++. A bracket stack restores the
// guess after each closer. Constructs that produce several tokens queue them and return -1. States
// nest through `outer`: Zest_lex_start pushes one and Zest_parser_free pops it.
ParserState* ZS_parser;

namespace {

// The private flag set on constants made from barewords.
constexpr U8 OPpCONST_BARE = 0x40;
// Size of the name buffers; names reaching it croak, so a name has at most 255 characters.
constexpr int kIdentifierMax = 256;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// File names set by #line directives stay alive as long as the compilation:
// statements point at them.
struct FileName {
  // File names form a singly linked list, newest first.
  FileName* next;
  // Allocated as sizeof(FileName) + length, so this one-byte array also holds the NUL.
  char name[1];
};
// Entries are freed only by Zest_lex_free_file_names.
FileName* file_names;

void set_line(U32 line) { ZS_compiling.cop_line = line; }
U32 current_line() { return ZS_compiling.cop_line; }

int token(int kind, U8 expect) {
  ZS_parser->expect = expect;
  return kind;
}
int token_ival(int kind, I32 ival, U8 expect) {
  ZS_parser->token_value.ival = ival;
  return token(kind, expect);
}
int token_op(int kind, OP* op, U8 expect) {
  ZS_parser->token_value.opval = op;
  return token(kind, expect);
}

// Pushes onto the bracket stack the expectation to restore after the
// closing partner.
void push_bracket(U8 after) {
  ParserState* p = ZS_parser;
  // The stack starts with 120 slots from Zest_lex_start and grows 10 slots past the current depth
  // when full.
  if (p->bracket_depth >= p->bracket_capacity) {
    p->bracket_capacity = p->bracket_depth + 10;
    p->bracket_stack = static_cast<U8*>(Zest_realloc(p->bracket_stack, size_t(p->bracket_capacity)));
  }
  p->bracket_stack[p->bracket_depth++] = after;
}
U8 pop_bracket(U8 otherwise) {
  ParserState* p = ZS_parser;
  // A closer without a matching opener yields `otherwise` instead of underflowing.
  return p->bracket_depth > 0 ? p->bracket_stack[--p->bracket_depth] : otherwise;
}

// A "#line N "file"" directive at the line start `s`; applies it and
// returns true when the line is one.
bool line_directive(const char* s, const char* end) {
  const char* p = s + 1;
  while (p < end && is_blank(*p)) ++p;
  // "line" must be followed by a blank and more text.
  if (end - p < 5 || memcmp(p, "line", 4) != 0 || !is_blank(p[4])) return false;
  p += 4;
  while (p < end && is_blank(*p)) ++p;
  if (p >= end || !is_digit(*p)) return false;
  U32 line = 0;
  for (; p < end && is_digit(*p); ++p) line = line > 100000000 ? line : line * 10 + U32(*p - '0');
  while (p < end && is_blank(*p)) ++p;
  const char* name = nullptr;
  const char* name_end = nullptr;
  // A quoted name must close on the same line; an unquoted one runs to the next white space.
  if (p < end && *p == '"') {
    name = ++p;
    while (p < end && *p != '"' && *p != '\n') ++p;
    if (p >= end || *p != '"') return false;
    name_end = p++;
  } else if (p < end && *p != '\n') {
    name = p;
    while (p < end && !is_space(*p)) ++p;
    name_end = p;
  }
  while (p < end && is_blank(*p)) ++p;
  // Any other text before the line end means the line is an ordinary comment.
  if (p < end && *p != '\n' && *p != '\r') return false;
  if (name) {
    size_t len = size_t(name_end - name);
    FileName* f = static_cast<FileName*>(Zest_malloc(sizeof(FileName) + len));
    memcpy(f->name, name, len);
    f->name[len] = '\0';
    f->next = file_names;
    file_names = f;
    ZS_compiling.cop_file = f->name;
  }
  // The newline ending this line advances to `line`.
  set_line(line - 1);
  return true;
}

// Skips a POD block starting at the line start `s`; returns the start of
// the line after its "=cut" line (or the end).
const char* skip_pod(const char* s, const char* end) {
  ZS_parser->in_pod_block = true;
  const char* line = s;
  while (line < end) {
    const char* nl = static_cast<const char*>(memchr(line, '\n', size_t(end - line)));
    const char* next = nl ? nl + 1 : end;
    bool cut = end - line >= 4 && memcmp(line, "=cut", 4) == 0 && (line + 4 == end || !is_word_char(line[4]));
    if (nl) set_line(current_line() + 1);
    line = next;
    if (cut) {
      ZS_parser->in_pod_block = false;
      return line;
    }
  }
  return end;
}

// Moves past a newline at `s`: the line count includes here-document
// bodies taken out of the line just ended.
const char* newline(const char* s) {
  set_line(current_line() + 1 + ZS_parser->heredoc_lines);
  ZS_parser->heredoc_lines = 0;
  // line_start is the offset skip_space uses to detect a line start, and unrecognized uses it to
  // compute the column.
  ZS_parser->line_start = STRLEN(s + 1 - lex_buf());
  return s + 1;
}

// Skips white space and comments; handles what may stand at a line start.
const char* skip_space(const char* s) {
  const char* end = lex_end();
  for (;;) {
    bool at_line_start = s == lex_buf() + ZS_parser->line_start;
    if (at_line_start && s < end) {
      if (*s == '#' && line_directive(s, end)) {
        const char* nl = static_cast<const char*>(memchr(s, '\n', size_t(end - s)));
        // newline() adds one to the line the directive set.
        s = nl ? newline(nl) : end;
        continue;
      }
      // POD is taken only where a statement or term may start, so after a term "$x\n=foo()" is
      // still an assignment.
      if (*s == '=' && s + 1 < end && is_word_start(s[1]) &&
          (ZS_parser->expect == EXPECT_STATEMENT || ZS_parser->expect == EXPECT_TERM)) {
        s = skip_pod(s, end);
        // skip_pod consumed the newlines itself, so the line start is recorded here.
        ZS_parser->line_start = STRLEN(s - lex_buf());
        continue;
      }
    }
    if (s >= end) return s;
    if (*s == '\n') {
      s = newline(s);
    } else if (is_space(*s)) {
      ++s;
    } else if (*s == '#') {
      while (s < end && *s != '\n') ++s;
    } else {
      return s;
    }
  }
}

// Looks past white space and comments without consuming them.
const char* peek_space(const char* s) {
  const char* end = lex_end();
  while (s < end) {
    if (is_space(*s)) ++s;
    else if (*s == '#') {
      while (s < end && *s != '\n') ++s;
    } else break;
  }
  return s;
}

// q qq qw qx m qr s tr y: a ' after them is their delimiter.
bool quote_operator(const char* word, STRLEN len) {
  static const char* const words[] = {"q", "qq", "qw", "qx", "m", "qr", "s", "tr", "y"};
  for (const char* w : words)
    if (strlen(w) == len && memcmp(w, word, len) == 0) return true;
  return false;
}

// Reads a name with its package separators into `buf`; returns the
// position after it.
const char* scan_word(const char* s, const char* end, char* buf, STRLEN* len) {
  STRLEN n = 0;
  while (s < end) {
    if (is_word_char(*s)) {
      if (n + 1 >= kIdentifierMax) Zest_croak("Identifier too long");
      buf[n++] = *s++;
    } else if (*s == ':' && s + 1 < end && s[1] == ':') {
      if (n + 2 >= kIdentifierMax) Zest_croak("Identifier too long");
      buf[n++] = ':';
      buf[n++] = ':';
      s += 2;
    } else if (*s == '\'' && n > 0 && s + 1 < end && is_word_start(s[1]) && !quote_operator(buf, n)) {
      if (n + 2 >= kIdentifierMax) Zest_croak("Identifier too long");
      buf[n++] = ':';
      buf[n++] = ':';
      ++s;
    } else {
      break;
    }
  }
  buf[n] = '\0';
  *len = n;
  return s;
}

OP* bareword(const char* name, STRLEN len) {
  OP* o = lex_const_string(name, len, false);
  o->op_private |= OPpCONST_BARE;
  return o;
}

// After `sub` or `sub NAME`: a prototype `(...)` and attributes
// `:lvalue`, `:method`, `:prototype(...)`, kept for the sub that starts
// compiling next.  Returns the position after them.
const char* sub_signature(const char* s, const char* end) {
  ParserState* p = ZS_parser;
  Zest_mfree(p->pending_proto);
  p->pending_proto = nullptr;
  p->pending_cv_flags = 0;
  auto take_proto = [&](const char* open) {
    const char* close = static_cast<const char*>(memchr(open, ')', size_t(end - open)));
    if (!close) Zest_croak("Prototype not terminated");
    char buf[kIdentifierMax];
    STRLEN n = 0;
    // White space is dropped from the prototype: "( $ ; @ )" is stored as "$;@".
    for (const char* c = open + 1; c < close && n + 1 < sizeof buf; ++c)
      if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r') buf[n++] = *c;
    Zest_mfree(p->pending_proto);
    p->pending_proto = Zest_savepvn(buf, n);
    return close + 1;
  };
  const char* q = skip_space(s);
  if (q < end && *q == '(') q = skip_space(take_proto(q));
  // A single colon starts attributes, which may be separated by further colons or by space alone:
  // ":lvalue :method" and ":lvalue method" are both read. Unknown names croak.
  while (q < end && *q == ':' && !(q + 1 < end && q[1] == ':')) {
    q = skip_space(q + 1);
    while (q < end && is_word_start(*q)) {
      const char* word = q;
      while (q < end && is_word_char(*q)) ++q;
      STRLEN wlen = STRLEN(q - word);
      if (wlen == 6 && memcmp(word, "lvalue", 6) == 0) {
        p->pending_cv_flags |= CVf_LVALUE;
      } else if (wlen == 6 && memcmp(word, "method", 6) == 0) {
        p->pending_cv_flags |= CVf_METHOD;
      } else if (wlen == 9 && memcmp(word, "prototype", 9) == 0 && q < end && *q == '(') {
        q = take_proto(q);
      } else {
        Zest_croak("Invalid CODE attribute: %.*s", int(wlen), word);
      }
      q = skip_space(q);
      if (q < end && *q == ':' && !(q + 1 < end && q[1] == ':')) q = skip_space(q + 1);
    }
    // A prototype may also follow the attributes.
    if (q < end && *q == '(') q = skip_space(take_proto(q));
  }
  return q;
}

// The token for a call of the declared sub `cv` named `name`, written
// without parentheses: a constant sub is its value; a `()` prototype
// takes no arguments, `&...` a block first, `$` or `_` one argument;
// anything else is a list operator.
int declared_sub_call(CV* cv, const char* name, STRLEN len, const char* next, const char* end) {
  const char* proto = CvPROTO(cv);
  // With an empty prototype, a constant sub becomes a copy of its value, and any other sub becomes
  // a call with no arguments.
  if (proto && !*proto) {
    if (SV* value = Zest_sub_constant(cv))
      return token_op(TOK_TERM, Zest_newSVOP(OP_CONST, 0, Zest_newSVsv(value)), EXPECT_OPERATOR);
    return token_op(TOK_FUNC0_OP, Zest_new_call(nullptr, Zest_newCVREF(0, bareword(name, len)), false),
                    EXPECT_OPERATOR);
  }
  if (proto && *proto == '&' && next < end && *next == '{') return token_op(TOK_SUB0, bareword(name, len), EXPECT_BLOCK);
  if (proto) {
    char kind = 0;
    int count = 0;
    // ';' characters are not counted: "$" and ";$" take one argument, while "$;$" counts two and
    // is a list operator.
    for (const char* c = proto; *c; ++c)
      if (*c != ';') {
        kind = *c;
        ++count;
      }
    if (count == 1 && (kind == '$' || kind == '_')) return token_op(TOK_SUB1, bareword(name, len), EXPECT_TERM);
  }
  return token_op(TOK_SUBLIST, bareword(name, len), EXPECT_TERM);
}

// After a sigil: the variable's name as a queued word.  Returns the
// position after the name, or `s` when no name follows (a block or an
// expression in braces comes next).
const char* scan_variable_name(const char* s, const char* end) {
  char buf[kIdentifierMax];
  STRLEN len = 0;
  if (s < end && (is_word_start(*s) || (*s == ':' && s + 2 < end && s[1] == ':' && is_word_start(s[2])))) {
    s = scan_word(s, end, buf, &len);
  } else if (s < end && is_digit(*s)) {
    while (s < end && is_digit(*s)) {
      if (len + 1 >= kIdentifierMax) Zest_croak("Identifier too long");
      buf[len++] = *s++;
    }
  } else if (s + 1 < end && *s == '^' && ((s[1] >= 'A' && s[1] <= 'Z') || (s[1] && strchr("[\\]^_?", s[1])))) {
    // "$^W" is stored as a single control character, 'W' XOR 64.
    buf[len++] = char(s[1] ^ 64);
    s += 2;
  } else if (s + 2 < end && *s == '{' && s[1] == '^' && is_word_start(s[2])) {
    const char* p = s + 2;
    buf[len++] = char(*p++ ^ 64);
    while (p < end && is_word_char(*p)) {
      if (len + 1 >= kIdentifierMax) Zest_croak("Identifier too long");
      buf[len++] = *p++;
    }
    if (p >= end || *p != '}') return s;
    s = p + 1;
  } else if (s < end && *s == '{') {
    // ${name} is the variable; anything else in braces is a block.
    const char* p = s + 1;
    while (p < end && is_blank(*p)) ++p;
    // Only "${ name }" with blanks around a name is a variable; "${ $r }" or "${ f() }" goes to
    // the grammar as a block.
    if (p >= end || !is_word_start(*p)) return s;
    const char* after = scan_word(p, end, buf, &len);
    while (after < end && is_blank(*after)) ++after;
    if (after >= end || *after != '}') return s;
    s = after + 1;
  } else if (s < end && !is_space(*s) && *s != '{' && static_cast<unsigned char>(*s) < 0x80 &&
             *s != '\0') {
    buf[len++] = *s++;
  } else {
    return s;
  }
  lex_queue_op(TOK_WORD, bareword(buf, len));
  return s;
}

// The op type behind a keyword that names a built-in operator, or -1.
int keyword_op(Keyword key) {
  struct Renamed {
    Keyword key;
    opcode op;
  };
  // Keywords whose op name differs from the keyword itself.
  static const Renamed renamed[] = {
      {KEY_printf, OP_PRTF},        {KEY_pipe, OP_PIPE_OP},          {KEY_opendir, OP_OPEN_DIR},
      {KEY_socketpair, OP_SOCKPAIR}, {KEY_getsockopt, OP_GSOCKOPT},  {KEY_setsockopt, OP_SSOCKOPT},
      {KEY_times, OP_TMS},          {KEY_readpipe, OP_BACKTICK},     {KEY_grep, OP_GREPSTART},
      {KEY_map, OP_MAPSTART},       {KEY_eval, OP_ENTEREVAL},        {KEY_evalbytes, OP_ENTEREVAL},
      {KEY_write, OP_ENTERWRITE},   {KEY_gethostbyname, OP_GHBYNAME}, {KEY_gethostbyaddr, OP_GHBYADDR},
      {KEY_gethostent, OP_GHOSTENT}, {KEY_getnetbyname, OP_GNBYNAME}, {KEY_getnetbyaddr, OP_GNBYADDR},
      {KEY_getnetent, OP_GNETENT},  {KEY_getprotobyname, OP_GPBYNAME}, {KEY_getprotobynumber, OP_GPBYNUMBER},
      {KEY_getprotoent, OP_GPROTOENT}, {KEY_getservbyname, OP_GSBYNAME}, {KEY_getservbyport, OP_GSBYPORT},
      {KEY_getservent, OP_GSERVENT}, {KEY_sethostent, OP_SHOSTENT},   {KEY_setnetent, OP_SNETENT},
      {KEY_setprotoent, OP_SPROTOENT}, {KEY_setservent, OP_SSERVENT}, {KEY_endhostent, OP_EHOSTENT},
      {KEY_endnetent, OP_ENETENT},  {KEY_endprotoent, OP_EPROTOENT}, {KEY_endservent, OP_ESERVENT},
      {KEY_getpwnam, OP_GPWNAM},    {KEY_getpwuid, OP_GPWUID},       {KEY_getpwent, OP_GPWENT},
      {KEY_setpwent, OP_SPWENT},    {KEY_endpwent, OP_EPWENT},       {KEY_getgrnam, OP_GGRNAM},
      {KEY_getgrgid, OP_GGRGID},    {KEY_getgrent, OP_GGRENT},       {KEY_setgrent, OP_SGRENT},
      {KEY_endgrent, OP_EGRENT},    {KEY___SUB__, OP_RUNCV},
  };
  for (const Renamed& r : renamed)
    if (r.key == key) return r.op;
  const char* name = Zest_keyword_name(key);
  // All other keywords are matched against the op names, one by one.
  for (int t = 0; t < OP_max; ++t)
    if (strcmp(ZS_op_name[t], name) == 0) return t;
  // The keyword has no op of its own.
  return -1;
}

// A named operator: no argument, one optional argument or a list, with or
// without parentheses.
// `print WORD,` and `sort WORD,`: a word that is no keyword, followed by a
// comma, was meant as a filehandle or comparison sub.
void check_no_comma(int type, const char* s) {
  const char* what = nullptr;
  if (type == OP_PRINT || type == OP_PRTF || type == OP_SAY || type == OP_EXEC) what = "filehandle";
  else if (type == OP_SORT) what = "subroutine name";
  if (!what) return;
  const char* end = lex_end();
  s = peek_space(s);
  // "print(STDERR, ...)" is checked like "print STDERR, ...".
  if (s < end && *s == '(') s = peek_space(s + 1);
  if (s >= end || !is_word_start(*s)) return;
  const char* w = s;
  while (s < end && (is_word_char(*s) || (*s == ':' && s + 1 < end && s[1] == ':'))) s += *s == ':' ? 2 : 1;
  const char* word_end = s;
  s = peek_space(s);
  // Only a word that is no keyword croaks: "print FH, 1" does, and "print time, 1" does not.
  if (s < end && *s == ',' && Zest_keyword(w, STRLEN(word_end - w), true) == 0)
    Zest_croak("No comma allowed after %s", what);
}

int named_op(int type, const char* after) {
  check_no_comma(type, after);
  // The op's argument word gives both its class and its argument descriptors.
  U32 word = ZS_opargs[type];
  U32 klass = (word & OA_CLASS_MASK) >> OA_CLASS_SHIFT;
  U32 args = word >> OA_ARGS_SHIFT;
  const char* p = skip_space(after);
  lex_set_pos(p);
  bool paren = p < lex_end() && *p == '(';
  // A base op with no arguments takes none, as in `time`.
  if (args == 0 && (klass == OA_BASEOP || klass == OA_LOOPEXOP)) return token_ival(TOK_FUNC0, type, EXPECT_OPERATOR);
  bool unary = klass == OA_BASEOP_OR_UNOP || klass == OA_UNOP || klass == OA_FILESTATOP;
  // A unary op with at most one argument descriptor is FUNC1 with parentheses and UNIOP without.
  if (unary && (args >> OA_ARG_BITS) == 0) {
    // For an op that defaults to $_, a following "//" is defined-or, while a single '/' starts a
    // pattern.
    U8 expect = (word & OA_DEFGV) ? EXPECT_TERM_OR_DORDOR : EXPECT_TERM;
    // `eval {`: the brace opens the block to run.
    if (type == OP_ENTEREVAL && !paren) expect = EXPECT_TERM_BLOCK;
    return token_ival(paren ? TOK_FUNC1 : TOK_UNIOP, type, expect);
  }
  // `map { ... } LIST`, `grep(...)`: a brace opening the first argument
  // is guessed to be a block or an anonymous hash when it is read.
  if (type == OP_MAPSTART || type == OP_GREPSTART || type == OP_SORT) ZS_parser->block_arg_pos = lex_offset(p);
  // `sort { ... } LIST`: a brace after sort opens the comparison block.
  if (type == OP_SORT && !paren) return token_ival(TOK_LSTOP, type, EXPECT_BLOCK_TERM);
  return token_ival(paren ? TOK_FUNC : TOK_LSTOP, type, EXPECT_TERM);
}

// The ival is the line where the token began.
int line_token(int kind, U8 expect) { return token_ival(kind, I32(ZS_parser->token_line), expect); }

// The word after `sub`, `package`, `use`, `require` and the like: queued
// as a bareword when there is one.  Returns the position after it.
const char* force_word(const char* s) {
  const char* end = lex_end();
  s = skip_space(s);
  if (s < end && is_word_start(*s)) {
    char buf[kIdentifierMax];
    STRLEN len;
    s = scan_word(s, end, buf, &len);
    lex_queue_op(TOK_WORD, bareword(buf, len));
  }
  return s;
}

// A version number at `s` (`5.010`, `5.10.1`, `v5.10`), or null.
OP* version_number(const char** sp) {
  const char* s = *sp;
  const char* end = lex_end();
  OP* op = nullptr;
  if (s < end && is_digit(*s)) {
    *sp = Zest_scan_num(s, end, &op);
  } else if (s + 1 < end && *s == 'v' && is_digit(s[1])) {
    SV* sv = Zest_sv_newmortal();
    *sp = Zest_scan_vstring(s, end, sv);
    // The extra reference lets the constant op own the mortal v-string.
    op = Zest_newSVOP(OP_CONST, 0, SvREFCNT_inc(sv));
  }
  return op;
}

// After `use` and `no`: two words, the module name and its version (a
// null op when none is given); `use VERSION` gives the version first.
// Returns the position after them.
const char* use_words(const char* s) {
  const char* end = lex_end();
  s = skip_space(s);
  // "use 5.010" queues the version, then a null word in the module's place.
  if (OP* version = version_number(&s)) {
    lex_queue_op(TOK_WORD, version);
    lex_queue_op(TOK_WORD, nullptr);
    return s;
  }
  if (s >= end || !is_word_start(*s)) return s;
  char buf[kIdentifierMax];
  STRLEN len;
  s = scan_word(s, end, buf, &len);
  lex_queue_op(TOK_WORD, bareword(buf, len));
  // A number followed by a comma or `=>` starts the import list instead.
  const char* v = peek_space(s);
  const char* after_version = v;
  OP* version = version_number(&after_version);
  if (version) {
    const char* next = peek_space(after_version);
    // "use Foo 1, 2": the number starts the import list, so it is freed and lexing resumes after
    // the module name.
    if (next < end && (*next == ',' || (*next == '=' && next + 1 < end && next[1] == '>'))) {
      Zest_op_free(version);
      version = nullptr;
    } else {
      v = after_version;
    }
  }
  // "use Foo 1.2 LIST" queues the version after the name; without a version a null word is queued.
  lex_queue_op(TOK_WORD, version);
  return version ? v : s;
}

// The end of the program text (`__END__`, `__DATA__`): the rest of the
// buffer after the marker's line is the data.
int end_of_text(const char* after, bool data) {
  const char* end = lex_end();
  const char* nl = static_cast<const char*>(memchr(after, '\n', size_t(end - after)));
  ParserState* p = ZS_parser;
  // The statement terminator added after a string source is not data.
  STRLEN text_end = SvCUR(p->linestr) - 2;
  // The data starts on the line after the marker, and is clamped so the appended "\n;" never
  // counts as data.
  p->data_start = nl ? STRLEN(nl + 1 - lex_buf()) : text_end;
  if (p->data_start > text_end) p->data_start = text_end;
  p->saw_data = data;
  // From now on lex_normal returns end of input.
  p->at_end = true;
  lex_set_pos(end);
  // The ';' ends the last statement.
  return token(';', EXPECT_STATEMENT);
}

int word_token(const char* s) {
  const char* end = lex_end();
  char buf[kIdentifierMax];
  STRLEN len;
  const char* after = scan_word(s, end, buf, &len);
  ParserState* p = ZS_parser;

  // `x` after a term is the repetition operator, also as in `$s x3`.
  if (p->expect == EXPECT_OPERATOR && buf[0] == 'x' && (len == 1 || (is_digit(buf[1]) && strspn(buf + 1, "0123456789") == len - 1))) {
    after = s + 1;
    // "x=" is the repetition assignment, but "x==" and "x=~" are not.
    if (after < end && *after == '=' && (after + 1 >= end || (after[1] != '=' && after[1] != '~'))) {
      lex_set_pos(after + 1);
      return token_ival(TOK_ASSIGNOP, OP_REPEAT, EXPECT_TERM);
    }
    lex_set_pos(after);
    return token_ival(TOK_MULOP, OP_REPEAT, EXPECT_TERM);
  }

  const char* look = after;
  while (look < end && is_blank(*look)) ++look;
  // A label at the start of a statement.
  if (p->expect == EXPECT_STATEMENT && look < end && *look == ':' && (look + 1 >= end || look[1] != ':') &&
      !strstr(buf, "::") && Zest_keyword(buf, len, false) == 0) {
    lex_set_pos(look + 1);
    if (p->label_count == p->label_capacity) {
      p->label_capacity = p->label_capacity * 2 + 4;
      p->labels = static_cast<char**>(Zest_realloc(p->labels, size_t(p->label_capacity) * sizeof(char*)));
    }
    p->token_value.pval = p->labels[p->label_count++] = Zest_savepvn(buf, len);
    return token(TOK_LABEL, EXPECT_STATEMENT);
  }
  // `=>` quotes the word before it.
  const char* arrow = peek_space(after);
  lex_set_pos(after);
  // Before "=>" even a keyword is a plain string: "if => 1".
  if (arrow + 1 < end && arrow[0] == '=' && arrow[1] == '>') {
    return token_op(TOK_WORD, lex_const_string(buf, len, false), EXPECT_OPERATOR);
  }

  // A version string: v65, v1.22.333.
  if (buf[0] == 'v' && len > 1 && strspn(buf + 1, "0123456789") == len - 1) {
    // The value is complete before the constant is made (constants are
    // read-only), and mortal until then.
    SV* sv = Zest_sv_newmortal();
    lex_set_pos(Zest_scan_vstring(s, end, sv));
    return token_op(TOK_TERM, Zest_newSVOP(OP_CONST, 0, SvREFCNT_inc(sv)), EXPECT_OPERATOR);
  }

  bool forced_core = false;
  const char* name = buf;
  STRLEN name_len = len;
  // "CORE::name" forces keyword lookup for `name`. "CORE::Foo::bar" is not stripped.
  if (len > 6 && memcmp(buf, "CORE::", 6) == 0 && !strstr(buf + 6, "::")) {
    name += 6;
    name_len -= 6;
    forced_core = true;
  }
  I32 key = Zest_keyword(name, name_len, forced_core);
  if (forced_core && key == 0) Zest_croak("CORE::%s is not a keyword", name);
  // A negative keyword result is treated as its absolute value.
  if (key < 0) key = -key;

  switch (key) {
    case 0:
      break;
    case KEY___FILE__:
      // When no file name is set, "-e" is used.
      return token_op(TOK_TERM, lex_const_string(ZS_compiling.cop_file ? ZS_compiling.cop_file : "-e",
                                                 strlen(ZS_compiling.cop_file ? ZS_compiling.cop_file : "-e"), false),
                      EXPECT_OPERATOR);
    case KEY___LINE__:
      return token_op(TOK_TERM, Zest_newSVOP(OP_CONST, 0, Zest_newSViv(IV(current_line()))), EXPECT_OPERATOR);
    case KEY___PACKAGE__: {
      const char* package = ZS_compiling.cop_stash ? Zest_hv_name(ZS_compiling.cop_stash) : nullptr;
      if (!package) package = "main";
      return token_op(TOK_TERM, lex_const_string(package, strlen(package), false), EXPECT_OPERATOR);
    }
    case KEY___END__:
    case KEY___DATA__:
      // Anywhere else __END__ and __DATA__ are ordinary words.
      if (p->expect == EXPECT_STATEMENT || p->expect == EXPECT_OPERATOR) return end_of_text(after, key == KEY___DATA__);
      break;
    case KEY_BEGIN:
    case KEY_UNITCHECK:
    case KEY_CHECK:
    case KEY_INIT:
    case KEY_END:
      // At a statement start these define special blocks. TOK_SUB is returned first and the queued
      // name follows it.
      if (p->expect == EXPECT_STATEMENT) {
        lex_queue_op(TOK_WORD, bareword(buf, len));
        return line_token(TOK_SUB, EXPECT_BLOCK);
      }
      break;
    case KEY_if:
      return line_token(TOK_IF, EXPECT_TERM);
    case KEY_unless:
      return line_token(TOK_UNLESS, EXPECT_TERM);
    case KEY_while:
      return line_token(TOK_WHILE, EXPECT_TERM);
    case KEY_until:
      return line_token(TOK_UNTIL, EXPECT_TERM);
    case KEY_elsif:
      return line_token(TOK_ELSIF, EXPECT_TERM);
    case KEY_else:
      return line_token(TOK_ELSE, EXPECT_BLOCK);
    case KEY_continue:
      return line_token(TOK_CONTINUE, EXPECT_BLOCK);
    case KEY_for:
    case KEY_foreach:
      return line_token(TOK_FOR, EXPECT_TERM);
    case KEY_given:
      return line_token(TOK_GIVEN, EXPECT_TERM);
    case KEY_when:
      return line_token(TOK_WHEN, EXPECT_TERM);
    case KEY_default:
      return line_token(TOK_DEFAULT, EXPECT_BLOCK);
    case KEY_last:
    case KEY_next:
    case KEY_redo:
    case KEY_dump:
    case KEY_goto:
      // The ival is the op type of the loop-control keyword.
      return token_ival(TOK_LOOPCTL, keyword_op(Keyword(key)), EXPECT_TERM);
    case KEY_sub: {
      const char* q = peek_space(after);
      // "sub NAME": force_word queues the name to come after TOK_SUB; without a name the sub is
      // anonymous.
      if (q < end && is_word_start(*q)) {
        lex_set_pos(sub_signature(force_word(q), end));
        return line_token(TOK_SUB, EXPECT_BLOCK);
      }
      lex_set_pos(sub_signature(after, end));
      return line_token(TOK_ANONSUB, EXPECT_TERM_BLOCK);
    }
    case KEY_format:
      lex_set_pos(force_word(after));
      return line_token(TOK_FORMAT, EXPECT_BLOCK);
    case KEY_package:
      lex_set_pos(force_word(after));
      return line_token(TOK_PACKAGE, EXPECT_BLOCK);
    case KEY_use:
    case KEY_no:
      lex_set_pos(use_words(after));
      // The ival is 1 for `use` and 0 for `no`.
      return token_ival(TOK_USE, key == KEY_use, EXPECT_TERM);
    case KEY_require: {
      const char* q = peek_space(after);
      // `require v5.10.1` asks for a version, not a module.
      bool vstring = q + 1 < end && *q == 'v' && is_digit(q[1]);
      bool module = q < end && is_word_start(*q) && !vstring;
      if (module) lex_set_pos(force_word(q));
      return token_ival(TOK_REQUIRE, module, module ? EXPECT_OPERATOR : EXPECT_TERM);
    }
    case KEY_my:
    case KEY_our:
    case KEY_state:
      // in_my records which declarator is active.
      p->in_my = key;
      return token_ival(TOK_MY, key, EXPECT_TERM);
    case KEY_local:
      return token_ival(TOK_LOCAL, 0, EXPECT_TERM);
    case KEY_do:
      return token_ival(TOK_DO, 0, EXPECT_TERM_BLOCK);
    case KEY_and:
      return token_ival(TOK_ANDOP, OP_AND, EXPECT_TERM);
    case KEY_or:
      return token_ival(TOK_OROP, OP_OR, EXPECT_TERM);
    case KEY_xor:
      return token_ival(TOK_OROP, OP_XOR, EXPECT_TERM);
    case KEY_not:
      return token_ival(TOK_NOTOP, OP_NOT, EXPECT_TERM);
    case KEY_lt:
      return token_ival(TOK_RELOP, OP_SLT, EXPECT_TERM);
    case KEY_gt:
      return token_ival(TOK_RELOP, OP_SGT, EXPECT_TERM);
    case KEY_le:
      return token_ival(TOK_RELOP, OP_SLE, EXPECT_TERM);
    case KEY_ge:
      return token_ival(TOK_RELOP, OP_SGE, EXPECT_TERM);
    case KEY_eq:
      return token_ival(TOK_EQOP, OP_SEQ, EXPECT_TERM);
    case KEY_ne:
      return token_ival(TOK_EQOP, OP_SNE, EXPECT_TERM);
    case KEY_cmp:
      return token_ival(TOK_EQOP, OP_SCMP, EXPECT_TERM);
    case KEY_x:
      break;
    case KEY_q:
    case KEY_qq:
    case KEY_qw:
    case KEY_qx:
    case KEY_m:
    case KEY_qr:
    case KEY_s:
    case KEY_tr:
    case KEY_y: {
      // `#` is a delimiter only directly after the word.
      const char* q = (after < end && *after == '#') ? after : skip_space(after);
      // A following "=>", or the end of the text, leaves the word to the ordinary handling below.
      if (q < end && !(q[0] == '=' && q + 1 < end && q[1] == '>')) {
        bool pattern = key != KEY_q && key != KEY_qq && key != KEY_qw && key != KEY_qx;
        lex_set_pos(pattern ? lex_pattern(q, key) : lex_quote(q, key));
        // A -1 tells Zest_yylex that the construct's tokens are in the queue.
        return -1;
      }
      break;
    }
    default: {
      int type = keyword_op(Keyword(key));
      if (type >= 0) return named_op(type, after);
      break;
    }
  }

  // A call of a sub declared above, without parentheses: a list operator,
  // or what its prototype makes it.
  // (After `sort` the word names the comparison sub.)
  if (p->expect != EXPECT_OPERATOR && p->expect != EXPECT_BLOCK_TERM) {
    const char* next = peek_space(after);
    bool paren = next < end && *next == '(';
    bool arrow = next + 1 < end && next[0] == '-' && next[1] == '>';
    bool package = next + 1 < end && next[0] == ':' && next[1] == ':';
    // "foo(...)", "Foo->new" and "Foo::bar" are left to the grammar.
    if (!paren && !arrow && !package) {
      GV* gv = Zest_gv_fetchpvn_flags(buf, len, 0, SVt_PVCV);
      // Only a glob that already holds a sub counts as a declared call.
      if (CV* cv = gv && isGV_with_GP(gv) ? GvCV(gv) : nullptr) return declared_sub_call(cv, buf, len, next, end);
    }
  }

  // A plain bareword.
  return token_op(TOK_WORD, bareword(buf, len), EXPECT_OPERATOR);
}

// At the start of a statement, `{` opens an anonymous hash when it is
// empty or its first item (a word or a quoted string) is followed by a
// comma or `=>`; otherwise it is a block.  As the first argument of map
// or grep (`after_list_op`), a lower-case word followed by a comma
// starts a block (`map { lc, ... }`).
bool starts_anon_hash(const char* s, bool after_list_op) {
  const char* end = lex_end();
  s = peek_space(s);
  // "{}" at a statement start is an empty hash.
  if (s < end && *s == '}') return true;
  bool lower_word = false;
  if (s < end && is_word_start(*s)) {
    // A word starting with a lower-case letter other than 'q' is a lower word.
    lower_word = *s >= 'a' && *s <= 'z' && *s != 'q';
    while (s < end && is_word_char(*s)) ++s;
  } else if (s < end && (*s == '\'' || *s == '"')) {
    char quote = *s++;
    while (s < end && *s != quote) s += (*s == '\\' && s + 1 < end) ? 2 : 1;
    // An unterminated quote makes the brace a block.
    if (s >= end) return false;
    ++s;
  } else {
    return false;
  }
  s = peek_space(s);
  // "{ a => 1 }" and "{ 'a', 1 }" are hashes. After map or grep, "{ lc, 1 }" is a block, while "{
  // Foo, 1 }" is a hash.
  if (s < end && *s == ',') return !(after_list_op && lower_word);
  return s < end && *s == '=' && s + 1 < end && s[1] == '>';
}

// Parallel to kFiletestOps: the letter's index picks the op, so "-e" at index 8 gives OP_FTIS.
const char kFiletests[] = "rwxoRWXOezsfdlpSbctugkTBMAC";
const opcode kFiletestOps[] = {OP_FTEREAD, OP_FTEWRITE, OP_FTEEXEC, OP_FTEOWNED, OP_FTRREAD, OP_FTRWRITE, OP_FTREXEC,
                               OP_FTROWNED, OP_FTIS,     OP_FTZERO,   OP_FTSIZE,   OP_FTFILE,   OP_FTDIR,    OP_FTLINK,
                               OP_FTPIPE,   OP_FTSOCK,   OP_FTBLK,    OP_FTCHR,    OP_FTTTY,    OP_FTSUID,   OP_FTSGID,
                               OP_FTSVTX,   OP_FTTEXT,   OP_FTBINARY, OP_FTMTIME,  OP_FTATIME,  OP_FTCTIME};

[[noreturn]] void unrecognized(const char* s) {
  const char* line = lex_buf() + ZS_parser->line_start;
  // Up to ten characters before the offending one, on the same line, are shown, with a column
  // counted from 1.
  const char* before = s - line > 10 ? s - 10 : line;
  Zest_croak("Unrecognized character \\x%02X; marked by <-- HERE after %.*s<-- HERE near column %d",
             unsigned(static_cast<unsigned char>(*s)), int(s - before), before, int(s - line) + 1);
}

// `$$name`, `@$name`, `%${...}`: the sigil at `s` dereferences the
// scalar that follows rather than naming the punctuation variable `$$`.
bool dereferences(const char* s, const char* end) {
  // "$$x", "@$r" and "%${...}" dereference; "$$" followed by anything else is the process-id
  // variable.
  if (s + 2 >= end || s[1] != '$') return false;
  char c = s[2];
  return is_word_start(c) || c == '$' || c == '{' || c == ':';
}

// What may follow `->`: a method name, a variable holding one, a
// subscript, a call, or a postfix dereference (`->@*`, `->%*`, `->$*`,
// `->&*`, `->**`, `->$#*`, `->@[...]`, `->@{...}`, `->%[...]`, `->%{...}`).
int after_arrow(const char* s) {
  const char* end = lex_end();
  auto at = [&](size_t i) { return s + i < end ? s[i] : '\0'; };
  // Consumes the sigil and the star, returns the sigil's token and queues '*': "->@*" gives '@'
  // then '*', and "->$#*" gives TOK_ARYLEN then '*'.
  auto sigil_then_star = [&](size_t n, int kind) {
    lex_set_pos(s + n + 1);
    lex_queue_ival('*', 0);
    return token_ival(kind, 0, EXPECT_OPERATOR);
  };
  if (is_word_start(*s)) {
    char buf[kIdentifierMax];
    STRLEN len;
    lex_set_pos(scan_word(s, end, buf, &len));
    return token_op(TOK_METHOD, lex_const_string(buf, len, false), EXPECT_OPERATOR);
  }
  switch (*s) {
    case '@':
    case '%':
      if (at(1) == '*') return sigil_then_star(1, *s);
      // "->@[" and "->%{" return only the sigil; the bracket is lexed next.
      if (at(1) == '[' || at(1) == '{') {
        lex_set_pos(s + 1);
        return token_ival(*s, 0, EXPECT_OPERATOR);
      }
      break;
    case '$':
      if (at(1) == '*') return sigil_then_star(1, '$');
      if (at(1) == '#' && at(2) == '*') return sigil_then_star(2, TOK_ARYLEN);
      break;
    case '&':
    case '*':
      if (at(1) == '*') return sigil_then_star(1, *s);
      break;
    default:
      break;
  }
  // A subscript or call: brackets read as after a term.
  ZS_parser->expect = EXPECT_OPERATOR;
  // lex_normal continues with ordinary lexing; "->$name" reaches the '$' case there.
  return -1;
}

// Operators and punctuation.
int operator_token(const char* s) {
  const char* end = lex_end();
  ParserState* p = ZS_parser;
  // Decides unary against binary forms and sigils against operators.
  bool term = p->expect != EXPECT_OPERATOR;
  auto at = [&](size_t i) { return s + i < end ? s[i] : '\0'; };
  auto give = [&](size_t n, int kind, I32 ival, U8 expect) {
    lex_set_pos(s + n);
    return token_ival(kind, ival, expect);
  };
  char c = *s;
  switch (c) {
    case ';':
      return give(1, ';', 0, EXPECT_STATEMENT);
    case ',':
      return give(1, ',', 0, EXPECT_TERM);
    case '(':
      // `map(` and `grep(`: their first argument may still be a block.
      if (p->block_arg_pos == lex_offset(s)) p->block_arg_pos = lex_offset(peek_space(s + 1));
      push_bracket(EXPECT_OPERATOR);
      return give(1, '(', 0, EXPECT_TERM);
    case '[':
      push_bracket(EXPECT_OPERATOR);
      return give(1, '[', 0, EXPECT_TERM);
    case ')': {
      // `if (...) {`: a brace right after a closing parenthesis opens a
      // block, never a subscript.
      U8 after = pop_bracket(EXPECT_OPERATOR);
      const char* q = peek_space(s + 1);
      if (q < end && *q == '{') after = EXPECT_BLOCK;
      return give(1, c, 0, after);
    }
    case ']':
      return give(1, c, 0, pop_bracket(EXPECT_OPERATOR));
    case '{': {
      U8 after;
      int kind = '{';
      U8 inside = EXPECT_STATEMENT;
      // The first argument of map, grep or sort: a hash-looking brace is an anonymous hash,
      // otherwise it is a block.
      if (p->block_arg_pos == lex_offset(s)) {
        p->block_arg_pos = 0;
        if (starts_anon_hash(s + 1, true)) {
          push_bracket(EXPECT_OPERATOR);
          return give(1, TOK_ANONHASH, 0, EXPECT_TERM);
        }
        // The list follows the block.
        push_bracket(EXPECT_TERM);
        return give(1, '{', 0, EXPECT_STATEMENT);
      }
      switch (p->expect) {
        case EXPECT_OPERATOR: {
          after = EXPECT_OPERATOR;
          // A bareword subscript is a string: $h{key}, $h{-key}.
          const char* q = s + 1;
          while (q < end && is_blank(*q)) ++q;
          const char* w = q;
          if (w < end && *w == '-') ++w;
          if (w < end && is_word_start(*w)) {
            const char* e = w;
            while (e < end && is_word_char(*e)) ++e;
            const char* r = e;
            while (r < end && is_blank(*r)) ++r;
            // "$h{key}" and "$h{-key}" queue the word, with any '-', as a string constant and
            // resume at the '}'.
            if (r < end && *r == '}') {
              lex_queue_op(TOK_WORD, lex_const_string(q, STRLEN(e - q), false));
              push_bracket(after);
              lex_set_pos(r);
              return token('{', EXPECT_OPERATOR);
            }
          }
          break;
        }
        // In term position a brace is an anonymous hash: "$x = {a=>1}".
        case EXPECT_TERM:
        case EXPECT_TERM_OR_DORDOR:
          after = EXPECT_OPERATOR;
          kind = TOK_ANONHASH;
          inside = EXPECT_TERM;
          break;
        case EXPECT_BLOCK:
        case EXPECT_ATTR_BLOCK:
          after = EXPECT_STATEMENT;
          break;
        case EXPECT_ATTR_TERM:
        // Blocks such as "do {" or "sub {" are followed by an operator.
        case EXPECT_TERM_BLOCK:
          after = EXPECT_OPERATOR;
          break;
        // "sort { ... } LIST": a term comes after the block.
        case EXPECT_BLOCK_TERM:
          after = EXPECT_TERM;
          break;
        default:
          after = p->expect == EXPECT_STATEMENT ? EXPECT_STATEMENT : EXPECT_OPERATOR;
          if (p->expect == EXPECT_STATEMENT && starts_anon_hash(s + 1, false)) {
            after = EXPECT_OPERATOR;
            kind = TOK_ANONHASH;
            inside = EXPECT_TERM;
          }
          break;
      }
      push_bracket(after);
      return give(1, kind, 0, inside);
    }
    case '}': {
      // Every closing brace comes after a statement terminator, so the
      // last statement of a block needs none of its own.
      lex_set_pos(s + 1);
      lex_queue_ival('}', 0);
      // The grammar sees ';' then '}', and the expectation saved at the opener is restored.
      return token_ival(';', 0, pop_bracket(EXPECT_STATEMENT));
    }
    case '?':
      // In term position '?' starts a ?...? pattern.
      if (term) {
        lex_set_pos(lex_pattern(s, KEY_m));
        return -1;
      }
      return give(1, '?', 0, EXPECT_TERM);
    case ':':
      return give(1, ':', 0, EXPECT_TERM);
    case '\\':
      return give(1, TOK_REFGEN, 0, EXPECT_TERM);
    case '+':
      // "++" is pre-increment in term position and post-increment after a term.
      if (at(1) == '+') return give(2, term ? TOK_PREINC : TOK_POSTINC, 0, term ? EXPECT_TERM : EXPECT_OPERATOR);
      if (at(1) == '=') return give(2, TOK_ASSIGNOP, OP_ADD, EXPECT_TERM);
      return term ? give(1, '+', 0, EXPECT_TERM) : give(1, TOK_ADDOP, OP_ADD, EXPECT_TERM);
    case '-':
      if (at(1) == '-') return give(2, term ? TOK_PREDEC : TOK_POSTDEC, 0, term ? EXPECT_TERM : EXPECT_OPERATOR);
      if (at(1) == '>') return give(2, TOK_ARROW, 0, EXPECT_POSTDEREF);
      if (at(1) == '=') return give(2, TOK_ASSIGNOP, OP_SUBTRACT, EXPECT_TERM);
      // In term position, "-e $f" is a file test, but "-exp" is not, because a word character
      // follows the letter.
      if (term && at(1) && strchr(kFiletests, at(1)) && !is_word_char(at(2))) {
        int type = kFiletestOps[strchr(kFiletests, at(1)) - kFiletests];
        return give(2, TOK_UNIOP, type, EXPECT_TERM_OR_DORDOR);
      }
      // "-foo" is the string "-foo" unless foo is a keyword or a call follows: "-foo(" or
      // "-Foo::".
      if (term && is_word_start(at(1))) {
        // -bareword is the string "-bareword".
        const char* e = s + 1;
        while (e < end && is_word_char(*e)) ++e;
        const char* next = peek_space(e);
        bool call = next < end && (*next == '(' || (*next == ':' && next + 1 < end && next[1] == ':'));
        if (!call && Zest_keyword(s + 1, STRLEN(e - s - 1), true) == 0) {
          lex_set_pos(e);
          return token_op(TOK_TERM, lex_const_string(s, STRLEN(e - s), false), EXPECT_OPERATOR);
        }
      }
      return term ? give(1, '-', 0, EXPECT_TERM) : give(1, TOK_ADDOP, OP_SUBTRACT, EXPECT_TERM);
    case '*':
      if (!term) {
        if (at(1) == '*') return at(2) == '=' ? give(3, TOK_ASSIGNOP, OP_POW, EXPECT_TERM)
                                              : give(2, TOK_POWOP, OP_POW, EXPECT_TERM);
        if (at(1) == '=') return give(2, TOK_ASSIGNOP, OP_MULTIPLY, EXPECT_TERM);
        return give(1, TOK_MULOP, OP_MULTIPLY, EXPECT_TERM);
      }
      // In term position '*' is a glob sigil: "*STDOUT".
      lex_set_pos(scan_variable_name(s + 1, end));
      return token('*', EXPECT_OPERATOR);
    case '/':
      // A single '/' is division after a term and starts a pattern elsewhere. "//" is defined-or
      // after a term or where TERM_OR_DORDOR is expected.
      if (p->expect == EXPECT_OPERATOR || (p->expect == EXPECT_TERM_OR_DORDOR && at(1) == '/')) {
        if (at(1) == '/') return at(2) == '=' ? give(3, TOK_ASSIGNOP, OP_DORASSIGN, EXPECT_TERM)
                                              : give(2, TOK_DORDOR, OP_DOR, EXPECT_TERM);
        if (at(1) == '=') return give(2, TOK_ASSIGNOP, OP_DIVIDE, EXPECT_TERM);
        return give(1, TOK_MULOP, OP_DIVIDE, EXPECT_TERM);
      }
      lex_set_pos(lex_pattern(s, KEY_m));
      return -1;
    case '%':
      if (!term) {
        if (at(1) == '=') return give(2, TOK_ASSIGNOP, OP_MODULO, EXPECT_TERM);
        return give(1, TOK_MULOP, OP_MODULO, EXPECT_TERM);
      }
      // In term position '%' is a hash sigil.
      if (dereferences(s, end)) return give(1, '%', 0, EXPECT_REF);
      lex_set_pos(scan_variable_name(s + 1, end));
      return token('%', EXPECT_OPERATOR);
    case '&':
      if (at(1) == '&') return at(2) == '=' ? give(3, TOK_ASSIGNOP, OP_ANDASSIGN, EXPECT_TERM)
                                            : give(2, TOK_ANDAND, OP_AND, EXPECT_TERM);
      if (!term) {
        if (at(1) == '=') return give(2, TOK_ASSIGNOP, OP_BIT_AND, EXPECT_TERM);
        return give(1, TOK_BITANDOP, OP_BIT_AND, EXPECT_TERM);
      }
      // A sub's name is a word; `&$code` and `&{...}` take a reference.
      if (!is_word_start(at(1)) && at(1) != ':') return give(1, '&', 0, EXPECT_REF);
      lex_set_pos(scan_variable_name(s + 1, end));
      return token('&', EXPECT_OPERATOR);
    case '|':
      if (at(1) == '|') return at(2) == '=' ? give(3, TOK_ASSIGNOP, OP_ORASSIGN, EXPECT_TERM)
                                            : give(2, TOK_OROR, OP_OR, EXPECT_TERM);
      if (at(1) == '=') return give(2, TOK_ASSIGNOP, OP_BIT_OR, EXPECT_TERM);
      return give(1, TOK_BITOROP, OP_BIT_OR, EXPECT_TERM);
    case '^':
      if (at(1) == '=') return give(2, TOK_ASSIGNOP, OP_BIT_XOR, EXPECT_TERM);
      return give(1, TOK_BITOROP, OP_BIT_XOR, EXPECT_TERM);
    case '.':
      if (at(1) == '.') {
        if (at(2) == '.') {
          // "..." at a statement start is the yada-yada statement; elsewhere it is a range.
          if (p->expect == EXPECT_STATEMENT) return give(3, TOK_YADAYADA, 0, EXPECT_OPERATOR);
          return give(3, TOK_DOTDOT, OP_FLOP, EXPECT_TERM);
        }
        return give(2, TOK_DOTDOT, OP_FLIP, EXPECT_TERM);
      }
      if (at(1) == '=') return give(2, TOK_ASSIGNOP, OP_CONCAT, EXPECT_TERM);
      return give(1, TOK_ADDOP, OP_CONCAT, EXPECT_TERM);
    case '<':
      if (term) {
        // A quote or word start after "<<" begins a here-document; "<<>>" and "<FH>" go to
        // lex_angle.
        if (at(1) == '<' && (at(2) == '"' || at(2) == '\'' || at(2) == '`' || is_word_start(at(2)))) {
          lex_set_pos(lex_heredoc(s));
          return -1;
        }
        lex_set_pos(lex_angle(s));
        return -1;
      }
      if (at(1) == '=' && at(2) == '>') return give(3, TOK_EQOP, OP_NCMP, EXPECT_TERM);
      if (at(1) == '<') return at(2) == '=' ? give(3, TOK_ASSIGNOP, OP_LEFT_SHIFT, EXPECT_TERM)
                                            : give(2, TOK_SHIFTOP, OP_LEFT_SHIFT, EXPECT_TERM);
      if (at(1) == '=') return give(2, TOK_RELOP, OP_LE, EXPECT_TERM);
      return give(1, TOK_RELOP, OP_LT, EXPECT_TERM);
    case '>':
      if (at(1) == '>') return at(2) == '=' ? give(3, TOK_ASSIGNOP, OP_RIGHT_SHIFT, EXPECT_TERM)
                                            : give(2, TOK_SHIFTOP, OP_RIGHT_SHIFT, EXPECT_TERM);
      if (at(1) == '=') return give(2, TOK_RELOP, OP_GE, EXPECT_TERM);
      return give(1, TOK_RELOP, OP_GT, EXPECT_TERM);
    case '=':
      if (at(1) == '=') return give(2, TOK_EQOP, OP_EQ, EXPECT_TERM);
      // "=>" lexes as a comma.
      if (at(1) == '>') return give(2, ',', 0, EXPECT_TERM);
      if (at(1) == '~') return give(2, TOK_MATCHOP, OP_MATCH, EXPECT_TERM);
      // "=+ 1" warns but still assigns; "=+1", with no space, does not warn.
      if (at(1) && strchr("+-*/%.^&|<", at(1)) && is_space(at(2)))
        Zest_ck_warner(packWARN(WARN_SYNTAX), "Reversed %c= operator", at(1));
      return give(1, TOK_ASSIGNOP, OP_NULL, EXPECT_TERM);
    case '!':
      if (at(1) == '=') {
        if (at(2) == '~') Zest_ck_warner(packWARN(WARN_SYNTAX), "!=~ should be !~");
        return give(2, TOK_EQOP, OP_NE, EXPECT_TERM);
      }
      if (at(1) == '~') return give(2, TOK_MATCHOP, OP_NOT, EXPECT_TERM);
      return give(1, '!', 0, EXPECT_TERM);
    case '~':
      // "~~" is smartmatch only after a term.
      if (at(1) == '~' && !term) return give(2, TOK_EQOP, OP_SMARTMATCH, EXPECT_TERM);
      return give(1, '~', 0, EXPECT_TERM);
    case '$': {
      // The value tells the grammar whether this sigil dereferences what an
      // outer sigil names (`$$r[0]` is an element of @$r, not of @r).
      I32 nested = p->expect == EXPECT_REF;
      // "$#{" and "$#$" take the last index of an expression.
      if (at(1) == '#' && (at(2) == '{' || at(2) == '$')) return give(2, TOK_ARYLEN, 0, EXPECT_REF);
      if (at(1) == '#' && (is_word_start(at(2)) || at(2) == ':')) {
        lex_set_pos(scan_variable_name(s + 2, end));
        return token(TOK_ARYLEN, EXPECT_OPERATOR);
      }
      if (dereferences(s, end)) return give(1, '$', nested, EXPECT_REF);
      const char* after = scan_variable_name(s + 1, end);
      lex_set_pos(after);
      // When no name followed, as in "${ expr }", the next token is read as what is dereferenced.
      return token_ival('$', nested, after == s + 1 ? EXPECT_REF : EXPECT_OPERATOR);
    }
    case '@': {
      if (dereferences(s, end)) return give(1, '@', 0, EXPECT_REF);
      const char* after = scan_variable_name(s + 1, end);
      lex_set_pos(after);
      return token('@', after == s + 1 ? EXPECT_REF : EXPECT_OPERATOR);
    }
    default:
      // Croaks; no token is returned.
      unrecognized(s);
  }
}

int lex_normal() {
  ParserState* p = ZS_parser;
  // Once the end has been seen, every further call returns 0.
  if (p->at_end) return 0;
  const char* s = skip_space(lex_pos());
  lex_set_pos(s);
  p->token_line = current_line();
  p->old_token_start = p->token_start;
  p->token_start = p->read_pos;
  const char* end = lex_end();
  if (s >= end) {
    p->at_end = true;
    // The bracket stack counts parentheses too, so any unclosed opener croaks.
    if (p->bracket_depth > 0) Zest_croak("Missing right curly or square bracket");
    return 0;
  }
  char c = *s;
  if (p->expect == EXPECT_POSTDEREF) {
    int kind = after_arrow(s);
    if (kind >= 0) return kind;
  }
  if (is_word_start(c)) return word_token(s);
  // ".5" is a number only where no operator is expected; after a term '.' is concatenation.
  if (is_digit(c) || (c == '.' && s + 1 < end && is_digit(s[1]) && p->expect != EXPECT_OPERATOR)) {
    OP* op = nullptr;
    lex_set_pos(Zest_scan_num(s, end, &op));
    return token_op(TOK_TERM, op, EXPECT_OPERATOR);
  }
  if (c == '\'' || c == '"' || c == '`') {
    lex_set_pos(lex_quote(s, 0));
    return -1;
  }
  return operator_token(s);
}

}  // namespace

void lex_queue(int kind, TokenValue value) {
  ParserState* p = ZS_parser;
  // An empty queue starts over at slot 0.
  if (p->queue_head > 0 && p->queue_count == 0) p->queue_head = 0;
  if (p->queue_head + p->queue_count >= p->queue_capacity) {
    // When the tail reaches the capacity, live entries move to the front first; the array grows (0
    // → 8 → 24) only when it is full.
    if (p->queue_head > 0) {
      memmove(p->queue, p->queue + p->queue_head, size_t(p->queue_count) * sizeof(QueuedToken));
      p->queue_head = 0;
    }
    if (p->queue_count >= p->queue_capacity) {
      p->queue_capacity = p->queue_capacity * 2 + 8;
      p->queue = static_cast<QueuedToken*>(Zest_realloc(p->queue, size_t(p->queue_capacity) * sizeof(QueuedToken)));
    }
  }
  p->queue[p->queue_head + p->queue_count++] = QueuedToken{kind, value};
}

void lex_queue_ival(int kind, I32 ival) {
  TokenValue v;
  v.ival = ival;
  lex_queue(kind, v);
}

void lex_queue_op(int kind, OP* op) {
  TokenValue v;
  v.opval = op;
  lex_queue(kind, v);
}

OP* lex_const_string(const char* s, STRLEN len, bool utf8) {
  return Zest_newSVOP(OP_CONST, 0, Zest_newSVpvn_flags(s, len, utf8 ? SVf_UTF8 : 0));
}

void lex_count_lines(const char* text, STRLEN len) {
  for (STRLEN i = 0; i < len; ++i)
    if (text[i] == '\n') set_line(current_line() + 1);
}

void Zest_lex_start(SV* line, U32 flags) {
  // Any flag bit other than 2 croaks.
  if (flags & ~U32(2)) Zest_croak("Lexing code internal error (%s)", "lex_start");
  ParserState* p = static_cast<ParserState*>(Zest_calloc(1, sizeof(ParserState)));
  p->outer = ZS_parser;
  p->linestr = line ? Zest_newSVsv(line) : Zest_newSVpvn("", 0);
  // The appended "\n;" ends the last statement; scanners stop two bytes before the buffer's end so
  // it never closes a construct.
  Zest_sv_catpvn_flags(p->linestr, "\n;", 2, 0);
  p->expect = EXPECT_STATEMENT;
  p->scan_state = LS_NORMAL;
  // Restored when this state is freed.
  p->saved_statement = ZS_curcop;
  p->bracket_capacity = 120;
  p->bracket_stack = static_cast<U8*>(Zest_malloc(size_t(p->bracket_capacity)));
  ZS_parser = p;
}

void Zest_parser_free(ParserState* p) {
  // Only the innermost state may be freed.
  if (p != ZS_parser) Zest_croak("Parsing code internal error (%s)", "parser_free");
  ZS_curcop = p->saved_statement;
  // Ops in tokens still queued are freed, so a fatal error leaks none.
  for (int i = 0; i < p->queue_count; ++i) {
    QueuedToken& t = p->queue[p->queue_head + i];
    Zest_token_value_free(t.kind, t.value);
  }
  Zest_mfree(p->queue);
  Zest_mfree(p->casemod_stack);
  Zest_mfree(p->interp_pieces);
  Zest_mfree(p->bracket_stack);
  for (int i = 0; i < p->label_count; ++i) Zest_mfree(p->labels[i]);
  Zest_mfree(p->labels);
  Zest_mfree(p->pending_proto);
  for (int i = 0; i < p->stack_block_count; ++i) Zest_mfree(p->stack_blocks[i]);
  Zest_mfree(p->stack_blocks);
  SvREFCNT_dec(p->linestr);
  // The outer state becomes current again.
  ZS_parser = p->outer;
  Zest_mfree(p);
}

void Zest_lex_free_file_names() {
  while (file_names) {
    FileName* next = file_names->next;
    // cop_file is cleared when it points into an entry being freed.
    if (ZS_compiling.cop_file == file_names->name) ZS_compiling.cop_file = nullptr;
    Zest_mfree(file_names);
    file_names = next;
  }
}

int Zest_yylex() {
  ParserState* p = ZS_parser;
  for (;;) {
    // Queued tokens always come before any new lexing.
    if (p->queue_count > 0) {
      QueuedToken t = p->queue[p->queue_head++];
      --p->queue_count;
      p->token_value = t.value;
      return t.kind;
    }
    int kind = lex_normal();
    if (kind >= 0) return kind;
    // A quoted construct queued its tokens.
    p->expect = EXPECT_OPERATOR;
  }
}

void Zest_token_value_free(int kind, TokenValue value) {
  // Only kinds that carry an op are freed; other values are left alone.
  if (Zest_token_has_op(kind)) {
    if (value.opval) Zest_op_free(value.opval);
  }
}

const char* Zest_token_name(int kind) {
  static const char* const names[] = {
      "TOK_GRAM_PROG", "TOK_GRAM_EXPR", "TOK_GRAM_BLOCK", "TOK_GRAM_BARESTMT", "TOK_GRAM_FULLSTMT",
      "TOK_GRAM_STMTSEQ", "TOK_WORD", "TOK_METHOD", "TOK_FUNCMETH", "TOK_TERM", "TOK_PATTERN", "TOK_MYVAR",
      "TOK_QWLIST", "TOK_FUNC0_OP", "TOK_SUB0", "TOK_SUB1", "TOK_SUBLIST", "TOK_PLUGIN_EXPR", "TOK_PLUGIN_STMT",
      "TOK_LABEL", "TOK_FORMAT", "TOK_SUB", "TOK_ANONSUB", "TOK_PACKAGE", "TOK_USE", "TOK_WHILE", "TOK_UNTIL",
      "TOK_IF", "TOK_UNLESS", "TOK_ELSE", "TOK_ELSIF", "TOK_CONTINUE", "TOK_FOR", "TOK_GIVEN", "TOK_WHEN",
      "TOK_DEFAULT", "TOK_LOOPCTL", "TOK_DOTDOT", "TOK_YADAYADA", "TOK_FUNC0", "TOK_FUNC1", "TOK_FUNC",
      "TOK_UNIOP", "TOK_LSTOP", "TOK_RELOP", "TOK_EQOP", "TOK_MULOP", "TOK_ADDOP", "TOK_POWOP", "TOK_SHIFTOP",
      "TOK_MATCHOP", "TOK_BITOROP", "TOK_BITANDOP", "TOK_ASSIGNOP", "TOK_OROR", "TOK_DORDOR", "TOK_ANDAND",
      "TOK_OROP", "TOK_ANDOP", "TOK_NOTOP", "TOK_ARYLEN", "TOK_DO", "TOK_LOCAL", "TOK_MY", "TOK_REQUIRE",
      "TOK_ANONHASH", "TOK_NOAMP", "TOK_ATTR_COLON", "TOK_FORM_OPEN", "TOK_FORM_CLOSE", "TOK_REFGEN",
      "TOK_PREINC", "TOK_PREDEC", "TOK_POSTINC", "TOK_POSTDEC", "TOK_POSTJOIN", "TOK_ARROW",
  };
  // The table must cover exactly the kinds from TOK_GRAM_PROG to TOK_max.
  static_assert(sizeof(names) / sizeof(names[0]) == TOK_max - TOK_GRAM_PROG);
  static char single[256][2];
  if (kind >= TOK_GRAM_PROG && kind < TOK_max) return names[kind - TOK_GRAM_PROG];
  if (kind == 0) return "END";
  // A single-character token is shown as itself, from a static two-byte slot for each character.
  if (kind > 0 && kind < 256) {
    single[kind][0] = char(kind);
    return single[kind];
  }
  return "?";
}

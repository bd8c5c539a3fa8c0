// Quoted constructs: delimiters, single-quoted and interpolated strings,
// qw lists, here-documents, the escape scanner and case modifiers.  An
// interpolated string reaches the grammar as stringify( piece . piece ...),
// with `$name` / `@name` pieces and uc( ... ) style case-modifier groups.
#include <cstring>

#include "compiler/keywords.h"
#include "compiler/lex_internal.h"
#include "compiler/op_build.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "values/gv.h"
#include "values/unicode/utf8.h"

// Turns quoted source constructs into grammar tokens on the parser's queue. lex_quote and
// lex_heredoc locate a body, either by its delimiters or by its terminator line, and pass it on by
// kind. A single-quoted body becomes one constant and a qw body becomes a list op. An
// interpolating body goes through interpolate, which gathers literal text in a mortal Literal and
// flushes it as a concatenated piece at each variable or case modifier. Variables are lexed again
// as code by queue_code, which runs a nested parser state and moves its tokens into the outer
// queue. Case-modifier groups live on the parser's casemod_stack, with a piece count per level in
// interp_pieces, so a fatal error frees them with the parser.
char closing_of(char open) {
  switch (open) {
    case '(':
      return ')';
    case '[':
      return ']';
    case '{':
      return '}';
    case '<':
      return '>';
    default:
      return open;
  }
}

namespace {

// A label's name belongs to the record that read it: the outer record
// gets its own copy, freed with it (the inner record and the names it
// read go when the queued code is done).
char* keep_label(ParserState* p, const char* name) {
  // Grows the array 0 → 4 → 12 → 28 slots; entries are freed one by one when the parser state is
  // freed.
  if (p->label_count == p->label_capacity) {
    p->label_capacity = p->label_capacity * 2 + 4;
    p->labels = static_cast<char**>(Zest_realloc(p->labels, size_t(p->label_capacity) * sizeof(char*)));
  }
  return p->labels[p->label_count++] = Zest_savepv(name);
}

}  // namespace

// Lexes `code` as a separate source in a nested parser state that starts with expectation
// `expect`, and appends every token it yields to the outer state's queue, in order.
void queue_code(const char* code, STRLEN len, U8 expect) {
  // Zest_lex_start copies this text into its own buffer, so the mortal only has to last through
  // the call.
  SV* text = Zest_sv_2mortal(Zest_newSVpvn(code, len));
  // The nested lexer advances cop_line on every newline it reads; the outer line is put back once
  // lexing ends.
  U32 line = ZS_compiling.cop_line;
  ParserState* outer = ZS_parser;
  Zest_lex_start(text, 0);
  ParserState* inner = ZS_parser;
  inner->expect = expect;
  // Each token goes straight to the outer queue; the inner record stays
  // current while it lexes, so a fatal error frees it with the outer one.
  for (;;) {
    int kind = Zest_yylex();
    // A zero kind is end of input for the nested source.
    if (kind == 0) break;
    TokenValue value = inner->token_value;
    // lex_queue acts on ZS_parser, so the outer state is made current just long enough to queue
    // the token.
    ZS_parser = outer;
    // A label string lives in the inner state's labels array and is freed with it below, so the
    // outer state keeps its own copy.
    if (kind == TOK_LABEL) value.pval = keep_label(outer, value.pval);
    lex_queue(kind, value);
    ZS_parser = inner;
  }
  // The terminator added after the code is not part of it.
  QueuedToken* last = outer->queue_count > 0 ? &outer->queue[outer->queue_head + outer->queue_count - 1] : nullptr;
  // Zest_lex_start appends "\n;" to every source, so the nested run ends with a ';' token; only
  // that final token is dropped.
  if (last && last->kind == ';') --outer->queue_count;
  // Freeing the inner state makes its outer state, the one saved above, current again.
  Zest_parser_free(inner);
  ZS_compiling.cop_line = line;
}

namespace {

// Here-document names longer than this croak with "Delimiter for here document is too long".
constexpr size_t kHeredocDelimiterMax = 253;

// The terminator is shown inside the other kind of quote: a missing ')' prints as ')' in single
// quotes, and a missing single quote prints inside double quotes.
[[noreturn]] void no_terminator(char close) {
  char quote = close == '\'' ? '"' : '\'';
  Zest_croak("Can't find string terminator %c%c%c anywhere before EOF", quote, close, quote);
}

// A mortal accumulating the value of one literal run.
struct Literal {
  // A mortal holding the bytes, or the UTF-8 text once upgraded, that have been collected so far.
  SV* sv;
  // Set once the SV has been upgraded; from then on every code point is appended as a UTF-8
  // sequence.
  bool utf8;
};

// Each reset makes a fresh mortal. The previous SV survives only through the extra reference
// literal_op gave its constant op.
void literal_reset(Literal* lit) {
  lit->sv = Zest_sv_newmortal();
  // Setting it to an empty string makes the SV a string with SvCUR 0, which is what queue_literal
  // tests.
  Zest_sv_setpvn(lit->sv, "", 0);
  lit->utf8 = false;
}

// Code points up to 0xff go in as single bytes. The first one above 0xff upgrades the whole SV to
// UTF-8: adding 0xe9 leaves one byte, while adding 0x263a upgrades it and appends a three-byte
// sequence.
void literal_add(Literal* lit, UV cp) {
  if (cp > 0xff && !lit->utf8) {
    Zest_sv_utf8_upgrade(lit->sv);
    lit->utf8 = true;
  }
  U8 bytes[16];
  U8* e = bytes;
  if (lit->utf8) e = Zest_uvchr_to_utf8(bytes, cp);
  else *e++ = U8(cp);
  Zest_sv_catpvn_flags(lit->sv, reinterpret_cast<const char*>(bytes), STRLEN(e - bytes), 0);
}

// The mortal drops one reference when it is freed, so the extra reference keeps the SV alive
// inside the constant op. The literal is not reset here.
OP* literal_op(Literal* lit) {
  SvREFCNT_inc(lit->sv);
  return Zest_newSVOP(OP_CONST, 0, lit->sv);
}

// Reads a braced number after \o or \x: returns the position after the
// closing brace.
const char* braced_number(const char* s, const char* end, int shift, const char* name, UV* value) {
  const char* close = static_cast<const char*>(memchr(s, '}', size_t(end - s)));
  if (!close) Zest_croak("Missing right brace on \\%s{%s", name, shift == 4 ? "}" : "");
  const char* p = s;
  while (p < close && (*p == ' ' || *p == '\t')) ++p;
  UV v = 0;
  bool any = false;
  for (; p < close; ++p) {
    int d = hex_value(*p);
    if (*p == '_' && any) continue;
    // A digit at or above the base ends the number. In octal that also warns, unless it is a
    // blank.
    if (d < 0 || d >= (1 << shift)) {
      if (shift == 3 && *p != ' ' && *p != '\t')
        Zest_ck_warner(packWARN(WARN_DIGIT), "Non-octal character '%c'.  Resolved as \"\\o{%.*s}\"", *p,
                       int(p - s), s);
      break;
    }
    any = true;
    // If any of the top `shift` bits are set, the shift would lose them. The value is pinned to
    // UV_MAX instead and the scan stops.
    if (v >> (sizeof(UV) * 8 - shift)) {
      Zest_ck_warner_d(packWARN(WARN_OVERFLOW), "Integer overflow in %s number", shift == 4 ? "hexadecimal" : "octal");
      v = UV_MAX;
      break;
    }
    v = (v << shift) | UV(d);
  }
  // Empty hex braces give 0, but empty octal braces are an error.
  if (!any && shift == 3) Zest_croak("Number with no digits");
  *value = v;
  // The result always points past the closing brace, even when digit scanning stopped earlier.
  return close + 1;
}

// One backslash escape at `s` (after the backslash) into `lit`; returns
// the position after it.
const char* escape(const char* s, const char* end, Literal* lit) {
  // A backslash at the very end of the body stays as a literal backslash.
  if (s >= end) {
    literal_add(lit, '\\');
    return s;
  }
  char c = *s++;
  switch (c) {
    case 't':
      literal_add(lit, '\t');
      return s;
    case 'n':
      literal_add(lit, '\n');
      return s;
    case 'r':
      literal_add(lit, '\r');
      return s;
    case 'f':
      literal_add(lit, '\f');
      return s;
    case 'b':
      literal_add(lit, '\b');
      return s;
    case 'a':
      literal_add(lit, '\a');
      return s;
    case 'e':
      literal_add(lit, 0x1b);
      return s;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      UV v = UV(c - '0');
      const char* start = s - 1;
      // Takes at most three octal digits in all: "\101" is 65 ('A'), and "\1234" is \123 followed
      // by a literal '4'.
      for (int i = 1; i < 3 && s < end && *s >= '0' && *s <= '7'; ++i) v = v * 8 + UV(*s++ - '0');
      // A following 8 or 9 is not part of the number; it only warns and stays as ordinary text.
      if (s < end && (*s == '8' || *s == '9'))
        Zest_ck_warner(packWARN(WARN_MISC), "'%.*s' resolved to '\\o{%.*s}%c'", int(s - start + 1), start - 1,
                       int(s - start), start, *s);
      literal_add(lit, v);
      return s;
    }
    case 'o': {
      if (s >= end || *s != '{') Zest_croak("Missing braces on \\o{}");
      UV v;
      s = braced_number(s + 1, end, 3, "o", &v);
      literal_add(lit, v);
      return s;
    }
    case 'x': {
      UV v = 0;
      if (s < end && *s == '{') {
        s = braced_number(s + 1, end, 4, "x", &v);
      } else {
        // Without braces, up to two hex digits are read: "\x41" is 'A', "\x4g" is 4 followed by
        // 'g', and "\x" alone is a NUL.
        for (int i = 0; i < 2 && s < end && hex_value(*s) >= 0; ++i) v = v * 16 + UV(hex_value(*s++));
      }
      literal_add(lit, v);
      return s;
    }
    case 'c': {
      if (s >= end) Zest_croak("Missing control char name in \\c");
      char n = *s++;
      if (n == '{') Zest_croak("Use \"%c\" instead of \"\\c{\"", ';');
      if (static_cast<unsigned char>(n) < 0x20 || static_cast<unsigned char>(n) > 0x7e)
        Zest_croak("Character following \"\\c\" must be printable ASCII");
      // Lower-case letters fold to upper case before the XOR, so "\ca" and "\cA" both give 1, and
      // "\c?" gives 0x7f.
      char upper = (n >= 'a' && n <= 'z') ? char(n - 32) : n;
      UV v = UV(upper ^ 64);
      // A result that is itself printable warns: "\c=" gives '}'.
      if (v >= 0x20 && v <= 0x7e) {
        char shown[3] = {char(v), '\0', '\0'};
        Zest_ck_warner(packWARN(WARN_SYNTAX), "\"\\c%c\" is more clearly written simply as \"%s\"", n, shown);
      }
      literal_add(lit, v);
      return s;
    }
    case 'N': {
      if (s >= end || *s != '{') Zest_croak("Missing braces on \\N{}");
      const char* close = static_cast<const char*>(memchr(s, '}', size_t(end - s)));
      if (!close) Zest_croak("Missing right brace on \\N{}");
      // Only the U+hex form is understood, and at least one hex digit must follow "U+"; any other
      // name croaks below.
      if (close - s > 3 && s[1] == 'U' && s[2] == '+') {
        UV v = 0;
        const char* p = s + 3;
        for (; p < close; ++p) {
          if (*p == '_' && p > s + 3) continue;
          int d = hex_value(*p);
          if (d < 0) Zest_croak("Invalid hexadecimal number in \\N{U+...}");
          // Once bits above bit 27 are set the value is pinned to UV_MAX, and it stays there for
          // every later digit.
          v = (v >> 28) ? UV_MAX : v * 16 + UV(d);
        }
        literal_add(lit, v);
        return close + 1;
      }
      Zest_croak("Unknown charname '%.*s'", int(close - s - 1), s + 1);
    }
    default:
      // Escaping any other character keeps just that character: "\$" gives '$' and "\\" gives '\'.
      // Unknown letters and digits also warn.
      if (is_word_char(c))
        Zest_ck_warner(packWARN(WARN_MISC), "Unrecognized escape \\%c passed through", c);
      literal_add(lit, static_cast<unsigned char>(c));
      return s;
  }
}

// The pieces of one interpolated string, queued as tokens.
struct Interp {
  // Text collected since the last piece; it becomes a constant piece when a variable, a case
  // modifier or the end of the body is reached.
  Literal lit;
  bool started;    // stringify( has been queued
  int depth;       // open case-modifier groups; level 0 is the string
};

// Pieces so far per open level, kept with the compilation so that a fatal
// error in the middle of a string frees them too.
int& level_pieces(Interp* in) { return ZS_parser->interp_pieces[in->depth]; }

// Called lazily, so a body without variables or case modifiers never opens stringify( and ends up
// as a single constant.
void start_interpolation(Interp* in) {
  if (in->started) return;
  in->started = true;
  lex_queue_ival(TOK_FUNC, OP_STRINGIFY);
  lex_queue_ival('(', 0);
}

void piece_start(Interp* in) {
  // The first piece at a level only raises the count; each later one is preceded by a
  // concatenation operator, so pieces a, $b, c queue as a . $b . c.
  if (level_pieces(in)++ > 0) lex_queue_ival(TOK_ADDOP, OP_CONCAT);
}

void close_group(Interp* in);

// After a piece at a \u or \l level, that level closes.
void piece_done(Interp* in) {
  ParserState* p = ZS_parser;
  while (in->depth > 0 && (p->casemod_stack[p->casemod_depth - 1] == 'u' || p->casemod_stack[p->casemod_depth - 1] == 'l'))
    close_group(in);
}

// Queues the pending literal text as a piece; returns whether there was any.
bool queue_literal(Interp* in) {
  // An empty literal queues nothing, so adjacent variables get no empty constants between them.
  if (SvCUR(in->lit.sv) == 0) return false;
  start_interpolation(in);
  piece_start(in);
  lex_queue_op(TOK_TERM, literal_op(&in->lit));
  // A fresh mortal follows; the queued constant keeps the old SV.
  literal_reset(&in->lit);
  return true;
}

void flush_literal(Interp* in) {
  // close_group calls queue_literal directly instead, because it runs piece_done itself after
  // writing ')'.
  if (queue_literal(in)) piece_done(in);
}

void open_group(Interp* in, char letter) {
  ParserState* p = ZS_parser;
  // Pending text is flushed before the call opens, so it stays outside the new group.
  flush_literal(in);
  start_interpolation(in);
  // The group's call is itself one piece of the enclosing level, so it may be preceded by a
  // concatenation operator.
  piece_start(in);
  // Any letter not named here, which can only be 'l', maps to lcfirst.
  opcode op = letter == 'U' ? OP_UC : letter == 'L' ? OP_LC : letter == 'Q' ? OP_QUOTEMETA : letter == 'F' ? OP_FC
              : letter == 'u' ? OP_UCFIRST : OP_LCFIRST;
  lex_queue_ival(TOK_FUNC, op);
  lex_queue_ival('(', 0);
  // Capacity always leaves room for the new letter plus a NUL after it.
  if (p->casemod_depth + 1 >= p->casemod_capacity) {
    p->casemod_capacity = p->casemod_depth + 12;
    p->casemod_stack = static_cast<char*>(Zest_realloc(p->casemod_stack, size_t(p->casemod_capacity)));
  }
  p->casemod_stack[p->casemod_depth++] = letter;
  p->casemod_stack[p->casemod_depth] = '\0';
  ++in->depth;
  // One count per open level plus level 0; the new level starts with zero pieces.
  p->interp_pieces = static_cast<int*>(Zest_realloc(p->interp_pieces, sizeof(int) * size_t(in->depth + 1)));
  p->interp_pieces[in->depth] = 0;
}

void close_group(Interp* in) {
  ParserState* p = ZS_parser;
  // Remaining text is queued inside the group, before its ')'.
  queue_literal(in);
  lex_queue_ival(')', 0);
  --p->casemod_depth;
  p->casemod_stack[p->casemod_depth] = '\0';
  --in->depth;
  // The closed group counts as a piece of the enclosing level.
  piece_done(in);
}

// A variable piece: $name, ${name}, $1, @name, with [ ] { } -> subscripts
// lexed as code.  Returns the position after it, or `s` when the sigil is
// literal text.
const char* variable(Interp* in, const char* s, const char* end);

// The end of a subscript chain starting at `s` ([...], {...}, ->[...],
// ->{...}, repeated).
const char* subscripts_end(const char* s, const char* end) {
  // Each round consumes one [..] or {..}, optionally after "->". Only the same open and close
  // characters are counted for nesting, and a backslash skips the next character. "$h{a}[0] x"
  // ends after "]".
  for (;;) {
    const char* p = s;
    // An arrow is taken only when a bracket follows it; "$x->y" stops before the arrow.
    if (p + 2 < end && p[0] == '-' && p[1] == '>' && (p[2] == '[' || p[2] == '{')) p += 2;
    if (p >= end || (*p != '[' && *p != '{')) return s;
    char open = *p;
    char close = closing_of(open);
    int depth = 0;
    const char* q = p;
    for (; q < end; ++q) {
      if (*q == '\\') {
        ++q;
        continue;
      }
      if (*q == open) ++depth;
      else if (*q == close && --depth == 0) break;
    }
    // An unbalanced subscript is not taken, so it stays as literal text after the variable.
    if (q >= end) return s;
    s = q + 1;
  }
}

// `$"` joins the items of an interpolated array; it starts as a space.
void init_list_separator() {
  // A lookup without GVF_ADD finds nothing when $" does not exist yet; an existing variable is
  // left as it is.
  if (Zest_gv_fetchpvn_flags("\"", 1, 0, SVt_PV)) return;
  GV* gv = Zest_gv_add_by_type(Zest_gv_fetchpvn_flags("\"", 1, GVF_ADD, SVt_PV), SVt_PV);
  // Only an undefined value is replaced by a single space.
  if (!SvOK(GvSV(gv))) Zest_sv_setpvn(GvSV(gv), " ", 1);
}

const char* variable(Interp* in, const char* s, const char* end) {
  char sigil = *s;
  const char* p = s + 1;
  const char* name_end;
  // Ordinary names, including "::" package parts. "::" is consumed only when a word start follows
  // it, so in "$a::" the trailing "::" stays literal text.
  if (p < end && (is_word_start(*p) || (*p == ':' && p + 2 < end && p[1] == ':' && is_word_start(p[2])))) {
    name_end = p;
    while (name_end < end && (is_word_char(*name_end) ||
                              (*name_end == ':' && name_end + 2 < end && name_end[1] == ':' && is_word_start(name_end[2]))))
      name_end += *name_end == ':' ? 2 : 1;
  } else if (p < end && (*p == '{' || *p == '$')) {
    // `${name}`, `@{[ ... ]}`, `@$ref`, `$$ref[0]`: a block or a chain of
    // dereferences of a scalar.
    const char* q = p;
    while (q < end && *q == '$') ++q;
    // A brace after the dollars is taken only when it is balanced; otherwise the sigil is literal
    // text.
    if (q < end && *q == '{') {
      name_end = subscripts_end(q, end);
      if (name_end == q) return s;
    } else if (q > p && q < end && is_word_start(*q)) {
      name_end = q;
      while (name_end < end && is_word_char(*name_end)) ++name_end;
    } else {
      // `$$` alone is the process id.
      if (sigil != '$') return s;
      // For '$' the name is the single second '$'; "@$" with nothing valid after it stays literal.
      name_end = p + 1;
    }
  } else if (sigil == '$' && p < end && is_digit(*p)) {
    // Numbered match variables: "$1", "$10".
    name_end = p;
    while (name_end < end && is_digit(*name_end)) ++name_end;
  } else if (sigil == '$' && p + 1 < end && *p == '#' && (is_word_start(p[1]) || p[1] == '{' || p[1] == '$')) {
    // $#array, $#{expr}, $#$ref: the last index.
    const char* q = p + 1;
    while (q < end && *q == '$') ++q;
    if (q < end && *q == '{') {
      name_end = subscripts_end(q, end);
      // An unbalanced "$#{" leaves the sigil as text.
      if (name_end == q) return s;
    } else {
      name_end = q;
      while (name_end < end && is_word_char(*name_end)) ++name_end;
      if (name_end == q) return s;
    }
    flush_literal(in);
    start_interpolation(in);
    piece_start(in);
    // Only the name is lexed as code, with no subscripts: in "$#a[0]" the "[0]" stays literal
    // text.
    queue_code(s, STRLEN(name_end - s), EXPECT_OPERATOR);
    piece_done(in);
    return name_end;
  } else if (sigil == '$' && p + 1 < end && *p == '^' && ((p[1] >= 'A' && p[1] <= 'Z') || strchr("[\\]^_?", p[1]))) {
    // $^W: a caret name.
    name_end = p + 2;
  } else if (sigil == '$' && p < end && *p && strchr("&`'+!@/\\,;.0_]|?<>()\"=~%:^-", *p)) {
    name_end = p + 1;
  } else {
    // A '$' at the very end croaks; any other sigil that starts no variable stays as text.
    if (sigil == '$' && p >= end) Zest_croak("Final $ should be \\$ or $name");
    return s;
  }
  // Subscripts belong to the variable: "$a[1]{x}" is lexed as one expression.
  const char* after = subscripts_end(name_end, end);
  flush_literal(in);
  start_interpolation(in);
  piece_start(in);
  // An array piece is queued as join($", ...). The '$' token and the bare word '"' together name
  // the separator variable.
  if (sigil == '@') {
    init_list_separator();
    lex_queue_ival(TOK_FUNC, OP_JOIN);
    lex_queue_ival('(', 0);
    lex_queue_ival('$', 0);
    OP* separator = lex_const_string("\"", 1, false);
    separator->op_private |= OPpCONST_BARE;
    lex_queue_op(TOK_WORD, separator);
    lex_queue_ival(',', 0);
  }
  queue_code(s, STRLEN(after - s), EXPECT_OPERATOR);
  if (sigil == '@') lex_queue_ival(')', 0);
  piece_done(in);
  return after;
}

// The body of an interpolating construct, queued as tokens.
void interpolate(const char* s, const char* end) {
  ParserState* p = ZS_parser;
  Interp in{};
  literal_reset(&in.lit);
  // The piece counts restart with a single zeroed level 0 for this body.
  Zest_mfree(p->interp_pieces);
  p->interp_pieces = static_cast<int*>(Zest_calloc(1, sizeof(int)));
  // casemod_depth is set back to this value when the body ends.
  int outer_casemods = p->casemod_depth;
  while (s < end) {
    char c = *s;
    // The s[1] test matters because strchr also finds the terminating NUL.
    if (c == '\\' && s + 1 < end && s[1] && strchr("ULQFEul", s[1])) {
      char m = s[1];
      s += 2;
      if (m == 'E') {
        if (in.depth == 0) Zest_ck_warner(packWARN(WARN_MISC), "Useless use of \\E");
        else {
          while (in.depth > 0 && strchr("ul", p->casemod_stack[p->casemod_depth - 1])) close_group(&in);
          if (in.depth > 0) close_group(&in);
        }
        continue;
      }
      // \L\u and \U\l are read as \u\L and \l\U.
      if ((m == 'L' || m == 'U') && s + 1 < end && s[0] == '\\' && (s[1] == 'u' || s[1] == 'l')) {
        open_group(&in, s[1]);
        s += 2;
      } else if ((m == 'L' || m == 'U' || m == 'F') && in.depth > 0 &&
                 strchr("LUF", p->casemod_stack[p->casemod_depth - 1])) {
        close_group(&in);
      }
      open_group(&in, m);
      continue;
    }
    if (c == '\\') {
      s = escape(s + 1, end, &in.lit);
      continue;
    }
    if ((c == '$' || c == '@') && s + 1 <= end) {
      const char* after = variable(&in, s, end);
      if (after != s) {
        // variable returned `s` unchanged when the sigil is plain text; in that case the sigil
        // falls through and is added as a literal character.
        s = after;
        continue;
      }
    }
    literal_add(&in.lit, static_cast<unsigned char>(c));
    ++s;
  }
  // Nothing was ever queued for this body, so it becomes one constant; an empty body gives an
  // empty string.
  if (!in.started) {
    lex_queue_op(TOK_TERM, literal_op(&in.lit));
  } else {
    flush_literal(&in);
    while (in.depth > 0) close_group(&in);
    lex_queue_ival(')', 0);
  }
  p->casemod_depth = outer_casemods;
  Zest_mfree(p->interp_pieces);
  p->interp_pieces = nullptr;
}

// A single-quoted body: only \\ and a backslashed delimiter are reduced.
void single_quoted(const char* s, const char* end, char open, char close) {
  Literal lit;
  literal_reset(&lit);
  for (; s < end; ++s) {
    // Only a backslash before a backslash or a delimiter is dropped: in q{} both braces can be
    // escaped, and "\n" stays a backslash followed by 'n'.
    if (*s == '\\' && s + 1 < end && (s[1] == '\\' || s[1] == open || s[1] == close)) ++s;
    literal_add(&lit, static_cast<unsigned char>(*s));
  }
  lex_queue_op(TOK_TERM, literal_op(&lit));
}

void word_list(const char* s, const char* end) {
  // The list op is queued first and the words are appended to it afterwards. An empty body gives
  // an empty list.
  OP* list = Zest_newLISTOP(OP_LIST, 0, nullptr, nullptr);
  lex_queue_op(TOK_QWLIST, list);
  bool warned_comma = false, warned_comment = false;
  while (s < end) {
    while (s < end && is_space(*s)) ++s;
    const char* w = s;
    while (s < end && !is_space(*s)) {
      // Each warning is given at most once per list.
      if (*s == ',' && !warned_comma) {
        warned_comma = true;
        Zest_ck_warner(packWARN(WARN_QW), "Possible attempt to separate words with commas");
      }
      if (*s == '#' && !warned_comment) {
        warned_comment = true;
        Zest_ck_warner(packWARN(WARN_QW), "Possible attempt to put comments in qw() list");
      }
      ++s;
    }
    if (s > w) Zest_op_append_elem(OP_LIST, list, lex_const_string(w, STRLEN(s - w), false));
  }
}

}  // namespace

// Returns the position after the closing delimiter, or null when there is none; on null *body_end
// is left unset. Nesting is counted only for bracket pairs, so "q(a(b)c)" has body "a(b)c", while
// for "'" the first unescaped quote ends the body.
const char* lex_find_delimited(const char* s, const char* end, const char** body, const char** body_end) {
  char open = *s;
  char close = closing_of(open);
  int depth = 1;
  const char* p = s + 1;
  *body = p;
  for (; p < end; ++p) {
    // A backslash hides the next character, including a delimiter.
    if (*p == '\\' && p + 1 < end) {
      ++p;
      continue;
    }
    if (open != close && *p == open) ++depth;
    else if (*p == close && --depth == 0) break;
  }
  if (p >= end) return nullptr;
  *body_end = p;
  return p + 1;
}

const char* lex_scan_delimited(const char* s, const char** body, const char** body_end, char* close_delim) {
  // Stopping two bytes early keeps the "\n;" that Zest_lex_start appended from ever closing a
  // construct.
  const char* end = lex_end() - 2;  // the statement terminator added after the text is not part of it
  *close_delim = closing_of(*s);
  const char* after = lex_find_delimited(s, end, body, body_end);
  // Unlike lex_find_delimited, this croaks instead of returning null.
  if (!after) no_terminator(*close_delim);
  return after;
}

const char* lex_quote(const char* s, int kind) {
  const char* body;
  const char* body_end;
  char close;
  // Nothing is left that could be an opening delimiter.
  if (s >= lex_end() - 2) no_terminator(kind == 0 ? *s : ' ');
  const char* after = lex_scan_delimited(s, &body, &body_end, &close);
  char open = *s;
  // Kind 0 means a bare quote character started the construct: ' maps to q, " to qq and ` to qx.
  if (kind == 0) kind = open == '\'' ? KEY_q : open == '"' ? KEY_qq : KEY_qx;
  switch (kind) {
    case KEY_q:
      single_quoted(body, body_end, open, close);
      break;
    case KEY_qq:
      interpolate(body, body_end);
      break;
    case KEY_qw:
      word_list(body, body_end);
      break;
    default:
      // A command: backtick( string ), interpolated unless quoted with '.
      lex_queue_ival(TOK_FUNC, OP_BACKTICK);
      lex_queue_ival('(', 0);
      if (open == '\'') single_quoted(body, body_end, open, close);
      else interpolate(body, body_end);
      lex_queue_ival(')', 0);
      break;
  }
  // The lexer does not see the newlines inside the construct, so the line count is advanced for
  // all of them here.
  lex_count_lines(s, STRLEN(after - s));
  return after;
}

// `s` points at "<<". The body lines and the terminator line are cut out of the buffer, and the
// rest of the current line after the delimiter is lexed as usual.
const char* lex_heredoc(const char* s) {
  ParserState* p = ZS_parser;
  const char* end = lex_end() - 2;  // before the added "\n;"
  const char* d = s + 2;
  char quote = '"';
  const char* name;
  const char* name_end;
  // A quoted name must close on the same line. A bare name is made of word characters.
  if (d < end && (*d == '"' || *d == '\'' || *d == '`')) {
    quote = *d;
    name = d + 1;
    name_end = name;
    while (name_end < end && *name_end != quote && *name_end != '\n') ++name_end;
    if (name_end >= end || *name_end != quote) Zest_croak("Unterminated delimiter for here document");
    d = name_end + 1;
  } else {
    name = d;
    name_end = d;
    while (name_end < end && is_word_char(*name_end)) ++name_end;
    d = name_end;
  }
  size_t name_len = size_t(name_end - name);
  if (name_len > kHeredocDelimiterMax) Zest_croak("Delimiter for here document is too long");

  // The body starts on the line after the current one.
  const char* nl = static_cast<const char*>(memchr(d, '\n', size_t(end - d)));
  if (!nl) Zest_croak("Can't find string terminator \"%.*s\" anywhere before EOF", int(name_len), name);
  const char* body = nl + 1;
  const char* line = body;
  const char* term_end = nullptr;
  U32 lines = 0;
  // Each line is compared whole with the name, after a trailing carriage return is removed. The
  // terminator line counts too: two body lines give lines = 3.
  while (line < end) {
    const char* eol = static_cast<const char*>(memchr(line, '\n', size_t(end - line)));
    const char* line_end = eol ? eol : end;
    const char* content_end = (line_end > line && line_end[-1] == '\r') ? line_end - 1 : line_end;
    ++lines;
    if (size_t(content_end - line) == name_len && memcmp(line, name, name_len) == 0) {
      term_end = eol ? eol + 1 : end;
      break;
    }
    line = eol ? eol + 1 : end;
  }
  if (!term_end) Zest_croak("Can't find string terminator \"%.*s\" anywhere before EOF", int(name_len), name);

  // Take the body (without its end line) out of the buffer; line feeds
  // replace carriage-return line-feed pairs.
  SV* text = Zest_sv_newmortal();
  Zest_sv_setpvn(text, "", 0);
  // The body runs up to the start of the terminator line; the carriage return of each CR LF pair
  // is dropped.
  for (const char* q = body; q < line; ++q) {
    if (*q == '\r' && q + 1 < line && q[1] == '\n') continue;
    Zest_sv_catpvn_flags(text, q, 1, 0);
  }
  // Offsets survive the cut below. The delimiter lies before the removed span, so its offset stays
  // valid.
  STRLEN after_delim = STRLEN(d - lex_buf());
  STRLEN cut_from = STRLEN(body - lex_buf());
  STRLEN cut_to = STRLEN(term_end - lex_buf());
  char* buf = SvPVX(p->linestr);
  // The +1 also moves the buffer's terminating NUL.
  memmove(buf + cut_from, buf + cut_to, SvCUR(p->linestr) - cut_to + 1);
  SvCUR(p->linestr) -= cut_to - cut_from;
  // newline() adds these lines at the next line end, so code after the here-document keeps correct
  // line numbers.
  p->heredoc_lines += lines;

  const char* t = SvPVX(text);
  const char* t_end = t + SvCUR(text);
  // A single-quoted name keeps the body as written; a double-quoted or bare name interpolates it;
  // a backtick name runs it as a command.
  if (quote == '\'') {
    Literal lit;
    literal_reset(&lit);
    Zest_sv_setsv(lit.sv, text);
    lex_queue_op(TOK_TERM, literal_op(&lit));
  } else if (quote == '"') {
    interpolate(t, t_end);
  } else {
    lex_queue_ival(TOK_FUNC, OP_BACKTICK);
    lex_queue_ival('(', 0);
    interpolate(t, t_end);
    lex_queue_ival(')', 0);
  }
  return lex_buf() + after_delim;
}

const char* lex_angle(const char* s) {
  const char* end = lex_end() - 2;  // before the added "\n;"
  constexpr size_t kAngleMax = 256;
  // "<<>>" reads a line with an empty argument list.
  bool double_angle = s + 1 < end && s[1] == '<' && s + 3 < end && s[2] == '>' && s[3] == '>';
  if (double_angle) {
    lex_queue_ival(TOK_FUNC, OP_READLINE);
    lex_queue_ival('(', 0);
    lex_queue_ival(')', 0);
    return s + 4;
  }
  const char* close = s + 1;
  while (close < end && *close != '>' && *close != '\n') ++close;
  if (close >= end || *close != '>') Zest_croak("Unterminated <> operator");
  const char* body = s + 1;
  size_t len = size_t(close - body);
  if (len >= kAngleMax) Zest_croak("Excessively long <> operator");
  const char* p = body;
  if (p < close && *p == '$') ++p;
  const char* name = p;
  while (p < close && (is_word_char(*p) || *p == ':' || *p == '\'')) ++p;
  // The angle form is a handle read when the body is empty, or is a name optionally after '$' that
  // does not start with a digit: <STDIN>, <$fh>, <>. <*.c>, <$fh > and <1> are patterns.
  bool handle = p == close && (name < close || body == close) && !(name < close && is_digit(*name));
  if (handle) {
    // <FH>, <$fh>, <>: a line from the handle (ARGV when none is named).
    lex_queue_ival(TOK_FUNC, OP_READLINE);
    lex_queue_ival('(', 0);
    // An empty body queues readline() with no argument.
    if (body < close) {
      OP* word = lex_const_string(name, STRLEN(close - name), false);
      if (*body == '$') {
        // <$fh>: a variable name, so a lexical in scope is found first.
        lex_queue_ival('$', 0);
        word->op_private |= OPpCONST_BARE;
      }
      lex_queue_op(TOK_WORD, word);
    }
    lex_queue_ival(')', 0);
  } else {
    // Anything else is a file name pattern.
    lex_queue_ival(TOK_FUNC, OP_GLOB);
    lex_queue_ival('(', 0);
    interpolate(body, close);
    lex_queue_ival(')', 0);
  }
  return close + 1;
}

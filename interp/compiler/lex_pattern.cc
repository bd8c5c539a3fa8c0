// Pattern constructs: m//, qr//, s///, a bare /.../ or ?...?, and their
// modifiers.  The pattern reaches the grammar as
//   TOK_PATTERN ( piece . piece ... [ / replacement ] )
// where the pieces are the literal runs of the pattern text (escapes are
// left for the pattern compiler) and the interpolated variables; the
// replacement of s/// is an interpolated string, or code under /e.
#include <cstring>

#include "compiler/grammar_support.h"
#include "compiler/keywords.h"
#include "compiler/lex_internal.h"
#include "compiler/op_build.h"
#include "compiler/op_pattern.h"
#include "driver/util.h"
#include "runtime/errors.h"

namespace {

const char* skip_space_and_comments(const char* s, const char* end) {
  for (;;) {
    while (s < end && is_space(*s)) ++s;
    if (s < end && *s == '#') {
      while (s < end && *s != '\n') ++s;
      continue;
    }
    return s;
  }
}

// ---------------------------------------------------------------------------
// Interpolation into the pattern text

constexpr int kMaxCaseDepth = 32;

struct PatternPieces {
  const char* literal;  // start of the pending literal run
  int depth;            // open \Q \U \L \F groups
  int pieces[kMaxCaseDepth + 1];  // pieces queued per level
  bool started;  // anything but one literal was queued
};

void piece_start(PatternPieces* pp) {
  if (pp->pieces[pp->depth]++ > 0) lex_queue_ival(TOK_ADDOP, OP_CONCAT);
}

void flush_literal(PatternPieces* pp, const char* upto) {
  if (upto > pp->literal) {
    piece_start(pp);
    lex_queue_op(TOK_TERM, lex_const_string(pp->literal, STRLEN(upto - pp->literal), false));
  }
  pp->literal = upto;
}

void open_group(PatternPieces* pp, char letter) {
  if (pp->depth >= kMaxCaseDepth) Zest_croak("Too many nested case modifiers in pattern");
  piece_start(pp);
  opcode op = letter == 'U' ? OP_UC : letter == 'L' ? OP_LC : letter == 'Q' ? OP_QUOTEMETA : OP_FC;
  lex_queue_ival(TOK_FUNC, op);
  lex_queue_ival('(', 0);
  pp->pieces[++pp->depth] = 0;
  pp->started = true;
}

void close_group(PatternPieces* pp) {
  if (pp->pieces[pp->depth] == 0) lex_queue_op(TOK_TERM, lex_const_string("", 0, false));
  lex_queue_ival(')', 0);
  --pp->depth;
}

// In a pattern, `{` after a variable is a quantifier when digits (and
// an optional comma and digits) are closed by `}`.
bool is_quantifier(const char* p, const char* end) {
  ++p;
  if (p >= end || !is_digit(*p)) return false;
  while (p < end && is_digit(*p)) ++p;
  if (p < end && *p == ',') {
    ++p;
    while (p < end && is_digit(*p)) ++p;
  }
  return p < end && *p == '}';
}

// In a pattern, `[` after a variable is a subscript only when it holds an
// index: an optionally negative number or a scalar variable.
bool is_index_subscript(const char* p, const char* end) {
  ++p;
  if (p < end && *p == '-') ++p;
  if (p < end && *p == '$') {
    ++p;
    if (p >= end || !is_word_start(*p)) return false;
    while (p < end && is_word_char(*p)) ++p;
  } else {
    if (p >= end || !is_digit(*p)) return false;
    while (p < end && is_digit(*p)) ++p;
  }
  return p < end && *p == ']';
}

const char* bracket_end(const char* p, const char* end) {
  char open = *p;
  char close = closing_of(open);
  int depth = 0;
  for (; p < end; ++p) {
    if (*p == '\\') {
      ++p;
      continue;
    }
    if (*p == open) ++depth;
    else if (*p == close && --depth == 0) return p + 1;
  }
  return nullptr;
}

const char* subscripts_end(const char* s, const char* end) {
  for (;;) {
    const char* p = s;
    bool arrow = p + 2 < end && p[0] == '-' && p[1] == '>' && (p[2] == '[' || p[2] == '{');
    if (arrow) p += 2;
    if (p >= end) return s;
    if (*p == '{' && (arrow || !is_quantifier(p, end))) {
    } else if (*p == '[' && (arrow || is_index_subscript(p, end))) {
    } else {
      return s;
    }
    const char* after = bracket_end(p, end);
    if (!after) return s;
    s = after;
  }
}

// The end of the variable named at `s` (a `$` or `@`), or `s` when the
// sigil is pattern text: `$)`, `$|`, a final `$`, or a sigil without a
// name.
const char* variable_end(const char* s, const char* end) {
  const char* p = s + 1;
  if (p >= end) return s;
  if (is_word_start(*p) || (*p == ':' && p + 2 < end && p[1] == ':' && is_word_start(p[2]))) {
    while (p < end && (is_word_char(*p) || (*p == ':' && p + 2 < end && p[1] == ':' && is_word_start(p[2]))))
      p += *p == ':' ? 2 : 1;
  } else if (*p == '{') {
    const char* q = p + 1;
    while (q < end && is_word_char(*q)) ++q;
    if (q == p + 1 || q >= end || *q != '}') return s;
    p = q + 1;
  } else if (*s == '$' && is_digit(*p)) {
    while (p < end && is_digit(*p)) ++p;
  } else {
    return s;
  }
  return subscripts_end(p, end);
}

// Queues the pattern body: a constant when nothing is interpolated.
void queue_pattern_body(const char* s, const char* end) {
  PatternPieces pp{};
  pp.literal = s;
  while (s < end) {
    if (*s == '\\' && s + 1 < end) {
      char m = s[1];
      if (m == 'Q' || m == 'U' || m == 'L' || m == 'F') {
        flush_literal(&pp, s);
        open_group(&pp, m);
        s += 2;
        pp.literal = s;
        continue;
      }
      if (m == 'E') {
        flush_literal(&pp, s);
        if (pp.depth > 0) close_group(&pp);
        s += 2;
        pp.literal = s;
        continue;
      }
      s += 2;
      continue;
    }
    if (*s == '$' && s + 1 < end && s[1] == '\\')
      Zest_ck_warner(packWARN(WARN_AMBIGUOUS), "Possible unintended interpolation of $\\ in regex");
    if (*s == '$' || *s == '@') {
      const char* after = variable_end(s, end);
      if (after != s) {
        flush_literal(&pp, s);
        piece_start(&pp);
        pp.started = true;
        if (*s == '@') {
          lex_queue_ival(TOK_FUNC, OP_JOIN);
          lex_queue_ival('(', 0);
          lex_queue_ival('$', 0);
          lex_queue_op(TOK_WORD, lex_const_string("\"", 1, false));
          lex_queue_ival(',', 0);
        }
        queue_code(s, STRLEN(after - s), EXPECT_OPERATOR);
        if (*s == '@') lex_queue_ival(')', 0);
        s = after;
        pp.literal = s;
        continue;
      }
    }
    ++s;
  }
  if (!pp.started) {
    lex_queue_op(TOK_TERM, lex_const_string(pp.literal, STRLEN(end - pp.literal), false));
    return;
  }
  flush_literal(&pp, end);
  while (pp.depth > 0) close_group(&pp);
}

// ---------------------------------------------------------------------------
// Modifiers

struct Modifiers {
  U32 pmflags;
  int evals;
  char charset;  // 0 or one of "lua d"
  int charset_count;
  int x_count;
  bool seen_o, seen_p;
};

void charset_modifier(Modifiers* m, char c) {
  if (m->charset && m->charset != c) {
    Zest_yyerror_fmt("Regexp modifiers \"/%c\" and \"/%c\" are mutually exclusive", m->charset, c);
    return;
  }
  if (m->charset == c) {
    if (c != 'a') {
      Zest_yyerror_fmt("Regexp modifier \"/%c\" may not appear twice", c);
      return;
    }
    if (m->charset_count >= 2) {
      Zest_yyerror_fmt("Regexp modifier \"/a\" may appear a maximum of twice");
      return;
    }
  }
  m->charset = c;
  ++m->charset_count;
}

// The flag of a modifier letter that only sets a flag, or 0.
U32 simple_modifier_flag(char c) {
  struct Letter {
    char letter;
    U32 flag;
  };
  static constexpr Letter kLetters[] = {
      {'m', RXf_PMf_MULTILINE}, {'s', RXf_PMf_SINGLELINE}, {'i', RXf_PMf_FOLD}, {'n', RXf_PMf_NOCAPTURE},
      {'g', PMf_GLOBAL},        {'c', PMf_CONTINUE},       {'r', PMf_NONDESTRUCT},
  };
  for (const Letter& l : kLetters)
    if (l.letter == c) return l.flag;
  return 0;
}

// Reads the modifier letters at `s` valid for `kind`; returns the
// position after them.
const char* read_modifiers(const char* s, const char* end, int kind, Modifiers* m) {
  const char* valid = kind == KEY_qr ? "msixnopadlu" : kind == KEY_s ? "msixnopadlugcer" : "msixnopadlugc";
  for (; s < end && is_word_start(*s) && *s != '_'; ++s) {
    char c = *s;
    if (!strchr(valid, c)) {
      Zest_yyerror_fmt("Unknown regexp modifier \"/%.*s\"", 1, s);
      continue;
    }
    if (U32 flag = simple_modifier_flag(c)) {
      m->pmflags |= flag;
      continue;
    }
    switch (c) {
      case 'x':
        m->pmflags |= ++m->x_count >= 2 ? RXf_PMf_EXTENDED | RXf_PMf_EXTENDED_MORE : RXf_PMf_EXTENDED;
        break;
      case 'o':
      case 'p': {
        bool& seen = c == 'o' ? m->seen_o : m->seen_p;
        if (seen) Zest_ck_warner_d(packWARN(WARN_DEPRECATED), "Having more than one /%c regexp modifier is deprecated", c);
        seen = true;
        m->pmflags |= c == 'o' ? U32(PMf_KEEP) : U32(RXf_PMf_KEEPCOPY);
        break;
      }
      case 'e':
        ++m->evals;
        break;
      default:
        charset_modifier(m, c);
        break;
    }
  }
  if (m->charset) {
    U32 set = m->charset == 'l' ? REGEX_LOCALE : m->charset == 'u' ? REGEX_UNICODE : m->charset == 'd' ? REGEX_DEPENDS
              : m->charset_count == 2 ? REGEX_ASCII_MORE : REGEX_ASCII;
    m->pmflags |= set << RXf_PMf_CHARSET_SHIFT;
  }
  if (m->evals > 3) m->evals = 3;
  m->pmflags |= U32(m->evals) << PMf_EVAL_SHIFT;
  if ((m->pmflags & PMf_CONTINUE) && kind == KEY_s) {
    Zest_ck_warner(packWARN(kWarnRegexp), "Use of /c modifier is meaningless in s///");
  } else if ((m->pmflags & PMf_CONTINUE) && !(m->pmflags & PMf_GLOBAL)) {
    Zest_ck_warner(packWARN(kWarnRegexp), "Use of /c modifier is meaningless without /g");
  }
  return s;
}

// The replacement of s///e is an expression; each further e evaluates
// its value once more as code.
void queue_replacement_code(const char* s, const char* end, int evals) {
  // A bracket that closes early leaves code outside the expression.
  int braces = 0;
  int parens = 0;
  for (const char* p = s; p < end && braces >= 0 && parens >= 0; ++p) {
    if (*p == '\\' && p + 1 < end) {
      ++p;
      continue;
    }
    braces += *p == '{' ? 1 : *p == '}' ? -1 : 0;
    parens += *p == '(' ? 1 : *p == ')' ? -1 : 0;
  }
  if (braces != 0 || parens != 0) Zest_croak("Bad evalled substitution pattern");
  SV* code = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  for (int i = 1; i < evals; ++i) Zest_sv_catpvn_flags(code, "eval(", 5, 0);
  Zest_sv_catpvn_flags(code, "(", 1, 0);
  Zest_sv_catpvn_flags(code, s, STRLEN(end - s), 0);
  Zest_sv_catpvn_flags(code, "\n)", 2, 0);
  for (int i = 1; i < evals; ++i) Zest_sv_catpvn_flags(code, ")", 1, 0);
  queue_code(SvPVX(code), SvCUR(code), EXPECT_TERM);
}

// In a replacement, \1 to \9 stand for $1 to $9: rewritten in the
// buffer (same length) before the string is read.
void backrefs_to_variables(const char* s, const char* end) {
  char* p = SvPVX(ZS_parser->linestr) + (s - lex_buf());
  char* stop = p + (end - s);
  for (; p + 1 < stop; ++p) {
    if (*p != '\\') continue;
    if (p[1] >= '1' && p[1] <= '9') {
      Zest_ck_warner(packWARN(WARN_SYNTAX), "\\%c better written as $%c", p[1], p[1]);
      *p = '$';
    }
    ++p;
  }
}

// tr/// and y///: both lists are strings with their escapes resolved,
// read by the quoting scanner; the op carries the c, d, s flags.
const char* transliteration(const char* s, const char* repl_open, const char* after, const char* end) {
  U8 flags = 0;
  bool copy = false;
  for (; after < end && strchr("cdsr", *after) && *after; ++after) {
    if (*after == 'r') copy = true;
    else flags |= *after == 'c' ? OPpTRANS_COMPLEMENT : *after == 'd' ? OPpTRANS_DELETE : OPpTRANS_SQUASH;
  }
  OP* op = Zest_op_alloc(sizeof(SVOP), copy ? OP_TRANSR : OP_TRANS, 0);
  op->op_private = flags;
  int kind = *s == '\'' ? KEY_q : KEY_qq;
  lex_queue_op(TOK_PATTERN, op);
  lex_queue_ival('(', 0);
  lex_quote(s, kind);
  lex_queue_ival('/', 0);
  lex_quote(repl_open, kind);
  lex_queue_ival(')', 0);
  return after;
}

}  // namespace

const char* lex_pattern(const char* s, int kind) {
  const char* end = lex_end() - 2;  // the statement terminator added after the text is not part of it
  bool trans = kind == KEY_tr || kind == KEY_y;
  const char* first_missing = trans ? "Transliteration pattern not terminated"
                              : kind == KEY_s ? "Substitution pattern not terminated"
                                              : "Search pattern not terminated";
  if (s >= end) Zest_croak("%s", first_missing);
  const char* body;
  const char* body_end;
  const char* after = lex_find_delimited(s, end, &body, &body_end);
  if (!after) Zest_croak("%s", first_missing);

  const char* repl = nullptr;
  const char* repl_end = nullptr;
  const char* repl_open = nullptr;
  if (kind == KEY_s || trans) {
    const char* second_missing = trans ? "Transliteration replacement not terminated"
                                       : "Substitution replacement not terminated";
    // With bracketing delimiters the replacement has its own, after
    // optional white space and comments; otherwise the pattern's closer
    // opens it.
    repl_open = closing_of(*s) != *s ? skip_space_and_comments(after, end) : after - 1;
    if (repl_open >= end) Zest_croak("%s", second_missing);
    after = lex_find_delimited(repl_open, end, &repl, &repl_end);
    if (!after) Zest_croak("%s", second_missing);
  }
  if (trans) return transliteration(s, repl_open, after, end);

  Modifiers m{};
  after = read_modifiers(after, end, kind, &m);
  if (*s == '?' && kind == KEY_m) m.pmflags |= PMf_ONCE;
  I32 type = kind == KEY_qr ? OP_QR : kind == KEY_s ? OP_SUBST : OP_MATCH;
  OP* pm = Zest_newPMOP(type, m.pmflags);

  lex_queue_op(TOK_PATTERN, pm);
  lex_queue_ival('(', 0);
  if (*s == '\'') lex_queue_op(TOK_TERM, lex_const_string(body, STRLEN(body_end - body), false));
  else queue_pattern_body(body, body_end);
  if (kind == KEY_s) {
    lex_queue_ival('/', 0);
    if (m.evals > 0) queue_replacement_code(repl, repl_end, m.evals);
    else if (*repl_open == '\'') lex_queue_op(TOK_TERM, lex_const_string(repl, STRLEN(repl_end - repl), false));
    else {
      backrefs_to_variables(repl, repl_end);
      lex_quote(repl_open, KEY_qq);
    }
  }
  lex_queue_ival(')', 0);
  // lex_quote counts the replacement's lines itself.
  lex_count_lines(s, STRLEN((kind == KEY_s && m.evals == 0 && *repl_open != '\'' ? repl_open : after) - s));
  return after;
}

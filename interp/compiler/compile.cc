// Compiling a program: the parse entry, compile errors with their
// context, the main program's root and start, and the pass that takes
// null ops out of the execution chain.
#include <cctype>
#include <cstring>

#include "compiler/grammar_support.h"
#include "compiler/lex_internal.h"
#include "compiler/lexer.h"
#include "compiler/pad.h"
#include "driver/lifecycle.h"
#include "driver/util.h"
#include "runtime/errors.h"
#include "runtime/pp.h"
#include "values/gv.h"
#include "runtime/pp_eval.h"
#include "runtime/stacks.h"
#include "format/sv_printf.h"

namespace {

constexpr U32 kMaxErrors = 10;

const char* current_file() { return ZS_compiling.cop_file ? ZS_compiling.cop_file : "-"; }

// The text near the error: from the start of the token before the last
// one (or of the last one) to where the lexer stands.
void append_context(SV* msg) {
  ParserState* p = ZS_parser;
  if (!p) {
    Zest_sv_catpv(msg, "at EOF\n");
    return;
  }
  const char* buf = SvPVX(p->linestr);
  STRLEN pos = p->read_pos;
  STRLEN len = SvCUR(p->linestr);
  if (pos > len) pos = len;
  STRLEN from = p->old_token_start;
  if (from >= pos || pos - from >= 200 || from == p->token_start) from = p->token_start;
  if (from < pos && pos - from < 200) {
    while (from < pos && isspace(static_cast<unsigned char>(buf[from]))) ++from;
    // The statement terminator added after the text is not part of it.
    STRLEN end = pos;
    if (end == len && end >= 2 && from < end - 1 && buf[end - 1] == ';' && buf[end - 2] == '\n') end -= 2;
    // So are the line ends after the last token.
    while (end > from && (buf[end - 1] == '\n' || buf[end - 1] == '\r')) --end;
    if (from < end) {
      Zest_sv_catpvf(msg, "near \"%.*s\"\n", int(end - from), buf + from);
      return;
    }
  }
  if (p->at_end)
    Zest_sv_catpv(msg, "at EOF\n");
  else
    Zest_sv_catpv(msg, "at end of line\n");
}

}  // namespace

void Zest_yyerror_pvn(const char* msg, STRLEN len, U32 flags) {
  SV* err = Zest_sv_2mortal(Zest_newSVpvn(msg, len));
  // An error found while a statement is built names the statement's line;
  // the lexer may already stand lines further on, past its end.
  U32 line = ZS_compiling.cop_line;
  if (!(flags & YYERROR_AT_LEXER) && ZS_parser && ZS_parser->error_line) line = ZS_parser->error_line;
  Zest_sv_catpvf(err, " at %s line %lu, ", current_file(), static_cast<unsigned long>(line));
  append_context(err);
  Zest_qerror(err);
  if (ZS_parser) {
    ZS_parser->in_my = 0;
    ++ZS_parser->errors;
  }
  if (++ZS_error_count >= kMaxErrors) Zest_croak("%s has too many errors.\n", current_file());
}

namespace {
// Where queued compile errors collect: $@ inside an eval, else the
// interpreter's error text.
SV* error_queue() { return ZS_in_eval ? Zest_errsv() : ZS_errors; }
}  // namespace

STRLEN Zest_queued_error_mark() {
  SV* queue = error_queue();
  return queue && SvPOK(queue) ? SvCUR(queue) : 0;
}

void Zest_count_queued_errors(STRLEN mark) {
  if (Zest_queued_error_mark() <= mark) return;
  if (ZS_parser) ++ZS_parser->errors;
  if (++ZS_error_count >= kMaxErrors) Zest_croak("%s has too many errors.\n", current_file());
}

void Zest_yyerror(const char* msg) { Zest_yyerror_pvn(msg, strlen(msg), 0); }

void Zest_yyerror_fmt(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  SV* msg = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  Zest_sv_vcatpvf(msg, fmt, &args);
  va_end(args);
  Zest_yyerror_pvn(SvPVX(msg), SvCUR(msg), 0);
}

// ---------------------------------------------------------------------------
// The execution chain without null ops

namespace {

bool skippable(const OP* o) {
  switch (o->op_type) {
    case OP_NULL:
    case OP_SCALAR:
    case OP_LINESEQ:
    case OP_SCOPE:
      return true;
    default:
      return false;
  }
}

OP* skip_nulls(OP* o) {
  for (int hops = 0; o && skippable(o) && o->op_next != o && hops < 10000; ++hops) o = o->op_next;
  return o;
}

struct PeepStack {
  OP** items;
  size_t count;
  size_t capacity;
};

void peep_push(PeepStack* st, OP* o) {
  if (!o || o->op_opt) return;
  if (st->count == st->capacity) {
    st->capacity = st->capacity * 2 + 16;
    st->items = static_cast<OP**>(Zest_realloc(st->items, st->capacity * sizeof(OP*)));
  }
  st->items[st->count++] = o;
}

}  // namespace

// Takes null, scalar, lineseq and scope ops out of the chain starting at
// `start` and every chain branching from it; returns the new start.
OP* Zest_peep(OP* start) {
  start = skip_nulls(start);
  PeepStack st = {nullptr, 0, 0};
  peep_push(&st, start);
  while (st.count) {
    for (OP* o = st.items[--st.count]; o && !o->op_opt; o = o->op_next) {
      o->op_opt = 1;
      o->op_next = skip_nulls(o->op_next);
      switch (Zest_op_class(o)) {
        case OA_LOGOP: {
          LOGOP* l = static_cast<LOGOP*>(o);
          l->op_other = skip_nulls(l->op_other);
          peep_push(&st, l->op_other);
          break;
        }
        case OA_LOOP:
          if (o->op_type == OP_ENTERLOOP || o->op_type == OP_ENTERITER) {
            LOOP* loop = static_cast<LOOP*>(o);
            loop->op_redoop = skip_nulls(loop->op_redoop);
            loop->op_nextop = skip_nulls(loop->op_nextop);
            peep_push(&st, loop->op_redoop);
            peep_push(&st, loop->op_nextop);
            peep_push(&st, loop->op_lastop);
          }
          break;
        default:
          break;
      }
    }
  }
  Zest_mfree(st.items);
  return start;
}

// ---------------------------------------------------------------------------
// Programs

void Zest_newPROG(OP* o) {
  if (!o || o->op_type == OP_STUB) {
    if (o) Zest_op_free(o);
    return;
  }
  // The last statement of an eval or a file run by do or require is its
  // value: it is kept out of void context (the caller's want applies when
  // it runs).
  if (ZS_compcv && ZS_compcv != ZS_main_cv) {
    OP* last = o;
    if (o->op_type == OP_LINESEQ)
      for (OP* kid = Zest_op_first(o); kid; kid = Zest_op_sibling(kid)) last = kid;
    if (last->op_type != OP_NEXTSTATE && !(last->op_flags & OPf_WANT)) last->op_flags |= OPf_WANT_LIST;
  }
  ZS_main_root = Zest_op_scope(Zest_sawparens(Zest_scalarvoid(o)));
  ZS_main_start = Zest_op_linklist(ZS_main_root);
  ZS_main_root->op_private |= OPpREFCOUNTED;
  ZS_main_root->op_next = nullptr;
  ZS_main_start = Zest_peep(ZS_main_start);
  Zest_op_settle(ZS_main_root);
}

void Zest_free_main_program() {
  if (ZS_main_root) {
    if (ZS_main_cv && CvPADLIST(ZS_main_cv)) {
      ZS_comppad = CvPADLIST(ZS_main_cv)->pads[1];
      ZS_curpad = AvARRAY(ZS_comppad);
    }
    Zest_op_free(ZS_main_root);
    ZS_main_root = ZS_main_start = nullptr;
  }
  Zest_cv_free(ZS_main_cv);
  ZS_main_cv = nullptr;
}

namespace {

// Runs when a compilation's scope is left, normally or by a fatal error:
// the parser records opened since, and the ops nobody took.
void end_compilation(void* outer) {
  ZS_curcop = &ZS_compiling;
  while (ZS_parser && ZS_parser != outer) Zest_parser_free(ZS_parser);
  Zest_op_free_pending();
}

}  // namespace

U32 Zest_compile_main(SV* source, const char* filename) {
  Zest_free_main_program();
  ZS_curcop = &ZS_compiling;
  ZS_error_count = 0;
  ZS_compiling.cop_file = filename;
  ZS_compiling.cop_line = 1;
  ZS_compiling.cop_stash = ZS_defstash;
  ZS_main_cv = Zest_newCV(SVt_PVCV);
  CvFLAGS(ZS_main_cv) |= CVf_UNIQUE;
  I32 floor = ZS_savestack_ix;
  Zest_save_destructor_x(end_compilation, ZS_parser);
  Zest_save_vptr(&ZS_compcv);
  ZS_compcv = ZS_main_cv;
  Zest_pad_new(0);
  Zest_lex_start(source, 0);
  int failed = Zest_yyparse(TOK_GRAM_PROG);
  if (failed && !ZS_error_count) ++ZS_error_count;
  if (ZS_error_count) Zest_free_main_program();
  Zest_leave_scope(floor);
  ZS_curcop = &ZS_compiling;
  return ZS_error_count;
}

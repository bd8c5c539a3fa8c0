// Compiling eval texts and required files.  The text is parsed as a whole
// program into a new code value whose outer code is the one running the
// eval, so that its lexicals are found (and captured from the pad of the
// running recursion depth); the parser's program root becomes the eval's
// tree, with the value of its last statement left to the eval's want.
#include "compiler/compile_eval.h"

#include <cstring>

#include "compiler/grammar_support.h"
#include "compiler/lexer.h"
#include "compiler/pad.h"
#include "compiler/sub_define.h"
#include "driver/lifecycle.h"
#include "driver/util.h"
#include "runtime/pp.h"
#include "runtime/stacks.h"
#include "values/gv.h"

namespace {

struct InternedName {
  InternedName* next;
  char name[];
};
InternedName* interned_names = nullptr;

void free_interned_names(void*) {
  while (interned_names) {
    InternedName* next = interned_names->next;
    Zest_mfree(interned_names);
    interned_names = next;
  }
}

// Runs when the compilation's scope is left, normally or by a fatal error:
// the parsers opened since, and (when no other compilation is under way)
// the ops nobody took.
void end_eval_compilation(void* outer) {
  while (ZS_parser && ZS_parser != outer) Zest_parser_free(ZS_parser);
  if (!outer) Zest_op_free_pending();
}

// The program root is built in void context: its last statement gives the
// eval's value, so it takes the want of the eval at run time instead.
void free_last_statement_want(OP* root) {
  OP* last = nullptr;
  for (OP* kid = Zest_op_first(root); kid; kid = Zest_op_sibling(kid)) last = kid;
  while (last) {
    last->op_flags &= ~OPf_WANT;
    if (last->op_type != OP_NULL && last->op_type != OP_LINESEQ && last->op_type != OP_SCOPE) break;
    OP* inner = nullptr;
    for (OP* kid = Zest_op_first(last); kid; kid = Zest_op_sibling(kid)) inner = kid;
    last = inner;
  }
}

// Names captured from the code around the eval refer to its first pad;
// a sub running deeper in recursion has its variables in a later one.
void capture_running_depth(CV* cv) {
  CV* outside = CvOUTSIDE(cv);
  if (!outside || CvDEPTH(outside) < 2 || !CvPADLIST(outside)) return;
  PADLIST* outer = CvPADLIST(outside);
  if (CvDEPTH(outside) > outer->max || !outer->pads[CvDEPTH(outside)]) return;
  PAD* running = outer->pads[CvDEPTH(outside)];
  PADNAMELIST* names = CvPADLIST(cv)->names;
  PAD* pad = CvPADLIST(cv)->pads[1];
  for (ptrdiff_t i = 1; i <= names->fill && i <= AvFILLp(pad); ++i) {
    PADNAME* pn = names->names[i];
    if (!pn || !(pn->flags & PN_OUTER) || (pn->flags & (PN_OUR | PN_STATE))) continue;
    ptrdiff_t from = ptrdiff_t(pn->seq_low);
    if (from > AvFILLp(running) || !AvARRAY(running)[from]) continue;
    SV* old = AvARRAY(pad)[i];
    AvARRAY(pad)[i] = SvREFCNT_inc(AvARRAY(running)[from]);
    SvREFCNT_dec(old);
  }
}

}  // namespace

const char* Zest_intern_file_name(const char* name) {
  if (!interned_names) Zest_call_atexit(free_interned_names, nullptr);
  size_t len = strlen(name);
  InternedName* entry = static_cast<InternedName*>(Zest_malloc(sizeof(InternedName) + len + 1));
  memcpy(entry->name, name, len + 1);
  entry->next = interned_names;
  interned_names = entry;
  return entry->name;
}

CV* Zest_compile_eval(const EvalCompile* what, OP* exit_op) {
  I32 floor = ZS_savestack_ix;
  Zest_save_destructor_x(end_eval_compilation, ZS_parser);
  Zest_save_vptr(&ZS_main_root);
  Zest_save_vptr(&ZS_main_start);
  Zest_save_I32(reinterpret_cast<I32*>(&ZS_error_count));
  Zest_save_vptr(&ZS_compiling.cop_file);
  Zest_save_I32(reinterpret_cast<I32*>(&ZS_compiling.cop_line));
  Zest_save_vptr(&ZS_compiling.cop_stash);
  Zest_save_vptr(&ZS_compiling.cop_warnings);
  Zest_save_vptr(&ZS_curstash);
  Zest_save_vptr(&ZS_curcop);
  Zest_save_vptr(&ZS_compcv);
  Zest_save_I32(reinterpret_cast<I32*>(&ZS_hints));
  const COP* caller = ZS_curcop;
  ZS_main_root = ZS_main_start = nullptr;
  ZS_error_count = 0;
  ZS_compiling.cop_file = what->filename;
  ZS_compiling.cop_line = 1;
  ZS_compiling.cop_stash = what->stash;
  ZS_curstash = what->stash;
  ZS_compiling.cop_warnings = what->is_require || !caller ? ZS_WARNINGS_STD : caller->cop_warnings;
  ZS_hints = what->is_require || !caller ? 0 : caller->cop_hints;
  ZS_curcop = &ZS_compiling;
  ZS_compcv = what->outside;
  Zest_start_subparse(false, CVf_UNIQUE);
  CV* cv = ZS_compcv;
  CvOUTSIDE_SEQ(cv) = what->outside_seq;
  Zest_lex_start(what->source, 0);
  int failed = Zest_yyparse(TOK_GRAM_PROG);
  if (failed && !ZS_error_count) ++ZS_error_count;
  OP* root = ZS_main_root;
  if (ZS_error_count) {
    if (root) Zest_op_free(root);
    cv = nullptr;
  } else {
    if (root) {
      free_last_statement_want(root);
      root->op_next = exit_op;
      CvROOT(cv) = root;
      CvSTART(cv) = ZS_main_start;
    } else {
      CvSTART(cv) = exit_op;
    }
    CvFLAGS(cv) |= CVf_COMPILED;
    capture_running_depth(cv);
  }
  Zest_leave_scope(floor);
  // Capturing may have moved the storage of an outer pad.
  if (ZS_comppad) ZS_curpad = AvARRAY(ZS_comppad);
  return cv;
}

// eval BLOCK and the unwinding of fatal errors.  An eval pushes an EVAL
// context; a fatal error unwinds the contexts above the innermost one,
// sets $@ and jumps (level 3) to the jump level recorded in it, which
// restarts the run loop at the eval's exit.  A jump level is only pushed
// for an eval when the current level cannot restart the run loop itself
// (native code re-entered the interpreter, or the level is not one of the
// eval machinery's).
#include "runtime/pp_eval.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compiler/compile_eval.h"
#include "compiler/pad.h"
#include "format/version.h"
#include "io/doio.h"
#include "runtime/errors.h"
#include "runtime/pp_sub.h"
#include "runtime/runloop.h"
#include "values/gv.h"
#include "values/hv.h"
#include "values/mg.h"
#include "values/mro.h"

OP* ZS_eval_root = nullptr;
U32 ZS_evalseq = 0;

namespace {

// The jump levels pushed by the eval machinery: they restart the run loop
// at ZS_restartop on a level 3 jump.  Only the innermost one matters: an
// eval entered under any other level pushes one of these.
struct CatchLevel {
  JMPENV* env;
  CatchLevel* prev;
};
CatchLevel* catch_levels = nullptr;

inline void push_catch_level(CatchLevel* level, JMPENV* env) {
  level->env = env;
  level->prev = catch_levels;
  catch_levels = level;
}

inline void pop_catch_level(CatchLevel* level) { catch_levels = level->prev; }

bool needs_own_level() {
  return ZS_top_env->je_mustcatch || !catch_levels || catch_levels->env != ZS_top_env;
}

I32 innermost_eval(const StackInfo* si) {
  for (I32 i = si->si_cxix; i >= 0; --i)
    if ((si->si_cxstack[i].cx_type & CXTYPEMASK) == CXt_EVAL) return i;
  return -1;
}

// Leaves a catching level and passes its jump on to the next one out.
[[noreturn]] void rethrow_from(CatchLevel* level, JMPENV* env, OP* oldop, int ret) {
  pop_catch_level(level);
  JMPENV_POP(*env);
  ZS_op = oldop;
  JMPENV_JUMP(ret);
}

// Goes on at the exit of the eval that caught an error on `env`; the
// native frames that had marked the level must-catch are gone.
void restart_run_loop(JMPENV* env) {
  env->je_mustcatch = false;
  ZS_restartjmpenv = nullptr;
  ZS_op = ZS_restartop;
  ZS_restartop = nullptr;
  ZS_runops();
}

// Runs the ops from `start` (the eval op itself, run again with the new
// level current) on a jump level of its own that restarts the run loop
// for the evals recorded against it; the nested loop goes on past the
// eval until the ops run out, so the enclosing loop ends too.
OP* run_caught(OP* start) {
  OP* const oldop = ZS_op;
  CatchLevel level;
  JMPENV env;
  int ret;
  // Registered before the jump point: a restart comes back through it.
  push_catch_level(&level, &env);
  JMPENV_PUSH(env, ret);
  switch (ret) {
    case 0:
      ZS_op = start;
      ZS_runops();
      break;
    case 3:
      if (ZS_restartjmpenv == &env && ZS_restartop) {
        restart_run_loop(&env);
        break;
      }
      [[fallthrough]];
    default:
      rethrow_from(&level, &env, oldop, ret);
  }
  pop_catch_level(&level);
  JMPENV_POP(env);
  ZS_op = oldop;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// $@

SV* Zest_errsv() {
  if (!GvSV(ZS_errgv)) GvSV(ZS_errgv) = Zest_newSVpvn("", 0);
  return GvSV(ZS_errgv);
}

void Zest_clear_errsv() {
  SV* err = GvSV(ZS_errgv);
  if (!err || SvREADONLY(err)) {
    SV* fresh = Zest_newSVpvn("", 0);
    GvSV(ZS_errgv) = fresh;
    SvREFCNT_dec(err);
    return;
  }
  if (SvMAGICAL(err)) Zest_mg_free(err);
  Zest_sv_setpvn(err, "", 0);
}

// ---------------------------------------------------------------------------
// EVAL contexts

namespace {

// Pushes an EVAL context made by an op of type `optype`: it keeps the eval
// state and root of the code around it.
Context* push_eval_block(U8 flags, U8 gimme, OP* retop, unsigned optype) {
  Context* cx = Zest_cx_pushblock(U8(U8(CXt_EVAL) | flags), gimme, ZS_stack_sp, ZS_savestack_ix);
  *Zest_cx_eval(cx) = {retop, nullptr, ZS_eval_root, nullptr, nullptr, ZS_top_env};
  cx->blk_u16 = U16(optype << 7 | (ZS_in_eval & 0x7f));
  return cx;
}

}  // namespace

Context* Zest_create_eval_scope(OP* retop, U8 gimme, I32 flags) {
  Context* cx = push_eval_block(CXF_TRY, gimme, retop, ZS_op ? ZS_op->op_type : OP_ENTERTRY);
  ZS_in_eval = IN_EVAL;
  if (flags & CALL_KEEPERR)
    ZS_in_eval |= IN_EVAL_KEEPERR;
  else
    Zest_clear_errsv();
  if (flags & CALL_FAKINGEVAL) ZS_eval_root = ZS_op;
  return cx;
}

void Zest_cx_popeval(Context* cx) {
  EvalFrame* frame = Zest_cx_eval(cx);
  ZS_in_eval = U8(cx->blk_u16 & 0x7f);
  ZS_eval_root = frame->old_eval_root;
  if (SV* text = frame->cur_text) {
    frame->cur_text = nullptr;
    SvREFCNT_dec(text);
  }
  if (SV* name = frame->namesv) {
    frame->namesv = nullptr;
    Zest_sv_2mortal(name);
  }
  if (CV* cv = frame->cv) {
    frame->cv = nullptr;
    CvDEPTH(cv) = 0;
    SvREFCNT_dec(cv);
  }
}

void Zest_delete_eval_scope() {
  Context* cx = Zest_cx_current();
  Zest_cx_popeval(cx);
  Zest_cx_popblock(cx);
}

bool Zest_set_mustcatch() {
  bool old = ZS_top_env->je_mustcatch;
  ZS_top_env->je_mustcatch = true;
  return old;
}

void Zest_restore_mustcatch(bool old) { ZS_top_env->je_mustcatch = old; }

// ---------------------------------------------------------------------------
// Unwinding

void Zest_unwind_to_eval(SV* exception) {
  I32 cxix;
  for (;;) {
    cxix = innermost_eval(ZS_curstackinfo);
    if (cxix >= 0 || !ZS_curstackinfo->si_prev) break;
    Zest_dounwind(-1);
    Zest_pop_stackinfo();
  }
  if (cxix < 0) return;
  Zest_dounwind(cxix);
  Context* cx = Zest_cx_current();
  SV** sp = ZS_stack_base + cx->blk_oldsp;
  if (cx->blk_gimme == WANT_SCALAR) {
    sp = Zest_stack_extend(sp, 1);
    *++sp = &ZS_sv_undef;
  }
  ZS_stack_sp = sp;
  EvalFrame* frame = Zest_cx_eval(cx);
  OP* retop = frame->retop;
  JMPENV* env = frame->cur_top_env;
  bool keeperr = ZS_in_eval & IN_EVAL_KEEPERR;
  bool is_require = Zest_cx_eval_optype(cx) == OP_REQUIRE;
  SV* name = frame->namesv ? SvREFCNT_inc(frame->namesv) : nullptr;
  Zest_cx_popeval(cx);
  Zest_cx_popblock(cx);
  if (is_require) {
    // require traps nothing: the failure goes on to the next eval out.
    Zest_sv_2mortal(name);
    Zest_hv_store_ent(GvHV(ZS_incgv), name, Zest_newSV(0), 0);
    SV* text = SvROK(exception) ? nullptr : exception;
    Zest_croak("%sCompilation failed in require", text && SvCUR(text) ? SvPV_nolen(text) : "Unknown error\n");
  }
  SvREFCNT_dec(name);
  if (!keeperr) Zest_sv_setsv(Zest_errsv(), exception);
  ZS_restartjmpenv = env;
  ZS_restartop = retop;
  JMPENV_JUMP(3);
}

// ---------------------------------------------------------------------------
// Internal evals for native callers

bool Zest_run_protected(void (*run)(void*), void* arg) {
  CatchLevel level;
  JMPENV env;
  int ret;
  OP* const oldop = ZS_op;
  push_catch_level(&level, &env);
  JMPENV_PUSH(env, ret);
  bool finished = false;
  switch (ret) {
    case 0:
      run(arg);
      finished = true;
      break;
    case 3:
      if (ZS_restartop) {
        // An eval inside the callback caught an error: go on after it.
        restart_run_loop(&env);
        finished = true;
      }
      break;
    default:
      rethrow_from(&level, &env, oldop, ret);
  }
  pop_catch_level(&level);
  JMPENV_POP(env);
  return finished;
}

// ---------------------------------------------------------------------------
// eval BLOCK

OP* Zest_pp_entertry() {
  if (needs_own_level()) return run_caught(ZS_op);
  OP* leave = static_cast<LOGOP*>(ZS_op)->op_other;
  Zest_create_eval_scope(leave->op_next, Zest_op_gimme(ZS_op), 0);
  return ZS_op->op_next;
}

OP* Zest_pp_leavetry() {
  Zest_async_check();
  Context* cx = Zest_cx_current();
  Zest_cx_leave_values(cx, 1);
  OP* retop = Zest_cx_eval(cx)->retop;
  Zest_cx_popeval(cx);
  Zest_cx_popblock(cx);
  Zest_clear_errsv();
  return retop;
}

// ---------------------------------------------------------------------------
// eval STRING, require and do FILE

namespace {

// Where every compiled eval and file ends: leaveeval finds all it needs in
// the EVAL context.
OP leaveeval_exit = [] {
  OP op{};
  op.op_type = OP_LEAVEEVAL;
  op.op_ppaddr = Zest_pp_leaveeval;
  return op;
}();

// The code whose lexicals an eval sees: the innermost running sub or
// string eval, else the main program.
CV* running_code() {
  for (StackInfo* si = ZS_curstackinfo; si; si = si->si_prev) {
    for (I32 i = si->si_cxix; i >= 0; --i) {
      Context* cx = &si->si_cxstack[i];
      U8 type = cx->cx_type & CXTYPEMASK;
      if (type == CXt_SUB) return Zest_cx_sub(cx)->cv;
      if (type == CXt_EVAL && Zest_cx_eval(cx)->cv) return Zest_cx_eval(cx)->cv;
    }
  }
  return ZS_main_cv;
}

Context* push_eval_context(U8 flags, U8 gimme, OP* retop, unsigned optype) {
  Context* cx = push_eval_block(flags, gimme, retop, optype);
  // The code compiled for the eval runs in its own pad; the caller's
  // comes back when the context is popped.
  Zest_save_vptr(&ZS_comppad);
  Zest_save_vptr(&ZS_curpad);
  return cx;
}

// Compiles `source` for the EVAL context `cx` and makes its code current:
// the op to continue with, or null when compilation failed (the context
// is popped then).
OP* compile_for_context(Context* cx, SV* source, const char* filename, bool is_require) {
  EvalCompile what = {source,   running_code(), ZS_curcop ? ZS_curcop->cop_seq : 0,
                      ZS_curcop && ZS_curcop->cop_stash ? ZS_curcop->cop_stash : ZS_defstash,
                      filename, is_require};
  if (is_require) what.outside = ZS_main_cv, what.outside_seq = 0;
  CV* cv = Zest_compile_eval(&what, &leaveeval_exit);
  if (!cv) {
    ZS_stack_sp = ZS_stack_base + cx->blk_oldsp;
    Zest_cx_popeval(cx);
    Zest_cx_popblock(cx);
    return nullptr;
  }
  EvalFrame* frame = Zest_cx_eval(cx);
  frame->cv = cv;
  CvDEPTH(cv) = 1;
  ZS_comppad = CvPADLIST(cv)->pads[1];
  ZS_curpad = AvARRAY(ZS_comppad);
  ZS_eval_root = CvROOT(cv);
  return CvSTART(cv);
}

}  // namespace

OP* Zest_pp_entereval() {
  if (needs_own_level()) return run_caught(ZS_op);
  U8 gimme = Zest_op_gimme(ZS_op);
  SV* src = *ZS_stack_sp--;
  STRLEN len;
  const char* text = SvPV(src, &len);
  SV* source = Zest_newSVpvn(text, len);
  SvFLAGS(source) |= SvFLAGS(src) & SVf_UTF8;
  OP* retop = ZS_op->op_next;
  char name[32];
  snprintf(name, sizeof name, "(eval %u)", ++ZS_evalseq);
  Context* cx = push_eval_context(CXF_REAL, gimme, retop, OP_ENTEREVAL);
  Zest_cx_eval(cx)->cur_text = source;
  ZS_in_eval = IN_EVAL;
  if (ZS_op->op_flags & OPf_SPECIAL)
    ZS_in_eval |= IN_EVAL_KEEPERR;
  else
    Zest_clear_errsv();
  OP* start = compile_for_context(cx, source, Zest_intern_file_name(name), false);
  if (start) return start;
  SV* err = Zest_errsv();
  if (!SvTRUE(err)) Zest_sv_setpv(err, "Compilation error");
  if (gimme != WANT_LIST) {
    SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
    *++sp = &ZS_sv_undef;
    ZS_stack_sp = sp;
  }
  return retop;
}

OP* Zest_pp_leaveeval() {
  Context* cx = Zest_cx_current();
  bool keeperr = ZS_in_eval & IN_EVAL_KEEPERR;
  Zest_async_check();
  SV** base = ZS_stack_base + cx->blk_oldsp;
  bool is_require = Zest_cx_eval_optype(cx) == OP_REQUIRE;
  bool untrue = is_require && (cx->blk_gimme == WANT_SCALAR ? ZS_stack_sp == base || !SvTRUE(*ZS_stack_sp)
                                                            : ZS_stack_sp == base);
  Zest_cx_leave_values(cx, 0);
  EvalFrame* frame = Zest_cx_eval(cx);
  OP* retop = frame->retop;
  SV* name = frame->namesv ? SvREFCNT_inc(frame->namesv) : nullptr;
  ZS_curcop = cx->blk_oldcop;
  Zest_cx_popeval(cx);
  Zest_cx_popblock(cx);
  if (name) Zest_sv_2mortal(name);
  if (untrue && name) {
    // A later require tries the file again.
    Zest_hv_delete_ent(GvHV(ZS_incgv), name, 0, 0);
    Zest_croak("%s did not return a true value", SvPV_nolen(name));
  }
  if (!keeperr) Zest_clear_errsv();
  return retop;
}

// ---------------------------------------------------------------------------
// Finding and loading files

namespace {

// Opens `path` when it names something readable that is not a directory
// or block device; the descriptor, or -1 with errno set.
int open_source(const char* path) {
  errno = 0;
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  if (S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  return open(path, O_RDONLY | O_CLOEXEC);
}

// Opens a module file, preferring a compiled ".zmc" beside a ".zm".
int open_module(SV* tried) {
  STRLEN len;
  const char* path = SvPV(tried, &len);
  if (len > 3 && !strcmp(path + len - 3, ".zm")) {
    SV* compiled = Zest_sv_2mortal(Zest_newSVpvf("%sc", path));
    int fd = open_source(SvPV_nolen(compiled));
    if (fd >= 0) {
      Zest_sv_setsv(tried, compiled);
      return fd;
    }
  }
  return open_source(path);
}

// The whole content of `fd` (closed afterwards) as a new mortal string.
SV* slurp(int fd) {
  SV* text = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    Zest_sv_catpvn(text, buf, STRLEN(n));
  }
  close(fd);
  return text;
}

// The hint of the "Can't locate" message for a name of the given form.
void append_locate_hint(SV* msg, const char* name, STRLEN len) {
  if (len >= 4 && !strcmp(name + len - 3, ".zm")) {
    Zest_sv_catpv(msg, " (you may need to install the ");
    for (STRLEN i = 0; i < len - 3; ++i) {
      if (name[i] == '/')
        Zest_sv_catpvn(msg, "::", 2);
      else
        Zest_sv_catpvn(msg, name + i, 1);
    }
    Zest_sv_catpv(msg, " module)");
  } else if (len >= 2 && !strcmp(name + len - 2, ".h")) {
    Zest_sv_catpv(msg, " (change .h to .zh maybe?) (did you run h2zh?)");
  } else if (len >= 3 && !strcmp(name + len - 3, ".zh")) {
    Zest_sv_catpv(msg, " (did you run h2zh?)");
  }
}

// The interpreter's version, as $] gives it.
constexpr const char kOwnVersion[] = "5.024004";

// `require VERSION`: dies unless the interpreter is at least that version.
void require_version(SV* sv) {
  SV* wanted = Zest_sv_2mortal(Zest_new_version(sv));
  SV* own = Zest_sv_2mortal(Zest_new_version(Zest_sv_2mortal(Zest_newSVpv(kOwnVersion, 0))));
  if (Zest_vcmp(wanted, own) <= 0) return;
  SV* wanted_text = Zest_sv_2mortal(Zest_vnormal(wanted));
  SV* own_text = Zest_sv_2mortal(Zest_vnormal(own));
  HV* parts = Zest_vverify(wanted);
  SV** version = parts ? Zest_hv_fetch(parts, "version", 7, false) : nullptr;
  AV* components = version && SvROK(*version) ? reinterpret_cast<AV*>(SvRV(*version)) : nullptr;
  IV first = components && AvFILLp(components) >= 0 ? SvIV(AvARRAY(components)[0]) : 0;
  IV second = components && AvFILLp(components) >= 1 ? SvIV(AvARRAY(components)[1]) : 0;
  SV** original = parts ? Zest_hv_fetch(parts, "original", 8, false) : nullptr;
  bool dotted = parts && Zest_hv_exists(parts, "qv", 2);
  bool plain_form = !dotted && first <= 5 && components && AvFILLp(components) <= 1 &&
                    !(original && strstr(SvPV_nolen(*original), ".0"));
  if (!plain_form)
    Zest_croak("Zest %s required--this is only %s, stopped", SvPV_nolen(wanted_text), SvPV_nolen(own_text));
  IV minor = second >= 600 ? second / 100 : second / 10;
  Zest_croak("Zest %s required (did you mean v%d.%d.0?)--this is only %s, stopped", SvPV_nolen(wanted_text),
             int(first), int(minor), SvPV_nolen(own_text));
}

// The whole input left on a handle's stream.
SV* read_handle(GV* gv) {
  IO* io = gv && isGV_with_GP(gv) ? GvIOp(gv) : nullptr;
  ZestIO* fp = io ? IoIFP(io) : nullptr;
  if (!fp) return nullptr;
  SV* text = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  while (Zest_sv_gets(text, fp, SvCUR(text))) {
  }
  return text;
}

// Calls a hook of @INC (a code reference, an object with an INC method,
// or an array whose first element is the hook) with itself and the name.
// The source it supplies (a reference to the text, or a handle to read),
// or null to go on searching.  `tried` becomes the name the hook stands
// for.
SV* run_inc_hook(SV* entry, SV* name, SV* tried) {
  SV* target = SvRV(entry);
  SV* hook = entry;
  if (SvTYPE(target) == SVt_PVAV && !SvOBJECT(target)) {
    AV* av = reinterpret_cast<AV*>(target);
    if (AvFILLp(av) < 0 || !AvARRAY(av)[0]) return nullptr;
    hook = AvARRAY(av)[0];
  }
  Zest_sv_setpvf(tried, "/loader/0x%lx/%s", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(target)),
                 SvPV_nolen(name));
  SV* callee = hook;
  if (SvROK(hook) && SvOBJECT(SvRV(hook))) {
    GV* method = Zest_gv_fetchmethod_autoload(SvSTASH(SvRV(hook)), "INC", true);
    if (!method || !GvCV(method)) return nullptr;
    callee = reinterpret_cast<SV*>(GvCV(method));
  }
  ENTER;
  SAVETMPS;
  I32 base = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
  Zest_push_mark_at(base);
  SV** sp = Zest_stack_extend(ZS_stack_sp, 2);
  *++sp = entry;
  *++sp = Zest_sv_2mortal(Zest_newSVsv(name));
  ZS_stack_sp = sp;
  I32 count = Zest_call_sv(callee, WANT_LIST);
  SV** results = ZS_stack_sp - count + 1;
  SV* source = nullptr;
  I32 i = 0;
  if (i < count && SvROK(results[i]) && SvTYPE(SvRV(results[i])) <= SVt_PVMG) {
    source = Zest_newSVsv(SvRV(results[i]));
    ++i;
  }
  if (i < count) {
    SV* handle = SvROK(results[i]) ? SvRV(results[i]) : results[i];
    if (SvTYPE(handle) == SVt_PVGV) {
      if (SV* text = read_handle(reinterpret_cast<GV*>(handle))) {
        if (!source) source = Zest_newSVpvn("", 0);
        Zest_sv_catsv(source, text);
      }
    }
  }
  ZS_stack_sp = ZS_stack_base + base;
  if (SV** stored = Zest_hv_fetch(GvHV(ZS_incgv), SvPV_nolen(name), I32(SvCUR(name)), false))
    if (SvOK(*stored)) Zest_sv_setsv(tried, *stored);
  FREETMPS;
  LEAVE;
  return source ? Zest_sv_2mortal(source) : nullptr;
}

}  // namespace

OP* Zest_pp_require() {
  if (needs_own_level()) return run_caught(ZS_op);
  bool is_do = ZS_op->op_type == OP_DOFILE;
  SV* sv = *ZS_stack_sp--;
  SvGETMAGIC(sv);
  if (!is_do && (Zest_mg_find(sv, 'V') || ((SvIOK(sv) || SvNOK(sv)) && !SvPOK(sv)))) {
    require_version(sv);
    SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
    *++sp = &ZS_sv_yes;
    ZS_stack_sp = sp;
    return ZS_op->op_next;
  }
  STRLEN len = 0;
  const char* name = SvOK(sv) ? SvPV(sv, &len) : nullptr;
  if (!name || len == 0 || name[0] == '\0') Zest_croak("Missing or undefined argument to require");
  if (strlen(name) != len) {
    Zest_ck_warner(packWARN(WARN_SYSCALLS), "Invalid \\0 character in %s for %s: %s\\0%s", "pathname",
                   is_do ? "do" : "require", name, name + strlen(name) + 1);
    Zest_croak("Can't locate %s:   %s", name, strerror(ENOENT));
  }
  SV* namesv = Zest_sv_2mortal(Zest_newSVpvn(name, len));
  HV* inc = GvHV(ZS_incgv);
  if (!is_do) {
    if (SV** seen = Zest_hv_fetch(inc, name, I32(len), false)) {
      if (SvOK(*seen)) {
        SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
        *++sp = &ZS_sv_yes;
        ZS_stack_sp = sp;
        return ZS_op->op_next;
      }
      Zest_croak("Attempt to reload %s aborted.\nCompilation failed in require", name);
    }
  }
  bool searchable = !(name[0] == '/' || !strncmp(name, "./", 2) || !strncmp(name, "../", 3));
  SV* tried = Zest_sv_2mortal(Zest_newSVpvn(name, len));
  int fd = -1;
  SV* hook_source = nullptr;
  SV* hook_entry = nullptr;
  if (!searchable) fd = open_module(tried);
  AV* dirs = GvAV(ZS_incgv);
  if (fd < 0 && dirs && (searchable || errno != EACCES)) {
    for (ptrdiff_t i = 0; i <= AvFILLp(dirs) && fd < 0; ++i) {
      SV* entry = AvARRAY(dirs)[i];
      if (entry && SvROK(entry)) {
        hook_source = run_inc_hook(entry, namesv, tried);
        if (hook_source) {
          hook_entry = entry;
          break;
        }
        continue;
      }
      if (!searchable) continue;
      STRLEN dlen;
      const char* dir = entry && SvOK(entry) ? SvPV(entry, &dlen) : (dlen = 0, "");
      if (strlen(dir) != dlen) {
        Zest_ck_warner(packWARN(WARN_SYSCALLS), "Invalid \\0 character in %s for %s: %s\\0%s", "@INC entry",
                       "require", dir, dir + strlen(dir) + 1);
        continue;
      }
      Zest_sv_setpvn(tried, dir, dlen);
      if (dlen == 0 || dir[dlen - 1] != '/') Zest_sv_catpvn(tried, "/", 1);
      Zest_sv_catpvn(tried, name, len);
      fd = open_module(tried);
      if (fd < 0 && (errno == EMFILE || errno == EACCES)) break;
    }
  }
  if (fd < 0 && !hook_source) {
    if (is_do) {
      Zest_clear_errsv();
      SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
      *++sp = &ZS_sv_undef;
      ZS_stack_sp = sp;
      return ZS_op->op_next;
    }
    if (errno == EMFILE || errno == EACCES)
      Zest_croak("Can't locate %s:   %s: %s", name, SvPV_nolen(tried), strerror(errno));
    if (!searchable) Zest_croak("Can't locate %s", name);
    SV* msg = Zest_sv_2mortal(Zest_newSVpvf("Can't locate %s in @INC", name));
    append_locate_hint(msg, name, len);
    Zest_sv_catpv(msg, " (@INC contains:");
    if (AV* dirs = GvAV(ZS_incgv)) {
      for (ptrdiff_t i = 0; i <= AvFILLp(dirs); ++i) {
        SV* entry = AvARRAY(dirs)[i];
        Zest_sv_catpvf(msg, " %s", entry && SvOK(entry) ? SvPV_nolen(entry) : "");
      }
    }
    Zest_sv_catpv(msg, ")");
    Zest_croak("%s", SvPV_nolen(msg));
  }
  errno = 0;
  STRLEN tlen;
  const char* path = SvPV(tried, &tlen);
  if (!strncmp(path, "./", 2) && searchable) {
    // "./Foo.zm" is recorded as "Foo.zm".
    STRLEN skip = 2;
    while (skip < tlen && path[skip] == '/') ++skip;
    Zest_sv_setpvn(tried, path + skip, tlen - skip);
  }
  if (is_do) {
  } else if (!hook_entry) {
    Zest_hv_store(inc, name, I32(len), Zest_newSVsv(tried), 0);
  } else if (!Zest_hv_exists(inc, name, I32(len))) {
    Zest_hv_store(inc, name, I32(len), Zest_newSVsv(hook_entry), 0);
  }
  SV* source = hook_source ? hook_source : slurp(fd);
  U8 gimme = is_do ? Zest_op_gimme(ZS_op) : WANT_SCALAR;
  Context* cx = push_eval_context(0, gimme, ZS_op->op_next, ZS_op->op_type);
  Zest_cx_eval(cx)->namesv = SvREFCNT_inc(namesv);
  ZS_in_eval = U8(IN_EVAL_REQUIRE | (ZS_in_eval & IN_EVAL));
  if (is_do) ZS_in_eval = IN_EVAL;
  Zest_clear_errsv();
  OP* start = compile_for_context(cx, source, Zest_intern_file_name(SvPV_nolen(tried)), true);
  if (start) return start;
  if (is_do) {
    if (gimme != WANT_LIST) {
      SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
      *++sp = &ZS_sv_undef;
      ZS_stack_sp = sp;
    }
    return ZS_op->op_next;
  }
  Zest_hv_store(inc, name, I32(len), Zest_newSV(0), 0);
  SV* err = Zest_errsv();
  Zest_croak("%sCompilation failed in require", SvTRUE(err) ? SvPV_nolen(err) : "Unknown error\n");
}

// ---------------------------------------------------------------------------
// Native entries

namespace {

void run_eval_op(void* arg) {
  ZS_op = static_cast<OP*>(arg);
  ZS_op = ZS_op->op_ppaddr();
  if (ZS_op) ZS_runops();
}

}  // namespace

namespace {

// Runs a private eval op (entereval or require) over `operand` inside an
// internal eval; the number of results left above the caller's position.
I32 run_private_eval(OP* op, SV* operand, U8 want, I32 flags) {
  if (flags & CALL_DISCARD) {
    ENTER;
    SAVETMPS;
  }
  OP* oldop = ZS_op;
  I32 base = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
  SV** sp = Zest_stack_extend(ZS_stack_sp, 1);
  *++sp = operand;
  ZS_stack_sp = sp;
  bool old_mustcatch = ZS_top_env->je_mustcatch;
  if (!Zest_run_protected(run_eval_op, op)) {
    ZS_stack_sp = ZS_stack_base + base;
    if (want != WANT_LIST) *++ZS_stack_sp = &ZS_sv_undef;
  }
  ZS_top_env->je_mustcatch = old_mustcatch;
  I32 count = static_cast<I32>(ZS_stack_sp - (ZS_stack_base + base));
  if (flags & CALL_DISCARD) {
    ZS_stack_sp = ZS_stack_base + base;
    count = 0;
    FREETMPS;
    LEAVE;
  }
  ZS_op = oldop;
  return count;
}

}  // namespace

I32 Zest_eval_sv(SV* sv, I32 flags) {
  U8 want = flags & CALL_WANT;
  if (!want) want = WANT_SCALAR;
  UNOP eval{};
  eval.op_type = OP_ENTEREVAL;
  eval.op_ppaddr = Zest_pp_entereval;
  eval.op_flags = U8(want | ((flags & CALL_KEEPERR) ? OPf_SPECIAL : 0));
  return run_private_eval(&eval, sv, want, flags);
}

SV* Zest_eval_pv(const char* text, bool croak_on_error) {
  SV* source = Zest_sv_2mortal(Zest_newSVpvn(text, strlen(text)));
  I32 count = Zest_eval_sv(source, WANT_SCALAR);
  SV* result = count > 0 ? *ZS_stack_sp-- : &ZS_sv_undef;
  if (croak_on_error && SvTRUE(Zest_errsv())) Zest_croak("%s", SvPV_nolen(Zest_errsv()));
  return result;
}

void Zest_require_pv(const char* name) {
  // The require op itself, inside an internal eval: the name is taken as
  // it is, never as code.
  Zest_push_stackinfo(STACK_REQUIRE);
  UNOP require{};
  require.op_type = OP_REQUIRE;
  require.op_ppaddr = Zest_pp_require;
  require.op_flags = WANT_SCALAR;
  // Its failure ends in an internal eval of this run level.
  I32 base = static_cast<I32>(ZS_stack_sp - ZS_stack_base);
  I32 cxix = Zest_cxstack_ix();
  Zest_create_eval_scope(nullptr, WANT_SCALAR, CALL_FAKINGEVAL);
  run_private_eval(&require, Zest_sv_2mortal(Zest_newSVpv(name, 0)), WANT_SCALAR, 0);
  if (Zest_cxstack_ix() > cxix) Zest_delete_eval_scope();
  ZS_stack_sp = ZS_stack_base + base;
  Zest_pop_stackinfo();
}

void Zest_load_module(const char* package) {
  SV* file = Zest_sv_2mortal(Zest_newSVpvn("", 0));
  for (const char* p = package; *p; ++p) {
    if (p[0] == ':' && p[1] == ':') {
      Zest_sv_catpvn(file, "/", 1);
      ++p;
    } else {
      Zest_sv_catpvn(file, p, 1);
    }
  }
  Zest_sv_catpvn(file, ".zm", 3);
  Zest_require_pv(SvPV_nolen(file));
  if (SvTRUE(Zest_errsv())) Zest_croak_sv(Zest_errsv());
}

// The interpreter's lifecycle.  All state is in ZS_ variables; the handle
// only identifies the interpreter.
#include "driver/lifecycle.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "compiler/grammar_support.h"
#include "compiler/lexer.h"
#include "compiler/op_dump.h"
#include "compiler/pad.h"
#include "compiler/sub_define.h"
#include "driver/jmpenv.h"
#include "driver/inc_path.h"
#include "driver/script.h"
#include "driver/startup_vars.h"
#include "driver/switches.h"
#include "driver/util.h"
#include "io/doio.h"
#include "io/zestio.h"
#include "runtime/errors.h"
#include "runtime/pp.h"
#include "runtime/runloop.h"
#include "runtime/stacks.h"
#include "unicode/utf8.h"
#include "values/av.h"
#include "values/hv.h"
#include "values/gv.h"
#include "values/stash.h"
#include "values/sv_utf8.h"

extern char** environ;

// Carries no data; it only gives the handle a distinct address.
struct ZestInterpreter {
  char unused;
};

// Indexed by ZestPhase values, so the order must match that enum.
const char* const ZS_phase_names[] = {"CONSTRUCT", "START", "CHECK", "INIT", "RUN", "END", "DESTRUCT"};

ZestInterpreter* ZS_curinterp = nullptr;
int ZS_phase = ZEST_PHASE_CONSTRUCT;
U8 ZS_exit_flags = 0;
int ZS_statusvalue = 0;
int ZS_statusvalue_posix = 0;
int ZS_zest_destruct_level = 0;
bool ZS_veto_cleanup = false;
bool ZS_use_safe_putenv = false;
bool ZS_do_undump = false;
bool ZS_minus_c = false;
SV* ZS_e_script = nullptr;
int ZS_origargc = 0;
char** ZS_origargv = nullptr;
char* ZS_origfilename = nullptr;
char** ZS_origenviron = nullptr;
AV* ZS_beginav = nullptr;
AV* ZS_unitcheckav = nullptr;
AV* ZS_checkav = nullptr;
AV* ZS_initav = nullptr;
AV* ZS_endav = nullptr;
ExitListEntry* ZS_exitlist = nullptr;
I32 ZS_exitlistlen = 0;
OP* ZS_main_root = nullptr;
OP* ZS_main_start = nullptr;
HV* ZS_strtab = nullptr;
HV* ZS_modglobal = nullptr;
AV* ZS_fdpid = nullptr;
I32 ZS_destruct_leaked = 0;

// Clock ticks per second from sysconf, or 100 when that reports nothing usable.
static long ZS_clocktick = 0;
// Computed once: zest_construct leaves a non-zero value as it is.
static long ZS_mmap_page_size = 0;
// Scope depth when zest_parse began; both of its exit paths unwind back to this depth.
static I32 ZS_scope_at_parse = 0;
// Receives the SIGFPE action that was in force before Zest_sys_init3 ignored the signal.
static struct sigaction ZS_sigfpe_saved;

namespace {

// Zeroes the whole head so nothing from an earlier construction remains, then sets the reference
// count to IMMORTAL_REFCNT.
void init_immortal(SV* sv, U32 flags) {
  memset(sv, 0, sizeof *sv);
  sv->sv_refcnt = IMMORTAL_REFCNT;
  sv->sv_flags = flags;
}

// The immortal yes and no carry static strings with numbers beside them.
XPVMG ZS_yes_body;
XPVMG ZS_no_body;
char ZS_yes_text[] = "1";
char ZS_no_text[] = "";

// Undef and the placeholder have no body. No and yes carry integer, number and string forms that
// are all valid at once. No's zeroed body gives 0, 0.0 and an empty string of length 0; yes gives
// 1, 1.0 and "1" of length 1.
void init_constants() {
  const U32 fixed = SVf_READONLY | SVf_PROTECT;
  init_immortal(&ZS_sv_undef, SVt_NULL | fixed);
  const U32 all_ok = SVt_PVNV | fixed | SVf_IOK | SVf_NOK | SVf_POK | SVp_IOK | SVp_NOK | SVp_POK;
  init_immortal(&ZS_sv_no, all_ok);
  ZS_no_body = {};
  ZS_sv_no.sv_any = &ZS_no_body;
  ZS_sv_no.sv_u.pv = ZS_no_text;
  init_immortal(&ZS_sv_yes, all_ok);
  ZS_yes_body = {};
  ZS_yes_body.xpv_cur = 1;
  ZS_yes_body.xiv_iv = 1;
  ZS_yes_body.xnv_nv = 1.0;
  ZS_sv_yes.sv_any = &ZS_yes_body;
  ZS_sv_yes.sv_u.pv = ZS_yes_text;
  init_immortal(&ZS_sv_placeholder, SVt_NULL | fixed);
}

// The UTF-8 library reports through the interpreter's warnings.
void utf8_warn(unsigned category, const char* text) { Zest_warner(packWARN(category), "%s", text); }
// The five listed categories warn unless switched off, so they are checked with Zest_ckwarn_d;
// every other category must be switched on.
bool utf8_warn_on(unsigned category) {
  bool default_on = category == UTF8W_DEPRECATED || category == UTF8W_UTF8 || category == UTF8W_SURROGATE ||
                    category == UTF8W_NONCHAR || category == UTF8W_NON_UNICODE;
  return default_on ? Zest_ckwarn_d(packWARN(category)) : Zest_ckwarn(packWARN(category));
}
void* utf8_alloc(size_t size) { return Zest_safesysmalloc(size); }

// Puts the globals a run changes back to their starting values; zest_construct calls it only when
// ZS_zest_destruct_level is positive. Clearing ZS_hash_seed_set here makes the next construction
// take a fresh seed.
void reset_variables() {
  ZS_tmps_ix = ZS_tmps_floor = -1;
  ZS_hash_rand_bits_enabled = 1;
  ZS_hash_seed_set = false;
  ZS_phase = ZEST_PHASE_CONSTRUCT;
  ZS_exit_flags = 0;
  ZS_statusvalue = ZS_statusvalue_posix = 0;
  ZS_veto_cleanup = false;
  ZS_in_eval = 0;
  ZS_dowarn = 0;
  ZS_op = nullptr;
  ZS_restartop = nullptr;
  ZS_destruct_leaked = 0;
  ZS_compiling = COP{};
}

// Unwinds everything and jumps with level 2.
[[noreturn]] void my_exit_jump() {
  if (ZS_e_script) {
    SvREFCNT_dec(ZS_e_script);
    ZS_e_script = nullptr;
  }
  // Walks the stack-info chain back to its first entry. Before switching ZS_stack_base, sp and max
  // to the previous stack, it stores each stack's current base into that stack's array.
  while (ZS_curstackinfo && ZS_curstackinfo->si_prev) {
    StackInfo* prev = ZS_curstackinfo->si_prev;
    ZS_curstackinfo->si_stack->sv_u.array = ZS_stack_base;
    ZS_curstackinfo = prev;
    ZS_curstack = prev->si_stack;
    ZS_stack_base = AvARRAY(ZS_curstack);
    ZS_stack_sp = ZS_stack_base + AvFILLp(ZS_curstack);
    ZS_stack_max = ZS_stack_base + AvMAX(ZS_curstack);
  }
  // Zest_leave_scope(0) restores every save-stack entry down to the bottom.
  if (ZS_savestack_ix > 0) Zest_leave_scope(0);
  // Level 2 lands in the innermost region. That is the exit path of zest_parse or zest_run, or
  // zest_destruct's END region; with no region left, the process exits with ZS_statusvalue.
  JMPENV_JUMP(2);
}

// EXITF_ABORT turns any exit into abort(). EXITF_WARN warns first, with EXITF_ABORT set during the
// warning, so an exit reached from inside the warning aborts instead of warning again.
void check_exit_request(const char* what, long status) {
  if (ZS_exit_flags & EXITF_ABORT) abort();
  if (ZS_exit_flags & EXITF_WARN) {
    ZS_exit_flags |= EXITF_ABORT;
    Zest_warn(what, status);
    ZS_exit_flags &= ~EXITF_ABORT;
  }
}

}  // namespace

namespace {

// The slot is emptied before the reference is dropped, so anything that runs while the value is
// freed finds null rather than the dying value.
void release(SV** slot) {
  SV* sv = *slot;
  *slot = nullptr;
  SvREFCNT_dec(sv);
}

}  // namespace

// ---------------------------------------------------------------------------
// Process-level set-up

void Zest_sys_init3(int*, char***, char***) {
  // The three parameters are not read.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGFPE, &ignore, &ZS_sigfpe_saved);
}

void Zest_sys_term() {}

ZestInterpreter* zest_alloc() {
  ZestInterpreter* interp = static_cast<ZestInterpreter*>(calloc(1, sizeof(ZestInterpreter)));
  // Only the first handle allocated while none is current becomes ZS_curinterp; a calloc failure
  // returns null.
  if (interp && !ZS_curinterp) ZS_curinterp = interp;
  return interp;
}

void zest_free(ZestInterpreter* interp) {
  // With ZS_veto_cleanup set, the handle is neither unregistered nor freed.
  if (ZS_veto_cleanup) return;
  if (ZS_curinterp == interp) ZS_curinterp = nullptr;
  free(interp);
}

void zest_construct(ZestInterpreter*) {
  // The globals are reset only when the level is above zero.
  if (ZS_zest_destruct_level > 0) reset_variables();
  ZS_curcop = &ZS_compiling;
  init_constants();
  ZS_utf8_hooks.warn = utf8_warn;
  ZS_utf8_hooks.warn_on = utf8_warn_on;
  ZS_utf8_hooks.op_desc = Zest_current_op_desc;
  ZS_utf8_hooks.alloc = utf8_alloc;
  Zest_init_stacks();
  // Tainting is on for a non-root user whose real and effective user or group ids differ, as in a
  // setuid or setgid run; root is never tainted.
  ZS_tainting = getuid() != 0 && (getuid() != geteuid() || getgid() != getegid());
  ZS_start_env.je_prev = nullptr;
  ZS_start_env.je_ret = -1;
  // The outermost record must catch. Its null je_prev makes Zest_jmpenv_jump exit the process
  // rather than jump.
  ZS_start_env.je_mustcatch = true;
  ZS_start_env.je_old_delaymagic = 0;
  ZS_top_env = &ZS_start_env;
  ZS_statusvalue = 0;
  // The seed is taken once and kept across constructions until reset_variables clears the flag.
  if (!ZS_hash_seed_set) {
    Zest_get_hash_seed(ZS_hash_seed);
    ZS_hash_seed_set = true;
  }
  ZS_strtab = Zest_newHV();
  // Key sharing is turned off for the string table itself.
  SvFLAGS(ZS_strtab) &= ~SVphv_SHAREKEYS;
  Zest_hv_ksplit(ZS_strtab, 512);
  ZS_fdpid = Zest_newAV();
  ZS_modglobal = Zest_newHV();
  ZS_errors = Zest_newSVpvn("", 0);
  ZS_origenviron = environ;
  ZS_clocktick = sysconf(_SC_CLK_TCK);
  if (ZS_clocktick <= 0) ZS_clocktick = 100;
  // A failed sysconf croaks with errno's text, or with a fixed message when errno stayed 0; a zero
  // size is also fatal.
  if (ZS_mmap_page_size == 0) {
    errno = 0;
    long size = sysconf(_SC_PAGESIZE);
    if (size < 0) {
      if (errno == 0) Zest_croak("%s", "panic: sysconf: pagesize unknown");
      Zest_croak("panic: sysconf: %s", strerror(errno));
    }
    if (size == 0) Zest_croak("panic: bad pagesize %ld", size);
    ZS_mmap_page_size = size;
  }
  // Opens the outermost scope. zest_run's unwinding stops at depth 1 to keep it, and
  // zest_destruct's single LEAVE closes it.
  ENTER;
}

namespace {

// A debugger run needs the debugger library (or a ZEST5DB preamble).
void check_debugger() {
  // Nothing is checked unless -d is on and ZEST5DB is unset, because ZEST5DB replaces the library
  // load in the preamble. Only string entries of @INC are searched.
  if (!ZS_zestdb || getenv("ZEST5DB")) return;
  AV* inc = GvAV(ZS_incgv);
  for (ptrdiff_t i = 0; inc && i <= AvFILLp(inc); ++i) {
    SV* dir = AvARRAY(inc)[i];
    if (!dir || !SvPOK(dir)) continue;
    SV* path = Zest_sv_2mortal(Zest_newSVpvf("%s/zest5db.zs", SvPVX(dir)));
    if (access(SvPVX(path), R_OK) == 0) return;
  }
  // Clears the errno left by the failed access() probes; Zest_my_failure_exit derives its status
  // from errno.
  errno = 0;
  Zest_croak("%s", "No debugger available: zest5db.zs is not in @INC (-d needs it, or ZEST5DB)\n");
}

// -C: ":utf8" on the standard handles the feature bits name.
void apply_unicode_streams() {
  // Each standard handle whose bit is set and whose record has an open stream gets :utf8, in read
  // mode for input and write mode for output.
  if (!Zest_unicode_applies()) return;
  struct {
    int bit;
    GV* gv;
  } const handles[] = {{UNI_STDIN, ZS_stdingv}, {UNI_STDOUT, ZS_defoutgv}, {UNI_STDERR, ZS_stderrgv}};
  for (const auto& h : handles) {
    if (!(ZS_unicode & h.bit)) continue;
    IO* io = Zest_gv_io(h.gv);
    ZestIORecord* r = io ? Zest_io_record(io) : nullptr;
    if (r && r->ifp) ZestIO_apply_layers(r->ifp, h.bit == UNI_STDIN ? "r" : "w", ":utf8");
  }
  // The value built here holds the input layers, a NUL, then the output layers. With both bits set
  // it is ":utf8\0:utf8"; with only UNI_OUT it is "\0:utf8".
  if (ZS_unicode & (UNI_IN | UNI_OUT)) {
    SV* open = GvSV(Zest_gv_add_by_type(Zest_gv_fetchpv("\017PEN", GVF_ADD, SVt_PV), SVt_PV));
    Zest_sv_setpvn(open, "", 0);
    if (ZS_unicode & UNI_IN) Zest_sv_catpv(open, ":utf8");
    Zest_sv_catpvn(open, "\0", 1);
    if (ZS_unicode & UNI_OUT) Zest_sv_catpv(open, ":utf8");
  }
}

// Steps of the start phase from the switches to the compiled program.
void start_program(void (*xsinit)(), int argc, char** argv) {
  // Main's scalar "/" is set before the command line is parsed, so a switch can still change it.
  Zest_sv_setpvn_mg(Zest_main_scalar("/"), "\n", 1);
  if (const char* unicode = getenv("ZEST_UNICODE")) {
    ZS_unicode = Zest_parse_unicode_opts(&unicode);
    if (ZS_unicode & UNI_UTF8CACHEASSERT) ZS_utf8cache = -1;
  }
  // ZEST5OPT is applied after the command line and never while tainting.
  CommandLine line = Zest_parse_command_line(argc, argv);
  if (!ZS_tainting) {
    if (const char* opt = getenv("ZEST5OPT")) Zest_parse_zest5opt(opt);
  }
  int next = line.next_arg;
  const char* script;
  // The script is, in order of precedence: one preset by the switches, the -e text, the next
  // argument (which is consumed), or "-" for standard input.
  if (line.preset_script)
    script = line.preset_script;
  else if (ZS_e_script)
    script = "-e";
  else if (next < argc)
    script = argv[next++];
  else
    script = "-";
  // Runs after the switches so their directories stay ahead of the environment and installed ones.
  // It must also run before check_debugger, which scans @INC.
  Zest_init_inc();
  Zest_safesysfree(ZS_origfilename);
  // An -e program keeps the name as given; a file name goes through Zest_find_script with the
  // switches' search setting.
  ZS_origfilename = ZS_e_script ? Zest_savepv(script) : Zest_find_script(script, line.search);
  SV* text = Zest_sv_2mortal(Zest_read_script());
  errno = 0;
  // Extraction after -x is ignored for -e programs.
  SV* source = Zest_sv_2mortal(Zest_prepare_program(text, line.extract && !ZS_e_script));
  // The -x directory change comes after the script was read, so a relative script name was
  // resolved from the starting directory.
  if (line.extract && line.extract_dir && chdir(line.extract_dir) != 0)
    Zest_croak("Can't chdir to %s", line.extract_dir);
  // A child's status must be collectable: an inherited "ignore" is undone.
  struct sigaction chld;
  if (sigaction(SIGCHLD, nullptr, &chld) == 0 && chld.sa_handler == SIG_IGN) {
    Zest_ck_warner(packWARN(WARN_SIGNAL), "Can't ignore signal CHLD, forcing to default");
    signal(SIGCHLD, SIG_DFL);
  }
  check_debugger();
  if (xsinit) xsinit();
  Zest_init_program_names(ZS_origfilename, argv[0]);
  Zest_init_argv_symbols(argc, argv, next);
  Zest_init_env();
  if (ZS_minus_a) Zest_gv_add_by_type(Zest_gv_fetchpv("main::F", GVF_ADDMULTI, SVt_PVAV), SVt_PVAV);
  apply_unicode_streams();
  // ZEST_SIGNALS may be unset, "safe" or "unsafe"; anything else is fatal.
  if (const char* signals = getenv("ZEST_SIGNALS"); signals && strcmp(signals, "safe") && strcmp(signals, "unsafe"))
    Zest_croak("ZEST_SIGNALS illegal: \"%s\"", signals);
  // errno is reset so no value left by earlier system calls goes along with a croak from here;
  // Zest_my_failure_exit turns a non-zero errno into the status.
  errno = 0;
  if (Zest_compile_main(source, ZS_e_script ? "-e" : ZS_origfilename) != 0) {
    errno = 0;
    // Under -c the message reports compilation errors instead of an aborted run.
    if (ZS_minus_c) Zest_croak("%s had compilation errors.\n", ZS_origfilename);
    Zest_croak("Execution of %s aborted due to compilation errors.\n", ZS_origfilename);
  }
}

}  // namespace

// Runs the START and CHECK phases inside a protected region. It returns 0 when zest_run may
// follow, otherwise the status to exit with.
int zest_parse(ZestInterpreter*, void (*xsinit)(), int argc, char** argv, char**) {
  if (const char* debug = getenv("ZEST_HASH_SEED_DEBUG"); debug && !strcmp(debug, "1")) {
    static const char* const modes[] = {"NO", "RANDOM", "DETERMINISTIC"};
    fprintf(stderr, "HASH_FUNCTION = %s HASH_SEED = 0x", "ONE_AT_A_TIME_HARD");
    for (U8 byte : ZS_hash_seed) fprintf(stderr, "%02x", byte);
    // The mode name is indexed by ZS_hash_rand_bits_enabled, which must be 0, 1 or 2.
    fprintf(stderr, " PERTURB_KEYS = %d (%s)\n", ZS_hash_rand_bits_enabled, modes[ZS_hash_rand_bits_enabled]);
  }
  ZS_origargc = argc;
  ZS_origargv = argv;
  ZS_scope_at_parse = ZS_scopestack_ix;
  JMPENV env;
  int ret;
  // ret is 0 on first entry and the jump level when a die or exit returns here.
  JMPENV_PUSH(env, ret);
  switch (ret) {
    case 0:
      ZS_phase = ZEST_PHASE_START;
      Zest_init_main_stash();
      ZS_curstash = ZS_defstash;
      start_program(xsinit, argc, argv);
      if (getenv("ZEST_DUMP_OPS")) {
        SV* dump = Zest_sv_2mortal(Zest_newSVpvn("", 0));
        Zest_op_dump_tree(dump, ZS_main_root);
        Zest_op_dump_chain(dump, ZS_main_start);
        fputs(SvPVX(dump), stderr);
      }
      ZS_compiling.cop_line = 0;
      release(&ZS_e_script);
      // A requested undump raises SIGABRT as soon as compilation is done.
      if (ZS_do_undump) raise(SIGABRT);
      // UNITCHECK blocks run while the phase is still START; CHECK blocks run after the phase
      // changes.
      Zest_call_list(ZS_unitcheckav);
      ZS_phase = ZEST_PHASE_CHECK;
      Zest_call_list(ZS_checkav);
      while (ZS_scopestack_ix > ZS_scope_at_parse) LEAVE;
      FREETMPS;
      ENTER;
      ZS_restartop = nullptr;
      JMPENV_POP(env);
      return 0;
    // Level 1 forces status 1 and then unwinds like an exit; main receives 1 and skips zest_run.
    case 1:
      ZS_statusvalue = 1;
      [[fallthrough]];
    case 2:
      while (ZS_scopestack_ix > ZS_scope_at_parse) LEAVE;
      FREETMPS;
      ZS_phase = ZEST_PHASE_CHECK;
      JMPENV_POP(env);
      return ZS_statusvalue;
    // Any other level is a panic and returns 1.
    default:
      fputs("panic: top_env\n", stderr);
      JMPENV_POP(env);
      return 1;
  }
}

// Runs INIT blocks and the main program, then leaves through Zest_my_exit(0). Its level-2 jump
// lands in case 2 of this same region, which returns the status.
int zest_run(ZestInterpreter*) {
  JMPENV env;
  int ret;
  JMPENV_PUSH(env, ret);
  switch (ret) {
    case 1:
    case 0:
      // -c stops after reporting success; case 2 checks ZS_minus_c, so that exit skips END blocks.
      if (ZS_minus_c) {
        fprintf(stderr, "%s syntax OK\n", ZS_origfilename ? ZS_origfilename : "-");
        Zest_my_exit(0);
      }
      ZS_phase = ZEST_PHASE_INIT;
      Zest_call_list(ZS_initav);
      ZS_phase = ZEST_PHASE_RUN;
      if (ZS_main_start) {
        // The main program runs at depth 1 on pad 1 of its pad list.
        CvDEPTH(ZS_main_cv) = 1;
        ZS_curpad = AvARRAY(CvPADLIST(ZS_main_cv)->pads[1]);
        ZS_op = ZS_main_start;
        ZS_runops();
      }
      Zest_my_exit(0);
    case 2:
      while (ZS_scopestack_ix > 1) LEAVE;
      FREETMPS;
      // END blocks run here only when they are not deferred and -c is off. main sets
      // EXITF_DESTRUCT_END, so under main they run in zest_destruct.
      if (!(ZS_exit_flags & EXITF_DESTRUCT_END) && ZS_endav && !ZS_minus_c) {
        ZS_phase = ZEST_PHASE_END;
        Zest_call_list(ZS_endav);
      }
      JMPENV_POP(env);
      return ZS_statusvalue;
    default:
      fputs("panic: restartop in zest_run\n", stderr);
      FREETMPS;
      JMPENV_POP(env);
      return 1;
  }
}

void Zest_my_exit(U32 status) {
  check_exit_request("Unexpected exit %lu", static_cast<long>(status));
  // 0 and 1 set both status values, and -1 (0xFFFFFFFF) sets only ZS_statusvalue. Any other status
  // keeps its low 16 bits and leaves ZS_statusvalue_posix unchanged: 0x10203 gives 0x0203, which
  // is 515.
  if (status == 0) {
    ZS_statusvalue = ZS_statusvalue_posix = 0;
  } else if (status == 1) {
    ZS_statusvalue = ZS_statusvalue_posix = 1;
  } else if (static_cast<I32>(status) == -1) {
    ZS_statusvalue = -1;
  } else {
    ZS_statusvalue = static_cast<int>(status & 0xffff);
  }
  my_exit_jump();
}

void Zest_my_failure_exit() {
  int status;
  // A non-zero low byte of errno is the status: errno 2 exits with 2. Otherwise the high byte of
  // ZS_statusvalue is used, so 0x0300 gives 3, and 255 when that byte is 0. errno 256 has a zero
  // low byte and so takes the second path.
  if (errno & 255) {
    status = errno;
  } else {
    status = (ZS_statusvalue >> 8) & 255;
    if (!status) status = 255;
  }
  ZS_statusvalue = status == -1 ? -1 : (status & 0xffff);
  check_exit_request("Unexpected exit failure %ld", ZS_statusvalue);
  my_exit_jump();
}

void Zest_call_atexit(void (*fn)(void*), void* ptr) {
  // The cap keeps the array size from wrapping; the list grows by one entry per call, and
  // zest_destruct calls entries newest first.
  if (ZS_exitlistlen >= 0x1fffffff) Zest_croak("%s", "panic: memory wrap");
  ZS_exitlist = Zest_renew_array(ZS_exitlist, ZS_exitlistlen + 1);
  ZS_exitlist[ZS_exitlistlen++] = {fn, ptr};
}

// ---------------------------------------------------------------------------
// Destruction


int zest_destruct(ZestInterpreter*) {
  // Deferred END blocks run under their own region. ret 0 is the first entry and ret 2 is an exit
  // from inside a block; a level-1 jump goes straight to popping.
  if ((ZS_exit_flags & EXITF_DESTRUCT_END) && ZS_endav && !ZS_minus_c) {
    // END blocks run last, each protected: an exit or die in one still
    // lets the others run.
    JMPENV env;
    int ret;
    JMPENV_PUSH(env, ret);
    if (ret == 0 || ret == 2) {
      ZS_phase = ZEST_PHASE_END;
      Zest_call_list(ZS_endav);
    }
    JMPENV_POP(env);
  }
  // A single LEAVE is enough, because deeper scopes were already unwound by zest_parse or
  // zest_run.
  if (ZS_scopestack_ix > 0) LEAVE;
  FREETMPS;
  // A failed stdout flush is reported and turns a zero status into 1.
  if (fflush(stdout) != 0) {
    fprintf(stderr, "Unable to flush stdout: %s", strerror(errno));
    if (ZS_statusvalue == 0) ZS_statusvalue = 1;
  }
  fflush(nullptr);
  ZS_phase = ZEST_PHASE_DESTRUCT;
  Zest_sv_clean_objs();
  release(&ZS_warnhook);
  release(&ZS_diehook);
  // Exit callbacks run newest first, after objects are cleaned and the hooks released.
  for (I32 i = ZS_exitlistlen - 1; i >= 0; --i) ZS_exitlist[i].fn(ZS_exitlist[i].ptr);
  Zest_safesysfree(ZS_exitlist);
  ZS_exitlist = nullptr;
  ZS_exitlistlen = 0;

  // At level 0 the remaining teardown is skipped and the status returned at once.
  if (ZS_zest_destruct_level == 0) return ZS_statusvalue;

  Zest_free_main_program();
  Zest_lex_free_file_names();

  release(reinterpret_cast<SV**>(&ZS_beginav));
  release(reinterpret_cast<SV**>(&ZS_unitcheckav));
  release(reinterpret_cast<SV**>(&ZS_checkav));
  release(reinterpret_cast<SV**>(&ZS_initav));
  release(reinterpret_cast<SV**>(&ZS_endav));
  release(reinterpret_cast<SV**>(&ZS_modglobal));
  release(&ZS_errors);
  release(&ZS_e_script);
  Zest_free_switches();
  Zest_free_stashes();
  Zest_safesysfree(ZS_origfilename);
  ZS_origfilename = nullptr;
  FREETMPS;

  // Each count is how far a stack sits above empty: ZS_tmps_floor 3 means 4 more allocations than
  // frees.
  if (ZS_zest_destruct_level >= 2) {
    if (ZS_scopestack_ix > 0)
      Zest_ck_warner_d(packWARN(WARN_INTERNAL), "Unbalanced scopes: %ld more ENTERs than LEAVEs\n",
                       (long)ZS_scopestack_ix);
    if (ZS_savestack_ix > 0)
      Zest_ck_warner_d(packWARN(WARN_INTERNAL), "Unbalanced saves: %ld more saves than restores\n",
                       (long)ZS_savestack_ix);
    if (ZS_tmps_floor != -1)
      Zest_ck_warner_d(packWARN(WARN_INTERNAL), "Unbalanced tmps: %ld more allocs than frees\n",
                       (long)(ZS_tmps_floor + 1));
    if (Zest_cxstack_ix() != -1)
      Zest_ck_warner_d(packWARN(WARN_INTERNAL), "Unbalanced context: %ld more PUSHes than POPs\n",
                       (long)(Zest_cxstack_ix() + 1));
  }
  Zest_free_stacks();
  release(&ZS_mess_sv);

  ZS_destruct_leaked = 0;
  I32 remaining;
  // Sweeps again while a pass frees more than two values, adding every pass to ZS_destruct_leaked.
  // Passes freeing 10, 3 and 1 stop after the third with 14 leaked.
  do {
    remaining = Zest_sv_clean_all();
    ZS_destruct_leaked += remaining;
  } while (remaining > 2);
  release(reinterpret_cast<SV**>(&ZS_fdpid));
  Zest_free_strtab(ZS_zest_destruct_level >= 2);
  I32 leaked = ZS_sv_count - (ZS_mess_sv ? 1 : 0);
  if (leaked != 0 && ZS_zest_destruct_level >= 2)
    Zest_ck_warner_d(packWARN(WARN_INTERNAL), "Scalars leaked: %ld\n", (long)leaked);
  release(&ZS_mess_sv);
  // Arenas are freed last, after every value has been swept.
  Zest_sv_free_arenas();
  ZS_sv_count = 0;
  return ZS_statusvalue;
}

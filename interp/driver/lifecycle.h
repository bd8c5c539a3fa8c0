// The interpreter's lifecycle: construct, parse, run, destruct; the phase
// machine, special-block queues and the exit-status rules.
#pragma once

#include "values/sv.h"

// This interpreter's version, as $] gives it and as `require VERSION`
// compares against.
inline constexpr char ZS_version_number[] = "5.024004";

struct ZestInterpreter;

enum ZestPhase : int {
  ZEST_PHASE_CONSTRUCT = 0,
  ZEST_PHASE_START = 1,
  ZEST_PHASE_CHECK = 2,
  ZEST_PHASE_INIT = 3,
  ZEST_PHASE_RUN = 4,
  ZEST_PHASE_END = 5,
  ZEST_PHASE_DESTRUCT = 6,
};
extern const char* const ZS_phase_names[];

enum : U8 { EXITF_DESTRUCT_END = 2, EXITF_WARN = 4, EXITF_ABORT = 8 };

struct ExitListEntry {
  void (*fn)(void*);
  void* ptr;
};

extern ZestInterpreter* ZS_curinterp;
extern int ZS_phase;
extern U8 ZS_exit_flags;
extern int ZS_statusvalue;
extern int ZS_statusvalue_posix;
extern int ZS_zest_destruct_level;
extern bool ZS_veto_cleanup;
extern bool ZS_use_safe_putenv;
extern bool ZS_do_undump;
extern bool ZS_minus_c;
extern SV* ZS_e_script;
extern int ZS_origargc;
extern char** ZS_origargv;
extern char* ZS_origfilename;
extern char** ZS_origenviron;
extern AV* ZS_beginav;
extern AV* ZS_unitcheckav;
extern AV* ZS_checkav;
extern AV* ZS_initav;
extern AV* ZS_endav;
extern ExitListEntry* ZS_exitlist;
extern I32 ZS_exitlistlen;
extern OP* ZS_main_root;
extern OP* ZS_main_start;
extern HV* ZS_strtab;
extern HV* ZS_modglobal;
extern AV* ZS_fdpid;
// Values that the clean-up of a full destruction had to free because
// nothing else did: the program's leaks.
extern I32 ZS_destruct_leaked;

ZestInterpreter* zest_alloc();
void zest_construct(ZestInterpreter* interp);
int zest_parse(ZestInterpreter* interp, void (*xsinit)(), int argc, char** argv, char** env);
int zest_run(ZestInterpreter* interp);
int zest_destruct(ZestInterpreter* interp);
void zest_free(ZestInterpreter* interp);

void Zest_sys_init3(int* argc, char*** argv, char*** env);
void Zest_sys_term();
[[noreturn]] void Zest_my_exit(U32 status);
[[noreturn]] void Zest_my_failure_exit();
void Zest_call_atexit(void (*fn)(void*), void* ptr);

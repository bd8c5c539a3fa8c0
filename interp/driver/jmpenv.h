// Protected regions for non-local exits.  A region is a JMPENV record on
// the chain headed by ZS_top_env; `die`, `exit` and the return to an eval
// leave through siglongjmp to the innermost one.  Because the jump skips
// destructors, no frame between a JMPENV_PUSH and a jump may hold an object
// with a non-trivial destructor (see docs/interp.md).
#pragma once

#include <csetjmp>

#include "values/types.h"

struct JMPENV {
  JMPENV* je_prev;
  sigjmp_buf je_buf;
  int je_ret;       // level the region was last entered with; -1 before
  bool je_mustcatch;
  U16 je_old_delaymagic;
};

extern JMPENV* ZS_top_env;
extern JMPENV ZS_start_env;
extern U16 ZS_delaymagic;

// Jumps to the innermost region with `level`; at the outermost record a
// level 2 ends the process with ZS_statusvalue, any other level panics.
[[noreturn]] void Zest_jmpenv_jump(int level);

// JMPENV_PUSH(env, ret) must be used in the function that owns `env`:
// sigsetjmp cannot be wrapped in a function that returns.
#define JMPENV_PUSH(env, ret)                   \
  do {                                          \
    (env).je_prev = ZS_top_env;                 \
    (env).je_ret = -1;                          \
    (env).je_mustcatch = false;                 \
    (env).je_old_delaymagic = ZS_delaymagic;    \
    ZS_top_env = &(env);                        \
    (ret) = sigsetjmp((env).je_buf, 0);         \
    (env).je_ret = (ret);                       \
  } while (0)

#define JMPENV_POP(env)                         \
  do {                                          \
    ZS_top_env = (env).je_prev;                 \
    ZS_delaymagic = (env).je_old_delaymagic;    \
  } while (0)

#define JMPENV_JUMP(level) Zest_jmpenv_jump(level)

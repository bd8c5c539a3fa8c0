/*
 * Jumps to the innermost protected region; at the outermost record, whose je_prev is null, it
 * exits the process instead.
 */
#include "driver/jmpenv.h"

#include <cstdio>
#include <cstdlib>

#include "driver/lifecycle.h"

JMPENV ZS_start_env;
JMPENV* ZS_top_env = &ZS_start_env;
U16 ZS_delaymagic = 0;

void Zest_jmpenv_jump(int level) {
  JMPENV* env = ZS_top_env;
  if (env->je_prev) siglongjmp(env->je_buf, level);
  if (level == 2) exit(ZS_statusvalue);
  fprintf(stderr, "panic: top_env, v=%d\n", level);
  exit(1);
}

// What the format fuzz targets share: one interpreter for the whole run,
// and a protected call that returns after a fatal error.
#pragma once

#include "driver/jmpenv.h"
#include "driver/lifecycle.h"
#include "runtime/errors.h"
#include "runtime/stacks.h"

inline void fuzz_interpreter_once() {
  static ZestInterpreter* interp = [] {
    ZestInterpreter* made = zest_alloc();
    zest_construct(made);
    ZS_phase = ZEST_PHASE_RUN;
    ZS_dowarn = G_WARN_ON;
    return made;
  }();
  (void)interp;
}

// Runs fn(data) in its own scope; the argument stack is put back after it.
inline void fuzz_protected(void (*fn)(void*), void* data) {
  const ptrdiff_t depth = ZS_stack_sp - ZS_stack_base;
  ENTER;
  SAVETMPS;
  JMPENV env;
  int level;
  JMPENV_PUSH(env, level);
  if (level == 0) fn(data);
  JMPENV_POP(env);
  ZS_stack_sp = ZS_stack_base + depth;
  FREETMPS;
  LEAVE;
}

/*
 * zest_protect runs a callback under a pushed jump level and returns the level that ended it. The
 * fuzz helpers wrap each input in its own temporaries scope and build one interpreter on first
 * use, keeping it across calls.
 */
#include "protect.h"

#include "driver/jmpenv.h"
#include "runtime/stacks.h"

int zest_protect(void (*fn)(void*), void* data) {
  JMPENV env;
  int ret;
  JMPENV_PUSH(env, ret);
  if (ret == 0) fn(data);
  JMPENV_POP(env);
  return ret;
}

void zest_fuzz_one(void (*fn)(void*), void* data) {
  SAVETMPS;
  zest_protect(fn, data);
  FREETMPS;
}

ZestInterpreter* zest_fuzz_interpreter(void (*setup)()) {
  static ZestInterpreter* interp = nullptr;
  if (!interp) {
    interp = zest_alloc();
    zest_construct(interp);
    if (setup) setup();
  }
  return interp;
}

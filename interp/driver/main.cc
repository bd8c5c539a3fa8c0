// The zest process entry.
#include <csignal>
#include <cstdlib>

#include "driver/lifecycle.h"

// Runs the lifecycle in order. zest_run runs only when parsing returned 0; destruction and freeing
// always follow, and destruction's status becomes the exit status.
int main(int argc, char** argv, char** env) {
  ZS_use_safe_putenv = false;
  Zest_sys_init3(&argc, &argv, &env);
  ZestInterpreter* interp = nullptr;
  if (!ZS_do_undump) {
    interp = zest_alloc();
    if (!interp) exit(1);
    zest_construct(interp);
    ZS_zest_destruct_level = 0;
  }
  // Defers END blocks from zest_run to zest_destruct.
  ZS_exit_flags |= EXITF_DESTRUCT_END;
  if (zest_parse(interp, nullptr, argc, argv, nullptr) == 0) zest_run(interp);
  int status = zest_destruct(interp);
  zest_free(interp);
  Zest_sys_term();
  exit(status);
}

#include "compiler/op_pattern.h"

#include "runtime/errors.h"

OP* Zest_bind_match(I32, OP*, OP*) {
  Zest_croak("Patterns and transliterations are not implemented yet (%s)", "=~");
}

int Zest_pattern_scope_start(OP*) { return 0; }

OP* Zest_pmruntime(OP*, OP*, OP*, int) {
  Zest_croak("Patterns and transliterations are not implemented yet (%s)", "m//");
}

#include "compiler/lex_internal.h"
#include "runtime/errors.h"

const char* lex_pattern(const char*, int) {
  Zest_croak("Patterns and transliterations are not implemented yet (%s)", "m//");
}

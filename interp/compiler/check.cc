#include "compiler/check.h"

#include "runtime/errors.h"

OP* Zest_ck_null(OP* o) { return o; }

void Zest_wrap_op_checker(opcode type, Zest_check_t checker, Zest_check_t* old_checker) {
  if (type >= OP_max) Zest_croak("panic: wrap_op_checker: op type %u out of range", unsigned(type));
  *old_checker = ZS_check[type];
  ZS_check[type] = checker;
}

// Readable forms of compiled code: the tree (one op a line, indented by
// depth, with constants, context and folding) and the execution chain.
#pragma once

#include "compiler/op.h"

void Zest_op_dump_tree(SV* out, OP* root);
void Zest_op_dump_chain(SV* out, OP* start);

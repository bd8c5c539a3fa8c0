// Shared by the linker's tests and fuzz target: run parser or evaluator
// code with fatal errors turned into exceptions and diagnostics captured.
#pragma once

#include <string>

#include "expr.h"
#include "lexer.h"
#include "link_options.h"
#include "link_table.h"
#include "mri.h"
#include "msg.h"
#include "stmt.h"

namespace knit_test {

struct FatalExit {
  int status;
};

[[noreturn]] inline void throw_exit(int status) { throw FatalExit{status}; }

// Clears every piece of state a parse or an evaluation leaves behind.
inline void reset_link_state() {
  knit::lex_reset();
  knit::stmt_reset();
  knit::mri_reset();
  knit::link_table().clear();
  knit::expr_init_definedness();
  knit::expr_free_nodes();
  knit::evaluator() = knit::Evaluator{};
  knit::link_options() = knit::LinkOptions{};
  knit::MessageState& messages = knit::message_state();
  messages.error_recorded = false;
  messages.exit_override = throw_exit;
}

}  // namespace knit_test

#include "link.h"

#include "expr.h"
#include "link_options.h"
#include "msg.h"
#include "stmt.h"

namespace knit {

namespace {

// Memory-region origins and lengths, folded without a location counter.
void evaluate_regions() {
  for (MemoryRegion& region : script_tree().regions) {
    if (region.origin_expression) {
      expr_fold_without_dot(region.origin_expression);
      if (evaluator().result.valid) region.origin = evaluator().result.value;
      else knit_message("%P: invalid origin for memory region %s\n", region.name.c_str());
    }
    if (region.length_expression) {
      expr_fold_without_dot(region.length_expression);
      if (evaluator().result.valid) region.length = evaluator().result.value;
      else knit_message("%P: invalid length for memory region %s\n", region.name.c_str());
    }
    region.current = region.origin;
    region.evaluated = true;
  }
}

// The opening pass evaluates every assignment but ASSERT in the first
// phase, so that script symbols exist while archives are searched.
void first_phase_assignments(const StatementList& list) {
  for (Statement* s = list.head; s; s = s->next) {
    switch (s->kind) {
      case StatementKind::Assignment: {
        Expr* tree = static_cast<AssignmentStatement*>(s)->expression;
        if (tree->kind != ExprKind::Assert) expr_fold_without_dot(tree);
        break;
      }
      case StatementKind::OutputSection:
        first_phase_assignments(static_cast<OutputSectionStatement*>(s)->children);
        break;
      case StatementKind::Group:
        first_phase_assignments(static_cast<GroupStatement*>(s)->children);
        break;
      default:
        break;
    }
  }
}

}  // namespace

void run_link() {
  evaluator().phase = Phase::First;
  evaluate_regions();
  first_phase_assignments(script_tree().statements);
  // Reading the inputs and the final link belong to the object-file
  // library; this build stops here, before any output exists.
  knit_message("%F%P: cannot read input files: this build has no object-file library\n");
}

}  // namespace knit

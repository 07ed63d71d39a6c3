/*
 * Keeps the latest planner diagnostics of each thread, a store replacing whatever the cell held.
 */
#include "query/executor/planner/plan_diagnostics.h"

namespace tavrisk::executor {

namespace {
thread_local std::optional<PlanDiagnostics> PLAN_DIAGNOSTICS;
}

void store_plan_diagnostics(PlanDiagnostics diagnostics) { PLAN_DIAGNOSTICS = std::move(diagnostics); }

std::optional<PlanDiagnostics> take_plan_diagnostics() {
  std::optional<PlanDiagnostics> out = std::move(PLAN_DIAGNOSTICS);
  // A moved-from optional still holds a value, so the reset is what empties the cell.
  PLAN_DIAGNOSTICS.reset();
  return out;
}

}  // namespace tavrisk::executor

// PLAN_DIAGNOSTICS: what the cost-based planner tells EXPLAIN about the plans
// it weighed. One cell per thread: the planner stores into it, EXPLAIN takes
// (and so empties) it. Being thread-local it needs no lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrisk::executor {

struct PlanCandidate {
  std::string plan_text;
  double cost = 0;
};

struct PlanDiagnostics {
  std::size_t candidate_count = 0;
  double chosen_cost = 0;
  // In rank order; the first is the chosen plan.
  std::vector<PlanCandidate> candidates;
};

void store_plan_diagnostics(PlanDiagnostics diagnostics);
// The diagnostics this thread holds, leaving the cell empty.
std::optional<PlanDiagnostics> take_plan_diagnostics();

}  // namespace tavrisk::executor

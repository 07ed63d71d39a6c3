// ExecutionPlan: what the planner hands the executors. The executor takes the
// plan over, pulls its root and drops it after use.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/record/execution_error.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

struct ExecutionPlan {
  // Output column names, in column order.
  std::vector<std::string> columns;
  std::unique_ptr<PhysicalOperator> root;
  // Whether running the plan changes the store.
  bool is_write = false;
};

// The planner as the executors see it: plans a query's own clauses (not its
// UNION parts) against the store. Owns whatever planner state it needs.
using PlanFn = std::move_only_function<ExecResult<ExecutionPlan>(const query::Query&, const GraphStore&)>;

}  // namespace tavrisk::executor

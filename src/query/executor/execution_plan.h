// ExecutionPlan: what the planner hands the executors. The executor takes the
// plan over, pulls its root and drops it after use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "query/executor/operator/physical_operator.h"

namespace tavrisk::executor {

struct ExecutionPlan {
  // Output column names, in column order.
  std::vector<std::string> columns;
  std::unique_ptr<PhysicalOperator> root;
  // Whether running the plan changes the store.
  bool is_write = false;
};

}  // namespace tavrisk::executor

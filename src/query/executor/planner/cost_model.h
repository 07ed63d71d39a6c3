// The cost model of graph-native MATCH planning: one number per candidate
// logical plan, by which the enumerator ranks the candidates. It reads the
// store's catalog (node counts per label, fan-out and fan-in averages per
// (source label, type, target label) triple), never the statistics snapshot.
//
// Pure reads of a catalog the caller holds under the store's lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "graph/catalog.h"
#include "query/executor/planner/logical_plan.h"

namespace tavrisk::executor {

double estimate_plan_cost(const LogicalPlanNode& plan, const graph::GraphCatalog& catalog);

// The label the tree's scan of `variable` names, if any.
std::optional<std::string> extract_label_for_var(const LogicalPlanNode& plan, std::string_view variable);

}  // namespace tavrisk::executor

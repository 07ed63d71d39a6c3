// Count shortcuts: a RETURN whose one aggregate is a count over one plain
// MATCH pattern is answered from counts the store keeps (label index, live
// relationship counts) instead of scanning and expanding.
#pragma once

#include <vector>

#include "query/executor/aggregate/aggregate_function.h"
#include "query/executor/aggregate/aggregation.h"
#include "query/executor/operator/physical_operator.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

struct CountShortcut {
  OperatorPtr op;
  // Whether an ORDER BY still needs a Sort above the projection (not for a
  // single row).
  bool sortable = false;
};

// The operator that answers the query's aggregation (group keys `keys`,
// aggregates `aggregates`, as the RETURN end extracted them) in place of the
// whole plan of its MATCH, or nothing when no shortcut gives the same rows.
std::optional<CountShortcut> plan_count_shortcut(const query::Query& query, const GroupKeys& keys,
                                                 const std::vector<AggregateFunction>& aggregates);

}  // namespace tavrisk::executor

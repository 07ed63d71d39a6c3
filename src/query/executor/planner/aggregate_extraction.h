// Aggregate extraction: an item of a RETURN or WITH that holds aggregate
// calls anywhere inside it (sum(n.x) / count(n), size(collect(n.name)),
// CASE WHEN count(*) > 1 THEN ...) is split into the aggregates themselves,
// named "__agg_0", "__agg_1", ... by a counter shared by all items of one
// clause, and a residual expression that reads their results through
// variables of those names.
//
// Pure rewrites: each result is a new tree; the input is not changed.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "query/executor/aggregate/aggregate_function.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// The residual of `expr`; every aggregate call found (depth first, left to
// right, not inside an index, slice, subquery, reduce, predicate function
// or a comprehension's body) is appended to `out` and advances `counter`.
// count(*) counts the literal 1; a percentile keeps its fraction.
query::Expression extract_agg_inner(const query::Expression& expr, std::size_t& counter,
                                    std::vector<AggregateFunction>& out);

// The same into a fresh list: the residual and the item's aggregates.
std::pair<query::Expression, std::vector<AggregateFunction>> extract_nested_aggregates(const query::Expression& expr,
                                                                                       std::size_t& counter);

}  // namespace tavrisk::executor

// Aggregate extraction: an item of a RETURN or WITH that holds aggregate
// calls anywhere inside it (sum(n.x) / count(n), size(collect(n.name)),
// collect(n.name)[0], CASE WHEN count(*) > 1 THEN ...) is split into the
// aggregates themselves, named "__agg_0", "__agg_1", ... by a counter shared
// by all items of one clause, and a residual expression that reads their
// results through variables of those names.
//
// Pure rewrites: each result is a new tree; the input is not changed.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "query/executor/aggregate/aggregate_function.h"
#include "query/parser/ast.h"

namespace tavrisk::executor {

// The residual of `expr`; every aggregate call found (depth first, left to
// right, not inside an EXISTS subquery nor in the parts of a comprehension,
// quantifier or reduce that run per element) is appended to `out` and
// advances `counter`. count(*) counts the literal 1; a percentile keeps its
// fraction. When `calls` is given, each call as written is appended to it,
// in step with `out`.
query::Expression extract_agg_inner(const query::Expression& expr, std::size_t& counter,
                                    std::vector<AggregateFunction>& out,
                                    std::vector<query::Expression>* calls = nullptr);

// The same into a fresh list: the residual and the item's aggregates.
std::pair<query::Expression, std::vector<AggregateFunction>> extract_nested_aggregates(const query::Expression& expr,
                                                                                       std::size_t& counter);

// Whether `expr` holds an aggregate call that extraction takes out.
bool holds_aggregate(const query::Expression& expr);

// A RETURN's or WITH's items split for an aggregation: the items without an
// aggregate are its group keys, named by their columns; the others are
// computed after it from the group's row, which binds each key's column and
// each aggregate's alias.
struct GroupedProjection {
  struct Item {
    query::Expression written;
    std::string column;
    bool grouping = false;  // holds no aggregate: a group key
    // Over the group's row: the key's column for a group key; otherwise the
    // item with its aggregates replaced by their aliases and what it reads
    // of the group keys by their columns.
    query::Expression residual;
  };
  std::vector<Item> items;
  std::vector<AggregateFunction> aggregates;
  // Each aggregate's call as written, in step with `aggregates`.
  std::vector<query::Expression> calls;

  bool aggregating() const { return !aggregates.empty(); }
};

GroupedProjection group_projection(const std::vector<query::ReturnItem>& items);

}  // namespace tavrisk::executor

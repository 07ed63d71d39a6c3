// The end of a plan: RETURN projection, ORDER BY, DISTINCT, SKIP and LIMIT,
// the limit push-down, and the simple WITH projection of MATCH-free queries.
#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "query/executor/aggregate/aggregate.h"
#include "query/executor/distinct/distinct.h"
#include "query/executor/planner/aggregate_extraction.h"
#include "query/executor/planner/count_shortcuts.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/planner/sort_keys.h"
#include "query/executor/planner/write_planning.h"
#include "query/executor/project/project.h"
#include "query/executor/sort/limit.h"
#include "query/executor/sort/skip.h"
#include "query/executor/sort/sort.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

// Pairs each item's expression with its column name. The position goes to column_name along with
// the item, so the list must keep the written order.
ProjectionList projection_list(const std::vector<query::ReturnItem>& items) {
  ProjectionList out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out.emplace_back(items[i].expression, items[i].column_name(i));
  return out;
}

}  // namespace

// SKIP goes below LIMIT: with SKIP 10 LIMIT 5 the first ten rows are dropped and the next five
// pass. The other way round, LIMIT would let five rows through and SKIP would drop them all. With
// neither set, the plan comes back unchanged.
OperatorPtr paged(OperatorPtr current, std::optional<std::uint64_t> skip, std::optional<std::uint64_t> limit) {
  if (skip) current = std::make_unique<SkipOperator>(std::move(current), static_cast<std::size_t>(*skip));
  if (limit) current = std::make_unique<LimitOperator>(std::move(current), static_cast<std::size_t>(*limit));
  return current;
}

// Looks at both forms a query can take: the fixed clause fields first, then the pipeline's clause
// list. A new kind of writing clause has to be added to both tests.
bool query_writes(const query::Query& query) {
  if (query.create_clause || query.delete_clause || query.foreach_clause || query.merge_clause ||
      !query.set_clauses.empty() || !query.remove_clauses.empty()) {
    return true;
  }
  // The pipeline form keeps its clauses in a list of its own.
  return std::any_of(query.clauses.begin(), query.clauses.end(), [](const query::Clause& clause) {
    return std::holds_alternative<query::CreateClause>(clause) || std::holds_alternative<query::MergeClause>(clause) ||
           std::holds_alternative<query::SetClause>(clause) || std::holds_alternative<query::RemoveClause>(clause) ||
           std::holds_alternative<query::DeleteClause>(clause) || std::holds_alternative<query::ForeachClause>(clause);
  });
}

// A reading query gets its plan back untouched; otherwise plan_write_operators takes the plan
// over, and its error, if any, is the result.
ExecResult<OperatorPtr> plan_write_clauses(const query::Query& query, OperatorPtr current) {
  if (!query_writes(query)) return current;
  return plan_write_operators(query, std::move(current));
}

// Takes over the plan built so far and returns it with the column names in output order. There are
// three ways out: no RETURN, a RETURN with aggregates, and a plain one. Each ends in paged, so
// SKIP and LIMIT count finished rows.
ExecResult<ReturnEnd> plan_return_end(const query::Query& query, OperatorPtr current,
                                      const std::vector<std::string>& call_columns, bool count_shortcuts) {
  ReturnEnd end;
  if (!query.return_clause) {
    // Without a RETURN the columns are the node variables in written order; relationship and path
    // variables are left out. MATCH (a)-[r]->(b) gives a, b.
    for (const auto& clause : query.match_clauses) {
      for (const auto& path : clause.pattern.paths) {
        if (path.start.variable) end.columns.push_back(*path.start.variable);
        for (const auto& seg : path.segments) {
          if (seg.node.variable) end.columns.push_back(*seg.node.variable);
        }
      }
    }
    if (query.call_clause) {
      for (const auto& y : query.call_clause->yield_items) end.columns.push_back(y.alias ? *y.alias : y.name);
      // A CALL without YIELD items contributes the columns the caller passed in for the procedure.
      if (query.call_clause->yield_items.empty()) end.columns.insert(end.columns.end(), call_columns.begin(), call_columns.end());
    }
    end.op = paged(std::move(current), query.skip, query.limit);
    return end;
  }

  const query::ReturnClause& ret = *query.return_clause;
  ProjectionList projections = projection_list(ret.items);
  // The names are copied here because the projections are moved into an operator further down.
  for (const auto& p : projections) end.columns.push_back(p.second);

  GroupedProjection grouped = group_projection(ret.items);
  if (grouped.aggregating()) {
    // Aggregate, then the projection of the items over the key columns and
    // the aggregates' results, then ORDER BY over the projected columns;
    // a key that needs an aggregate no item holds whole sorts the groups
    // before the projection instead.
    GroupKeys keys;
    // Items marked as grouping become the group keys, each under its output column name.
    for (const GroupedProjection::Item& item : grouped.items) {
      if (item.grouping) keys.emplace_back(item.written, item.column);
    }
    std::optional<CountShortcut> shortcut;
    // Reads the aggregates, so it has to run before they are moved into the AggregateOperator.
    if (count_shortcuts) shortcut = plan_count_shortcut(query, keys, grouped.aggregates);
    SortKeys sort_keys;
    bool over_projected = true;
    // A shortcut that is not sortable leaves the keys empty, so no SortOperator is added for it.
    if (query.order_by && (!shortcut || shortcut->sortable)) {
      // Needs `grouped` whole: the residuals and aggregates are moved out of it just below. It
      // also sets over_projected, which decides whether the sort goes above or below the
      // projection.
      sort_keys = grouped_sort_keys(*query.order_by, grouped, over_projected);
    }
    ProjectionList after;
    for (GroupedProjection::Item& item : grouped.items) after.emplace_back(std::move(item.residual), item.column);
    if (shortcut) {
      // The shortcut's operator replaces the input plan as well as the aggregation; the plan built
      // so far is dropped.
      current = std::move(shortcut->op);
    } else {
      current = std::make_unique<AggregateOperator>(std::move(current), std::move(keys), std::move(grouped.aggregates));
    }
    if (!sort_keys.empty() && !over_projected) {
      current = std::make_unique<SortOperator>(std::move(current), std::move(sort_keys));
      // Leaves the moved-from list definitely empty, so the test after the projection does not add
      // a second sort.
      sort_keys.clear();
    }
    current = std::make_unique<ProjectOperator>(std::move(current), std::move(after));
    if (!sort_keys.empty()) current = std::make_unique<SortOperator>(std::move(current), std::move(sort_keys));
    // Placed below the paging so that LIMIT counts distinct rows: 1, 1, 2 with LIMIT 2 gives 1 and
    // 2, not a single 1.
    if (ret.distinct) current = std::make_unique<DistinctOperator>(std::move(current));
    end.op = paged(std::move(current), query.skip, query.limit);
    return end;
  }

  // Here the sort runs below the projection, so a key may read what RETURN does not hand on:
  // RETURN n.name ORDER BY n.age still finds n. The keys are resolved against the projections, so
  // this must come before those are moved.
  if (query.order_by && !query.order_by->items.empty()) {
    std::vector<std::pair<Expression, bool>> keys;
    keys.reserve(query.order_by->items.size());
    for (const auto& item : query.order_by->items) {
      keys.emplace_back(resolve_sort_key(item.expression, projections, false), item.ascending);
    }
    current = std::make_unique<SortOperator>(std::move(current), std::move(keys));
  }
  current = std::make_unique<ProjectOperator>(std::move(current), std::move(projections));
  if (ret.distinct) current = std::make_unique<DistinctOperator>(std::move(current));
  end.op = paged(std::move(current), query.skip, query.limit);
  return end;
}

// Offers the plan the number of rows that can matter at all: SKIP 10 LIMIT 5 needs 15, since the
// ten skipped rows must still be produced. Without a LIMIT there is no bound to pass down.
void push_down_limit(const query::Query& query, PhysicalOperator& root) {
  if (!query.limit) return;
  root.try_push_limit(static_cast<std::size_t>(skip_plus_limit(query.skip, *query.limit)));
}

ExecResult<OperatorPtr> plan_simple_with(const query::WithClause& with, OperatorPtr current) {
  return build_with_barrier(std::move(current), with);
}

}  // namespace tavrisk::executor

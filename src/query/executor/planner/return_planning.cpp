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

bool is_aggregate_name(std::string_view name) { return aggregate_type_of(name).has_value(); }

ProjectionList projection_list(const std::vector<query::ReturnItem>& items) {
  ProjectionList out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out.emplace_back(items[i].expression, items[i].column_name(i));
  return out;
}

}  // namespace

OperatorPtr paged(OperatorPtr current, std::optional<std::uint64_t> skip, std::optional<std::uint64_t> limit) {
  if (skip) current = std::make_unique<SkipOperator>(std::move(current), static_cast<std::size_t>(*skip));
  if (limit) current = std::make_unique<LimitOperator>(std::move(current), static_cast<std::size_t>(*limit));
  return current;
}

bool contains_aggregate(const Expression& expr) {
  if (const auto* f = expr.as<Expression::Function>()) {
    if (is_aggregate_name(f->name)) return true;
    for (const Expression& a : f->args) {
      if (contains_aggregate(a)) return true;
    }
    return false;
  }
  if (const auto* b = expr.as<Expression::Binary>()) {
    return (b->left && contains_aggregate(*b->left)) || (b->right && contains_aggregate(*b->right));
  }
  if (const auto* u = expr.as<Expression::Unary>()) return u->expr && contains_aggregate(*u->expr);
  if (const auto* c = expr.as<Expression::Case>()) {
    if (c->operand && contains_aggregate(*c->operand)) return true;
    for (const auto& [when, then] : c->when_clauses) {
      if (contains_aggregate(when) || contains_aggregate(then)) return true;
    }
    return c->else_result && contains_aggregate(*c->else_result);
  }
  if (const auto* l = expr.as<Expression::ListComprehension>()) return l->list_expr && contains_aggregate(*l->list_expr);
  if (const auto* l = expr.as<Expression::ListExpr>()) {
    for (const Expression& item : l->items) {
      if (contains_aggregate(item)) return true;
    }
    return false;
  }
  if (const auto* m = expr.as<Expression::MapExpr>()) {
    for (const auto& [key, value] : m->entries) {
      if (contains_aggregate(value)) return true;
    }
    return false;
  }
  return false;
}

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

ExecResult<OperatorPtr> plan_write_clauses(const query::Query& query, OperatorPtr current) {
  if (!query_writes(query)) return current;
  return plan_write_operators(query, std::move(current));
}

ExecResult<ReturnEnd> plan_return_end(const query::Query& query, OperatorPtr current,
                                      const std::vector<std::string>& call_columns, bool count_shortcuts) {
  ReturnEnd end;
  if (!query.return_clause) {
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
      if (query.call_clause->yield_items.empty()) end.columns.insert(end.columns.end(), call_columns.begin(), call_columns.end());
    }
    end.op = paged(std::move(current), query.skip, query.limit);
    return end;
  }

  const query::ReturnClause& ret = *query.return_clause;
  ProjectionList projections = projection_list(ret.items);
  for (const auto& p : projections) end.columns.push_back(p.second);

  const bool aggregating = std::any_of(ret.items.begin(), ret.items.end(), [](const query::ReturnItem& item) {
    return contains_aggregate(item.expression);
  });
  if (aggregating) {
    // Aggregate, then the projection of the items over the key columns and
    // the aggregates' results, then ORDER BY over the projected columns.
    GroupKeys keys;
    std::vector<AggregateFunction> aggregates;
    ProjectionList after;
    std::size_t counter = 0;
    for (const auto& [expression, name] : projections) {
      auto [residual, found] = extract_nested_aggregates(expression, counter);
      if (found.empty()) {
        keys.emplace_back(expression, name);
        after.emplace_back(Expression::variable(name), name);
      } else {
        for (AggregateFunction& fn : found) aggregates.push_back(std::move(fn));
        after.emplace_back(std::move(residual), name);
      }
    }
    std::optional<CountShortcut> shortcut;
    if (count_shortcuts) shortcut = plan_count_shortcut(query, keys, aggregates);
    if (shortcut) {
      current = std::move(shortcut->op);
    } else {
      current = std::make_unique<AggregateOperator>(std::move(current), std::move(keys), std::move(aggregates));
    }
    current = std::make_unique<ProjectOperator>(std::move(current), std::move(after));
    if (query.order_by && !query.order_by->items.empty() && (!shortcut || shortcut->sortable)) {
      std::vector<std::pair<Expression, bool>> sort_keys;
      sort_keys.reserve(query.order_by->items.size());
      for (const auto& item : query.order_by->items) {
        sort_keys.emplace_back(resolve_sort_key(item.expression, projections, true), item.ascending);
      }
      current = std::make_unique<SortOperator>(std::move(current), std::move(sort_keys));
    }
    if (ret.distinct) current = std::make_unique<DistinctOperator>(std::move(current));
    end.op = paged(std::move(current), query.skip, query.limit);
    return end;
  }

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

void push_down_limit(const query::Query& query, PhysicalOperator& root) {
  if (!query.limit) return;
  root.try_push_limit(static_cast<std::size_t>(skip_plus_limit(query.skip, *query.limit)));
}

ExecResult<OperatorPtr> plan_simple_with(const query::WithClause& with, OperatorPtr current) {
  return build_with_barrier(std::move(current), with);
}

}  // namespace tavrisk::executor

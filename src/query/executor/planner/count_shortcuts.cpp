#include "query/executor/planner/count_shortcuts.h"

#include "query/executor/count/edge_count.h"
#include "query/executor/count/edge_type_count.h"
#include "query/executor/count/label_count.h"
#include "query/executor/planner/planner_internal.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

bool has_inline_properties(const query::NodePattern& node) {
  return (node.properties && !node.properties->empty()) || (node.property_exprs && !node.property_exprs->empty());
}

bool plain_node(const query::NodePattern& node) { return node.labels.empty() && !has_inline_properties(node); }

// Whether counting `argument` counts every matched row: a literal that is not
// null (count(*) counts the literal 1), or the variable the match binds
// for every row.
bool counts_every_row(const Expression& argument, const std::optional<std::string>& variable) {
  if (const auto* lit = argument.as<Expression::Literal>()) return !lit->value.is_null();
  if (const auto* var = argument.as<Expression::Variable>()) return variable && var->name == *variable;
  return false;
}

// The one relationship of a one-hop path that counts can be read for: typed
// at most once, directed, fixed length, no inline properties, and two
// distinct plain end nodes (one variable at both ends asks for self-loops).
const query::EdgePattern* countable_hop(const query::PathPattern& path) {
  if (path.segments.size() != 1) return nullptr;
  const query::PathSegment& seg = path.segments[0];
  const query::EdgePattern& edge = seg.edge;
  if (edge.direction == query::Direction::Both || edge.length || edge.types.size() > 1) return nullptr;
  if ((edge.properties && !edge.properties->empty()) || (edge.property_exprs && !edge.property_exprs->empty())) {
    return nullptr;
  }
  if (!plain_node(path.start) || !plain_node(seg.node)) return nullptr;
  if (path.start.variable && seg.node.variable && *path.start.variable == *seg.node.variable) return nullptr;
  return &edge;
}

bool is_type_of(const Expression& key, const std::optional<std::string>& edge_var) {
  const auto* f = key.as<Expression::Function>();
  if (f == nullptr || f->name != "type" || f->args.size() != 1 || !edge_var) return false;
  const auto* v = f->args[0].as<Expression::Variable>();
  return v != nullptr && v->name == *edge_var;
}

}  // namespace

std::optional<CountShortcut> plan_count_shortcut(const query::Query& query, const GroupKeys& keys,
                                                 const std::vector<AggregateFunction>& aggregates) {
  if (aggregates.size() != 1 || aggregates[0].type != AggregateType::Count || aggregates[0].distinct) return std::nullopt;
  if (query.with_clause || !query.with_chain.empty() || query.where_clause || query.where_after_with) return std::nullopt;
  if (query.unwind_clause || !query.unwind_clauses.empty() || query.call_clause || query.call_subquery) {
    return std::nullopt;
  }
  if (query_writes(query) || query.match_clauses.size() != 1) return std::nullopt;
  const query::MatchClause& clause = query.match_clauses[0];
  if (clause.optional || clause.pattern.paths.size() != 1) return std::nullopt;
  const query::PathPattern& path = clause.pattern.paths[0];
  if (path.path_type != query::PathType::Normal) return std::nullopt;
  const AggregateFunction& count = aggregates[0];

  if (path.segments.empty()) {
    // The nodes of one label.
    if (!keys.empty() || path.start.labels.size() != 1 || has_inline_properties(path.start)) return std::nullopt;
    if (!counts_every_row(count.argument, path.start.variable)) return std::nullopt;
    return CountShortcut{std::make_unique<LabelCountOperator>(path.start.labels, count.alias), false};
  }
  const query::EdgePattern* edge = countable_hop(path);
  if (edge == nullptr || !counts_every_row(count.argument, edge->variable)) return std::nullopt;
  if (keys.empty()) {
    // The relationships of one type, or of all.
    if (query.order_by && !query.order_by->items.empty()) return std::nullopt;
    std::optional<std::string> type;
    if (!edge->types.empty()) type = edge->types[0];
    return CountShortcut{std::make_unique<EdgeCountOperator>(count.alias, std::move(type)), false};
  }
  // The relationships per type.
  if (keys.size() != 1 || !edge->types.empty() || !is_type_of(keys[0].first, edge->variable)) return std::nullopt;
  return CountShortcut{std::make_unique<EdgeTypeCountOperator>(keys[0].second, count.alias), true};
}

}  // namespace tavrisk::executor

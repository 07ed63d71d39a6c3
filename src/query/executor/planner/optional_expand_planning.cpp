#include "query/executor/planner/optional_expand_planning.h"
#include "query/executor/planner/trail_needs.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "query/executor/expand/optional_expand.h"
#include "query/executor/join/left_outer_join.h"
#include "query/executor/join/optional_apply.h"
#include "query/executor/misc/argument.h"
#include "query/executor/misc/single_row.h"
#include "query/executor/planner/anchor_scoring.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/scan/store_access.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

bool has_map(const std::optional<graph::PropertyValue::Map>& map) { return map && !map->empty(); }
bool has_exprs(const std::optional<query::ExpressionMap>& map) { return map && !map->empty(); }

}  // namespace

OperatorPtr plan_optional_expand(const query::MatchClause& clause, const VarSet& bound,
                                 const std::vector<Expression>& own, const std::vector<Expression>& join,
                                 OperatorPtr& current) {
  if (!clause.optional || !current || clause.pattern.paths.size() != 1) return nullptr;
  const query::PathPattern& path = clause.pattern.paths.front();
  if (path.path_variable || path.path_type != query::PathType::Normal || path.segments.empty()) return nullptr;

  // The nodes and relationships in walking order: from the bound start, or
  // from a bound end against the written arrows.
  std::vector<const query::NodePattern*> nodes{&path.start};
  for (const auto& seg : path.segments) nodes.push_back(&seg.node);
  std::vector<const query::EdgePattern*> edges;
  for (const auto& seg : path.segments) edges.push_back(&seg.edge);
  auto is_bound = [&](const query::NodePattern* n) { return n->variable && bound.contains(*n->variable); };
  bool backward = false;
  if (!is_bound(nodes.front())) {
    if (!is_bound(nodes.back())) return nullptr;
    backward = true;
    std::reverse(nodes.begin(), nodes.end());
    std::reverse(edges.begin(), edges.end());
  }

  VarSet fresh;
  auto take_name = [&](const std::optional<std::string>& name) {
    return !name || (!bound.contains(*name) && fresh.insert(*name).second);
  };
  std::vector<Expression> filter = own;
  const query::NodePattern& start = *nodes.front();
  if (has_exprs(start.property_exprs)) return nullptr;
  if (has_map(start.properties)) filter.push_back(QueryPlanner::build_property_filter(*start.variable, *start.properties));

  std::vector<OptionalHop> hops;
  for (std::size_t k = 0; k < edges.size(); ++k) {
    const query::EdgePattern& edge = *edges[k];
    const query::NodePattern& node = *nodes[k + 1];
    if (edge.length || has_map(edge.properties) || has_exprs(edge.property_exprs)) return nullptr;
    if (has_exprs(node.property_exprs) || (has_map(node.properties) && !node.variable)) return nullptr;
    if (!take_name(node.variable) || !take_name(edge.variable)) return nullptr;
    OptionalHop hop;
    hop.target_var = node.variable;
    hop.edge_var = edge.variable;
    hop.edge_types = edge.types;
    hop.direction = backward ? reversed_direction(edge.direction) : edge.direction;
    hop.target_labels = node.labels;
    if (has_map(node.properties)) filter.push_back(QueryPlanner::build_property_filter(*node.variable, *node.properties));
    hops.push_back(std::move(hop));
  }

  // Every name a condition reads must be bound where it is tested.
  auto known = [&](const std::vector<Expression>& conjuncts) {
    return std::all_of(conjuncts.begin(), conjuncts.end(), [&](const Expression& c) {
      const VarSet vars = expression_variables(c);
      return std::all_of(vars.begin(), vars.end(),
                         [&](const std::string& v) { return bound.contains(v) || fresh.contains(v); });
    });
  };
  if (!known(own) || !known(join)) return nullptr;

  std::optional<Expression> filter_predicate;
  if (!filter.empty()) filter_predicate = conjunction(std::move(filter));
  std::optional<Expression> join_predicate;
  if (!join.empty()) join_predicate = conjunction(join);
  return std::make_unique<OptionalExpandOperator>(std::move(current), *start.variable, start.labels, std::move(hops),
                                                  std::move(filter_predicate), std::move(join_predicate));
}

namespace {

const query::NodePattern& node_at(const query::PathPattern& path, std::size_t k) {
  return k == 0 ? path.start : path.segments[k - 1].node;
}

// Whether a clause of one plain path that meets the rows at two nodes or
// more (which the optional expand, binding every node it reaches afresh,
// does not take) costs less walked from its cheapest bound node for each of
// `rows` rows, checked against the other bound nodes as it goes, than
// matched over the whole graph and joined on them.
bool walks_cheaper_per_row(const query::MatchClause& clause, const VarSet& bound, const std::vector<Expression>& own,
                           double rows, const GraphStore& store) {
  if (clause.pattern.paths.size() != 1) return false;
  const query::PathPattern& path = clause.pattern.paths.front();
  if (path.path_variable || path.path_type != query::PathType::Normal || path.segments.empty()) return false;
  std::vector<PathNodeRef> nodes;
  std::size_t meets = 0;
  for (std::size_t k = 0; k <= path.segments.size(); ++k) {
    const query::NodePattern& node = node_at(path, k);
    PathNodeRef ref;
    ref.variable = node.variable ? *node.variable : "\x01" + std::to_string(k);
    ref.labels = node.labels;
    ref.properties = node.properties;
    meets += bound.contains(ref.variable);
    nodes.push_back(std::move(ref));
  }
  if (meets < 2) return false;
  PathEstimates estimates = path_estimates(path, nodes, own, store);
  // From a node of no written label a relationship type's count spread
  // over all nodes.
  auto average_fanout = [&](const query::EdgePattern& edge) {
    const double all = std::max(static_cast<double>(store.statistics()->total_nodes), 1.0);
    double edges = 0.0;
    if (edge.types.empty()) {
      edges = planner_store::total_edge_count(store);
    } else {
      for (const std::string& type : edge.types) edges += planner_store::edge_count_of_type(store, type);
    }
    return std::max(edges / all * (edge.direction == query::Direction::Both ? 2.0 : 1.0), 0.01);
  };
  for (std::size_t j = 0; j < path.segments.size(); ++j) {
    if (nodes[j].labels.empty()) estimates.rightward[j] = average_fanout(path.segments[j].edge);
    if (nodes[j + 1].labels.empty()) estimates.leftward[j] = average_fanout(path.segments[j].edge);
  }
  double alone = kNoEstimate;
  for (std::size_t i = 0; i < nodes.size(); ++i) alone = std::min(alone, path_cost(i, estimates));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (bound.contains(nodes[i].variable)) estimates.nodes[i] = EstimatePair{1.0, 1.0};
  }
  double per_row = kNoEstimate;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (bound.contains(nodes[i].variable)) per_row = std::min(per_row, path_cost(i, estimates));
  }
  // The join reads the rows and the whole match once each. The rows of a
  // clause of unconnected paths are estimated as its largest path's, not
  // their product, so the walks must win by a clear margin.
  constexpr double kMargin = 4.0;
  return per_row < kNoEstimate && kMargin * rows * per_row < alone + rows;
}

// The clause as an optional apply: its paths hold a variable-length hop or a
// shortest path and can each be searched from a node the rows bind (or an
// earlier path of the clause binds), so it is matched per row from those
// nodes instead of over the whole graph and joined. Per row, the outer
// names are bound inside the part, so the conditions that read them
// (`join`) are tested there with the clause's own: a condition that reads a
// hop's list and an outer name then takes part in choosing the trails.
// False, `current` untouched, when it cannot be matched so. `own` and `join`
// are taken when it is planned.
// Whether one of an OPTIONAL MATCH's conditions on earlier names must
// choose among the trails of an earlier clause's hop (trail_needs.h).
bool reads_outer_trail(const std::vector<Expression>& join) {
  return std::any_of(join.begin(), join.end(), [](const Expression& c) { return trail_need_for(c) != nullptr; });
}

ExecResult<bool> plan_optional_apply(const query::MatchClause& clause, const VarSet& bound,
                                     std::vector<Expression>& own, std::vector<Expression>& join,
                                     OperatorPtr& current, double rows, std::uint64_t& path_counter,
                                     const GraphStore& store) {
  if (!clause.optional || !current || clause.pattern.paths.empty()) return false;
  const auto& paths = clause.pattern.paths;
  const bool searches = std::any_of(paths.begin(), paths.end(), [](const query::PathPattern& p) {
    return p.path_type != query::PathType::Normal ||
           std::any_of(p.segments.begin(), p.segments.end(), [](const auto& s) { return s.edge.length.has_value(); });
  });
  // A condition that reads the trail of an earlier clause's hop chooses it
  // per row, inside the part, where the outer row's trail can be rebound.
  const bool outer_trail = reads_outer_trail(join);
  // A plain path is walked so only without conditions on earlier names:
  // the join drops a match whose such condition is not true, where a test
  // inside the walk would refuse a value that is no Boolean.
  if (!searches && !outer_trail && (!join.empty() || !walks_cheaper_per_row(clause, bound, own, rows, store))) {
    return false;
  }
  // A condition that reads a hop's list beside outer names can only choose
  // the trails where both are bound: per row.
  const VarSet trails = trail_reads(clause);
  const bool trail_join = outer_trail || std::any_of(join.begin(), join.end(), [&](const Expression& c) {
                            return any_in(expression_variables(c), trails);
                          });
  // Otherwise every path is walked from a node bound by then: planned
  // alone, a path would be matched over the whole graph once per row.
  VarSet reached = bound;
  std::vector<bool> taken(paths.size(), false);
  for (std::size_t left = paths.size(); left > 0; --left) {
    bool found = false;
    for (std::size_t p = 0; p < paths.size() && !found; ++p) {
      if (taken[p] || !walks_from_rows(paths[p], reached)) continue;
      taken[p] = true;
      found = true;
      const VarSet names = path_variables(paths[p]);
      reached.insert(names.begin(), names.end());
    }
    if (found) continue;
    if (!trail_join) return false;
    for (std::size_t p = 0; p < paths.size(); ++p) {
      const VarSet names = path_variables(paths[p]);
      reached.insert(names.begin(), names.end());
    }
    break;
  }
  for (const auto& path : paths) {
    if (path.path_variable) reached.insert(*path.path_variable);
  }
  std::vector<Expression> conditions = own;
  conditions.insert(conditions.end(), join.begin(), join.end());
  for (const Expression& c : conditions) {
    for (const std::string& v : expression_variables(c)) {
      if (!reached.contains(v)) return false;
    }
  }
  const Schema& outer = current->schema();
  auto argument = std::make_unique<ArgumentOperator>(outer, current->column_types());
  const std::optional<Expression> predicate =
      conditions.empty() ? std::nullopt : std::optional(conjunction(std::move(conditions)));
  auto part = plan_match_over(std::move(argument), bound, clause, predicate ? &*predicate : nullptr, store,
                              &path_counter);
  if (!part) return std::unexpected(std::move(part.error()));
  // The padded rows take the outer row's cells where the part's rows do.
  const Schema& inner = (*part)->schema();
  if (inner.size() < outer.size()) return false;
  for (std::size_t s = 0; s < outer.size(); ++s) {
    if (inner.names()[s] != outer.names()[s]) return false;
  }
  own.clear();
  join.clear();
  auto apply = std::make_unique<OptionalApplyOperator>(std::move(current), std::move(*part));
  if (clause.unmatched_only) apply->unmatched_only();
  current = std::move(apply);
  return true;
}

}  // namespace

ExecResult<void> plan_optional_clause(const QueryPlanner& planner, const query::MatchClause& clause,
                                      const VarSet& clause_vars, std::vector<Expression>& own,
                                      std::vector<Expression>& join, OperatorPtr& current, VarSet& bound,
                                      std::uint64_t& path_counter, const GraphStore& store, double rows) {
  const auto done = [&] { bound.insert(clause_vars.begin(), clause_vars.end()); };
  if (planner.shortcuts() && !reads_outer_trail(join)) {
    if (OperatorPtr expand = plan_optional_expand(clause, bound, own, join, current)) {
      if (clause.unmatched_only) static_cast<OptionalExpandOperator&>(*expand).unmatched_only();
      current = std::move(expand);
      done();
      return {};
    }
  }
  if (auto applied = plan_optional_apply(clause, bound, own, join, current, rows, path_counter, store); !applied) {
    return std::unexpected(std::move(applied.error()));
  } else if (*applied) {
    done();
    return {};
  }
  std::optional<Expression> predicate;
  if (!own.empty()) predicate = conjunction(std::move(own));
  own.clear();
  auto planned = planner.dispatch_plan_match(clause, predicate ? &*predicate : nullptr, store);
  if (!planned) return std::unexpected(std::move(planned.error()));
  std::vector<std::string> shared;
  std::vector<std::string> fresh;
  for (const std::string& v : clause_vars) (bound.contains(v) ? shared : fresh).push_back(v);
  if (!current) current = std::make_unique<SingleRowOperator>();
  // Rows before an OPTIONAL MATCH survive it, also when it shares no name
  // with them.
  auto outer = std::make_unique<LeftOuterJoinOperator>(std::move(current), std::move(*planned), std::move(shared),
                                                       std::move(fresh));
  if (!join.empty()) outer->with_join_predicate(conjunction(std::move(join)));
  if (clause.unmatched_only) outer->unmatched_only();
  join.clear();
  current = std::move(outer);
  done();
  return {};
}

}  // namespace tavrisk::executor

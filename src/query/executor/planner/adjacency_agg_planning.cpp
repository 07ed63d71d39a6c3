// Plans of the adjacency-count shapes: a label scan feeding an
// AdjacencyCountAggregateOperator, then the RETURN's projection, order and
// paging (and, for the aggregate-then-expand shape, one more hop first).
// A LIMIT reaches the sort or scan it pages; no later limit is pushed into
// these plans.
#include <cmath>
#include <utility>

#include "query/executor/aggregate/key_presence.h"
#include "query/executor/count/adjacency_count_aggregate.h"
#include "query/executor/count/chain_count.h"
#include "query/executor/expand/expand.h"
#include "query/executor/filter/filter.h"
#include "query/executor/misc/single_row.h"
#include "query/executor/planner/adjacency_agg_detector.h"
#include "query/executor/planner/anchor_scoring.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/planner/sort_keys.h"
#include "query/executor/project/project.h"
#include "query/executor/scan/index_lookup.h"
#include "query/executor/scan/node_scan.h"
#include "query/executor/scan/store_access.h"
#include "query/executor/sort/sort.h"
#include "query/executor/unwind/unwind.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

// The count over `input`'s nodes of the group variable. The group properties
// are those the items read, unless an item is the node itself: then rows are
// per node (two nodes sharing the values stay apart).
OperatorPtr count_operator(const AdjacencyAggPattern& p, OperatorPtr input) {
  std::vector<std::string> keys;
  bool per_node = false;
  for (const GroupItem& g : p.group_items) {
    if (!g.property) per_node = true;
    else keys.push_back(*g.property);
  }
  if (per_node) keys.clear();
  return std::make_unique<AdjacencyCountAggregateOperator>(
      std::move(input), p.group_variable, p.count_alias, p.edge_type, std::move(keys), p.counted_label, p.distinct,
      p.incoming ? query::Direction::Incoming : query::Direction::Outgoing);
}

// The RETURN's projection. These plans only read, so a node item leaves its
// id for the result's reader to build the node from.
OperatorPtr result_projection(OperatorPtr input, ProjectionList projections) {
  auto project = std::make_unique<ProjectOperator>(std::move(input), std::move(projections));
  project->pass_references();
  return project;
}

bool is_count_call(const Expression& e) {
  const auto* f = e.as<Expression::Function>();
  if (f == nullptr || f->name.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    if (std::tolower(static_cast<unsigned char>(f->name[i])) != "count"[i]) return false;
  }
  return true;
}

// Project (count items read the count column), ORDER BY over the projected
// columns, then the query's SKIP and LIMIT.
ExecutionPlan finish(const query::Query& q, const std::string& count_alias, OperatorPtr current) {
  const auto& items = q.return_clause->items;
  ProjectionList projections;
  ExecutionPlan plan;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string name = items[i].column_name(i);
    projections.emplace_back(is_count_call(items[i].expression) ? Expression::variable(count_alias) : items[i].expression,
                             name);
    plan.columns.push_back(std::move(name));
  }
  current = result_projection(std::move(current), std::move(projections));
  if (q.order_by && !q.order_by->items.empty()) {
    // The items are the group's node, its properties and the count: every
    // key the validation lets through reads the projected columns.
    const GroupedProjection grouped = group_projection(items);
    std::vector<std::pair<Expression, bool>> keys;
    for (const auto& item : q.order_by->items) {
      keys.emplace_back(
          read_after_grouping(item.expression, grouped, GroupedRead::KeyOverProjected).value_or(item.expression),
          item.ascending);
    }
    current = std::make_unique<SortOperator>(std::move(current), std::move(keys));
    // Only the rows LIMIT keeps need sorting.
    if (q.limit) current->try_push_limit(static_cast<std::size_t>(skip_plus_limit(q.skip, *q.limit)));
  }
  plan.root = paged(std::move(current), q.skip, q.limit);
  return plan;
}

}  // namespace

ExecutionPlan QueryPlanner::plan_adjacency_count_aggregate(const query::Query& query, AdjacencyAggPattern pattern) {
  OperatorPtr current = std::make_unique<NodeScanOperator>(pattern.group_variable,
                                                           std::vector<graph::Label>{pattern.group_label});
  if (pattern.filter) current = std::make_unique<FilterOperator>(std::move(current), std::move(*pattern.filter));
  current = count_operator(pattern, std::move(current));
  return finish(query, pattern.count_alias, std::move(current));
}

ExecutionPlan QueryPlanner::plan_adjacency_count_aggregate_with_binding(const query::Query& query,
                                                                         BoundAdjacencyAggPattern pattern) {
  const AdjacencyAggPattern& agg = pattern.aggregation;
  auto scan = std::make_unique<NodeScanOperator>(agg.group_variable, std::vector<graph::Label>{agg.group_label});
  OperatorPtr current;
  if (pattern.start_filter) {
    current = std::make_unique<FilterOperator>(std::move(scan), std::move(*pattern.start_filter));
    current = paged(std::move(current), pattern.skip, pattern.limit);
  } else {
    if (pattern.limit) scan->try_push_limit(static_cast<std::size_t>(skip_plus_limit(pattern.skip, *pattern.limit)));
    current = paged(std::move(scan), pattern.skip, std::nullopt);
  }
  current = count_operator(agg, std::move(current));
  return finish(query, agg.count_alias, std::move(current));
}

ExecutionPlan QueryPlanner::plan_aggregate_then_expand(const query::Query& query, AggregateThenExpandPattern pattern) {
  const AdjacencyAggPattern& agg = pattern.aggregation;
  OperatorPtr current =
      std::make_unique<NodeScanOperator>(agg.group_variable, std::vector<graph::Label>{agg.group_label});
  current = count_operator(agg, std::move(current));
  if (!pattern.carried.empty()) {
    // The properties the WITH passes on, read once per counted node.
    ProjectionList carried;
    carried.emplace_back(Expression::variable(agg.group_variable), agg.group_variable);
    carried.emplace_back(Expression::variable(agg.count_alias), agg.count_alias);
    for (const auto& [property, alias] : pattern.carried) {
      carried.emplace_back(Expression::property(agg.group_variable, property), alias);
    }
    current = result_projection(std::move(current), std::move(carried));
  }
  if (pattern.post_filter) current = std::make_unique<FilterOperator>(std::move(current), std::move(*pattern.post_filter));
  if (pattern.order) {
    std::vector<std::pair<Expression, bool>> keys;
    for (auto& item : *pattern.order) keys.emplace_back(std::move(item.expression), item.ascending);
    current = std::make_unique<SortOperator>(std::move(current), std::move(keys));
    if (pattern.limit) {
      current->try_push_limit(static_cast<std::size_t>(skip_plus_limit(pattern.skip, *pattern.limit)));
    }
  }
  current = paged(std::move(current), pattern.skip, pattern.limit);
  auto expand = std::make_unique<ExpandOperator>(
      std::move(current), agg.group_variable, pattern.expand_variable, pattern.expand_edge_variable,
      std::vector<std::string>{pattern.expand_edge_type},
      pattern.incoming ? query::Direction::Incoming : query::Direction::Outgoing);
  if (pattern.expand_label) expand->set_target_labels({*pattern.expand_label});
  current = std::move(expand);
  // The RETURN reads rows one by one (the detector declines an aggregating
  // one): ORDER BY sorts below the projection, so it may name what the
  // RETURN does not project.
  const auto& items = query.return_clause->items;
  ProjectionList projections;
  ExecutionPlan plan;
  for (std::size_t i = 0; i < items.size(); ++i) {
    projections.emplace_back(items[i].expression, items[i].column_name(i));
    plan.columns.push_back(items[i].column_name(i));
  }
  if (query.order_by && !query.order_by->items.empty()) {
    std::vector<std::pair<Expression, bool>> keys;
    for (const auto& item : query.order_by->items) {
      keys.emplace_back(resolve_sort_key(item.expression, projections, false), item.ascending);
    }
    current = std::make_unique<SortOperator>(std::move(current), std::move(keys));
  }
  current = result_projection(std::move(current), std::move(projections));
  plan.root = paged(std::move(current), query.skip, query.limit);
  return plan;
}

namespace {

// Counting a chain reads every position's nodes and walks the chain from its
// first position; a chain that a condition narrows to few paths elsewhere is
// matched from there instead (rows are built, but far fewer). Counting wins
// while it costs at most this many times the cheapest walk, and always in a
// store this small (nodes and relationships), where either is quick.
constexpr double kChainCountMargin = 8.0;
constexpr std::uint64_t kChainCountSmallStore = 100000;

bool chain_count_pays(const ChainCountPattern& pattern, const GraphStore& store) {
  const auto stats = store.statistics();
  if (stats->total_nodes + stats->total_edges <= kChainCountSmallStore) return true;
  query::PathPattern path;
  std::vector<PathNodeRef> nodes;
  std::vector<Expression> conditions;
  double counted = 0.0;
  for (std::size_t i = 0; i < pattern.positions.size(); ++i) {
    const ChainCountPattern::Position& p = pattern.positions[i];
    query::NodePattern node;
    node.variable = p.variable;
    node.labels = p.labels;
    if (i == 0) {
      path.start = std::move(node);
    } else {
      query::PathSegment seg;
      seg.edge.types = pattern.hops[i - 1].types;
      seg.edge.direction = pattern.hops[i - 1].direction;
      seg.node = std::move(node);
      path.segments.push_back(std::move(seg));
    }
    nodes.push_back(PathNodeRef{p.variable, p.labels, std::nullopt});
    conditions.insert(conditions.end(), p.filters.begin(), p.filters.end());
  }
  // Unwound keys narrow their position as the same keys in IN would.
  if (pattern.keys) {
    conditions.push_back(Expression::binary(
        Expression::property(pattern.positions[pattern.keys->position].variable, pattern.keys->property),
        query::BinaryOp::In, pattern.keys->list));
  }
  PathEstimates e = path_estimates(path, nodes, conditions, store);
  // A position that names no label is any node: the count walks from, and
  // a plan could scan, every node there.
  const auto all_nodes = static_cast<double>(std::max<std::uint64_t>(stats->total_nodes, 1));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (pattern.positions[i].labels.empty() && e.nodes[i].scan == kNoEstimate) e.nodes[i] = {all_nodes, all_nodes};
  }
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    if (!pattern.positions[i].labels.empty() || !pattern.positions[i].filters.empty()) {
      counted += e.nodes[i].scan == kNoEstimate ? 0.0 : e.nodes[i].scan;
    }
  }
  // Two hops are counted per middle node: every node, where the middle
  // position tests nothing. A walk from a first position that its
  // conditions narrow to few nodes costs less (the second hop's fan-out
  // from any node is its relationships spread over every node).
  if (pattern.hops.size() == 2 && pattern.positions[1].labels.empty() && pattern.positions[1].filters.empty()) {
    const double walked = e.nodes[0].emitted * e.rightward[0] * std::max(1.0, e.rightward[1] / all_nodes);
    if (std::isfinite(walked) && walked * kChainCountMargin < all_nodes) return false;
  }
  counted += path_cost(0, e);
  if (counted >= kNoEstimate) return true;
  double best = kNoEstimate;
  for (std::size_t i = 0; i < nodes.size(); ++i) best = std::min(best, path_cost(i, e));
  return best * kChainCountMargin >= counted;
}

}  // namespace

ExecutionPlan QueryPlanner::plan_chain_count(const query::Query& query, ChainCountPattern pattern,
                                             const GraphStore& store) {
  // Each position's nodes: its labels' members through its own filters, or
  // every node when it has neither.
  std::vector<OperatorPtr> members;
  std::vector<std::optional<std::vector<std::string>>> labels;
  std::string shape;
  for (std::size_t i = 0; i < pattern.positions.size(); ++i) {
    ChainCountPattern::Position& p = pattern.positions[i];
    labels.push_back(p.filters.empty() ? std::optional(p.labels) : std::nullopt);
    OperatorPtr m;
    if (pattern.keys && pattern.keys->position == i) {
      // The keys unwound and looked up in the index, as the MATCH after the
      // UNWIND finds them; the node first, where the count reads it.
      const ChainCountPattern::Keys& keys = *pattern.keys;
      m = std::make_unique<UnwindOperator>(std::make_unique<SingleRowOperator>(), keys.list, keys.variable);
      m = std::make_unique<IndexLookupOperator>(std::move(m), p.variable, p.labels.front(), keys.property,
                                                Expression::variable(keys.variable));
      for (Expression& f : p.filters) m = std::make_unique<FilterOperator>(std::move(m), std::move(f));
      p.filters.clear();
      std::vector<std::pair<Expression, std::string>> node;
      node.emplace_back(Expression::variable(p.variable), p.variable);
      m = std::make_unique<ProjectOperator>(std::move(m), std::move(node));
      labels.back() = std::nullopt;
    } else if (!p.labels.empty() || !p.filters.empty()) {
      // An index or an id finds a filtered position's nodes without a scan.
      m = start_operator(p.variable, p.labels, p.filters, store);
      for (Expression& f : p.filters) m = std::make_unique<FilterOperator>(std::move(m), std::move(f));
    }
    members.push_back(std::move(m));
    if (i > 0) {
      const ChainCountPattern::Hop& hop = pattern.hops[i - 1];
      std::string types;
      for (const std::string& t : hop.types) types += (types.empty() ? ":" : "|") + t;
      shape += hop.direction == query::Direction::Incoming ? "<-[" : "-[";
      shape += types;
      shape += hop.direction == query::Direction::Outgoing ? "]->" : "]-";
    }
    shape += "(" + p.variable + ")";
  }
  std::optional<ChainGrouping> grouping;
  if (pattern.group_position) {
    ChainGrouping g;
    g.position = *pattern.group_position;
    g.variable = pattern.positions[g.position].variable;
    // Per node when an item is the node itself (two nodes sharing the
    // values stay apart), else per group of the properties the items read.
    bool per_node = false;
    for (const GroupItem& item : pattern.group_items) {
      if (!item.property) per_node = true;
      else if (std::find(g.keys.begin(), g.keys.end(), *item.property) == g.keys.end()) g.keys.push_back(*item.property);
    }
    if (per_node) g.keys.clear();
    grouping = std::move(g);
  }
  std::vector<ChainHop> hops;
  for (ChainCountPattern::Hop& h : pattern.hops) hops.push_back(ChainHop{std::move(h.types), h.direction});
  OperatorPtr current = std::make_unique<ChainCountOperator>(std::move(members), std::move(labels), std::move(hops),
                                                            std::move(grouping),
                                                            pattern.count_alias, std::move(shape));
  return finish(query, pattern.count_alias, std::move(current));
}

std::optional<ExecutionPlan> QueryPlanner::plan_adjacency_shapes(const query::Query& query, const GraphStore& store) {
  // The shapes only read, so what the store holds now holds for the whole
  // statement.
  const adjacency_agg_detector::KeyPresence present = [&store](std::span<const std::string> labels,
                                                               std::string_view key) {
    return every_member_holds(store, labels, key);
  };
  if (auto p = adjacency_agg_detector::detect(query, present)) return plan_adjacency_count_aggregate(query, std::move(*p));
  if (auto p = adjacency_agg_detector::detect_with_binding(query, present)) {
    return plan_adjacency_count_aggregate_with_binding(query, std::move(*p));
  }
  if (auto p = adjacency_agg_detector::detect_aggregate_then_expand(query, present)) {
    return plan_aggregate_then_expand(query, std::move(*p));
  }
  if (auto p = adjacency_agg_detector::detect_chain_count(query, present)) {
    // Unwound keys are looked up in the index of their position's one label.
    const bool keys_found =
        !p->keys || (p->positions[p->keys->position].labels.size() == 1 &&
                     planner_store::has_index(store, p->positions[p->keys->position].labels.front(), p->keys->property));
    if (keys_found && chain_count_pays(*p, store)) return plan_chain_count(query, std::move(*p), store);
  }
  return std::nullopt;
}

}  // namespace tavrisk::executor

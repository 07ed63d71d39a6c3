/*
 * Turns the write clauses of a parsed query into a chain of operators, each one taking ownership
 * of the operator whose rows it consumes. Both CREATE planners share one walk over the pattern and
 * differ only in the callback that names a node and decides whether it must be created. The
 * per-row planner also needs the names bound by the reading clauses, because those nodes are
 * reused. Later write clauses wrap whatever CREATE left on top, so the order of wrapping is the
 * order in which rows pass through them.
 */
#include "query/parser/made_names.h"
#include "query/executor/planner/write_planning.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "query/executor/planner/merge_planning.h"
#include "query/executor/write/create_node.h"
#include "query/executor/write/create_nodes_and_edges.h"
#include "query/executor/write/delete.h"
#include "query/executor/write/label_mutation.h"
#include "query/executor/write/match_create_edge.h"
#include "query/executor/write/set_items.h"
#include "query/executor/write/set_property.h"

namespace tavrisk::executor {

namespace {

using query::Direction;
using query::EdgePattern;
using query::NodePattern;
using query::Pattern;

// Made-up names for unnamed nodes: the prefix and a counter, skipping names
// the query uses.
class AnonymousNames {
 public:
  // `taken` is held by reference, so the set must outlive this object; both planners keep it as a
  // local declared earlier.
  AnonymousNames(std::string prefix, const StringSet& taken, std::uint64_t first = 0)
      : prefix_(std::move(prefix)), taken_(taken), counter_(first) {}
  std::string next() {
    for (;;) {
      std::string name = prefix_;
      name += std::to_string(counter_++);
      // With prefix "p" and "p0" taken, the first call skips to "p1" and leaves the counter at 2.
      // The counter moves on for skipped names too, so no number is tried twice.
      if (taken_.empty() || !taken_.contains(name)) return name;
    }
  }
  std::uint64_t counter() const noexcept { return counter_; }

 private:
  std::string prefix_;
  const StringSet& taken_;
  std::uint64_t counter_ = 0;
};

// Collects node variables only; relationship and path variables are left out, unlike in
// add_pattern_variables.
void add_node_variables(const Pattern& pattern, StringSet& out) {
  for (const auto& path : pattern.paths) {
    if (path.start.variable) out.insert(*path.start.variable);
    for (const auto& segment : path.segments) {
      if (segment.node.variable) out.insert(*segment.node.variable);
    }
  }
}

void add_pattern_variables(const Pattern& pattern, StringSet& out) {
  for (const auto& path : pattern.paths) {
    if (path.path_variable) out.insert(*path.path_variable);
    if (path.start.variable) out.insert(*path.start.variable);
    for (const auto& segment : path.segments) {
      if (segment.edge.variable) out.insert(*segment.edge.variable);
      if (segment.node.variable) out.insert(*segment.node.variable);
    }
  }
}

void add_listed(const std::vector<query::ReturnItem>& items, StringSet& out) {
  // The item's position is passed along so that column_name can take it into account.
  for (std::size_t i = 0; i < items.size(); ++i) out.insert(items[i].column_name(i));
}

// An absent map and an empty one both give an empty list.
PropertyList property_list(const std::optional<PropertyValue::Map>& map) {
  return map ? PropertyList(map->begin(), map->end()) : PropertyList{};
}

NodeToCreate node_to_create(const NodePattern& node, std::string name) {
  return NodeToCreate{node.labels, property_list(node.properties), std::move(name), node.property_exprs};
}

// The relationship of one step between `previous` and the step's node `next`.
EdgeToCreate edge_to_create(const EdgePattern& edge, const std::string& previous, const std::string& next) {
  // For (a)<-[:R]-(b) the walk has previous = a and next = b, and the swap makes b the first
  // endpoint and a the second. Every direction other than Incoming keeps the written left-to-right
  // order.
  const bool reversed = edge.direction == Direction::Incoming;
  return EdgeToCreate{reversed ? next : previous,
                      reversed ? previous : next,
                      edge.types.empty() ? std::string("RELATED_TO") : edge.types.front(),
                      property_list(edge.properties),
                      edge.variable,
                      edge.property_exprs};
}

// The paths refer to relationships by index into `edges`, so the two lists must stay together and
// `edges` must not be reordered.
struct WalkedPattern {
  std::vector<EdgeToCreate> edges;
  std::vector<PathToCreate> paths;
};

// Walks a CREATE pattern: `resolve` names each node (adding what it must
// create), every step adds its relationship, and every named path records
// its nodes and relationships.
template <class Resolve>
WalkedPattern walk_pattern(const Pattern& pattern, Resolve&& resolve) {
  WalkedPattern out;
  for (const auto& path : pattern.paths) {
    PathToCreate named;
    std::string previous = resolve(path.start);
    named.nodes.push_back(previous);
    for (const auto& segment : path.segments) {
      std::string next = resolve(segment.node);
      // The size before the push is the index the relationship gets two lines below, so this must
      // run first. Indices count across the whole pattern: with two paths of one step each, the
      // second path records index 1.
      named.edges.push_back(out.edges.size());
      named.nodes.push_back(next);
      out.edges.push_back(edge_to_create(segment.edge, previous, next));
      // Moved only now, since the node list and the relationship above still needed `next`.
      previous = std::move(next);
    }
    // An unnamed path loses only this record; its relationships are already in `out.edges`.
    if (path.path_variable) {
      named.variable = *path.path_variable;
      out.paths.push_back(std::move(named));
    }
  }
  return out;
}

}  // namespace

CreateOnlyPlan plan_create_only(const Pattern& pattern) {
  StringSet reserved;
  // Filled before the walk, so a generated name also avoids variables that appear later in the
  // pattern.
  add_node_variables(pattern, reserved);
  AnonymousNames anonymous(query::made_name("__anon_create_"), reserved);
  StringSet created;
  std::vector<NodeToCreate> nodes;
  CreateOnlyPlan plan;
  auto resolve = [&](const NodePattern& node) -> std::string {
    if (!node.variable) {
      std::string name = anonymous.next();
      nodes.push_back(node_to_create(node, name));
      return name;
    }
    // Only the first appearance creates a node: (a)-[:R]->(b), (a)-[:S]->(c) gives three nodes and
    // the columns a, b, c.
    if (created.insert(*node.variable).second) {
      plan.columns.push_back(*node.variable);
      nodes.push_back(node_to_create(node, *node.variable));
    }
    return *node.variable;
  };
  WalkedPattern walked = walk_pattern(pattern, resolve);
  // `nodes` may be moved only after the walk, because `resolve` appends to it by reference.
  plan.root = std::make_unique<CreateNodeOperator>(std::move(nodes));
  // A named path without any step, such as p = (a), has no relationships but still needs the
  // second operator.
  if (!walked.edges.empty() || !walked.paths.empty()) {
    plan.root = std::make_unique<CreateNodesAndEdgesOperator>(std::move(plan.root), std::move(walked.edges),
                                                              std::move(walked.paths));
  }
  return plan;
}

StringSet reading_bound_names(const query::Query& query) {
  StringSet out;
  for (const auto& match : query.match_clauses) add_pattern_variables(match.pattern, out);
  for (const auto& stage : query.with_chain) {
    add_listed(stage.with.items, out);
    if (stage.unwind) out.insert(stage.unwind->variable);
    for (const auto& match : stage.matches) add_pattern_variables(match.pattern, out);
  }
  if (query.with_clause) add_listed(query.with_clause->items, out);
  if (query.unwind_clause) out.insert(query.unwind_clause->variable);
  for (const auto& unwind : query.unwind_clauses) out.insert(unwind.variable);
  if (query.call_clause) {
    // An alias replaces the yielded name, so the original name does not count as bound.
    for (const auto& y : query.call_clause->yield_items) out.insert(y.alias ? *y.alias : y.name);
  }
  if (query.call_subquery && query.call_subquery->return_clause) {
    add_listed(query.call_subquery->return_clause->items, out);
  }
  return out;
}

OperatorPtr plan_create_per_row(const Pattern& pattern, const StringSet& bound, std::string_view anonymous_prefix,
                                OperatorPtr current, std::uint64_t* anonymous_counter) {
  // A separate copy, because `bound` alone must decide which nodes already exist. Adding the
  // pattern's own variables to it would make every named node look bound.
  StringSet taken = bound;
  add_node_variables(pattern, taken);
  AnonymousNames anonymous(std::string(anonymous_prefix), taken, anonymous_counter ? *anonymous_counter : 0);
  StringSet created;
  std::vector<NodeToCreate> nodes;
  auto resolve = [&](const NodePattern& node) -> std::string {
    if (!node.variable) {
      std::string name = anonymous.next();
      nodes.push_back(node_to_create(node, name));
      return name;
    }
    // With a bound, CREATE (a)-[:R]->(b) adds only b to `nodes`. The `created` set keeps a
    // repeated b from being added twice.
    if (!bound.contains(*node.variable) && created.insert(*node.variable).second) {
      nodes.push_back(node_to_create(node, *node.variable));
    }
    return *node.variable;
  };
  WalkedPattern walked = walk_pattern(pattern, resolve);
  // Written back after the walk, when all unnamed nodes have taken their numbers: starting at 3
  // with two unnamed nodes and no clashes, the caller gets 5.
  if (anonymous_counter) *anonymous_counter = anonymous.counter();
  if (nodes.empty() && walked.edges.empty()) return current;
  return std::make_unique<MatchCreateEdgeOperator>(std::move(current), std::move(nodes), std::move(walked.edges),
                                                   std::move(walked.paths));
}

OperatorPtr plan_set_clauses(std::span<const query::SetClause> clauses, OperatorPtr current) {
  SetItems items = SetItems::of_clauses(clauses);
  std::vector<SetAssignment> assignments = items.assignments();
  std::vector<LabelChange> labels = items.labels();
  // Label changes wrap this operator, so they act on rows that have already passed through the
  // property assignments.
  if (!assignments.empty()) current = std::make_unique<SetPropertyOperator>(std::move(current), std::move(assignments));
  if (!labels.empty()) {
    current = std::make_unique<LabelMutationOperator>(std::move(current), std::move(labels), std::vector<LabelChange>{});
  }
  return current;
}

OperatorPtr plan_delete(const query::DeleteClause& clause, OperatorPtr current) {
  return std::make_unique<DeleteOperator>(std::move(current), clause.expressions, clause.detach);
}

namespace {

// The write clauses after CREATE over `current`, in the order the statement
// writes them: MERGE, DELETE, FOREACH, SET, REMOVE. So a SET or REMOVE after
// a MERGE sees what the MERGE bound.
OperatorPtr plan_writes_after_create(const query::Query& query, OperatorPtr current) {
  // Each step hands over `current` and takes back the new top; an absent clause leaves it
  // untouched. Swapping two of these lines changes which writes see the results of others.
  if (query.merge_clause) current = plan_merge(*query.merge_clause, std::move(current));
  if (query.delete_clause) current = plan_delete(*query.delete_clause, std::move(current));
  if (query.foreach_clause) current = plan_foreach(*query.foreach_clause, std::move(current));
  if (!query.set_clauses.empty()) current = plan_set_clauses(query.set_clauses, std::move(current));
  if (!query.remove_clauses.empty()) current = plan_remove_clauses(query.remove_clauses, std::move(current));
  return current;
}

// Whether nothing reads the rows of the statement's CREATE: no RETURN (or
// CALL) and no write after it, so the statement's rows are dropped.
bool create_rows_unread(const query::Query& query) {
  // Any consumer of the rows must be listed here. If a new kind of clause were left out, CREATE
  // would be told its rows are unread while something above still reads them.
  return !query.return_clause && !query.call_clause && query.clauses.empty() && query.union_queries.empty() &&
         !query.explain && !query.profile && !query.merge_clause && !query.delete_clause && !query.foreach_clause &&
         query.set_clauses.empty() && query.remove_clauses.empty();
}

// The per-row CREATE of the statement's CREATE clause over `current`.
OperatorPtr plan_statement_create(const query::Query& query, OperatorPtr current) {
  current = plan_create_per_row(query.create_clause->pattern, reading_bound_names(query), query::made_name("__anon_mcreate_"),
                                std::move(current));
  if (create_rows_unread(query)) {
    // The cast is checked because plan_create_per_row returns its input unchanged when there is
    // nothing to create, so the top may be another operator.
    if (auto* create = dynamic_cast<MatchCreateEdgeOperator*>(current.get())) create->set_rows_unread();
  }
  return current;
}

}  // namespace

// CREATE is planned first so that the later clauses wrap it and can use the nodes it binds.
ExecResult<OperatorPtr> plan_write_operators(const query::Query& query, OperatorPtr current) {
  if (query.create_clause) current = plan_statement_create(query, std::move(current));
  return plan_writes_after_create(query, std::move(current));
}

ExecResult<WritePlan> plan_match_free_writes(const query::Query& query, OperatorPtr rows, bool after_with) {
  WritePlan plan;
  // The only branch that fills `columns`; `rows` is not used here and is destroyed with the
  // parameter.
  if (query.create_clause && !after_with) {
    CreateOnlyPlan created = plan_create_only(query.create_clause->pattern);
    plan.op = std::move(created.root);
    plan.columns = std::move(created.columns);
  } else if (query.create_clause) {
    // After a WITH, the names it projects count as bound, so CREATE runs once per incoming row and
    // reuses them.
    plan.op = plan_statement_create(query, std::move(rows));
  } else {
    plan.op = std::move(rows);
  }
  // Shared by all three branches, so a MERGE, DELETE, FOREACH, SET or REMOVE is stacked the same
  // way with or without a CREATE.
  plan.op = plan_writes_after_create(query, std::move(plan.op));
  return plan;
}

}  // namespace tavrisk::executor

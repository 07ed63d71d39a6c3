/*
 * Turns a MATCH clause into a tree of operators by way of a pattern graph. The clause must first
 * pass a check that the graph form can express it. Plans are then enumerated over the graph, and
 * the front candidate is mapped recursively, inputs before the operators that read them. The
 * mapping reads labels from the pattern graph and carries one flag about the matched-relationship
 * list from operator to operator, so its order matters. A null operator at any stage means this
 * route has no plan, and null goes back to the caller.
 */
#include "query/executor/planner/physical_planner.h"

#include <algorithm>

#include "query/executor/expand/expand.h"
#include "query/executor/expand/expand_into.h"
#include "query/executor/join/cartesian_product.h"
#include "query/executor/join/hash_join.h"
#include "query/executor/leapfrog/trie_join.h"
#include "query/executor/planner/anchor_scoring.h"
#include "query/executor/planner/plan_diagnostics.h"
#include "query/executor/planner/plan_enumerator.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/scan/index_scan.h"
#include "query/executor/scan/node_scan.h"

namespace tavrisk::executor {

using P = LogicalPlanNode;

namespace {

// Patterns larger than this go to the anchor planner: the rewrites walk
// plan trees recursively, one level per relationship, node written on its
// own or condition.
constexpr std::size_t kMaxRelationships = 64;
// Counts nodes as written, not distinct variables: (a)-[]->(b), (b)-[]->(c) counts four. Exactly
// 128 still passes.
constexpr std::size_t kMaxNodes = 128;
constexpr std::size_t kMaxConjuncts = 256;

// Consumes one logical plan: the map_node overloads move children, predicates and constraints out
// of it, so a plan can be mapped only once. The pattern is held by reference and must outlive the
// mapper. It is declared before `track`, whose initializer reads it.
struct Mapper {
  const PatternGraph& pattern;
  // Relationship uniqueness matters only with two or more relationships.
  bool track = pattern.edges.size() > 1;
  // Whether an operator below already started the matched-relationship list.
  bool started = false;

  std::vector<std::string> labels_of(const std::string& var) const {
    const PatternNode* node = pattern.node(var);
    return node ? node->labels : std::vector<std::string>{};
  }

  // A node of the pattern graph holds the labels of every occurrence of its
  // variable, at most one each (`graph_form_represents`), so it must carry
  // them all. An operator tests one (`tested`, any of its labels being the
  // pattern's own test); the others are checked above it.
  OperatorPtr rest_of_labels(OperatorPtr op, const std::string& var, const std::optional<std::string>& tested) {
    std::vector<std::string> rest = labels_of(var);
    // With labels A and B and A tested by the operator, only B is left for the filter. With
    // nothing tested, the filter gets both.
    if (tested) std::erase(rest, *tested);
    if (rest.empty()) return op;
    return make_filter(std::move(op), label_test(var, rest));
  }

  // Whether this relationship starts the list (the lowest one of the chain).
  bool first_relationship() {
    // Each call uses up the flag, so an operator must map its input before it asks. In a chain of
    // two expands the lower one then gets true and the upper one false.
    const bool first = !started;
    started = true;
    return first;
  }

  OperatorPtr map(P plan) {
    // Overload resolution picks the map_node for the alternative held, so a new kind of plan node
    // needs its own overload here.
    return std::visit([&](auto& n) -> OperatorPtr { return map_node(n); }, plan.node);
  }
  // An absent child gives null, the same answer as a child that cannot be mapped, so callers need
  // one check for both.
  OperatorPtr map_child(LogicalBox& child) { return child ? map(std::move(*child)) : nullptr; }

  OperatorPtr map_node(P::NodeScan& n) {
    std::vector<graph::Label> labels;
    if (n.label) labels.push_back(*n.label);
    OperatorPtr op = std::make_unique<NodeScanOperator>(n.variable, std::move(labels));
    return rest_of_labels(std::move(op), n.variable, n.label);
  }
  OperatorPtr map_node(P::IndexScan& n) {
    const auto* literal = n.value.as<query::Expression::Literal>();
    auto scan = std::make_unique<IndexScanOperator>(n.variable, n.label, n.property, n.op,
                                                    literal ? literal->value : graph::PropertyValue());
    if (n.other_end) {
      const auto* end = n.other_end->second.as<query::Expression::Literal>();
      scan->with_other_end(n.other_end->first, end ? end->value : graph::PropertyValue());
    }
    OperatorPtr op = std::move(scan);
    return rest_of_labels(std::move(op), n.variable, n.label);
  }
  OperatorPtr map_node(P::Expand& n) {
    OperatorPtr input = map_child(n.input);
    if (!input) return nullptr;
    auto op = std::make_unique<ExpandOperator>(std::move(input), n.from, n.to, n.edge_variable, n.edge_types,
                                               n.direction);
    const std::vector<std::string> labels = labels_of(n.to);
    std::optional<std::string> tested;
    // The operator tests the first label while expanding and the rest go to a filter above it. For
    // a target that must carry A and B, it tests A and the filter checks B.
    if (!labels.empty()) {
      tested = labels.front();
      op->set_target_labels({*tested});
    }
    if (track) op->set_track_edges(true, first_relationship());
    return rest_of_labels(std::move(op), n.to, tested);
  }
  OperatorPtr map_node(P::ExpandInto& n) {
    OperatorPtr input = map_child(n.input);
    if (!input) return nullptr;
    auto op = std::make_unique<ExpandIntoOperator>(std::move(input), n.src, n.dst, n.edge_types, n.edge_variable);
    // The `track` test comes first so that the flag is not used up when relationships are not
    // tracked. No label filter is added here, because the operators that bind a node in this
    // mapper test its labels themselves.
    const bool reset = track && first_relationship();
    op->set_every_relationship(track, reset);
    return op;
  }
  OperatorPtr map_node(P::TrieJoin& n) {
    OperatorPtr input = map_child(n.input);
    if (!input) return nullptr;
    std::vector<PhysicalTrieConstraint> constraints;
    constraints.reserve(n.constraints.size());
    // The fields are moved out one by one, which leaves the logical constraints hollow; nothing
    // reads them afterwards.
    for (TrieJoinConstraint& c : n.constraints) {
      constraints.push_back(PhysicalTrieConstraint{std::move(c.variable), std::move(c.edge_types),
                                                   std::move(c.edge_variable), c.direction});
    }
    auto op = std::make_unique<TrieJoinOperator>(std::move(input), n.target, std::move(constraints));
    const std::vector<std::string> labels = labels_of(n.target);
    std::optional<std::string> tested;
    if (!labels.empty()) {
      tested = labels.front();
      op->set_target_labels({*tested});
    }
    if (track) op->set_track_edges(true, first_relationship());
    return rest_of_labels(std::move(op), n.target, tested);
  }
  OperatorPtr map_node(P::Filter& n) {
    OperatorPtr input = map_child(n.input);
    if (!input) return nullptr;
    return make_filter(std::move(input), std::move(n.predicate));
  }
  OperatorPtr map_node(P::Join& n) {
    OperatorPtr left = map_child(n.left);
    OperatorPtr right = map_child(n.right);
    // Both sides are mapped before the check, and one side without an operator gives up the whole
    // join.
    if (!left || !right) return nullptr;
    return std::make_unique<JoinOperator>(std::move(left), std::move(right), std::move(n.join_variables));
  }
  OperatorPtr map_node(P::CartesianProduct& n) {
    OperatorPtr left = map_child(n.left);
    OperatorPtr right = map_child(n.right);
    if (!left || !right) return nullptr;
    return std::make_unique<CartesianProductOperator>(std::move(left), std::move(right));
  }
  // This node has no operator here. Its null passes up through each parent, so a plan that
  // contains it yields no operator at all.
  OperatorPtr map_node(P::AdjacencyCountAggregate&) { return nullptr; }
};

// An expression map that is present but empty counts as none.
bool has_exprs(const std::optional<query::ExpressionMap>& exprs) { return exprs && !exprs->empty(); }

}  // namespace

// Takes the plan by value because mapping empties it. Each call starts a fresh mapper, so the
// matched-relationship list starts anew for each plan.
OperatorPtr logical_to_physical(LogicalPlanNode plan, const PatternGraph& pattern) {
  Mapper mapper{pattern};
  return mapper.map(std::move(plan));
}

// Tells whether the pattern graph can hold the clause without losing meaning, within the size
// limits. A null predicate means no WHERE and adds no restriction.
bool graph_form_represents(const query::MatchClause& clause, const query::Expression* predicate) {
  VarSet node_vars;
  VarSet edge_vars;
  std::size_t relationships = 0;
  std::size_t nodes = 0;
  // Several labels on one node pattern are alternatives, while the pattern
  // graph joins the labels of a variable's occurrences as all required:
  // such a node is left to the anchor planner.
  auto node_ok = [&](const query::NodePattern& n) {
    // The count rises only for nodes that pass the tests before it, which is enough since a failed
    // test ends the check.
    if (n.labels.size() > 1 || has_exprs(n.property_exprs) || ++nodes > kMaxNodes) return false;
    if (n.variable) node_vars.insert(*n.variable);
    return true;
  };
  for (const auto& path : clause.pattern.paths) {
    if (path.path_variable || path.path_type != query::PathType::Normal) return false;
    if (!node_ok(path.start)) return false;
    for (const auto& seg : path.segments) {
      const query::EdgePattern& e = seg.edge;
      if (e.length || e.properties || has_exprs(e.property_exprs) || e.direction == query::Direction::Both) {
        return false;
      }
      // A relationship name written twice fails the insert, and the clause is refused.
      if (e.variable && !edge_vars.insert(*e.variable).second) return false;
      if (!node_ok(seg.node)) return false;
      ++relationships;
    }
  }
  if (relationships > kMaxRelationships) return false;
  // Checked after all paths are read, since a name may be used for a relationship in one path and
  // for a node in a later one.
  if (std::any_of(edge_vars.begin(), edge_vars.end(), [&](const std::string& v) { return node_vars.contains(v); })) {
    return false;
  }
  if (predicate == nullptr) return true;
  // Counts the conditions after nested ANDs are split, so `a AND (b AND c)` is three.
  return flatten_and_predicates(*predicate).size() <= kMaxConjuncts;
}

// Null means this route gives no plan: no paths, a form the graph cannot hold, no candidates, or a
// plan without operators.
OperatorPtr plan_match_graph_native(const query::MatchClause& clause, const query::Expression* predicate,
                                    const graph::GraphStore& store, std::size_t max_plans) {
  if (clause.pattern.paths.empty() || !graph_form_represents(clause, predicate)) return nullptr;
  const VarSet taken = predicate != nullptr ? expression_variables(*predicate) : VarSet{};
  const PatternGraph pattern = PatternGraph::from_match_clause(clause, taken);
  std::vector<CandidatePlan> candidates = enumerate_plans(pattern, predicate, store, max_plans);
  if (candidates.empty()) return nullptr;

  PlanDiagnostics diagnostics;
  diagnostics.candidate_count = candidates.size();
  // The front candidate is the one taken as chosen, so this relies on the order in which the
  // enumerator returns them.
  diagnostics.chosen_cost = candidates.front().cost;
  diagnostics.candidates.reserve(candidates.size());
  // The plans are rendered before the front one is moved out below; afterwards its text could no
  // longer be read from it.
  for (const CandidatePlan& c : candidates) diagnostics.candidates.push_back({c.plan.display_plan(0), c.cost});

  OperatorPtr op = logical_to_physical(std::move(candidates.front().plan), pattern);
  if (!op) return nullptr;
  // Stored only once an operator exists, so a failed mapping does not record a plan that was not
  // used.
  store_plan_diagnostics(std::move(diagnostics));
  return op;
}

}  // namespace tavrisk::executor

// Operator chains of one path pattern: from its start node in written order,
// from an anchor inside the path (backward to the start, then forward), and
// from a start that the rows planned so far already bind. All three build
// every hop with the same tests: target labels and inline properties, a
// target or relationship variable that is already bound must be the bound
// one, relationship properties (on every relationship of a variable-length
// hop too), and relationship uniqueness within a path of several hops (a
// variable-length hop's relationships included).
#include <algorithm>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <utility>

#include "query/parser/made_names.h"
#include "query/parser/strict_condition.h"
#include "query/executor/expand/expand.h"
#include "query/executor/join/cartesian_product.h"
#include "query/executor/leapfrog/trie_join.h"
#include "query/executor/misc/single_row.h"
#include "query/executor/path/node_path.h"
#include "query/executor/path/shortest_path.h"
#include "query/executor/path/trail_check.h"
#include "query/executor/path/var_length_expand.h"
#include "query/executor/planner/anchor_scoring.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/scan/index_scan.h"
#include "query/executor/scan/node_by_id.h"
#include "query/executor/scan/node_scan.h"

namespace tavrisk::executor {

using graph::PropertyValue;
using query::BinaryOp;
using query::Direction;
using query::Expression;

namespace {


std::string self_name(std::string_view var, std::size_t segment) {
  std::string out = query::made_name("__self_");
  out += var;
  out += '_';
  out += std::to_string(segment);
  return out;
}

Expression same(std::string_view a, std::string_view b) {
  return Expression::binary(Expression::variable(std::string(a)), BinaryOp::Eq,
                            Expression::variable(std::string(b)));
}

// The filter's `=` compares nodes, and lists of anything; a relationship is
// compared as the one item of a list.
Expression same_relationship(std::string_view a, std::string_view b) {
  auto single = [](std::string_view name) {
    return Expression(Expression::ListExpr{{Expression::variable(std::string(name))}});
  };
  return Expression::binary(single(a), BinaryOp::Eq, single(b));
}

std::vector<std::pair<std::string, PropertyValue>> sorted_pairs(const PropertyValue::Map& map) {
  std::vector<std::pair<std::string, PropertyValue>> out(map.begin(), map.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Removes the entry at `position`.
void erase_at(std::vector<Expression>& list, std::size_t position) {
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
}

// Whether every variable of the conjunct is `var` (or it reads none).
bool only_reads(const Expression& conjunct, std::string_view var) {
  const VarSet vars = expression_variables(conjunct);
  return std::all_of(vars.begin(), vars.end(), [&](const std::string& v) { return v == var; });
}

// target.property = literal among the pending conjuncts (property on the
// left): the pairs a single hop can check while it walks.
std::vector<std::pair<std::string, PropertyValue>> target_pairs(const std::vector<Expression>& pending,
                                                                std::string_view target) {
  std::vector<std::pair<std::string, PropertyValue>> pairs;
  for (const Expression& conjunct : pending) {
    for (const Expression& part : flatten_and_predicates(conjunct)) {
      const auto* b = part.as<Expression::Binary>();
      if (b == nullptr || b->op != BinaryOp::Eq || !b->left || !b->right) continue;
      const auto* p = b->left->as<Expression::Property>();
      const auto* l = b->right->as<Expression::Literal>();
      if (p != nullptr && l != nullptr && p->variable == target) pairs.emplace_back(p->property, l->value);
    }
  }
  return pairs;
}

// A bound name among the pending conjuncts that `target` must equal
// (`target = v`, either side): a hop to the target can walk straight to v's
// node. Where v holds null, or anything but a node, the equality keeps no
// row and the pinned hop finds none either.
std::optional<std::string> equal_bound_node(const std::vector<Expression>& pending, std::string_view target,
                                            const VarSet& bound) {
  // A WITH's condition moved here holds only where strict equality does,
  // which for a node is the same node too.
  auto search = [&](auto& self, const Expression& conjunct) -> std::optional<std::string> {
    for (const Expression& part : flatten_and_predicates(conjunct)) {
      if (const Expression* inner = query::strict_condition_of(part)) {
        if (auto found = self(self, *inner)) return found;
        continue;
      }
      const auto* b = part.as<Expression::Binary>();
      if (b == nullptr || b->op != BinaryOp::Eq || !b->left || !b->right) continue;
      const auto* l = b->left->as<Expression::Variable>();
      const auto* r = b->right->as<Expression::Variable>();
      if (l == nullptr || r == nullptr || l->name == r->name) continue;
      if (l->name == target && bound.contains(r->name)) return r->name;
      if (r->name == target && bound.contains(l->name)) return l->name;
    }
    return std::nullopt;
  };
  for (const Expression& conjunct : pending) {
    if (auto found = search(search, conjunct)) return found;
  }
  return std::nullopt;
}

// The search of a shortestPath or allShortestPaths pattern between the
// nodes `input` binds as `source` and `target`.
OperatorPtr shortest_path_search(const query::PathPattern& path, const std::string& source, const std::string& target,
                                 OperatorPtr input) {
  const query::PathSegment& last = path.segments.back();
  ShortestPathOperator::Config config;
  config.input = std::move(input);
  config.source_var = source;
  config.target_var = target;
  config.path_var = path.path_variable;
  config.edge_var = last.edge.variable;
  config.edge_types = last.edge.types;
  config.direction = last.edge.direction;
  config.all_paths = path.path_type == query::PathType::AllShortest;
  if (last.edge.length) {
    config.min_hops = last.edge.length->min;
    config.max_hops = last.edge.length->max;
  }
  return std::make_unique<ShortestPathOperator>(std::move(config));
}

// The end `var` of a shortest path as a scan of its own (chosen like a
// chain's start over `conditions` and its inline map), narrowed by the
// conditions that read only that end, which leave `conditions`: a shortest
// path joins its ends and nothing else, so a pair an end condition drops
// need not be searched.
OperatorPtr shortest_path_end(const PathNodeRef& end, std::vector<Expression>& conditions,
                              const graph::GraphStore& store) {
  std::vector<Expression> probe = conditions;
  if (end.properties) {
    for (Expression& e : inline_equalities(end.variable, *end.properties)) probe.push_back(std::move(e));
  }
  OperatorPtr op = start_operator(end.variable, end.labels, probe, store);
  std::vector<Expression> tests;
  for (Expression& c : probe) {
    if (!expression_variables(c).empty() && only_reads(c, end.variable) &&
        std::find(conditions.begin(), conditions.end(), c) != conditions.end()) {
      tests.push_back(std::move(c));
    }
  }
  if (end.properties && !end.properties->empty()) {
    tests.push_back(QueryPlanner::build_property_filter(end.variable, *end.properties));
  }
  if (!tests.empty()) op = make_filter(std::move(op), conjunction(std::move(tests)));
  std::erase_if(conditions, [&](const Expression& c) {
    return !expression_variables(c).empty() && only_reads(c, end.variable);
  });
  return op;
}

// Whether the rows of `op` come through a variable-length hop: a condition
// on its trail may yet be checked above, by a search that walks down
// through expansions only.
bool through_variable_length(PhysicalOperator& op) {
  if (dynamic_cast<const VarLengthExpandOperator*>(&op) != nullptr) return true;
  for (OperatorPtr* child : op.children_mut()) {
    if (*child && through_variable_length(**child)) return true;
  }
  return false;
}

// One chain under construction.
struct ChainBuilder {
  const query::PathPattern& path;
  const graph::GraphStore* store;  // null: no planning-time lookups
  OperatorPtr current;
  std::string previous;
  // Everything the rows bind at this point of the chain: what the input
  // binds (for a chain over bound rows), the start and each target and
  // relationship variable written so far. Names this chain makes up never
  // enter it.
  VarSet bound;
  // Names the chain itself bound (reported by the bound-start chain).
  VarSet own;
  std::vector<Expression> pending;
  // The made names the rows hold: the input's (for a chain over bound
  // rows) and the second bindings this chain made.
  VarSet made;
  bool restart = true;
  // Candidate targets and target property checks for single hops, from
  // the pending conjuncts (the start-anchored chain).
  bool resolve_targets = false;
  // Whether a hop also tests the pending equalities on each far end itself
  // (from the node's own map) where no candidates narrow it. Only where the
  // rows are few: over a large label the filter after the hop, which reads
  // the values by column, does the same work faster.
  bool check_target_props = true;
  // The path variable every hop extends (start-anchored and bound-start
  // chains of a named path).
  std::optional<std::string> path_var;
  // Whether the hops being built walk against the written order (the part
  // of a chain before its anchor).
  bool backward = false;
  // The variable-length segments whose trails a check above settles.
  std::span<const std::size_t> deferred_trails;
  // Those built so far, each as its check searches it. From the second on,
  // a check after each keeps the rows to those some trails of the hops so
  // far serve (the last kSettledTogether of them), so the chain does not
  // grow from rows the clause's check would drop.
  static constexpr std::size_t kSettledTogether = 64;
  std::vector<TrailCheckOperator::Hop> settled;
  // The relationships built so far, and the single ones among them.
  std::size_t built = 0;
  std::size_t singles = 0;

  // A named path of a single node has no hop to bind it.
  void bind_node_path() {
    if (path_var && path.segments.empty()) {
      current = std::make_unique<NodePathOperator>(std::move(current), previous, *path_var);
    }
  }

  void bind(const std::string& name) {
    bound.insert(name);
    own.insert(name);
  }

  // The name under which segment i binds `var` a second time, to be
  // compared with the first. An earlier clause that closed a cycle on the
  // same node at the same segment made the same name, and the rows hold it:
  // bound again, the hop would write into that column, and the rows an
  // OPTIONAL MATCH pads would keep the earlier clause's value there, as if
  // the hop had reached the node (a later check of its trail would then
  // search one). So the name is one the rows do not hold yet.
  std::string second_binding(std::string_view var, std::size_t segment) {
    const std::string first = self_name(var, segment);
    std::string name = first;
    for (std::size_t n = 2; made.contains(name); ++n) name = first + '#' + std::to_string(n);
    made.insert(name);
    return name;
  }

  // The labels the chain tested a node for where it bound it (any one of
  // them), sorted; a cycle that closes on the node with the same labels
  // need not test them again.
  std::map<std::string, std::vector<std::string>, std::less<>> labelled;
  void note_labels(const std::string& name, std::vector<std::string> labels) {
    std::sort(labels.begin(), labels.end());
    labelled.emplace(name, std::move(labels));
  }
  bool tested_for(const std::string& name, std::vector<std::string> labels) const {
    std::sort(labels.begin(), labels.end());
    const auto it = labelled.find(name);
    return it != labelled.end() && it->second == labels;
  }

  // One hop over segment i to node `target_name` (with `labels` and inline
  // `props`) in direction d. `pin_conditions`, when given, may pin a
  // variable-length target.
  void hop(std::size_t i, const std::string& target_name, const std::vector<std::string>& labels,
           const std::optional<PropertyValue::Map>& props, Direction d,
           const std::vector<Expression>* pin_conditions) {
    const query::EdgePattern& edge = path.segments[i].edge;
    const bool target_bound = bound.contains(target_name);
    const std::string target = target_bound ? second_binding(target_name, i) : target_name;
    if (!target_bound) note_labels(target_name, labels);
    std::vector<Expression> filters;
    if (target_bound) filters.push_back(same(target, target_name));

    if (edge.length) {
      var_length_hop(i, edge, target, target_name, labels, d, pin_conditions, filters);
    } else {
      single_hop(i, edge, target, target_name, labels, props, d, filters);
    }
    if (props && !props->empty()) filters.push_back(QueryPlanner::build_property_filter(target_name, *props));
    for (Expression& f : filters) current = make_filter(std::move(current), std::move(f));
    // After the chain's last relationship the clause's check follows.
    ++built;
    if (edge.length && is_deferred(i) && settled.size() > 1 && built < path.segments.size()) settle_so_far();

    bind(target_name);
    if (edge.variable) bind(*edge.variable);
    current = QueryPlanner::apply_ready_predicates(std::move(current), pending, bound);
    previous = target_name;
  }

  void single_hop(std::size_t i, const query::EdgePattern& edge, const std::string& target,
                  const std::string& target_name, const std::vector<std::string>& labels,
                  const std::optional<PropertyValue::Map>& props, Direction d, std::vector<Expression>& filters) {
    auto edge_filter = QueryPlanner::edge_property_filter(edge, i);
    std::optional<std::string> edge_var = edge_filter ? std::optional<std::string>(edge_filter->first) : edge.variable;
    // A relationship variable already bound (written twice in the path, or
    // bound by the input) must be that relationship.
    std::optional<Expression> same_edge;
    if (edge_var && bound.contains(*edge_var)) {
      std::string alias = second_binding(*edge_var, i);
      same_edge = same_relationship(alias, *edge_var);
      edge_var = std::move(alias);
    }
    ++singles;
    auto expand = std::make_unique<ExpandOperator>(std::move(current), previous, target, edge_var, edge.types, d);
    // Hops of types that no other hop of the path can take need no record
    // of what they took.
    if (path.segments.size() > 1 && relationships_may_repeat(path)) {
      expand->set_track_edges(true, restart);
      restart = false;
    }
    if (target != target_name) {
      expand->with_target_bound_var(target_name);
    } else if (auto same = equal_bound_node(pending, target_name, bound)) {
      // The equality stays pending and is tested after the hop.
      expand->with_target_equal_var(std::move(*same));
    }
    if (resolve_targets && store != nullptr && planning_reads_data()) {
      auto pairs = target_pairs(pending, target_name);
      // The target's inline map narrows it as a WHERE equality does (its
      // filter follows the hop either way).
      const auto inline_pairs = props ? sorted_pairs(*props) : decltype(pairs){};
      const auto& resolving = pairs.empty() ? inline_pairs : pairs;
      if (!resolving.empty()) {
        const std::size_t scan_limit = pairs.empty() ? kInlineCandidateScanLimit : kCandidateScanLimit;
        if (auto candidates = resolve_candidate_targets(resolving, labels, *store, scan_limit)) {
          expand->set_target_candidates(std::move(*candidates));
        }
      }
      if (!pairs.empty() && check_target_props) {
        // The hop checks a pair itself only where its plain equality keeps
        // exactly what the filter's equality keeps; the conjuncts stay
        // pending either way.
        std::erase_if(pairs, [](const auto& pair) { return !plain_equality_agrees(pair.second); });
        if (!pairs.empty()) expand->with_target_props(std::move(pairs));
      }
    }
    if (path_var) expand->set_path_var(path_var);
    if (!labels.empty()) expand->set_target_labels(labels);
    current = std::move(expand);
    if (same_edge) filters.push_back(std::move(*same_edge));
    if (edge_filter) {
      // Tested on the relationship under the name the hop bound it to.
      Expression predicate = edge_filter->second;
      if (edge_var && *edge_var != edge_filter->first) {
        predicate = QueryPlanner::build_property_filter(*edge_var, *edge.properties);
      }
      filters.push_back(std::move(predicate));
    }
  }

  // Segments `first` (walked from `previous` in direction `d_first`) and
  // `second` (walked on to `far`) when `far` is bound already: the node
  // between them is found among the neighbours `previous` and `far` have
  // in common (an intersection of their sorted lists, `d_second` being the
  // direction of `second` as seen from `far`), instead of every neighbour
  // of `previous` being expanded and then looked for beside `far`. Only for
  // two single hops whose relationships and middle node nothing binds yet,
  // outside a named path (whose hops extend it one at a time), and whose
  // middle node no condition narrows (a hop then reads only its
  // candidates), nor in a path with a variable-length hop or over rows
  // that came through one (whose trail a later check finds through plain
  // expansions). What the
  // pattern writes on `far` where the cycle closes
  // is tested on it after. False when it does not apply; nothing is built
  // then.
  bool close_cycle(std::size_t first, Direction d_first, std::size_t second, Direction d_second,
                   const std::string& middle, const std::vector<std::string>& labels,
                   const std::optional<PropertyValue::Map>& props, const std::string& far,
                   const std::vector<std::string>& far_labels, const std::optional<PropertyValue::Map>& far_props) {
    const query::EdgePattern& e1 = path.segments[first].edge;
    const query::EdgePattern& e2 = path.segments[second].edge;
    const bool hops = std::any_of(path.segments.begin(), path.segments.end(),
                                  [](const query::PathSegment& s) { return s.edge.length.has_value(); });
    if (path_var || hops || bound.contains(middle) || !bound.contains(far) || middle == far ||
        (props && !props->empty()) || !target_pairs(pending, middle).empty() ||
        (current && through_variable_length(*current))) {
      return false;
    }
    auto f1 = QueryPlanner::edge_property_filter(e1, first);
    auto f2 = QueryPlanner::edge_property_filter(e2, second);
    std::optional<std::string> v1 = f1 ? std::optional<std::string>(f1->first) : e1.variable;
    std::optional<std::string> v2 = f2 ? std::optional<std::string>(f2->first) : e2.variable;
    for (const auto* v : {&v1, &v2}) {
      if (*v && (bound.contains(**v) || **v == middle)) return false;
    }
    if (v1 && v2 && *v1 == *v2) return false;
    std::vector<PhysicalTrieConstraint> constraints;
    constraints.push_back(PhysicalTrieConstraint{previous, e1.types, v1, d_first});
    constraints.push_back(PhysicalTrieConstraint{far, e2.types, v2, d_second});
    auto join = std::make_unique<TrieJoinOperator>(std::move(current), middle, std::move(constraints));
    if (!labels.empty()) join->set_target_labels(labels);
    if (relationships_may_repeat(path)) {
      join->set_track_edges(true, restart);
      restart = false;
    }
    current = std::move(join);
    if (f1) current = make_filter(std::move(current), std::move(f1->second));
    if (f2) current = make_filter(std::move(current), std::move(f2->second));
    if (!far_labels.empty() && !tested_for(far, far_labels)) {
      current = make_filter(std::move(current), node_pattern_test(far, far_labels));
    }
    if (far_props && !far_props->empty()) {
      current = make_filter(std::move(current), QueryPlanner::build_property_filter(far, *far_props));
    }
    built += 2;
    singles += 2;
    bind(middle);
    if (e1.variable) bind(*e1.variable);
    if (e2.variable) bind(*e2.variable);
    current = QueryPlanner::apply_ready_predicates(std::move(current), pending, bound);
    previous = far;
    return true;
  }

  bool is_deferred(std::size_t i) const {
    return std::find(deferred_trails.begin(), deferred_trails.end(), i) != deferred_trails.end();
  }

  // The hop as its check searches it: as written, from its written first
  // node to its second.
  void settle_later(const query::EdgePattern& edge, const std::string& walked_to,
                    const VarLengthExpandOperator::Config& walk) {
    VarLengthExpandOperator::Config twin;
    twin.input = std::make_unique<SingleRowOperator>();
    twin.source_var = backward ? walked_to : previous;
    twin.target_var = backward ? previous : walked_to;
    twin.edge_types = edge.types;
    twin.direction = edge.direction;
    twin.min_hops = walk.min_hops;
    twin.max_hops = walk.max_hops;
    twin.edge_props = walk.edge_props;
    std::string source = twin.source_var;
    std::string target = twin.target_var;
    settled.push_back(TrailCheckOperator::Hop{std::make_shared<VarLengthExpandOperator>(std::move(twin)),
                                              std::move(source), std::move(target), *walk.edge_var});
  }

  void settle_so_far() {
    TrailCheckOperator::Config check;
    check.input = std::move(current);
    const std::size_t from = settled.size() > kSettledTogether ? settled.size() - kSettledTogether : 0;
    check.hops.assign(settled.begin() + static_cast<std::ptrdiff_t>(from), settled.end());
    check.row_relationships = singles > 0;
    // A named path holds the trails as first found.
    check.rebind = !path_var;
    current = std::make_unique<TrailCheckOperator>(std::move(check));
  }

  void var_length_hop(std::size_t i, const query::EdgePattern& edge, const std::string& target,
                      const std::string& target_name, const std::vector<std::string>& labels, Direction d,
                      const std::vector<Expression>* pin_conditions, std::vector<Expression>& filters) {
    VarLengthExpandOperator::Config config;
    config.source_var = previous;
    config.target_var = target;
    config.edge_types = edge.types;
    config.direction = d;
    config.min_hops = edge.length->min.value_or(1);
    config.max_hops = edge.length->max.value_or(VarLengthExpandOperator::kUnbounded);
    config.target_labels = labels;
    config.path_var = path_var;
    config.backward = backward;
    if (edge.variable) {
      if (bound.contains(*edge.variable)) {
        std::string alias = second_binding(*edge.variable, i);
        filters.push_back(same(alias, *edge.variable));
        config.edge_var = std::move(alias);
      } else {
        config.edge_var = edge.variable;
      }
    }
    if (edge.properties) config.edge_props = sorted_pairs(*edge.properties);
    // Its trail and the path's other relationships are kept apart too.
    if (path.segments.size() > 1) {
      config.track_edges = true;
      config.reset_edges = restart;
      restart = false;
    }
    config.defer_trail = is_deferred(i);
    if (pin_conditions != nullptr && store != nullptr && planning_reads_data() && !path_var && config.min_hops <= 1) {
      config.pinned_target = pinned_node_for(target_name, labels, *pin_conditions, *store);
    }
    // A target the rows hold: answered from the nodes that reach it. (In a
    // statement that writes, what reaches it may change between rows.)
    if (target != target_name && !path_var && config.min_hops <= 1 && planning_reads_data()) {
      config.bound_target = target_name;
    }
    if (config.defer_trail && config.edge_var) settle_later(edge, target_name, config);
    config.input = std::move(current);
    current = std::make_unique<VarLengthExpandOperator>(std::move(config));
  }
};

}  // namespace

OperatorPtr start_operator(const std::string& var, const std::vector<std::string>& labels,
                           std::vector<Expression>& conditions, const graph::GraphStore& store) {
  if (auto id = find_id_predicate(var, conditions)) {
    erase_at(conditions, id->position);
    return std::make_unique<NodeByIdOperator>(std::move(id->ids), var, labels);
  }
  if (auto ix = find_index_predicate(var, labels, conditions, store)) {
    // The indexes of all the node's labels list every node it can be.
    for (std::size_t at : ix->positions()) erase_at(conditions, at);
    auto scan =
        std::make_unique<IndexScanOperator>(var, std::move(ix->labels), ix->property, ix->comparison, ix->value);
    if (ix->other_end) scan->with_other_end(ix->other_end->comparison, std::move(ix->other_end->value));
    return scan;
  }
  return std::make_unique<NodeScanOperator>(var, labels);
}

ExecResult<PathChain> QueryPlanner::build_start_anchored_chain(const query::PathPattern& path,
                                                               const std::vector<PathNodeRef>& nodes,
                                                               std::vector<Expression> conjuncts,
                                                               const graph::GraphStore& store,
                                                               std::span<const std::size_t> deferred_trails) {
  const PathNodeRef& start = nodes.front();
  if (start.properties) {
    for (Expression& e : inline_equalities(start.variable, *start.properties)) conjuncts.push_back(std::move(e));
  }

  std::vector<Expression> work = std::move(conjuncts);
  OperatorPtr start_op = start_operator(start.variable, start.labels, work, store);
  std::vector<Expression> start_conjuncts;
  std::vector<Expression> pending;
  for (Expression& c : work) {
    if (only_reads(c, start.variable)) {
      start_conjuncts.push_back(std::move(c));
    } else {
      pending.push_back(std::move(c));
    }
  }
  if (!start_conjuncts.empty()) start_op = make_filter(std::move(start_op), conjunction(std::move(start_conjuncts)));

  const bool shortest = path.path_type != query::PathType::Normal;
  if (shortest && !path.segments.empty()) {
    const query::PathSegment& last = path.segments.back();
    if (!last.node.variable) return std::unexpected(ExecutionError::planning("shortestPath target must have a variable"));
    const PathNodeRef& target = nodes.back();
    // The target side is chosen like a start; the conditions on the path
    // or on both ends are applied above the search.
    OperatorPtr target_op = shortest_path_end(target, pending, store);
    OperatorPtr op = shortest_path_search(path, start.variable, target.variable,
                                          std::make_unique<CartesianProductOperator>(std::move(start_op),
                                                                                     std::move(target_op)));
    return PathChain{std::move(op), std::move(pending)};
  }

  ChainBuilder chain{path, &store, std::move(start_op), start.variable, {}, {}, std::move(pending)};
  chain.resolve_targets = true;
  chain.check_target_props = false;
  chain.path_var = path.path_variable;
  chain.deferred_trails = deferred_trails;
  chain.bind(start.variable);
  chain.note_labels(start.variable, start.labels);
  chain.bind_node_path();
  for (std::size_t k = 0; k < path.segments.size(); ++k) {
    const PathNodeRef& target = nodes[k + 1];
    if (k + 1 < path.segments.size() &&
        chain.close_cycle(k, path.segments[k].edge.direction, k + 1,
                          reversed_direction(path.segments[k + 1].edge.direction), target.variable, target.labels,
                          target.properties, nodes[k + 2].variable, nodes[k + 2].labels, nodes[k + 2].properties)) {
      ++k;
      continue;
    }
    // A pin may come from any pending conjunct (copied: the hop changes the
    // pending list only after the expansion is built).
    const std::vector<Expression> pin = chain.pending;
    chain.hop(k, target.variable, target.labels, target.properties, path.segments[k].edge.direction, &pin);
  }
  return PathChain{std::move(chain.current), std::move(chain.pending)};
}

PathChain QueryPlanner::build_path_from_anchor(const query::PathPattern& path, const std::vector<PathNodeRef>& nodes,
                                               std::size_t anchor, std::vector<Expression> conjuncts,
                                               const graph::GraphStore& store,
                                               std::span<const std::size_t> deferred_trails) {
  const PathNodeRef& a = nodes[anchor];
  const std::vector<Expression> all_conjuncts = conjuncts;

  std::vector<Expression> start_list;
  std::vector<Expression> pending;
  if (a.properties) start_list = inline_equalities(a.variable, *a.properties);
  for (Expression& c : conjuncts) {
    if (only_reads(c, a.variable)) {
      start_list.push_back(std::move(c));
    } else {
      pending.push_back(std::move(c));
    }
  }
  OperatorPtr start_op = start_operator(a.variable, a.labels, start_list, store);
  if (!start_list.empty()) start_op = make_filter(std::move(start_op), conjunction(std::move(start_list)));

  ChainBuilder chain{path, &store, std::move(start_op), a.variable, {}, {}, std::move(pending)};
  chain.resolve_targets = true;
  chain.check_target_props = false;
  chain.deferred_trails = deferred_trails;
  chain.bind(a.variable);
  chain.note_labels(a.variable, a.labels);

  chain.backward = true;
  for (std::size_t i = anchor; i-- > 0;) {
    const PathNodeRef& target = nodes[i];
    const query::EdgePattern& edge = path.segments[i].edge;
    if (i > 0 && chain.close_cycle(i, reversed_direction(edge.direction), i - 1, path.segments[i - 1].edge.direction,
                                   target.variable, target.labels, target.properties, nodes[i - 1].variable,
                                   nodes[i - 1].labels, nodes[i - 1].properties)) {
      --i;
      continue;
    }
    // A variable-length hop walked backward may be pinned to the one node
    // its far end can be.
    std::vector<Expression> pin = all_conjuncts;
    if (edge.length && target.properties) {
      for (Expression& e : inline_equalities(target.variable, *target.properties)) pin.push_back(std::move(e));
    }
    chain.hop(i, target.variable, target.labels, target.properties, reversed_direction(edge.direction), &pin);
  }
  chain.previous = a.variable;
  chain.backward = false;
  for (std::size_t i = anchor; i < path.segments.size(); ++i) {
    const PathNodeRef& target = nodes[i + 1];
    if (i + 1 < path.segments.size() &&
        chain.close_cycle(i, path.segments[i].edge.direction, i + 1,
                          reversed_direction(path.segments[i + 1].edge.direction), target.variable, target.labels,
                          target.properties, nodes[i + 2].variable, nodes[i + 2].labels, nodes[i + 2].properties)) {
      ++i;
      continue;
    }
    chain.hop(i, target.variable, target.labels, target.properties, path.segments[i].edge.direction, nullptr);
  }
  return PathChain{std::move(chain.current), std::move(chain.pending)};
}

BoundPathChain QueryPlanner::plan_path_with_bound_start(const query::PathPattern& path, const std::string& start_var,
                                                        std::vector<Expression> conjuncts, OperatorPtr input,
                                                        const VarSet& input_bound, std::uint64_t& path_counter,
                                                        bool start_is_node, std::size_t anchor,
                                                        std::span<const std::size_t> deferred_trails,
                                                        const GraphStore* store) {
  // The chain starts at node `anchor` of the path, which the rows bind as
  // `start_var`: back to the path's first node against the arrows, then on
  // to its last.
  const query::NodePattern& start = anchor == 0 ? path.start : path.segments[anchor - 1].node;
  std::vector<Expression> handed_back;
  std::vector<Expression> pending;
  for (Expression& c : conjuncts) {
    if (only_reads(c, start_var)) {
      handed_back.push_back(std::move(c));
    } else {
      pending.push_back(std::move(c));
    }
  }

  // The start is bound by the rows, but what the pattern writes on it must
  // still hold there: a node carrying one of its labels. A row whose start
  // is null or not a node matches nothing; a hop or a named path drops it
  // itself, a lone node is tested here.
  if (!start.labels.empty() || (path.segments.empty() && !path.path_variable && !start_is_node)) {
    input = make_filter(std::move(input), node_pattern_test(start_var, start.labels));
  }
  if (start.properties && !start.properties->empty()) {
    input = make_filter(std::move(input), build_property_filter(start_var, *start.properties));
  }

  // Unnamed nodes are named in path order.
  std::vector<std::string> names(path.segments.size() + 1);
  for (std::size_t k = 0; k < names.size(); ++k) {
    const query::NodePattern& node = k == 0 ? path.start : path.segments[k - 1].node;
    if (k == anchor) {
      names[k] = start_var;
    } else if (node.variable) {
      names[k] = *node.variable;
    } else {
      names[k] = query::made_name("_anon_", path_counter);
      ++path_counter;
    }
  }

  VarSet input_made;
  for (const Name& name : input->schema().names()) {
    if (query::is_made_name(name.view())) input_made.emplace(name.view());
  }
  ChainBuilder chain{path, store, std::move(input), start_var, input_bound, {}, std::move(pending)};
  chain.made = std::move(input_made);
  chain.resolve_targets = store != nullptr;
  chain.path_var = path.path_variable;
  chain.deferred_trails = deferred_trails;
  chain.bind(start_var);
  chain.note_labels(start_var, start.labels);
  chain.bind_node_path();
  chain.backward = true;
  for (std::size_t k = anchor; k-- > 0;) {
    const query::NodePattern& node = k == 0 ? path.start : path.segments[k - 1].node;
    const query::NodePattern& far = k < 2 ? path.start : path.segments[k - 2].node;
    if (k > 0 && chain.close_cycle(k, reversed_direction(path.segments[k].edge.direction), k - 1,
                                   path.segments[k - 1].edge.direction, names[k], node.labels, node.properties,
                                   names[k - 1], far.labels, far.properties)) {
      --k;
      continue;
    }
    chain.hop(k, names[k], node.labels, node.properties, reversed_direction(path.segments[k].edge.direction), nullptr);
  }
  chain.previous = start_var;
  chain.backward = false;
  for (std::size_t k = anchor; k < path.segments.size(); ++k) {
    const query::NodePattern& node = path.segments[k].node;
    if (k + 1 < path.segments.size() &&
        chain.close_cycle(k, path.segments[k].edge.direction, k + 1,
                          reversed_direction(path.segments[k + 1].edge.direction), names[k + 1], node.labels,
                          node.properties, names[k + 2], path.segments[k + 1].node.labels,
                          path.segments[k + 1].node.properties)) {
      ++k;
      continue;
    }
    chain.hop(k, names[k + 1], node.labels, node.properties, path.segments[k].edge.direction, nullptr);
  }
  if (!chain.pending.empty()) {
    chain.current = make_filter(std::move(chain.current), conjunction(std::move(chain.pending)));
  }
  return BoundPathChain{std::move(chain.current), std::move(chain.own), std::move(handed_back)};
}

PathChain QueryPlanner::build_shortest_over_rows(const query::PathPattern& path, const std::vector<PathNodeRef>& nodes,
                                                std::vector<Expression> conjuncts, OperatorPtr input,
                                                const VarSet& input_bound, const GraphStore& store) {
  OperatorPtr current = std::move(input);
  for (const PathNodeRef* end : {&nodes.front(), &nodes.back()}) {
    std::vector<Expression> tests;
    if (input_bound.contains(end->variable)) {
      if (!end->labels.empty()) tests.push_back(node_pattern_test(end->variable, end->labels));
      if (end->properties && !end->properties->empty()) {
        tests.push_back(build_property_filter(end->variable, *end->properties));
      }
      if (!tests.empty()) current = make_filter(std::move(current), conjunction(std::move(tests)));
      continue;
    }
    // Found as a chain's start is; the conditions on the path or on both
    // ends stay with the caller.
    std::vector<Expression> probe = conjuncts;
    OperatorPtr found = shortest_path_end(*end, probe, store);
    std::erase_if(conjuncts, [&](const Expression& c) {
      return !expression_variables(c).empty() && only_reads(c, end->variable);
    });
    current = std::make_unique<CartesianProductOperator>(std::move(current), std::move(found));
  }
  OperatorPtr op = shortest_path_search(path, nodes.front().variable, nodes.back().variable, std::move(current));
  return PathChain{std::move(op), std::move(conjuncts)};
}

}  // namespace tavrisk::executor

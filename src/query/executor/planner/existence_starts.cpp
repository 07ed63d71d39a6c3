// Existence starts: which existence tests of a path's WHERE a walk from an
// indexed node answers for few nodes, what starting the path there costs,
// and the walk itself.
#include "query/parser/made_names.h"
#include "query/executor/planner/existence_starts.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "query/executor/expand/expand.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/scan/reached_nodes.h"

namespace tavrisk::executor {

using query::BinaryOp;
using query::Expression;

namespace {

bool named(const Expression::Function& f, std::string_view name) {
  return f.name.size() == name.size() && !f.distinct &&
         std::equal(f.name.begin(), f.name.end(), name.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool integer_literal(const Expression& e, std::int64_t value) {
  const auto* l = e.as<Expression::Literal>();
  return l != nullptr && l->value.is(graph::PropertyKind::Integer) && l->value.as_integer() == value;
}

// A name, a literal or a property read: nothing that can fail on a row.
bool cannot_fail(const Expression& e) {
  return e.is<Expression::Variable>() || e.is<Expression::Literal>() || e.is<Expression::Property>();
}

// The test's pattern and its own conditions (null when none).
struct TestPattern {
  const query::PathPattern* path = nullptr;
  const Expression* where = nullptr;
};

// size(comprehension) > 0, >= 1, 0 < size(...) or 1 <= size(...).
const Expression::PatternComprehension* sized_above_zero(const Expression::Binary& b) {
  const Expression* sized = nullptr;
  if ((b.op == BinaryOp::Gt && integer_literal(*b.right, 0)) || (b.op == BinaryOp::Ge && integer_literal(*b.right, 1))) {
    sized = b.left.get();
  } else if ((b.op == BinaryOp::Lt && integer_literal(*b.left, 0)) ||
             (b.op == BinaryOp::Le && integer_literal(*b.left, 1))) {
    sized = b.right.get();
  }
  const auto* f = sized != nullptr ? sized->as<Expression::Function>() : nullptr;
  if (f == nullptr || !named(*f, "size") || f->args.size() != 1) return nullptr;
  return f->args.front().as<Expression::PatternComprehension>();
}

std::optional<TestPattern> existence_test(const Expression& conjunct) {
  const Expression* e = &conjunct;
  if (const auto* f = e->as<Expression::Function>(); f != nullptr && named(*f, "exists") && f->args.size() == 1) {
    e = &f->args.front();
  }
  const query::Pattern* pattern = nullptr;
  TestPattern out;
  if (const auto* x = e->as<Expression::ExistsSubquery>()) {
    pattern = &x->pattern;
    if (x->where_clause) out.where = &x->where_clause->predicate;
  } else if (const auto* b = e->as<Expression::Binary>(); b != nullptr && b->left && b->right) {
    const auto* c = sized_above_zero(*b);
    // Its projection is evaluated for each match found; one that cannot
    // fail makes the list empty exactly when nothing matches.
    if (c == nullptr || !c->projection || !cannot_fail(*c->projection)) return std::nullopt;
    pattern = &c->pattern;
    out.where = c->filter.get();
  }
  if (pattern == nullptr || pattern->paths.size() != 1) return std::nullopt;
  const query::PathPattern& path = pattern->paths.front();
  if (path.path_type != query::PathType::Normal || path.path_variable || path.segments.empty()) return std::nullopt;
  auto literal_only = [](const auto& part) { return !part.property_exprs; };
  if (!literal_only(path.start)) return std::nullopt;
  for (const query::PathSegment& seg : path.segments) {
    if (seg.edge.length || !literal_only(seg.edge) || !literal_only(seg.node)) return std::nullopt;
  }
  if (out.where != nullptr) {
    // Conditions that cannot fail: the walk skips matches the test would
    // have evaluated them on.
    for (const Expression& c : flatten_and_predicates(*out.where)) {
      const auto* b = c.as<Expression::Binary>();
      if (b == nullptr || !b->left || !b->right || !query::is_comparison(b->op) || !cannot_fail(*b->left) ||
          !cannot_fail(*b->right)) {
        return std::nullopt;
      }
    }
  }
  out.path = &path;
  return out;
}

const query::NodePattern& pattern_node(const query::PathPattern& path, std::size_t k) {
  return k == 0 ? path.start : path.segments[k - 1].node;
}

// The walk's name of the test's node k: its own (local to the test), or a
// made-up one.
std::string walk_name(const query::PathPattern& path, std::size_t k) {
  const query::NodePattern& node = pattern_node(path, k);
  return node.variable ? *node.variable : query::made_name("__reach_", k);
}

// What a lookup of the test's node k can use: its inline equalities and the
// test's equalities on it alone, by the rules under which the index finds
// every node the test's own equality accepts (ranges and other comparisons
// are left to the test).
std::vector<Expression> lookup_conditions(const TestPattern& test, std::size_t k, const std::string& name) {
  const query::NodePattern& node = pattern_node(*test.path, k);
  std::vector<Expression> out;
  if (node.properties) out = inline_equalities(name, *node.properties);
  if (test.where != nullptr && node.variable) {
    for (Expression& c : flatten_and_predicates(*test.where)) {
      const auto* b = c.as<Expression::Binary>();
      if (b->op != BinaryOp::Eq) continue;
      const VarSet vars = expression_variables(c);
      if (vars.size() == 1 && vars.contains(name)) out.push_back(std::move(c));
    }
  }
  return out;
}

bool looked_up(const std::string& name, const std::vector<std::string>& labels,
               const std::vector<Expression>& conditions, const graph::GraphStore& store) {
  if (find_id_predicate(name, conditions)) return true;
  const auto ix = find_index_predicate(name, labels, conditions, store);
  return ix && (ix->comparison == BinaryOp::Eq || ix->comparison == BinaryOp::In);
}

// The test's node that the path's node is (the one name the test reads
// from the row, written once in its pattern), if any.
std::optional<std::size_t> outer_node(const TestPattern& test, const std::string& var) {
  std::optional<std::size_t> at;
  const query::PathPattern& path = *test.path;
  for (std::size_t k = 0; k <= path.segments.size(); ++k) {
    if (pattern_node(path, k).variable != var) continue;
    if (at) return std::nullopt;
    at = k;
  }
  for (const query::PathSegment& seg : path.segments) {
    if (seg.edge.variable == var) return std::nullopt;
  }
  return at;
}

// The hops from the test's node `from` to its node `to`: (segment, whether
// walked as written).
std::vector<std::pair<std::size_t, bool>> hops_between(std::size_t from, std::size_t to) {
  std::vector<std::pair<std::size_t, bool>> out;
  if (from > to) {
    for (std::size_t j = from; j-- > to;) out.emplace_back(j, false);
  } else {
    for (std::size_t j = from; j < to; ++j) out.emplace_back(j, true);
  }
  return out;
}

PathNodeRef node_ref_of(const query::PathPattern& path, std::size_t k, std::string name) {
  const query::NodePattern& node = pattern_node(path, k);
  return PathNodeRef{std::move(name), node.labels, node.properties};
}

struct WalkChoice {
  std::size_t from = 0;  // the looked-up node of the test
  std::size_t to = 0;    // the test's node the path's node is
  double rows = kNoEstimate;
  double cost = kNoEstimate;
};

// The cheapest looked-up node of the test to walk from; `outer` is the
// path's node the walk reaches (its labels there count for the estimates).
std::optional<WalkChoice> cheapest_walk(const TestPattern& test, std::size_t to, const PathNodeRef& outer,
                                        const graph::GraphStore& store) {
  const query::PathPattern& path = *test.path;
  std::optional<WalkChoice> best;
  for (std::size_t k = 0; k <= path.segments.size(); ++k) {
    if (k == to) continue;
    const std::string name = walk_name(path, k);
    const PathNodeRef ref = node_ref_of(path, k, name);
    const std::vector<Expression> conditions = lookup_conditions(test, k, name);
    if (!looked_up(name, ref.labels, conditions, store)) continue;
    const EstimatePair found = anchor_cardinality(ref, conditions, store);
    WalkChoice choice{k, to, found.emitted, found.scan};
    std::size_t at = k;
    for (const auto& [j, forward] : hops_between(k, to)) {
      const PathNodeRef here = node_ref_of(path, at, walk_name(path, at));
      choice.rows *= segment_fanout(path.segments[j].edge, forward, here, store);
      choice.cost += choice.rows;
      at = forward ? j + 1 : j;
    }
    // Each node reached is tested, which walks back at least one hop.
    const auto back = hops_between(to, k).front();
    PathNodeRef reached = node_ref_of(path, to, walk_name(path, to));
    if (reached.labels.empty()) reached.labels = outer.labels;
    choice.cost += choice.rows * segment_fanout(path.segments[back.first].edge, back.second, reached, store);
    if (std::isfinite(choice.cost) && (!best || choice.cost < best->cost)) best = choice;
  }
  return best;
}

}  // namespace

std::optional<ExistenceStart> cheaper_existence_start(const query::PathPattern& path,
                                                      const std::vector<PathNodeRef>& nodes,
                                                      const std::vector<Expression>& conjuncts,
                                                      const PathEstimates& estimates, double best,
                                                      const VarSet& bound, const graph::GraphStore& store) {
  std::optional<ExistenceStart> out;
  for (std::size_t c = 0; c < conjuncts.size(); ++c) {
    const auto test = existence_test(conjuncts[c]);
    if (!test) continue;
    const VarSet reads = expression_variables(conjuncts[c]);
    if (reads.size() != 1) continue;
    const std::string& var = *reads.begin();
    if (bound.contains(var)) continue;
    // The path's node of that name, written with it.
    std::optional<std::size_t> node;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].variable == var && pattern_node(path, i).variable) node = i;
    }
    if (!node) continue;
    const auto to = outer_node(*test, var);
    if (!to) continue;
    const auto walk = cheapest_walk(*test, *to, nodes[*node], store);
    if (!walk) continue;
    PathEstimates from_reached = estimates;
    const double rows = std::max(std::min(walk->rows, estimates.nodes[*node].emitted), 1.0);
    from_reached.nodes[*node] = EstimatePair{rows, rows};
    const double cost = walk->cost + path_cost(*node, from_reached);
    if (!std::isfinite(cost) || cost >= best || (out && cost >= out->cost)) continue;
    out = ExistenceStart{*node, c, walk->from, walk->to, rows, cost};
  }
  return out;
}

OperatorPtr existence_walk(const ExistenceStart& start, const std::vector<PathNodeRef>& nodes,
                           const std::vector<Expression>& conjuncts, const graph::GraphStore& store) {
  // The test is read from the conjunct alone, so it is found again; the
  // choice of its walk is the one made (the store's figures may have moved
  // since).
  const TestPattern test = *existence_test(conjuncts[start.conjunct]);
  const std::string& var = nodes[start.node].variable;
  const query::PathPattern& path = *test.path;
  const WalkChoice walk{start.from, start.to};
  const std::string from = walk_name(path, walk.from);
  // Only the lookup narrows the walk's first node: the index finds every
  // node the test's equality accepts, and the test itself runs on each node
  // reached.
  std::vector<Expression> conditions = lookup_conditions(test, walk.from, from);
  OperatorPtr op = start_operator(from, pattern_node(path, walk.from).labels, conditions, store);
  std::string previous = from;
  for (const auto& [j, forward] : hops_between(walk.from, walk.to)) {
    const std::size_t next = forward ? j + 1 : j;
    std::string target = next == walk.to ? var : walk_name(path, next);
    const query::EdgePattern& edge = path.segments[j].edge;
    auto expand = std::make_unique<ExpandOperator>(std::move(op), previous, target, std::nullopt, edge.types,
                                                   forward ? edge.direction : reversed_direction(edge.direction));
    const auto& labels = pattern_node(path, next).labels;
    if (!labels.empty()) expand->set_target_labels(labels);
    op = std::move(expand);
    previous = std::move(target);
  }
  return std::make_unique<ReachedNodesOperator>(std::move(op), var);
}

}  // namespace tavrisk::executor

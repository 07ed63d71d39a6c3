// Anchor scoring: estimates from the store's statistics and catalog, and
// the predicate finders that let a path start at a lookup by id or an index.
#include "query/executor/planner/anchor_scoring.h"

#include "query/parser/strict_condition.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>

#include "graph/model/node.h"
#include "query/executor/eval/in_list_set.h"
#include "query/executor/filter/filter_eval.h"
#include "query/executor/operator/any_label.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/scan/store_access.h"

namespace tavrisk::executor {

using graph::PropertyKind;
using graph::PropertyValue;
using query::BinaryOp;
using query::Expression;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// id(var): a call named "id" in any letter case whose one argument is the variable.
bool is_id_call(const Expression& e, std::string_view var) {
  const auto* f = e.as<Expression::Function>();
  if (f == nullptr || !iequals(f->name, "id") || f->args.size() != 1 || f->distinct) return false;
  const auto* v = f->args[0].as<Expression::Variable>();
  return v != nullptr && v->name == var;
}

std::optional<std::vector<graph::NodeId>> ids_of(BinaryOp op, const PropertyValue& literal) {
  if (op == BinaryOp::Eq) {
    if (!literal.is(PropertyKind::Integer) || literal.as_integer() < 0) return std::nullopt;
    return std::vector<graph::NodeId>{graph::NodeId(static_cast<std::uint64_t>(literal.as_integer()))};
  }
  if (op == BinaryOp::In) {
    if (!literal.is(PropertyKind::Array) || literal.as_array().empty()) return std::nullopt;
    std::vector<graph::NodeId> ids;
    ids.reserve(literal.as_array().size());
    for (const PropertyValue& item : literal.as_array()) {
      if (!item.is(PropertyKind::Integer) || item.as_integer() < 0) return std::nullopt;
      const graph::NodeId id(static_cast<std::uint64_t>(item.as_integer()));
      // A node listed twice is still one node (the list is short: a scan of
      // what is kept so far costs less than a set).
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
  }
  return std::nullopt;
}

bool is_index_comparison(BinaryOp op) { return query::is_comparison(op) && op != BinaryOp::Ne; }

// An item an index probe finds exactly what IN accepts for: a scalar (or a
// null, which finds nothing). Integers from 2^53 on are left out: IN counts
// two of them equal when their floats are, which no key lookup reproduces.
bool probe_item(const PropertyValue& item) {
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  switch (item.kind()) {
    case PropertyKind::Null:
    case PropertyKind::String:
    case PropertyKind::Boolean:
    case PropertyKind::Float:
    case PropertyKind::DateTime:
    case PropertyKind::Duration:
      return true;
    case PropertyKind::Integer:
      return item.as_integer() > -kExact && item.as_integer() < kExact;
    default:
      return false;
  }
}


// var.p <op> literal in either order: (property name, comparison as if the
// property stood left, literal).
struct PropertyComparison {
  const std::string* property;
  BinaryOp op;
  const PropertyValue* value;
};

std::optional<PropertyComparison> property_comparison(const Expression& e, std::string_view var) {
  const auto* b = e.as<Expression::Binary>();
  if (b == nullptr || !b->left || !b->right) return std::nullopt;
  const auto* lp = b->left->as<Expression::Property>();
  const auto* rl = b->right->as<Expression::Literal>();
  if (lp != nullptr && rl != nullptr && lp->variable == var) return PropertyComparison{&lp->property, b->op, &rl->value};
  const auto* ll = b->left->as<Expression::Literal>();
  const auto* rp = b->right->as<Expression::Property>();
  if (ll != nullptr && rp != nullptr && rp->variable == var) {
    return PropertyComparison{&rp->property, query::turned_round(b->op), &ll->value};
  }
  return std::nullopt;
}

// var.p IN [literal list] (the property on the left; `list IN var.p` asks
// something else) whose items an index answers exactly.
std::optional<PropertyComparison> property_in_list(const Expression& e, std::string_view var) {
  const auto* b = e.as<Expression::Binary>();
  if (b == nullptr || b->op != BinaryOp::In || !b->left || !b->right) return std::nullopt;
  const auto* p = b->left->as<Expression::Property>();
  const auto* l = b->right->as<Expression::Literal>();
  if (p == nullptr || l == nullptr || p->variable != var || !l->value.is(PropertyKind::Array)) return std::nullopt;
  return PropertyComparison{&p->property, BinaryOp::In, &l->value};
}

// f(var.p, ...) = value, the call on either side and the value reading no
// variable (a literal, or what a parameter or a function of literals
// became): the property the call reads first, whose one value it stands for.
const std::string* called_property_equality(const Expression& e, std::string_view var) {
  const auto* b = e.as<Expression::Binary>();
  if (b == nullptr || b->op != BinaryOp::Eq || !b->left || !b->right) return nullptr;
  for (const auto& [side, other] : {std::pair{&*b->left, &*b->right}, std::pair{&*b->right, &*b->left}}) {
    const auto* f = side->as<Expression::Function>();
    if (f == nullptr || f->args.empty() || f->distinct) continue;
    const auto* p = f->args.front().as<Expression::Property>();
    if (p == nullptr || p->variable != var) continue;
    const VarSet read = expression_variables(*side);
    if (read.size() != 1 || !expression_variables(*other).empty()) continue;
    return &p->property;
  }
  return nullptr;
}

bool probe_list(const PropertyValue& list) {
  return std::all_of(list.as_array().begin(), list.as_array().end(), probe_item);
}

// min and max that ignore a NaN operand.
double min_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}
double max_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

double one_way(const query::EdgePattern& edge, bool forward, const PathNodeRef& x, const graph::GraphStore& store) {
  if (edge.types.empty()) return std::max(planner_store::total_edge_count(store), 1.0);
  double sum = 0.0;
  for (const std::string& type : edge.types) {
    if (!x.labels.empty()) {
      sum += forward ? store.catalog().estimate_expand_out(x.labels.front(), type)
                     : store.catalog().estimate_expand_in(x.labels.front(), type);
    } else {
      sum += planner_store::edge_count_of_type(store, type);
    }
  }
  return std::max(sum, 0.01);
}

// The rows an index gives for label.property = value: its exact count under
// that key, else the statistics' estimate (at least one row).
double equality_rows(const std::string& label, const std::string& property, const PropertyValue& value,
                     const graph::GraphStore& store) {
  if (auto count = planner_store::indexed_equality_count(store, label, property, value)) {
    return static_cast<double>(*count);
  }
  const double n = planner_store::estimate_label_scan(store, label);
  return max_nan(n * planner_store::estimate_equality_selectivity(store, label, property, value), 1.0);
}

// The rows the index of `label` gives for the match.
double index_rows(const IndexMatch& ix, const std::string& label, const graph::GraphStore& store) {
  if (ix.comparison == BinaryOp::In) {
    // One probe per distinct item: the rows are the sum of theirs.
    double rows = 0.0;
    const InListSet items(ix.value);
    for (const PropertyValue* item : items.distinct_items()) rows += equality_rows(label, ix.property, *item, store);
    return rows;
  }
  if (ix.comparison == BinaryOp::Eq) {
    if (auto count = planner_store::indexed_equality_count(store, label, ix.property, ix.value)) {
      return static_cast<double>(*count);
    }
  }
  const double n = planner_store::estimate_label_scan(store, label);
  // A range closed at both ends keeps a window of the keys.
  const double selectivity = ix.comparison == BinaryOp::Eq
                                 ? planner_store::estimate_equality_selectivity(store, label, ix.property, ix.value)
                             : ix.other_end ? kWindowSelectivity
                                            : kRangeSelectivity;
  return max_nan(n * selectivity, 1.0);
}

bool is_range(BinaryOp op) {
  return op == BinaryOp::Lt || op == BinaryOp::Le || op == BinaryOp::Gt || op == BinaryOp::Ge;
}

bool is_lower(BinaryOp op) { return op == BinaryOp::Gt || op == BinaryOp::Ge; }

// The first comparison of the same property with a literal that bounds it
// from the other side than `first` (the conjunct at `at`).
std::optional<IndexMatch::OtherEnd> other_end_of(const std::vector<Expression>& conjuncts, std::size_t at,
                                                 std::string_view var, const PropertyComparison& first) {
  for (std::size_t j = 0; j < conjuncts.size(); ++j) {
    if (j == at) continue;
    const auto cmp = property_comparison(conjuncts[j], var);
    if (!cmp || !is_range(cmp->op) || *cmp->property != *first.property || is_lower(cmp->op) == is_lower(first.op)) {
      continue;
    }
    return IndexMatch::OtherEnd{j, cmp->op, *cmp->value};
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::size_t> IndexMatch::positions() const {
  std::vector<std::size_t> out{position};
  if (other_end) out.push_back(other_end->position);
  std::sort(out.begin(), out.end(), std::greater<>());
  return out;
}

bool plain_equality_agrees(const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyKind::String:
      return !iequals(value.as_string(), "true") && !iequals(value.as_string(), "false");
    case PropertyKind::Array:
    case PropertyKind::Map:
    case PropertyKind::Vector:
    case PropertyKind::Duration:
      return true;
    default:
      return false;
  }
}

std::optional<IdMatch> find_id_predicate(std::string_view var, const std::vector<Expression>& conjuncts) {
  for (std::size_t i = 0; i < conjuncts.size(); ++i) {
    const auto* b = conjuncts[i].as<Expression::Binary>();
    if (b == nullptr || !b->left || !b->right) continue;
    const PropertyValue* literal = nullptr;
    if (is_id_call(*b->left, var)) {
      if (const auto* l = b->right->as<Expression::Literal>()) literal = &l->value;
    } else if (b->op == BinaryOp::Eq && is_id_call(*b->right, var)) {
      // Only equality reads the same both ways round; `list IN id(n)` is not
      // a lookup.
      if (const auto* l = b->left->as<Expression::Literal>()) literal = &l->value;
    }
    if (literal == nullptr) continue;
    if (auto ids = ids_of(b->op, *literal)) return IdMatch{i, std::move(*ids)};
  }
  return std::nullopt;
}

std::optional<IndexMatch> find_index_predicate(std::string_view var, const std::vector<std::string>& labels,
                                               const std::vector<Expression>& conjuncts,
                                               const graph::GraphStore& store) {
  if (labels.empty()) return std::nullopt;
  for (std::size_t i = 0; i < conjuncts.size(); ++i) {
    auto cmp = property_comparison(conjuncts[i], var);
    if (!cmp || !is_index_comparison(cmp->op)) {
      cmp = property_in_list(conjuncts[i], var);
      if (!cmp || !probe_list(*cmp->value)) continue;
    }
    if (planner_store::has_index_for_each(store, labels, *cmp->property)) {
      IndexMatch match{labels, *cmp->property, i, cmp->op, *cmp->value, std::nullopt};
      if (is_range(cmp->op)) match.other_end = other_end_of(conjuncts, i, var, *cmp);
      return match;
    }
  }
  return std::nullopt;
}

EstimatePair anchor_cardinality(const PathNodeRef& node, const std::vector<Expression>& conjuncts,
                                const graph::GraphStore& store) {
  // The inline equalities come before the conjuncts; the conjuncts are
  // searched where they are, not copied.
  std::vector<Expression> inline_conditions;
  if (node.properties) inline_conditions = inline_equalities(node.variable, *node.properties);

  auto id = find_id_predicate(node.variable, inline_conditions);
  if (!id) id = find_id_predicate(node.variable, conjuncts);
  if (id) {
    const double n = static_cast<double>(id->ids.size());
    return {n, n};
  }
  auto ix = find_index_predicate(node.variable, node.labels, inline_conditions, store);
  if (!ix) ix = find_index_predicate(node.variable, node.labels, conjuncts, store);
  if (ix) {
    // Each label's index is read: the rows are the sum of theirs.
    double rows = 0.0;
    for (const std::string& label : ix->labels) rows += index_rows(*ix, label, store);
    return {rows, rows};
  }
  if (node.labels.empty()) return {};

  // The nodes of any of the labels; the selectivities are the first label's.
  const std::string& label = node.labels.front();
  double scan = 0.0;
  for (const std::string& l : node.labels) scan += planner_store::estimate_label_scan(store, l);
  double emitted = scan;
  if (node.properties) {
    for (const auto& [key, value] : *node.properties) {
      emitted *= planner_store::estimate_equality_selectivity(store, label, key, value);
    }
  }
  for (const Expression& written : conjuncts) {
    // A WITH's condition moved here keeps fewer rows than the same test
    // coercing, so it narrows at least as much.
    const Expression* strict = query::strict_condition_of(written);
    const Expression& c = strict != nullptr ? *strict : written;
    const auto cmp = property_comparison(c, node.variable);
    if (cmp && cmp->op == BinaryOp::Eq) {
      emitted *= planner_store::estimate_equality_selectivity(store, label, *cmp->property, *cmp->value);
    } else if (const auto in = property_in_list(c, node.variable)) {
      // As selective as one equality per distinct item, at most every node.
      double selectivity = 0.0;
      const InListSet items(*in->value);
      for (const PropertyValue* item : items.distinct_items()) {
        selectivity += planner_store::estimate_equality_selectivity(store, label, *in->property, *item);
      }
      emitted *= std::min(selectivity, 1.0);
    } else if (const std::string* called = called_property_equality(c, node.variable)) {
      // As selective as one value of the property it reads (no value of
      // it is known: the statistics' share of a value outside the most
      // common ones).
      emitted *= planner_store::estimate_equality_selectivity(store, label, *called, PropertyValue());
    }
  }
  return {scan, max_nan(emitted, 1.0)};
}

double segment_fanout(const query::EdgePattern& edge, bool x_is_left, const PathNodeRef& x,
                      const graph::GraphStore& store) {
  double f;
  if (edge.direction == query::Direction::Both) {
    f = one_way(edge, true, x, store) + one_way(edge, false, x, store);
  } else {
    // The arrow leaves x when it points right and x is on the left, or
    // points left and x is on the right.
    const bool leaves_x = (edge.direction == query::Direction::Outgoing) == x_is_left;
    f = one_way(edge, leaves_x, x, store);
  }
  if (!edge.length) return f;
  std::uint64_t h = 3;
  if (edge.length->max) h = std::clamp<std::uint64_t>(*edge.length->max, 1, 6);
  double sum = 0.0;
  double power = 1.0;
  for (std::uint64_t k = 0; k < h; ++k) {
    power *= f;
    sum += power;
  }
  return min_nan(sum, kMaxVarLengthFanout);
}

namespace {

// The one node a path node's own equalities fix (by id, or by an index that
// holds exactly one node under the value), if any.
std::optional<graph::NodeId> fixed_node(const PathNodeRef& node, const std::vector<Expression>& conjuncts,
                                        const graph::GraphStore& store) {
  std::vector<Expression> conditions;
  if (node.properties) conditions = inline_equalities(node.variable, *node.properties);
  conditions.insert(conditions.end(), conjuncts.begin(), conjuncts.end());
  return pinned_node_for(node.variable, node.labels, conditions, store);
}

// The relationships one single typed step over `edge` follows from the node
// itself: its own degree, as the store counts it.
std::optional<double> own_fanout(const query::EdgePattern& edge, bool x_is_left, graph::NodeId x,
                                 const graph::GraphStore& store) {
  if (edge.length || edge.types.empty()) return std::nullopt;
  auto one_way_of = [&](bool forward) {
    std::uint64_t sum = 0;
    for (const std::string& type : edge.types) {
      sum += forward ? store.outgoing_degree_for_type(x, type) : store.incoming_degree_for_type(x, type);
    }
    return static_cast<double>(sum);
  };
  double f;
  if (edge.direction == query::Direction::Both) {
    f = one_way_of(true) + one_way_of(false);
  } else {
    f = one_way_of((edge.direction == query::Direction::Outgoing) == x_is_left);
  }
  return std::max(f, 0.01);
}

}  // namespace

PathEstimates path_estimates(const query::PathPattern& path, const std::vector<PathNodeRef>& nodes,
                             const std::vector<Expression>& conjuncts, const graph::GraphStore& store) {
  PathEstimates out;
  out.nodes.reserve(nodes.size());
  for (const PathNodeRef& node : nodes) out.nodes.push_back(anchor_cardinality(node, conjuncts, store));
  const std::size_t m = path.segments.size();
  out.rightward.reserve(m);
  out.leftward.reserve(m);
  for (std::size_t j = 0; j < m; ++j) {
    const auto& edge = path.segments[j].edge;
    out.rightward.push_back(segment_fanout(edge, true, nodes[j], store));
    out.leftward.push_back(segment_fanout(edge, false, nodes[j + 1], store));
  }
  return out;
}

bool use_own_fanouts(PathEstimates& estimates, const query::PathPattern& path, const std::vector<PathNodeRef>& nodes,
                     const std::vector<Expression>& conjuncts, const graph::GraphStore& store) {
  const std::size_t m = path.segments.size();
  bool used = false;
  for (std::size_t k = 0; k < nodes.size() && m > 0; ++k) {
    if (estimates.nodes[k].emitted > 1.0) continue;
    const auto id = fixed_node(nodes[k], conjuncts, store);
    if (!id) continue;
    used = true;
    if (k < m) {
      if (auto f = own_fanout(path.segments[k].edge, true, *id, store)) estimates.rightward[k] = *f;
    }
    if (k > 0) {
      if (auto f = own_fanout(path.segments[k - 1].edge, false, *id, store)) estimates.leftward[k - 1] = *f;
    }
  }
  return used;
}

namespace {

// The walks of a path from node `candidate`: back to its first node, then
// from the candidate on to its last, each step's rows capped by what the
// node reached can give back. `cost` is the scan plus every step's rows
// (no estimate once it is no longer finite); `back` and `forth` the rows at
// the end of each walk.
struct PathWalk {
  double cost = kNoEstimate;
  // The rows of every step before the caps: the relationships the walk
  // reads.
  double work = kNoEstimate;
  double back = kNoEstimate;
  double forth = kNoEstimate;
};

PathWalk walk_path(std::size_t candidate, const PathEstimates& e) {
  PathWalk out;
  const EstimatePair start = e.nodes[candidate];
  double cost = start.scan;
  double work = start.scan;
  const std::size_t m = e.rightward.size();
  auto step = [&](double rows, double fanout, const EstimatePair& here, double back_fanout) {
    rows *= fanout;
    work += rows;
    if (here.emitted != kNoEstimate) rows = max_nan(min_nan(rows, here.emitted * back_fanout), 1.0);
    cost += rows;
    return rows;
  };
  double rows = start.emitted;
  for (std::size_t j = candidate; j-- > 0;) rows = step(rows, e.leftward[j], e.nodes[j], e.rightward[j]);
  out.back = rows;
  rows = start.emitted;
  for (std::size_t j = candidate; j < m; ++j) rows = step(rows, e.rightward[j], e.nodes[j + 1], e.leftward[j]);
  out.forth = rows;
  out.cost = std::isfinite(cost) ? cost : kNoEstimate;
  out.work = std::isfinite(work) ? work : kNoEstimate;
  return out;
}

}  // namespace

double path_cost(std::size_t candidate, const PathEstimates& e) {
  if (e.nodes[candidate].scan == kNoEstimate) return kNoEstimate;
  return walk_path(candidate, e).cost;
}

double path_work(std::size_t candidate, const PathEstimates& e) {
  if (e.nodes[candidate].scan == kNoEstimate) return kNoEstimate;
  return walk_path(candidate, e).work;
}

bool cheaper_anchor(double cost, double work, double best_cost, double best_work) {
  if (cost == kNoEstimate) return false;
  // Figures that differ only by rounding are equal; of equal starts the
  // earlier stays.
  auto below = [](double a, double b) { return a < b - 1e-9 * std::max(std::abs(a), std::abs(b)); };
  if (below(cost, best_cost)) return true;
  return !below(best_cost, cost) && below(work, best_work);
}

double path_rows(std::size_t candidate, const PathEstimates& e) {
  const double emitted = e.nodes[candidate].emitted;
  if (emitted == kNoEstimate) return kNoEstimate;
  const PathWalk walk = walk_path(candidate, e);
  // Both walks start from the anchor's rows.
  const double rows = emitted > 0.0 ? walk.back * (walk.forth / emitted) : 0.0;
  return std::isfinite(rows) ? rows : kNoEstimate;
}

double path_cost(std::size_t candidate, const query::PathPattern& path, const std::vector<PathNodeRef>& nodes,
                 const std::vector<Expression>& conjuncts, const graph::GraphStore& store) {
  return path_cost(candidate, path_estimates(path, nodes, conjuncts, store));
}

std::optional<graph::NodeId> pinned_node_for(std::string_view var, const std::vector<std::string>& labels,
                                             const std::vector<Expression>& conjuncts,
                                             const graph::GraphStore& store) {
  if (auto id = find_id_predicate(var, conjuncts)) {
    if (id->ids.size() == 1) return id->ids.front();
    return std::nullopt;
  }
  for (const Expression& c : conjuncts) {
    const auto cmp = property_comparison(c, var);
    if (!cmp || cmp->op != BinaryOp::Eq) continue;
    // The node's own labels, of which it carries any: only the indexes of
    // all of them hold every node the equality can accept.
    auto ids = planner_store::indexed_equal_ids(store, labels, *cmp->property, *cmp->value);
    if (!ids || ids->empty()) continue;
    if (ids->size() == 1) return ids->front();
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<graph::NodeIdSet> resolve_candidate_targets(
    const std::vector<std::pair<std::string, PropertyValue>>& pairs, const std::vector<std::string>& labels,
    const graph::GraphStore& store, std::size_t scan_limit) {
  if (pairs.empty() || labels.empty()) return std::nullopt;
  const auto& [property, value] = pairs.front();
  // The indexes of all the target's labels hold every node that can pass,
  // so their answer is complete, empty or not.
  if (auto ids = planner_store::indexed_equal_ids(store, labels, property, value)) {
    return graph::NodeIdSet(ids->begin(), ids->end());
  }
  // The labels' sizes first: large labels are not listed at all.
  AnyLabel any;
  any.resolve(labels, store);
  std::uint64_t size = 0;
  for (const graph::LabelMembers* members : any.sets()) size += members->size();
  if (size > scan_limit) return std::nullopt;
  // Read as a filter reads a property: the column first, then the node's
  // own map.
  const graph::storage::Column* column = store.node_columns().column(property);
  graph::NodeIdSet out;
  for (const graph::LabelMembers* members : any.sets()) {
    for (graph::NodeId id : *members) {
      const graph::Node* node = store.get_node(id);
      if (node == nullptr) continue;
      if (column != nullptr && column->has(id.value)) {
        if (coerced_eq(column->get(id.value), value)) out.insert(id);
        continue;
      }
      auto it = node->properties.find(property);
      if (it != node->properties.end() && coerced_eq(it->second, value)) out.insert(id);
    }
  }
  return out;
}

}  // namespace tavrisk::executor

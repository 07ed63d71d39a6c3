#include "query/parser/made_names.h"
#include "query/executor/planner/index_probe.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "query/executor/filter/relationship_uniqueness.h"
#include "query/executor/planner/anchor_scoring.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/scan/index_lookup.h"
#include "query/executor/scan/node_list_lookup.h"
#include "query/executor/scan/store_access.h"

namespace tavrisk::executor {

using query::BinaryOp;
using query::Expression;

namespace {

// `var.property = value` (either side) with an index on the node's label
// and that property, the value reading only names bound before the clause;
// else a range `var.property < value` (any of < <= > >=, either side) with
// perhaps its other end, at least one end reading such a name (a range of
// literals alone is the index scan's). Between the two, a list reading
// only such names names the nodes to start from: `var.property IN list` is
// looked up in the index item by item, `var IN list` and `id(var) IN list`
// take the list's nodes or identifiers (NodeListLookup); the condition
// stays above the lookup to decide. A node written with several labels
// matches any of them, which one index's nodes do not cover: it is not
// looked up in an index.
struct Probe {
  enum class Kind : std::uint8_t { Index, Nodes, Ids };
  std::size_t conjunct;
  std::string label;
  std::string property;
  const Expression* value;
  BinaryOp op = BinaryOp::Eq;  // property <op> value; In: the value is a list
  struct OtherEnd {
    std::size_t conjunct;
    BinaryOp op;
    const Expression* value;
  };
  std::optional<OtherEnd> other_end;
  Kind kind = Kind::Index;
  // The list `value` points to when the conjunct does not hold it as
  // written (`e IN [var.property]` is looked up as `var.property IN [e]`).
  std::shared_ptr<const Expression> made;
};

// id(var), the name in any letter case.
bool is_id_of(const Expression& e, const std::string& var) {
  const auto* f = e.as<Expression::Function>();
  if (f == nullptr || f->distinct || f->args.size() != 1 || f->name.size() != 2) return false;
  const auto* v = f->args.front().as<Expression::Variable>();
  return v != nullptr && v->name == var && (f->name[0] | 0x20) == 'i' && (f->name[1] | 0x20) == 'd';
}

bool is_range(BinaryOp op) {
  return op == BinaryOp::Lt || op == BinaryOp::Le || op == BinaryOp::Gt || op == BinaryOp::Ge;
}
bool is_lower(BinaryOp op) { return op == BinaryOp::Gt || op == BinaryOp::Ge; }

// `var.<property> <op> value` as the conjunct says it, the property turned
// to the left; the value reads only names of `bound`.
struct Compared {
  const std::string* property;
  BinaryOp op;
  const Expression* value;
};
std::optional<Compared> compared(const Expression& conjunct, const std::string& var, const VarSet& bound) {
  const auto* b = conjunct.as<Expression::Binary>();
  if (b == nullptr || !b->left || !b->right || (b->op != BinaryOp::Eq && !is_range(b->op))) return std::nullopt;
  for (const auto& [side, other, left] :
       {std::tuple{&*b->left, &*b->right, true}, std::tuple{&*b->right, &*b->left, false}}) {
    const auto* p = side->as<Expression::Property>();
    if (p == nullptr || p->variable != var) continue;
    if (!all_in(expression_variables(*other), bound)) continue;
    return Compared{&p->property, left ? b->op : query::turned_round(b->op), other};
  }
  return std::nullopt;
}

std::optional<Probe> find_probe(const query::NodePattern& node, const std::vector<Expression>& conjuncts,
                                const std::vector<bool>& used, const VarSet& bound, const graph::GraphStore& store) {
  if (!node.variable) return std::nullopt;
  const std::string& var = *node.variable;
  // A condition that must choose among a hop's trails is tested on them,
  // never spent as a key the rows' one trail fixes.
  auto skip = [&](std::size_t i) { return used[i] || trail_need_for(conjuncts[i]) != nullptr; };
  const bool indexed = node.labels.size() == 1;
  static const std::string kNone;
  const std::string& label = indexed ? node.labels.front() : kNone;
  for (std::size_t i = 0; indexed && i < conjuncts.size(); ++i) {
    if (skip(i)) continue;
    const auto c = compared(conjuncts[i], var, bound);
    if (c && c->op == BinaryOp::Eq && planner_store::has_index(store, label, *c->property)) {
      return Probe{i, label, *c->property, c->value};
    }
  }
  // A range's or a list's nodes are read row by row as the rows are reached
  // (one row's at a time), so a statement's own writes above the lookup
  // would show in the later rows' nodes: only a reading statement looks
  // them up.
  if (!planning_reads_data()) return std::nullopt;
  for (std::size_t i = 0; i < conjuncts.size(); ++i) {
    const auto* b = skip(i) ? nullptr : conjuncts[i].as<Expression::Binary>();
    if (b == nullptr || b->op != BinaryOp::In || !b->left || !b->right) continue;
    // A list of literals alone is the index scan's (or names no node).
    const VarSet reads = expression_variables(*b->right);
    if (reads.empty() || !all_in(reads, bound)) continue;
    if (const auto* v = b->left->as<Expression::Variable>(); v != nullptr && v->name == var) {
      return Probe{i, "", "", &*b->right, BinaryOp::In, std::nullopt, Probe::Kind::Nodes};
    }
    if (is_id_of(*b->left, var)) return Probe{i, "", "", &*b->right, BinaryOp::In, std::nullopt, Probe::Kind::Ids};
    const auto* p = b->left->as<Expression::Property>();
    if (indexed && p != nullptr && p->variable == var && planner_store::has_index(store, label, p->property)) {
      return Probe{i, label, p->property, &*b->right, BinaryOp::In};
    }
  }
  // `e IN [var.property]` holds where `var.property IN [e]` does (IN's
  // equality either way round): the index finds the nodes by e, and the
  // condition as written decides.
  for (std::size_t i = 0; indexed && i < conjuncts.size(); ++i) {
    const auto* b = skip(i) ? nullptr : conjuncts[i].as<Expression::Binary>();
    if (b == nullptr || b->op != BinaryOp::In || !b->left || !b->right) continue;
    const auto* list = b->right->as<Expression::ListExpr>();
    if (list == nullptr || list->items.size() != 1) continue;
    const auto* p = list->items.front().as<Expression::Property>();
    if (p == nullptr || p->variable != var || !planner_store::has_index(store, label, p->property)) continue;
    const VarSet reads = expression_variables(*b->left);
    if (reads.empty() || !all_in(reads, bound)) continue;
    auto made = std::make_shared<const Expression>(Expression::ListExpr{{*b->left}});
    Probe probe{i, label, p->property, made.get(), BinaryOp::In};
    probe.made = std::move(made);
    return probe;
  }
  for (std::size_t i = 0; indexed && i < conjuncts.size(); ++i) {
    if (skip(i)) continue;
    const auto c = compared(conjuncts[i], var, bound);
    if (!c || !is_range(c->op) || !planner_store::has_index(store, label, *c->property)) continue;
    Probe probe{i, label, *c->property, c->value, c->op, std::nullopt};
    for (std::size_t j = 0; j < conjuncts.size(); ++j) {
      if (j == i || skip(j)) continue;
      const auto end = compared(conjuncts[j], var, bound);
      if (end && is_range(end->op) && *end->property == probe.property && is_lower(end->op) != is_lower(c->op)) {
        probe.other_end = Probe::OtherEnd{j, end->op, end->value};
        break;
      }
    }
    const bool per_row = !expression_variables(*probe.value).empty() ||
                         (probe.other_end && !expression_variables(*probe.other_end->value).empty());
    if (per_row) return probe;
  }
  return std::nullopt;
}

// One path of the clause, in planning order: walked from its start or, when
// `reversed`, from its last node; its first node bound by the rows before it
// or, with `probe`, looked up.
struct Step {
  std::size_t path;
  bool reversed = false;
  std::optional<Probe> probe;
};

// How well a node starts a path: 0 bound already or found by an equality,
// 1 by a list's items, 2 by a range, 3 not at all.
int start_rank(const query::NodePattern& node, const VarSet& now, const std::vector<Expression>& conjuncts,
               const std::vector<bool>& used, const VarSet& bound, const graph::GraphStore& store) {
  if (!node.variable) return 3;
  if (now.contains(*node.variable)) return 0;
  const auto probe = find_probe(node, conjuncts, used, bound, store);
  if (!probe) return 3;
  return probe->op == BinaryOp::Eq ? 0 : probe->op == BinaryOp::In ? 1 : 2;
}

// A variable-length hop walked from a looked-up node: the clause's one
// path, unnamed, the hop's relationships of named types that no other
// relationship of the path can be, so its trails need no comparison with
// them, and the hop reports each node it reaches once, as when the clause
// is matched alone.
bool hops_walk_alone(const query::MatchClause& clause) {
  const auto& paths = clause.pattern.paths;
  if (paths.size() != 1 || paths.front().path_variable) return false;
  const auto& segments = paths.front().segments;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const query::EdgePattern& hop = segments[i].edge;
    if (!hop.length) continue;
    if (hop.types.empty() || hop.variable || hop.properties) return false;
    for (std::size_t j = 0; j < segments.size(); ++j) {
      if (j == i) continue;
      const query::EdgePattern& other = segments[j].edge;
      if (other.types.empty()) return false;
      for (const std::string& type : other.types) {
        if (std::find(hop.types.begin(), hop.types.end(), type) != hop.types.end()) return false;
      }
    }
  }
  return true;
}

// The conditions a probe may use: the clause's conjuncts, then an equality
// for each inline property of a named node of one label (a lookup of a
// constant, which the chain tests again from the node's map).
std::vector<Expression> with_inline_equalities(const query::MatchClause& clause, std::vector<Expression> conjuncts) {
  auto add = [&](const query::NodePattern& node) {
    if (!node.variable || node.labels.size() != 1 || !node.properties) return;
    for (Expression& e : inline_equalities(*node.variable, *node.properties)) conjuncts.push_back(std::move(e));
  };
  for (const auto& path : clause.pattern.paths) {
    add(path.start);
    for (const auto& seg : path.segments) add(seg.node);
  }
  return conjuncts;
}

// Whether an unnamed node of the path is found by an index from constants
// alone (`(:Person {id: $id})`): a plan started there reads a few nodes
// once, where a probe by a list or a range walks the path once per item.
bool pinned_unnamed_node(const query::PathPattern& path, const graph::GraphStore& store) {
  auto pinned = [&](const query::NodePattern& node) {
    if (node.variable || node.labels.size() != 1 || !node.properties) return false;
    for (const auto& entry : *node.properties) {
      if (planner_store::has_index(store, node.labels.front(), entry.first)) return true;
    }
    return false;
  };
  if (pinned(path.start)) return true;
  return std::any_of(path.segments.begin(), path.segments.end(),
                     [&](const query::PathSegment& seg) { return pinned(seg.node); });
}

// The order the clause's paths are planned in, or nothing when some path
// can be reached neither from a bound name nor by a probe, or no probe is
// used at all. `conjuncts` holds `written` conjuncts of the clause, then
// its inline equalities (with_inline_equalities); a plan that looks nodes
// up only by those is not made (it would only change the order of the
// rows).
std::optional<std::vector<Step>> arrange(const query::MatchClause& clause, const std::vector<Expression>& conjuncts,
                                         std::size_t written, const VarSet& bound, const graph::GraphStore& store) {
  const auto& paths = clause.pattern.paths;
  if (clause.optional || paths.empty() || bound.empty()) return std::nullopt;
  const bool alone = hops_walk_alone(clause);
  for (const auto& path : paths) {
    if (path.path_type != query::PathType::Normal) return std::nullopt;
    for (const auto& seg : path.segments) {
      if (seg.edge.length && !alone) return std::nullopt;
    }
  }
  std::vector<bool> used(conjuncts.size(), false);
  std::vector<bool> done(paths.size(), false);
  std::vector<Step> steps;
  VarSet now = bound;
  bool probed = false;
  for (std::size_t left = paths.size(); left > 0;) {
    bool progress = false;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (done[i]) continue;
      const query::PathPattern& path = paths[i];
      auto reach = [&](const query::NodePattern& node, bool backwards) {
        if (!node.variable) return false;
        if (now.contains(*node.variable)) {
          steps.push_back(Step{i, backwards, std::nullopt});
          return true;
        }
        auto probe = find_probe(node, conjuncts, used, bound, store);
        if (!probe) return false;
        // A path better started at a node its constants find is not
        // probed: unless the path is reached otherwise, the clause is then
        // planned whole, from there.
        if (probe->op != BinaryOp::Eq && pinned_unnamed_node(path, store)) return false;
        used[probe->conjunct] = true;
        if (probe->other_end) used[probe->other_end->conjunct] = true;
        probed = probed || probe->conjunct < written;
        steps.push_back(Step{i, backwards, std::move(probe)});
        return true;
      };
      // A path variable keeps its written direction; anything else may be
      // walked from either end.
      const bool from_end = !path.path_variable && !path.segments.empty();
      // A range found per row is a poorer start than a list's items, and
      // those than an equality, at the other end.
      const bool end_first = from_end && start_rank(path.start, now, conjuncts, used, bound, store) >
                                             start_rank(path.segments.back().node, now, conjuncts, used, bound, store);
      if ((end_first && reach(path.segments.back().node, true)) || reach(path.start, false) ||
          (from_end && !end_first && reach(path.segments.back().node, true))) {
        done[i] = true;
        --left;
        progress = true;
        const VarSet names = path_variables(path);
        now.insert(names.begin(), names.end());
      }
    }
    if (!progress) return std::nullopt;
  }
  if (!probed) return std::nullopt;
  // A list's items or a range found per row start from many nodes, where an
  // equality of constants on an unnamed node finds few: a person's friends'
  // replies under a collected list of tags were walked back from every post
  // of every tag in the list.
  const bool many = std::any_of(steps.begin(), steps.end(), [](const Step& step) {
    return step.probe && step.probe->op != BinaryOp::Eq;
  });
  if (many && std::any_of(clause.pattern.paths.begin(), clause.pattern.paths.end(),
                          [&](const query::PathPattern& path) { return pinned_unnamed_node(path, store); })) {
    return std::nullopt;
  }
  return steps;
}

// The clause's paths walked over `current` (rows binding `bound`) in the
// order of `steps`, each from a node the rows bind by then or looks up,
// applying `conjuncts` (those no chain applies go into a Filter on top).
// The paths' relationships are compared above the walks, as when the
// clause is matched alone.
void walk(const query::MatchClause& clause, const std::vector<Step>& steps, std::vector<Expression> conjuncts,
          std::size_t written, OperatorPtr& current, VarSet& bound, std::uint64_t& path_counter) {
  NamedRelationships compared;
  const bool compare = relationships_compared(clause.pattern.paths);
  if (compare) {
    compared = named_relationships(clause.pattern.paths, query::made_name("__rel_" + std::to_string(path_counter) + "_"));
    ++path_counter;
  }
  const std::vector<query::PathPattern>& paths = compare ? compared.paths : clause.pattern.paths;

  std::vector<VarSet> reads;
  for (const Expression& c : conjuncts) reads.push_back(expression_variables(c));
  // A probe's equality is what the lookup finds: applied. The inline
  // equalities after the written conjuncts are the chains' own tests.
  std::vector<bool> applied(conjuncts.size(), false);
  for (std::size_t c = written; c < conjuncts.size(); ++c) applied[c] = true;
  for (const Step& step : steps) {
    // A list's lookup finds at least its nodes; the condition decides.
    if (!step.probe || step.probe->op == BinaryOp::In) continue;
    applied[step.probe->conjunct] = true;
    if (step.probe->other_end) applied[step.probe->other_end->conjunct] = true;
  }
  std::vector<Expression> above;  // conjuncts no chain applies
  OperatorPtr op = std::move(current);
  VarSet now = bound;
  for (const Step& step : steps) {
    const query::PathPattern& written = paths[step.path];
    query::PathPattern path = step.reversed ? reverse_path(written) : written;
    const std::string start = *path.start.variable;
    if (step.probe && step.probe->kind != Probe::Kind::Index) {
      using Items = NodeListLookupOperator::Items;
      op = std::make_unique<NodeListLookupOperator>(std::move(op), start, path.start.labels, *step.probe->value,
                                                    step.probe->kind == Probe::Kind::Nodes ? Items::Nodes : Items::Ids);
      // Only nodes of one of the node's labels are found.
      path.start.labels.clear();
      now.insert(start);
    } else if (step.probe) {
      auto lookup = std::make_unique<IndexLookupOperator>(std::move(op), start, step.probe->label,
                                                          step.probe->property, *step.probe->value);
      if (step.probe->op == BinaryOp::In) {
        lookup->with_list();
      } else if (step.probe->op != BinaryOp::Eq) {
        std::optional<IndexLookupOperator::OtherEnd> other;
        if (step.probe->other_end) other.emplace(step.probe->other_end->op, *step.probe->other_end->value);
        lookup->with_range(step.probe->op, std::move(other));
      }
      op = std::move(lookup);
      // Only nodes of the index's label, the node's one label, are found.
      path.start.labels.clear();
      now.insert(start);
    }
    // What the rows can already answer is tested before the walk; what
    // reads the path's names goes with the path.
    std::vector<Expression> ready;
    std::vector<Expression> chosen;
    const VarSet names = path_variables(path);
    for (std::size_t c = 0; c < conjuncts.size(); ++c) {
      if (applied[c] || reads[c].empty()) continue;
      if (all_in(reads[c], now)) {
        ready.push_back(conjuncts[c]);
        applied[c] = true;
        continue;
      }
      const bool fits = std::all_of(reads[c].begin(), reads[c].end(),
                                    [&](const std::string& v) { return now.contains(v) || names.contains(v); });
      if (fits) {
        chosen.push_back(conjuncts[c]);
        applied[c] = true;
      }
    }
    if (!ready.empty()) op = make_filter(std::move(op), conjunction(std::move(ready)));
    // A looked-up start is a live node of the label in every row.
    BoundPathChain chain = QueryPlanner::plan_path_with_bound_start(path, start, std::move(chosen), std::move(op), now,
                                                                    path_counter, step.probe.has_value());
    op = std::move(chain.op);
    for (Expression& back : chain.handed_back) above.push_back(std::move(back));
    now.insert(names.begin(), names.end());
  }
  if (compare) op = std::make_unique<RelationshipUniquenessOperator>(std::move(op), compared.per_path);
  for (std::size_t c = 0; c < conjuncts.size(); ++c) {
    if (!applied[c]) above.push_back(std::move(conjuncts[c]));
  }
  if (!above.empty()) op = make_filter(std::move(op), conjunction(std::move(above)));
  current = std::move(op);
  const VarSet names = QueryPlanner::clause_variables(clause);
  bound.insert(names.begin(), names.end());
}

}  // namespace

query::PathPattern reverse_path(const query::PathPattern& path) {
  query::PathPattern out;
  out.path_variable = path.path_variable;
  out.path_type = path.path_type;
  out.start = path.segments.back().node;
  for (std::size_t k = path.segments.size(); k-- > 0;) {
    query::PathSegment seg;
    seg.edge = path.segments[k].edge;
    seg.edge.direction = reversed_direction(seg.edge.direction);
    seg.node = k == 0 ? path.start : path.segments[k - 1].node;
    out.segments.push_back(std::move(seg));
  }
  return out;
}

bool can_probe_match(const query::MatchClause& clause, const std::vector<Expression>& conjuncts, const VarSet& bound,
                     const graph::GraphStore& store) {
  return probe_fanout(clause, conjuncts, bound, store).has_value();
}

std::optional<double> probe_fanout(const query::MatchClause& clause, const std::vector<Expression>& conjuncts,
                                   const VarSet& bound, const graph::GraphStore& store) {
  // The steps point into the conditions: they must outlive them.
  const std::vector<Expression> all = with_inline_equalities(clause, conjuncts);
  const auto steps = arrange(clause, all, conjuncts.size(), bound, store);
  if (!steps) return std::nullopt;
  double fanout = 1.0;
  for (const Step& step : *steps) {
    if (!step.probe || step.probe->op == BinaryOp::Eq) continue;
    // A list written out holds its items.
    if (step.probe->op == BinaryOp::In) {
      if (const auto* list = step.probe->value->as<Expression::ListExpr>()) {
        fanout *= std::max(static_cast<double>(list->items.size()), 1.0);
        continue;
      }
      const auto* literal = step.probe->value->as<Expression::Literal>();
      if (literal != nullptr && literal->value.is(graph::PropertyValue::Kind::Array)) {
        fanout *= std::max(static_cast<double>(literal->value.as_array().size()), 1.0);
        continue;
      }
    }
    const double share = step.probe->other_end ? kWindowSelectivity : kRangeSelectivity;
    // A list of nodes or identifiers holds a share of the nodes of the
    // looked-up node's label (of all nodes, without one), as an indexed
    // list holds a share of its label's.
    double nodes = 0.0;
    if (!step.probe->label.empty()) {
      nodes = planner_store::estimate_label_scan(store, step.probe->label);
    } else {
      const query::PathPattern& path = clause.pattern.paths[step.path];
      const query::NodePattern& node = step.reversed ? path.segments.back().node : path.start;
      nodes = node.labels.empty() ? static_cast<double>(store.statistics()->total_nodes)
                                  : planner_store::estimate_label_scan(store, node.labels.front());
    }
    fanout *= std::max(nodes * share, 1.0);
  }
  return fanout;
}

bool probes_lists_only(const query::MatchClause& clause, const std::vector<Expression>& conjuncts,
                       const VarSet& bound, const graph::GraphStore& store) {
  // The steps point into the conditions: they must outlive them.
  const std::vector<Expression> all = with_inline_equalities(clause, conjuncts);
  const auto steps = arrange(clause, all, conjuncts.size(), bound, store);
  if (!steps) return false;
  return std::all_of(steps->begin(), steps->end(),
                     [](const Step& step) { return !step.probe || step.probe->op == BinaryOp::In; });
}

bool probe_match(const query::MatchClause& clause, std::vector<Expression> conjuncts, OperatorPtr& current,
                 VarSet& bound, std::uint64_t& path_counter, const graph::GraphStore& store) {
  if (!current) return false;
  const std::size_t written = conjuncts.size();
  conjuncts = with_inline_equalities(clause, std::move(conjuncts));
  const std::optional<std::vector<Step>> steps = arrange(clause, conjuncts, written, bound, store);
  if (!steps) return false;
  walk(clause, *steps, std::move(conjuncts), written, current, bound, path_counter);
  return true;
}

OperatorPtr push_down_match(const query::MatchClause& clause, std::vector<Expression> conjuncts, OperatorPtr current,
                            VarSet& bound, std::uint64_t& path_counter) {
  std::vector<Step> steps;
  for (std::size_t p = 0; p < clause.pattern.paths.size(); ++p) steps.push_back(Step{p});
  const std::size_t written = conjuncts.size();
  walk(clause, steps, std::move(conjuncts), written, current, bound, path_counter);
  return current;
}

}  // namespace tavrisk::executor

#include "query/parser/made_names.h"
#include "query/executor/planner/index_probe.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "query/executor/filter/relationship_uniqueness.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/scan/index_lookup.h"
#include "query/executor/scan/store_access.h"

namespace tavrisk::executor {

using query::BinaryOp;
using query::Expression;

namespace {

// `var.property = value` (either side) with an index on the node's label
// and that property, the value reading only names bound before the clause.
// A node written with several labels matches any of them, which one
// index's nodes do not cover: it is not probed.
struct Probe {
  std::size_t conjunct;
  std::string label;
  std::string property;
  const Expression* value;
};

std::optional<Probe> find_probe(const query::NodePattern& node, const std::vector<Expression>& conjuncts,
                                const std::vector<bool>& used, const VarSet& bound, const graph::GraphStore& store) {
  if (!node.variable || node.labels.size() != 1) return std::nullopt;
  const std::string& var = *node.variable;
  for (std::size_t i = 0; i < conjuncts.size(); ++i) {
    if (used[i]) continue;
    const auto* b = conjuncts[i].as<Expression::Binary>();
    if (b == nullptr || b->op != BinaryOp::Eq || !b->left || !b->right) continue;
    for (const auto& [side, other] : {std::pair{&*b->left, &*b->right}, std::pair{&*b->right, &*b->left}}) {
      const auto* p = side->as<Expression::Property>();
      if (p == nullptr || p->variable != var) continue;
      if (!all_in(expression_variables(*other), bound)) continue;
      if (planner_store::has_index(store, node.labels.front(), p->property)) {
        return Probe{i, node.labels.front(), p->property, other};
      }
    }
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

// The order the clause's paths are planned in, or nothing when some path
// can be reached neither from a bound name nor by a probe, or no probe is
// used at all.
std::optional<std::vector<Step>> arrange(const query::MatchClause& clause, const std::vector<Expression>& conjuncts,
                                         const VarSet& bound, const graph::GraphStore& store) {
  const auto& paths = clause.pattern.paths;
  if (clause.optional || paths.empty() || bound.empty()) return std::nullopt;
  for (const auto& path : paths) {
    if (path.path_type != query::PathType::Normal) return std::nullopt;
    for (const auto& seg : path.segments) {
      if (seg.edge.length) return std::nullopt;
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
        used[probe->conjunct] = true;
        steps.push_back(Step{i, backwards, std::move(probe)});
        probed = true;
        return true;
      };
      // A path variable keeps its written direction; anything else may be
      // walked from either end.
      const bool from_end = !path.path_variable && !path.segments.empty();
      if (reach(path.start, false) || (from_end && reach(path.segments.back().node, true))) {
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
  return steps;
}

// The clause's paths walked over `current` (rows binding `bound`) in the
// order of `steps`, each from a node the rows bind by then or looks up,
// applying `conjuncts` (those no chain applies go into a Filter on top).
// The paths' relationships are compared above the walks, as when the
// clause is matched alone.
void walk(const query::MatchClause& clause, const std::vector<Step>& steps, std::vector<Expression> conjuncts,
          OperatorPtr& current, VarSet& bound, std::uint64_t& path_counter) {
  NamedRelationships compared;
  const bool compare = relationships_compared(clause.pattern.paths);
  if (compare) {
    compared = named_relationships(clause.pattern.paths, query::made_name("__rel_" + std::to_string(path_counter) + "_"));
    ++path_counter;
  }
  const std::vector<query::PathPattern>& paths = compare ? compared.paths : clause.pattern.paths;

  std::vector<VarSet> reads;
  for (const Expression& c : conjuncts) reads.push_back(expression_variables(c));
  // A probe's equality is what the lookup finds: applied.
  std::vector<bool> applied(conjuncts.size(), false);
  for (const Step& step : steps) {
    if (step.probe) applied[step.probe->conjunct] = true;
  }
  std::vector<Expression> above;  // conjuncts no chain applies
  OperatorPtr op = std::move(current);
  VarSet now = bound;
  for (const Step& step : steps) {
    const query::PathPattern& written = paths[step.path];
    query::PathPattern path = step.reversed ? reverse_path(written) : written;
    const std::string start = *path.start.variable;
    if (step.probe) {
      op = std::make_unique<IndexLookupOperator>(std::move(op), start, step.probe->label, step.probe->property,
                                                 *step.probe->value);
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
  return arrange(clause, conjuncts, bound, store).has_value();
}

bool probe_match(const query::MatchClause& clause, std::vector<Expression> conjuncts, OperatorPtr& current,
                 VarSet& bound, std::uint64_t& path_counter, const graph::GraphStore& store) {
  if (!current) return false;
  const std::optional<std::vector<Step>> steps = arrange(clause, conjuncts, bound, store);
  if (!steps) return false;
  walk(clause, *steps, std::move(conjuncts), current, bound, path_counter);
  return true;
}

OperatorPtr push_down_match(const query::MatchClause& clause, std::vector<Expression> conjuncts, OperatorPtr current,
                            VarSet& bound, std::uint64_t& path_counter) {
  std::vector<Step> steps;
  for (std::size_t p = 0; p < clause.pattern.paths.size(); ++p) steps.push_back(Step{p});
  walk(clause, steps, std::move(conjuncts), current, bound, path_counter);
  return current;
}

}  // namespace tavrisk::executor

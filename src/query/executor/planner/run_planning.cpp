#include "query/parser/made_names.h"
#include "query/executor/planner/run_planning.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "query/executor/filter/relationship_uniqueness.h"
#include "query/executor/join/cartesian_product.h"
#include "query/executor/join/hash_join.h"
#include "query/executor/planner/aggregate_extraction.h"
#include "base/assert.h"
#include "query/executor/planner/anchor_scoring.h"
#include "query/executor/planner/index_probe.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/scan/store_access.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

// Sums and products of estimates stay at "no estimate" instead of running
// past it.
double add(double a, double b) {
  const double s = a + b;
  return std::isfinite(s) ? std::min(s, kNoEstimate) : kNoEstimate;
}
double mul(double a, double b) {
  const double p = a * b;
  return std::isfinite(p) ? std::min(p, kNoEstimate) : kNoEstimate;
}

const query::NodePattern& node_at(const query::PathPattern& path, std::size_t k) {
  return k == 0 ? path.start : path.segments[k - 1].node;
}

// A path walked from any of its nodes by the chain over bound rows: plain,
// of fixed length, without a path variable.
bool walkable(const query::PathPattern& path) {
  if (path.path_type != query::PathType::Normal || path.path_variable) return false;
  return std::none_of(path.segments.begin(), path.segments.end(),
                      [](const query::PathSegment& s) { return s.edge.length.has_value(); });
}

// One thing the run places: a path of a split clause, or a clause whole.
struct Unit {
  std::size_t clause = 0;
  std::optional<query::PathPattern> path;  // absent: the clause whole
  VarSet names;
  bool placed = false;
};

// A clause split into its paths, whose relationships are compared across
// the paths once they are all placed.
struct SplitClause {
  std::size_t left = 0;  // paths not placed yet
  std::vector<std::vector<std::string>> relationships;  // per path; empty: no comparison
};

// How a unit is placed.
struct Choice {
  enum class Kind : std::uint8_t { Alone, FromBound, Probe };
  Kind kind = Kind::Alone;
  std::size_t anchor = 0;  // FromBound: the bound node's position (path units)
  double cost = kNoEstimate;
  double rows = kNoEstimate;
};

class RunPlanner {
 public:
  RunPlanner(const QueryPlanner& planner, std::span<const query::MatchClause> clauses,
             std::vector<Expression> conjuncts, RowsSoFar& rows, std::uint64_t& path_counter, const GraphStore& store)
      : planner_(planner),
        clauses_(clauses),
        pending_(std::move(conjuncts)),
        rows_(rows),
        path_counter_(path_counter),
        store_(store) {}

  ExecResult<void> run() {
    make_units();
    apply_ready();
    // A long run is taken in written order, each piece placed the best way
    // then: choosing the order weighs every piece at every step, which
    // grows with the square of the run.
    if (units_.size() > kOrderedRunLimit) {
      for (std::size_t u = 0; u < units_.size(); ++u) {
        if (auto s = place(u, choose(units_[u])); !s) return s;
      }
      return finish();
    }
    for (std::size_t left = units_.size(); left > 0; --left) {
      std::size_t best_unit = 0;
      Choice best;
      bool found = false;
      for (std::size_t u = 0; u < units_.size(); ++u) {
        if (units_[u].placed) continue;
        const Choice c = choose(units_[u]);
        if (!found || c.cost < best.cost) {
          best = c;
          best_unit = u;
          found = true;
        }
      }
      if (auto s = place(best_unit, best); !s) return s;
    }
    return finish();
  }

 private:
  // The most pieces whose order the run chooses.
  static constexpr std::size_t kOrderedRunLimit = 12;

  // What no piece applied goes into a Filter on top.
  ExecResult<void> finish() {
    if (!pending_.empty()) {
      if (!rows_.current) return {};
      rows_.current = make_filter(std::move(rows_.current), conjunction(pending_));
      for (Expression& c : pending_) rows_.holds.push_back(std::move(c));
      pending_.clear();
    }
    return {};
  }

  void make_units() {
    // Names the run's clauses or the rows bind, with how often: a node
    // named twice connects two paths.
    std::map<std::string, std::size_t, std::less<>> mentions;
    for (const auto& clause : clauses_) {
      for (const auto& path : clause.pattern.paths) {
        for (std::size_t k = 0; k <= path.segments.size(); ++k) {
          if (const auto& v = node_at(path, k).variable) ++mentions[*v];
        }
      }
    }
    for (std::size_t c = 0; c < clauses_.size(); ++c) {
      const query::MatchClause& clause = clauses_[c];
      const auto& paths = clause.pattern.paths;
      bool split = paths.size() > 1 && std::all_of(paths.begin(), paths.end(), walkable);
      if (split) {
        // Only where some path meets another path or the rows at a node;
        // graph-native planning takes a clause's own paths together, so
        // there only where they meet the rows.
        bool meets = false;
        for (const auto& path : paths) {
          for (std::size_t k = 0; k <= path.segments.size() && !meets; ++k) {
            const auto& v = node_at(path, k).variable;
            if (!v) continue;
            std::size_t in_path = 0;
            for (std::size_t j = 0; j <= path.segments.size(); ++j) in_path += node_at(path, j).variable == v;
            meets = rows_.bound.contains(*v) || (!planner_.graph_native() && mentions[*v] > in_path);
          }
        }
        split = meets;
      }
      if (!split) {
        if (paths.size() == 1 && walkable(paths.front())) {
          units_.push_back(Unit{c, paths.front(), path_variables(paths.front())});
        } else {
          units_.push_back(Unit{c, std::nullopt, QueryPlanner::clause_variables(clause)});
        }
        continue;
      }
      // The paths are compared once all are placed.
      SplitClause& sc = splits_[c];
      sc.left = paths.size();
      NamedRelationships named;
      if (relationships_compared(paths)) {
        named = named_relationships(paths, query::made_name("__rel_" + std::to_string(path_counter_) + "_"));
        ++path_counter_;
        sc.relationships = std::move(named.per_path);
      } else {
        named.paths = paths;
      }
      for (query::PathPattern& path : named.paths) {
        VarSet names = path_variables(path);
        units_.push_back(Unit{c, std::move(path), std::move(names)});
      }
    }
  }

  // The node of the path as the estimates see it: labels known for a bound
  // name that the pattern leaves without labels.
  std::vector<PathNodeRef> refs(const query::PathPattern& path) const {
    std::vector<PathNodeRef> out;
    for (std::size_t k = 0; k <= path.segments.size(); ++k) {
      const query::NodePattern& node = node_at(path, k);
      PathNodeRef ref;
      // An unnamed node gets a name no conjunct reads.
      ref.variable = node.variable ? *node.variable : "\x01" + std::to_string(k);
      ref.labels = node.labels;
      if (ref.labels.empty() && node.variable) {
        if (auto it = rows_.labels.find(*node.variable); it != rows_.labels.end()) ref.labels = it->second;
      }
      ref.properties = node.properties;
      out.push_back(std::move(ref));
    }
    return out;
  }

  // Relationships followed per node over `edge` from a node of unknown
  // label: the type's relationships spread over all nodes.
  double average_fanout(const query::EdgePattern& edge) const {
    const auto stats = store_.statistics();
    const double nodes = std::max(static_cast<double>(stats->total_nodes), 1.0);
    double edges = 0.0;
    if (edge.types.empty()) {
      edges = planner_store::total_edge_count(store_);
    } else {
      for (const std::string& type : edge.types) edges += planner_store::edge_count_of_type(store_, type);
    }
    const double f = edges / nodes * (edge.direction == query::Direction::Both ? 2.0 : 1.0);
    return std::max(f, 0.01);
  }

  PathEstimates estimates(const query::PathPattern& path, const std::vector<PathNodeRef>& nodes,
                          const std::vector<Expression>& conditions) const {
    PathEstimates e = path_estimates(path, nodes, conditions, store_);
    for (std::size_t j = 0; j < path.segments.size(); ++j) {
      if (nodes[j].labels.empty()) e.rightward[j] = average_fanout(path.segments[j].edge);
      if (nodes[j + 1].labels.empty()) e.leftward[j] = average_fanout(path.segments[j].edge);
    }
    return e;
  }

  // The conditions a unit's estimates may read: the pending conjuncts over
  // its names and the bound ones, and what the rows hold on names it shares.
  std::vector<Expression> conditions_for(const VarSet& names) const {
    std::vector<Expression> out;
    for (const Expression& c : pending_) {
      const VarSet read = expression_variables(c);
      if (std::all_of(read.begin(), read.end(),
                      [&](const std::string& v) { return names.contains(v) || rows_.bound.contains(v); })) {
        out.push_back(c);
      }
    }
    for (const Expression& c : rows_.holds) {
      if (all_in(expression_variables(c), names)) out.push_back(c);
    }
    return out;
  }

  // The rows a join on `shared` keeps of `left` x `right`.
  double joined_rows(double left, double right, const VarSet& shared, const std::vector<PathNodeRef>& nodes) const {
    double domain = 1.0;
    for (const PathNodeRef& n : nodes) {
      if (!shared.contains(n.variable)) continue;
      domain = n.labels.empty() ? static_cast<double>(store_.statistics()->total_nodes)
                                : planner_store::estimate_label_scan(store_, n.labels.front());
      break;
    }
    return std::max(mul(left, right) / std::max(domain, 1.0), 1.0);
  }

  // The best way to place the unit now, and what it costs.
  Choice choose(const Unit& unit) const {
    const double r = rows_.current ? rows_.rows : 1.0;
    const VarSet shared = [&] {
      VarSet s;
      for (const std::string& v : unit.names) {
        if (rows_.bound.contains(v)) s.insert(v);
      }
      return s;
    }();
    const std::vector<Expression> conditions = conditions_for(unit.names);

    double alone_cost = 0.0;
    double alone_rows = 1.0;
    std::vector<PathNodeRef> first_nodes;
    Choice bound;
    auto consider_bound = [&](double per_row_cost, double per_row_rows, std::size_t anchor) {
      const double cost = mul(r, per_row_cost);
      if (cost < bound.cost) {
        bound.kind = Choice::Kind::FromBound;
        bound.anchor = anchor;
        bound.cost = cost;
        bound.rows = std::max(mul(r, per_row_rows), 1.0);
      }
    };
    const std::vector<query::PathPattern> whole =
        unit.path ? std::vector<query::PathPattern>{} : clauses_[unit.clause].pattern.paths;
    const bool pushable =
        !unit.path && rows_.current && QueryPlanner::can_pushdown_match(clauses_[unit.clause], rows_.bound);
    double pushed_cost = 0.0;
    double pushed_rows = 1.0;
    auto estimate_path = [&](const query::PathPattern& path, bool fixed_start, bool from_bound) {
      const std::vector<PathNodeRef> nodes = refs(path);
      if (first_nodes.empty()) first_nodes = nodes;
      const PathEstimates e = estimates(path, nodes, conditions);
      double best = kNoEstimate;
      std::size_t at = 0;
      for (std::size_t i = 0; i < (fixed_start ? 1 : nodes.size()); ++i) {
        const double c = path_cost(i, e);
        if (c < best) {
          best = c;
          at = i;
        }
      }
      alone_cost = add(alone_cost, best);
      const double rows = best == kNoEstimate ? kNoEstimate : path_rows(at, e);
      alone_rows = std::max(alone_rows, rows);
      if (!from_bound) return;
      // Per bound row: the bound nodes are one node each.
      for (std::size_t i = 0; i < (fixed_start ? 1 : nodes.size()); ++i) {
        const query::NodePattern& node = node_at(path, i);
        if (!node.variable || !rows_.bound.contains(*node.variable)) continue;
        PathEstimates per_row = e;
        for (std::size_t k = 0; k < nodes.size(); ++k) {
          const auto& v = node_at(path, k).variable;
          if (v && rows_.bound.contains(*v)) per_row.nodes[k] = EstimatePair{1.0, 1.0};
        }
        const double c = path_cost(i, per_row);
        const double out = path_rows(i, per_row);
        if (unit.path) {
          consider_bound(c, out, i);
        } else {
          pushed_cost = add(pushed_cost, c);
          pushed_rows = mul(pushed_rows, out);
        }
      }
    };
    if (unit.path) {
      estimate_path(*unit.path, false, rows_.current != nullptr);
    } else if (pushable) {
      for (const query::PathPattern& path : whole) {
        const bool fixed = path.path_variable || path.path_type != query::PathType::Normal;
        estimate_path(path, fixed, true);
      }
      consider_bound(pushed_cost, pushed_rows, 0);
    } else {
      // Paths with variable-length hops or a shortest path: those that
      // start at a bound node are searched per row from it, the others
      // planned alone and joined.
      const bool over_rows = rows_.current && !clauses_[unit.clause].optional &&
                             std::any_of(whole.begin(), whole.end(), [&](const query::PathPattern& path) {
                               return walks_from_rows(path, rows_.bound);
                             });
      double per_row = 0.0;
      double per_row_rows = 1.0;
      double once = 0.0;
      bool shortest = false;
      auto both_ends_bound = [&](const query::PathPattern& path) {
        const auto& last = path.segments.empty() ? path.start.variable : path.segments.back().node.variable;
        return path.start.variable && last && rows_.bound.contains(*path.start.variable) &&
               rows_.bound.contains(*last);
      };
      for (const query::PathPattern& path : whole) {
        const bool fixed = path.path_variable || path.path_type != query::PathType::Normal;
        const double before = alone_cost;
        estimate_path(path, fixed, false);
        if (!over_rows) continue;
        if (!walks_from_rows(path, rows_.bound)) {
          once = add(once, alone_cost - before);
          continue;
        }
        const auto [cost, out] = walk_estimate(path);
        per_row = add(per_row, cost);
        per_row_rows = mul(per_row_rows, out);
        shortest = shortest || (path.path_type != query::PathType::Normal && both_ends_bound(path));
      }
      if (over_rows) {
        bound.kind = Choice::Kind::FromBound;
        bound.cost = add(mul(r, per_row), once);
        bound.rows = std::max(mul(r, per_row_rows), 1.0);
        // A shortest path planned alone searches between every pair of its
        // ends' candidates: per bound row it searches once. With one end
        // bound it searches every candidate of the other per row, which a
        // clause that fixes that end first spares.
        if (shortest) bound.cost = 0.0;
      }
    }

    // The items of a list a WITH collected that the unit's nodes are
    // tested against (`n IN list`, `n.k IN list`, `id(n) IN list`): a
    // lookup finds them one by one, a join by membership files them once.
    const std::optional<double> listed = collected_list_items(unit.names);

    // A clause whose nodes an index finds per row from what the rows bind.
    Choice probe;
    if (rows_.current && !splits_.contains(unit.clause)) {
      const std::vector<Expression> candidates = probe_candidates(unit.names);
      const std::optional<double> fanout =
          candidates.empty() ? std::nullopt : probe_fanout(clauses_[unit.clause], candidates, rows_.bound, store_);
      if (fanout) {
        std::size_t hops = 0;
        for (const auto& path : clauses_[unit.clause].pattern.paths) hops += path.segments.size();
        probe.kind = Choice::Kind::Probe;
        // A range finds a share of its label per row.
        probe.cost = mul(mul(r, *fanout), 2.0 + static_cast<double>(hops));
        probe.rows = mul(r, *fanout);
        if (listed && probes_lists_only(clauses_[unit.clause], candidates, rows_.bound, store_)) {
          // Every item of every row's list is looked up and walked from.
          probe.cost = add(mul(*listed, 2.0 + static_cast<double>(hops)), r);
          probe.rows = std::max(*listed, 1.0);
        }
      }
    }

    Choice alone;
    alone.kind = Choice::Kind::Alone;
    if (!rows_.current) {
      alone.cost = alone_cost;
      alone.rows = alone_rows;
    } else if (shared.empty() && listed) {
      // Joined by membership: the lists' items filed (or looked up) once.
      alone.cost = add(add(alone_cost, *listed), add(r, alone_rows));
      alone.rows = std::max(std::min(mul(r, alone_rows), *listed), 1.0);
    } else if (shared.empty()) {
      alone.cost = add(alone_cost, mul(r, alone_rows));
      alone.rows = mul(r, alone_rows);
    } else {
      // Both sides are read whole and filed.
      alone.cost = add(add(alone_cost, r), alone_rows);
      alone.rows = joined_rows(r, alone_rows, shared, first_nodes);
    }
    // Walking from the rows wins ties: it reads nothing twice.
    Choice best = alone;
    if (probe.kind == Choice::Kind::Probe && probe.cost <= best.cost) best = probe;
    if (bound.kind == Choice::Kind::FromBound && bound.cost <= best.cost) best = bound;
    return best;
  }

  // Per bound row, the cost and rows of walking `path` from the bound node
  // that costs least (its start only, for a named path or a shortest path).
  std::pair<double, double> walk_estimate(const query::PathPattern& path) const {
    const std::vector<PathNodeRef> nodes = refs(path);
    PathEstimates e = estimates(path, nodes, conditions_for(path_variables(path)));
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      const auto& v = node_at(path, k).variable;
      if (v && rows_.bound.contains(*v)) e.nodes[k] = EstimatePair{1.0, 1.0};
    }
    const bool fixed = path.path_variable || path.path_type != query::PathType::Normal;
    std::pair<double, double> best{kNoEstimate, kNoEstimate};
    for (std::size_t i = 0; i < (fixed ? 1 : nodes.size()); ++i) {
      const auto& v = node_at(path, i).variable;
      if (!fixed && !(v && rows_.bound.contains(*v))) continue;
      const double c = path_cost(i, e);
      if (c <= best.first) best = {c, path_rows(i, e)};
    }
    return best;
  }

  // Of the pending conjuncts, `value IN list` with the value read from
  // `names` only and the list a name the rows hold as collected: the most
  // items such a list is estimated to hold over all rows.
  std::optional<double> collected_list_items(const VarSet& names) const {
    std::optional<double> out;
    for (const Expression& c : pending_) {
      const auto* in = c.as<Expression::Binary>();
      if (in == nullptr || in->op != query::BinaryOp::In || !in->left || !in->right) continue;
      const auto* list = in->right->as<Expression::Variable>();
      if (list == nullptr || !rows_.bound.contains(list->name)) continue;
      const auto it = rows_.collected_items.find(list->name);
      if (it == rows_.collected_items.end()) continue;
      // The value as a membership join reads it: a name, a property or an
      // identifier.
      const auto* id = in->left->as<Expression::Function>();
      if (!in->left->as<Expression::Variable>() && !in->left->as<Expression::Property>() &&
          !(id != nullptr && id->args.size() == 1 && id->args.front().as<Expression::Variable>() != nullptr &&
            id->name.size() == 2 && (id->name[0] | 0x20) == 'i' && (id->name[1] | 0x20) == 'd')) {
        continue;
      }
      const VarSet value = expression_variables(*in->left);
      if (value.empty() || !all_in(value, names)) continue;
      out = std::max(out.value_or(0.0), it->second);
    }
    return out;
  }

  // The pending conjuncts a probe of a clause with `names` may use.
  std::vector<Expression> probe_candidates(const VarSet& names) const {
    std::vector<Expression> out;
    for (const Expression& c : pending_) {
      if (fits_over(expression_variables(c), names, rows_.bound)) out.push_back(c);
    }
    return out;
  }

  // The pending conjuncts that may go with `names` placed over the rows;
  // `alone`: planned by themselves (only their own names).
  std::vector<Expression> take_conjuncts(const VarSet& names, bool alone) {
    std::vector<Expression> out;
    std::vector<Expression> rest;
    for (Expression& c : pending_) {
      const VarSet read = expression_variables(c);
      const bool fits = alone ? all_in(read, names)
                              : std::all_of(read.begin(), read.end(), [&](const std::string& v) {
                                  return names.contains(v) || rows_.bound.contains(v);
                                });
      (fits ? out : rest).push_back(std::move(c));
    }
    pending_ = std::move(rest);
    return out;
  }

  // Pending conjuncts over bound names only go into a Filter now.
  void apply_ready() {
    if (!rows_.current) return;
    std::vector<Expression> ready;
    std::vector<Expression> rest;
    for (Expression& c : pending_) (all_in(expression_variables(c), rows_.bound) ? ready : rest).push_back(std::move(c));
    pending_ = std::move(rest);
    if (ready.empty()) return;
    rows_.current = make_filter(std::move(rows_.current), conjunction(ready));
    for (Expression& c : ready) rows_.holds.push_back(std::move(c));
  }

  ExecResult<void> place(std::size_t index, const Choice& choice) {
    Unit& unit = units_[index];
    unit.placed = true;
    const query::MatchClause& clause = clauses_[unit.clause];
    if (choice.kind == Choice::Kind::Probe) {
      std::vector<Expression> given;
      std::vector<Expression> rest;
      for (Expression& c : pending_) {
        (fits_over(expression_variables(c), unit.names, rows_.bound) ? given : rest).push_back(std::move(c));
      }
      pending_ = std::move(rest);
      for (const Expression& c : given) rows_.holds.push_back(c);
      [[maybe_unused]] const bool probed = probe_match(clause, std::move(given), rows_.current, rows_.bound, path_counter_, store_);
      TAVRISK_ASSERT(probed);
    } else if (choice.kind == Choice::Kind::FromBound) {
      std::vector<Expression> given = take_conjuncts(unit.names, false);
      for (const Expression& c : given) rows_.holds.push_back(c);
      if (unit.path) {
        query::PathPattern path = *unit.path;
        query::NodePattern& anchor = choice.anchor == 0 ? path.start : path.segments[choice.anchor - 1].node;
        const std::string start = *anchor.variable;
        // A node matched with labels all written here carries one of them.
        const auto it = rows_.labels.find(start);
        // A name a mandatory pattern bound holds a node in every row.
        const bool known_node = it != rows_.labels.end();
        if (known_node && !it->second.empty() && !anchor.labels.empty() &&
            std::all_of(it->second.begin(), it->second.end(), [&](const auto& l) {
                                                  return std::find(anchor.labels.begin(), anchor.labels.end(), l) !=
                                                         anchor.labels.end();
                                                })) {
          anchor.labels.clear();
        }
        BoundPathChain chain = QueryPlanner::plan_path_with_bound_start(
            path, start, std::move(given), std::move(rows_.current), rows_.bound, path_counter_, known_node,
            choice.anchor, {}, &store_);
        rows_.current = std::move(chain.op);
        if (!chain.handed_back.empty()) {
          rows_.current = make_filter(std::move(rows_.current), conjunction(std::move(chain.handed_back)));
        }
      } else if (QueryPlanner::can_pushdown_match(clause, rows_.bound)) {
        rows_.current = push_down_match(clause, std::move(given), std::move(rows_.current), rows_.bound, path_counter_);
      } else {
        std::optional<Expression> predicate;
        if (!given.empty()) predicate = conjunction(std::move(given));
        auto planned = plan_match_over(std::move(rows_.current), rows_.bound, clause, predicate ? &*predicate : nullptr,
                                       store_, &path_counter_);
        if (!planned) return std::unexpected(std::move(planned.error()));
        rows_.current = std::move(*planned);
      }
    } else {
      std::vector<Expression> own = take_conjuncts(unit.names, true);
      for (const Expression& c : own) rows_.holds.push_back(c);
      // What the rows hold on names the unit shares with them narrows it
      // (and may choose its start).
      std::vector<Expression> predicate_parts = own;
      if (rows_.current) {
        for (const Expression& c : rows_.holds) {
          const VarSet read = expression_variables(c);
          if (!read.empty() && all_in(read, unit.names) &&
              std::find(own.begin(), own.end(), c) == own.end()) {
            predicate_parts.push_back(c);
          }
        }
      }
      std::optional<Expression> predicate;
      if (!predicate_parts.empty()) predicate = conjunction(std::move(predicate_parts));
      query::MatchClause alone;
      if (unit.path) {
        alone.pattern.paths.push_back(*unit.path);
      } else {
        alone = clause;
      }
      // A node the rows hold carries one of the labels it was matched with,
      // so a side joined on it finds its partners among them: it scans
      // those, as its estimate assumed, not every node. (A statement that
      // writes may have taken the label away since.)
      if (rows_.current && planning_reads_data()) {
        for (query::PathPattern& path : alone.pattern.paths) {
          for (std::size_t k = 0; k <= path.segments.size(); ++k) {
            query::NodePattern& node = k == 0 ? path.start : path.segments[k - 1].node;
            if (!node.variable || !node.labels.empty() || !rows_.bound.contains(*node.variable)) continue;
            if (const auto it = rows_.labels.find(*node.variable); it != rows_.labels.end()) {
              node.labels = it->second;
            }
          }
        }
      }
      auto planned = planner_.dispatch_plan_match(alone, predicate ? &*predicate : nullptr, store_);
      if (!planned) return std::unexpected(std::move(planned.error()));
      if (!rows_.current) {
        rows_.current = std::move(*planned);
      } else {
        std::vector<std::string> shared;
        for (const std::string& v : unit.names) {
          if (rows_.bound.contains(v)) shared.push_back(v);
        }
        if (shared.empty()) {
          rows_.current = std::make_unique<CartesianProductOperator>(std::move(rows_.current), std::move(*planned));
        } else {
          rows_.current = std::make_unique<JoinOperator>(std::move(rows_.current), std::move(*planned), std::move(shared));
        }
      }
    }
    rows_.bound.insert(unit.names.begin(), unit.names.end());
    rows_.rows = choice.rows == kNoEstimate ? rows_.rows : choice.rows;
    const std::vector<query::PathPattern>& written = clause.pattern.paths;
    for (const query::PathPattern& path : unit.path ? std::vector<query::PathPattern>{*unit.path} : written) {
      for (std::size_t k = 0; k <= path.segments.size(); ++k) {
        const query::NodePattern& node = node_at(path, k);
        if (!node.variable) continue;
        auto [it, fresh] = rows_.labels.try_emplace(*node.variable, node.labels);
        if (!fresh && it->second.empty()) it->second = node.labels;
      }
    }
    if (auto it = splits_.find(unit.clause); it != splits_.end() && --it->second.left == 0 &&
                                              !it->second.relationships.empty()) {
      rows_.current = std::make_unique<RelationshipUniquenessOperator>(std::move(rows_.current),
                                                                       it->second.relationships);
    }
    apply_ready();
    return {};
  }

  const QueryPlanner& planner_;
  std::span<const query::MatchClause> clauses_;
  std::vector<Expression> pending_;
  RowsSoFar& rows_;
  std::uint64_t& path_counter_;
  const GraphStore& store_;
  std::vector<Unit> units_;
  std::map<std::size_t, SplitClause> splits_;
};

}  // namespace

ExecResult<void> plan_match_run(const QueryPlanner& planner, std::span<const query::MatchClause> clauses,
                                std::vector<Expression> conjuncts, RowsSoFar& rows, std::uint64_t& path_counter,
                                const GraphStore& store) {
  return RunPlanner(planner, clauses, std::move(conjuncts), rows, path_counter, store).run();
}

ExecResult<void> plan_clause_run(const QueryPlanner& planner, std::span<const query::MatchClause> clauses,
                                 std::span<const VarSet> clause_vars, std::span<std::vector<Expression>> own,
                                 std::vector<Expression>& above, RowsSoFar& rows, std::uint64_t& path_counter,
                                 const GraphStore& store) {
  VarSet names;
  std::vector<Expression> conjuncts;
  for (std::size_t k = 0; k < clauses.size(); ++k) {
    names.insert(clause_vars[k].begin(), clause_vars[k].end());
    for (Expression& c : own[k]) conjuncts.push_back(std::move(c));
    own[k].clear();
  }
  std::vector<Expression> rest;
  for (Expression& c : above) {
    (fits_over(expression_variables(c), names, rows.bound) ? conjuncts : rest).push_back(std::move(c));
  }
  above = std::move(rest);
  return plan_match_run(planner, clauses, std::move(conjuncts), rows, path_counter, store);
}

void carry_through_with(const std::vector<query::ReturnItem>& items, RowsSoFar& rows) {
  VarSet same;
  std::map<std::string, std::vector<std::string>, std::less<>> labels;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto* v = items[i].expression.as<Expression::Variable>();
    if (v == nullptr) continue;
    const std::string name = items[i].alias ? *items[i].alias : v->name;
    if (name == v->name) same.insert(name);
    if (auto it = rows.labels.find(v->name); it != rows.labels.end()) labels.try_emplace(name, it->second);
  }
  rows.labels = std::move(labels);
  std::erase_if(rows.holds, [&](const Expression& c) { return !all_in(expression_variables(c), same); });
}

double rows_after_with(const query::WithClause& with, double input) {
  double rows = input;
  const GroupedProjection grouped = group_projection(with.items);
  if (grouped.aggregating()) {
    const bool keyed = std::any_of(grouped.items.begin(), grouped.items.end(),
                                   [](const GroupedProjection::Item& item) { return item.grouping; });
    if (!keyed) rows = 1.0;
  }
  if (with.where_clause) rows = std::max(rows * 0.5, 1.0);
  if (with.limit) {
    const double page = static_cast<double>(*with.limit) + static_cast<double>(with.skip.value_or(0));
    rows = std::min(rows, std::max(page, 1.0));
  }
  return rows;
}

double rows_per_unwind(const query::Expression& list) {
  if (const auto* l = list.as<Expression::Literal>()) {
    if (l->value.is(graph::PropertyKind::Array)) return static_cast<double>(l->value.as_array().size());
  }
  if (const auto* l = list.as<Expression::ListExpr>()) return static_cast<double>(l->items.size());
  return kUnknownRows;
}

}  // namespace tavrisk::executor

// MATCH planning by anchor: each path of a clause is started at the node the
// statistics make cheapest (or from the nodes an existence test with an
// indexed node holds for, when fewer), the paths are combined on their
// shared names, and the WHERE conjuncts are placed on the path that binds
// all they read, or above the combination.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "query/parser/made_names.h"
#include "query/executor/filter/relationship_uniqueness.h"
#include "query/executor/join/cartesian_product.h"
#include "query/executor/join/hash_join.h"
#include "query/executor/misc/single_row.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/path/trail_check.h"
#include "query/executor/path/var_length_expand.h"
#include "query/executor/planner/anchor_scoring.h"
#include "query/executor/planner/existence_starts.h"
#include "query/executor/planner/physical_planner.h"
#include "query/executor/planner/planner_internal.h"
#include "query/executor/planner/predicate_placement.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/scan/store_access.h"

namespace tavrisk::executor {

using query::Expression;

namespace {

// TAVRISK_EXPLAIN_ANCHORS is on only for exactly "1".
bool anchors_explained() {
  const char* value = std::getenv("TAVRISK_EXPLAIN_ANCHORS");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

void append_debug_string(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void append_whole(std::string& out, double value) {
  // Fixed notation without decimals: the largest double prints all its digits.
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.0f", value);
  if (n > 0) out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

void print_anchor_line(const PathNodeRef& node, const EstimatePair& estimate, double cost) {
  std::string line = "[anchor] ";
  const std::string shown = query::shown_text(node.variable);
  line += shown;
  for (std::size_t n = code_points(shown); n < 12; ++n) line += ' ';
  line += " labels=[";
  for (std::size_t i = 0; i < node.labels.size(); ++i) {
    if (i > 0) line += ", ";
    append_debug_string(line, node.labels[i]);
  }
  line += "] scan=";
  append_whole(line, estimate.scan);
  line += " emitted=";
  append_whole(line, estimate.emitted);
  line += " path_cost=";
  append_whole(line, cost);
  line += '\n';
  // One write under the stream's lock keeps concurrent lines whole.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

PathNodeRef node_ref(const query::NodePattern& node, std::size_t& anon_counter) {
  PathNodeRef ref;
  if (node.variable) {
    ref.variable = *node.variable;
  } else {
    ref.variable = query::made_name("_anon_", anon_counter++);
  }
  ref.labels = node.labels;
  ref.properties = node.properties;
  return ref;
}

// The variable-length hops of a clause (path, segment, in written order),
// each reporting a reached node once with one trail, and the names through
// which a condition reads a trail: the hops' relationship lists and the
// named paths that hold hops. When the clause has other relationships
// beside a hop, or a condition reads a trail, the hops are matched without
// regard to each other's trails and a check above picks, per row, trails
// that keep every relationship apart and pass those conditions. A clause
// whose hop list is named again keeps the trails found first.
struct TrailHops {
  std::vector<std::pair<std::size_t, std::size_t>> hops;
  VarSet read_through;
  std::size_t relationships = 0;
};

std::optional<TrailHops> trail_hops_of(const query::MatchClause& clause) {
  TrailHops out;
  for (std::size_t p = 0; p < clause.pattern.paths.size(); ++p) {
    const query::PathPattern& path = clause.pattern.paths[p];
    const bool normal = path.path_type == query::PathType::Normal;
    bool holds_hop = false;
    for (std::size_t i = 0; i < path.segments.size(); ++i) {
      ++out.relationships;
      if (normal && path.segments[i].edge.length) {
        out.hops.emplace_back(p, i);
        holds_hop = true;
      }
    }
    if (holds_hop && path.path_variable) out.read_through.insert(*path.path_variable);
  }
  if (out.hops.empty()) return std::nullopt;
  for (const auto& [p, i] : out.hops) {
    const auto& list = clause.pattern.paths[p].segments[i].edge.variable;
    if (!list) continue;
    // Written once among all the clause's names.
    std::size_t count = 0;
    for (const auto& path : clause.pattern.paths) {
      count += path.path_variable == list;
      count += path.start.variable == list;
      for (const auto& seg : path.segments) count += (seg.edge.variable == list) + (seg.node.variable == list);
    }
    if (count != 1) return std::nullopt;
    out.read_through.insert(*list);
  }
  return out;
}

// Whether a relationship of the path is matched after its segment `hop` when
// its chain starts at node `anchor`: backward from the anchor to the start,
// then forward to the end.
bool matched_after(std::size_t hop, std::size_t anchor, const query::PathPattern& path) {
  const std::size_t segments = path.segments.size();
  if (hop >= anchor) return hop + 1 < segments;
  return hop > 0 || anchor < segments;
}

// The path from the nodes an existence test holds for: the walk that
// reaches them, the test and the path's other conditions on them alone,
// then the path from there as from rows that bind them.
PathChain existence_started_chain(const query::PathPattern& path, const std::vector<PathNodeRef>& nodes,
                                  const ExistenceStart& start, std::vector<Expression> conjuncts,
                                  const GraphStore& store, std::span<const std::size_t> deferred) {
  const std::string& var = nodes[start.node].variable;
  OperatorPtr op = existence_walk(start, nodes, conjuncts, store);
  std::vector<Expression> on_start;
  std::vector<Expression> rest;
  for (Expression& c : conjuncts) {
    const VarSet vars = expression_variables(c);
    (vars.size() == 1 && vars.contains(var) ? on_start : rest).push_back(std::move(c));
  }
  if (!on_start.empty()) op = make_filter(std::move(op), conjunction(std::move(on_start)));
  // Unnamed nodes keep the names the anchor planner gave them.
  query::PathPattern named = path;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    query::NodePattern& node = k == 0 ? named.start : named.segments[k - 1].node;
    if (!node.variable) node.variable = nodes[k].variable;
  }
  std::uint64_t unused_counter = 0;
  BoundPathChain chain = QueryPlanner::plan_path_with_bound_start(named, var, std::move(rest), std::move(op), {var},
                                                                  unused_counter, true, start.node, deferred,
                                                                  &store);
  return PathChain{std::move(chain.op), std::move(chain.handed_back)};
}

}  // namespace

ExecResult<OperatorPtr> QueryPlanner::dispatch_plan_match(const query::MatchClause& clause,
                                                          const Expression* predicate,
                                                          const GraphStore& store) const {
  // Graph-native planning, when switched on, plans the clause unless its
  // pattern says what the graph form cannot hold or it finds no plan; the
  // anchor planner takes over silently then.
  if (graph_native_ && !clause.pattern.paths.empty()) {
    if (OperatorPtr op = plan_match_graph_native(clause, predicate, store, max_plans_)) return op;
  }
  return plan_match(clause, predicate, store);
}

ExecResult<OperatorPtr> QueryPlanner::plan_match(const query::MatchClause& clause, const Expression* predicate,
                                                 const GraphStore& store) {
  return plan_match_over(nullptr, {}, clause, predicate, store);
}

VarSet trail_reads(const query::MatchClause& clause) {
  const auto trail = trail_hops_of(clause);
  return trail ? trail->read_through : VarSet{};
}

bool walks_from_rows(const query::PathPattern& path, const VarSet& bound) {
  auto is_bound = [&](const query::NodePattern& node) { return node.variable && bound.contains(*node.variable); };
  if (path.path_type != query::PathType::Normal) {
    return !path.segments.empty() && path.segments.back().node.variable &&
           (is_bound(path.start) || is_bound(path.segments.back().node));
  }
  if (is_bound(path.start)) return true;
  if (path.path_variable) return false;
  return std::any_of(path.segments.begin(), path.segments.end(),
                     [&](const query::PathSegment& s) { return is_bound(s.node); });
}

bool relationships_compared(const std::vector<query::PathPattern>& paths) {
  return std::count_if(paths.begin(), paths.end(), [](const query::PathPattern& p) { return !p.segments.empty(); }) >
         1;
}

NamedRelationships named_relationships(std::vector<query::PathPattern> paths, const std::string& prefix) {
  NamedRelationships out;
  VarSet listed;
  for (std::size_t p = 0; p < paths.size(); ++p) {
    std::vector<std::string>& names = out.per_path.emplace_back();
    for (std::size_t i = 0; i < paths[p].segments.size(); ++i) {
      std::optional<std::string>& variable = paths[p].segments[i].edge.variable;
      if (!variable) variable = prefix + std::to_string(p) + "_" + std::to_string(i);
      if (listed.insert(*variable).second) names.push_back(*variable);
    }
  }
  out.paths = std::move(paths);
  return out;
}

ExecResult<OperatorPtr> plan_match_over(OperatorPtr input, const VarSet& input_vars, const query::MatchClause& clause,
                                        const Expression* predicate, const GraphStore& store,
                                        std::uint64_t* walk_counter) {
  if (clause.pattern.paths.empty()) return std::unexpected(ExecutionError::planning("Match pattern has no paths"));
  const auto trail = trail_hops_of(clause);
  // The conditions that read a hop's trail take part in choosing it.
  std::vector<Expression> conjuncts;
  std::vector<Expression> trail_conjuncts;
  if (predicate != nullptr) {
    for (Expression& c : flatten_and_predicates(*predicate)) {
      if (trail && any_in(expression_variables(c), trail->read_through)) {
        trail_conjuncts.push_back(std::move(c));
      } else {
        conjuncts.push_back(std::move(c));
      }
    }
  }
  const bool compare_relationships = relationships_compared(clause.pattern.paths);
  // Whether the hops' trails are settled by a check: always with two hops or
  // a condition on a trail or relationships in other paths; with one hop
  // beside the relationships of its own path only when some of them are
  // matched after it (those before it the hop itself avoids).
  const bool must_check = trail && (trail->hops.size() > 1 || !trail_conjuncts.empty() || compare_relationships);
  const bool may_check = trail && (must_check || trail->relationships > 1);
  // The check reads the relationships of a clause of several paths (or over
  // rows before it) by name: a row's used relationships are those of one
  // path only.
  const bool name_relationships = compare_relationships || (may_check && (clause.pattern.paths.size() > 1 || input));
  NamedRelationships compared;
  if (name_relationships) compared = named_relationships(clause.pattern.paths, query::made_name("__rel_"));
  const std::vector<std::vector<std::string>>& path_relationships = compared.per_path;
  const auto& paths = name_relationships ? compared.paths : clause.pattern.paths;

  // Planning order: paths whose start label counts fewest nodes first;
  // equal estimates keep the written order.
  std::vector<std::pair<std::size_t, double>> order;
  order.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& labels = paths[i].start.labels;
    const double estimate =
        labels.empty() ? kNoEstimate : planner_store::estimate_label_scan(store, labels.front());
    order.emplace_back(i, estimate);
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  // A shortest path whose end another path of the clause binds goes after
  // the others and is searched per row from the ends they found: planned
  // alone it would search between every pair of its ends' candidates, and
  // the conditions on its ends sit with the paths that bind them.
  auto ends_bound_elsewhere = [&](std::size_t i) {
    const query::PathPattern& path = paths[i];
    if (path.path_type == query::PathType::Normal || path.segments.empty()) return false;
    VarSet others;
    for (std::size_t j = 0; j < paths.size(); ++j) {
      if (j == i || paths[j].path_type != query::PathType::Normal) continue;
      const VarSet names = path_variables(paths[j]);
      others.insert(names.begin(), names.end());
    }
    return walks_from_rows(path, others);
  };
  std::stable_partition(order.begin(), order.end(), [&](const auto& entry) { return !ends_bound_elsewhere(entry.first); });
  // Walked from the rows: each time the first path that can start at a
  // node bound by then (the rows' or an earlier path's), then the others.
  if (walk_counter != nullptr && input) {
    VarSet reached = input_vars;
    for (auto next = order.begin(); next != order.end(); ++next) {
      auto it = std::find_if(next, order.end(),
                             [&](const auto& entry) { return walks_from_rows(paths[entry.first], reached); });
      if (it == order.end()) break;
      std::rotate(next, it, it + 1);
      const VarSet names = path_variables(paths[next->first]);
      reached.insert(names.begin(), names.end());
    }
  }

  std::vector<VarSet> path_vars;
  path_vars.reserve(paths.size());
  for (const auto& p : paths) path_vars.push_back(path_variables(p));

  std::vector<std::vector<Expression>> path_conjuncts(paths.size());
  std::vector<Expression> cross;
  for (Expression& c : conjuncts) {
    const VarSet vars = expression_variables(c);
    // A plain path before a shortest path: a condition on a shortest
    // path's end then narrows the path that finds the end.
    bool placed = false;
    for (const bool shortest : {false, true}) {
      for (std::size_t i = 0; i < paths.size() && !placed; ++i) {
        if ((paths[i].path_type != query::PathType::Normal) != shortest || !all_in(vars, path_vars[i])) continue;
        path_conjuncts[i].push_back(std::move(c));
        placed = true;
      }
    }
    if (!placed) cross.push_back(std::move(c));
  }

  std::size_t anon_counter = 0;
  OperatorPtr plan = std::move(input);
  VarSet joined = input_vars;
  // The hops the check settles, as their paths are planned: each with its
  // position, ends and list name.
  struct Checked {
    std::size_t path;
    std::size_t segment;
    std::string source;
    std::string target;
    std::string trail;
  };
  std::vector<Checked> checked;
  for (const auto& [index, estimate] : order) {
    // Planning counts against a read query's deadline.
    if (auto s = check_query_deadline(); !s) return std::unexpected(std::move(s.error()));
    const bool shortest_walk =
        plan && paths[index].path_type != query::PathType::Normal && walks_from_rows(paths[index], joined);
    const bool walk = shortest_walk || (walk_counter != nullptr && plan && walks_from_rows(paths[index], joined));
    // A walked path's unnamed nodes take names no other part of the plan
    // uses: the rows may already hold this clause's made-up names.
    query::PathPattern renamed;
    if (walk && walk_counter != nullptr) {
      renamed = paths[index];
      auto name = [&](query::NodePattern& node) {
        if (!node.variable) node.variable = query::made_name("_walked_", (*walk_counter)++);
      };
      name(renamed.start);
      for (auto& seg : renamed.segments) name(seg.node);
    }
    const query::PathPattern& path = walk && walk_counter != nullptr ? renamed : paths[index];
    std::vector<PathNodeRef> nodes;
    nodes.reserve(path.segments.size() + 1);
    nodes.push_back(node_ref(path.start, anon_counter));
    for (const auto& seg : path.segments) nodes.push_back(node_ref(seg.node, anon_counter));

    if (walk && path.path_type != query::PathType::Normal) {
      PathChain chain = QueryPlanner::build_shortest_over_rows(path, nodes, std::move(path_conjuncts[index]),
                                                               std::move(plan), joined, store);
      plan = std::move(chain.op);
      if (!chain.unapplied.empty()) plan = make_filter(std::move(plan), conjunction(std::move(chain.unapplied)));
      joined.insert(path_vars[index].begin(), path_vars[index].end());
      continue;
    }

    std::size_t anchor = 0;
    std::optional<ExistenceStart> existence;
    const bool fixed_start = path.path_variable || path.path_type != query::PathType::Normal;
    if (walk) {
      // The bound node whose walk costs least per row.
      PathEstimates estimates = path_estimates(path, nodes, path_conjuncts[index], store);
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (joined.contains(nodes[i].variable)) estimates.nodes[i] = EstimatePair{1.0, 1.0};
      }
      std::optional<double> best;
      for (std::size_t i = 0; i < (path.path_variable ? 1 : nodes.size()); ++i) {
        if (!joined.contains(nodes[i].variable)) continue;
        const double cost = path_cost(i, estimates);
        if (!best || cost < *best) {
          best = cost;
          anchor = i;
        }
      }
    } else if (!fixed_start) {
      const bool explain = anchors_explained();
      PathEstimates estimates = path_estimates(path, nodes, path_conjuncts[index], store);
      const bool fixed = use_own_fanouts(estimates, path, nodes, path_conjuncts[index], store);
      double best = kNoEstimate;
      double best_work = kNoEstimate;
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        const double cost = path_cost(i, estimates);
        if (explain) print_anchor_line(nodes[i], estimates.nodes[i], cost);
        const double work = fixed ? path_work(i, estimates) : 0.0;
        // Of two starts the estimate cannot tell apart, the one that emits
        // fewer rows (a node its own conditions narrow) is taken.
        const bool tie = !fixed && anchor < nodes.size() && best != kNoEstimate && cost != kNoEstimate &&
                         std::abs(cost - best) <= 1e-9 * std::max(std::abs(cost), std::abs(best)) &&
                         estimates.nodes[i].emitted < estimates.nodes[anchor].emitted;
        if (fixed ? cheaper_anchor(cost, work, best, best_work) : (cost < best || tie)) {
          best = cost;
          best_work = work;
          anchor = i;
        }
      }
      existence = cheaper_existence_start(path, nodes, path_conjuncts[index], estimates, best, joined, store);
      if (existence) anchor = existence->node;
    }

    // This path's hops, when the check settles them: matched without
    // regard to each other's trails, each binding its list (under a made-up
    // name when the pattern gives none).
    std::vector<std::size_t> deferred;
    std::optional<query::PathPattern> with_lists;
    if (may_check) {
      for (const auto& [p, i] : trail->hops) {
        if (p == index && (must_check || matched_after(i, anchor, path))) deferred.push_back(i);
      }
    }
    if (!deferred.empty()) {
      with_lists = path;
      for (std::size_t i : deferred) {
        std::optional<std::string>& variable = with_lists->segments[i].edge.variable;
        if (!variable) variable = query::made_name("__rel_" + std::to_string(index) + "_", i);
        checked.push_back(Checked{index, i, nodes[i].variable, nodes[i + 1].variable, *variable});
      }
    }
    const query::PathPattern& planned = with_lists ? *with_lists : path;
    if (walk) {
      BoundPathChain chain = QueryPlanner::plan_path_with_bound_start(
          planned, nodes[anchor].variable, std::move(path_conjuncts[index]), std::move(plan), joined, *walk_counter,
          false, anchor, deferred, &store);
      plan = std::move(chain.op);
      if (!chain.handed_back.empty()) plan = make_filter(std::move(plan), conjunction(std::move(chain.handed_back)));
      joined.insert(path_vars[index].begin(), path_vars[index].end());
      continue;
    }
    PathChain chain;
    if (existence) {
      chain = existence_started_chain(planned, nodes, *existence, std::move(path_conjuncts[index]), store, deferred);
    } else if (anchor == 0) {
      auto built = QueryPlanner::build_start_anchored_chain(planned, nodes, std::move(path_conjuncts[index]), store, deferred);
      if (!built) return std::unexpected(std::move(built.error()));
      chain = std::move(*built);
    } else {
      chain = QueryPlanner::build_path_from_anchor(planned, nodes, anchor, std::move(path_conjuncts[index]), store, deferred);
    }
    OperatorPtr op = std::move(chain.op);
    if (!chain.unapplied.empty()) op = make_filter(std::move(op), conjunction(std::move(chain.unapplied)));

    if (!plan) {
      plan = std::move(op);
      joined = path_vars[index];
      continue;
    }
    std::vector<std::string> shared;
    for (const std::string& v : path_vars[index]) {
      if (joined.contains(v)) shared.push_back(v);
    }
    if (shared.empty()) {
      plan = std::make_unique<CartesianProductOperator>(std::move(plan), std::move(op));
    } else {
      plan = std::make_unique<JoinOperator>(std::move(plan), std::move(op), std::move(shared));
    }
    joined.insert(path_vars[index].begin(), path_vars[index].end());
  }
  if (!checked.empty()) {
    // In the written order, so the search and the named paths take them so.
    std::sort(checked.begin(), checked.end(), [](const Checked& a, const Checked& b) {
      return std::pair(a.path, a.segment) < std::pair(b.path, b.segment);
    });
    TrailCheckOperator::Config check;
    check.input = std::move(plan);
    for (const Checked& hop : checked) {
      const query::EdgePattern& edge = paths[hop.path].segments[hop.segment].edge;
      // The hop as written, searched again for a row whose trail does not serve.
      VarLengthExpandOperator::Config twin;
      twin.input = std::make_unique<SingleRowOperator>();
      twin.source_var = hop.source;
      twin.target_var = hop.target;
      twin.edge_types = edge.types;
      twin.direction = edge.direction;
      twin.min_hops = edge.length->min.value_or(1);
      twin.max_hops = edge.length->max.value_or(VarLengthExpandOperator::kUnbounded);
      if (edge.properties) twin.edge_props.assign(edge.properties->begin(), edge.properties->end());
      check.hops.push_back(TrailCheckOperator::Hop{std::make_shared<VarLengthExpandOperator>(std::move(twin)),
                                                   hop.source, hop.target, hop.trail});
    }
    for (std::size_t p = 0; p < paths.size(); ++p) {
      if (!paths[p].path_variable) continue;
      TrailCheckOperator::NamedPath named{*paths[p].path_variable, {}};
      bool holds_hop = false;
      for (std::size_t i = 0; i < paths[p].segments.size(); ++i) {
        auto it = std::find_if(checked.begin(), checked.end(),
                               [&](const Checked& c) { return c.path == p && c.segment == i; });
        if (it == checked.end()) {
          named.segments.emplace_back();
        } else {
          named.segments.emplace_back(static_cast<std::size_t>(it - checked.begin()));
          holds_hop = true;
        }
      }
      if (holds_hop) check.paths.push_back(std::move(named));
    }
    // One path carries its used single relationships in its rows; several
    // paths name every relationship.
    check.row_relationships = !name_relationships && trail->relationships > trail->hops.size();
    for (const auto& names : path_relationships) {
      for (const std::string& name : names) {
        const bool hop = std::any_of(checked.begin(), checked.end(), [&](const Checked& c) { return c.trail == name; });
        if (!hop) check.others.push_back(name);
      }
    }
    if (!trail_conjuncts.empty()) check.predicate = conjunction(std::move(trail_conjuncts));
    plan = std::make_unique<TrailCheckOperator>(std::move(check));
  }
  if (compare_relationships) {
    plan = std::make_unique<RelationshipUniquenessOperator>(std::move(plan), path_relationships);
  }
  if (!cross.empty()) plan = make_filter(std::move(plan), conjunction(std::move(cross)));
  return plan;
}

}  // namespace tavrisk::executor

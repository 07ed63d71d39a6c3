/*
 * Builds and prices one left-deep logical plan per start node. WHERE conjuncts and inline node
 * properties become one predicate list, shared by the starts and addressed by position; each start
 * keeps its own set of positions already applied, which stops a predicate from being filtered
 * twice. A plan grows from a scan, through the relationships reached from it, to the nodes written
 * alone and the leftover filters, and is then rewritten, priced and ranked.
 */
#include "query/executor/planner/plan_enumerator.h"

#include <algorithm>

#include "query/executor/planner/anchor_scoring.h"
#include "query/executor/planner/cost_model.h"
#include "query/executor/planner/logical_optimizer.h"
#include "query/executor/planner/predicate_placement.h"

namespace tavrisk::executor {

using query::Expression;
using P = LogicalPlanNode;

namespace {

bool all_bound(const VarSet& vars, const VarSet& bound) {
  return std::all_of(vars.begin(), vars.end(), [&](const std::string& v) { return bound.contains(v); });
}

// Only the first label goes into the scan; a node's other labels are tested by the physical
// operators. Without labels the scan covers all nodes.
P scan_for(const PatternNode& node) {
  P::NodeScan scan{node.variable, std::nullopt};
  if (!node.labels.empty()) scan.label = node.labels.front();
  return scan;
}

}  // namespace

void collect_vars_inner(const Expression& expr, VarSet& out) { collect_plan_vars(expr, out, false); }

LogicalPlanNode push_applicable_predicates(LogicalPlanNode plan, const std::vector<Expression>& predicates,
                                           std::set<std::size_t>& applied) {
  // Read once before the loop, since wrapping the plan in a Filter binds no new variable.
  const VarSet bound = plan.bound_variables();
  for (std::size_t i = 0; i < predicates.size(); ++i) {
    if (applied.contains(i)) continue;
    VarSet vars;
    collect_vars_inner(predicates[i], vars);
    // A predicate that reads no variable, such as `1 = 2`, is not placed here and waits for the
    // enumerator's last filter loop.
    if (vars.empty() || !all_bound(vars, bound)) continue;
    // Every name the predicate reads must be bound too, also those inside a
    // subquery or comprehension, which the placing variables leave out.
    if (!all_bound(expression_variables(predicates[i]), bound)) continue;
    plan = P::Filter{std::move(plan), predicates[i]};
    applied.insert(i);
  }
  return plan;
}

std::vector<CandidatePlan> enumerate_plans(const PatternGraph& pattern, const Expression* predicate,
                                           const graph::GraphStore& store, std::size_t max_plans) {
  std::vector<CandidatePlan> candidates;
  if (pattern.nodes.empty() || max_plans == 0) return candidates;

  // The predicate list: the WHERE conjuncts, then one equality per literal
  // property written on a node (named nodes by name, then anonymous ones).
  std::vector<Expression> predicates;
  if (predicate != nullptr) predicates = flatten_and_predicates(*predicate);
  for (const auto& [name, node] : pattern.nodes) {
    for (const auto& [key, value] : node.properties) predicates.push_back(inline_equality(name, key, value));
  }
  for (const PatternNode& node : pattern.anonymous) {
    for (const auto& [key, value] : node.properties) {
      predicates.push_back(inline_equality(node.variable, key, value));
    }
  }

  for (const auto& [start, start_node] : pattern.nodes) {
    // The cap counts starts tried in map order, before costs are compared, so a start past it is
    // never priced.
    if (candidates.size() >= max_plans) break;
    std::set<std::size_t> applied;

    // The scan: an index answers the first comparison it can, else a label scan.
    std::optional<P> plan;
    if (!start_node.labels.empty()) {
      if (auto ix = find_index_predicate(start, {start_node.labels.front()}, predicates, store)) {
        P::IndexScan scan{start, ix->labels.front(), ix->property, ix->comparison, Expression::literal(ix->value), {}};
        if (ix->other_end) scan.other_end.emplace(ix->other_end->comparison, Expression::literal(ix->other_end->value));
        plan = std::move(scan);
        // The scan already answers these comparisons; marking their positions keeps them from
        // being added again as filters.
        for (std::size_t at : ix->positions()) applied.insert(at);
      }
    }
    if (!plan) plan = scan_for(start_node);
    plan = push_applicable_predicates(std::move(*plan), predicates, applied);

    // Breadth first from the start over the pattern's relationships.
    VarSet bound{start};
    std::vector<bool> used(pattern.edges.size(), false);
    // Compared with the edge count once the walk ends: a shortfall gives up the whole enumeration,
    // dropping candidates of earlier starts too.
    std::size_t used_count = 0;
    std::vector<std::string> frontier{start};
    while (!frontier.empty()) {
      std::vector<std::string> next;
      for (const std::string& x : frontier) {
        for (std::size_t i = 0; i < pattern.edges.size(); ++i) {
          const PatternEdge& e = pattern.edges[i];
          // An edge touches two nodes and could be met from either, so the flag plans it once.
          if (used[i] || (e.src != x && e.dst != x)) continue;
          used[i] = true;
          ++used_count;
          const bool from_src = e.src == x;
          const std::string& other = from_src ? e.dst : e.src;
          // Both ends are already bound, so the edge only checks a connection. For a->b, b->c,
          // c->a started at a, the first round expands to b, then to c against the arrow, and the
          // second closes b->c here. A self-loop also lands here.
          if (bound.contains(other)) {
            plan = P::ExpandInto{std::move(*plan), e.src, e.dst, e.variable, e.types};
          } else {
            plan = P::Expand{std::move(*plan), x, other, e.variable, e.types,
                             from_src ? query::Direction::Outgoing : query::Direction::Incoming};
            bound.insert(other);
            next.push_back(other);
          }
          plan = push_applicable_predicates(std::move(*plan), predicates, applied);
        }
      }
      frontier = std::move(next);
    }
    // A relationship the start does not reach would go unplanned: such a
    // pattern is left to the anchor planner.
    if (used_count < pattern.edges.size()) return {};

    // Nodes the expansion did not reach (written on their own), named ones
    // first, then anonymous ones.
    for (const auto& [name, node] : pattern.nodes) {
      if (bound.contains(name)) continue;
      // No predicate is applied at this step, so those on such nodes are left to the loop below.
      plan = P::CartesianProduct{std::move(*plan), scan_for(node)};
      bound.insert(name);
    }
    for (const PatternNode& node : pattern.anonymous) {
      if (bound.contains(node.variable)) continue;
      plan = P::CartesianProduct{std::move(*plan), scan_for(node)};
      bound.insert(node.variable);
    }
    // Whatever is still unapplied, including conditions across disconnected nodes, goes on top so
    // that no predicate is lost.
    for (std::size_t i = 0; i < predicates.size(); ++i) {
      if (!applied.contains(i)) plan = P::Filter{std::move(*plan), predicates[i]};
    }

    P rewritten = merge_cyclic_to_trie_join(insert_expand_into(push_filters_down(std::move(*plan))));
    // Priced after the rewrites, so that the cost belongs to the plan returned, and before the
    // move below empties it.
    const double cost = estimate_plan_cost(rewritten, store.catalog());
    candidates.push_back(CandidatePlan{std::move(rewritten), cost});
  }
  // With costs 5, 3, 5 for starts a, b, c the order becomes b, a, c.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const CandidatePlan& a, const CandidatePlan& b) { return a.cost < b.cost; });
  if (candidates.size() > max_plans) candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(max_plans), candidates.end());
  return candidates;
}

}  // namespace tavrisk::executor

/*
 * Rewrites a logical plan tree in three passes, each taking the plan by value and handing back the
 * rewritten one. push_filters_down moves a filter beneath an expansion it does not depend on,
 * insert_expand_into turns an expansion between two bound nodes into a check, and
 * merge_cyclic_to_trie_join folds such checks into a multiway join. The merge matches ExpandInto
 * nodes, so it has to run after insert_expand_into to see the ones made there. Where a pass
 * matches a node it rewrites the input first, so the pattern is tested against the finished child.
 */
#include "query/executor/planner/logical_optimizer.h"

#include <algorithm>

#include "query/executor/planner/predicate_placement.h"

namespace tavrisk::executor {

using query::Direction;
using query::Expression;
using P = LogicalPlanNode;

namespace {

void collect_pattern_vars(const query::Pattern& pattern, VarSet& out) {
  for (const auto& path : pattern.paths) {
    if (path.start.variable) out.insert(*path.start.variable);
    for (const auto& seg : path.segments) {
      if (seg.node.variable) out.insert(*seg.node.variable);
      if (seg.edge.variable) out.insert(*seg.edge.variable);
    }
  }
}

// The same single-input node over a rewritten input.
template <class Rewrite>
P rebuild_unary(P plan, Rewrite&& rewrite) {
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        // Two-sided nodes have both inputs rewritten separately; a node with no input member
        // passes through unchanged, and null inputs are skipped.
        if constexpr (std::is_same_v<T, P::Join> || std::is_same_v<T, P::CartesianProduct>) {
          if (n.left) *n.left = rewrite(std::move(*n.left));
          if (n.right) *n.right = rewrite(std::move(*n.right));
        } else if constexpr (requires { n.input; }) {
          if (n.input) *n.input = rewrite(std::move(*n.input));
        }
      },
      plan.node);
  return plan;
}

// The constraint a closing relationship X puts on the target, one of X's ends.
TrieJoinConstraint closing_constraint(const P::ExpandInto& x, const std::string& target) {
  // The direction is read from the other end towards the target. For a closing c->a with target c
  // the constraint starts at a and is Incoming; with target a it starts at c and is Outgoing.
  const bool target_is_src = x.src == target;
  return TrieJoinConstraint{target_is_src ? x.dst : x.src, x.edge_types, x.edge_variable,
                            target_is_src ? Direction::Incoming : Direction::Outgoing};
}

}  // namespace

// Adds to `out` without clearing it. With into_scopes the set can hold names bound only inside the
// expression: any(x IN a.list WHERE x > 1) gives both a and x.
void collect_plan_vars(const Expression& expr, VarSet& out, bool into_scopes) {
  using X = Expression;
  auto walk = [&](const auto& child) {
    if (child) collect_plan_vars(*child, out, into_scopes);
  };
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, X::Property>) {
          out.insert(n.variable);
        } else if constexpr (std::is_same_v<T, X::Variable>) {
          out.insert(n.name);
        } else if constexpr (std::is_same_v<T, X::Binary>) {
          walk(n.left);
          walk(n.right);
        } else if constexpr (std::is_same_v<T, X::Index>) {
          walk(n.expr);
          walk(n.index);
        } else if constexpr (std::is_same_v<T, X::Unary>) {
          walk(n.expr);
        } else if constexpr (std::is_same_v<T, X::Function>) {
          for (const Expression& a : n.args) collect_plan_vars(a, out, into_scopes);
        } else if constexpr (std::is_same_v<T, X::Case>) {
          walk(n.operand);
          for (const auto& [when, then] : n.when_clauses) {
            collect_plan_vars(when, out, into_scopes);
            collect_plan_vars(then, out, into_scopes);
          }
          walk(n.else_result);
        } else if (!into_scopes) {
          // Without into_scopes the kinds below add nothing at all, not even the names in a
          // comprehension's source list.
          return;
        } else if constexpr (std::is_same_v<T, X::ExistsSubquery>) {
          collect_pattern_vars(n.pattern, out);
          if (n.where_clause) collect_plan_vars(n.where_clause->predicate, out, true);
        } else if constexpr (std::is_same_v<T, X::ListComprehension>) {
          walk(n.list_expr);
          walk(n.filter);
          walk(n.map_expr);
        } else if constexpr (std::is_same_v<T, X::PredicateFunction>) {
          walk(n.list_expr);
          walk(n.predicate);
        } else if constexpr (std::is_same_v<T, X::Reduce>) {
          walk(n.init);
          walk(n.list_expr);
          walk(n.expression);
        }
      },
      expr.node());
}

void collect_vars_recursive(const Expression& expr, VarSet& out) { collect_plan_vars(expr, out, true); }

LogicalPlanNode push_filters_down(LogicalPlanNode plan) {
  if (P::Filter* f = plan.as<P::Filter>()) {
    if (!f->input) return plan;
    *f->input = push_filters_down(std::move(*f->input));
    // Because the input is already rewritten, stacked filters can each sink: in A over B over
    // Expand, B goes below first, so A then finds the Expand directly under it.
    P::Expand* e = f->input->as<P::Expand>();
    if (e == nullptr || !e->input) return plan;
    VarSet vars;
    collect_vars_recursive(f->predicate, vars);
    // `vars` also holds names local to subqueries and comprehensions, so a local name equal to the
    // target's keeps the filter above. The bound test uses expression_variables instead.
    const bool needs_expand =
        vars.contains(e->to) || (e->edge_variable && vars.contains(*e->edge_variable));
    // Below the expansion every name the predicate reads from the row must
    // still be bound.
    if (vars.empty() || needs_expand || !all_in(expression_variables(f->predicate), e->input->bound_variables())) {
      return plan;
    }
    P::Expand moved = std::move(*e);
    moved.input = P(P::Filter{std::move(*moved.input), std::move(f->predicate)});
    return moved;
  }
  if (plan.as<P::NodeScan>() || plan.as<P::IndexScan>() || plan.as<P::TrieJoin>() ||
      plan.as<P::AdjacencyCountAggregate>()) {
    return plan;
  }
  return rebuild_unary(std::move(plan), push_filters_down);
}

LogicalPlanNode insert_expand_into(LogicalPlanNode plan) {
  if (P::Expand* e = plan.as<P::Expand>()) {
    if (!e->input) return plan;
    *e->input = insert_expand_into(std::move(*e->input));
    const VarSet bound = e->input->bound_variables();
    // Both ends must come from the input, which is why `bound` is taken beneath the expansion: its
    // own output would count the target as bound. An Incoming expansion from b to a becomes src a,
    // dst b.
    if (!bound.contains(e->from) || !bound.contains(e->to)) return plan;
    // The closing check follows the relationship's own orientation.
    const bool out = e->direction != Direction::Incoming;
    return P::ExpandInto{std::move(e->input), out ? e->from : e->to, out ? e->to : e->from, e->edge_variable,
                         e->edge_types};
  }
  if (plan.as<P::ExpandInto>() || plan.as<P::Filter>() || plan.as<P::Join>() || plan.as<P::CartesianProduct>()) {
    return rebuild_unary(std::move(plan), insert_expand_into);
  }
  return plan;
}

LogicalPlanNode merge_cyclic_to_trie_join(LogicalPlanNode plan) {
  if (P::ExpandInto* x = plan.as<P::ExpandInto>()) {
    if (!x->input) return plan;
    *x->input = merge_cyclic_to_trie_join(std::move(*x->input));
    // A relationship from a node to itself closes onto one node only: it
    // constrains nothing the join could intersect, so it stays a check.
    if (x->src == x->dst) return plan;
    // For a->b, b->c closed by c->a, the expansion to c and the check become one join with target
    // c, constrained from b and from a. A filter between the two nodes prevents the match.
    if (P::Expand* e = x->input->as<P::Expand>()) {
      if (e->to != x->src && e->to != x->dst) return plan;
      P::TrieJoin join;
      join.target = e->to;
      join.constraints.push_back(TrieJoinConstraint{e->from, e->edge_types, e->edge_variable, e->direction});
      join.constraints.push_back(closing_constraint(*x, e->to));
      join.input = std::move(e->input);
      return join;
    }
    // Each further check touching the same target adds one constraint, so a third relationship
    // closing on c makes three. The target is read from `join` because `*t` has been moved from.
    if (P::TrieJoin* t = x->input->as<P::TrieJoin>()) {
      if (t->target != x->src && t->target != x->dst) return plan;
      P::TrieJoin join = std::move(*t);
      join.constraints.push_back(closing_constraint(*x, join.target));
      return join;
    }
    return plan;
  }
  // Cycles may close deeper in the plan, so these nodes are walked through; at other kinds the
  // walk stops and the subtree stays as it was.
  if (plan.as<P::Expand>() || plan.as<P::TrieJoin>() || plan.as<P::Filter>() || plan.as<P::Join>() ||
      plan.as<P::CartesianProduct>()) {
    return rebuild_unary(std::move(plan), merge_cyclic_to_trie_join);
  }
  return plan;
}

}  // namespace tavrisk::executor

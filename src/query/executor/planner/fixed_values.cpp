/*
 * Rewrites a copy of a query so that a property compared with a row-independent expression is
 * compared with a literal instead. A first, read-only pass over the WHERE predicates looks for
 * such a comparison, and without one the query is not copied. A second pass over the copy
 * evaluates each fixed side and overwrites it in place. Both passes share the predicate walk and
 * the rule for which side qualifies, so they have to change together.
 */
#include "query/executor/planner/fixed_values.h"

#include <algorithm>

#include "query/executor/eval/bound.h"

namespace tavrisk::executor {

namespace {

using query::BinaryOp;
using query::Expression;

// Reads no row: literals, and calls and operators over them.
bool fixed(const Expression& e) {
  if (e.is<Expression::Literal>()) return true;
  if (const auto* f = e.as<Expression::Function>()) {
    // A call without arguments passes too, since all_of holds for an empty list; fold() still
    // replaces it only if it compiles to a literal.
    return !f->distinct && std::all_of(f->args.begin(), f->args.end(), [](const Expression& a) { return fixed(a); });
  }
  if (const auto* b = e.as<Expression::Binary>()) return b->left && b->right && fixed(*b->left) && fixed(*b->right);
  if (const auto* u = e.as<Expression::Unary>()) return u->expr && fixed(*u->expr);
  return false;
}

bool comparison(BinaryOp op) {
  return query::is_comparison(op) || query::is_string_predicate(op) || op == BinaryOp::In;
}

// The side of a comparison of a property that is a fixed value other than
// a literal, or nullptr.
template <class Box>
Box* fixed_side(Box& left, Box& right) {
  // Box is deduced as a const or a mutable holder, so the read-only check and the rewrite use this
  // one rule. For n.name = toLower('Tennis') it gives the right side, for n.name = 'tennis'
  // nullptr.
  if (!left || !right) return nullptr;
  if (left->template is<Expression::Property>() && !right->template is<Expression::Literal>() && fixed(*right)) {
    return &right;
  }
  if (right->template is<Expression::Property>() && !left->template is<Expression::Literal>() && fixed(*left)) {
    return &left;
  }
  return nullptr;
}

// Whether the predicate holds such a comparison, outside any subquery or
// comprehension (which the planner does not read for its choices).
bool holds_fixed(const Expression& e) {
  if (const auto* b = e.as<Expression::Binary>()) {
    if (!b->left || !b->right) return false;
    // A comparison ends the descent: its operands are values, not further predicates. fold() stops
    // at the same place.
    if (comparison(b->op)) return fixed_side(b->left, b->right) != nullptr;
    return holds_fixed(*b->left) || holds_fixed(*b->right);
  }
  if (const auto* u = e.as<Expression::Unary>()) return u->expr && holds_fixed(*u->expr);
  return false;
}

void fold(Expression& e, const graph::GraphStore& store) {
  if (auto* b = e.as<Expression::Binary>()) {
    if (!b->left || !b->right) return;
    if (!comparison(b->op)) {
      fold(*b->left, store);
      fold(*b->right, store);
      return;
    }
    if (auto* side = fixed_side(b->left, b->right)) {
      // The empty schema offers no row columns, which suffices because fixed() admitted no
      // variable or property. A result of another kind than Literal leaves the side as written.
      const BoundExpr value = compile_expression(**side, Schema(), &store);
      if (value.kind == BoundKind::Literal) **side = Expression::literal(value.literal());
    }
    return;
  }
  if (auto* u = e.as<Expression::Unary>(); u != nullptr && u->expr) fold(*u->expr, store);
}

// Calls `f` on every WHERE predicate of the query that the planner reads.
template <class Q, class F>
void each_predicate(Q& q, F&& f) {
  if (q.where_clause) f(q.where_clause->predicate);
  if (q.where_after_with) f(q.where_after_with->predicate);
  for (auto& entry : q.leading_wheres) f(entry.second);
  if (q.with_clause && q.with_clause->where_clause) f(q.with_clause->where_clause->predicate);
  for (auto& stage : q.with_chain) {
    if (stage.with.where_clause) f(stage.with.where_clause->predicate);
    if (stage.where) f(stage.where->predicate);
    for (auto& entry : stage.wheres) f(entry.second);
  }
  for (auto& clause : q.clauses) {
    if (auto* where = std::get_if<query::WhereClause>(&clause)) f(where->predicate);
    if (auto* with = std::get_if<query::WithClause>(&clause); with != nullptr && with->where_clause) {
      f(with->where_clause->predicate);
    }
  }
}

}  // namespace

std::optional<query::Query> with_fixed_values(const query::Query& query, const graph::GraphStore& store) {
  bool any = false;
  // Once one is found, the short circuit skips the remaining tests, though the walk itself goes
  // on.
  each_predicate(query, [&](const Expression& p) { any = any || holds_fixed(p); });
  if (!any) return std::nullopt;
  query::Query out = query;
  each_predicate(out, [&](Expression& p) { fold(p, store); });
  return out;
}

}  // namespace tavrisk::executor

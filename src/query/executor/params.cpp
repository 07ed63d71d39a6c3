/*
 * Writes parameter values into a parsed query in place: `visit` walks an expression tree depth
 * first and overwrites each parameter it meets with a literal holding the value from the map.
 * Lists and maps fold bottom up into single literals once their items allow it, and
 * `inline_properties` moves pattern properties that became literals into the literal map. `visit`
 * and `substitute_pattern` call each other, since expressions can hold patterns and patterns hold
 * expressions. The first missing name ends the walk, except below a list or map, and replacements
 * made before it stay, so a failed query is left half substituted.
 */
#include "query/executor/params.h"

#include <cstdint>
#include <limits>

namespace tavrisk::executor {

namespace {

using query::Expression;
using Status = std::expected<void, ExecutionError>;

Status visit(Expression& expr, const ParamMap& params);
}  // namespace

Status substitute_pattern(query::Pattern& pattern, const ParamMap& params);

namespace {

// Whether an item of a list or map stands for a literal: it is one, or it is
// a minus sign before a number, which a literal list reads as a negative
// number (`[-1, 2]`) but a list written with a parameter as a negation
// (`[-1, $x]`). Not when negating would overflow: evaluation reports that.
const query::PropertyValue* negated_number(const Expression& item) {
  const auto* unary = item.as<Expression::Unary>();
  // The returned value is the operand without its sign; `take_literal` applies the minus. Only one
  // minus is looked through: a minus over another minus gives null and keeps its list unfolded.
  if (!unary || unary->op != query::UnaryOp::Minus || !unary->expr) return nullptr;
  const auto* operand = unary->expr->as<Expression::Literal>();
  if (!operand) return nullptr;
  const query::PropertyValue& v = operand->value;
  if (v.is(graph::PropertyKind::Float)) return &v;
  if (v.is(graph::PropertyKind::Integer) && v.as_integer() != std::numeric_limits<std::int64_t>::min()) return &v;
  return nullptr;
}

bool stands_for_literal(const Expression& item) {
  return item.is<Expression::Literal>() || negated_number(item) != nullptr;
}

// The literal value of an item `stands_for_literal` accepted, taken out of it.
query::PropertyValue take_literal(Expression& item) {
  if (const query::PropertyValue* v = negated_number(item)) {
    return v->is(graph::PropertyKind::Float) ? query::PropertyValue::floating(-v->as_float())
                                             : query::PropertyValue::integer(-v->as_integer());
  }
  // The value is moved out and the item left hollow, so callers must replace the whole list or map
  // afterwards.
  return std::move(item.as<Expression::Literal>()->value);
}

// A list or map written with parameters is a literal once they all have
// values: folded into one, it reads as if the values had been written, also
// where only a literal is accepted (a procedure's settings map, the vector of
// a vector search). A repeated key keeps its last value, as a literal map's
// does.
void fold_list(Expression& expr) {
  auto& items = expr.as<Expression::ListExpr>()->items;
  // The whole list is checked before an item is taken, because `take_literal` empties items and a
  // list that does not fold must keep its values. An empty list passes and folds to an empty
  // literal list.
  for (const Expression& item : items) {
    if (!stands_for_literal(item)) return;
  }
  query::PropertyValue::Array values;
  values.reserve(items.size());
  for (Expression& item : items) values.push_back(take_literal(item));
  // This replaces the node that `items` refers to, so it has to come last.
  expr = Expression::literal(query::PropertyValue::array(std::move(values)));
}

void fold_map(Expression& expr) {
  auto& entries = expr.as<Expression::MapExpr>()->entries;
  for (const auto& entry : entries) {
    if (!stands_for_literal(entry.second)) return;
  }
  query::PropertyValue::Map values;
  for (auto& [key, value] : entries) values.insert_or_assign(key, take_literal(value));
  expr = Expression::literal(query::PropertyValue::map(std::move(values)));
}

Status visit_box(query::Box<Expression>& box, const ParamMap& params) {
  // An empty box counts as success, so the branches of `visit` can pass optional parts, such as a
  // slice's bounds, without testing them.
  if (!box) return {};
  return visit(*box, params);
}

Status visit(Expression& expr, const ParamMap& params) {
  // `node` is a reference into `expr`. A branch that assigns to `expr` replaces the node it is
  // looking at and must return without touching `node` again.
  return std::visit(
      [&](auto& node) -> Status {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Expression::Parameter>) {
          auto it = params.find(node.name);
          if (it == params.end()) {
            return std::unexpected(ExecutionError::runtime("Unresolved parameter: $" + node.name));
          }
          expr = Expression::literal(it->second);
          return {};
        } else if constexpr (std::is_same_v<T, Expression::Binary>) {
          // Left before right decides which missing name is reported: `$a + $b` with neither given
          // fails on `$a`.
          if (auto s = visit_box(node.left, params); !s) return s;
          return visit_box(node.right, params);
        } else if constexpr (std::is_same_v<T, Expression::Index>) {
          if (auto s = visit_box(node.expr, params); !s) return s;
          return visit_box(node.index, params);
        } else if constexpr (std::is_same_v<T, Expression::Unary>) {
          // A minus over a replaced parameter stays a negation: `-$x` with x = 2 becomes a minus
          // over the literal 2, and only a surrounding list or map folds it to -2.
          return visit_box(node.expr, params);
        } else if constexpr (std::is_same_v<T, Expression::Function>) {
          for (Expression& arg : node.args) {
            if (auto s = visit(arg, params); !s) return s;
          }
          return {};
        } else if constexpr (std::is_same_v<T, Expression::Case>) {
          if (auto s = visit_box(node.operand, params); !s) return s;
          for (auto& [when, then] : node.when_clauses) {
            if (auto s = visit(when, params); !s) return s;
            if (auto s = visit(then, params); !s) return s;
          }
          return visit_box(node.else_result, params);
        } else if constexpr (std::is_same_v<T, Expression::ListSlice>) {
          if (auto s = visit_box(node.expr, params); !s) return s;
          if (auto s = visit_box(node.start, params); !s) return s;
          return visit_box(node.end, params);
        } else if constexpr (std::is_same_v<T, Expression::ListComprehension>) {
          if (auto s = visit_box(node.list_expr, params); !s) return s;
          if (auto s = visit_box(node.filter, params); !s) return s;
          return visit_box(node.map_expr, params);
        } else if constexpr (std::is_same_v<T, Expression::PredicateFunction>) {
          if (auto s = visit_box(node.list_expr, params); !s) return s;
          return visit_box(node.predicate, params);
        } else if constexpr (std::is_same_v<T, Expression::Reduce>) {
          if (auto s = visit_box(node.init, params); !s) return s;
          if (auto s = visit_box(node.list_expr, params); !s) return s;
          return visit_box(node.expression, params);
        } else if constexpr (std::is_same_v<T, Expression::PatternComprehension>) {
          if (auto s = substitute_pattern(node.pattern, params); !s) return s;
          if (auto s = visit_box(node.filter, params); !s) return s;
          return visit_box(node.projection, params);
        } else if constexpr (std::is_same_v<T, Expression::ExistsSubquery>) {
          if (auto s = substitute_pattern(node.pattern, params); !s) return s;
          if (!node.where_clause) return {};
          return visit(node.where_clause->predicate, params);
        } else if constexpr (std::is_same_v<T, Expression::ListExpr>) {
          // A parameter missing inside a list literal stays for evaluation.
          for (Expression& item : node.items) (void)visit(item, params);
          // Items are visited first, so an inner list is already a literal when the outer one is
          // tested: with x = 3, `[[1, $x], 2]` folds to `[1, 3]` inside and then to `[[1, 3], 2]`.
          fold_list(expr);
          return {};
        } else if constexpr (std::is_same_v<T, Expression::MapExpr>) {
          // Errors are dropped as for lists, so a missing name leaves the map an expression with
          // that parameter in place.
          for (auto& [key, value] : node.entries) (void)visit(value, params);
          fold_map(expr);
          return {};
        } else {
          // Node kinds without a branch of their own are left as they are, with nothing below them
          // visited.
          return {};
        }
      },
      expr.node());
}

// Inline property values: substituted, and moved to the literal map when
// they have become literals.
Status inline_properties(std::optional<query::PropertyValue::Map>& literals,
                         std::optional<query::ExpressionMap>& exprs, const ParamMap& params) {
  if (!exprs) return {};
  for (auto it = exprs->begin(); it != exprs->end();) {
    if (auto s = visit(it->second, params); !s) return s;
    // Only a plain literal moves. The value of `{n: -$x}` is still a minus over a literal after
    // the visit and stays among the expressions.
    if (const auto* lit = it->second.as<Expression::Literal>()) {
      if (!literals) literals.emplace();
      // The copy has to precede the erase, because `lit` points into the entry. If the key is
      // already in the literal map, the value from the expression replaces it.
      literals->insert_or_assign(it->first, lit->value);
      // The iterator steps on before the erase, which would invalidate it.
      exprs->erase(it++);
    } else {
      ++it;
    }
  }
  if (exprs->empty()) exprs.reset();
  return {};
}

}  // namespace

// A failure returns at once; entries of earlier nodes and edges have by then moved to their
// literal maps.
Status substitute_pattern(query::Pattern& pattern, const ParamMap& params) {
  for (auto& path : pattern.paths) {
    if (auto s = inline_properties(path.start.properties, path.start.property_exprs, params); !s) return s;
    for (auto& seg : path.segments) {
      if (auto s = inline_properties(seg.edge.properties, seg.edge.property_exprs, params); !s) return s;
      if (auto s = inline_properties(seg.node.properties, seg.node.property_exprs, params); !s) return s;
    }
  }
  return {};
}

Status substitute_expr(Expression& expr, const ParamMap& params) { return visit(expr, params); }

// The clause order decides which of several missing names is reported: one in the WHERE predicate
// comes before one in RETURN, WITH, ORDER BY or SET.
Status substitute_params(query::Query& query, const ParamMap& params) {
  if (query.where_clause) {
    if (auto s = visit(query.where_clause->predicate, params); !s) return s;
  }
  if (query.return_clause) {
    for (auto& item : query.return_clause->items) {
      if (auto s = visit(item.expression, params); !s) return s;
    }
  }
  if (query.with_clause) {
    for (auto& item : query.with_clause->items) {
      if (auto s = visit(item.expression, params); !s) return s;
    }
    if (query.with_clause->where_clause) {
      if (auto s = visit(query.with_clause->where_clause->predicate, params); !s) return s;
    }
  }
  if (query.order_by) {
    for (auto& item : query.order_by->items) {
      if (auto s = visit(item.expression, params); !s) return s;
    }
  }
  for (auto& clause : query.set_clauses) {
    for (auto& item : clause.items) {
      if (auto s = visit(item.value, params); !s) return s;
    }
  }
  return {};
}

}  // namespace tavrisk::executor

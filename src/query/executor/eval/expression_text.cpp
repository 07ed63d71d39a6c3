/*
 * Renders a parsed expression tree as query-like text and estimates how costly the tree is to
 * evaluate. The text is built by one recursive walk that appends to a single string passed down by
 * reference; the numeric operator levels decide where a binary operand needs brackets. The cost is
 * a separate recursive walk that adds a weight per node to those of its children. Neither walk
 * evaluates anything or changes the tree, and no state is kept between calls.
 */
#include "query/executor/eval/expression_text.h"
#include "query/parser/strict_condition.h"

#include <limits>

#include "base/assert.h"

namespace tavrisk::executor {

using query::BinaryOp;
using query::Expression;
using query::UnaryOp;
using Kind = query::ExprKind;

// A higher level binds tighter. Only the order of the numbers matters, since callers compare two
// levels. The default covers comparisons, the string tests, IN and =~, which share level 4 between
// AND and the additive operators; a new operator without a case lands there too.
std::uint8_t precedence_level(BinaryOp op) noexcept {
  switch (op) {
    case BinaryOp::Or:
      return 1;
    case BinaryOp::Xor:
      return 2;
    case BinaryOp::And:
      return 3;
    case BinaryOp::Add:
    case BinaryOp::Sub:
      return 5;
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Mod:
      return 6;
    case BinaryOp::Pow:
      return 7;
    default:
      return 4;
  }
}

// The returned view points at a string literal, so it stays valid for the whole program.
std::string_view operator_text(BinaryOp op) noexcept {
  switch (op) {
    case BinaryOp::Eq: return "=";
    case BinaryOp::Ne: return "<>";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Le: return "<=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Ge: return ">=";
    case BinaryOp::And: return "AND";
    case BinaryOp::Or: return "OR";
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::Pow: return "^";
    case BinaryOp::Xor: return "XOR";
    case BinaryOp::Mod: return "%";
    case BinaryOp::StartsWith: return "STARTS WITH";
    case BinaryOp::EndsWith: return "ENDS WITH";
    case BinaryOp::Contains: return "CONTAINS";
    case BinaryOp::In: return "IN";
    case BinaryOp::RegexMatch: return "=~";
  }
  // Reached only for a value outside the listed operators, because each case returns.
  TAVRISK_ASSERT(false);
  return "";
}

std::string_view operator_text(UnaryOp op) noexcept {
  switch (op) {
    case UnaryOp::Not: return "NOT";
    case UnaryOp::Minus: return "-";
    case UnaryOp::IsNull: return "IS NULL";
    case UnaryOp::IsNotNull: return "IS NOT NULL";
  }
  TAVRISK_ASSERT(false);
  return "";
}

namespace {

void append_expression(std::string& out, const Expression& expr);

// Brackets a binary operand that binds weaker than its parent; `loose` decides the tie. With
// loose, an equal level stays bare: a - b under a parent minus gives 5 + 1 <= 5, false. Without
// it, 5 <= 5 holds and the brackets appear.
void append_parenthesised(std::string& out, const Expression& operand, std::uint8_t parent_level, bool loose) {
  const auto* b = operand.as<Expression::Binary>();
  const bool wrap = b && precedence_level(b->op) + (loose ? 1 : 0) <= parent_level;
  if (wrap) out += '(';
  append_expression(out, operand);
  if (wrap) out += ')';
}

// Any binary operand is bracketed whatever its level, as unary operators have no place in
// precedence_level: NOT (a AND b), (a + b) IS NULL.
void append_unary_operand(std::string& out, const Expression& operand) {
  const bool wrap = operand.is<Expression::Binary>();
  if (wrap) out += '(';
  append_expression(out, operand);
  if (wrap) out += ')';
}

void append_expression(std::string& out, const Expression& expr) {
  switch (expr.kind()) {
    case Kind::Property: {
      const auto& p = *expr.as<Expression::Property>();
      out += p.variable;
      out += '.';
      out += p.property;
      return;
    }
    case Kind::Literal:
      expr.as<Expression::Literal>()->value.append_debug(out);
      return;
    case Kind::Binary: {
      const auto& b = *expr.as<Expression::Binary>();
      const std::uint8_t level = precedence_level(b.op);
      // Associativity picks the side that may go bare at equal level. Most operators group to the
      // left, so a - (b - c) keeps its brackets and (a - b) - c loses them. Power is the reverse:
      // (a ^ b) ^ c keeps them, while a ^ (b ^ c) prints as a ^ b ^ c.
      const bool pow = b.op == BinaryOp::Pow;
      append_parenthesised(out, *b.left, level, !pow);
      out += ' ';
      out += operator_text(b.op);
      out += ' ';
      append_parenthesised(out, *b.right, level, pow);
      return;
    }
    case Kind::Unary: {
      const auto& u = *expr.as<Expression::Unary>();
      // NOT and minus are written before their operand, the null tests after it.
      if (u.op == UnaryOp::Not || u.op == UnaryOp::Minus) {
        out += operator_text(u.op);
        out += ' ';
        append_unary_operand(out, *u.expr);
      } else {
        append_unary_operand(out, *u.expr);
        out += ' ';
        out += operator_text(u.op);
      }
      return;
    }
    case Kind::Function: {
      // When strict_condition_of finds a condition inside the call, only that condition is printed
      // and the function around it stays out of the text.
      if (const Expression* condition = query::strict_condition_of(expr)) {
        append_expression(out, *condition);
        return;
      }
      const auto& f = *expr.as<Expression::Function>();
      out += f.name;
      out += '(';
      if (f.distinct) out += "DISTINCT ";
      for (std::size_t i = 0; i < f.args.size(); ++i) {
        if (i > 0) out += ", ";
        append_expression(out, f.args[i]);
      }
      out += ')';
      return;
    }
    case Kind::Variable:
      out += expr.as<Expression::Variable>()->name;
      return;
    case Kind::PathVariable:
      out += "path(";
      out += expr.as<Expression::PathVariable>()->name;
      out += ')';
      return;
    case Kind::Parameter:
      out += '$';
      out += expr.as<Expression::Parameter>()->name;
      return;
    // Kinds without a case, such as CASE, lists, maps and subqueries, become a placeholder, so
    // different expressions can yield the same text.
    default:
      out += "...";
      return;
  }
}

// A sum that sticks at the largest 32-bit value instead of wrapping, so a huge expression can
// never look cheap.
struct Cost {
  std::uint32_t value = 0;
  Cost& operator+=(std::uint32_t x) {
    if (__builtin_add_overflow(value, x, &value)) value = std::numeric_limits<std::uint32_t>::max();
    return *this;
  }
};

// For optional children such as a missing ELSE or slice bound: null costs nothing.
std::uint32_t cost_of(const Expression* expr) { return expr ? predicate_cost(*expr) : 0; }

}  // namespace

std::string format_expression(const Expression& expr) {
  std::string out;
  append_expression(out, expr);
  return out;
}

// Applies the bracket rule of append_expression for callers that assemble the surrounding text
// themselves. For a AND b under level 3, loose gives it bare and strict gives (a AND b).
std::string parenthesised(const Expression& operand, std::uint8_t parent_level, bool loose) {
  std::string out;
  append_parenthesised(out, operand, parent_level, loose);
  return out;
}

// The result is a relative weight, not a time. For example, n.age > 30 costs 1 for the comparison,
// 1 for the property and 0 for the literal, so 2; n.name CONTAINS 'x' costs 4 + 1 + 0 = 5.
std::uint32_t predicate_cost(const Expression& expr) {
  Cost c;
  switch (expr.kind()) {
    case Kind::Property:
      c += 1;
      break;
    case Kind::Literal:
    case Kind::Variable:
    case Kind::PathVariable:
    case Kind::Parameter:
      break;
    case Kind::Binary: {
      const auto& b = *expr.as<Expression::Binary>();
      const bool heavy = b.op == BinaryOp::StartsWith || b.op == BinaryOp::EndsWith || b.op == BinaryOp::Contains ||
                         b.op == BinaryOp::RegexMatch;
      c += heavy ? 4 : 1;
      c += predicate_cost(*b.left);
      c += predicate_cost(*b.right);
      break;
    }
    case Kind::Unary:
      c += 1;
      c += predicate_cost(*expr.as<Expression::Unary>()->expr);
      break;
    case Kind::Function:
      c += 8;
      for (const Expression& arg : expr.as<Expression::Function>()->args) c += predicate_cost(arg);
      break;
    // Every branch is summed, although a single evaluation yields just one result, so the figure
    // leans high.
    case Kind::Case: {
      const auto& k = *expr.as<Expression::Case>();
      c += 1;
      c += cost_of(k.operand.get());
      for (const auto& [when, then] : k.when_clauses) {
        c += predicate_cost(when);
        c += predicate_cost(then);
      }
      c += cost_of(k.else_result.get());
      break;
    }
    case Kind::Index: {
      const auto& ix = *expr.as<Expression::Index>();
      c += 1;
      c += predicate_cost(*ix.expr);
      c += predicate_cost(*ix.index);
      break;
    }
    case Kind::ListSlice: {
      const auto& sl = *expr.as<Expression::ListSlice>();
      c += 2;
      c += predicate_cost(*sl.expr);
      c += cost_of(sl.start.get());
      c += cost_of(sl.end.get());
      break;
    }
    case Kind::ExistsSubquery:
    case Kind::PatternComprehension:
      // A flat charge: the pattern inside is not examined, so its size does not alter the cost.
      c += 50;
      break;
    case Kind::ListComprehension: {
      const auto& lc = *expr.as<Expression::ListComprehension>();
      // The map and filter expressions are counted once, whatever the list's length; the base of
      // 20 stands in for the repetition.
      c += 20;
      c += predicate_cost(*lc.list_expr);
      c += predicate_cost(*lc.map_expr);
      c += cost_of(lc.filter.get());
      break;
    }
    case Kind::PredicateFunction: {
      const auto& p = *expr.as<Expression::PredicateFunction>();
      c += 20;
      c += predicate_cost(*p.list_expr);
      c += predicate_cost(*p.predicate);
      break;
    }
    case Kind::Reduce: {
      const auto& r = *expr.as<Expression::Reduce>();
      c += 20;
      c += predicate_cost(*r.init);
      c += predicate_cost(*r.list_expr);
      c += predicate_cost(*r.expression);
      break;
    }
    case Kind::ListExpr:
      c += 1;
      for (const Expression& item : expr.as<Expression::ListExpr>()->items) c += predicate_cost(item);
      break;
    case Kind::MapExpr:
      c += 1;
      // Keys add nothing; only the entry values are expressions to cost.
      for (const auto& [key, value] : expr.as<Expression::MapExpr>()->entries) c += predicate_cost(value);
      break;
  }
  return c.value;
}

}  // namespace tavrisk::executor

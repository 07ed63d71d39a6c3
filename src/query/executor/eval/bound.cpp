#include "query/executor/eval/bound.h"

#include <string>

#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/functions.h"

namespace tavrisk::executor {

namespace {

using query::Expression;
using EK = query::ExprKind;

struct Compiler {
  const Schema& schema;
  const graph::GraphStore* store;

  BoundExpr variable(const Expression& e, std::string_view name, bool path) {
    BoundExpr out;
    out.kind = BoundKind::Variable;
    out.source = &e;
    out.path = path;
    out.name = Name(name);
    out.slot = schema.find(name);
    return out;
  }

  BoundExpr compile(const Expression& e, std::size_t depth) {
    BoundExpr out;
    out.source = &e;
    if (depth > kMaxEvalDepth) {
      out.kind = BoundKind::TooDeep;
      return out;
    }
    auto sub = [&](const Expression& child) { out.args.push_back(compile(child, depth + 1)); };
    switch (e.kind()) {
      case EK::Literal:
        out.kind = BoundKind::Literal;
        return out;
      case EK::Variable:
        return variable(e, e.as<Expression::Variable>()->name, false);
      case EK::PathVariable:
        return variable(e, e.as<Expression::PathVariable>()->name, true);
      case EK::Property: {
        const auto& p = *e.as<Expression::Property>();
        out.kind = BoundKind::Property;
        out.name = Name(p.variable);
        out.slot = schema.find(p.variable);
        out.key = PropertyKey(p.property, store);
        return out;
      }
      case EK::Parameter: {
        const std::string key = "$" + e.as<Expression::Parameter>()->name;
        out.kind = BoundKind::Parameter;
        out.name = Name(key);
        out.slot = schema.find(key);
        return out;
      }
      case EK::Binary: {
        const auto& b = *e.as<Expression::Binary>();
        out.kind = BoundKind::Binary;
        out.op = static_cast<std::uint8_t>(b.op);
        sub(*b.left);
        sub(*b.right);
        return out;
      }
      case EK::Unary: {
        const auto& u = *e.as<Expression::Unary>();
        out.kind = BoundKind::Unary;
        out.op = static_cast<std::uint8_t>(u.op);
        sub(*u.expr);
        return out;
      }
      case EK::Case: {
        const auto& c = *e.as<Expression::Case>();
        out.kind = BoundKind::Case;
        out.has_operand = static_cast<bool>(c.operand);
        out.has_else = static_cast<bool>(c.else_result);
        if (c.operand) sub(*c.operand);
        for (const auto& [when, then] : c.when_clauses) {
          sub(when);
          sub(then);
        }
        if (c.else_result) sub(*c.else_result);
        return out;
      }
      case EK::ListExpr:
        out.kind = BoundKind::List;
        for (const Expression& item : e.as<Expression::ListExpr>()->items) sub(item);
        return out;
      case EK::MapExpr:
        out.kind = BoundKind::Map;
        for (const auto& entry : e.as<Expression::MapExpr>()->entries) sub(entry.second);
        return out;
      case EK::Function: {
        const auto& f = *e.as<Expression::Function>();
        out.kind = BoundKind::Call;
        out.function = resolve_call(f);
        for (const Expression& arg : f.args) sub(arg);
        return out;
      }
      case EK::Index: {
        const auto& ix = *e.as<Expression::Index>();
        out.kind = BoundKind::Index;
        sub(*ix.expr);
        sub(*ix.index);
        return out;
      }
      case EK::ListSlice: {
        const auto& sl = *e.as<Expression::ListSlice>();
        out.kind = BoundKind::Slice;
        sub(*sl.expr);
        out.has_start = static_cast<bool>(sl.start);
        out.has_end = static_cast<bool>(sl.end);
        if (sl.start) sub(*sl.start);
        if (sl.end) sub(*sl.end);
        return out;
      }
      case EK::ExistsSubquery:
      case EK::ListComprehension:
      case EK::PredicateFunction:
      case EK::Reduce:
      case EK::PatternComprehension:
        out.kind = BoundKind::Other;
        return out;
    }
    out.kind = BoundKind::Other;
    return out;
  }
};

}  // namespace

BoundExpr compile_expression(const query::Expression& expr, const Schema& schema, const graph::GraphStore* store) {
  Compiler c{schema, store};
  return c.compile(expr, 0);
}

}  // namespace tavrisk::executor

#include "query/executor/eval/bound.h"

#include <string>

#include "base/assert.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/functions.h"
#include "query/executor/eval/in_list_set.h"
#include "query/executor/eval/pattern.h"

namespace tavrisk::executor {

namespace {

using query::Expression;
using EK = query::ExprKind;

BoundExpr variable(const CompileScope& scope, const Expression& e, std::string_view name, bool path) {
  BoundExpr out;
  out.kind = BoundKind::Variable;
  out.source = &e;
  out.path = path;
  out.name = Name(name);
  out.slot = scope.find(name);
  return out;
}

QuantifierOp quantifier_op(std::string_view name) {
  if (name == "all") return QuantifierOp::All;
  if (name == "any") return QuantifierOp::Any;
  if (name == "none") return QuantifierOp::None;
  return QuantifierOp::Single;
}

}  // namespace

Slot CompileScope::find(std::string_view name) const noexcept {
  for (std::size_t i = frame_names_.size(); i-- > 0;) {
    if (same_text(frame_names_[i].view(), name)) return static_cast<Slot>(schema_.size() + i);
  }
  return schema_.find(name);
}

void CompileScope::push(std::span<const Name> names) {
  frame_names_.insert(frame_names_.end(), names.begin(), names.end());
}

BoundExpr CompileScope::compile(const Expression& e, std::size_t depth) {
  BoundExpr out;
  out.source = &e;
  if (depth > kMaxEvalDepth || (depth % kStackCheckLevels == 0 && base::stack_exhausted())) {
    out.kind = BoundKind::TooDeep;
    return out;
  }
  auto sub = [&](const Expression& child) { out.args.push_back(compile(child, depth + 1)); };
  switch (e.kind()) {
    case EK::Literal:
      out.kind = BoundKind::Literal;
      return out;
    case EK::Variable:
      return variable(*this, e, e.as<Expression::Variable>()->name, false);
    case EK::PathVariable:
      return variable(*this, e, e.as<Expression::PathVariable>()->name, true);
    case EK::Property: {
      const auto& p = *e.as<Expression::Property>();
      out.kind = BoundKind::Property;
      out.name = Name(p.variable);
      out.slot = find(p.variable);
      out.key = PropertyKey(p.property, store_);
      return out;
    }
    case EK::Parameter: {
      const std::string key = "$" + e.as<Expression::Parameter>()->name;
      out.kind = BoundKind::Parameter;
      out.name = Name(key);
      out.slot = find(key);
      return out;
    }
    case EK::Binary: {
      const auto& b = *e.as<Expression::Binary>();
      out.kind = BoundKind::Binary;
      out.op = static_cast<std::uint8_t>(b.op);
      sub(*b.left);
      sub(*b.right);
      if (b.op == query::BinaryOp::In) {
        if (const auto* list = b.right->as<Expression::Literal>()) out.in_set = InListSet::build(list->value);
      }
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
      // exists() of a pattern asks whether the pattern matches from the
      // row: that is the pattern predicate's own answer (never null, so the
      // null test would always say true).
      if (f.args.size() == 1 && f.args.front().is<Expression::ExistsSubquery>() &&
          resolve_call(f) == resolve_function("exists")) {
        return compile(f.args.front(), depth);
      }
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
    case EK::ListComprehension: {
      const auto& c = *e.as<Expression::ListComprehension>();
      out.kind = BoundKind::ListComp;
      sub(*c.list_expr);
      out.slot = next_slot();
      out.locals.emplace_back(c.variable);
      push(out.locals);
      sub(*c.map_expr);
      out.has_filter = static_cast<bool>(c.filter);
      if (c.filter) sub(*c.filter);
      pop(out.locals.size());
      return out;
    }
    case EK::PredicateFunction: {
      const auto& p = *e.as<Expression::PredicateFunction>();
      out.kind = BoundKind::Quantifier;
      out.op = static_cast<std::uint8_t>(quantifier_op(p.name));
      sub(*p.list_expr);
      out.slot = next_slot();
      out.locals.emplace_back(p.variable);
      push(out.locals);
      sub(*p.predicate);
      pop(out.locals.size());
      return out;
    }
    case EK::Reduce: {
      const auto& r = *e.as<Expression::Reduce>();
      out.kind = BoundKind::Reduce;
      sub(*r.init);
      sub(*r.list_expr);
      out.slot = next_slot();
      // The element comes second, so it shadows an accumulator of its name.
      out.locals.emplace_back(r.accumulator);
      out.locals.emplace_back(r.variable);
      push(out.locals);
      sub(*r.expression);
      pop(out.locals.size());
      return out;
    }
    case EK::ExistsSubquery: {
      const auto& x = *e.as<Expression::ExistsSubquery>();
      out.kind = BoundKind::Exists;
      out.slot = next_slot();
      out.pattern = compile_pattern(*this, x.pattern, x.where_clause ? &x.where_clause->predicate : nullptr,
                                    nullptr, depth);
      return out;
    }
    case EK::PatternComprehension: {
      const auto& p = *e.as<Expression::PatternComprehension>();
      out.kind = BoundKind::PatternComp;
      out.slot = next_slot();
      out.pattern = compile_pattern(*this, p.pattern, p.filter.get(), p.projection.get(), depth);
      return out;
    }
  }
  TAVRISK_ASSERT(false);
  out.kind = BoundKind::Other;
  return out;
}



BoundExpr compile_expression(const query::Expression& expr, const Schema& schema, const graph::GraphStore* store) {
  CompileScope scope(schema, store);
  return scope.compile(expr, 0);
}

}  // namespace tavrisk::executor

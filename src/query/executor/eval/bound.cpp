#include "query/executor/eval/bound.h"
#include "query/parser/strict_condition.h"

#include <string>

#include "base/assert.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/function_library.h"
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

// Whether the function answers from a node's or relationship's reference
// alone: id() and elementId() from its identifier, type() from the type a
// relationship reference carries.
bool reads_reference_only(const FunctionDef* function) {
  static const FunctionDef* const id = resolve_function("id");
  static const FunctionDef* const element_id = resolve_function("elementId");
  static const FunctionDef* const type = resolve_function("type");
  return function != nullptr && (function == id || function == element_id || function == type);
}

// Marks a variable whose reader needs its reference alone.
void reads_reference(BoundExpr& e) {
  if (e.kind == BoundKind::Variable && !e.path) e.reference = true;
}

// Functions whose value follows from their arguments alone, and whose
// value is no larger than what their arguments spell out: computed once
// when every argument is a literal. (Not rand, randomUUID, timestamp, a
// temporal function without arguments, which reads the clock, nor anything
// that reads the graph; not range, whose list may be far larger than the
// statement.)
bool deterministic(const FunctionDef& function, std::size_t arguments) {
  static constexpr std::string_view kAlways[] = {
      "abs", "ceil", "floor", "round", "sign", "sqrt", "exp", "log", "log10", "sin", "cos", "tan", "cot", "asin",
      "acos", "atan", "atan2", "sinh", "cosh", "tanh", "degrees", "radians", "haversin", "isnan", "e", "pi",
      "coalesce", "tointeger", "toint", "tofloat", "toboolean", "tostringornull", "tointegerornull",
      "tofloatornull", "tobooleanornull", "valuetype", "head", "last", "tail", "isempty", "tostring", "toupper",
      "touppercase", "tolower", "tolowercase", "trim", "ltrim", "rtrim", "left", "right", "substring", "replace",
      "reverse", "split", "size", "length", "duration", "duration.between", "duration_between"};
  static constexpr std::string_view kWithArguments[] = {"date", "time", "localtime", "datetime", "localdatetime"};
  for (std::string_view name : kAlways) {
    if (function.name == name) return true;
  }
  for (std::string_view name : kWithArguments) {
    if (function.name == name) return arguments > 0;
  }
  return false;
}

bool numeric(const BoundExpr& e) {
  const PropertyKind k = e.literal().kind();
  return k == PropertyKind::Integer || k == PropertyKind::Float;
}

// Whether `e` reads nothing but its compiled literal arguments, and means
// the same to every evaluator (the filter's comparisons and logic coerce
// where the general ones do not: those are left to it): a deterministic
// function, arithmetic over numbers, the concatenation of two texts, or a
// number negated.
bool constant_over_arguments(const BoundExpr& e) {
  for (const BoundExpr& arg : e.args) {
    if (arg.kind != BoundKind::Literal) return false;
  }
  switch (e.kind) {
    case BoundKind::Call:
      return e.function != nullptr && deterministic(*e.function, e.args.size());
    case BoundKind::Binary:
      switch (e.binary_op()) {
        case query::BinaryOp::Add:
          if (e.args[0].literal().kind() == PropertyKind::String && e.args[1].literal().kind() == PropertyKind::String) {
            return true;
          }
          [[fallthrough]];
        case query::BinaryOp::Sub:
        case query::BinaryOp::Mul:
        case query::BinaryOp::Div:
        case query::BinaryOp::Mod:
        case query::BinaryOp::Pow:
          return numeric(e.args[0]) && numeric(e.args[1]);
        default:
          return false;
      }
    case BoundKind::Unary:
      return e.unary_op() == query::UnaryOp::Minus && numeric(e.args[0]);
    default:
      return false;
  }
}

// `e` computed once into a literal, when it reads no row and its value is a
// property value; else `e` as it is.
BoundExpr fold(BoundExpr e, const graph::GraphStore* store) {
  if (store == nullptr || !constant_over_arguments(e)) return e;
  const Record empty;
  auto value = eval_bound(e, RowRef(empty), *store);
  if (!value || value->kind() != Value::Kind::Property) return e;
  BoundExpr out;
  out.kind = BoundKind::Literal;
  out.folded = std::make_shared<const Expression>(Expression::literal(std::move(*value->as_property())));
  out.source = out.folded.get();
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
      if (auto asked = compile_sized_pattern(*this, e, depth)) return std::move(*asked);
      out.kind = BoundKind::Binary;
      out.op = static_cast<std::uint8_t>(b.op);
      sub(*b.left);
      sub(*b.right);
      out = fold(std::move(out), store_);
      if (out.kind == BoundKind::Binary && b.op == query::BinaryOp::In) {
        const BoundKind list = out.args[1].kind;
        if (list == BoundKind::Literal) {
          out.in_set = InListSet::build(out.args[1].literal());
        } else if (list == BoundKind::Variable || list == BoundKind::Parameter) {
          // A list the rows bind is usually the same list row after row.
          out.in_memo = std::make_shared<InListMemo>();
        }
      }
      return out;
    }
    case EK::Unary: {
      const auto& u = *e.as<Expression::Unary>();
      out.kind = BoundKind::Unary;
      out.op = static_cast<std::uint8_t>(u.op);
      sub(*u.expr);
      if (u.op == query::UnaryOp::IsNull || u.op == query::UnaryOp::IsNotNull) reads_reference(out.args[0]);
      return fold(std::move(out), store_);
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
      // A WITH's condition under its own rules: evaluated as a call with no
      // library function (structural.h), never folded.
      if (query::strict_condition_of(e) != nullptr) {
        out.kind = BoundKind::Call;
        sub(f.args.front());
        return out;
      }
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
      if (out.args.size() == 1 && reads_reference_only(out.function)) reads_reference(out.args[0]);
      // A DISTINCT call is an aggregate's; it is left to what reads it.
      if (f.distinct) return out;
      return fold(std::move(out), store_);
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

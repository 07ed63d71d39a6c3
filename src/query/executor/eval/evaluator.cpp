#include "query/executor/eval/evaluator.h"

#include <algorithm>
#include <string>

#include "query/executor/eval/binary.h"
#include "query/executor/eval/comprehensions.h"
#include "query/executor/eval/functions.h"
#include "query/executor/record/property_read.h"

namespace tavrisk::executor {

namespace {
using K = graph::PropertyKind;
using Kind = query::ExprKind;
}  // namespace

// ---- EvalSlot ----

const PropView* EvalSlot::property() noexcept {
  if (is_prop_) return &view_;
  if (const PropertyValue* p = value_->as_property()) {
    value_view_ = PropView::of(*p);
    return &value_view_;
  }
  if (value_->is(Value::Kind::Null)) {
    value_view_ = PropView::null();
    return &value_view_;
  }
  return nullptr;
}

const Value& EvalSlot::value() {
  if (!is_prop_) return *value_;
  owned_ = Value(view_.full == &scratch_ ? std::move(scratch_) : view_.materialize());
  is_prop_ = false;
  value_ = &owned_;
  return owned_;
}

Value EvalSlot::take() {
  if (is_prop_) return Value(view_.full == &scratch_ ? std::move(scratch_) : view_.materialize());
  if (value_ == &owned_) return std::move(owned_);
  return *value_;
}

// ---- the evaluator ----

using Status = std::expected<void, ExecutionError>;

struct Evaluator {
  const Record& record;
  const GraphStore& store;
  std::size_t depth = 0;

  struct DepthGuard {
    std::size_t& depth;
    explicit DepthGuard(std::size_t& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  };

  static ExecutionError too_deep() { return ExecutionError::runtime("Expression nested too deeply to evaluate"); }

  Status into(const Expression& expr, EvalSlot& out) {
    DepthGuard guard(depth);
    if (depth > kMaxEvalDepth) return std::unexpected(too_deep());
    switch (expr.kind()) {
      case Kind::Literal:
        out.set_view(PropView::of(expr.as<Expression::Literal>()->value));
        return {};
      case Kind::Property: {
        const auto& p = *expr.as<Expression::Property>();
        const Value* entry = nullptr;
        auto v = read_property_view(record, p.variable, p.property, store, out.scratch_, &entry);
        if (!v) return std::unexpected(std::move(v.error()));
        if (entry) {
          out.set_borrowed(entry);
        } else {
          out.set_view(*v);
        }
        return {};
      }
      case Kind::Variable:
        return bound(expr.as<Expression::Variable>()->name, out);
      case Kind::PathVariable:
        return bound(expr.as<Expression::PathVariable>()->name, out);
      case Kind::Binary:
        return binary(*expr.as<Expression::Binary>(), out);
      case Kind::Unary:
        return unary(*expr.as<Expression::Unary>(), out);
      default: {
        auto v = owned(expr);
        if (!v) return std::unexpected(std::move(v.error()));
        out.set_owned(std::move(*v));
        return {};
      }
    }
  }

  ExecResult<Value> eval(const Expression& expr) {
    EvalSlot slot;
    if (auto s = into(expr, slot); !s) return std::unexpected(std::move(s.error()));
    return slot.take();
  }

  Status bound(const std::string& name, EvalSlot& out) {
    const Value* v = record.get(name);
    if (!v) return std::unexpected(ExecutionError::variable_not_found(name));
    out.set_borrowed(v);
    return {};
  }

  Status binary(const Expression::Binary& b, EvalSlot& out) {
    EvalSlot left;
    if (auto s = into(*b.left, left); !s) return s;
    EvalSlot right;
    if (auto s = into(*b.right, right); !s) return s;
    const PropView* l = left.property();
    const PropView* r = right.property();
    if (l && r) {
      auto v = binary_on_views(b.op, *l, *r);
      if (!v) return std::unexpected(std::move(v.error()));
      out.set_scratch(std::move(*v));
      return {};
    }
    // Nodes, relationships, lists and maps take the general path.
    auto v = eval_binary_op(b.op, left.take(), right.take());
    if (!v) return std::unexpected(std::move(v.error()));
    out.set_owned(std::move(*v));
    return {};
  }

  Status unary(const Expression::Unary& u, EvalSlot& out) {
    EvalSlot operand;
    if (auto s = into(*u.expr, operand); !s) return s;
    if (u.op == UnaryOp::IsNull || u.op == UnaryOp::IsNotNull) {
      const PropView* p = operand.property();
      const bool is_null = p && p->is_null();
      out.set_scratch(PropertyValue::boolean(u.op == UnaryOp::IsNull ? is_null : !is_null));
      return {};
    }
    auto v = eval_unary_op(u.op, operand.take());
    if (!v) return std::unexpected(std::move(v.error()));
    out.set_owned(std::move(*v));
    return {};
  }

  ExecResult<Value> owned(const Expression& expr) {
    switch (expr.kind()) {
      case Kind::Function: {
        const auto& f = *expr.as<Expression::Function>();
        std::vector<Value> args;
        args.reserve(f.args.size());
        for (const Expression& arg : f.args) {
          auto v = eval(arg);
          if (!v) return v;
          args.push_back(std::move(*v));
        }
        return eval_function(f.name, args, &store);
      }
      case Kind::Case:
        return eval_case(*expr.as<Expression::Case>());
      case Kind::Index: {
        const auto& ix = *expr.as<Expression::Index>();
        auto container = eval(*ix.expr);
        if (!container) return container;
        auto index = eval(*ix.index);
        if (!index) return index;
        return eval_index(std::move(*container), std::move(*index), store);
      }
      case Kind::ListSlice: {
        const auto& sl = *expr.as<Expression::ListSlice>();
        auto list = eval(*sl.expr);
        if (!list) return list;
        std::optional<Value> start;
        std::optional<Value> end;
        if (sl.start) {
          auto v = eval(*sl.start);
          if (!v) return v;
          start = std::move(*v);
        }
        if (sl.end) {
          auto v = eval(*sl.end);
          if (!v) return v;
          end = std::move(*v);
        }
        return eval_list_slice(std::move(*list), std::move(start), std::move(end));
      }
      case Kind::ExistsSubquery: {
        const auto& e = *expr.as<Expression::ExistsSubquery>();
        return eval_exists_subquery(e.pattern, e.where_clause ? &e.where_clause->predicate : nullptr, record, store);
      }
      case Kind::ListComprehension: {
        const auto& c = *expr.as<Expression::ListComprehension>();
        return eval_list_comprehension(c.variable, *c.list_expr, c.filter.get(), *c.map_expr, record, store);
      }
      case Kind::PredicateFunction: {
        const auto& p = *expr.as<Expression::PredicateFunction>();
        return eval_predicate_function(p.name, p.variable, *p.list_expr, *p.predicate, record, store);
      }
      case Kind::Reduce: {
        const auto& r = *expr.as<Expression::Reduce>();
        return eval_reduce(r.accumulator, *r.init, r.variable, *r.list_expr, *r.expression, record, store);
      }
      case Kind::PatternComprehension: {
        const auto& p = *expr.as<Expression::PatternComprehension>();
        return eval_pattern_comprehension(p.pattern, p.filter.get(), *p.projection, record, store);
      }
      case Kind::Parameter: {
        const std::string& name = expr.as<Expression::Parameter>()->name;
        std::string key = "$" + name;
        if (const Value* v = record.get(key)) return *v;
        return std::unexpected(ExecutionError::runtime("Unresolved parameter: $" + name));
      }
      case Kind::ListExpr: {
        const auto& items = expr.as<Expression::ListExpr>()->items;
        Value::List out;
        out.reserve(items.size());
        for (const Expression& item : items) {
          auto v = eval(item);
          if (!v) return v;
          out.push_back(std::move(*v));
        }
        return Value(std::move(out));
      }
      case Kind::MapExpr: {
        ValueMap out;
        for (const auto& [key, item] : expr.as<Expression::MapExpr>()->entries) {
          auto v = eval(item);
          if (!v) return v;
          out.insert(key, std::move(*v));
        }
        return Value(std::move(out));
      }
      default:
        // The kinds that eval_into answers itself.
        return eval(expr);
    }
  }

  ExecResult<Value> eval_case(const Expression::Case& c) {
    if (c.operand) {
      auto operand = eval(*c.operand);
      if (!operand) return operand;
      for (const auto& [when, then] : c.when_clauses) {
        auto w = eval(when);
        if (!w) return w;
        if (*operand == *w) return eval(then);
      }
    } else {
      for (const auto& [when, then] : c.when_clauses) {
        EvalSlot w;
        if (auto s = into(when, w); !s) return std::unexpected(std::move(s.error()));
        if (w.is_true()) return eval(then);
      }
    }
    if (c.else_result) return eval(*c.else_result);
    return Value::null();
  }
};

std::expected<void, ExecutionError> eval_into(const Expression& expr, const Record& record, const GraphStore& store,
                                              EvalSlot& out) {
  Evaluator ev{record, store};
  return ev.into(expr, out);
}

ExecResult<Value> eval_expression(const Expression& expr, const Record& record, const GraphStore& store) {
  Evaluator ev{record, store};
  return ev.eval(expr);
}

ExecResult<Value> eval_unary_op(UnaryOp op, Value operand) {
  switch (op) {
    case UnaryOp::Not: {
      if (operand.is_null()) return Value(PropertyValue::null());
      const PropertyValue* p = operand.as_property();
      if (p && p->is(K::Boolean)) return Value(PropertyValue::boolean(!p->as_bool()));
      return std::unexpected(ExecutionError::type("NOT requires boolean"));
    }
    case UnaryOp::Minus: {
      if (operand.is_null()) return Value(PropertyValue::null());
      const PropertyValue* p = operand.as_property();
      if (p && p->is(K::Integer)) {
        auto v = checked_negate(p->as_integer());
        if (!v) return std::unexpected(std::move(v.error()));
        return Value(PropertyValue::integer(*v));
      }
      if (p && p->is(K::Float)) return Value(PropertyValue::floating(-p->as_float()));
      return std::unexpected(ExecutionError::type("Negation requires numeric type"));
    }
    case UnaryOp::IsNull:
      return Value(PropertyValue::boolean(operand.is_null()));
    case UnaryOp::IsNotNull:
      return Value(PropertyValue::boolean(!operand.is_null()));
  }
  return Value(PropertyValue::null());
}

namespace {

// Position i of n after counting a negative i from the end; nothing when out of range.
std::optional<std::size_t> list_position(std::int64_t i, std::size_t n) {
  if (i < 0) i += static_cast<std::int64_t>(n);
  if (i < 0 || static_cast<std::uint64_t>(i) >= n) return std::nullopt;
  return static_cast<std::size_t>(i);
}

}  // namespace

Value eval_index(Value container, Value index, const GraphStore& store) {
  const PropertyValue* ip = index.as_property();
  if (!ip) return Value::null();
  if (ip->is(K::String)) {
    const std::string_view key = ip->as_string();
    if (const PropertyValue* p = container.as_property()) {
      if (p->is(K::Map)) {
        auto it = p->as_map().find(key);
        if (it == p->as_map().end()) return Value::null();
        return Value(it->second);
      }
      // Member access on date-times and durations reads their parts, as a
      // property access on a bound variable does.
      if (p->is(K::DateTime) || p->is(K::Duration)) return Value(container.resolve_property(key, store));
      return Value::null();
    }
    if (const ValueMap* m = container.as_map()) {
      const Value* entry = m->find(key);
      return entry ? *entry : Value::null();
    }
    if (container.is_node() || container.is_edge()) return Value(container.resolve_property(key, store));
    return Value::null();
  }
  if (ip->is(K::Integer)) {
    const std::int64_t i = ip->as_integer();
    if (PropertyValue* p = container.as_property()) {
      if (p->is(K::Array)) {
        auto& items = p->as_array();
        auto pos = list_position(i, items.size());
        return pos ? Value(std::move(items[*pos])) : Value::null();
      }
      if (p->is(K::Vector)) {
        const auto& items = p->as_vector();
        auto pos = list_position(i, items.size());
        return pos ? Value(PropertyValue::floating(items[*pos])) : Value::null();
      }
      return Value::null();
    }
    if (Value::List* list = container.as_list()) {
      auto pos = list_position(i, list->size());
      return pos ? std::move((*list)[*pos]) : Value::null();
    }
  }
  return Value::null();
}

Value eval_list_slice(Value list, std::optional<Value> start, std::optional<Value> end) {
  std::size_t n = 0;
  PropertyValue* array = nullptr;
  Value::List* items = list.as_list();
  if (PropertyValue* p = list.as_property(); p && p->is(K::Array)) {
    array = p;
    n = p->as_array().size();
  } else if (items) {
    n = items->size();
  } else {
    return Value::null();
  }
  auto bound = [n](const std::optional<Value>& b, std::size_t fallback) -> std::size_t {
    if (!b) return fallback;
    const PropertyValue* p = b->as_property();
    if (!p || !p->is(K::Integer)) return fallback;
    const std::int64_t v = p->as_integer();
    if (v < 0) {
      const std::int64_t from_end = static_cast<std::int64_t>(n) + v;
      return from_end < 0 ? 0 : static_cast<std::size_t>(from_end);
    }
    return std::min(static_cast<std::size_t>(v), n);
  };
  const std::size_t s = bound(start, 0);
  const std::size_t e = bound(end, n);
  const bool any = s < e && s < n;
  if (array) {
    PropertyValue::Array out;
    if (any) {
      auto& src = array->as_array();
      out.assign(std::make_move_iterator(src.begin() + static_cast<std::ptrdiff_t>(s)),
                 std::make_move_iterator(src.begin() + static_cast<std::ptrdiff_t>(e)));
    }
    return Value(PropertyValue::array(std::move(out)));
  }
  Value::List out;
  if (any) {
    out.assign(std::make_move_iterator(items->begin() + static_cast<std::ptrdiff_t>(s)),
               std::make_move_iterator(items->begin() + static_cast<std::ptrdiff_t>(e)));
  }
  return Value(std::move(out));
}

void sorted_keys(std::vector<PropertyValue>& keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const PropertyValue& a, const PropertyValue& b) {
    return a.is(K::String) && b.is(K::String) && a.as_string() < b.as_string();
  });
}

std::vector<PropertyValue> sorted_labels(const graph::LabelSet& labels) {
  std::vector<std::string_view> names(labels.begin(), labels.end());
  std::sort(names.begin(), names.end());
  std::vector<PropertyValue> out;
  out.reserve(names.size());
  for (std::string_view name : names) out.push_back(PropertyValue::string(name));
  return out;
}

}  // namespace tavrisk::executor

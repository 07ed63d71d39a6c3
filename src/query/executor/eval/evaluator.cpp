#include "query/executor/eval/evaluator.h"

#include <algorithm>
#include <limits>
#include <string>

#include "graph/store.h"
#include "query/executor/eval/binary.h"
#include "query/executor/eval/comprehensions.h"
#include "query/executor/eval/functions.h"
#include "query/executor/eval/structural.h"
#include "query/executor/record/property_read.h"

namespace tavrisk::executor {

namespace {
using K = graph::PropertyKind;
using Kind = query::ExprKind;
using query::BinaryOp;
}  // namespace

// ---- EvalSlot ----

PropertyValue EvalSlot::take_property() {
  if (scratch_ && view_.full == &*scratch_) return std::move(*scratch_);
  return view_.materialize();
}

const Value& EvalSlot::value() {
  if (state_ == State::Value) return *value_;
  owned_.emplace(take_property());
  state_ = State::Value;
  value_ = &*owned_;
  return *value_;
}

Value EvalSlot::take() {
  if (state_ == State::View) return Value(take_property());
  if (owned_ && value_ == &*owned_) return std::move(*owned_);
  return *value_;
}

// ---- the evaluator ----

// Internal steps return false on failure and leave the error in `error`.
struct Evaluator {
  const Record& record;
  const GraphStore& store;
  ColumnIndexCache& columns;
  std::optional<ExecutionError> error;
  std::size_t depth = 0;

  bool fail(ExecutionError e) {
    error.emplace(std::move(e));
    return false;
  }

  template <class T>
  bool take_error(ExecResult<T>& r) {
    error.emplace(std::move(r.error()));
    return false;
  }

  static void view(EvalSlot& out) { out.state_ = EvalSlot::State::View; }
  static void borrow(EvalSlot& out, const Value* v) {
    out.state_ = EvalSlot::State::Value;
    out.value_ = v;
  }
  static void own(EvalSlot& out, Value v) {
    out.state_ = EvalSlot::State::Value;
    out.value_ = &out.owned_.emplace(std::move(v));
  }

  // The fast route for what filters evaluate most: literals, property reads
  // and operators over property values. Borrows everything, builds nothing
  // and reports no error: anything it does not handle (a node operand, a
  // result that needs storage, a failure) makes it give up, and the caller
  // evaluates the expression the general way from the start. Evaluation is
  // free of side effects, so the general way gives the answer or the error
  // the expression has.
  static constexpr int kFastDepth = 24;

  // A literal or a property read, answered in place; anything else recurses.
  [[gnu::always_inline]] bool fast_operand(const Expression& expr, PropView& out, int level) {
    if (const auto* lit = expr.as<Expression::Literal>()) {
      out.assign(lit->value);
      return true;
    }
    if (const auto* p = expr.as<Expression::Property>()) return fast_property(*p, out);
    return fast(expr, out, level);
  }

  bool fast_property(const Expression::Property& p, PropView& out) {
    const Value* bound = record.get(p.variable);
    if (!bound) return false;
    if (const NodeRef* ref = bound->as_node_ref()) {
      if (dense_column_read(store.node_columns(), ref->id.value, p.property, columns, out)) return true;
    }
    if (bound->is(Value::Kind::Map)) return false;
    std::optional<PropertyValue> built;
    resolve_property_into(*bound, p.property, store, out, built, columns);
    return !built;
  }

  bool fast(const Expression& expr, PropView& out, int level) {
    switch (expr.kind()) {
      case Kind::Literal:
        out.assign(expr.as<Expression::Literal>()->value);
        return true;
      case Kind::Property:
        return fast_property(*expr.as<Expression::Property>(), out);
      case Kind::Binary: {
        if (level >= kFastDepth) return false;
        const auto& b = *expr.as<Expression::Binary>();
        PropView l{PropView::Unset{}};
        PropView r{PropView::Unset{}};
        if (!fast_operand(*b.left, l, level + 1) || !fast_operand(*b.right, r, level + 1)) return false;
        if (scalar_fast_path(b.op, l, r, out)) return true;
        std::optional<PropertyValue> storage;
        std::optional<ExecutionError> failure;
        return binary_into(b.op, l, r, out, storage, failure) && !storage;
      }
      case Kind::Unary: {
        if (level >= kFastDepth) return false;
        const auto& u = *expr.as<Expression::Unary>();
        PropView v{PropView::Unset{}};
        if (!fast(*u.expr, v, level + 1)) return false;
        switch (u.op) {
          case UnaryOp::IsNull:
            out.set_bool(v.is_null());
            return true;
          case UnaryOp::IsNotNull:
            out.set_bool(!v.is_null());
            return true;
          case UnaryOp::Not:
            if (v.is(K::Boolean)) {
              out.set_bool(!v.b);
              return true;
            }
            if (v.is_null()) {
              out.set_null();
              return true;
            }
            return false;
          case UnaryOp::Minus:
            if (v.is(K::Float)) {
              out.set_float(-v.f);
              return true;
            }
            if (v.is(K::Integer) && v.i != std::numeric_limits<std::int64_t>::min()) {
              out.set_int(-v.i);
              return true;
            }
            if (v.is_null()) {
              out.set_null();
              return true;
            }
            return false;
        }
        return false;
      }
      default:
        return false;
    }
  }

  // Evaluation of a whole expression: the fast route, else the general one.
  bool top(const Expression& expr, EvalSlot& out) {
    if (fast(expr, out.view_, 0)) {
      view(out);
      return true;
    }
    return into(expr, out);
  }

  bool into(const Expression& expr, EvalSlot& out) {
    if (++depth > kMaxEvalDepth) {
      --depth;
      return fail(ExecutionError::runtime("Expression nested too deeply to evaluate"));
    }
    const bool ok = dispatch(expr, out);
    --depth;
    return ok;
  }

  bool dispatch(const Expression& expr, EvalSlot& out) {
    switch (expr.kind()) {
      case Kind::Literal:
        out.view_.assign(expr.as<Expression::Literal>()->value);
        view(out);
        return true;
      case Kind::Property: {
        const auto& p = *expr.as<Expression::Property>();
        // The common case first: a node reference whose property sits in a
        // dense column.
        if (const Value* bound = record.get(p.variable)) {
          if (const NodeRef* ref = bound->as_node_ref();
              ref && dense_column_read(store.node_columns(), ref->id.value, p.property, columns, out.view_)) {
            view(out);
            return true;
          }
        }
        return property_slow(p, out);
      }
      case Kind::Variable:
        return bound(expr.as<Expression::Variable>()->name, out);
      case Kind::PathVariable:
        return bound(expr.as<Expression::PathVariable>()->name, out);
      case Kind::Binary:
        return binary(*expr.as<Expression::Binary>(), out);
      case Kind::Unary:
        return unary(*expr.as<Expression::Unary>(), out);
      default:
        return general(expr, out);
    }
  }

  // Kinds that build an owned value; kept out of line so that the hot
  // dispatch stays small.
  [[gnu::noinline]] bool general(const Expression& expr, EvalSlot& out) {
    auto v = owned(expr);
    if (!v) return take_error(v);
    own(out, std::move(*v));
    return true;
  }

  [[gnu::noinline]] bool property_slow(const Expression::Property& p, EvalSlot& out) {
    const Value* entry = nullptr;
    switch (read_property_into(record, p.variable, p.property, store, out.view_, out.scratch_, &entry, columns)) {
      case PropertyRead::View:
        view(out);
        return true;
      case PropertyRead::MapEntry:
        borrow(out, entry);
        return true;
      case PropertyRead::Unbound:
        return fail(ExecutionError::variable_not_found(p.variable));
    }
    return true;
  }

  ExecResult<Value> eval(const Expression& expr) {
    EvalSlot slot;
    if (!into(expr, slot)) return std::unexpected(std::move(*error));
    return slot.take();
  }

  bool bound(const std::string& name, EvalSlot& out) {
    const Value* v = record.get(name);
    if (!v) return fail(ExecutionError::variable_not_found(name));
    borrow(out, v);
    return true;
  }

  // An operand of an operator: literals and property reads (the commonest
  // operands by far) are answered here without a round through dispatch.
  bool operand(const Expression& expr, EvalSlot& out) {
    if (const auto* lit = expr.as<Expression::Literal>()) {
      out.view_.assign(lit->value);
      return true;
    }
    if (expr.is<Expression::Property>()) return dispatch(expr, out);
    return into(expr, out);
  }

  bool binary(const Expression::Binary& b, EvalSlot& out) {
    EvalSlot left;
    if (!operand(*b.left, left)) return false;
    EvalSlot right;
    if (!operand(*b.right, right)) return false;
    const PropView* l = left.property();
    const PropView* r = right.property();
    if (l && r) {
      view(out);
      if (scalar_fast_path(b.op, *l, *r, out.view_)) return true;
      return binary_views(b.op, *l, *r, out);
    }
    return binary_general(b.op, left, right, out);
  }

  // Nodes, relationships, lists and maps take the general path.
  [[gnu::noinline]] bool binary_general(BinaryOp op, EvalSlot& left, EvalSlot& right, EvalSlot& out) {
    auto v = eval_binary_op(op, left.take(), right.take());
    if (!v) return take_error(v);
    own(out, std::move(*v));
    return true;
  }

  [[gnu::noinline]] bool binary_views(BinaryOp op, const PropView& l, const PropView& r, EvalSlot& out) {
    return binary_into(op, l, r, out.view_, out.scratch_, error);
  }

  static bool scalar_fast_path(BinaryOp op, const PropView& l, const PropView& r, PropView& out) {
    return binary_scalar_fast(op, l, r, out);
  }

  bool unary(const Expression::Unary& u, EvalSlot& out) {
    EvalSlot operand;
    if (!into(*u.expr, operand)) return false;
    const PropView* p = operand.property();
    switch (u.op) {
      case UnaryOp::IsNull:
      case UnaryOp::IsNotNull: {
        const bool is_null = p && p->is_null();
        out.view_.set_bool(u.op == UnaryOp::IsNull ? is_null : !is_null);
        view(out);
        return true;
      }
      case UnaryOp::Not:
        if (p && p->is(K::Boolean)) {
          out.view_.set_bool(!p->b);
          view(out);
          return true;
        }
        if (p && p->is_null()) {
          out.view_.set_null();
          view(out);
          return true;
        }
        return fail(ExecutionError::type("NOT requires boolean"));
      case UnaryOp::Minus:
        if (p && p->is(K::Integer)) {
          auto v = checked_negate(p->i);
          if (!v) return take_error(v);
          out.view_.set_int(*v);
          view(out);
          return true;
        }
        if (p && p->is(K::Float)) {
          out.view_.set_float(-p->f);
          view(out);
          return true;
        }
        if (p && p->is_null()) {
          out.view_.set_null();
          view(out);
          return true;
        }
        return fail(ExecutionError::type("Negation requires numeric type"));
    }
    return true;
  }

  ExecResult<Value> owned(const Expression& expr) {
    switch (expr.kind()) {
      case Kind::Case:
        return eval_case(*expr.as<Expression::Case>());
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
      default: {
        // Function calls, indexing, comprehensions and the like are common to
        // every evaluator; the kinds dispatch answers itself go back to it.
        auto recurse = [this](const Expression& e) { return eval(e); };
        return eval_structural(expr, record, store, recurse, recurse);
      }
    }
  }

  ExecResult<Value> eval_case(const Expression::Case& c) {
    return eval_case_expression(
        c, [this](const Expression& e) { return eval(e); },
        [this](const Expression& e) -> ExecResult<bool> {
          EvalSlot w;
          if (!into(e, w)) return std::unexpected(std::move(*error));
          return w.is_true();
        });
  }
};

std::expected<void, ExecutionError> eval_into(const Expression& expr, const Record& record, const GraphStore& store,
                                              EvalSlot& out, ColumnIndexCache& columns) {
  Evaluator ev{record, store, columns, std::nullopt};
  if (!ev.top(expr, out)) return std::unexpected(std::move(*ev.error));
  return {};
}

std::expected<void, ExecutionError> eval_into(const Expression& expr, const Record& record, const GraphStore& store,
                                              EvalSlot& out) {
  return eval_into(expr, record, store, out, ColumnIndexCache::for_thread());
}

ExecResult<Value> eval_expression(const Expression& expr, const Record& record, const GraphStore& store) {
  Evaluator ev{record, store, ColumnIndexCache::for_thread(), std::nullopt};
  EvalSlot slot;
  if (!ev.top(expr, slot)) return std::unexpected(std::move(*ev.error));
  return slot.take();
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
  // A pair with a non-string compares equal, which is no strict weak order,
  // so the library sorts (whose guarantees need one) are not used: a plain
  // stable merge sort is safe with any comparison.
  auto less = [](const PropertyValue& a, const PropertyValue& b) {
    return a.is(K::String) && b.is(K::String) && a.as_string() < b.as_string();
  };
  std::vector<PropertyValue> buffer(keys.size());
  for (std::size_t width = 1; width < keys.size(); width *= 2) {
    for (std::size_t lo = 0; lo < keys.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, keys.size());
      const std::size_t hi = std::min(lo + 2 * width, keys.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = std::move(less(keys[j], keys[i]) ? keys[j++] : keys[i++]);
      while (i < mid) buffer[k++] = std::move(keys[i++]);
      while (j < hi) buffer[k++] = std::move(keys[j++]);
    }
    keys.swap(buffer);
  }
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

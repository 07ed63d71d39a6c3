#include "query/executor/eval/evaluator.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "base/assert.h"
#include "graph/store.h"
#include "query/executor/eval/binary.h"
#include "query/executor/eval/in_list_set.h"
#include "query/executor/eval/bound.h"
#include "query/executor/eval/comprehensions.h"
#include "query/executor/eval/functions.h"
#include "query/executor/eval/property_read.h"
#include "query/executor/eval/structural.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/operator/memory.h"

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

PropertyRead read_bound_property(const BoundExpr& e, const RowRef& row, const GraphStore& store, PropView& out,
                                 std::optional<PropertyValue>& scratch, const Value** map_entry) {
  Value cell;
  const Value* bound = e.bound_in(row, cell);
  if (!bound) return PropertyRead::Unbound;
  if (const ValueMap* map = bound->as_map()) {
    static const Value kNull;
    const Value* entry = map->find(e.key.text());
    *map_entry = entry ? entry : &kNull;
    return PropertyRead::MapEntry;
  }
  resolve_property_into(*bound, e.key, store, out, scratch);
  return PropertyRead::View;
}

ExecResult<Value> eval_property(const BoundExpr& e, const RowRef& row, const GraphStore& store) {
  std::optional<PropertyValue> scratch;
  PropView v;
  const Value* entry = nullptr;
  switch (read_bound_property(e, row, store, v, scratch, &entry)) {
    case PropertyRead::Unbound:
      return std::unexpected(ExecutionError::variable_not_found(e.name.str()));
    case PropertyRead::MapEntry:
      return *entry;
    case PropertyRead::View:
      break;
  }
  if (scratch && v.full == &*scratch) return Value(std::move(*scratch));
  return Value(v.materialize());
}

ExecResult<Value> eval_parameter(const BoundExpr& e, const RowRef& row) {
  Value cell;
  if (const Value* v = e.bound_in(row, cell)) return *v;
  return std::unexpected(ExecutionError::runtime("Unresolved parameter: " + e.name.str()));
}

// Internal steps return false on failure and leave the error in `error`.
struct Evaluator {
  const RowRef& record;
  const GraphStore& store;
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

  // A node reference's property straight from a dense column.
  bool dense_property(const BoundExpr& p, const Value& bound, PropView& out) {
    const NodeRef* ref = bound.as_node_ref();
    return ref && dense_column_read(p.key.node_column(store), ref->id.value, out);
  }

  // The same for a row's node variable, wherever the row keeps it.
  bool dense_fast(const BoundExpr& p, PropView& out) {
    if (const std::optional<NodeId> id = record.node_id(p.slot)) {
      return dense_column_read(p.key.node_column(store), id->value, out);
    }
    Value cell;
    const Value* bound = p.bound_in(record, cell);
    return bound && dense_property(p, *bound, out);
  }

  // dense_fast's two routes, with the row's binding looked up once for
  // them and for the general read after them.
  bool fast_property(const BoundExpr& p, PropView& out) {
    const std::optional<NodeId> id = record.node_id(p.slot);
    if (id && dense_column_read(p.key.node_column(store), id->value, out)) return true;
    Value cell;
    const Value* bound = p.bound_in(record, cell);
    if (!bound) return false;
    if (!id && dense_property(p, *bound, out)) return true;
    if (bound->is(Value::Kind::Map)) return false;
    std::optional<PropertyValue> built;
    resolve_property_into(*bound, p.key, store, out, built);
    return !built;
  }

  bool fast(const BoundExpr& expr, PropView& out, int level) {
    switch (expr.kind) {
      case BoundKind::Literal:
        out.assign(expr.literal());
        return true;
      case BoundKind::Property:
        return fast_property(expr, out);
      case BoundKind::Binary: {
        if (level >= kFastDepth) return false;
        PropView l{PropView::Unset{}};
        PropView r{PropView::Unset{}};
        if (!fast(expr.args[0], l, level + 1) || !fast(expr.args[1], r, level + 1)) return false;
        if (expr.in_set && expr.in_set->decide(l, out)) return true;
        const BinaryOp op = expr.binary_op();
        if (binary_scalar_fast(op, l, r, out)) return true;
        std::optional<PropertyValue> storage;
        std::optional<ExecutionError> failure;
        return binary_into(op, l, r, out, storage, failure) && !storage;
      }
      case BoundKind::Unary: {
        if (level >= kFastDepth) return false;
        PropView v{PropView::Unset{}};
        if (!fast(expr.args[0], v, level + 1)) return false;
        switch (expr.unary_op()) {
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
        TAVRISK_ASSERT(false);
        return false;
      }
      default:
        return false;
    }
  }

  // Evaluation of a whole expression: the fast route, else the general one.
  bool top(const BoundExpr& expr, EvalSlot& out) {
    if (fast(expr, out.view_, 0)) {
      view(out);
      return true;
    }
    return into(expr, out);
  }

  bool into(const BoundExpr& expr, EvalSlot& out) {
    if (++depth > kMaxEvalDepth || (depth % kStackCheckLevels == 0 && base::stack_exhausted())) {
      --depth;
      return fail(ExecutionError::runtime("Expression nested too deeply to evaluate"));
    }
    const bool ok = dispatch(expr, out);
    --depth;
    return ok;
  }

  bool dispatch(const BoundExpr& expr, EvalSlot& out) {
    switch (expr.kind) {
      case BoundKind::Literal:
        out.view_.assign(expr.literal());
        view(out);
        return true;
      case BoundKind::Property: {
        // The common case first: a node reference whose property sits in a
        // dense column.
        if (dense_fast(expr, out.view_)) {
          view(out);
          return true;
        }
        return property_slow(expr, out);
      }
      case BoundKind::Variable:
        return bound(expr, out);
      case BoundKind::Binary:
        return binary(expr, out);
      case BoundKind::Unary:
        return unary(expr, out);
      case BoundKind::Index:
        return index(expr, out);
      default:
        return general(expr, out);
    }
  }

  // list[i] reads its operands in place, so a list bound in the row is not
  // copied to take one item out of it.
  [[gnu::noinline]] bool index(const BoundExpr& expr, EvalSlot& out) {
    EvalSlot container;
    if (!into(expr.args[0], container)) return false;
    EvalSlot position;
    if (!into(expr.args[1], position)) return false;
    const PropView* list = container.property();
    std::optional<Value> item = list_item(list, list ? nullptr : &container.value(), position.property());
    own(out, item ? std::move(*item) : eval_index(container.take(), position.take(), store));
    return true;
  }

  // Kinds that build an owned value; kept out of line so that the hot
  // dispatch stays small.
  [[gnu::noinline]] bool general(const BoundExpr& expr, EvalSlot& out) {
    auto v = owned(expr);
    if (!v) return take_error(v);
    own(out, std::move(*v));
    return true;
  }

  [[gnu::noinline]] bool property_slow(const BoundExpr& p, EvalSlot& out) {
    const Value* entry = nullptr;
    switch (read_bound_property(p, record, store, out.view_, out.scratch_, &entry)) {
      case PropertyRead::View:
        view(out);
        return true;
      case PropertyRead::MapEntry:
        borrow(out, entry);
        return true;
      case PropertyRead::Unbound:
        return fail(ExecutionError::variable_not_found(p.name.str()));
    }
    TAVRISK_ASSERT(false);
    return true;
  }

  ExecResult<Value> eval(const BoundExpr& expr) {
    EvalSlot slot;
    if (!into(expr, slot)) return std::unexpected(std::move(*error));
    return slot.take();
  }

  bool bound(const BoundExpr& var, EvalSlot& out) {
    Value cell;
    const Value* v = var.bound_in(record, cell);
    if (!v) return fail(ExecutionError::variable_not_found(var.name.str()));
    if (v == &cell) {
      own(out, std::move(cell));
    } else {
      borrow(out, v);
    }
    return true;
  }

  // An operand of an operator: literals and property reads (the commonest
  // operands by far) are answered here without a round through dispatch.
  bool operand(const BoundExpr& expr, EvalSlot& out) {
    if (expr.kind == BoundKind::Literal) {
      out.view_.assign(expr.literal());
      return true;
    }
    if (expr.kind == BoundKind::Property) return dispatch(expr, out);
    return into(expr, out);
  }

  bool binary(const BoundExpr& b, EvalSlot& out) {
    EvalSlot left;
    if (!operand(b.args[0], left)) return false;
    EvalSlot right;
    if (!operand(b.args[1], right)) return false;
    const PropView* l = left.property();
    const PropView* r = right.property();
    const BinaryOp op = b.binary_op();
    if (l && r) {
      view(out);
      if (b.in_set && b.in_set->decide(*l, out.view_)) return true;
      if (b.in_memo && r->is(K::Array) && in_kept_set(b, *r->full, *l, out.view_)) return true;
      if (scalar_fast_path(op, *l, *r, out.view_)) return true;
      return binary_views(op, *l, *r, out);
    }
    if (b.in_memo && !r && in_kept_set(b, left, right, out)) return true;
    return binary_general(op, left, right, out);
  }

  // IN answered by the set of the list the rows bind, when there is one.
  static bool in_kept_set(const BoundExpr& b, const PropertyValue& list, const PropView& l, PropView& out) {
    const InListSet* set = b.in_memo->find(list);
    return set && set->decide(l, out);
  }
  [[gnu::noinline]] static bool in_kept_set(const BoundExpr& b, EvalSlot& left, EvalSlot& right, EvalSlot& out) {
    const InListSet* set = b.in_memo->find(right.value());
    if (!set || !set->decide(left.value(), out.view_)) return false;
    view(out);
    return true;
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

  bool unary(const BoundExpr& u, EvalSlot& out) {
    EvalSlot operand;
    if (!into(u.args[0], operand)) return false;
    const PropView* p = operand.property();
    switch (u.unary_op()) {
      case UnaryOp::IsNull:
      case UnaryOp::IsNotNull: {
        const bool is_null = p && p->is_null();
        out.view_.set_bool(u.unary_op() == UnaryOp::IsNull ? is_null : !is_null);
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
    TAVRISK_ASSERT(false);
    return true;
  }

  ExecResult<Value> owned(const BoundExpr& expr) {
    switch (expr.kind) {
      case BoundKind::Case:
        return eval_case(expr);
      case BoundKind::Parameter:
        return eval_parameter(expr, record);
      case BoundKind::List: {
        // The items built so far count toward the budget while the next
        // ones are built: `[acc, acc]` in a reduce doubles at every step.
        base::BuildingBytes held;
        Value::List out;
        out.reserve(expr.args.size());
        for (const BoundExpr& item : expr.args) {
          auto v = eval(item);
          if (!v) return v;
          if (auto m = hold(held, *v); !m) return std::unexpected(std::move(m.error()));
          out.push_back(std::move(*v));
        }
        return Value(std::move(out));
      }
      case BoundKind::Map: {
        base::BuildingBytes held;
        ValueMap out;
        const auto& entries = expr.source->as<Expression::MapExpr>()->entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
          auto v = eval(expr.args[i]);
          if (!v) return v;
          if (auto m = hold(held, *v); !m) return std::unexpected(std::move(m.error()));
          out.insert(entries[i].first, std::move(*v));
        }
        return Value(std::move(out));
      }
      default: {
        // Function calls, indexing, comprehensions and the like are common to
        // every evaluator; the kinds dispatch answers itself go back to it.
        auto recurse = [this](const BoundExpr& e) { return eval(e); };
        return eval_structural(expr, record, store, recurse, recurse);
      }
    }
  }

  // An item that a list or map literal takes in: not nested too deeply, and
  // what it holds counted in `held` while the literal is built. A large one
  // (a list read from a variable is copied whole) counts toward the deadline
  // by its size.
  static std::expected<void, ExecutionError> hold(base::BuildingBytes& held, const Value& item) {
    // Most items are numbers and short texts, which hold nothing.
    if (const PropertyValue* p = item.as_property(); p && p->sole_heap_bytes() == 0 && !p->is(K::Array) &&
                                                     !p->is(K::Map)) [[likely]] {
      return {};
    }
    return hold_slow(held, item);
  }

  [[gnu::noinline]] static std::expected<void, ExecutionError> hold_slow(base::BuildingBytes& held,
                                                                         const Value& item) {
    const ValueFootprint f = held_footprint(item);
    if (f.too_deep) return std::unexpected(nested_too_deeply());
    // The slots are as many as the literal has items: only what an item
    // holds can grow without bound.
    if (f.bytes == 0) return {};
    if (f.bytes >= kBytesPerTick) {
      if (auto t = tick_expression(f.bytes / kBytesPerTick); !t) return t;
    }
    if (!held.add(f.bytes + sizeof(Value))) return std::unexpected(out_of_memory());
    return {};
  }

  ExecResult<Value> eval_case(const BoundExpr& c) {
    return eval_case_expression(
        c, [this](const BoundExpr& e) { return eval(e); },
        [this](const BoundExpr& e) -> ExecResult<bool> {
          EvalSlot w;
          if (!into(e, w)) return std::unexpected(std::move(*error));
          return w.is_true();
        });
  }
};

std::expected<void, ExecutionError> eval_into(const BoundExpr& expr, const RowRef& record, const GraphStore& store,
                                              EvalSlot& out) {
  Evaluator ev{record, store, std::nullopt};
  if (!ev.top(expr, out)) return std::unexpected(std::move(*ev.error));
  return {};
}

ExecResult<Value> eval_bound(const BoundExpr& expr, const RowRef& record, const GraphStore& store) {
  Evaluator ev{record, store, std::nullopt};
  EvalSlot slot;
  if (!ev.top(expr, slot)) return std::unexpected(std::move(*ev.error));
  return slot.take();
}

ExecResult<Value> eval_expression(const Expression& expr, const RowRef& record, const GraphStore& store) {
  // Without a plan the expression is compiled against no schema: every name
  // is then found in the row itself.
  return eval_bound(compile_expression(expr, Schema{}, &store), record, store);
}

std::expected<void, ExecutionError> eval_into(const Expression& expr, const RowRef& record, const GraphStore& store,
                                              EvalSlot& out) {
  return eval_into(compile_expression(expr, Schema{}, &store), record, store, out);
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
  TAVRISK_ASSERT(false);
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

const PropertyValue* property_list_item(const PropertyValue& list, std::int64_t index) {
  if (!list.is(K::Array)) return nullptr;
  const PropertyValue::Array& items = list.as_array();
  const std::optional<std::size_t> pos = list_position(index, items.size());
  return pos ? &items[*pos] : nullptr;
}

std::optional<Value> list_item(const PropView* list, const Value* runtime, const PropView* index) {
  if (!index || !index->is(K::Integer)) return std::nullopt;
  if (list && list->is(K::Array)) {
    if (const PropertyValue* item = property_list_item(*list->full, index->i)) return Value(*item);
  } else if (const Value::List* items = runtime ? runtime->as_list() : nullptr) {
    const std::optional<std::size_t> pos = list_position(index->i, items->size());
    if (pos) return (*items)[*pos];
  }
  return std::nullopt;
}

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
        auto pos = list_position(i, std::as_const(*p).as_array().size());
        return pos ? Value(p->take_item(*pos)) : Value::null();
      }
      if (p->is(K::Vector)) {
        const auto& items = p->as_vector();
        auto pos = list_position(i, items.size());
        return pos ? Value(PropertyValue::floating(items[*pos])) : Value::null();
      }
      return Value::null();
    }
    if (const Value::List* list = std::as_const(container).as_list()) {
      auto pos = list_position(i, list->size());
      return pos ? container.take_list_item(*pos) : Value::null();
    }
  }
  return Value::null();
}

Value eval_list_slice(Value list, std::optional<Value> start, std::optional<Value> end) {
  std::size_t n = 0;
  PropertyValue* array = nullptr;
  const Value::List* items = std::as_const(list).as_list();
  if (PropertyValue* p = list.as_property(); p && p->is(K::Array)) {
    array = p;
    n = std::as_const(*p).as_array().size();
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
      out.reserve(e - s);
      for (std::size_t i = s; i < e; ++i) out.push_back(array->take_item(i));
    }
    return Value(PropertyValue::array(std::move(out)));
  }
  Value::List out;
  if (any) {
    out.reserve(e - s);
    for (std::size_t i = s; i < e; ++i) out.push_back(list.take_list_item(i));
  }
  return Value(std::move(out));
}

void sorted_keys(PropertyValue::Array& keys) {
  // A pair with a non-string compares equal, which is no strict weak order,
  // so the library sorts (whose guarantees need one) are not used: a plain
  // stable merge sort is safe with any comparison.
  auto less = [](const PropertyValue& a, const PropertyValue& b) {
    return a.is(K::String) && b.is(K::String) && a.as_string() < b.as_string();
  };
  PropertyValue::Array buffer(keys.size());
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

PropertyValue::Array sorted_labels(const graph::LabelSet& labels) {
  std::vector<std::string_view> names(labels.begin(), labels.end());
  std::sort(names.begin(), names.end());
  PropertyValue::Array out;
  out.reserve(names.size());
  for (std::string_view name : names) out.push_back(PropertyValue::string(name));
  return out;
}

}  // namespace tavrisk::executor

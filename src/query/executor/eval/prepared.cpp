/*
 * Flattens an expression of literals, property reads, binary and unary operators into post-order
 * steps, then runs them over a small operand stack for each row. The constructor emits the steps
 * once and also compiles the general form; eval_into tries the steps first and turns to the
 * general form when run() returns false. Steps are not constant: load_property writes back where
 * it found the variable and the column, so the next row can skip both searches.
 */
#include "query/executor/eval/prepared.h"

#include <algorithm>
#include <limits>
#include <new>

#include "graph/store.h"
#include "query/executor/eval/binary.h"

namespace tavrisk::executor {

namespace {

using Kind = query::ExprKind;
using K = graph::PropertyKind;

}  // namespace

PreparedExpression::PreparedExpression(const Expression& expr)
    : expr_(&expr), general_(compile_expression(expr, Schema{})) {
  // Post-order: operands before their operator, left before right.
  std::size_t depth = 0;
  // Emitting tracks the stack height run() will have. For a.x + b.y * 2 the read of a.x brings
  // depth to 1, the fused b.y * 2 peaks at 3 and leaves 2, and the addition brings it back to 1,
  // so max_depth is 3.
  std::size_t max_depth = 0;
  bool ok = true;
  auto emit = [&](auto&& self, const Expression& e) -> void {
    // After a failure the enclosing operators still push their steps and lower depth, so neither
    // is meaningful until the clear at the end.
    if (!ok) return;
    switch (e.kind()) {
      case Kind::Literal: {
        Step s{Code::Literal};
        s.literal = &e.as<Expression::Literal>()->value;
        s.literal_view.assign(*s.literal);
        program_.push_back(s);
        max_depth = std::max(max_depth, ++depth);
        return;
      }
      case Kind::Property: {
        const auto& p = *e.as<Expression::Property>();
        Step s{Code::Property};
        s.variable = p.variable;
        s.key = p.property;
        program_.push_back(s);
        max_depth = std::max(max_depth, ++depth);
        return;
      }
      case Kind::Binary: {
        const auto& b = *e.as<Expression::Binary>();
        const auto* lp = b.left->as<Expression::Property>();
        const auto* rl = b.right->as<Expression::Literal>();
        // Only a literal on the right is fused: n.age > 5 is one step, while 5 < n.age takes
        // three.
        if (lp && rl) {
          Step s{Code::PropertyLiteral};
          s.op = static_cast<std::uint8_t>(b.op);
          s.variable = lp->variable;
          s.key = lp->property;
          s.literal = &rl->value;
          s.literal_view.assign(rl->value);
          program_.push_back(s);
          max_depth = std::max(max_depth, depth + 2);
          ++depth;
          return;
        }
        self(self, *b.left);
        self(self, *b.right);
        Step s{Code::Binary};
        s.op = static_cast<std::uint8_t>(b.op);
        program_.push_back(s);
        --depth;
        return;
      }
      case Kind::Unary: {
        const auto& u = *e.as<Expression::Unary>();
        self(self, *u.expr);
        Step s{Code::Unary};
        s.op = static_cast<std::uint8_t>(u.op);
        program_.push_back(s);
        return;
      }
      default:
        ok = false;
        return;
    }
  };
  // Deep trees are left to the general evaluator, which guards its depth.
  if (query::exceeds_depth(expr, kMaxStack)) ok = false;
  if (ok) emit(emit, expr);
  if (!ok || max_depth > kMaxStack) program_.clear();
}

inline bool PreparedExpression::load_property(Step& step, const Record& row, const GraphStore& store, PropView& out) {
  // The binding: where the previous row had it, else searched and remembered.
  const Value* bound = nullptr;
  // Comparing name blocks avoids comparing text. Rows may differ in width and layout, hence the
  // bounds check first; a name without a block never matches and is searched for again on each
  // row.
  if (step.binding < row.bindings.size() && row.bindings[step.binding].name.block() == step.binding_name.block() &&
      step.binding_name.block() != nullptr) {
    bound = &row.bindings[step.binding].value;
  } else {
    for (std::size_t i = 0; i < row.bindings.size(); ++i) {
      if (same_text(row.bindings[i].name.view(), step.variable)) {
        bound = &row.bindings[i].value;
        step.binding = static_cast<std::uint32_t>(i);
        step.binding_name = row.bindings[i].name;
        break;
      }
    }
    if (!bound) return false;
  }

  if (const NodeRef* ref = bound->as_node_ref()) {
    const graph::storage::ColumnStore& columns = store.node_columns();
    // The column is looked up again only when the store or its column table moved.
    if (step.columns != &columns || step.columns_data != columns.columns().data()) {
      // A missing column is remembered as null too. The read stays right if the column appears
      // later, since resolve_property_into does its own lookup below.
      step.column = columns_cache_.find(columns, step.key);
      step.columns = &columns;
      step.columns_data = columns.columns().data();
    }
    if (step.column) {
      const std::uint64_t row_id = ref->id.value;
      auto dense_slot = [row_id](const auto* data) -> decltype(&data->dense()->values[0]) {
        if (!data) return nullptr;
        const auto* d = data->dense();
        if (!d || row_id < d->base) return nullptr;
        // With base 100, row 170 has position 70, so its validity bit is bit 6 of word 1. The test
        // against base above keeps the unsigned subtraction from wrapping.
        const std::uint64_t pos = row_id - d->base;
        if (pos >= d->values.size() || ((d->validity[pos >> 6] >> (pos & 63)) & 1) == 0) return nullptr;
        return &d->values[pos];
      };
      if (const auto* v = dense_slot(step.column->typed<std::int64_t>())) {
        out.set_int(*v);
        return true;
      }
      if (const auto* v = dense_slot(step.column->typed<std::string>())) {
        out.set_string(v->as_string());
        return true;
      }
      if (const auto* v = dense_slot(step.column->typed<double>())) {
        out.set_float(*v);
        return true;
      }
    }
  }
  // resolve_property_into has no case for a Map value and would answer null for its keys, so the
  // row goes to the general evaluator.
  if (bound->is(Value::Kind::Map)) return false;
  std::optional<PropertyValue> built;
  resolve_property_into(*bound, step.key, store, out, built, columns_cache_);
  // A value built in the local would be gone on return and leave the view dangling, so it counts
  // as not handled.
  return !built;
}

bool PreparedExpression::run(const Record& row, const GraphStore& store, PropView& out) {
  // Operand stack; views are trivially copyable, so raw storage serves.
  alignas(PropView) unsigned char raw[kMaxStack * sizeof(PropView)];
  PropView* stack = std::launder(reinterpret_cast<PropView*>(raw));
  // The constructor capped the depth at kMaxStack, so pushes go unchecked; each slot is written
  // before a later step reads it.
  std::size_t sp = 0;
  for (Step& step : program_) {
    switch (step.code) {
      case Code::Literal:
        stack[sp++] = step.literal_view;
        break;
      case Code::Property:
        if (!load_property(step, row, store, stack[sp])) return false;
        ++sp;
        break;
      case Code::PropertyLiteral: {
        PropView l{PropView::Unset{}};
        if (!load_property(step, row, store, l)) return false;
        const PropView& r = step.literal_view;
        const auto op = static_cast<BinaryOp>(step.op);
        PropView& result = stack[sp];
        if (!binary_scalar_fast(op, l, r, result)) {
          std::optional<PropertyValue> storage;
          std::optional<ExecutionError> error;
          // A result in storage would dangle once this block ends, and an error is dropped here;
          // in both cases the general evaluator computes the row afresh.
          if (!binary_into(op, l, r, result, storage, error) || storage) return false;
        }
        ++sp;
        break;
      }
      case Code::Binary: {
        const PropView& l = stack[sp - 2];
        const PropView& r = stack[sp - 1];
        // Computed aside because the result replaces its own left operand: with sp at 3, slots 1
        // and 2 are combined into slot 1 and sp becomes 2.
        PropView result{PropView::Unset{}};
        const auto op = static_cast<BinaryOp>(step.op);
        if (!binary_scalar_fast(op, l, r, result)) {
          std::optional<PropertyValue> storage;
          std::optional<ExecutionError> error;
          if (!binary_into(op, l, r, result, storage, error) || storage) return false;
        }
        stack[sp - 2] = result;
        --sp;
        break;
      }
      case Code::Unary: {
        PropView& v = stack[sp - 1];
        switch (static_cast<UnaryOp>(step.op)) {
          case UnaryOp::IsNull:
            v.set_bool(v.is_null());
            break;
          case UnaryOp::IsNotNull:
            v.set_bool(!v.is_null());
            break;
          case UnaryOp::Not:
            if (v.is(K::Boolean)) {
              v.set_bool(!v.b);
            } else if (!v.is_null()) {
              return false;
            }
            break;
          case UnaryOp::Minus:
            if (v.is(K::Float)) {
              v.set_float(-v.f);
            } else if (v.is(K::Integer) && v.i != std::numeric_limits<std::int64_t>::min()) {
              v.set_int(-v.i);
            } else if (!v.is_null()) {
              return false;
            }
            break;
        }
        break;
      }
    }
  }
  // Each operator leaves one value in place of its operands, so the whole tree ends as the single
  // value in slot 0.
  out = stack[0];
  return true;
}

std::expected<void, ExecutionError> PreparedExpression::eval_into(const Record& row, const GraphStore& store,
                                                                  EvalSlot& out) {
  if (!program_.empty()) {
    PropView v{PropView::Unset{}};
    if (run(row, store, v)) {
      out.set_view(v);
      return {};
    }
  }
  return executor::eval_into(general_, row, store, out);
}

ExecResult<Value> PreparedExpression::eval(const Record& row, const GraphStore& store) {
  EvalSlot slot;
  if (auto s = eval_into(row, store, slot); !s) return std::unexpected(std::move(s.error()));
  return slot.take();
}

}  // namespace tavrisk::executor

/*
 * Evaluates the list for each input row and writes one output row per element, copying the row's
 * other columns. Pull keeps the current list and the next element in the state, so a list longer
 * than the space left in a chunk goes on in the next call. Input is fetched only when the selected
 * rows of the held chunk are used up. An error that comes after rows were written is held back and
 * returned by the following pull.
 */
#include "query/executor/unwind/unwind.h"

#include <algorithm>

#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

UnwindOperator::UnwindOperator(OperatorPtr input, query::Expression expression, std::string variable)
    : input_(std::move(input)),
      expression_(std::move(expression)),
      variable_text_(std::move(variable)),
      variable_(variable_text_) {}

// A new variable adds a slot; one that takes over an input column keeps the count and changes that
// column's type to Value.
std::vector<ColumnType> UnwindOperator::output_column_types() const {
  std::vector<ColumnType> types = input_->column_types();
  types.resize(schema().size(), ColumnType::Value);
  types[schema().slot_of(variable_.view())] = ColumnType::Value;
  return types;
}

struct UnwindOperator::State : UnaryState {
  using UnaryState::UnaryState;
  // The input row being unwound (an index into the input chunk's
  // selection), its list and the next element to hand out.
  std::size_t position = 0;
  bool unwinding = false;
  Value list;
  std::size_t element = 0;
  std::size_t elements = 0;
  std::optional<ExecutionError> error;
  // Input rows holding empty lists hand nothing up.
  DeadlineTicker ticker;

  // The number of elements the list unwinds to.
  static std::size_t count(Value& list) {
    if (const Value::List* items = list.as_list()) return items->size();
    if (const graph::PropertyValue* p = list.as_property()) {
      if (p->is(graph::PropertyKind::Array)) return p->as_array().size();
      if (p->is(graph::PropertyKind::Vector)) return p->as_vector().size();
    }
    return 0;
  }
  // Element i, moved out: each is handed out once.
  Value take(std::size_t i) {
    if (list.is(Value::Kind::List)) return list.take_list_item(i);
    graph::PropertyValue* p = list.as_property();
    if (p->is(graph::PropertyKind::Array)) return Value(p->take_item(i));
    return Value(graph::PropertyValue::floating(p->as_vector()[i]));
  }
};

StatePtr UnwindOperator::make_state() const { return std::make_unique<State>(*input_); }

ExecResult<bool> UnwindOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  if (!bound_) bound_.emplace(compile_expression(expression_, input_->schema(), &ctx.store));
  const Schema& names = input_->schema();
  const std::size_t width = input_->column_types().size();
  const Slot target = schema().find(variable_.view());
  std::size_t n = 0;
  // A failure after rows were written: those rows go up first.
  auto fail = [&](ExecutionError error) -> ExecResult<bool> {
    return hold_after(n, std::move(error), st.error, out);
  };
  while (n < kChunkCapacity) {
    if (!st.unwinding) {
      if (st.input_done) break;
      if (st.position >= st.in.selection().count(st.in.size())) {
        auto more = input_->pull(ctx, *st.input_state, st.in);
        if (!more) return fail(std::move(more.error()));
        st.position = 0;
        if (!*more) {
          // Remembered so that a pull after the last chunk returns false without asking the input
          // again.
          st.input_done = true;
          break;
        }
      }
      if (auto s = st.ticker.tick(); !s) return fail(std::move(s.error()));
      auto list = eval_bound(*bound_, RowRef(st.in, st.in.selection().row(st.position), names), ctx.store);
      if (!list) return fail(std::move(list.error()));
      // The state holds the list itself, which lets it outlast this call and lets take empty it.
      st.list = std::move(*list);
      st.elements = State::count(st.list);
      st.element = 0;
      st.unwinding = true;
    }
    const std::size_t row = st.in.selection().row(st.position);
    // With 5 elements left and room for 2 rows, 2 are written and `unwinding` stays set, so the
    // next call skips the evaluation and resumes at the third.
    const std::size_t take = std::min(st.elements - st.element, kChunkCapacity - n);
    out.reserve(n + take);
    for (std::size_t k = 0; k < take; ++k, ++n) {
      for (std::size_t c = 0; c < width; ++c) {
        if (c != target) copy_cell(st.in, c, row, out, c, n);
      }
      out.column<ValueColumn>(target)[n] = st.take(st.element++);
      if (st.in.has_matched()) {
        out.matched.resize(n + 1);
        out.matched[n].assign(st.in.matched_of(row).begin(), st.in.matched_of(row).end());
      }
    }
    // Also true at once for an empty list, where both are 0. Only here does the position advance,
    // so a row cut off by a full chunk is met again.
    if (st.element == st.elements) {
      st.unwinding = false;
      st.list = Value();
      ++st.position;
    }
  }
  out.set_size(n);
  // The loop ends without a row only when the input has run out, as rows with empty lists are
  // passed over inside it.
  return n > 0;
}

OperatorDescription UnwindOperator::describe() const {
  OperatorDescription d{"Unwind", format_expression(expression_) + " AS " + variable_text_, {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor

#include "query/executor/unwind/band_unwind.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "query/executor/eval/chunk_probe.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/filter/band_bounds.h"
#include "query/executor/filter/filter_eval.h"
#include "query/executor/operator/band_intervals.h"
#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

namespace {

// Past this many elements the intervals are not built (they would take a
// few times the list's own memory) and every element is tested.
constexpr std::size_t kMaxIntervals = std::size_t{1} << 20;

const char* limit_op(const BandUnwindOperator::Limit& l) {
  if (l.lower) return l.strict ? " > " : " >= ";
  return l.strict ? " < " : " <= ";
}

}  // namespace

BandUnwindOperator::BandUnwindOperator(OperatorPtr input, query::Expression list, std::string variable,
                                       query::Expression probe, bool general_probe, std::vector<Limit> limits,
                                       query::Expression conditions)
    : input_(std::move(input)),
      list_(std::move(list)),
      variable_text_(std::move(variable)),
      variable_(variable_text_),
      probe_(std::move(probe)),
      general_probe_(general_probe),
      limits_(std::move(limits)),
      conditions_(std::move(conditions)),
      element_schema_(std::vector<Name>{variable_}) {}

std::vector<ColumnType> BandUnwindOperator::output_column_types() const {
  std::vector<ColumnType> types = input_->column_types();
  types.resize(schema().size(), ColumnType::Value);
  types[schema().slot_of(variable_.view())] = ColumnType::Value;
  return types;
}

struct BandUnwindOperator::State : UnaryState {
  using UnaryState::UnaryState;
  bool prepared = false;
  std::vector<Value> elements;
  BandIntervals intervals;
  std::vector<std::uint32_t> scratch;
  // Every element is tested (a list too long for intervals).
  bool plain = false;

  // The input row being paired, its elements (ascending) and which of them
  // the conditions must still test, and the next one to hand out.
  std::size_t position = 0;
  bool pairing = false;
  bool test_all = false;  // the row's elements are 0..elements-1, each tested
  std::vector<std::uint32_t> matches;
  std::vector<std::uint8_t> test;
  std::size_t next = 0;
  std::optional<ExecutionError> error;
  DeadlineTicker ticker;
  // The probe of the input chunk's rows, when a chunk at a time serves.
  ChunkProbe chunk_probe;
  bool chunk_probed = false;

  std::size_t candidates() const { return test_all ? elements.size() : matches.size(); }
};

StatePtr BandUnwindOperator::make_state() const { return std::make_unique<State>(*input_); }

std::expected<void, ExecutionError> BandUnwindOperator::prepare(const RowRef& row, const graph::GraphStore& store,
                                                                State& st) const {
  auto list = eval_bound(compiled_->list, row, store);
  if (!list) return std::unexpected(std::move(list.error()));
  if (const Value::List* items = list->as_list()) {
    st.elements.assign(items->begin(), items->end());
  } else if (const graph::PropertyValue* p = list->as_property()) {
    if (p->is(graph::PropertyKind::Array)) {
      for (const graph::PropertyValue& item : p->as_array()) st.elements.emplace_back(item);
    } else if (p->is(graph::PropertyKind::Vector)) {
      for (double item : p->as_vector()) st.elements.emplace_back(graph::PropertyValue::floating(item));
    }
  }
  st.prepared = true;
  if (st.elements.size() > kMaxIntervals) {
    st.plain = true;
    return {};
  }
  Record bound_row;
  for (std::size_t e = 0; e < st.elements.size(); ++e) {
    bound_row.bind(variable_, st.elements[e]);
    const RowRef element(bound_row);
    file_band_element(st.intervals, static_cast<std::uint32_t>(e), limits_, compiled_->limits, element, store);
  }
  st.intervals.finish();
  return {};
}

std::expected<void, ExecutionError> BandUnwindOperator::match(const RowRef& row, const graph::GraphStore& store,
                                                              State& st) const {
  if (!st.plain && st.chunk_probed && !st.elements.empty()) {
    st.matches.clear();
    st.test.clear();
    st.next = 0;
    st.test_all = false;
    if (const std::optional<std::int64_t> x = st.chunk_probe.integer(st.position)) {
      st.intervals.find(*x, st.matches, st.test, st.scratch);
      return {};
    }
  }
  st.matches.clear();
  st.test.clear();
  st.next = 0;
  st.test_all = false;
  if (st.elements.empty()) return {};
  const graph::PropertyValue* p = nullptr;
  std::optional<Value> probe;
  if (!st.plain) {
    // A probe that fails is tested with the conditions, which fail the same way.
    auto v = general_probe_ ? eval_bound(compiled_->probe, row, store)
                            : filter_eval::evaluate_expression(compiled_->probe, row, store);
    if (v) probe = std::move(*v);
    p = probe ? probe->as_property() : nullptr;
  }
  if (p == nullptr || !p->is(graph::PropertyKind::Integer)) {
    st.test_all = true;
    return {};
  }
  st.intervals.find(p->as_integer(), st.matches, st.test, st.scratch);
  return {};
}

ExecResult<bool> BandUnwindOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  if (!compiled_) {
    std::vector<BoundExpr> limits;
    for (const Limit& l : limits_) limits.push_back(compile_expression(l.bound, element_schema_, &ctx.store));
    compiled_.emplace(Compiled{compile_expression(list_, input_->schema(), &ctx.store),
                               compile_expression(probe_, input_->schema(), &ctx.store), std::move(limits),
                               compile_expression(conditions_, schema(), &ctx.store)});
  }
  const Schema& names = input_->schema();
  const Schema& out_names = schema();
  const std::size_t width = input_->column_types().size();
  const Slot target = schema().find(variable_.view());
  std::size_t n = 0;
  auto fail = [&](ExecutionError error) -> ExecResult<bool> {
    return hold_after(n, std::move(error), st.error, out);
  };
  while (n < kChunkCapacity) {
    if (!st.pairing) {
      if (st.input_done) break;
      if (st.position >= st.in.selection().count(st.in.size())) {
        auto more = input_->pull(ctx, *st.input_state, st.in);
        if (!more) return fail(std::move(more.error()));
        st.position = 0;
        if (!*more) {
          st.input_done = true;
          break;
        }
        st.chunk_probe.compile(compiled_->probe, input_->column_types(),
                               general_probe_ ? nullptr : &filter_eval::binary_views);
        st.chunk_probed = st.chunk_probe.evaluate(st.in, ctx.store);
      }
      if (auto s = st.ticker.tick(); !s) return fail(std::move(s.error()));
      const RowRef row(st.in, st.in.selection().row(st.position), names);
      if (!st.prepared) {
        if (auto s = prepare(row, ctx.store, st); !s) return fail(std::move(s.error()));
      }
      if (auto s = match(row, ctx.store, st); !s) return fail(std::move(s.error()));
      st.pairing = true;
    }
    const std::size_t row = st.in.selection().row(st.position);
    const std::size_t count = st.candidates();
    while (st.next < count && n < kChunkCapacity) {
      const std::size_t i = st.next++;
      const std::uint32_t e = st.test_all ? static_cast<std::uint32_t>(i) : st.matches[i];
      out.reserve(n + 1);
      for (std::size_t c = 0; c < width; ++c) {
        if (c != target) copy_cell(st.in, c, row, out, c, n);
      }
      out.column<ValueColumn>(target)[n] = st.elements[e];
      if (st.in.has_matched()) {
        out.matched.resize(n + 1);
        out.matched[n].assign(st.in.matched_of(row).begin(), st.in.matched_of(row).end());
      }
      if (st.test_all || (!st.test.empty() && st.test[i] != 0)) {
        auto pass = filter_eval::evaluate_predicate(compiled_->conditions, RowRef(out, n, out_names), ctx.store);
        if (!pass) return fail(std::move(pass.error()));
        if (!*pass) continue;
      }
      ++n;
    }
    if (st.next == count) {
      st.pairing = false;
      ++st.position;
    }
  }
  if (out.has_matched()) out.matched.resize(n);
  out.set_size(n);
  return n > 0;
}

OperatorDescription BandUnwindOperator::describe() const {
  std::string details = format_expression(list_) + " AS " + variable_text_ + " WHERE ";
  for (std::size_t k = 0; k < limits_.size(); ++k) {
    if (k > 0) details += " AND ";
    details += format_expression(probe_) + limit_op(limits_[k]) + format_expression(limits_[k].bound);
  }
  OperatorDescription d{"BandUnwind", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor

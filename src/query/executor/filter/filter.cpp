#include "query/executor/filter/filter.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

#include "query/executor/eval/chunk_eval.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/filter/filter_eval.h"

namespace tavrisk::executor {

FilterOperator::FilterOperator(OperatorPtr input, query::Expression predicate)
    : input_(std::move(input)), predicate_(std::move(predicate)), parallel_(predicate_is_parallel(predicate_)) {}

std::uint32_t FilterOperator::parallel_cost_threshold() {
  const char* raw = std::getenv("TAVRISK_FILTER_PARALLEL_COST");
  if (raw == nullptr) return kDefaultParallelCost;
  std::string_view text(raw);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kDefaultParallelCost;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultParallelCost;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return kDefaultParallelCost;
  }
  return static_cast<std::uint32_t>(value);
}

bool FilterOperator::predicate_is_parallel(const query::Expression& predicate) {
  return predicate_cost(predicate) >= parallel_cost_threshold();
}

ExecResult<bool> FilterOperator::evaluate_predicate(const RowRef& row, const GraphStore& store) const {
  if (bound_) return filter_eval::evaluate_predicate(*bound_, row, store);
  return filter_eval::evaluate_predicate(predicate_, row, store);
}

struct FilterOperator::State : UnaryState {
  using UnaryState::UnaryState;
  std::optional<ExecutionError> error;
  ColumnPredicate::Scratch scratch;
  // Chunks rejected one after another hand nothing up, so the deadline is
  // consulted as their rows are read.
  DeadlineTicker ticker;
  // The predicate evaluated a chunk at a time, by the filter's rules;
  // compiled at the first chunk of kChunkEvalMinRows rows or more the column
  // predicate does not take.
  std::optional<ChunkExpression> chunked;
  bool chunk_compiled = false;
};

namespace {

// Narrows the chunk's selection to the rows whose value is true; false,
// the chunk untouched, when a row's value is neither a Boolean nor null
// (the rows then fail as they do one by one).
bool keep_true(Chunk& chunk, const ChunkValues& v) {
  const std::size_t n = chunk.selection().count(chunk.size());
  if (v.type != ChunkValues::Type::Bool) {
    for (std::size_t i = 0; i < n; ++i) {
      const PropView p = v.view(i);
      if (!p.is(graph::PropertyKind::Boolean) && !p.is_null()) return false;
    }
  }
  std::size_t i = 0;
  chunk.selection().refine(chunk.size(), [&](std::size_t) {
    const std::size_t k = i++;
    if (v.type == ChunkValues::Type::Bool) return v.valid(k) && v.bools[v.at(k)] != 0;
    const PropView p = v.view(k);
    return p.is(graph::PropertyKind::Boolean) && p.b;
  });
  return true;
}

}  // namespace

StatePtr FilterOperator::make_state() const { return std::make_unique<State>(*input_); }

std::expected<void, ExecutionError> FilterOperator::filter_chunk(Chunk& chunk, const GraphStore& store,
                                                                  State& st) const {
  if (columns_ && columns_->apply(chunk, store, st.scratch)) return {};
  const bool by_chunk = chunk.selection().count(chunk.size()) >= kChunkEvalMinRows;
  if (by_chunk && !st.chunk_compiled) {
    st.chunked = ChunkExpression::compile(*bound_, input_->column_types(), &filter_eval::binary_views);
    st.chunk_compiled = true;
  }
  if (by_chunk && st.chunked && !st.chunked->given_up()) {
    const ChunkValues* v = st.chunked->evaluate(chunk, store);
    if (v && keep_true(chunk, *v)) return {};
  }
  const Schema& names = input_->schema();
  SelectionVector& selection = chunk.selection();
  const std::size_t n = selection.count(chunk.size());
  if (!parallel_ || n < kParallelRows) {
    std::optional<ExecutionError> error;
    std::size_t failed_at = n;
    std::size_t i = 0;
    selection.refine(chunk.size(), [&](std::size_t r) {
      const std::size_t index = i++;
      if (index >= failed_at) return false;
      auto pass = evaluate_predicate(RowRef(chunk, r, names), store);
      if (pass) return *pass;
      failed_at = index;
      error = std::move(pass.error());
      return false;
    });
    if (error) return std::unexpected(std::move(*error));
    return {};
  }

  // Every row gets a verdict; a failing row's error is kept only if it is
  // the earliest failure seen so far, so the error reported is the one the
  // sequential path would have met first, whatever the pool's schedule.
  std::array<std::uint8_t, kChunkCapacity> verdict{};
  std::atomic<std::size_t> first_failure{n};
  std::mutex error_mutex;
  std::optional<ExecutionError> error;
  // The workers' loops (a comprehension in the predicate) answer to the
  // statement's deadline as this thread's do.
  const Deadline deadline = query_deadline();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 64), [&](const tbb::blocked_range<std::size_t>& range) {
    const QueryDeadlineScope scope(deadline);
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      // Rows behind a known failure cannot change the outcome.
      if (i > first_failure.load(std::memory_order_relaxed)) return;
      auto pass = evaluate_predicate(RowRef(chunk, selection.row(i), names), store);
      if (pass) {
        verdict[i] = *pass ? 1 : 0;
        continue;
      }
      std::lock_guard lock(error_mutex);
      if (i < first_failure.load(std::memory_order_relaxed)) {
        first_failure.store(i, std::memory_order_relaxed);
        error = std::move(pass.error());
      }
      return;
    }
  });
  const std::size_t stop = first_failure.load();
  std::size_t i = 0;
  selection.refine(chunk.size(), [&](std::size_t) {
    const std::size_t index = i++;
    return index < stop && verdict[index] != 0;
  });
  if (error) return std::unexpected(std::move(*error));
  return {};
}

ExecResult<bool> FilterOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  // Compiled at the first run, when the plan is complete and the store known.
  if (!bound_) {
    bound_.emplace(compile_expression(predicate_, input_->schema(), &ctx.store));
    columns_ = ColumnPredicate::compile(*bound_, input_->column_types());
  }
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  while (true) {
    auto more = input_->pull(ctx, *st.input_state, out);
    if (!more || !*more) return more;
    const std::size_t read = out.selection().count(out.size());
    if (auto s = filter_chunk(out, ctx.store, st); !s) {
      // The rows that passed before the failing one go up first.
      if (out.selection().count(out.size()) == 0) return std::unexpected(std::move(s.error()));
      st.error = std::move(s.error());
      return true;
    }
    if (out.selection().count(out.size()) > 0) return true;
    if (auto s = st.ticker.tick(read); !s) return std::unexpected(std::move(s.error()));
  }
}

OperatorDescription FilterOperator::describe() const {
  OperatorDescription d{"Filter", format_expression(predicate_), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor

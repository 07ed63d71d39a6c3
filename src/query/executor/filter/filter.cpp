#include "query/executor/filter/filter.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>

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

ExecResult<bool> FilterOperator::evaluate_predicate(const Record& record, const GraphStore& store) const {
  if (bound_) return filter_eval::evaluate_predicate(*bound_, record, store);
  return filter_eval::evaluate_predicate(predicate_, record, store);
}

void FilterOperator::compile(const GraphStore& store) {
  if (!bound_) bound_.emplace(compile_expression(predicate_, input_->schema(), &store));
}

RecordResult FilterOperator::next(const GraphStore& store) {
  compile(store);
  while (true) {
    RecordResult r = input_->next(store);
    if (!r || !*r) return r;
    auto pass = evaluate_predicate(**r, store);
    if (!pass) return std::unexpected(std::move(pass.error()));
    if (*pass) return r;
    if (auto s = ticker_.tick(); !s) return std::unexpected(std::move(s.error()));
  }
}

std::expected<void, ExecutionError> FilterOperator::filter_rows(std::vector<Record>& rows, std::vector<Record>& kept,
                                                                const GraphStore& store) const {
  const std::size_t n = rows.size();
  if (!parallel_ || n < kParallelRows) {
    for (Record& row : rows) {
      auto pass = evaluate_predicate(row, store);
      if (!pass) return std::unexpected(std::move(pass.error()));
      if (*pass) kept.push_back(std::move(row));
    }
    return {};
  }

  // Every row gets a verdict; a failing row's error is kept only if it is
  // the earliest failure seen so far, so the error reported is the one the
  // sequential path would have met first, whatever the pool's schedule.
  std::vector<std::uint8_t> verdict(n, 0);
  std::atomic<std::size_t> first_failure{n};
  std::mutex error_mutex;
  std::optional<ExecutionError> error;
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 64), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      // Rows behind a known failure cannot change the outcome.
      if (i > first_failure.load(std::memory_order_relaxed)) return;
      auto pass = evaluate_predicate(rows[i], store);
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
  if (error) return std::unexpected(std::move(*error));
  for (std::size_t i = 0; i < n; ++i) {
    if (verdict[i]) kept.push_back(std::move(rows[i]));
  }
  return {};
}

BatchResult FilterOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  if (batch_size == 0) return std::optional<RecordBatch>();
  compile(store);
  std::vector<Record> kept;
  while (kept.size() < batch_size) {
    BatchResult in = input_->next_batch(store, batch_size);
    if (!in) return std::unexpected(std::move(in.error()));
    if (!*in) break;
    if (kept.capacity() == 0) kept.reserve((*in)->records.size());
    if (auto s = filter_rows((*in)->records, kept, store); !s) return std::unexpected(std::move(s.error()));
    if (auto s = ticker_.tick((*in)->records.size()); !s) return std::unexpected(std::move(s.error()));
  }
  if (kept.empty()) return std::optional<RecordBatch>();
  RecordBatch out;
  out.records = std::move(kept);
  return std::optional<RecordBatch>(std::move(out));
}

void FilterOperator::reset() { input_->reset(); }

OperatorDescription FilterOperator::describe() const {
  OperatorDescription d{"Filter", format_expression(predicate_), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor

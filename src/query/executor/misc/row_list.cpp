#include "query/executor/misc/row_list.h"

#include <algorithm>

namespace tavrisk::executor {

RowListOperator::RowListOperator(std::vector<std::string> columns, std::string name, std::string details,
                                 std::optional<std::string> read_only_refusal)
    : name_(std::move(name)), details_(std::move(details)), read_only_refusal_(std::move(read_only_refusal)) {
  columns_.reserve(columns.size());
  for (std::string& c : columns) columns_.emplace_back(c);
}

ExecResult<RowList> RowListOperator::compute_rows(const GraphStore&) { return new_rows(); }

ExecResult<RowList> RowListOperator::compute_rows_mut(GraphStore& store, std::string_view) {
  return compute_rows(static_cast<const GraphStore&>(store));
}

ExecResult<void> RowListOperator::ensure_rows(const GraphStore& store, GraphStore* mut, std::string_view tenant) {
  if (rows_) return {};
  if (mut == nullptr && read_only_refusal_) return std::unexpected(ExecutionError::runtime(*read_only_refusal_));
  auto rows = mut != nullptr ? compute_rows_mut(*mut, tenant) : compute_rows(store);
  if (!rows) return std::unexpected(std::move(rows.error()));
  rows_ = std::move(*rows);
  position_ = 0;
  return {};
}

Record RowListOperator::take_row() {
  Record row;
  const std::size_t width = columns_.size();
  row.bindings.reserve(width);
  for (std::size_t c = 0; c < width; ++c) row.bindings.push_back(Binding{columns_[c], std::move(rows_->at(position_, c))});
  ++position_;
  return row;
}

BatchResult RowListOperator::take_batch(std::size_t batch_size) {
  const std::size_t left = rows_->size() - std::min(position_, rows_->size());
  if (left == 0 || batch_size == 0) return std::optional<RecordBatch>();
  const std::size_t n = std::min(batch_size, left);
  RecordBatch batch;
  batch.records.reserve(n);
  for (std::size_t i = 0; i < n; ++i) batch.records.push_back(take_row());
  return std::optional<RecordBatch>(std::move(batch));
}

RecordResult RowListOperator::next(const GraphStore& store) {
  if (auto ready = ensure_rows(store, nullptr, {}); !ready) return std::unexpected(std::move(ready.error()));
  if (position_ >= rows_->size()) return std::optional<Record>();
  return std::optional<Record>(take_row());
}

BatchResult RowListOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  // A request for no rows asks nothing of the store, so it cannot fail.
  if (batch_size == 0) return std::optional<RecordBatch>();
  if (auto ready = ensure_rows(store, nullptr, {}); !ready) return std::unexpected(std::move(ready.error()));
  return take_batch(batch_size);
}

RecordResult RowListOperator::next_mut(GraphStore& store, std::string_view tenant) {
  if (auto ready = ensure_rows(store, &store, tenant); !ready) return std::unexpected(std::move(ready.error()));
  if (position_ >= rows_->size()) return std::optional<Record>();
  return std::optional<Record>(take_row());
}

BatchResult RowListOperator::next_batch_mut(GraphStore& store, std::string_view tenant, std::size_t batch_size) {
  if (batch_size == 0) return std::optional<RecordBatch>();
  if (auto ready = ensure_rows(store, &store, tenant); !ready) return std::unexpected(std::move(ready.error()));
  return take_batch(batch_size);
}

void RowListOperator::reset() {
  rows_.reset();
  position_ = 0;
}

}  // namespace tavrisk::executor

#include "query/executor/join/cartesian_product.h"

#include <algorithm>

#include "query/executor/join/join_rows.h"

namespace tavrisk::executor {

std::expected<void, ExecutionError> CartesianProductOperator::materialize_left(const GraphStore& store) {
  if (materialized_) return {};
  while (true) {
    RecordResult r = left_->next(store);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) break;
    left_rows_.push_back(std::move(**r));
    if (auto s = ticker_.tick(); !s) return s;
  }
  materialized_ = true;
  return {};
}

RecordResult CartesianProductOperator::next_pair(const GraphStore& store) {
  while (true) {
    if (current_right_ && position_ < left_rows_.size()) {
      return std::optional<Record>(join_rows(left_rows_[position_++], *current_right_));
    }
    RecordResult r = right_->next(store);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) {
      current_right_.reset();
      return std::optional<Record>();
    }
    current_right_ = std::move(**r);
    position_ = 0;
  }
}

RecordResult CartesianProductOperator::next(const GraphStore& store) {
  if (auto s = materialize_left(store); !s) return std::unexpected(std::move(s.error()));
  if (left_rows_.empty()) return std::optional<Record>();
  return next_pair(store);
}

BatchResult CartesianProductOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  if (auto s = materialize_left(store); !s) return std::unexpected(std::move(s.error()));
  if (left_rows_.empty()) return std::optional<RecordBatch>();
  return collect_batch(batch_size, [&] { return next_pair(store); });
}

void CartesianProductOperator::reset() {
  left_->reset();
  right_->reset();
  left_rows_.clear();
  position_ = 0;
  current_right_.reset();
  materialized_ = false;
}

OperatorDescription CartesianProductOperator::describe() const {
  OperatorDescription d{"CartesianProduct", {}, {}};
  d.children.push_back(left_->describe());
  d.children.push_back(right_->describe());
  return d;
}

}  // namespace tavrisk::executor

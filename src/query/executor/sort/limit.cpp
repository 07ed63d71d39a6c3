#include "query/executor/sort/limit.h"

#include <algorithm>

namespace tavrisk::executor {

RecordResult LimitOperator::next(const GraphStore& store) {
  if (emitted_ >= limit_) return std::optional<Record>();
  RecordResult r = input_->next(store);
  if (r && *r) ++emitted_;
  return r;
}

BatchResult LimitOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  if (emitted_ >= limit_) return std::optional<RecordBatch>();
  const std::size_t remaining = limit_ - emitted_;
  BatchResult in = input_->next_batch(store, std::min(batch_size, remaining));
  if (!in || !*in) return in;
  std::vector<Record>& rows = (*in)->records;
  if (rows.size() > remaining) rows.resize(remaining);
  emitted_ += rows.size();
  return in;
}

bool LimitOperator::try_push_limit(std::size_t limit) { return input_->try_push_limit(std::min(limit, limit_)); }

void LimitOperator::reset() {
  input_->reset();
  emitted_ = 0;
}

OperatorDescription LimitOperator::describe() const {
  OperatorDescription d{"Limit", std::to_string(limit_), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor

#include "query/executor/sort/skip.h"

#include <limits>

namespace tavrisk::executor {

template <class Pull>
RecordResult SkipOperator::skip_then(Pull&& pull) {
  while (skipped_ < skip_) {
    RecordResult r = pull();
    if (!r || !*r) return r;
    ++skipped_;
    if (auto s = ticker_.tick(); !s) return std::unexpected(std::move(s.error()));
  }
  return pull();
}

RecordResult SkipOperator::next(const GraphStore& store) {
  return skip_then([&] { return input_->next(store); });
}

BatchResult SkipOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  while (true) {
    BatchResult in = input_->next_batch(store, batch_size);
    if (!in || !*in) return in;
    std::vector<Record>& rows = (*in)->records;
    const std::size_t left = skip_ - skipped_;
    if (rows.size() <= left) {
      skipped_ += rows.size();
      if (auto s = ticker_.tick(rows.size()); !s) return std::unexpected(std::move(s.error()));
      continue;
    }
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(left));
    skipped_ = skip_;
    return in;
  }
}

bool SkipOperator::try_push_limit(std::size_t limit) {
  const std::size_t widened =
      limit > std::numeric_limits<std::size_t>::max() - skip_ ? std::numeric_limits<std::size_t>::max() : limit + skip_;
  return input_->try_push_limit(widened);
}

void SkipOperator::reset() {
  input_->reset();
  skipped_ = 0;
}

OperatorDescription SkipOperator::describe() const {
  OperatorDescription d{"Skip", std::to_string(skip_), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor

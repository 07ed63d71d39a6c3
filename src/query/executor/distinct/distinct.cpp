#include "query/executor/distinct/distinct.h"

#include <absl/hash/hash.h>

#include <algorithm>

namespace tavrisk::executor {

bool DistinctOperator::KeyEq::operator()(const Stored& a, const Stored& b) const {
  if (a.size != b.size) return false;
  for (std::size_t i = 0; i < a.size; ++i) {
    const Binding& x = (*keys)[a.begin + i];
    const Binding& y = (*keys)[b.begin + i];
    if (!(x.name == y.name) || !(x.value == y.value)) return false;
  }
  return true;
}

bool DistinctOperator::KeyEq::operator()(const Probe& a, const Stored& b) const {
  if (a.sorted->size() != b.size) return false;
  for (std::size_t i = 0; i < b.size; ++i) {
    const Binding& x = *(*a.sorted)[i];
    const Binding& y = (*keys)[b.begin + i];
    if (!(x.name == y.name) || !(x.value == y.value)) return false;
  }
  return true;
}

// The hasher's keys are drawn at random per process (abseil's seed), so the
// set's layout cannot be steered by the data.
DistinctOperator::DistinctOperator(OperatorPtr input)
    : input_(std::move(input)), seen_(0, KeyHash{}, KeyEq{&keys_}) {}

bool DistinctOperator::admit(const Record& row) {
  scratch_.clear();
  for (const Binding& b : row.bindings) scratch_.push_back(&b);
  std::stable_sort(scratch_.begin(), scratch_.end(),
                   [](const Binding* a, const Binding* b) { return a->name.view() < b->name.view(); });
  std::size_t hash = absl::HashOf(scratch_.size());
  for (const Binding* b : scratch_) hash = absl::HashOf(hash, b->name.view(), b->value.hash());
  if (seen_.contains(Probe{&scratch_, hash})) return false;
  const std::size_t begin = keys_.size();
  for (const Binding* b : scratch_) keys_.push_back(*b);
  seen_.insert(Stored{begin, scratch_.size(), hash});
  return true;
}

RecordResult DistinctOperator::next(const GraphStore& store) {
  while (true) {
    RecordResult r = input_->next(store);
    if (!r || !*r) return r;
    if (admit(**r)) return r;
    // Repeats dropped one after another hand nothing up.
    if (auto s = ticker_.tick(); !s) return std::unexpected(std::move(s.error()));
  }
}

void DistinctOperator::reset() {
  seen_.clear();
  keys_.clear();
  input_->reset();
}

OperatorDescription DistinctOperator::describe() const {
  OperatorDescription d{"Distinct", {}, {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor

#include "query/executor/join/hash_join.h"

#include <algorithm>


namespace tavrisk::executor {

JoinOperator::JoinOperator(OperatorPtr left, OperatorPtr right, std::vector<std::string> join_vars)
    : left_(std::move(left)), right_(std::move(right)), join_vars_(std::move(join_vars)), table_(join_vars_) {}

std::expected<void, ExecutionError> JoinOperator::materialize(const GraphStore& store) {
  if (materialized_) return {};
  while (!left_read_) {
    RecordResult r = left_->next(store);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) {
      left_read_ = true;
      break;
    }
    if (table_.add_key(**r, left_keys_)) {
      left_rows_.push_back(std::move(**r));
    } else {
      JoinKeyTable::pop_key(left_keys_, table_.width());
    }
    if (auto s = ticker_.tick(); !s) return s;
  }
  while (true) {
    RecordResult r = right_->next(store);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) break;
    table_.add_key(**r, right_keys_);
    right_rows_.push_back(std::move(**r));
    if (auto s = ticker_.tick(); !s) return s;
  }
  table_.build(std::move(left_keys_));
  left_keys_.clear();
  right_heads_ = table_.match(right_keys_);
  right_keys_.clear();
  materialized_ = true;
  return {};
}

std::optional<Record> JoinOperator::next_joined() {
  while (right_position_ < right_rows_.size()) {
    if (!probed_) {
      match_ = right_heads_[right_position_];
      probed_ = true;
      // The left rows a few right rows ahead are fetched while this one is joined.
      constexpr std::size_t kAhead = 4;
      if (right_position_ + kAhead < right_heads_.size()) {
        const std::size_t ahead = right_heads_[right_position_ + kAhead];
        if (ahead != JoinKeyTable::kNone) __builtin_prefetch(&left_rows_[ahead]);
      }
      if (right_position_ + 2 < right_heads_.size()) {
        const std::size_t ahead = right_heads_[right_position_ + 2];
        if (ahead != JoinKeyTable::kNone) __builtin_prefetch(left_rows_[ahead].bindings.data());
      }
    }
    if (match_ == JoinKeyTable::kNone) {
      ++right_position_;
      probed_ = false;
      continue;
    }
    const std::size_t left = match_;
    match_ = table_.next(left);
    Record out = join_rows(left_rows_[left], right_rows_[right_position_]);
    if (match_ == JoinKeyTable::kNone) {
      ++right_position_;
      probed_ = false;
    }
    return out;
  }
  return std::nullopt;
}

RecordResult JoinOperator::next(const GraphStore& store) {
  if (auto s = materialize(store); !s) return std::unexpected(std::move(s.error()));
  return next_joined();
}

BatchResult JoinOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  if (auto s = materialize(store); !s) return std::unexpected(std::move(s.error()));
  return collect_batch(batch_size, [&] { return next_joined(); });
}

void JoinOperator::reset() {
  left_->reset();
  right_->reset();
  table_.clear();
  left_rows_.clear();
  left_keys_.clear();
  right_rows_.clear();
  right_keys_.clear();
  right_heads_.clear();
  right_position_ = 0;
  match_ = JoinKeyTable::kNone;
  probed_ = false;
  left_read_ = false;
  materialized_ = false;
}

OperatorDescription JoinOperator::describe() const {
  return describe_keyed_join("HashJoin", join_vars_, *left_, *right_);
}

}  // namespace tavrisk::executor

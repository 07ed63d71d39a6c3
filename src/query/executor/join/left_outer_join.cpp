#include "query/executor/join/left_outer_join.h"

#include <algorithm>

#include "query/executor/eval/evaluator.h"

namespace tavrisk::executor {

LeftOuterJoinOperator::LeftOuterJoinOperator(OperatorPtr left, OperatorPtr right, std::vector<std::string> join_vars,
                                             std::vector<std::string> right_vars)
    : left_(std::move(left)), right_(std::move(right)), join_vars_(std::move(join_vars)), table_(join_vars_) {
  right_vars_.reserve(right_vars.size());
  for (const std::string& v : right_vars) right_vars_.emplace_back(v);
}

LeftOuterJoinOperator& LeftOuterJoinOperator::with_join_predicate(query::Expression predicate) {
  join_predicate_ = std::move(predicate);
  return *this;
}

std::expected<void, ExecutionError> LeftOuterJoinOperator::materialize(const GraphStore& store) {
  if (materialized_) return {};
  while (!left_read_) {
    RecordResult r = left_->next(store);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) {
      left_read_ = true;
      break;
    }
    table_.add_key(**r, left_keys_);
    left_rows_.push_back(std::move(**r));
    if (auto s = ticker_.tick(); !s) return s;
  }
  while (true) {
    RecordResult r = right_->next(store);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) break;
    if (table_.add_key(**r, right_keys_)) {
      right_rows_.push_back(std::move(**r));
    } else {
      JoinKeyTable::pop_key(right_keys_, table_.width());
    }
    if (auto s = ticker_.tick(); !s) return s;
  }
  table_.build(std::move(right_keys_));
  right_keys_.clear();
  left_heads_ = table_.match(left_keys_);
  left_keys_.clear();
  materialized_ = true;
  return {};
}

Record LeftOuterJoinOperator::padded(const Record& left) const {
  // Every name of the right side is null, hidden ones included, in the
  // joined rows' order.
  const Schema& joined = schema();
  Record out = left.clone_with_capacity(joined.size() - std::min(joined.size(), left.bindings.size()));
  for (const Name& name : joined.names()) {
    if (!out.get(name.view())) out.bind(name, Value::null());
  }
  for (const Name& name : right_vars_) out.bind(name, Value::null());
  return out;
}

RecordResult LeftOuterJoinOperator::next(const GraphStore& store) {
  if (auto s = materialize(store); !s) return std::unexpected(std::move(s.error()));
  while (left_position_ < left_rows_.size()) {
    const Record& left = left_rows_[left_position_];
    if (!probed_) {
      match_ = left_heads_[left_position_];
      probed_ = true;
    }
    while (match_ != JoinKeyTable::kNone) {
      const std::size_t right = match_;
      match_ = table_.next(right);
      Record joined = join_rows(left, right_rows_[right]);
      if (join_predicate_) {
        if (!bound_predicate_) bound_predicate_.emplace(compile_expression(*join_predicate_, schema(), &store));
        auto v = eval_bound(*bound_predicate_, joined, store);
        if (!v) return std::unexpected(std::move(v.error()));
        const graph::PropertyValue* p = v->as_property();
        if (!p || !p->is(graph::PropertyKind::Boolean) || !p->as_bool()) {
          // Pairs the predicate rejects hand nothing up.
          if (auto s = ticker_.tick(); !s) return std::unexpected(std::move(s.error()));
          continue;
        }
      }
      matched_ = true;
      return std::optional<Record>(std::move(joined));
    }
    if (!matched_ && !padded_) {
      padded_ = true;
      return std::optional<Record>(padded(left));
    }
    ++left_position_;
    probed_ = false;
    padded_ = false;
    matched_ = false;
  }
  return std::optional<Record>();
}

BatchResult LeftOuterJoinOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  return collect_batch(batch_size, [&] { return next(store); });
}

void LeftOuterJoinOperator::reset() {
  left_->reset();
  right_->reset();
  left_rows_.clear();
  left_keys_.clear();
  table_.clear();
  right_rows_.clear();
  right_keys_.clear();
  left_heads_.clear();
  left_position_ = 0;
  left_read_ = false;
  match_ = JoinKeyTable::kNone;
  probed_ = false;
  padded_ = false;
  matched_ = false;
  materialized_ = false;
}

OperatorDescription LeftOuterJoinOperator::describe() const {
  return describe_keyed_join("LeftOuterJoin", join_vars_, *left_, *right_);
}

}  // namespace tavrisk::executor

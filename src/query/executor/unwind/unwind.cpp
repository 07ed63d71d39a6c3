#include "query/executor/unwind/unwind.h"

#include <algorithm>

#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/expression_text.h"

namespace tavrisk::executor {

UnwindOperator::UnwindOperator(OperatorPtr input, query::Expression expression, std::string variable)
    : input_(std::move(input)),
      expression_(std::move(expression)),
      variable_text_(std::move(variable)),
      variable_(variable_text_) {}

RecordResult UnwindOperator::next(const GraphStore& store) {
  while (position_ >= pending_.size()) {
    // Input rows holding empty lists hand nothing up.
    if (auto s = ticker_.tick(); !s) return std::unexpected(std::move(s.error()));
    RecordResult in = input_->next(store);
    if (!in || !*in) return in;
    const Record& row = **in;
    if (!bound_) bound_.emplace(compile_expression(expression_, input_->schema(), &store));
    auto list = eval_bound(*bound_, row, store);
    if (!list) return std::unexpected(std::move(list.error()));
    pending_.clear();
    position_ = 0;
    auto emit = [&](Value element) {
      Record out = row.clone_with_capacity(1);
      out.bind(variable_, std::move(element));
      pending_.push_back(std::move(out));
    };
    if (Value::List* items = list->as_list()) {
      pending_.reserve(items->size());
      for (Value& item : *items) emit(std::move(item));
    } else if (graph::PropertyValue* p = list->as_property()) {
      if (p->is(graph::PropertyKind::Array)) {
        auto& items = p->as_array();
        pending_.reserve(items.size());
        for (graph::PropertyValue& item : items) emit(Value(std::move(item)));
      } else if (p->is(graph::PropertyKind::Vector)) {
        const auto& items = p->as_vector();
        pending_.reserve(items.size());
        for (float f : items) emit(Value(graph::PropertyValue::floating(f)));
      }
    }
  }
  // Pending rows are handed out once and never replayed, so they move.
  return std::optional<Record>(std::move(pending_[position_++]));
}

BatchResult UnwindOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  RecordBatch batch;
  batch.records.reserve(std::min<std::size_t>(batch_size, 4096));
  while (batch.records.size() < batch_size) {
    RecordResult r = next(store);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) break;
    batch.records.push_back(std::move(**r));
  }
  if (batch.records.empty()) return std::optional<RecordBatch>();
  batch.columns.push_back(variable_text_);
  return std::optional<RecordBatch>(std::move(batch));
}

void UnwindOperator::reset() {
  input_->reset();
  pending_.clear();
  position_ = 0;
}

OperatorDescription UnwindOperator::describe() const {
  OperatorDescription d{"Unwind", format_expression(expression_) + " AS " + variable_text_, {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor

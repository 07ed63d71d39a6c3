#include "query/executor/expand/expand_into.h"

#include <algorithm>

#include "graph/store.h"

namespace tavrisk::executor {

ExpandIntoOperator::ExpandIntoOperator(OperatorPtr input, std::string source_var, std::string target_var,
                                       std::optional<std::string> edge_type, std::optional<std::string> edge_var)
    : input_(std::move(input)),
      source_var_(std::move(source_var)),
      target_var_(std::move(target_var)),
      edge_type_(std::move(edge_type)) {
  if (edge_var) edge_var_.emplace(*edge_var);
}

RecordResult ExpandIntoOperator::next(const GraphStore& store) {
  while (true) {
    // Rows dropped one after another hand nothing up.
    if (auto s = ticker_.tick(); !s) return std::unexpected(std::move(s.error()));
    RecordResult r = input_->next(store);
    if (!r || !*r) return r;
    Record& row = **r;
    const Value* source = row.get(source_var_);
    const Value* target = row.get(target_var_);
    // An end left null by an optional match joins nothing: the row goes.
    if (source && source->is_null()) continue;
    if (!source || !source->is_node()) return std::unexpected(ExecutionError::variable_not_found(source_var_));
    if (target && target->is_null()) continue;
    if (!target || !target->is_node()) return std::unexpected(ExecutionError::variable_not_found(target_var_));
    const NodeId from = *source->node_id();
    const NodeId to = *target->node_id();
    const std::optional<EdgeId> edge =
        store.edge_between(from, to, edge_type_ ? std::optional<std::string_view>(*edge_type_) : std::nullopt);
    if (!edge) continue;
    if (edge_var_) {
      if (std::optional<Value> ref = type_names_.edge_ref(*edge, store)) row.bind(*edge_var_, std::move(*ref));
    }
    return r;
  }
}

BatchResult ExpandIntoOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  RecordBatch batch;
  batch.records.reserve(std::min<std::size_t>(batch_size, 4096));
  while (batch.records.size() < batch_size) {
    RecordResult r = next(store);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) break;
    batch.records.push_back(std::move(**r));
  }
  if (batch.records.empty()) return std::optional<RecordBatch>();
  return std::optional<RecordBatch>(std::move(batch));
}

OperatorDescription ExpandIntoOperator::describe() const {
  OperatorDescription d{"ExpandInto",
                        "(" + source_var_ + ")--[:" + edge_type_.value_or("*") + "]-->(" + target_var_ + ")",
                        {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor

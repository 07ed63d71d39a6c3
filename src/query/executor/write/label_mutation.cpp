#include "query/executor/write/label_mutation.h"

#include "graph/store.h"

namespace tavrisk::executor {

LabelMutationOperator::LabelMutationOperator(OperatorPtr input, std::vector<LabelChange> add_labels,
                                             std::vector<LabelChange> remove_labels)
    : input_(std::move(input)), add_labels_(std::move(add_labels)), remove_labels_(std::move(remove_labels)) {}

RecordResult LabelMutationOperator::next_mut(GraphStore& store, std::string_view tenant) {
  RecordResult in = input_->next_mut(store, tenant);
  if (!in || !*in) return in;
  const Record& row = **in;
  for (const auto& [variable, label] : add_labels_) {
    const Value* bound = row.get(variable);
    std::optional<NodeId> id = bound ? bound->node_id() : std::nullopt;
    if (!id) continue;
    if (auto added = store.add_label_to_node(tenant, *id, label); !added) {
      return std::unexpected(ExecutionError::runtime(added.error().to_string()));
    }
  }
  for (const auto& [variable, label] : remove_labels_) {
    const Value* bound = row.get(variable);
    std::optional<NodeId> id = bound ? bound->node_id() : std::nullopt;
    if (!id) continue;
    if (auto removed = store.remove_label_from_node(*id, label); !removed) {
      return std::unexpected(ExecutionError::runtime(removed.error().to_string()));
    }
  }
  return in;
}

OperatorDescription LabelMutationOperator::describe() const {
  OperatorDescription d{"LabelMutation", {}, {}};
  auto append = [&](char sign, const LabelChange& change) {
    if (!d.details.empty()) d.details += ", ";
    d.details += sign;
    d.details += change.first;
    d.details += ':';
    d.details += change.second;
  };
  for (const LabelChange& change : add_labels_) append('+', change);
  for (const LabelChange& change : remove_labels_) append('-', change);
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor

#include "query/executor/write/label_mutation.h"

#include "graph/store.h"

namespace tavrisk::executor {

LabelMutationOperator::LabelMutationOperator(OperatorPtr input, std::vector<LabelChange> add_labels,
                                             std::vector<LabelChange> remove_labels)
    : input_(std::move(input)), add_labels_(std::move(add_labels)), remove_labels_(std::move(remove_labels)) {}

namespace {

// The node of a label item: nothing for null (an OPTIONAL MATCH that found
// nothing) or a name the row lacks; a type error for any other value.
ExecResult<std::optional<NodeId>> label_target(const Record& row, const std::string& variable) {
  const Value* bound = row.get(variable);
  if (bound == nullptr || bound->is_null()) return std::optional<NodeId>();
  if (std::optional<NodeId> id = bound->node_id()) return id;
  std::string text = "labels belong to nodes: `" + variable + "` is ";
  if (bound->edge_id()) {
    text += "a relationship";
  } else {
    text += "not a node, got ";
    bound->append_debug(text);
  }
  return std::unexpected(ExecutionError::type(std::move(text)));
}

}  // namespace

RecordResult LabelMutationOperator::next_mut(GraphStore& store, std::string_view tenant) {
  RecordResult in = input_->next_mut(store, tenant);
  if (!in || !*in) return in;
  const Record& row = **in;
  for (const auto& [variable, label] : add_labels_) {
    auto id = label_target(row, variable);
    if (!id) return std::unexpected(std::move(id.error()));
    if (!*id) continue;
    if (auto added = store.add_label_to_node(tenant, **id, label); !added) {
      return std::unexpected(ExecutionError::runtime(added.error().to_string()));
    }
  }
  for (const auto& [variable, label] : remove_labels_) {
    auto id = label_target(row, variable);
    if (!id) return std::unexpected(std::move(id.error()));
    if (!*id) continue;
    if (auto removed = store.remove_label_from_node(**id, label); !removed) {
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

#include "query/executor/schema/create_constraint.h"

#include "graph/store.h"
#include "index/property_index.h"
#include "query/executor/schema/schema_rows.h"

namespace tavrisk::executor {

namespace {

// The first value that a second node of the label holds, walking the label's
// nodes in order as the store's own check does, or nothing.
std::optional<graph::PropertyValue> first_duplicate(const GraphStore& store, std::string_view label,
                                                    std::string_view property) {
  const graph::LabelMembers* ids = store.nodes_with_label(label);
  if (ids == nullptr) return std::nullopt;
  index::PropertyIndex seen;
  for (graph::NodeId id : *ids) {
    const graph::Node* node = store.get_node(id);
    if (node == nullptr) continue;
    auto it = node->properties.find(property);
    if (it == node->properties.end() || it->second.is_null()) continue;
    if (seen.find(it->second) != nullptr) return it->second;
    seen.insert(it->second, id);
  }
  return std::nullopt;
}

}  // namespace

CreateConstraintOperator::CreateConstraintOperator(std::string label, std::string property)
    : RowListOperator({}, "CreateConstraint", "UNIQUE " + label_keys_text(label, {property}),
                      std::string(kReadOnlyMessage)),
      label_(std::move(label)),
      property_(std::move(property)) {}

ExecResult<RowList> CreateConstraintOperator::compute_rows_mut(GraphStore& store, std::string_view) {
  auto created = store.create_unique_constraint(label_, property_);
  if (created) return one_empty_row();
  // The store refused (registering nothing): name the value held twice.
  if (auto value = first_duplicate(store, label_, property_)) {
    return std::unexpected(ExecutionError::runtime("Cannot create unique constraint: duplicate value " +
                                                   value->debug() + " for :" + label_ + "(" + property_ + ")"));
  }
  return std::unexpected(ExecutionError::graph(created.error()));
}

}  // namespace tavrisk::executor

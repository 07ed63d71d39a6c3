#include "query/executor/write/create_node.h"

#include <algorithm>

#include "graph/store.h"

namespace tavrisk::executor {

CreateNodeOperator::CreateNodeOperator(std::vector<NodeToCreate> nodes) : nodes_(std::move(nodes)) {
  names_.reserve(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const NodeToCreate& spec = nodes_[i];
    names_.push_back(spec.variable ? Name(*spec.variable) : Name("__created_node_" + std::to_string(i)));
  }
  std::vector<std::string_view> sorted(names_.begin(), names_.end());
  std::sort(sorted.begin(), sorted.end());
  distinct_names_ = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

RecordResult CreateNodeOperator::next(const GraphStore&) {
  return std::unexpected(mutable_access_error(kReadOnlyMessage));
}

ExecResult<NodeId> CreateNodeOperator::create_one(GraphStore& store, std::string_view tenant,
                                                  const NodeToCreate& spec, EvaluatedProperties evaluated) const {
  const NodeId id = store.create_node_with_labels(spec.labels);
  auto undo = [&](const graph::GraphError& error) {
    (void)store.delete_node(tenant, id);
    return std::unexpected(ExecutionError::graph(error));
  };
  for (const auto& [key, value] : spec.properties) {
    if (auto written = store.set_node_property(tenant, id, key, value); !written) return undo(written.error());
  }
  for (auto& [key, value] : evaluated) {
    if (auto written = store.set_node_property(tenant, id, *key, std::move(value)); !written) {
      return undo(written.error());
    }
  }
  return id;
}

RecordResult CreateNodeOperator::next_mut(GraphStore& store, std::string_view tenant) {
  if (!executed_) {
    // Nothing is bound while this CREATE runs, so an expression can only use
    // literals and functions; all are evaluated before anything is written.
    std::vector<EvaluatedProperties> evaluated(nodes_.size());
    static const Record kEmptyRow;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (!nodes_[i].property_exprs) continue;
      evaluated[i].reserve(nodes_[i].property_exprs->size());
      for (const auto& [key, expr] : *nodes_[i].property_exprs) {
        auto value = create_only_property(key, expr, kEmptyRow, store);
        if (!value) return std::unexpected(std::move(value.error()));
        evaluated[i].emplace_back(&key, std::move(*value));
      }
    }
    created_.clear();
    created_.reserve(nodes_.size());
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      auto id = create_one(store, tenant, nodes_[i], std::move(evaluated[i]));
      if (!id) return std::unexpected(std::move(id.error()));
      created_.push_back(*id);
    }
    executed_ = true;
  }
  if (emitted_ || created_.empty()) return std::optional<Record>();
  emitted_ = true;
  Record row;
  row.bindings.reserve(created_.size());
  for (std::size_t i = 0; i < created_.size(); ++i) {
    const Node* node = store.get_node(created_[i]);
    if (node == nullptr) {
      return std::unexpected(ExecutionError::runtime("Created node " + created_[i].to_string() + " not found"));
    }
    Value value = Value::node(created_[i], *node);
    if (distinct_names_) {
      row.bindings.push_back(Binding{names_[i], std::move(value)});
    } else {
      row.bind(names_[i], std::move(value));
    }
  }
  return std::optional<Record>(std::move(row));
}

}  // namespace tavrisk::executor

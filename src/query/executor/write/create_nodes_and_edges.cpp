#include "query/executor/write/create_nodes_and_edges.h"

#include "graph/store.h"

namespace tavrisk::executor {

CreateNodesAndEdgesOperator::CreateNodesAndEdgesOperator(OperatorPtr input, std::vector<EdgeToCreate> edges,
                                                         std::vector<PathToCreate> paths)
    : input_(std::move(input)), edges_(std::move(edges)), paths_(std::move(paths)) {}

RecordResult CreateNodesAndEdgesOperator::next(const GraphStore&) {
  return std::unexpected(mutable_access_error(kReadOnlyMessage));
}

ExecResult<void> CreateNodesAndEdgesOperator::take_nodes(GraphStore& store, std::string_view tenant) {
  for (;;) {
    RecordResult in = input_->next_mut(store, tenant);
    if (!in) return std::unexpected(std::move(in.error()));
    if (!*in) return {};
    for (Binding& b : (*in)->bindings) {
      if (!b.value.is(Value::Kind::Node)) continue;
      node_ids_.insert_or_assign(b.name.view(), b.value.as_node()->id);
      bindings_.push_back(std::move(b));
    }
  }
}

ExecResult<void> CreateNodesAndEdgesOperator::create_edges(GraphStore& store) {
  // A failure part-way leaves the relationships made so far in the store; a
  // retried pull starts again at the first relationship.
  bindings_.resize(node_bindings_);
  created_edges_.clear();
  // Property expressions see the nodes this CREATE made, under their names.
  std::optional<Record> nodes_row;
  std::uint64_t recorded = 0;
  for (const EdgeToCreate& spec : edges_) {
    const auto source = node_ids_.find(spec.source);
    if (source == node_ids_.end()) return std::unexpected(ExecutionError::variable_not_found(spec.source));
    const auto target = node_ids_.find(spec.target);
    if (target == node_ids_.end()) return std::unexpected(ExecutionError::variable_not_found(spec.target));

    std::vector<std::pair<const std::string*, PropertyValue>> evaluated;
    if (spec.property_exprs) {
      if (!nodes_row) {
        nodes_row.emplace();
        nodes_row->bindings.assign(bindings_.begin(), bindings_.begin() + static_cast<std::ptrdiff_t>(node_bindings_));
      }
      evaluated.reserve(spec.property_exprs->size());
      for (const auto& [key, expr] : *spec.property_exprs) {
        auto value = create_only_property(key, expr, *nodes_row, store);
        if (!value) return std::unexpected(std::move(value.error()));
        evaluated.emplace_back(&key, std::move(*value));
      }
    }

    auto edge = store.create_edge(source->second, target->second, spec.edge_type);
    if (!edge) return std::unexpected(ExecutionError::graph(edge.error()));
    created_edges_.push_back(*edge);
    for (const auto& [key, value] : spec.properties) store.set_edge_property_sparse(*edge, key, value);
    for (auto& [key, value] : evaluated) store.set_edge_property_sparse(*edge, *key, std::move(value));

    std::optional<graph::Edge> stored = store.get_edge_at_version(*edge, GraphStore::current_version);
    if (!stored) continue;
    Name name = spec.variable ? Name(*spec.variable) : Name("__created_edge_" + std::to_string(recorded));
    ++recorded;
    bindings_.push_back(Binding{std::move(name), Value::edge(*edge, std::move(*stored))});
  }
  return {};
}

RecordResult CreateNodesAndEdgesOperator::next_mut(GraphStore& store, std::string_view tenant) {
  if (phase_ == 0) {
    if (auto taken = take_nodes(store, tenant); !taken) return std::unexpected(std::move(taken.error()));
    node_bindings_ = bindings_.size();
    phase_ = 1;
  }
  if (phase_ == 1) {
    if (auto made = create_edges(store); !made) return std::unexpected(std::move(made.error()));
    phase_ = 2;
  }
  if (emitted_) return std::optional<Record>();
  emitted_ = true;
  Record row;
  bind_all(row, bindings_);
  for (const PathToCreate& path : paths_) row.bind(path.variable, created_path(path, row, created_edges_));
  return std::optional<Record>(std::move(row));
}

Schema CreateNodesAndEdgesOperator::output_schema() const {
  Schema out = input_->schema();
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    out.bind(edges_[i].variable ? *edges_[i].variable : "__created_edge_" + std::to_string(i));
  }
  for (const PathToCreate& path : paths_) out.bind(path.variable);
  return out;
}

void CreateNodesAndEdgesOperator::reset() {
  // Once everything is created, a reset only hands the row out again.
  if (phase_ == 2) {
    emitted_ = false;
    return;
  }
  input_->reset();
  node_ids_.clear();
  bindings_.clear();
  node_bindings_ = 0;
  phase_ = 0;
  emitted_ = false;
}

}  // namespace tavrisk::executor

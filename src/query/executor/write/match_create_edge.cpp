#include "query/executor/write/match_create_edge.h"

#include <utility>

#include "graph/model/hash.h"
#include "graph/store.h"
#include "query/executor/eval/evaluator.h"

namespace tavrisk::executor {

namespace {

const Name& edge_binding_name() {
  static const Name name("_edge");
  return name;
}

// Evaluates every property expression of a spec against the row.
ExecResult<std::vector<std::pair<const std::string*, PropertyValue>>> evaluate_properties(
    const std::optional<query::ExpressionMap>& exprs, const Record& row, const GraphStore& store) {
  std::vector<std::pair<const std::string*, PropertyValue>> out;
  if (!exprs) return out;
  out.reserve(exprs->size());
  for (const auto& [key, expr] : *exprs) {
    auto value = eval_expression(expr, row, store);
    if (!value) return std::unexpected(std::move(value.error()));
    auto stored = storable_property(key, std::move(*value));
    if (!stored) return std::unexpected(std::move(stored.error()));
    out.emplace_back(&key, std::move(*stored));
  }
  return out;
}

ExecutionError bad_end(const std::string& name, const Value& value) {
  std::string text = "CREATE cannot use `" + name + "` as the end of a relationship: ";
  if (value.is_null()) return ExecutionError::runtime(text + "it is null");
  text += "it is not a node, got ";
  value.append_debug(text);
  return ExecutionError::type(std::move(text));
}

}  // namespace

MatchCreateEdgeOperator::MatchCreateEdgeOperator(OperatorPtr input, std::vector<NodeToCreate> nodes,
                                                 std::vector<EdgeToCreate> edges, std::vector<PathToCreate> paths)
    : input_(std::move(input)), nodes_(std::move(nodes)), edges_(std::move(edges)), paths_(std::move(paths)) {
  StringSet created;
  node_names_.reserve(nodes_.size());
  for (const NodeToCreate& spec : nodes_) {
    node_names_.push_back(spec.variable ? Name(*spec.variable) : Name());
    if (spec.variable) created.insert(*spec.variable);
  }
  edge_names_.reserve(edges_.size());
  supplied_ends_.reserve(edges_.size());
  for (const EdgeToCreate& spec : edges_) {
    edge_names_.push_back(spec.variable ? Name(*spec.variable) : Name());
    supplied_ends_.emplace_back(!created.contains(spec.source), !created.contains(spec.target));
  }
  path_names_.reserve(paths_.size());
  for (const PathToCreate& spec : paths_) path_names_.emplace_back(spec.variable);
}

RecordResult MatchCreateEdgeOperator::next(const GraphStore&) {
  return std::unexpected(mutable_access_error(kReadOnlyMessage));
}

ExecResult<void> MatchCreateEdgeOperator::check_ends(const Record& row) const {
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    const auto [source, target] = supplied_ends_[i];
    for (const std::string* name : {source ? &edges_[i].source : nullptr, target ? &edges_[i].target : nullptr}) {
      if (name == nullptr) continue;
      const Value* bound = row.get(*name);
      if (bound == nullptr) return std::unexpected(ExecutionError::variable_not_found(*name));
      if (!bound->node_id()) return std::unexpected(bad_end(*name, *bound));
    }
  }
  return {};
}

ExecResult<void> MatchCreateEdgeOperator::process(GraphStore& store, std::string_view tenant, Record row) {
  // Nothing of the row is written before its ends are known to be nodes.
  if (auto ends = check_ends(row); !ends) return ends;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const NodeToCreate& spec = nodes_[i];
    // Evaluated before the node exists, so a failure leaves none behind; what
    // the statement wrote before is taken back by its rollback.
    auto evaluated = evaluate_properties(spec.property_exprs, row, store);
    if (!evaluated) return std::unexpected(std::move(evaluated.error()));
    const NodeId id = store.create_node_with_labels(spec.labels);
    auto undo = [&](const graph::GraphError& error) {
      (void)store.delete_node(tenant, id);
      return std::unexpected(ExecutionError::graph(error));
    };
    for (const auto& [key, value] : spec.properties) {
      if (auto written = store.set_node_property(tenant, id, key, value); !written) return undo(written.error());
    }
    for (auto& [key, value] : *evaluated) {
      if (auto written = store.set_node_property(tenant, id, *key, std::move(value)); !written) {
        return undo(written.error());
      }
    }
    if (!spec.variable) continue;
    if (const Node* node = store.get_node(id)) row.bind(node_names_[i], Value::node(id, *node));
  }

  created_edges_.clear();
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    const EdgeToCreate& spec = edges_[i];
    const std::optional<NodeId> source = node_of(row.get(spec.source));
    const std::optional<NodeId> target = node_of(row.get(spec.target));
    if (!source) return std::unexpected(ExecutionError::variable_not_found(spec.source));
    if (!target) return std::unexpected(ExecutionError::variable_not_found(spec.target));
    // Evaluated before the relationship exists, so a failure leaves none behind.
    auto evaluated = evaluate_properties(spec.property_exprs, row, store);
    if (!evaluated) return std::unexpected(std::move(evaluated.error()));
    auto edge = store.create_edge(*source, *target, spec.edge_type);
    if (!edge) return std::unexpected(ExecutionError::graph(edge.error()));
    created_edges_.push_back(*edge);
    for (const auto& [key, value] : spec.properties) store.set_edge_property_sparse(*edge, key, value);
    for (auto& [key, value] : *evaluated) store.set_edge_property_sparse(*edge, *key, std::move(value));

    if (std::optional<graph::Edge> stored = store.get_edge_at_version(*edge, GraphStore::current_version)) {
      Value value = Value::edge(*edge, std::move(*stored));
      if (spec.variable) row.bind(edge_names_[i], value);
      row.bind(edge_binding_name(), std::move(value));
    }
  }
  for (std::size_t i = 0; i < paths_.size(); ++i) row.bind(path_names_[i], created_path(paths_[i], row, created_edges_));
  rows_.push_back(std::move(row));
  return {};
}

RecordResult MatchCreateEdgeOperator::next_mut(GraphStore& store, std::string_view tenant) {
  while (!consumed_) {
    RecordResult in = input_->next_mut(store, tenant);
    if (!in) return std::unexpected(std::move(in.error()));
    if (!*in) {
      consumed_ = true;
      break;
    }
    if (auto done = process(store, tenant, std::move(**in)); !done) return std::unexpected(std::move(done.error()));
  }
  // Copies: a reset hands the same rows out again.
  if (position_ < rows_.size()) return std::optional<Record>(rows_[position_++]);
  return std::optional<Record>();
}

Schema MatchCreateEdgeOperator::output_schema() const {
  Schema out = input_->schema();
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].variable) out.bind(node_names_[i]);
  }
  for (std::size_t i = 0; i < edges_.size(); ++i) {
    if (edges_[i].variable) out.bind(edge_names_[i]);
    out.bind(edge_binding_name());
  }
  for (const Name& name : path_names_) out.bind(name);
  return out;
}

void MatchCreateEdgeOperator::reset() {
  // Once the input is consumed, a reset only hands the rows out again.
  if (consumed_) {
    position_ = 0;
    return;
  }
  input_->reset();
  consumed_ = false;
  rows_.clear();
  position_ = 0;
}

}  // namespace tavrisk::executor

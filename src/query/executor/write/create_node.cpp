/*
 * Creates a fixed list of nodes once and returns them as a single row. The first pull that may
 * write compiles the property expressions, evaluates all of them, and only then has create_one
 * make the nodes one by one; the created nodes are read back into row 0 under the names fixed at
 * construction. The state's done flag ends later pulls, while the compiled expressions stay with
 * the operator for later runs.
 */
#include "query/parser/made_names.h"
#include "query/executor/write/create_node.h"

#include "graph/store.h"

namespace tavrisk::executor {

namespace {

struct CreateNodeState : OperatorState {
  bool done = false;
};

}  // namespace

CreateNodeOperator::CreateNodeOperator(std::vector<NodeToCreate> nodes) : nodes_(std::move(nodes)) {
  names_.reserve(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    const NodeToCreate& spec = nodes_[i];
    names_.push_back(spec.variable ? Name(*spec.variable) : Name(query::made_name("__created_node_", i)));
  }
}

StatePtr CreateNodeOperator::make_state() const { return std::make_unique<CreateNodeState>(); }

ExecResult<NodeId> CreateNodeOperator::create_one(GraphStore& store, std::string_view tenant,
                                                  const NodeToCreate& spec, EvaluatedProperties evaluated) const {
  if (auto in_time = tick_created_labels(spec.labels.size()); !in_time) return std::unexpected(std::move(in_time.error()));
  const NodeId id = store.create_node_with_labels(spec.labels);
  // Used once the node exists, so a failed property write has to remove it; the error of that
  // write is reported, whatever the delete answers.
  auto undo = [&](const graph::GraphError& error) {
    (void)store.delete_node(tenant, id);
    return std::unexpected(ExecutionError::graph(error));
  };
  for (const auto& [key, value] : spec.properties) {
    if (auto written = store.set_node_property(tenant, id, key, value); !written) return undo(written.error());
  }
  // Evaluated properties are written after the literal ones, so a key given in both ends with the
  // evaluated value.
  for (auto& [key, value] : evaluated) {
    if (auto written = store.set_node_property(tenant, id, *key, std::move(value)); !written) {
      return undo(written.error());
    }
  }
  return id;
}

ExecResult<bool> CreateNodeOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  out.clear();
  // Checked before done, so a read-only pull is refused even after the nodes have been made.
  if (!ctx.can_write()) return std::unexpected(mutable_access_error(kReadOnlyMessage));
  auto& st = static_cast<CreateNodeState&>(state);
  if (st.done) return false;
  GraphStore& store = *ctx.mutable_store;
  if (!compiled_) {
    for (const NodeToCreate& spec : nodes_) properties_.push_back(compile_properties(spec.property_exprs, Schema{}, store));
    compiled_ = true;
  }
  // Nothing is bound while this CREATE runs, so an expression can only use
  // literals and functions; all are evaluated before anything is written.
  static const Chunk kNothingBound{std::vector<ColumnType>{}};
  static const Schema kNoNames;
  const RowRef nothing(kNothingBound, 0, kNoNames);
  std::vector<EvaluatedProperties> evaluated(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    evaluated[i].reserve(properties_[i].size());
    for (const auto& [key, expr] : properties_[i]) {
      auto value = create_only_property(*key, expr, nothing, store);
      if (!value) return std::unexpected(std::move(value.error()));
      evaluated[i].emplace_back(key, std::move(*value));
    }
  }
  std::vector<NodeId> created;
  created.reserve(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    auto id = create_one(store, ctx.tenant, nodes_[i], std::move(evaluated[i]));
    if (!id) return std::unexpected(std::move(id.error()));
    created.push_back(*id);
  }
  // Set before the empty check, so a list without nodes ends here and on later pulls alike.
  st.done = true;
  if (created.empty()) return false;
  out.reserve(1);
  for (std::size_t i = 0; i < created.size(); ++i) {
    // Nodes are looked up only now, with all properties written, so the row carries their finished
    // form.
    const Node* node = store.get_node(created[i]);
    if (node == nullptr) {
      return std::unexpected(ExecutionError::runtime("Created node " + created[i].to_string() + " not found"));
    }
    // A name given twice keeps its slot and the later node.
    put_value(out, schema().find(names_[i].view()), 0, Value::node(created[i], *node));
  }
  out.set_size(1);
  return true;
}

}  // namespace tavrisk::executor

#include "query/executor/write/delete.h"

#include <algorithm>

#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/expression_text.h"

namespace tavrisk::executor {

namespace {

bool has_relationships(const GraphStore& store, NodeId id) {
  return !store.outgoing(id).empty() || !store.incoming(id).empty();
}

}  // namespace

// What one run deletes: the current row's entities, and (plain DELETE) the
// nodes that had relationships when their row came, in order.
struct DeleteOperator::State : WriterState {
  using WriterState::WriterState;
  std::vector<NodeId> nodes;
  std::vector<EdgeId> edges;
  std::vector<NodeId> pending;
  graph::NodeIdSet pending_set;
};

DeleteOperator::DeleteOperator(OperatorPtr input, std::vector<query::Expression> items, bool detach)
    : input_(std::move(input)), items_(std::move(items)), detach_(detach) {}

StatePtr DeleteOperator::make_state() const { return std::make_unique<State>(*input_); }

void DeleteOperator::compile(const GraphStore& store) const {
  if (compiled_) return;
  const Schema& in = input_->schema();
  for (const query::Expression& item : items_) {
    bound_items_.push_back(compile_expression(item, in, &store));
    const auto* variable = item.as<query::Expression::Variable>();
    item_slots_.push_back(variable ? in.find(variable->name) : kNoSlot);
  }
  compiled_ = true;
}

ExecResult<bool> DeleteOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  if (!ctx.can_write()) return pass_input_through(ctx, *input_, st, out);
  GraphStore& store = *ctx.mutable_store;
  compile(store);
  return write_each_row(
      ctx, *input_, st, out,
      [&](const RowRef& row, Chunk&, std::size_t) { return delete_row(store, ctx.tenant, st, row); },
      [&] { return settle(store, ctx.tenant, st); });
}

namespace {

// Adds what `root` deletes to `nodes` and `edges`.
ExecResult<void> collect(const Value& root, std::vector<NodeId>& nodes, std::vector<EdgeId>& edges) {
  // An explicit stack: a list built at run time may nest arbitrarily deep.
  std::vector<const Value*> stack{&root};
  while (!stack.empty()) {
    const Value& value = *stack.back();
    stack.pop_back();
    if (value.is_null()) continue;
    if (auto id = value.node_id()) {
      nodes.push_back(*id);
    } else if (auto edge = value.edge_id()) {
      edges.push_back(*edge);
    } else if (const PathValue* path = value.as_path()) {
      edges.insert(edges.end(), path->edges.begin(), path->edges.end());
      nodes.insert(nodes.end(), path->nodes.begin(), path->nodes.end());
    } else if (const Value::List* items = value.as_list()) {
      for (auto it = items->rbegin(); it != items->rend(); ++it) stack.push_back(&*it);
    } else {
      return std::unexpected(
          ExecutionError::type("DELETE expects a node, a relationship or a path, got " + value.debug()));
    }
  }
  return {};
}

}  // namespace

ExecResult<void> DeleteOperator::delete_row(GraphStore& store, std::string_view tenant, State& st,
                                            const RowRef& row) const {
  st.nodes.clear();
  st.edges.clear();
  const Schema& schema = input_->schema();
  Value scratch;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].as<query::Expression::Variable>() != nullptr) {
      const Slot slot = item_slots_[i];
      const Value* bound = slot == kNoSlot ? nullptr : row.get(slot, schema.name(slot), scratch);
      if (bound == nullptr) continue;
      if (auto collected = collect(*bound, st.nodes, st.edges); !collected) return collected;
      continue;
    }
    auto value = eval_bound(bound_items_[i], row, store);
    if (!value) return std::unexpected(std::move(value.error()));
    if (auto collected = collect(*value, st.nodes, st.edges); !collected) return collected;
  }
  // Relationships first, so a node whose relationships the same row deletes
  // can go at once.
  for (EdgeId edge : st.edges) (void)store.delete_edge(edge);
  for (NodeId node : st.nodes) delete_node(store, tenant, st, node);
  return {};
}

void DeleteOperator::delete_node(GraphStore& store, std::string_view tenant, State& st, NodeId id) const {
  if (store.get_node(id) == nullptr) return;
  // DETACH: the store deletes the node's relationships with it, in the order
  // (and freeing the ids in the order) deleting them one by one would, but
  // taking the node's own lists out whole: one at a time, each deletion
  // would shift the rest of a long list.
  if (!detach_ && has_relationships(store, id)) {
    if (st.pending_set.insert(id).second) st.pending.push_back(id);
    return;
  }
  (void)store.delete_node(tenant, id);
}

ExecResult<void> DeleteOperator::settle(GraphStore& store, std::string_view tenant, State& st) const {
  std::vector<NodeId> pending = std::move(st.pending);
  st.pending.clear();
  st.pending_set.clear();
  for (NodeId id : pending) {
    if (store.get_node(id) == nullptr) continue;
    if (has_relationships(store, id)) {
      return std::unexpected(ExecutionError::runtime("Cannot delete node " + id.to_string() +
                                                     " because it still has relationships; delete them first "
                                                     "or use DETACH DELETE"));
    }
    (void)store.delete_node(tenant, id);
  }
  return {};
}

OperatorDescription DeleteOperator::describe() const {
  OperatorDescription d{detach_ ? "DetachDelete" : "Delete", {}, {}};
  for (const query::Expression& item : items_) {
    if (!d.details.empty()) d.details += ", ";
    if (const auto* variable = item.as<query::Expression::Variable>()) {
      d.details += variable->name;
    } else {
      d.details += format_expression(item);
    }
  }
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor

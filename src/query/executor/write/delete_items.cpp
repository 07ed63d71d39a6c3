/*
 * Turns DELETE items into store deletions in two phases. For a row, apply() first gathers the node
 * and relationship ids its items give into the caller's scratch, and only then deletes, so an item
 * that fails to evaluate leaves that row's entities untouched. settle() belongs after the last row
 * and takes up the nodes a plain DELETE put off. compile() has to come before apply(), and one run
 * has to pass the same scratch throughout, since the nodes put off are carried in it from row to
 * row.
 */
#include "query/executor/write/delete_items.h"

#include "query/executor/eval/evaluator.h"

namespace tavrisk::executor {

namespace {

bool has_relationships(const GraphStore& store, NodeId id) {
  return !store.outgoing(id).empty() || !store.incoming(id).empty();
}

}  // namespace

void DeleteItems::compile(const Schema& schema, const GraphStore* store) {
  if (compiled_) return;
  compiled_ = true;
  for (const query::Expression& item : items_) {
    bound_.push_back(compile_expression(item, schema, store));
    const auto* variable = item.as<query::Expression::Variable>();
    // Each item adds one entry here and one to bound_, so index i names the same item in all three
    // vectors. An item that is an expression also gets kNoSlot, but apply() tests the item's kind
    // before it looks at the slot.
    variable_slots_.push_back(variable ? schema.find(variable->name) : kNoSlot);
  }
}

ExecResult<void> DeleteItems::collect(const Value& root, DeleteScratch& scratch) const {
  // An explicit stack: a list built at run time may nest arbitrarily deep.
  std::vector<const Value*> stack{&root};
  while (!stack.empty()) {
    const Value& value = *stack.back();
    stack.pop_back();
    if (value.is_null()) continue;
    if (auto id = value.node_id()) {
      scratch.nodes.push_back(*id);
    } else if (auto edge = value.edge_id()) {
      scratch.edges.push_back(*edge);
    } else if (const PathValue* path = value.as_path()) {
      scratch.edges.insert(scratch.edges.end(), path->edges.begin(), path->edges.end());
      scratch.nodes.insert(scratch.nodes.end(), path->nodes.begin(), path->nodes.end());
    } else if (const Value::List* items = value.as_list()) {
      // Pushed back to front so that the items pop in list order: [a, b] pushes b, then a, and a
      // is handled first.
      for (auto it = items->rbegin(); it != items->rend(); ++it) stack.push_back(&*it);
    } else {
      return std::unexpected(
          ExecutionError::type("DELETE expects a node, a relationship or a path, got " + value.debug()));
    }
  }
  return {};
}

ExecResult<void> DeleteItems::apply(GraphStore& store, std::string_view tenant, const RowRef& row,
                                    DeleteScratch& scratch) const {
  // Only the row's own ids are cleared; pending and pending_set must last until settle().
  scratch.nodes.clear();
  scratch.edges.clear();
  static const Name unused;
  Value cell;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].as<query::Expression::Variable>()) {
      // A plain variable the row does not bind is skipped.
      if (variable_slots_[i] == kNoSlot) continue;
      const Value* bound = row.get(variable_slots_[i], unused, cell);
      if (bound == nullptr) continue;
      if (auto collected = collect(*bound, scratch); !collected) return collected;
      continue;
    }
    auto value = eval_bound(bound_[i], row, store);
    if (!value) return std::unexpected(std::move(value.error()));
    if (auto collected = collect(*value, scratch); !collected) return collected;
  }
  for (EdgeId edge : scratch.edges) (void)store.delete_edge(edge);
  for (NodeId node : scratch.nodes) {
    if (store.get_node(node) == nullptr) continue;
    if (!detach_ && has_relationships(store, node)) {
      // The set keeps a node that several rows give from being queued twice, while the vector
      // keeps the order of first arrival.
      if (scratch.pending_set.insert(node).second) scratch.pending.push_back(node);
      continue;
    }
    (void)store.delete_node(tenant, node);
  }
  return {};
}

ExecResult<void> DeleteItems::settle(GraphStore& store, std::string_view tenant, DeleteScratch& scratch) const {
  std::vector<NodeId> pending = std::move(scratch.pending);
  scratch.pending.clear();
  scratch.pending_set.clear();
  for (NodeId id : pending) {
    // A later row may have deleted the node after it was set aside, once its relationships were
    // gone.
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

}  // namespace tavrisk::executor

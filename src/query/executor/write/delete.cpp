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

DeleteOperator::DeleteOperator(OperatorPtr input, std::vector<query::Expression> items, bool detach)
    : input_(std::move(input)), items_(std::move(items)), detach_(detach) {}

RecordResult DeleteOperator::next_mut(GraphStore& store, std::string_view tenant) {
  RecordResult in = input_->next_mut(store, tenant);
  if (!in) return in;
  if (!*in) {
    if (auto settled = settle(store, tenant); !settled) return std::unexpected(std::move(settled.error()));
    return in;
  }
  if (auto deleted = delete_row(store, tenant, **in); !deleted) return std::unexpected(std::move(deleted.error()));
  return in;
}

ExecResult<void> DeleteOperator::collect(const Value& root) {
  // An explicit stack: a list built at run time may nest arbitrarily deep.
  std::vector<const Value*> stack{&root};
  while (!stack.empty()) {
    const Value& value = *stack.back();
    stack.pop_back();
    if (value.is_null()) continue;
    if (auto id = value.node_id()) {
      nodes_.push_back(*id);
    } else if (auto edge = value.edge_id()) {
      edges_.push_back(*edge);
    } else if (const PathValue* path = value.as_path()) {
      edges_.insert(edges_.end(), path->edges.begin(), path->edges.end());
      nodes_.insert(nodes_.end(), path->nodes.begin(), path->nodes.end());
    } else if (const Value::List* items = value.as_list()) {
      for (auto it = items->rbegin(); it != items->rend(); ++it) stack.push_back(&*it);
    } else {
      return std::unexpected(
          ExecutionError::type("DELETE expects a node, a relationship or a path, got " + value.debug()));
    }
  }
  return {};
}

ExecResult<void> DeleteOperator::delete_row(GraphStore& store, std::string_view tenant, Record& row) {
  nodes_.clear();
  edges_.clear();
  if (bound_items_.size() != items_.size()) {
    bound_items_.clear();
    for (const query::Expression& item : items_) {
      bound_items_.push_back(compile_expression(item, input_->schema(), &store));
    }
  }
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const query::Expression& item = items_[i];
    if (const auto* variable = item.as<query::Expression::Variable>()) {
      const Value* bound = row.get(variable->name);
      if (bound == nullptr) continue;
      if (auto collected = collect(*bound); !collected) return collected;
      continue;
    }
    auto value = eval_bound(bound_items_[i], row, store);
    if (!value) return std::unexpected(std::move(value.error()));
    if (auto collected = collect(*value); !collected) return collected;
  }
  keep_doomed_bindings(store, row);
  // Relationships first, so a node whose relationships the same row deletes
  // can go at once.
  for (EdgeId edge : edges_) (void)store.delete_edge(edge);
  for (NodeId node : nodes_) delete_node(store, tenant, node);
  return {};
}

void DeleteOperator::keep_doomed_bindings(const GraphStore& store, Record& row) const {
  auto doomed_node = [&](NodeId id) { return std::find(nodes_.begin(), nodes_.end(), id) != nodes_.end(); };
  for (Binding& b : row.bindings) {
    if (const NodeRef* ref = b.value.as_node_ref()) {
      if (!doomed_node(ref->id)) continue;
      if (const Node* node = store.get_node(ref->id)) b.value = Value::node(ref->id, *node);
    } else if (const EdgeRef* ref = b.value.as_edge_ref()) {
      const bool doomed = std::find(edges_.begin(), edges_.end(), ref->id) != edges_.end() ||
                          (detach_ && (doomed_node(ref->source) || doomed_node(ref->target)));
      if (!doomed) continue;
      if (auto edge = store.get_edge_at_version(ref->id, GraphStore::current_version)) {
        b.value = Value::edge(ref->id, std::move(*edge));
      }
    }
  }
}

void DeleteOperator::delete_node(GraphStore& store, std::string_view tenant, NodeId id) {
  if (store.get_node(id) == nullptr) return;
  // DETACH: the store deletes the node's relationships with it, in the order
  // (and freeing the ids in the order) deleting them one by one would, but
  // taking the node's own lists out whole: one at a time, each deletion
  // would shift the rest of a long list.
  if (!detach_ && has_relationships(store, id)) {
    if (pending_set_.insert(id).second) pending_.push_back(id);
    return;
  }
  (void)store.delete_node(tenant, id);
}

ExecResult<void> DeleteOperator::settle(GraphStore& store, std::string_view tenant) {
  std::vector<NodeId> pending = std::move(pending_);
  pending_.clear();
  pending_set_.clear();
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

void DeleteOperator::reset() {
  input_->reset();
  pending_.clear();
  pending_set_.clear();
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

#include "query/executor/path/var_length_expand.h"

#include <algorithm>

#include "query/executor/filter/filter_eval.h"
#include "query/executor/path/deadline_ticker.h"

namespace tavrisk::executor {

using query::Direction;

VarLengthExpandOperator::VarLengthExpandOperator(Config config)
    : input_(std::move(config.input)),
      source_var_(config.source_var),
      target_var_(config.target_var),
      edge_types_(std::move(config.edge_types)),
      direction_(config.direction),
      min_hops_(config.min_hops),
      max_hops_(config.max_hops),
      target_labels_(std::move(config.target_labels)),
      pinned_target_(config.pinned_target),
      edge_props_(std::move(config.edge_props)) {
  if (config.edge_var) edge_var_.emplace(*config.edge_var);
  if (config.path_var) path_var_.emplace(*config.path_var);
}

// Calls visit(neighbour, edge) for the node's entries in the pattern's
// direction (or the reverse one), in adjacency order, while visit returns true.
template <class Visit>
void VarLengthExpandOperator::for_each_neighbour(NodeId node, graph::TypeCodeFilter filter, bool reverse,
                                                 const GraphStore& store, Visit&& visit) const {
  auto walk = [&](std::span<const graph::AdjEntry> list) {
    for (const graph::AdjEntry& entry : list) {
      if (filter && std::find(filter->begin(), filter->end(), entry.type_code()) == filter->end()) continue;
      if (!edge_props_.empty() && !edge_passes(entry.edge(), store)) continue;
      if (!visit(entry.neighbor(), entry.edge())) return false;
    }
    return true;
  };
  switch (direction_) {
    case Direction::Outgoing:
      walk(reverse ? store.incoming(node) : store.outgoing(node));
      break;
    case Direction::Incoming:
      walk(reverse ? store.outgoing(node) : store.incoming(node));
      break;
    case Direction::Both:
      if (walk(store.outgoing(node))) walk(store.incoming(node));
      break;
  }
}

// Read as a filter reads a relationship property: the column first, then
// the relationship's own map.
bool VarLengthExpandOperator::edge_passes(EdgeId edge, const GraphStore& store) const {
  std::optional<graph::Edge> record;
  for (const auto& [key, value] : edge_props_) {
    if (const graph::storage::Column* column = store.edge_columns().column(key);
        column != nullptr && column->has(edge.value)) {
      if (!coerced_eq(column->get(edge.value), value)) return false;
      continue;
    }
    if (!record) record = store.get_edge_at_version(edge, GraphStore::current_version);
    if (!record) return false;
    auto it = record->properties.find(key);
    if (it == record->properties.end() || !coerced_eq(it->second, value)) return false;
  }
  return true;
}

bool VarLengthExpandOperator::carries_labels(NodeId node, const GraphStore& store) const {
  if (target_labels_.empty()) return true;
  const graph::Node* n = store.get_node(node);
  if (n == nullptr) return false;
  for (const graph::Label& label : target_labels_) {
    if (!n->has_label(label)) return false;
  }
  return true;
}

void VarLengthExpandOperator::buffer(const Record& row, NodeId reached, NodeId source, const GraphStore& store) {
  Record out = row.clone_with_capacity(1 + (edge_var_ ? 1 : 0) + (path_var_ ? 1 : 0));
  out.bind(target_var_, Value::node_ref(reached));
  if (edge_var_ || path_var_) {
    std::vector<NodeId> nodes{reached};
    std::vector<EdgeId> edges;
    NodeId current = reached;
    while (current != source) {
      auto it = parents_.find(current);
      if (it == parents_.end()) break;
      edges.push_back(it->second.second);
      nodes.push_back(it->second.first);
      current = it->second.first;
    }
    std::reverse(nodes.begin(), nodes.end());
    std::reverse(edges.begin(), edges.end());
    if (edge_var_) {
      Value::List refs;
      refs.reserve(edges.size());
      for (EdgeId e : edges) {
        std::optional<Value> ref = type_names_.edge_ref(e, store);
        refs.push_back(ref ? std::move(*ref) : Value::null());
      }
      out.bind(*edge_var_, Value(std::move(refs)));
    }
    if (path_var_) out.bind(*path_var_, Value::path(std::move(nodes), std::move(edges)));
  }
  pending_.push_back(std::move(out));
}

std::expected<void, ExecutionError> VarLengthExpandOperator::search(const Record& row, NodeId source,
                                                                    const GraphStore& store) {
  // With a pinned target (and a relationship or path variable to fill) only
  // the target's row is wanted; the search stops once it is queued.
  const bool pinned = pinned_target_.has_value();
  auto wanted = [&](NodeId node) { return !pinned || node == *pinned_target_; };

  visited_.clear();
  parents_.clear();
  visited_.insert(source);
  if (min_hops_ == 0 && wanted(source) && carries_labels(source, store)) {
    buffer(row, source, source, store);
    if (pinned) return {};
  }
  const graph::TypeCodeFilter filter = type_codes_.resolve(edge_types_, store);
  if (max_hops_ == 0) return {};

  DeadlineTicker ticker;
  std::optional<ExecutionError> error;
  frontier_.clear();
  frontier_.push_back(source);
  std::uint64_t depth = 0;
  while (true) {
    ++depth;
    next_frontier_.clear();
    for (NodeId u : frontier_) {
      for_each_neighbour(u, filter, false, store, [&](NodeId v, EdgeId e) {
        if (auto s = ticker.tick(); !s) {
          error = std::move(s.error());
          return false;
        }
        if (visited_.insert(v).second) {
          parents_.emplace(v, std::make_pair(u, e));
          next_frontier_.push_back(v);
        }
        return true;
      });
      if (error) return std::unexpected(std::move(*error));
    }
    if (depth >= min_hops_) {
      for (NodeId v : next_frontier_) {
        if (!wanted(v) || !carries_labels(v, store)) continue;
        buffer(row, v, source, store);
        if (pinned) return {};
      }
    }
    if (next_frontier_.empty()) return {};
    std::swap(frontier_, next_frontier_);
    if (depth >= max_hops_) return {};
  }
}

std::expected<void, ExecutionError> VarLengthExpandOperator::build_reach_set(const GraphStore& store) {
  const NodeId target = *pinned_target_;
  const graph::TypeCodeFilter filter = type_codes_.resolve(edge_types_, store);
  absl::flat_hash_set<NodeId> reach;
  if (min_hops_ == 0) reach.insert(target);
  visited_.clear();
  visited_.insert(target);
  frontier_.clear();
  frontier_.push_back(target);
  DeadlineTicker ticker;
  std::optional<ExecutionError> error;
  std::uint64_t depth = 0;
  while (depth < max_hops_ && !frontier_.empty()) {
    ++depth;
    next_frontier_.clear();
    for (NodeId u : frontier_) {
      for_each_neighbour(u, filter, true, store, [&](NodeId v, EdgeId) {
        if (auto s = ticker.tick(); !s) {
          error = std::move(s.error());
          return false;
        }
        if (visited_.insert(v).second) {
          next_frontier_.push_back(v);
          if (depth >= min_hops_) reach.insert(v);
        }
        return true;
      });
      if (error) return std::unexpected(std::move(*error));
    }
    std::swap(frontier_, next_frontier_);
  }
  reach_set_ = std::move(reach);
  return {};
}

std::expected<void, ExecutionError> VarLengthExpandOperator::search_pinned(const Record& row, NodeId source,
                                                                           const GraphStore& store) {
  if (!reach_set_) {
    if (auto s = build_reach_set(store); !s) return s;
  }
  if (!reach_set_->contains(source)) return {};
  const NodeId target = *pinned_target_;
  if (!carries_labels(target, store)) return {};
  Record out = row.clone_with_capacity(1);
  out.bind(target_var_, Value::node_ref(target));
  pending_.push_back(std::move(out));
  return {};
}

RecordResult VarLengthExpandOperator::next(const GraphStore& store) {
  while (true) {
    if (!pending_.empty()) {
      Record out = std::move(pending_.front());
      pending_.pop_front();
      return std::optional<Record>(std::move(out));
    }
    RecordResult in = input_->next(store);
    if (!in || !*in) return in;
    const Record& row = **in;
    const Value* source = row.get(source_var_.view());
    if (source == nullptr) return std::unexpected(ExecutionError::variable_not_found(source_var_.str()));
    if (source->is_null()) continue;
    const std::optional<NodeId> id = source->node_id();
    if (!id) return std::unexpected(ExecutionError::type(source_var_.str() + " is not a node"));
    auto s = pinned_target_ && !edge_var_ && !path_var_ ? search_pinned(row, *id, store) : search(row, *id, store);
    if (!s) {
      pending_.clear();
      return std::unexpected(std::move(s.error()));
    }
  }
}

void VarLengthExpandOperator::reset() {
  input_->reset();
  pending_.clear();
}

OperatorDescription VarLengthExpandOperator::describe() const {
  std::string details = "(";
  details += source_var_.view();
  details += ")-[:";
  if (edge_types_.empty()) {
    details += '*';
  } else {
    for (std::size_t i = 0; i < edge_types_.size(); ++i) {
      if (i > 0) details += '|';
      details += edge_types_[i];
    }
  }
  details += '*';
  details += std::to_string(min_hops_);
  details += "..";
  if (max_hops_ != kUnbounded) details += std::to_string(max_hops_);
  details += "]-(";
  details += target_var_.view();
  details += ')';
  if (pinned_target_) {
    details += " [target pinned to node ";
    details += std::to_string(pinned_target_->value);
    details += ']';
  }
  OperatorDescription d{"VarLengthExpand", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor

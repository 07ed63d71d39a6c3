#include "query/executor/path/var_length_expand.h"

#include <algorithm>

#include "query/executor/filter/filter_eval.h"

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
      backward_(config.backward),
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

namespace {

// An order-independent fingerprint of a level's node set: the sum of a
// mixed hash of each node (equal sets give equal sums whatever their order).
std::uint64_t mix(NodeId node) {
  std::uint64_t x = node.value + 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

}  // namespace

std::expected<bool, ExecutionError> VarLengthExpandOperator::add_level(bool reverse, graph::TypeCodeFilter filter,
                                                                       const GraphStore& store,
                                                                       DeadlineTicker& ticker) {
  const std::size_t index = level_count_;
  if (levels_.size() == index) levels_.emplace_back();
  const Level& previous = levels_[index - 1];
  Level& level = levels_[index];
  level.nodes.clear();
  level.parents.clear();
  level.fingerprint = 0;
  std::optional<ExecutionError> error;
  for (NodeId u : previous.nodes) {
    for_each_neighbour(u, filter, reverse, store, [&](NodeId v, EdgeId e) {
      if (auto s = ticker.tick(); !s) {
        error = std::move(s.error());
        return false;
      }
      if (level.parents.try_emplace(v, u, e).second) {
        level.nodes.push_back(v);
        level.fingerprint += mix(v);
      }
      return true;
    });
    if (error) return std::unexpected(std::move(*error));
  }
  ++level_count_;
  if (min_hops_ < kRepeatCheckFrom) return true;
  // The next level depends only on this one's node set, so a set seen
  // before means the levels repeat from there on.
  std::vector<std::size_t>& same = fingerprints_[level.fingerprint];
  for (std::size_t earlier : same) {
    const Level& other = levels_[earlier];
    if (other.nodes.size() != level.nodes.size()) continue;
    if (std::all_of(level.nodes.begin(), level.nodes.end(), [&](NodeId v) { return other.parents.contains(v); })) {
      cycle_.emplace(earlier, index - earlier);
      return false;
    }
  }
  same.push_back(index);
  return true;
}

const VarLengthExpandOperator::Level& VarLengthExpandOperator::level_of(std::uint64_t length) const {
  if (length < level_count_) return levels_[length];
  // Kept: levels 0..j+p, where level j+p repeats level j. A longer walk's
  // level is the one of the same phase after j; the kept level j+p stands
  // for phase 0, as its parents lie in the level before it.
  const auto [first, period] = *cycle_;
  return levels_[first + (length - first - 1) % period + 1];
}

template <class Report>
std::expected<void, ExecutionError> VarLengthExpandOperator::walk(NodeId start, bool reverse,
                                                                  const GraphStore& store, Report&& report) {
  if (min_hops_ > max_hops_) return {};
  const graph::TypeCodeFilter filter = type_codes_.resolve(edge_types_, store);
  DeadlineTicker ticker;
  parents_.clear();
  visited_.clear();
  cycle_.reset();
  fingerprints_.clear();
  if (levels_.empty()) levels_.emplace_back();
  Level& origin = levels_[0];
  origin.nodes.assign(1, start);
  origin.parents.clear();
  origin.parents.try_emplace(start, start, EdgeId(0));
  origin.fingerprint = mix(start);
  if (min_hops_ >= kRepeatCheckFrom) fingerprints_[origin.fingerprint].push_back(0);
  level_count_ = 1;

  // Level by level up to the minimum: the nodes walks of exactly that
  // length reach.
  while (level_count_ - 1 < min_hops_) {
    auto added = add_level(reverse, filter, store, ticker);
    if (!added) return std::unexpected(std::move(added.error()));
    if (!*added) break;
    if (levels_[level_count_ - 1].nodes.empty()) return {};  // no walk is that long
  }
  const Level& first = level_of(min_hops_);
  for (NodeId v : first.nodes) {
    auto go_on = report(v, min_hops_);
    if (!go_on) return std::unexpected(std::move(go_on.error()));
    if (!*go_on) return {};
  }

  // Past the minimum, a longer walk is a minimum-length one continued, so a
  // breadth-first search from that level finds every node's smallest length.
  frontier_.assign(first.nodes.begin(), first.nodes.end());
  visited_.insert(first.nodes.begin(), first.nodes.end());
  std::uint64_t depth = min_hops_;
  std::optional<ExecutionError> error;
  while (depth < max_hops_ && !frontier_.empty()) {
    ++depth;
    next_frontier_.clear();
    for (NodeId u : frontier_) {
      for_each_neighbour(u, filter, reverse, store, [&](NodeId v, EdgeId e) {
        if (auto s = ticker.tick(); !s) {
          error = std::move(s.error());
          return false;
        }
        if (visited_.insert(v).second) {
          parents_.try_emplace(v, u, e);
          next_frontier_.push_back(v);
        }
        return true;
      });
      if (error) return std::unexpected(std::move(*error));
    }
    for (NodeId v : next_frontier_) {
      auto go_on = report(v, depth);
      if (!go_on) return std::unexpected(std::move(go_on.error()));
      if (!*go_on) return {};
    }
    std::swap(frontier_, next_frontier_);
  }
  return {};
}

std::expected<void, ExecutionError> VarLengthExpandOperator::buffer(const Record& row, NodeId reached,
                                                                    std::uint64_t length, const GraphStore& store) {
  Record out = row.clone_with_capacity(1 + (edge_var_ ? 1 : 0) + (path_var_ ? 1 : 0));
  out.bind(target_var_, Value::node_ref(reached));
  if (edge_var_ || path_var_) {
    if (length > kMaxWalkLength) {
      return std::unexpected(ExecutionError::runtime("A variable-length match of more than " +
                                                     std::to_string(kMaxWalkLength) +
                                                     " relationships cannot be returned as a list or path"));
    }
    // Back from the reached node: through the breadth-first part, then
    // through the levels down to the source.
    walk_nodes_.assign(1, reached);
    walk_edges_.clear();
    NodeId current = reached;
    for (auto it = parents_.find(current); it != parents_.end(); it = parents_.find(current)) {
      walk_edges_.push_back(it->second.second);
      current = it->second.first;
      walk_nodes_.push_back(current);
    }
    for (std::uint64_t k = std::min<std::uint64_t>(min_hops_, length); k > 0; --k) {
      const auto& parents = level_of(k).parents;
      auto it = parents.find(current);
      if (it == parents.end()) break;  // cannot happen: every level node has its parent
      walk_edges_.push_back(it->second.second);
      current = it->second.first;
      walk_nodes_.push_back(current);
    }
    // Collected from the far end back; the written order is the walk order
    // unless the planner walks the segment backward.
    if (!backward_) {
      std::reverse(walk_nodes_.begin(), walk_nodes_.end());
      std::reverse(walk_edges_.begin(), walk_edges_.end());
    }
    if (edge_var_) {
      Value::List refs;
      refs.reserve(walk_edges_.size());
      for (EdgeId e : walk_edges_) {
        std::optional<Value> ref = type_names_.edge_ref(e, store);
        refs.push_back(ref ? std::move(*ref) : Value::null());
      }
      out.bind(*edge_var_, Value(std::move(refs)));
    }
    if (path_var_) out.bind(*path_var_, extend_path(out.get(path_var_->view()), walk_nodes_, walk_edges_));
  }
  pending_.push_back(std::move(out));
  return {};
}

std::expected<void, ExecutionError> VarLengthExpandOperator::search(const Record& row, NodeId source,
                                                                    const GraphStore& store) {
  // With a pinned target (and a relationship or path variable to fill) only
  // the target's row is wanted; the search stops once it is queued.
  const bool pinned = pinned_target_.has_value();
  return walk(source, false, store, [&](NodeId v, std::uint64_t length) -> std::expected<bool, ExecutionError> {
    if (pinned && v != *pinned_target_) return true;
    if (!carries_labels(v, store)) return true;
    if (auto s = buffer(row, v, length, store); !s) return std::unexpected(std::move(s.error()));
    return !pinned;
  });
}

std::expected<void, ExecutionError> VarLengthExpandOperator::build_reach_set(const GraphStore& store) {
  // The sources whose walks reach the target are the nodes the target's
  // walks reach against the pattern's direction, with the same lengths.
  absl::flat_hash_set<NodeId> reach;
  auto s = walk(*pinned_target_, true, store, [&](NodeId v, std::uint64_t) -> std::expected<bool, ExecutionError> {
    reach.insert(v);
    return true;
  });
  if (!s) return s;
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

#include "query/executor/path/shortest_path.h"

#include <algorithm>

#include "query/executor/operator/deadline.h"
#include "query/executor/misc/buffered_rows.h"

namespace tavrisk::executor {

using query::Direction;

ShortestPathOperator::ShortestPathOperator(Config config)
    : input_(std::move(config.input)),
      source_var_(std::move(config.source_var)),
      target_var_(std::move(config.target_var)),
      edge_types_(std::move(config.edge_types)),
      direction_(config.direction),
      all_paths_(config.all_paths),
      min_hops_(config.min_hops),
      max_hops_(config.max_hops) {
  if (config.path_var) path_var_.emplace(*config.path_var);
  if (config.edge_var) edge_var_.emplace(*config.edge_var);
}

void ShortestPathOperator::add_parent(Reached& info, NodeId parent, EdgeId edge) {
  const auto index = static_cast<std::uint32_t>(entries_.size());
  entries_.push_back(ParentEntry{parent, edge, kNone});
  if (info.head == kNone) {
    info.head = index;
  } else {
    entries_[info.tail].next = index;
  }
  info.tail = index;
}

ExecResult<bool> ShortestPathOperator::search(NodeId source, NodeId target, graph::TypeCodeFilter filter,
                                              const GraphStore& store) {
  reached_.clear();
  entries_.clear();
  reached_.emplace(source, Reached{0, kNone, kNone});
  frontier_.clear();
  frontier_.push_back(source);
  DeadlineTicker ticker;
  std::optional<ExecutionError> error;
  bool found = false;
  std::uint64_t depth = 0;
  while (true) {
    ++depth;
    if (max_hops_ && depth > *max_hops_) return false;
    // Parent lists are numbered with 32 bits; a search that outgrows them has
    // long passed any useful size.
    if (entries_.size() >= kNone - 1) return std::unexpected(ExecutionError::runtime("shortestPath search too large"));
    next_frontier_.clear();
    for (NodeId u : frontier_) {
      auto walk = [&](std::span<const graph::AdjEntry> list) {
        for (const graph::AdjEntry& entry : list) {
          if (auto s = ticker.tick(); !s) {
            error = std::move(s.error());
            return;
          }
          if (filter && std::find(filter->begin(), filter->end(), entry.type_code()) == filter->end()) continue;
          const NodeId v = entry.neighbor();
          auto [it, inserted] = reached_.try_emplace(v, Reached{depth, kNone, kNone});
          if (inserted) {
            add_parent(it->second, u, entry.edge());
            next_frontier_.push_back(v);
            if (v == target) found = true;
          } else if (all_paths_ && it->second.depth == depth) {
            add_parent(it->second, u, entry.edge());
          }
        }
      };
      switch (direction_) {
        case Direction::Outgoing:
          walk(store.outgoing(u));
          break;
        case Direction::Incoming:
          walk(store.incoming(u));
          break;
        case Direction::Both:
          walk(store.outgoing(u));
          if (!error) walk(store.incoming(u));
          break;
      }
      if (error) return std::unexpected(std::move(*error));
    }
    // The level is always completed first, so every parent one hop nearer
    // the source is on the target's list.
    if (found) return true;
    if (next_frontier_.empty()) return false;
    std::swap(frontier_, next_frontier_);
  }
}

Record ShortestPathOperator::path_row(const Record& row, std::vector<NodeId> nodes, std::vector<EdgeId> edges,
                                      const GraphStore& store) {
  Record out = row.clone_with_capacity((path_var_ ? 1 : 0) + (edge_var_ ? 1 : 0));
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
  return out;
}

std::expected<void, ExecutionError> ShortestPathOperator::collect_paths(const Record& row, NodeId source,
                                                                        NodeId target, const GraphStore& store) {
  struct Frame {
    NodeId node;
    std::uint32_t cursor;
  };
  auto head_of = [&](NodeId node) {
    auto it = reached_.find(node);
    return it == reached_.end() ? kNone : it->second.head;
  };
  std::vector<Frame> stack{Frame{target, head_of(target)}};
  std::vector<NodeId> nodes{target};
  std::vector<EdgeId> edges;
  DeadlineTicker ticker;
  auto pop = [&] {
    stack.pop_back();
    nodes.pop_back();
    if (!edges.empty()) edges.pop_back();
  };
  while (!stack.empty()) {
    if (auto s = ticker.tick(); !s) return s;
    Frame& top = stack.back();
    if (top.node == source) {
      rows_.push_back(path_row(row, std::vector<NodeId>(nodes.rbegin(), nodes.rend()),
                               std::vector<EdgeId>(edges.rbegin(), edges.rend()), store));
      if (!all_paths_) return {};
      pop();
      continue;
    }
    if (top.cursor == kNone) {
      pop();
      continue;
    }
    const ParentEntry entry = entries_[top.cursor];
    top.cursor = entry.next;
    stack.push_back(Frame{entry.parent, head_of(entry.parent)});
    nodes.push_back(entry.parent);
    edges.push_back(entry.edge);
  }
  return {};
}

std::expected<void, ExecutionError> ShortestPathOperator::execute_all(const GraphStore& store) {
  if (min_hops_ && *min_hops_ > 1) {
    return std::unexpected(ExecutionError::runtime("shortestPath supports a minimum length of 0 or 1 only"));
  }
  const graph::TypeCodeFilter filter = type_codes_.resolve(edge_types_, store);
  rows_.clear();
  position_ = 0;
  auto fail = [&](ExecutionError error) {
    rows_.clear();
    return std::unexpected(std::move(error));
  };
  while (true) {
    RecordResult in = input_->next(store);
    if (!in) return fail(std::move(in.error()));
    if (!*in) break;
    const Record& row = **in;
    const Value* source = row.get(source_var_);
    const Value* target = row.get(target_var_);
    // An end left null by an optional match has no path: the row goes.
    if (source && source->is_null()) continue;
    if (!source || !source->is_node()) return fail(ExecutionError::runtime("shortestPath source not a node"));
    if (target && target->is_null()) continue;
    if (!target || !target->is_node()) return fail(ExecutionError::runtime("shortestPath target not a node"));
    const NodeId from = *source->node_id();
    const NodeId to = *target->node_id();
    if (from == to) {
      if (min_hops_ && *min_hops_ >= 1) continue;
      rows_.push_back(path_row(row, {from}, {}, store));
      continue;
    }
    auto found = search(from, to, filter, store);
    if (!found) return fail(std::move(found.error()));
    if (!*found) continue;
    if (auto s = collect_paths(row, from, to, store); !s) return fail(std::move(s.error()));
  }
  executed_ = true;
  return {};
}

RecordResult ShortestPathOperator::next(const GraphStore& store) {
  if (!executed_) {
    if (auto s = execute_all(store); !s) return std::unexpected(std::move(s.error()));
  }
  return take_buffered_row(rows_, position_);
}

BatchResult ShortestPathOperator::next_batch(const GraphStore& store, std::size_t batch_size) {
  if (!executed_) {
    if (auto s = execute_all(store); !s) return std::unexpected(std::move(s.error()));
  }
  return take_buffered_batch(rows_, position_, batch_size);
}

void ShortestPathOperator::reset() {
  input_->reset();
  executed_ = false;
  rows_.clear();
  position_ = 0;
}

OperatorDescription ShortestPathOperator::describe() const {
  std::string details = "(" + source_var_ + ")-[";
  if (!edge_types_.empty()) {
    details += ':';
    for (std::size_t i = 0; i < edge_types_.size(); ++i) {
      if (i > 0) details += '|';
      details += edge_types_[i];
    }
  }
  details += "*]-(" + target_var_ + "), ";
  details += query::debug_name(direction_);
  OperatorDescription d{all_paths_ ? "AllShortestPaths" : "ShortestPath", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor

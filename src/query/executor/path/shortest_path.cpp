/*
 * Finds shortest paths between two nodes of each input row by breadth-first search and writes them
 * out beside the row. The first pull reads the whole input: `search` grows the reached set level
 * by level and records parent links, `collect_paths` follows those links from the target back to
 * the source, and `add_row` puts one row per path into chunks held in the run's state. Later pulls
 * hand the chunks out. The search state outlives a row, so consecutive searches from the same
 * source carry on where the last one stopped.
 */
#include "query/executor/path/shortest_path.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>

#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

using query::Direction;

ShortestPathOperator::ShortestPathOperator(Config config)
    : input_(std::move(config.input)),
      source_var_(config.source_var),
      target_var_(config.target_var),
      edge_types_(std::move(config.edge_types)),
      direction_(config.direction),
      all_paths_(config.all_paths),
      min_hops_(config.min_hops),
      max_hops_(config.max_hops) {
  // Without a name the column is not produced; the other methods test these same optionals before
  // using a slot.
  if (config.path_var) path_var_.emplace(*config.path_var);
  if (config.edge_var) edge_var_.emplace(*config.edge_var);
}

struct ShortestPathOperator::State : UnaryState {
  explicit State(const PhysicalOperator& input) : UnaryState(input) {}
  // Input slots read and output slots written, fixed for the run.
  Slot source = kNoSlot;
  Slot target = kNoSlot;
  Slot edge = kNoSlot;
  Slot path = kNoSlot;
  std::size_t in_width = 0;

  // The output, computed by the first pull and handed out chunk by chunk.
  bool executed = false;
  std::vector<Chunk> rows;
  std::size_t next = 0;

  TypeCodeCache type_codes;
  TypeNameCache type_names;

  // Working state of one search, kept for its memory.
  absl::flat_hash_map<NodeId, Reached> reached;
  // The parent lists of all nodes share this array as chains of indices, from `Reached::head`
  // through `ParentEntry::next` to `kNone`.
  std::vector<ParentEntry> entries;
  // While the search is resumable, the nodes at depth `levels`, whose neighbours have not been
  // looked at yet.
  std::vector<NodeId> frontier;
  std::vector<NodeId> next_frontier;
  // The search above is from `searched` and holds every level up to
  // `levels` whole; false: nothing to resume (a run's start, a level broken
  // off by an error).
  bool resumable = false;
  NodeId searched{};
  std::uint64_t levels = 0;
};

StatePtr ShortestPathOperator::make_state() const {
  auto st = std::make_unique<State>(*input_);
  const Schema& in = input_->schema();
  const Schema& out = schema();
  st->source = in.find(source_var_.view());
  st->target = in.find(target_var_.view());
  if (edge_var_) st->edge = out.find(edge_var_->view());
  if (path_var_) st->path = out.find(path_var_->view());
  st->in_width = in.size();
  return st;
}

std::vector<ColumnType> ShortestPathOperator::output_column_types() const {
  std::vector<ColumnType> types = input_->column_types();
  const Schema& out = schema();
  // The resize fills only slots beyond the input's. An edge or path name that shares a slot with
  // an input column gets its type from the lines below.
  types.resize(out.size(), ColumnType::Value);
  if (edge_var_) types[out.slot_of(edge_var_->view())] = ColumnType::Value;
  if (path_var_) types[out.slot_of(path_var_->view())] = ColumnType::Value;
  return types;
}

void ShortestPathOperator::add_parent(State& st, Reached& info, NodeId parent, EdgeId edge) {
  // Appending at the tail keeps parents in the order found. A node's first entry at index 2 sets
  // head and tail to 2; a second at index 3 sets `next` of entry 2 to 3 and moves the tail to 3.
  const auto index = static_cast<std::uint32_t>(st.entries.size());
  st.entries.push_back(ParentEntry{parent, edge, kNone});
  if (info.head == kNone) {
    info.head = index;
  } else {
    st.entries[info.tail].next = index;
  }
  info.tail = index;
}

ExecResult<bool> ShortestPathOperator::search(State& st, NodeId source, NodeId target, graph::TypeCodeFilter filter,
                                              const GraphStore& store) const {
  // Only the last source is remembered, so input grouped by source costs least: sources A, A, B
  // start two searches, A, B, A three.
  if (!st.resumable || st.searched != source) {
    st.reached.clear();
    st.entries.clear();
    st.reached.emplace(source, Reached{0, kNone, kNone});
    st.frontier.clear();
    st.frontier.push_back(source);
    st.searched = source;
    st.levels = 0;
    st.resumable = true;
  }
  // This must come before the loop, which reports only nodes it newly reaches. After a search from
  // A to depth 2, a target one hop away is answered here from its finished parent list.
  if (st.reached.contains(target)) return true;
  DeadlineTicker ticker;
  std::optional<ExecutionError> error;
  while (true) {
    if (st.frontier.empty()) return false;
    const std::uint64_t depth = st.levels + 1;
    // With a limit of 3 and three whole levels, `depth` is 4 and the search stops. Nodes in
    // `reached` are thus within the limit, so the check above need not test it.
    if (max_hops_ && depth > *max_hops_) return false;
    // Parent lists are numbered with 32 bits; a search that outgrows them has
    // long passed any useful size.
    if (st.entries.size() >= kNone - 1) {
      return std::unexpected(ExecutionError::runtime("shortestPath search too large"));
    }
    // Cleared while the level is half done, so that an error return leaves no partial level to
    // resume.
    st.resumable = false;
    bool found = false;
    st.next_frontier.clear();
    for (NodeId u : st.frontier) {
      auto walk = [&](std::span<const graph::AdjEntry> list) {
        for (const graph::AdjEntry& entry : list) {
          if (auto s = ticker.tick(); !s) {
            error = std::move(s.error());
            return;
          }
          // Without a filter every type passes; a filter holding no codes lets no relationship
          // through.
          if (filter && std::find(filter->begin(), filter->end(), entry.type_code()) == filter->end()) continue;
          const NodeId v = entry.neighbor();
          // A node reached earlier keeps its first depth. The reference into the map is good only
          // until the next insertion, which may move the entries.
          auto [it, inserted] = st.reached.try_emplace(v, Reached{depth, kNone, kNone});
          if (inserted) {
            add_parent(st, it->second, u, entry.edge());
            st.next_frontier.push_back(v);
            if (v == target) found = true;
          } else if (all_paths_ && it->second.depth == depth) {
            // Parallel relationships count too: two from `u` to `v` give `v` two entries and later
            // two paths. Links to the same or an earlier level fail the depth test, so parent
            // chains have no cycles.
            add_parent(st, it->second, u, entry.edge());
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
      // The lambda can only end its own list, so its error is picked up here before the next node.
      if (error) return std::unexpected(std::move(*error));
    }
    // The level is always completed first, so every parent one hop nearer
    // the source is on the target's list.
    std::swap(st.frontier, st.next_frontier);
    st.levels = depth;
    st.resumable = true;
    if (found) return true;
  }
}

void ShortestPathOperator::add_row(State& st, std::size_t row, std::vector<NodeId> nodes, std::vector<EdgeId> edges,
                                   const GraphStore& store) const {
  if (st.rows.empty() || st.rows.back().size() == kChunkCapacity) {
    st.rows.push_back(make_chunk());
    st.rows.back().clear();
  }
  Chunk& out = st.rows.back();
  const std::size_t at = out.size();
  out.reserve(at + 1);
  repeat_row(st.in, row, st.in_width, out, at, 1);
  if (edge_var_) {
    // Built before the path, which takes `edges` by move.
    out.column<ValueColumn>(st.edge)[at] = st.type_names.edge_list(edges, store);
  }
  if (path_var_) out.column<ValueColumn>(st.path)[at] = Value::path(std::move(nodes), std::move(edges));
  out.set_size(at + 1);
}

std::expected<void, ExecutionError> ShortestPathOperator::collect_paths(State& st, std::size_t row, NodeId source,
                                                                        NodeId target, const GraphStore& store) const {
  struct Frame {
    NodeId node;
    std::uint32_t cursor;
  };
  auto head_of = [&](NodeId node) {
    auto it = st.reached.find(node);
    return it == st.reached.end() ? kNone : it->second.head;
  };
  // A depth-first walk with an explicit stack. `nodes` mirrors the stack, and `edges` is one
  // shorter, as no relationship led to the target's own frame.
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
    // Paths can far outnumber nodes: ten fully joined levels of two nodes between the ends give
    // 2^10 = 1024.
    if (auto s = ticker.tick(); !s) return s;
    Frame& top = stack.back();
    if (top.node == source) {
      add_row(st, row, std::vector<NodeId>(nodes.rbegin(), nodes.rend()), std::vector<EdgeId>(edges.rbegin(), edges.rend()),
              store);
      if (!all_paths_) return {};
      pop();
      continue;
    }
    if (top.cursor == kNone) {
      pop();
      continue;
    }
    const ParentEntry entry = st.entries[top.cursor];
    // The cursor advances before the push, which may invalidate `top`. If D has parents B and C,
    // the first visit goes to B and leaves the cursor at C; back at D the walk takes C, then meets
    // `kNone` and pops.
    top.cursor = entry.next;
    stack.push_back(Frame{entry.parent, head_of(entry.parent)});
    nodes.push_back(entry.parent);
    edges.push_back(entry.edge);
  }
  return {};
}

std::expected<void, ExecutionError> ShortestPathOperator::execute_all(ExecContext& ctx, State& st) const {
  if (min_hops_ && *min_hops_ > 1) {
    return std::unexpected(ExecutionError::runtime("shortestPath supports a minimum length of 0 or 1 only"));
  }
  const GraphStore& store = ctx.store;
  const graph::TypeCodeFilter filter = st.type_codes.resolve(edge_types_, store);
  st.rows.clear();
  st.next = 0;
  st.resumable = false;
  auto fail = [&](ExecutionError error) {
    st.rows.clear();
    return std::unexpected(std::move(error));
  };
  const Schema& names = input_->schema();
  while (true) {
    auto more = input_->pull(ctx, *st.input_state, st.in);
    if (!more) return fail(std::move(more.error()));
    if (!*more) break;
    const std::size_t n = st.in.selection().count(st.in.size());
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = st.in.selection().row(i);
      const RowRef row(st.in, r, names);
      Value source_cell;
      Value target_cell;
      const Value* source = row.get(st.source, source_var_, source_cell);
      const Value* target = row.get(st.target, target_var_, target_cell);
      // A name with no value behind it fails the run, whereas a null or non-node value below only
      // drops the row.
      if (!source) return fail(ExecutionError::runtime("shortestPath source not a node"));
      if (!target) return fail(ExecutionError::runtime("shortestPath target not a node"));
      // An end that is null (an optional match found nothing) or not a node
      // has no path: the row goes.
      if (!source->is_node() || !target->is_node()) continue;
      const NodeId from = *source->node_id();
      const NodeId to = *target->node_id();
      if (from == to) {
        // A node reaches itself by a path of length 0, which a minimum of 1 rules out; no search
        // for a cycle is made.
        if (min_hops_ && *min_hops_ >= 1) continue;
        add_row(st, r, {from}, {}, store);
        continue;
      }
      auto found = search(st, from, to, filter, store);
      if (!found) return fail(std::move(found.error()));
      if (!*found) continue;
      if (auto s = collect_paths(st, r, from, to, store); !s) return fail(std::move(s.error()));
    }
  }
  // Set only once the whole input has gone through.
  st.executed = true;
  return {};
}

ExecResult<bool> ShortestPathOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  if (!st.executed) {
    if (auto s = execute_all(ctx, st); !s) {
      out.clear();
      return std::unexpected(std::move(s.error()));
    }
  }
  // `next` stays put, so further pulls keep returning false; a run without rows ends at its first
  // pull.
  if (st.next >= st.rows.size()) {
    out.clear();
    return false;
  }
  // The chunks were made for this operator's columns, as `out` was.
  std::swap(out, st.rows[st.next++]);
  return true;
}

OperatorDescription ShortestPathOperator::describe() const {
  const std::string source(source_var_.view());
  const std::string target(target_var_.view());
  // Gives text such as `(a)-[:X|Y*]-(b), ` followed by the direction; hop limits are not shown.
  std::string details = "(" + source + ")-[";
  if (!edge_types_.empty()) {
    details += ':';
    for (std::size_t i = 0; i < edge_types_.size(); ++i) {
      if (i > 0) details += '|';
      details += edge_types_[i];
    }
  }
  details += "*]-(" + target + "), ";
  details += query::debug_name(direction_);
  OperatorDescription d{all_paths_ ? "AllShortestPaths" : "ShortestPath", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor

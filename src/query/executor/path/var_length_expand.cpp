#include "query/executor/path/var_length_expand.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>

#include "query/executor/filter/filter_eval.h"
#include "query/executor/operator/any_label.h"
#include "query/executor/operator/input_rows.h"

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

// The working sets of one search, kept for their memory. levels[k] holds
// the walks of length k up to the minimum; once a level repeats an earlier
// one (cycle: the earlier index and the period) the later levels are not
// built, as they repeat too. Past the minimum the search is breadth-first:
// `parents` for the nodes it reaches, `visited` for those and the minimum
// level's.
struct VarLengthExpandOperator::Search {
  // The walks of exactly one length: the nodes they end at, in the order
  // reached, each with the node and relationship it was first reached over.
  struct Level {
    std::vector<NodeId> nodes;
    absl::flat_hash_map<NodeId, std::pair<NodeId, EdgeId>> parents;
    std::uint64_t fingerprint = 0;
  };

  // The kept level that holds the walks of `length` (the levels repeat
  // after a cycle).
  const Level& level_of(std::uint64_t length) const {
    if (length < level_count) return levels[length];
    // Kept: levels 0..j+p, where level j+p repeats level j. A longer walk's
    // level is the one of the same phase after j; the kept level j+p stands
    // for phase 0, as its parents lie in the level before it.
    const auto [first, period] = *cycle;
    return levels[first + (length - first - 1) % period + 1];
  }

  std::vector<Level> levels;
  std::size_t level_count = 0;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> cycle;
  absl::flat_hash_map<std::uint64_t, std::vector<std::size_t>> fingerprints;
  absl::flat_hash_set<NodeId> visited;
  absl::flat_hash_map<NodeId, std::pair<NodeId, EdgeId>> parents;
  std::vector<NodeId> frontier;
  std::vector<NodeId> next_frontier;
  std::vector<NodeId> walk_nodes;
  std::vector<EdgeId> walk_edges;
};

struct VarLengthExpandOperator::State : UnaryState {
  explicit State(const PhysicalOperator& input) : UnaryState(input) {}
  // Input slots read and output slots written, fixed for the run.
  Slot source = kNoSlot;
  Slot target = kNoSlot;
  Slot edge = kNoSlot;
  Slot path = kNoSlot;
  std::size_t in_width = 0;
  // Whether a row's path extends one the row already holds.
  bool path_bound = false;

  std::size_t position = 0;  // next index into the input chunk's selection
  std::size_t row = 0;       // the input row whose reached nodes are queued
  struct Reached {
    NodeId node;
    std::uint64_t length;
  };
  std::vector<Reached> pending;
  std::size_t pending_pos = 0;
  // An input or search error met after rows of the chunk were written:
  // handed up at the next pull, after those rows.
  std::optional<ExecutionError> error;

  TypeCodeCache type_codes;
  TypeNameCache type_names;
  // With a pinned target: the nodes that reach it, computed at first use.
  std::optional<absl::flat_hash_set<NodeId>> reach_set;
  Search search;
};

StatePtr VarLengthExpandOperator::make_state() const {
  auto st = std::make_unique<State>(*input_);
  const Schema& in = input_->schema();
  const Schema& out = schema();
  st->source = in.find(source_var_.view());
  st->target = out.find(target_var_.view());
  if (edge_var_) st->edge = out.find(edge_var_->view());
  if (path_var_) {
    st->path = out.find(path_var_->view());
    st->path_bound = st->path < in.size() || st->path == st->target || st->path == st->edge;
  }
  st->in_width = in.size();
  return st;
}

std::vector<ColumnType> VarLengthExpandOperator::output_column_types() const {
  std::vector<ColumnType> types = input_->column_types();
  const Schema& out = schema();
  types.resize(out.size(), ColumnType::Value);
  // A reached node bound under a new name alone is an id column; a name
  // shared with the relationship list or the path holds what is bound last.
  const Slot target = out.slot_of(target_var_.view());
  const bool shared = (edge_var_ && *edge_var_ == target_var_) || (path_var_ && *path_var_ == target_var_);
  if (target >= input_->schema().size() && !shared) types[target] = ColumnType::NodeId;
  if (edge_var_) types[out.slot_of(edge_var_->view())] = ColumnType::Value;
  if (path_var_) types[out.slot_of(path_var_->view())] = ColumnType::Value;
  return types;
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
  return n != nullptr && carries_any_label(n->labels, target_labels_);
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

std::expected<bool, ExecutionError> VarLengthExpandOperator::add_level(Search& search, bool reverse,
                                                                       graph::TypeCodeFilter filter,
                                                                       const GraphStore& store,
                                                                       DeadlineTicker& ticker) const {
  const std::size_t index = search.level_count;
  if (search.levels.size() == index) search.levels.emplace_back();
  const Search::Level& previous = search.levels[index - 1];
  Search::Level& level = search.levels[index];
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
  ++search.level_count;
  if (min_hops_ < kRepeatCheckFrom) return true;
  // The next level depends only on this one's node set, so a set seen
  // before means the levels repeat from there on.
  std::vector<std::size_t>& same = search.fingerprints[level.fingerprint];
  for (std::size_t earlier : same) {
    const Search::Level& other = search.levels[earlier];
    if (other.nodes.size() != level.nodes.size()) continue;
    if (std::all_of(level.nodes.begin(), level.nodes.end(), [&](NodeId v) { return other.parents.contains(v); })) {
      search.cycle.emplace(earlier, index - earlier);
      return false;
    }
  }
  same.push_back(index);
  return true;
}

template <class Report>
std::expected<void, ExecutionError> VarLengthExpandOperator::walk(State& st, NodeId start, bool reverse,
                                                                  const GraphStore& store, Report&& report) const {
  if (min_hops_ > max_hops_) return {};
  const graph::TypeCodeFilter filter = st.type_codes.resolve(edge_types_, store);
  Search& search = st.search;
  DeadlineTicker ticker;
  search.parents.clear();
  search.visited.clear();
  search.cycle.reset();
  search.fingerprints.clear();
  if (search.levels.empty()) search.levels.emplace_back();
  Search::Level& origin = search.levels[0];
  origin.nodes.assign(1, start);
  origin.parents.clear();
  origin.parents.try_emplace(start, start, EdgeId(0));
  origin.fingerprint = mix(start);
  if (min_hops_ >= kRepeatCheckFrom) search.fingerprints[origin.fingerprint].push_back(0);
  search.level_count = 1;

  // Level by level up to the minimum: the nodes walks of exactly that
  // length reach.
  while (search.level_count - 1 < min_hops_) {
    auto added = add_level(search, reverse, filter, store, ticker);
    if (!added) return std::unexpected(std::move(added.error()));
    if (!*added) break;
    if (search.levels[search.level_count - 1].nodes.empty()) return {};  // no walk is that long
  }
  const Search::Level& first = search.level_of(min_hops_);
  for (NodeId v : first.nodes) {
    auto go_on = report(v, min_hops_);
    if (!go_on) return std::unexpected(std::move(go_on.error()));
    if (!*go_on) return {};
  }

  // Past the minimum, a longer walk is a minimum-length one continued, so a
  // breadth-first search from that level finds every node's smallest length.
  search.frontier.assign(first.nodes.begin(), first.nodes.end());
  search.visited.insert(first.nodes.begin(), first.nodes.end());
  std::uint64_t depth = min_hops_;
  std::optional<ExecutionError> error;
  while (depth < max_hops_ && !search.frontier.empty()) {
    ++depth;
    search.next_frontier.clear();
    for (NodeId u : search.frontier) {
      for_each_neighbour(u, filter, reverse, store, [&](NodeId v, EdgeId e) {
        if (auto s = ticker.tick(); !s) {
          error = std::move(s.error());
          return false;
        }
        if (search.visited.insert(v).second) {
          search.parents.try_emplace(v, u, e);
          search.next_frontier.push_back(v);
        }
        return true;
      });
      if (error) return std::unexpected(std::move(*error));
    }
    for (NodeId v : search.next_frontier) {
      auto go_on = report(v, depth);
      if (!go_on) return std::unexpected(std::move(go_on.error()));
      if (!*go_on) return {};
    }
    std::swap(search.frontier, search.next_frontier);
  }
  return {};
}

std::expected<void, ExecutionError> VarLengthExpandOperator::buffer(State& st, NodeId reached,
                                                                    std::uint64_t length) const {
  if ((edge_var_ || path_var_) && length > kMaxWalkLength) {
    return std::unexpected(ExecutionError::runtime("A variable-length match of more than " +
                                                   std::to_string(kMaxWalkLength) +
                                                   " relationships cannot be returned as a list or path"));
  }
  st.pending.push_back(State::Reached{reached, length});
  return {};
}

// The search's parents of a reached node stay as they are while the search
// goes on (a node is reached once), so the walk is read back only when its
// row is written.
void VarLengthExpandOperator::read_walk(State& st, NodeId reached, std::uint64_t length) const {
  Search& search = st.search;
  // Back from the reached node: through the breadth-first part, then
  // through the levels down to the source.
  search.walk_nodes.assign(1, reached);
  search.walk_edges.clear();
  NodeId current = reached;
  for (auto it = search.parents.find(current); it != search.parents.end(); it = search.parents.find(current)) {
    search.walk_edges.push_back(it->second.second);
    current = it->second.first;
    search.walk_nodes.push_back(current);
  }
  for (std::uint64_t k = std::min<std::uint64_t>(min_hops_, length); k > 0; --k) {
    const auto& parents = search.level_of(k).parents;
    auto it = parents.find(current);
    if (it == parents.end()) break;  // cannot happen: every level node has its parent
    search.walk_edges.push_back(it->second.second);
    current = it->second.first;
    search.walk_nodes.push_back(current);
  }
  // Collected from the far end back; the written order is the walk order
  // unless the planner walks the segment backward.
  if (!backward_) {
    std::reverse(search.walk_nodes.begin(), search.walk_nodes.end());
    std::reverse(search.walk_edges.begin(), search.walk_edges.end());
  }
}

void VarLengthExpandOperator::emit(State& st, std::size_t from, std::size_t n, Chunk& out, std::size_t at,
                                   const GraphStore& store) const {
  out.reserve(at + n);
  repeat_row(st.in, st.row, st.in_width, out, at, n);
  const bool target_ids = out.type(st.target) == ColumnType::NodeId;
  for (std::size_t k = 0; k < n; ++k) {
    const State::Reached& reached = st.pending[from + k];
    const std::size_t o = at + k;
    if (target_ids) {
      out.column<NodeColumn>(st.target).set(o, reached.node);
    } else {
      out.column<ValueColumn>(st.target)[o] = Value::node_ref(reached.node);
    }
    if (!edge_var_ && !path_var_) continue;
    read_walk(st, reached.node, reached.length);
    const Search& search = st.search;
    if (edge_var_) {
      Value::List refs;
      refs.reserve(search.walk_edges.size());
      for (EdgeId e : search.walk_edges) {
        std::optional<Value> ref = st.type_names.edge_ref(e, store);
        refs.push_back(ref ? std::move(*ref) : Value::null());
      }
      out.column<ValueColumn>(st.edge)[o] = Value(std::move(refs));
    }
    if (path_var_) {
      ValueColumn& paths = out.column<ValueColumn>(st.path);
      const Value* existing = st.path_bound ? &paths[o] : nullptr;
      paths[o] = extend_path(existing, search.walk_nodes, search.walk_edges);
    }
  }
}

std::expected<void, ExecutionError> VarLengthExpandOperator::search(State& st, NodeId source,
                                                                    const GraphStore& store) const {
  // With a pinned target (and a relationship or path variable to fill) only
  // the target's row is wanted; the search stops once it is queued.
  const bool pinned = pinned_target_.has_value();
  return walk(st, source, false, store, [&](NodeId v, std::uint64_t length) -> std::expected<bool, ExecutionError> {
    if (pinned && v != *pinned_target_) return true;
    if (!carries_labels(v, store)) return true;
    if (auto s = buffer(st, v, length); !s) return std::unexpected(std::move(s.error()));
    return !pinned;
  });
}

std::expected<void, ExecutionError> VarLengthExpandOperator::build_reach_set(State& st,
                                                                             const GraphStore& store) const {
  // The sources whose walks reach the target are the nodes the target's
  // walks reach against the pattern's direction, with the same lengths.
  absl::flat_hash_set<NodeId> reach;
  auto s = walk(st, *pinned_target_, true, store,
                [&](NodeId v, std::uint64_t) -> std::expected<bool, ExecutionError> {
                  reach.insert(v);
                  return true;
                });
  if (!s) return s;
  st.reach_set = std::move(reach);
  return {};
}

std::expected<void, ExecutionError> VarLengthExpandOperator::search_pinned(State& st, NodeId source,
                                                                           const GraphStore& store) const {
  if (!st.reach_set) {
    if (auto s = build_reach_set(st, store); !s) return s;
  }
  if (!st.reach_set->contains(source)) return {};
  const NodeId target = *pinned_target_;
  if (!carries_labels(target, store)) return {};
  st.pending.push_back(State::Reached{target, 0});
  return {};
}

std::expected<void, ExecutionError> VarLengthExpandOperator::expand_row(State& st, std::size_t row,
                                                                        const GraphStore& store) const {
  st.pending.clear();
  st.pending_pos = 0;
  st.row = row;
  NodeId id;
  if (const std::optional<NodeId> fast = RowRef(st.in, row, input_->schema()).node_id(st.source)) {
    id = *fast;
  } else {
    Value cell;
    const Value* source = RowRef(st.in, row, input_->schema()).get(st.source, source_var_, cell);
    if (source == nullptr) return std::unexpected(ExecutionError::variable_not_found(source_var_.str()));
    // A source that is null or not a node reaches nothing.
    const std::optional<NodeId> node = source->node_id();
    if (!node) return {};
    id = *node;
  }
  auto s = pinned_target_ && !edge_var_ && !path_var_ ? search_pinned(st, id, store) : search(st, id, store);
  if (!s) st.pending.clear();
  return s;
}

ExecResult<bool> VarLengthExpandOperator::pull(ExecContext& ctx, OperatorState& state, Chunk& out) const {
  auto& st = static_cast<State&>(state);
  out.clear();
  if (auto held = take_held(st.error)) return std::unexpected(std::move(*held));
  const GraphStore& store = ctx.store;
  return pull_expansions(
      ctx, *input_, st, st.position, st.error, out, [&] { return st.pending.size() - st.pending_pos; },
      [&](std::size_t n, std::size_t at) {
        emit(st, st.pending_pos, n, out, at, store);
        st.pending_pos += n;
      },
      [&](std::size_t row) { return expand_row(st, row, store); });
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

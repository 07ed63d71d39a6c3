#include "query/executor/path/var_length_expand.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>

#include "query/executor/filter/filter_eval.h"
#include "query/executor/operator/any_label.h"
#include "query/executor/operator/input_rows.h"
#include "query/executor/misc/single_row.h"

namespace tavrisk::executor {

using query::Direction;

namespace {

// The next entry of a depth-first frame's lists (the one or two lists of
// its node, `lists`), moving the frame past it; null once both are walked.
template <class Frame>
const graph::AdjEntry* next_entry(
    Frame& frame, const std::pair<std::span<const graph::AdjEntry>, std::span<const graph::AdjEntry>>& lists) {
  while (frame.list < 2) {
    const std::span<const graph::AdjEntry> list = frame.list == 0 ? lists.first : lists.second;
    if (frame.pos < list.size()) return &list[frame.pos++];
    ++frame.list;
    frame.pos = 0;
  }
  return nullptr;
}

}  // namespace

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
      edge_props_(std::move(config.edge_props)),
      track_edges_(config.track_edges),
      reset_edges_(config.reset_edges),
      defer_trail_(config.defer_trail) {
  if (config.edge_var) edge_var_.emplace(*config.edge_var);
  if (config.path_var) path_var_.emplace(*config.path_var);
  if (config.bound_target && !pinned_target_) bound_target_.emplace(*config.bound_target);
}

VarLengthExpandOperator::Written VarLengthExpandOperator::written() const {
  Config twin;
  twin.input = std::make_unique<SingleRowOperator>();
  // Walked against the written order, the hop runs from its written second
  // node, over relationships turned round.
  twin.source_var = std::string(backward_ ? target_var_.view() : source_var_.view());
  twin.target_var = std::string(backward_ ? source_var_.view() : target_var_.view());
  twin.edge_types = edge_types_;
  twin.direction = direction_;
  if (backward_ && direction_ != query::Direction::Both) {
    twin.direction = direction_ == query::Direction::Outgoing ? query::Direction::Incoming : query::Direction::Outgoing;
  }
  twin.min_hops = min_hops_;
  twin.max_hops = max_hops_;
  twin.edge_props = edge_props_;
  Written out;
  out.source = twin.source_var;
  out.target = twin.target_var;
  out.search = std::make_shared<VarLengthExpandOperator>(std::move(twin));
  return out;
}

// The working sets of one search, kept for their memory.
struct VarLengthExpandOperator::Search {
  // A node the breadth-first search reached (the source aside): the node and
  // relationship it was first reached over, its distance, and the source's
  // neighbour its tree path starts with (its branch).
  struct Parent {
    NodeId node;
    EdgeId edge;
    std::uint64_t depth;
    NodeId branch;
  };
  // A closed trail back to the source: its tree path to `from`, `edge`, then
  // `to`'s tree path backward (`to` is the source when the edge closes it).
  struct Cycle {
    NodeId from;
    EdgeId edge;
    NodeId to;
    std::uint64_t length;
  };
  // One level of the depth-first trail search: a node, the relationship that
  // led to it, and how far its lists have been walked.
  struct Frame {
    NodeId node;
    EdgeId edge;
    std::uint8_t list = 0;
    std::uint32_t pos = 0;
  };

  NodeId source;
  absl::flat_hash_map<NodeId, Parent> parents;
  // A search between two given nodes grows from both: the target's side.
  absl::flat_hash_map<NodeId, Parent> toward;
  std::vector<NodeId> frontier;
  std::vector<NodeId> next_frontier;
  // The nodes the current length reports, in the order found.
  std::vector<NodeId> level;
  std::optional<Cycle> cycle;
  // With a minimum above 1: the nodes nearer than it not yet settled, each
  // one's distance to the nearest of them (within the current length), and
  // the trails that settled the others (edges and nodes after the source,
  // from `trail_at` on).
  absl::flat_hash_set<NodeId> unsettled;
  absl::flat_hash_map<NodeId, std::uint64_t> to_unsettled;
  std::vector<NodeId> around;
  std::vector<NodeId> around_next;
  // The breadth-first search's nodes at and past the minimum, by level.
  std::vector<NodeId> reached;
  std::vector<std::size_t> level_at;
  // For each near node, the longest trail that can end at it: the
  // relationships of the part of the graph such a trail can use.
  absl::flat_hash_map<NodeId, std::uint64_t> longest;
  // Working sets of those bounds: the relationships that part holds
  // (walked one way), its bridges and the pieces between them (walked both
  // ways).
  absl::flat_hash_set<NodeId> seen;
  // Walked one way: the nodes a trail within the maximum goes on from, and
  // their relationships as (end, start) pairs in order.
  std::vector<NodeId> walked;
  std::vector<std::pair<NodeId, NodeId>> ways_in;
  bool ways_filed = false;  // ways_in holds every way a trail can take
  // The first of the filed ways into `node`.
  std::vector<std::pair<NodeId, NodeId>>::const_iterator ways_into(NodeId node) const {
    return std::lower_bound(ways_in.begin(), ways_in.end(), std::pair(node, NodeId(0)));
  }
  // Walked both ways: each relationship between a node of the farthest
  // level (`node`) and one the part goes on from (`toward`), by `node`.
  struct Rim {
    NodeId node;
    NodeId toward;
    EdgeId edge;
  };
  std::vector<Rim> rims;
  absl::flat_hash_map<NodeId, std::uint32_t> order;
  std::vector<std::uint32_t> low;
  absl::flat_hash_set<std::uint64_t> bridges;
  std::vector<std::pair<NodeId, NodeId>> bridge_ends;
  absl::flat_hash_map<NodeId, std::uint32_t> piece;
  std::vector<std::uint64_t> piece_edges;
  std::vector<std::uint64_t> piece_longest;
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> piece_links;
  std::vector<NodeId> settled;
  absl::flat_hash_map<NodeId, std::size_t> trail_at;
  std::vector<EdgeId> trail_edges;
  std::vector<NodeId> trail_nodes;
  std::vector<Frame> stack;
  absl::flat_hash_set<std::uint64_t> on_trail;
  absl::flat_hash_map<NodeId, std::uint32_t> entries;
  std::vector<NodeId> walk_nodes;
  std::vector<EdgeId> walk_edges;
};

struct VarLengthExpandOperator::State : UnaryState {
  explicit State(const PhysicalOperator& input) : UnaryState(input) {}
  // Input slots read and output slots written, fixed for the run.
  Slot source = kNoSlot;
  Slot target = kNoSlot;
  Slot bound_target = kNoSlot;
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
  // The target labels' member sets, looked up for each input row (they are
  // the store's, borrowed for one pull).
  AnyLabel target_labels;
  // With a pinned target: the nodes that reach it, computed at first use;
  // with a target the rows hold, those that reach `reach_target`.
  std::optional<absl::flat_hash_set<NodeId>> reach_set;
  NodeId reach_target;
  Search search;
  // One enumeration of the trails between two nodes (start_trails,
  // next_trail): a depth-first search of one length at a time, kept within
  // reach of the target.
  struct Trails {
    NodeId source;
    NodeId target;
    std::uint64_t length = 0;
    // Whether the length cut a trail short, so a longer one may follow.
    bool cut = false;
    bool done = true;
    std::vector<Search::Frame> stack;
    absl::flat_hash_set<std::uint64_t> on_trail;
    // Each node's distance to the target within the maximum.
    absl::flat_hash_map<NodeId, std::uint64_t> to_target;
    std::vector<NodeId> level;
    std::vector<NodeId> next_level;
    DeadlineTicker ticker;
  } trails;
};

StatePtr VarLengthExpandOperator::make_state() const {
  auto st = std::make_unique<State>(*input_);
  const Schema& in = input_->schema();
  const Schema& out = schema();
  st->source = in.find(source_var_.view());
  if (bound_target_) st->bound_target = in.find(bound_target_->view());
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

std::pair<std::span<const graph::AdjEntry>, std::span<const graph::AdjEntry>> VarLengthExpandOperator::step_lists(
    NodeId node, bool reverse, const GraphStore& store) const {
  switch (direction_) {
    case Direction::Outgoing:
      return {reverse ? store.incoming(node) : store.outgoing(node), {}};
    case Direction::Incoming:
      return {reverse ? store.outgoing(node) : store.incoming(node), {}};
    case Direction::Both:
      break;
  }
  return {store.outgoing(node), store.incoming(node)};
}

bool VarLengthExpandOperator::walkable(const graph::AdjEntry& entry, graph::TypeCodeFilter filter,
                                       std::span<const std::uint64_t> used, const GraphStore& store) const {
  if (filter && std::find(filter->begin(), filter->end(), entry.type_code()) == filter->end()) return false;
  if (!used.empty() && std::find(used.begin(), used.end(), entry.edge().value) != used.end()) return false;
  return edge_props_.empty() || edge_passes(entry.edge(), store);
}

// Calls visit(neighbour, edge) for the node's walkable entries in the
// pattern's direction (or the reverse one), in adjacency order, while visit
// returns true.
template <class Visit>
void VarLengthExpandOperator::for_each_neighbour(NodeId node, graph::TypeCodeFilter filter,
                                                 std::span<const std::uint64_t> used, bool reverse,
                                                 const GraphStore& store, Visit&& visit) const {
  const auto [first, second] = step_lists(node, reverse, store);
  for (std::span<const graph::AdjEntry> list : {first, second}) {
    for (const graph::AdjEntry& entry : list) {
      if (!walkable(entry, filter, used, store)) continue;
      if (!visit(entry.neighbor(), entry.edge())) return;
    }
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

bool VarLengthExpandOperator::carries_labels(const State& st, NodeId node) const {
  return st.target_labels.matches(node);
}

std::expected<bool, ExecutionError> VarLengthExpandOperator::settle_near(Search& search, NodeId start,
                                                                         std::uint64_t length, bool reverse,
                                                                         graph::TypeCodeFilter filter,
                                                                         std::span<const std::uint64_t> used,
                                                                         const GraphStore& store,
                                                                         DeadlineTicker& ticker) const {
  search.settled.clear();
  // How far each node lies from the nearest unsettled one, up to `length`:
  // a trail is followed only while it can still end at one in time.
  search.to_unsettled.clear();
  search.around.clear();
  for (NodeId v : search.unsettled) {
    search.to_unsettled.emplace(v, 0);
    search.around.push_back(v);
  }
  // A trail reaches a node no sooner than the breadth-first search did, so
  // a node whose distance from the source and to the unsettled ones add up
  // past `length` is on no trail of that length that settles one: it is
  // left out, and so are the nodes only it would have led to (their own sum
  // is no smaller). Without this the walk back from a popular node read the
  // lists of everyone who links to it.
  auto may_lie_on_a_trail = [&](NodeId v, std::uint64_t d) {
    if (v == start) return true;
    auto it = search.parents.find(v);
    return it != search.parents.end() && it->second.depth + d <= length;
  };
  std::optional<ExecutionError> error;
  for (std::uint64_t d = 1; d <= length && !search.around.empty(); ++d) {
    search.around_next.clear();
    for (NodeId u : search.around) {
      auto way_in = [&](NodeId v) {
        if (auto s = ticker.tick(); !s) {
          error = std::move(s.error());
          return false;
        }
        if (may_lie_on_a_trail(v, d) && search.to_unsettled.try_emplace(v, d).second) {
          search.around_next.push_back(v);
        }
        return true;
      };
      if (search.ways_filed) {
        // Every node a trail can use is one the ways are filed from.
        for (auto it = search.ways_into(u); it != search.ways_in.end() && it->first == u && way_in(it->second); ++it) {
        }
      } else {
        for_each_neighbour(u, filter, used, !reverse, store, [&](NodeId v, EdgeId) { return way_in(v); });
      }
      if (error) return std::unexpected(std::move(*error));
    }
    std::swap(search.around, search.around_next);
  }
  // Whether a longer trail may still settle a node: a trail cut short by
  // the length, or one that could not yet get near enough in time.
  bool longer = false;
  auto within = [&](NodeId v, std::uint64_t steps) {
    auto it = search.to_unsettled.find(v);
    if (it != search.to_unsettled.end() && it->second <= steps) return true;
    longer = true;
    return false;
  };
  if (!within(start, length)) return longer;

  // Each unsettled node's ways in that the trail has not taken: a trail
  // that has taken all of them cannot end there, and one that can end at
  // none goes no further.
  const bool both_ways = direction_ == Direction::Both;
  search.entries.clear();
  std::size_t enterable = 0;
  for (NodeId v : search.unsettled) {
    std::uint32_t n = 0;
    if (search.ways_filed) {
      // Walked one way, a trail takes only ways in from the nodes it goes
      // on from: those filed.
      for (auto it = search.ways_into(v); it != search.ways_in.end() && it->first == v; ++it) ++n;
    } else {
      for_each_neighbour(v, filter, used, !reverse, store, [&](NodeId, EdgeId) {
        ++n;
        return true;
      });
    }
    search.entries.emplace(v, n);
    if (n > 0) ++enterable;
  }
  auto take = [&](NodeId v, bool taken) {
    auto it = search.entries.find(v);
    if (it == search.entries.end()) return;
    if (taken) {
      if (--it->second == 0) --enterable;
    } else if (it->second++ == 0) {
      ++enterable;
    }
  };
  // The trail's last relationship, from `from`, is taken or given back.
  auto step = [&](NodeId from, const Search::Frame& to, bool taken) {
    take(to.node, taken);
    if (both_ways && from != to.node) take(from, taken);
    if (taken) {
      search.on_trail.insert(to.edge.value);
    } else {
      search.on_trail.erase(to.edge.value);
    }
  };
  auto pop = [&] {
    const Search::Frame done = search.stack.back();
    search.stack.pop_back();
    if (!search.stack.empty()) step(search.stack.back().node, done, false);
  };

  search.stack.clear();
  search.on_trail.clear();
  search.stack.push_back(Search::Frame{start, EdgeId(0)});
  while (!search.stack.empty()) {
    const std::uint64_t depth = search.stack.size() - 1;
    Search::Frame& top = search.stack.back();
    if (depth == length) {
      if (search.unsettled.erase(top.node) > 0) {
        search.settled.push_back(top.node);
        search.trail_at[top.node] = search.trail_edges.size();
        for (std::size_t k = 1; k < search.stack.size(); ++k) {
          search.trail_edges.push_back(search.stack[k].edge);
          search.trail_nodes.push_back(search.stack[k].node);
        }
        if (search.unsettled.empty()) return false;
        // Settled: its ways in no longer matter.
        auto it = search.entries.find(top.node);
        if (it->second > 0) --enterable;
        search.entries.erase(it);
      }
      longer = true;
      pop();
      continue;
    }
    if (enterable == 0) {
      pop();
      continue;
    }
    const auto lists = step_lists(top.node, reverse, store);
    bool pushed = false;
    while (const graph::AdjEntry* entry = next_entry(top, lists)) {
      if (auto s = ticker.tick(); !s) return std::unexpected(std::move(s.error()));
      if (search.on_trail.contains(entry->edge().value) || !walkable(*entry, filter, used, store)) continue;
      if (!within(entry->neighbor(), length - depth - 1)) continue;
      const NodeId from = top.node;
      search.stack.push_back(Search::Frame{entry->neighbor(), entry->edge()});  // `top` is not used past here
      step(from, search.stack.back(), true);
      pushed = true;
      break;
    }
    if (!pushed) pop();
  }
  return longer;
}

std::expected<void, ExecutionError> VarLengthExpandOperator::bound_near(Search& search, NodeId start, bool reverse,
                                                                        graph::TypeCodeFilter filter,
                                                                        std::span<const std::uint64_t> used,
                                                                        const GraphStore& store,
                                                                        DeadlineTicker& ticker) const {
  // The part of the graph a trail within the maximum can use: the nodes the
  // breadth-first search reached, and the relationships it walked (out of
  // the nodes nearer than the maximum).
  auto walked_from = [&](NodeId x) {
    if (x == start) return true;
    auto it = search.parents.find(x);
    return it != search.parents.end() && it->second.depth < max_hops_;
  };
  search.longest.clear();
  std::optional<ExecutionError> error;
  auto tick = [&] {
    if (auto s = ticker.tick(); !s) {
      error = std::move(s.error());
      return false;
    }
    return true;
  };

  if (direction_ != Direction::Both) {
    // A trail to v takes only relationships x->y with x reached and v
    // reachable from y: count those, walking back from v. The ways into a
    // node come from its own list, or, when the walked part's lists are
    // shorter than the unsettled nodes' (a popular node is followed by
    // many), from the walked part's relationships filed by their ends.
    std::size_t in_entries = 0;
    for (NodeId v : search.unsettled) in_entries += step_lists(v, !reverse, store).first.size();
    search.walked.assign(1, start);
    std::size_t out_entries = step_lists(start, reverse, store).first.size();
    for (const auto& [x, parent] : search.parents) {
      if (parent.depth >= max_hops_) continue;
      search.walked.push_back(x);
      out_entries += step_lists(x, reverse, store).first.size();
    }
    const bool filed = out_entries < in_entries;
    search.ways_filed = filed;
    if (filed) {
      search.ways_in.clear();
      for (NodeId x : search.walked) {
        for_each_neighbour(x, filter, used, reverse, store, [&](NodeId y, EdgeId) {
          if (!tick()) return false;
          search.ways_in.emplace_back(y, x);
          return true;
        });
        if (error) return std::unexpected(std::move(*error));
      }
      std::sort(search.ways_in.begin(), search.ways_in.end());
    }
    for (NodeId v : search.unsettled) {
      std::uint64_t count = 0;
      search.seen.clear();
      search.seen.insert(v);
      search.around.assign(1, v);
      auto way_in = [&](NodeId x) {
        if (!tick()) return false;
        if (!walked_from(x)) return true;
        ++count;
        if (search.seen.insert(x).second) search.around.push_back(x);
        return true;
      };
      while (!search.around.empty() && !error) {
        const NodeId y = search.around.back();
        search.around.pop_back();
        if (filed) {
          for (auto it = search.ways_into(y); it != search.ways_in.end() && it->first == y && way_in(it->second);
               ++it) {
          }
        } else {
          for_each_neighbour(y, filter, used, !reverse, store, [&](NodeId x, EdgeId) { return way_in(x); });
        }
      }
      if (error) return std::unexpected(std::move(*error));
      search.longest[v] = count;
    }
    return {};
  }

  // Walked both ways, a trail from the source never crosses a bridge it
  // would have to cross back: a trail to v stays within the pieces between
  // bridges on the way from the source's piece to v's, and the bridges
  // between them. Bridges first (an iterative lowlink search over
  // relationship ids, so a parallel relationship is a second way back).
  auto included = [&](NodeId x, NodeId y) { return walked_from(x) || walked_from(y); };
  // A node of the farthest level holds only its relationships to nodes the
  // part goes on from. When the farthest level's lists are the longer (it is
  // the widest level, and lists hold every type), those relationships are
  // filed from the other nodes' lists instead, so its own are never read
  // (they would be read twice, here and for the pieces).
  search.rims.clear();
  std::uint64_t walked_entries = 0;
  std::uint64_t far_entries = 0;
  auto entries_of = [&](NodeId x) {
    const auto [first, second] = step_lists(x, reverse, store);
    return first.size() + second.size();
  };
  walked_entries += entries_of(start);
  for (const auto& [x, parent] : search.parents) (parent.depth < max_hops_ ? walked_entries : far_entries) += entries_of(x);
  const bool filed = far_entries > walked_entries;
  auto file_rims = [&](NodeId x) {
    for_each_neighbour(x, filter, used, reverse, store, [&](NodeId y, EdgeId e) {
      if (!tick()) return false;
      if (!walked_from(y)) search.rims.push_back(Search::Rim{y, x, e});
      return true;
    });
  };
  if (filed) {
    file_rims(start);
    for (const auto& [x, parent] : search.parents) {
      if (parent.depth < max_hops_) file_rims(x);
      if (error) return std::unexpected(std::move(*error));
    }
    if (error) return std::unexpected(std::move(*error));
  }
  std::sort(search.rims.begin(), search.rims.end(),
            [](const Search::Rim& a, const Search::Rim& b) { return a.node < b.node; });
  auto rims_of = [&](NodeId y) {
    auto [first, last] = std::equal_range(search.rims.begin(), search.rims.end(), Search::Rim{y, y, EdgeId(0)},
                                          [](const Search::Rim& a, const Search::Rim& b) { return a.node < b.node; });
    return std::span<const Search::Rim>(first, last);
  };
  search.order.clear();
  search.low.clear();
  search.bridges.clear();
  search.bridge_ends.clear();
  search.stack.clear();
  search.order.emplace(start, 0);
  search.low.push_back(0);
  search.stack.push_back(Search::Frame{start, EdgeId(0)});
  while (!search.stack.empty()) {
    Search::Frame& top = search.stack.back();
    const NodeId x = top.node;
    const std::uint32_t x_order = search.order.find(x)->second;
    const bool walked = !filed || walked_from(x);
    const auto lists = walked ? step_lists(x, reverse, store) : decltype(step_lists(x, reverse, store)){};
    const std::span<const Search::Rim> rims = walked ? std::span<const Search::Rim>() : rims_of(x);
    bool pushed = false;
    while (true) {
      NodeId y;
      EdgeId e;
      if (walked) {
        const graph::AdjEntry* entry = next_entry(top, lists);
        if (entry == nullptr) break;
        if (!tick()) return std::unexpected(std::move(*error));
        if (!walkable(*entry, filter, used, store)) continue;
        y = entry->neighbor();
        e = entry->edge();
      } else {
        if (top.pos >= rims.size()) break;
        const Search::Rim& rim = rims[top.pos++];
        y = rim.toward;
        e = rim.edge;
      }
      if (e == top.edge || !included(x, y)) continue;
      if (auto seen = search.order.find(y); seen != search.order.end()) {
        search.low[x_order] = std::min(search.low[x_order], seen->second);
        continue;
      }
      const auto y_order = static_cast<std::uint32_t>(search.low.size());
      search.order.emplace(y, y_order);
      search.low.push_back(y_order);
      search.stack.push_back(Search::Frame{y, e});  // `top` is not used past here
      pushed = true;
      break;
    }
    if (pushed) continue;
    const Search::Frame done = search.stack.back();
    search.stack.pop_back();
    if (search.stack.empty()) break;
    const NodeId parent = search.stack.back().node;
    const std::uint32_t p = search.order.find(parent)->second;
    const std::uint32_t c = search.order.find(done.node)->second;
    search.low[p] = std::min(search.low[p], search.low[c]);
    if (search.low[c] > p) {
      search.bridges.insert(done.edge.value);
      search.bridge_ends.emplace_back(parent, done.node);
    }
  }

  // The pieces: what the relationships other than bridges hold together,
  // each with its number of relationships.
  search.piece.clear();
  search.piece_edges.clear();
  for (const auto& [node, unused] : search.order) {
    if (search.piece.contains(node)) continue;
    const auto id = static_cast<std::uint32_t>(search.piece_edges.size());
    std::uint64_t entries = 0;
    search.piece.emplace(node, id);
    search.around.assign(1, node);
    while (!search.around.empty() && !error) {
      const NodeId x = search.around.back();
      search.around.pop_back();
      auto meet = [&](NodeId y, EdgeId e) {
        if (!tick()) return false;
        if (search.bridges.contains(e.value) || !included(x, y)) return true;
        ++entries;  // each relationship is met from both ends (a self-loop in both lists)
        if (search.piece.emplace(y, id).second) search.around.push_back(y);
        return true;
      };
      if (!filed || walked_from(x)) {
        for_each_neighbour(x, filter, used, reverse, store, meet);
      } else {
        for (const Search::Rim& rim : rims_of(x)) {
          if (!meet(rim.toward, rim.edge)) break;
        }
      }
    }
    if (error) return std::unexpected(std::move(*error));
    search.piece_edges.push_back(entries / 2);
  }
  // The bridges join the pieces into a tree: from the source's piece, the
  // longest trail into each piece is what the way there holds.
  const std::size_t pieces = search.piece_edges.size();
  if (search.piece_links.size() < pieces) search.piece_links.resize(pieces);
  for (std::size_t i = 0; i < pieces; ++i) search.piece_links[i].clear();
  for (const auto& [a, b] : search.bridge_ends) {
    const std::uint32_t pa = search.piece.find(a)->second;
    const std::uint32_t pb = search.piece.find(b)->second;
    search.piece_links[pa].emplace_back(pb, 0);
    search.piece_links[pb].emplace_back(pa, 0);
  }
  constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();
  search.piece_longest.assign(pieces, kUnknown);
  const std::uint32_t first = search.piece.find(start)->second;
  search.piece_longest[first] = search.piece_edges[first];
  std::vector<NodeId>& queue = search.around;  // piece ids, as node ids
  queue.assign(1, NodeId(first));
  while (!queue.empty()) {
    const auto at = static_cast<std::uint32_t>(queue.back().value);
    queue.pop_back();
    for (const auto& [next, unused] : search.piece_links[at]) {
      if (search.piece_longest[next] != kUnknown) continue;
      search.piece_longest[next] = search.piece_longest[at] + 1 + search.piece_edges[next];
      queue.push_back(NodeId(next));
    }
  }
  for (NodeId v : search.unsettled) {
    auto it = search.piece.find(v);
    search.longest[v] = it == search.piece.end() ? 0 : search.piece_longest[it->second];
  }
  return {};
}

template <class Report>
std::expected<void, ExecutionError> VarLengthExpandOperator::walk(State& st, NodeId start, bool reverse,
                                                                  std::span<const std::uint64_t> used,
                                                                  const GraphStore& store, Report&& report) const {
  if (min_hops_ > max_hops_) return {};
  const graph::TypeCodeFilter filter = st.type_codes.resolve(edge_types_, store);
  Search& search = st.search;
  DeadlineTicker ticker;
  search.source = start;
  search.parents.clear();
  search.ways_filed = false;
  search.cycle.reset();
  search.unsettled.clear();
  search.trail_at.clear();
  search.trail_edges.clear();
  search.trail_nodes.clear();

  // Reports the nodes of search.level at `length`; false to stop.
  auto report_level = [&](std::uint64_t length) -> std::expected<bool, ExecutionError> {
    for (NodeId v : search.level) {
      auto go_on = report(v, length);
      if (!go_on || !*go_on) return go_on;
    }
    return true;
  };

  if (min_hops_ == 0) {
    auto go_on = report(start, 0);
    if (!go_on) return std::unexpected(std::move(go_on.error()));
    if (!*go_on) return {};
  }
  if (max_hops_ == 0) return {};

  // The source's shortest closed trail, wanted with a minimum of 1. Walked
  // one way, it ends with a relationship back into the source; walked both
  // ways, also with one between two of the source's branches.
  const bool source_wanted = min_hops_ == 1;
  const bool both_ways = direction_ == Direction::Both;
  std::optional<Search::Cycle> best;
  const bool near = min_hops_ >= 2;
  if (near) search.unsettled.insert(start);
  // With a minimum above 1 the breadth-first search runs first, keeping its
  // levels at and past the minimum (level k from level_at[k - min]), and the
  // nodes nearer than the minimum are settled after it, length by length.
  search.reached.clear();
  search.level_at.clear();

  search.frontier.assign(1, start);
  std::uint64_t depth = 0;
  std::optional<ExecutionError> error;
  while (depth < max_hops_ && !search.frontier.empty()) {
    ++depth;
    search.next_frontier.clear();
    search.level.clear();
    for (NodeId u : search.frontier) {
      EdgeId u_edge(0);
      NodeId u_branch;
      std::uint64_t u_depth = 0;
      if (u != start) {
        const Search::Parent& p = search.parents.find(u)->second;
        u_edge = p.edge;
        u_branch = p.branch;
        u_depth = p.depth;
      }
      for_each_neighbour(u, filter, used, reverse, store, [&](NodeId v, EdgeId e) {
        if (auto s = ticker.tick(); !s) {
          error = std::move(s.error());
          return false;
        }
        if (v == start) {
          // Back into the source, over a relationship that is not the one
          // the walk just came over.
          if (source_wanted && !search.cycle && (u == start || e != u_edge)) {
            search.cycle = Search::Cycle{u, e, start, depth};
            search.level.push_back(start);
          }
          return true;
        }
        auto [it, added] = search.parents.try_emplace(v, Search::Parent{u, e, depth, u == start ? v : u_branch});
        if (added) {
          search.next_frontier.push_back(v);
          if (depth >= min_hops_) {
            search.level.push_back(v);
          } else {
            search.unsettled.insert(v);
          }
        } else if (source_wanted && both_ways && !search.cycle && u != start && it->second.branch != u_branch) {
          const std::uint64_t length = u_depth + it->second.depth + 1;
          if (!best || length < best->length) best = Search::Cycle{u, e, v, length};
        }
        return true;
      });
      if (error) return std::unexpected(std::move(*error));
    }
    // Every cycle of this length between two branches is known by now: the
    // ones found while building a level are at least twice its depth less 2.
    if (source_wanted && !search.cycle && best && best->length == depth) {
      search.cycle = best;
      search.level.push_back(start);
    }
    if (near) {
      if (depth >= min_hops_) {
        search.level_at.push_back(search.reached.size());
        search.reached.insert(search.reached.end(), search.level.begin(), search.level.end());
      }
    } else if (auto go_on = report_level(depth); !go_on) {
      return std::unexpected(std::move(go_on.error()));
    } else if (!*go_on) {
      return {};
    }
    std::swap(search.frontier, search.next_frontier);
  }
  if (source_wanted && !search.cycle && best && best->length <= max_hops_) {
    search.cycle = best;
    search.level.assign(1, start);
    auto go_on = report_level(best->length);
    if (!go_on) return std::unexpected(std::move(go_on.error()));
    return {};
  }
  if (!near) return {};

  // Each length: the breadth-first search's nodes of that distance, then the
  // near nodes a trail of that length settles. A near node is sought only up
  // to the longest trail that can end at it. That bound reads the lists of
  // the whole part a trail within the maximum can use, the farthest level
  // too, which the breadth-first search never reads; the first length's
  // search stays within reach of the near nodes and needs no bound (a node
  // no trail of that length reaches is simply not found), so the bound waits
  // until a longer length is sought: `*2..2` never computes it.
  bool bounded = false;
  const std::uint64_t bfs_levels = search.level_at.size();
  search.level_at.push_back(search.reached.size());
  for (std::uint64_t length = min_hops_; length <= max_hops_; ++length) {
    const std::uint64_t k = length - min_hops_;
    if (k < bfs_levels) {
      search.level.assign(search.reached.begin() + static_cast<std::ptrdiff_t>(search.level_at[k]),
                          search.reached.begin() + static_cast<std::ptrdiff_t>(search.level_at[k + 1]));
      if (auto go_on = report_level(length); !go_on) {
        return std::unexpected(std::move(go_on.error()));
      } else if (!*go_on) {
        return {};
      }
    }
    if (!bounded && length > min_hops_ && !search.unsettled.empty()) {
      if (auto s = bound_near(search, start, reverse, filter, used, store, ticker); !s) return s;
      bounded = true;
    }
    for (auto it = search.unsettled.begin(); bounded && it != search.unsettled.end();) {
      if (search.longest.find(*it)->second < length) {
        search.unsettled.erase(it++);
      } else {
        ++it;
      }
    }
    if (search.unsettled.empty()) {
      if (k >= bfs_levels) break;
      continue;
    }
    auto longer = settle_near(search, start, length, reverse, filter, used, store, ticker);
    if (!longer) return std::unexpected(std::move(longer.error()));
    // No trail can go on to end at one of the rest.
    if (!*longer) search.unsettled.clear();
    search.level.swap(search.settled);
    if (auto go_on = report_level(length); !go_on) {
      return std::unexpected(std::move(go_on.error()));
    } else if (!*go_on) {
      return {};
    }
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

// The search's record of a reached node stays as it is while the search goes
// on (a node is reached once), so the trail is read back only when its row is
// written.
void VarLengthExpandOperator::read_walk(State& st, NodeId reached, std::uint64_t length) const {
  Search& search = st.search;
  std::vector<NodeId>& nodes = search.walk_nodes;
  std::vector<EdgeId>& edges = search.walk_edges;
  nodes.assign(1, search.source);
  edges.clear();
  // Appends the tree path from the source to `node`.
  auto from_source = [&](NodeId node) {
    const std::size_t first_node = nodes.size();
    const std::size_t first_edge = edges.size();
    for (auto it = search.parents.find(node); it != search.parents.end(); it = search.parents.find(node)) {
      nodes.push_back(node);
      edges.push_back(it->second.edge);
      node = it->second.node;
    }
    std::reverse(nodes.begin() + static_cast<std::ptrdiff_t>(first_node), nodes.end());
    std::reverse(edges.begin() + static_cast<std::ptrdiff_t>(first_edge), edges.end());
  };
  if (auto at = search.trail_at.find(reached); at != search.trail_at.end()) {
    for (std::size_t k = at->second; k < at->second + length; ++k) {
      edges.push_back(search.trail_edges[k]);
      nodes.push_back(search.trail_nodes[k]);
    }
  } else if (reached == search.source && length > 0 && search.cycle) {
    // Around a cycle: out along `from`'s tree path, over the closing
    // relationship, home along `to`'s tree path.
    const Search::Cycle& c = *search.cycle;
    from_source(c.from);
    edges.push_back(c.edge);
    for (NodeId node = c.to; node != search.source;) {
      auto it = search.parents.find(node);
      if (it == search.parents.end()) break;  // cannot happen: `to` was reached
      nodes.push_back(node);
      edges.push_back(it->second.edge);
      node = it->second.node;
    }
    nodes.push_back(search.source);
  } else {
    from_source(reached);
  }
  // Collected source first; the written order is the walk order unless the
  // planner walks the segment backward.
  if (backward_) {
    std::reverse(nodes.begin(), nodes.end());
    std::reverse(edges.begin(), edges.end());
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
    if (!edge_var_ && !path_var_ && !track_edges_) continue;
    read_walk(st, reached.node, reached.length);
    const Search& search = st.search;
    if (edge_var_) out.column<ValueColumn>(st.edge)[o] = st.type_names.edge_list(search.walk_edges, store);
    if (path_var_) {
      ValueColumn& paths = out.column<ValueColumn>(st.path);
      const Value* existing = st.path_bound ? &paths[o] : nullptr;
      paths[o] = extend_path(existing, search.walk_nodes, search.walk_edges);
    }
    if (track_edges_) {
      // The path's relationships so far, for the hops after this one.
      out.set_matched(o, reset_edges_ ? std::span<const std::uint64_t>() : st.in.matched_of(st.row),
                      defer_trail_ ? std::span<const EdgeId>() : std::span<const EdgeId>(search.walk_edges));
    }
  }
}

std::expected<void, ExecutionError> VarLengthExpandOperator::search(State& st, NodeId source,
                                                                    std::span<const std::uint64_t> used,
                                                                    const GraphStore& store) const {
  // With a pinned target (and a relationship or path variable to fill, or
  // relationships to keep apart) only the target's row is wanted; the
  // search stops once it is queued.
  const bool pinned = pinned_target_.has_value();
  return walk(st, source, false, used, store,
              [&](NodeId v, std::uint64_t length) -> std::expected<bool, ExecutionError> {
                if (pinned && v != *pinned_target_) return true;
                if (!carries_labels(st, v)) return true;
                if (auto s = buffer(st, v, length); !s) return std::unexpected(std::move(s.error()));
                return !pinned;
              });
}

std::expected<std::optional<std::uint64_t>, ExecutionError> VarLengthExpandOperator::shortest_between(
    State& st, NodeId source, NodeId target, std::span<const std::uint64_t> used, const GraphStore& store) const {
  const graph::TypeCodeFilter filter = st.type_codes.resolve(edge_types_, store);
  Search& search = st.search;
  DeadlineTicker ticker;
  search.source = source;
  search.parents.clear();
  search.toward.clear();
  search.parents.emplace(source, Search::Parent{source, EdgeId(0), 0, source});
  search.toward.emplace(target, Search::Parent{target, EdgeId(0), 0, target});
  search.frontier.assign(1, source);
  search.around.assign(1, target);
  std::uint64_t from_source = 0;
  std::uint64_t from_target = 0;
  std::optional<ExecutionError> error;
  // Before a level is added no node lies on both sides, so the first node
  // the level brings to both closes a shortest walk.
  std::optional<NodeId> meet;
  while (!meet && from_source + from_target < max_hops_ && !search.frontier.empty() && !search.around.empty()) {
    const bool forward = search.frontier.size() <= search.around.size();
    auto& grow = forward ? search.parents : search.toward;
    const auto& other = forward ? search.toward : search.parents;
    std::vector<NodeId>& level = forward ? search.frontier : search.around;
    std::vector<NodeId>& next = forward ? search.next_frontier : search.around_next;
    std::uint64_t& depth = forward ? from_source : from_target;
    ++depth;
    next.clear();
    for (NodeId u : level) {
      for_each_neighbour(u, filter, used, !forward, store, [&](NodeId v, EdgeId e) {
        if (auto s = ticker.tick(); !s) {
          error = std::move(s.error());
          return false;
        }
        if (!grow.try_emplace(v, Search::Parent{u, e, depth, u}).second) return true;
        next.push_back(v);
        if (other.contains(v)) {
          meet = v;
          return false;
        }
        return true;
      });
      if (error) return std::unexpected(std::move(*error));
      if (meet) break;
    }
    std::swap(level, next);
  }
  if (!meet) return std::nullopt;
  // Source first: the source's side back from the meeting node, then the
  // target's side on to the target.
  std::vector<NodeId>& nodes = search.walk_nodes;
  std::vector<EdgeId>& edges = search.walk_edges;
  nodes.clear();
  edges.clear();
  for (NodeId x = *meet; x != source;) {
    const Search::Parent& p = search.parents.find(x)->second;
    nodes.push_back(x);
    edges.push_back(p.edge);
    x = p.node;
  }
  nodes.push_back(source);
  std::reverse(nodes.begin(), nodes.end());
  std::reverse(edges.begin(), edges.end());
  for (NodeId x = *meet; x != target;) {
    const Search::Parent& p = search.toward.find(x)->second;
    edges.push_back(p.edge);
    nodes.push_back(p.node);
    x = p.node;
  }
  if (backward_) {
    std::reverse(nodes.begin(), nodes.end());
    std::reverse(edges.begin(), edges.end());
  }
  return edges.size();
}

std::expected<bool, ExecutionError> VarLengthExpandOperator::find_trail(OperatorState& state, NodeId source,
                                                                      NodeId target,
                                                                      std::span<const std::uint64_t> used,
                                                                      const GraphStore& store,
                                                                      std::vector<NodeId>& nodes,
                                                                      std::vector<EdgeId>& edges) const {
  auto& st = static_cast<State&>(state);
  if (min_hops_ > max_hops_) return false;
  if (source != target) {
    // A shortest walk is a trail: when it is long enough it serves, and
    // when there is none within the maximum no trail is either. Only a
    // shortest walk below the minimum leaves the search for longer trails.
    auto shortest = shortest_between(st, source, target, used, store);
    if (!shortest) return std::unexpected(std::move(shortest.error()));
    if (!*shortest) return false;
    if (**shortest >= min_hops_) {
      nodes = st.search.walk_nodes;
      edges = st.search.walk_edges;
      return true;
    }
  }
  std::optional<std::uint64_t> found;
  auto s = walk(st, source, false, used, store,
                [&](NodeId v, std::uint64_t length) -> std::expected<bool, ExecutionError> {
                  if (v != target) return true;
                  found = length;
                  return false;
                });
  if (!s) return std::unexpected(std::move(s.error()));
  if (!found) return false;
  read_walk(st, target, *found);
  nodes = st.search.walk_nodes;
  edges = st.search.walk_edges;
  return true;
}

std::expected<void, ExecutionError> VarLengthExpandOperator::start_trails(OperatorState& state, NodeId source,
                                                                          NodeId target,
                                                                          std::span<const std::uint64_t> blocked,
                                                                          const GraphStore& store) const {
  auto& st = static_cast<State&>(state);
  State::Trails& t = st.trails;
  t.source = source;
  t.target = target;
  t.stack.clear();
  t.on_trail.clear();
  t.cut = false;
  t.done = true;
  if (min_hops_ > max_hops_) return {};
  const graph::TypeCodeFilter filter = st.type_codes.resolve(edge_types_, store);
  // How far each node lies from the target (against the direction), so a
  // trail goes only where it can still end at the target in time. A node
  // after the source on a trail lies less than the maximum away: the
  // widest level, the maximum itself, is only looked for at the source.
  t.to_target.clear();
  t.to_target.emplace(target, 0);
  t.level.assign(1, target);
  std::optional<ExecutionError> error;
  auto open = [&](EdgeId e) {
    if (auto s = t.ticker.tick(); !s) {
      error = std::move(s.error());
      return false;
    }
    return !std::binary_search(blocked.begin(), blocked.end(), e.value);
  };
  for (std::uint64_t d = 1; d < max_hops_ && !t.level.empty(); ++d) {
    t.next_level.clear();
    for (NodeId u : t.level) {
      for_each_neighbour(u, filter, {}, true, store, [&](NodeId v, EdgeId e) {
        if (open(e) && t.to_target.try_emplace(v, d).second) t.next_level.push_back(v);
        return !error;
      });
      if (error) return std::unexpected(std::move(*error));
    }
    std::swap(t.level, t.next_level);
  }
  if (max_hops_ > 0 && max_hops_ != kUnbounded && !t.to_target.contains(source)) {
    for_each_neighbour(source, filter, {}, false, store, [&](NodeId v, EdgeId e) {
      if (!open(e)) return !error;
      auto near = t.to_target.find(v);
      if (near == t.to_target.end() || near->second + 1 != max_hops_) return true;
      t.to_target.emplace(source, max_hops_);
      return false;
    });
    if (error) return std::unexpected(std::move(*error));
  }
  auto at = t.to_target.find(source);
  if (at == t.to_target.end()) return {};
  t.length = std::max(min_hops_, at->second);
  t.done = t.length > max_hops_;
  if (!t.done) t.stack.push_back(Search::Frame{source, EdgeId(0)});
  return {};
}

std::expected<bool, ExecutionError> VarLengthExpandOperator::next_trail(OperatorState& state,
                                                                      std::span<const std::uint64_t> blocked,
                                                                      const GraphStore& store,
                                                                      std::vector<NodeId>& nodes,
                                                                      std::vector<EdgeId>& edges) const {
  auto& st = static_cast<State&>(state);
  State::Trails& t = st.trails;
  const graph::TypeCodeFilter filter = st.type_codes.resolve(edge_types_, store);
  const bool both_ways = direction_ == Direction::Both;
  auto pop = [&] {
    if (t.stack.size() > 1) t.on_trail.erase(t.stack.back().edge.value);
    t.stack.pop_back();
  };
  while (!t.done) {
    if (t.stack.empty()) {
      // This length is done: the next one, while some trail was cut short.
      if (!t.cut || t.length >= max_hops_) {
        t.done = true;
        break;
      }
      ++t.length;
      t.cut = false;
      t.stack.push_back(Search::Frame{t.source, EdgeId(0)});
      continue;
    }
    const std::uint64_t depth = t.stack.size() - 1;
    Search::Frame& top = t.stack.back();
    if (depth == t.length) {
      // Within reach of the target at every step, the trail ends there.
      if (top.list == 0) {
        top.list = 2;
        t.cut = true;  // it may go on and come back
        nodes.clear();
        edges.clear();
        nodes.push_back(t.source);
        for (std::size_t k = 1; k < t.stack.size(); ++k) {
          edges.push_back(t.stack[k].edge);
          nodes.push_back(t.stack[k].node);
        }
        if (backward_) {
          std::reverse(nodes.begin(), nodes.end());
          std::reverse(edges.begin(), edges.end());
        }
        return true;
      }
      pop();
      continue;
    }
    const auto lists = step_lists(top.node, false, store);
    bool pushed = false;
    while (const graph::AdjEntry* entry = next_entry(top, lists)) {
      if (auto s = t.ticker.tick(); !s) return std::unexpected(std::move(s.error()));
      const NodeId v = entry->neighbor();
      const std::uint64_t edge = entry->edge().value;
      // Walked both ways, a self-loop is taken once, from the outgoing list.
      if (both_ways && top.list == 1 && v == top.node) continue;
      if (t.on_trail.contains(edge) || !walkable(*entry, filter, {}, store) ||
          std::binary_search(blocked.begin(), blocked.end(), edge)) {
        continue;
      }
      auto to = t.to_target.find(v);
      if (to == t.to_target.end()) continue;
      if (depth + 1 + to->second > t.length) {
        t.cut = true;
        continue;
      }
      t.on_trail.insert(edge);
      t.stack.push_back(Search::Frame{v, entry->edge()});  // `top` is not used past here
      pushed = true;
      break;
    }
    if (!pushed) pop();
  }
  return false;
}

std::expected<void, ExecutionError> VarLengthExpandOperator::build_reach_set(State& st, NodeId target,
                                                                             const GraphStore& store) const {
  // The sources whose trails reach the target are the nodes the target's
  // trails reach against the pattern's direction, with the same lengths.
  st.reach_set.reset();
  absl::flat_hash_set<NodeId> reach;
  auto s = walk(st, target, true, {}, store,
                [&](NodeId v, std::uint64_t) -> std::expected<bool, ExecutionError> {
                  reach.insert(v);
                  return true;
                });
  if (!s) return s;
  st.reach_set = std::move(reach);
  st.reach_target = target;
  return {};
}

std::expected<void, ExecutionError> VarLengthExpandOperator::search_pinned(State& st, NodeId source, NodeId target,
                                                                           const GraphStore& store) const {
  if (!st.reach_set || st.reach_target != target) {
    if (auto s = build_reach_set(st, target, store); !s) return s;
  }
  if (!st.reach_set->contains(source)) return {};
  if (!carries_labels(st, target)) return {};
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
  st.target_labels.resolve(target_labels_, store);
  // The relationships the row's path has used are not walked again.
  const std::span<const std::uint64_t> used =
      track_edges_ && !reset_edges_ ? st.in.matched_of(row) : std::span<const std::uint64_t>();
  // The reach set holds for every row alike: not when the row's trail must
  // be read back, or must avoid the row's own relationships.
  const bool by_reach = !edge_var_ && !path_var_ && !track_edges_;
  if (by_reach && bound_target_) {
    // A row whose target is null or no node reaches nothing.
    const std::optional<NodeId> target = RowRef(st.in, row, input_->schema()).node_id(st.bound_target);
    std::optional<NodeId> node = target;
    if (!node) {
      Value cell;
      const Value* held = RowRef(st.in, row, input_->schema()).get(st.bound_target, *bound_target_, cell);
      if (held == nullptr) return std::unexpected(ExecutionError::variable_not_found(bound_target_->str()));
      node = held->node_id();
    }
    if (!node) return {};
    auto s = search_pinned(st, id, *node, store);
    if (!s) st.pending.clear();
    return s;
  }
  auto s = pinned_target_ && by_reach ? search_pinned(st, id, *pinned_target_, store) : search(st, id, used, store);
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
  } else if (bound_target_ && !edge_var_ && !path_var_ && !track_edges_) {
    details += " [target pinned to ";
    details += bound_target_->view();
    details += ']';
  }
  OperatorDescription d{"VarLengthExpand", std::move(details), {}};
  d.children.push_back(input_->describe());
  return d;
}

}  // namespace tavrisk::executor

#include "index/hierarchy/poset.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <limits>


namespace tavrisk::index::hierarchy {

namespace {

// Cycles collected at most; the text counts any further ones it never sees.
constexpr std::size_t kMaxCycles = 50;

using IdPair = std::pair<graph::NodeId, graph::NodeId>;

// The cycles among the nodes Kahn's order could not place (pending != 0):
// from each unplaced node, in ascending position order, walk down through the
// first unplaced child until the walk meets its own path. The walk from a node
// is fixed (pending counts no longer change), so a walk that reaches a node an
// earlier walk went through can only end in a cycle already considered: it
// stops there. Every node is walked once, so even a long chain above a cycle
// is reported in linear time, and every cycle found is new.
std::vector<std::vector<graph::NodeId>> collect_cycles(const PositionLists& children,
                                                       std::span<const std::uint32_t> pending,
                                                       std::span<const graph::NodeId> ids) {
  enum : std::uint8_t { kFresh = 0, kOnPath = 1, kDone = 2 };
  const std::size_t n = pending.size();
  std::vector<std::uint8_t> state(n, kFresh);
  std::vector<Pos> path_index(n, 0);
  std::vector<Pos> path;
  std::vector<std::vector<graph::NodeId>> cycles;
  for (Pos t = 0; t < n && cycles.size() < kMaxCycles; ++t) {
    if (pending[t] == 0 || state[t] != kFresh) continue;
    path.clear();
    Pos x = t;
    while (true) {
      state[x] = kOnPath;
      path_index[x] = static_cast<Pos>(path.size());
      path.push_back(x);
      std::optional<Pos> next;
      for (Pos c : children[x]) {
        if (pending[c] != 0) {
          next = c;
          break;
        }
      }
      if (!next || state[*next] == kDone) break;
      if (state[*next] == kOnPath) {
        std::vector<graph::NodeId> cycle;
        for (std::size_t i = path_index[*next]; i < path.size(); ++i) cycle.push_back(ids[path[i]]);
        cycle.push_back(ids[*next]);
        cycles.push_back(std::move(cycle));
        break;
      }
      x = *next;
    }
    for (Pos p : path) state[p] = kDone;
  }
  return cycles;
}

}  // namespace

PositionLists PositionLists::group(std::size_t n, std::span<const std::pair<Pos, Pos>> items) {
  PositionLists out;
  out.offsets_.assign(n + 1, 0);
  for (const auto& [owner, item] : items) ++out.offsets_[owner + 1];
  for (std::size_t i = 0; i < n; ++i) out.offsets_[i + 1] += out.offsets_[i];
  out.items_.resize(items.size());
  std::vector<std::size_t> fill(out.offsets_.begin(), out.offsets_.end() - 1);
  for (const auto& [owner, item] : items) out.items_[fill[owner]++] = item;
  return out;
}

std::expected<Poset, HierarchyError> Poset::from_store(const HierarchySource& store,
                                                       std::span<const std::string> edge_types,
                                                       bool edges_point_down) {
  std::vector<IdPair> pairs;
  for (std::size_t i = 0; i < edge_types.size(); ++i) {
    // A type listed twice would only repeat pairs that are dropped anyway.
    if (std::find(edge_types.begin(), edge_types.begin() + i, edge_types[i]) != edge_types.begin() + i) continue;
    const std::size_t first = pairs.size();
    store.append_edges_of_type(edge_types[i], pairs);
    if (edges_point_down) {
      for (std::size_t k = first; k < pairs.size(); ++k) std::swap(pairs[k].first, pairs[k].second);
    }
  }
  return from_pairs(pairs);
}

std::expected<Poset, HierarchyError> Poset::from_pairs(std::span<const IdPair> pairs) {
  Poset poset;
  poset.positions_.reserve(pairs.size() + 1);
  auto number = [&](graph::NodeId id) -> Pos {
    auto [it, inserted] = poset.positions_.try_emplace(id.value, static_cast<Pos>(poset.ids_.size()));
    if (inserted) poset.ids_.push_back(id);
    return it->second;
  };
  std::vector<std::pair<Pos, Pos>> numbered;
  numbered.reserve(pairs.size());
  for (const auto& [child, parent] : pairs) {
    if (poset.ids_.size() >= std::numeric_limits<Pos>::max() - 1) {
      return std::unexpected(HierarchyError::internal("hierarchy has more nodes than positions can number"));
    }
    const Pos c = number(child);
    const Pos p = number(parent);
    numbered.emplace_back(c, p);
  }
  // A pair seen before adds nothing, whichever chosen type stated it.
  absl::flat_hash_set<std::uint64_t> taken;
  taken.reserve(numbered.size());
  std::vector<std::pair<Pos, Pos>> kept;
  kept.reserve(numbered.size());
  for (const auto& [c, p] : numbered) {
    if (taken.insert((std::uint64_t{c} << 32) | p).second) kept.emplace_back(c, p);
  }
  const std::size_t n = poset.ids_.size();
  poset.edge_count_ = kept.size();
  poset.parents_ = PositionLists::group(n, kept);
  for (auto& [c, p] : kept) std::swap(c, p);
  poset.children_ = PositionLists::group(n, kept);
  auto order = topo_sort_up(poset.parents_, poset.children_, n, poset.ids_);
  if (!order) return std::unexpected(std::move(order.error()));
  poset.topo_order_ = std::move(*order);
  return poset;
}

std::expected<std::vector<Pos>, HierarchyError> Poset::topo_sort_up(const PositionLists& parents,
                                                                    const PositionLists& children, std::size_t n,
                                                                    std::span<const graph::NodeId> ids) {
  // pending[x]: children of x not yet placed.
  std::vector<std::uint32_t> pending(n, 0);
  for (Pos x = 0; x < n; ++x) {
    for (Pos p : parents[x]) ++pending[p];
  }
  // The order doubles as the first-in first-out queue: it is read from the
  // front while placed parents are appended at the back.
  std::vector<Pos> order;
  order.reserve(n);
  for (Pos x = 0; x < n; ++x) {
    if (pending[x] == 0) order.push_back(x);
  }
  for (std::size_t front = 0; front < order.size(); ++front) {
    for (Pos p : parents[order[front]]) {
      if (--pending[p] == 0) order.push_back(p);
    }
  }
  if (order.size() == n) return order;
  return std::unexpected(HierarchyError::cycles(collect_cycles(children, pending, ids), order.size(), n));
}

}  // namespace tavrisk::index::hierarchy

// Poset: the partial order of one hierarchy index, read from the edges of
// chosen types, its nodes numbered densely by 32-bit positions.
//
// Ownership: plain data, built once and then only read; an OehIndex keeps its
// poset for its whole life. No lock of its own: it is guarded by whatever
// guards its owner (the registry entry's lock).
//
// Positions are given in order of first appearance while the edges are read,
// so they mean nothing across rebuilds. Parent and child lists are kept flat
// (one array of positions plus offsets) and in the order their pairs were
// first seen.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "graph/model/types.h"
#include "index/hierarchy/error.h"
#include "index/hierarchy/source.h"

namespace tavrisk::index::hierarchy {

using Pos = std::uint32_t;

// One list of positions per position, stored flat.
class PositionLists {
 public:
  PositionLists() : offsets_(1, 0) {}
  // Lists of `n` positions; pair i puts `items[i].second` into the list of
  // `items[i].first`, lists keeping the order of `items`.
  static PositionLists group(std::size_t n, std::span<const std::pair<Pos, Pos>> items);

  std::span<const Pos> operator[](Pos p) const {
    return {items_.data() + offsets_[p], items_.data() + offsets_[p + 1]};
  }
  std::size_t size() const { return offsets_.size() - 1; }
  std::size_t total() const { return items_.size(); }

 private:
  std::vector<std::size_t> offsets_;
  std::vector<Pos> items_;
};

class Poset {
 public:
  Poset() = default;

  // Reads the (child, parent) pairs of every live edge of the given types, in
  // the order the types are listed; `edges_point_down` false makes an edge's
  // source the child, true its target. Fails with Cycles when the relation
  // has a cycle. Types the graph has never seen contribute nothing.
  static std::expected<Poset, HierarchyError> from_store(const HierarchySource& store,
                                                         std::span<const std::string> edge_types,
                                                         bool edges_point_down);
  // The same from (child, parent) pairs given directly, in reading order.
  static std::expected<Poset, HierarchyError> from_pairs(std::span<const std::pair<graph::NodeId, graph::NodeId>> pairs);

  // The bottom-up order (each node after all of its children), breadth first
  // from the nodes without children in ascending position order; Cycles when
  // some nodes cannot be placed.
  static std::expected<std::vector<Pos>, HierarchyError> topo_sort_up(const PositionLists& parents,
                                                                      const PositionLists& children, std::size_t n,
                                                                      std::span<const graph::NodeId> ids);

  // The node's position, or none when the node is not in the poset.
  std::optional<Pos> idx(graph::NodeId id) const {
    auto it = positions_.find(id.value);
    if (it == positions_.end()) return std::nullopt;
    return it->second;
  }

  std::size_t node_count() const { return ids_.size(); }
  std::span<const graph::NodeId> ids() const { return ids_; }
  std::span<const Pos> parents(Pos p) const { return parents_[p]; }
  std::span<const Pos> children(Pos p) const { return children_[p]; }
  const PositionLists& parent_lists() const { return parents_; }
  const PositionLists& child_lists() const { return children_; }
  std::span<const Pos> topo_order() const { return topo_order_; }
  const absl::flat_hash_map<std::uint64_t, Pos>& positions() const { return positions_; }
  // Distinct (child, parent) pairs kept.
  std::size_t edge_count() const { return edge_count_; }

 private:
  std::vector<graph::NodeId> ids_;
  PositionLists parents_;
  PositionLists children_;
  std::vector<Pos> topo_order_;
  absl::flat_hash_map<std::uint64_t, Pos> positions_;
  std::size_t edge_count_ = 0;
};

}  // namespace tavrisk::index::hierarchy

// Weakly and strongly connected components of a view.
//
// Both read only the view, run on the calling thread and hold no locks.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tavrisk-graph-algorithms/src/common/graph_view.h"

namespace tavrisk::algorithms {

struct ComponentsResult {
  // Members of each component (order: see the function).
  absl::flat_hash_map<std::size_t, std::vector<NodeId>> components;
  // The component of every node of the view.
  absl::flat_hash_map<NodeId, std::size_t> node_component;
};
using WccResult = ComponentsResult;
using SccResult = ComponentsResult;

// Disjoint sets over dense indices, joined by rank with full path
// compression. `Index` only sets the width of the parent array: a narrower
// one keeps more of it in cache.
template <class Index>
class BasicUnionFind {
 public:
  explicit BasicUnionFind(std::size_t n) : parent_(n), rank_(n, 0) {
    for (std::size_t i = 0; i < n; ++i) parent_[i] = static_cast<Index>(i);
  }
  // The root of i's tree; every index on the walked path ends up pointing at it.
  Index find(Index i) {
    Index root = i;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[i] != root) {
      const Index up = parent_[i];
      parent_[i] = root;
      i = up;
    }
    return root;
  }
  // Joins the trees of a and b; on equal ranks b's root goes under a's.
  // Returns the root of the joined tree.
  Index unite(Index a, Index b) { return unite_roots(find(a), find(b)); }
  // The same for two roots.
  Index unite_roots(Index ra, Index rb) {
    if (ra == rb) return ra;
    if (rank_[ra] < rank_[rb]) {
      parent_[ra] = rb;
      return rb;
    }
    parent_[rb] = ra;
    if (rank_[ra] == rank_[rb]) ++rank_[ra];
    return ra;
  }
  // Starts loading i's parent slot.
  void prefetch(Index i) const { __builtin_prefetch(&parent_[i]); }

 private:
  std::vector<Index> parent_;
  // A rank bounds the height of a tree of at least 2^rank nodes: a byte holds any.
  std::vector<std::uint8_t> rank_;
};
using UnionFind = BasicUnionFind<std::size_t>;

// Edge direction ignored. A component's id is the dense index of its root
// after joining the ends of every edge (sources in index order, each source's
// entries in stored order); members are listed by ascending index.
WccResult weakly_connected_components(const GraphView& view);

// Tarjan's algorithm over the outgoing entries, searches started from each
// unvisited index in ascending order. Ids 0, 1, 2, ... in order of completion,
// so a component is numbered before every component that reaches it; members
// in the order they leave the search stack (the component's root last). The
// search keeps its own stack on the heap, so paths of any length work.
SccResult strongly_connected_components(const GraphView& view);

}  // namespace tavrisk::algorithms

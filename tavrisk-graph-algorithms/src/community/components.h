// Weakly and strongly connected components of a view.
//
// Both read only the view, run on the calling thread and hold no locks.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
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

// Disjoint sets over dense indices, joined by rank with full path compression.
class UnionFind {
 public:
  explicit UnionFind(std::size_t n);
  // The root of i's tree; every index on the walked path ends up pointing at it.
  std::size_t find(std::size_t i);
  // Joins the trees of a and b; on equal ranks b's root goes under a's.
  void unite(std::size_t a, std::size_t b);

 private:
  std::vector<std::size_t> parent_;
  std::vector<std::size_t> rank_;
};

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

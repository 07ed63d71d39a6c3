// The undirected graph of a view oriented by degree, for triangle work.
//
// Nodes are renumbered by rank: ascending raw degree (entries in both
// directions, repeats and self-loops included), ties by index. Each rank r
// keeps only those distinct neighbours of its node (either direction, the
// node itself left out) whose rank is above r, as ranks in ascending order.
// Every triangle {a < b < c} (by rank) then shows up exactly once: c is a
// common member of b's list and of the part of a's list after b. No list is
// longer than about the square root of twice the number of edges, so a hub
// costs its own degree once instead of once per neighbour, and the hubs'
// short lists lie together at the end.
//
// Built once per call (in parallel on request) and read-only afterwards, so
// workers share it without locks. `Index` is the width of the stored ranks:
// 32 bits when the view's node count fits, which halves the memory the
// intersections stream through. Memory: one entry per distinct undirected
// edge (with some room left by parallel edges) plus four words per node,
// and while it is built one index-wide table per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "tavrisk-graph-algorithms/src/common/graph_view.h"
#include "tavrisk-graph-algorithms/src/common/parallel.h"

namespace tavrisk::algorithms {

template <class Index>
class ForwardAdjacency {
 public:
  ForwardAdjacency(const GraphView& view, Execution execution);

  // The ranks above r among the neighbours of rank r's node, ascending.
  std::span<const Index> of(std::size_t r) const { return {members_.data() + start_[r], size_[r]}; }
  // The dense index of the node of rank r.
  std::size_t node_at(std::size_t r) const { return node_at_[r]; }
  // The number of distinct neighbours of rank r's node in either direction,
  // the node itself left out.
  std::size_t degree(std::size_t r) const { return degree_[r]; }

 private:
  std::vector<Index> node_at_;
  // Rank r's list occupies members_[start_[r] .. start_[r] + size_[r]); its
  // room counts its later entries with repeats, which parallel edges leave
  // partly unused.
  std::vector<std::size_t> start_;
  std::vector<Index> size_;
  std::vector<Index> degree_;
  std::vector<Index> members_;
};

extern template class ForwardAdjacency<std::uint32_t>;
extern template class ForwardAdjacency<std::size_t>;

// Runs body.template operator()<Index>() with the narrowest index type that
// holds every index of a view of n nodes.
template <class Body>
decltype(auto) with_index_width(std::size_t n, Body&& body) {
  if (n <= std::numeric_limits<std::uint32_t>::max()) return body.template operator()<std::uint32_t>();
  return body.template operator()<std::size_t>();
}

}  // namespace tavrisk::algorithms

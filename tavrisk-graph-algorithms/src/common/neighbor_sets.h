// Distinct neighbour indices of every node, each list sorted ascending and
// without the node itself: the neighbour sets of the clustering coefficient,
// kept flat so that set intersections are merges of two sorted runs.
//
// Built once per call and owned by it; read-only afterwards, so workers share
// it without locks.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "tavrisk-graph-algorithms/src/common/graph_view.h"
#include "tavrisk-graph-algorithms/src/common/parallel.h"

namespace tavrisk::algorithms {

// Which entries of a node make up its set.
enum class Side { Out, In, Both };

class NeighborSets {
 public:
  NeighborSets(const GraphView& view, Side side, Execution execution);

  std::span<const std::size_t> of(std::size_t i) const { return {members_.data() + start_[i], size_[i]}; }

 private:
  // Node i's set occupies members_[start_[i] .. start_[i] + size_[i]); its
  // room is the number of its entries, of which duplicates leave some unused.
  std::vector<std::size_t> start_;
  std::vector<std::size_t> size_;
  std::vector<std::size_t> members_;
};

// |a ∩ b| for two sorted, duplicate-free runs.
std::size_t intersection_size(std::span<const std::size_t> a, std::span<const std::size_t> b);

}  // namespace tavrisk::algorithms

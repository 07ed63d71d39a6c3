// Minimum spanning tree by Prim's algorithm, edges taken as undirected.
//
// Grows from dense index 0 and spans only the part of the view connected to
// it. Weights are used as they are, negative ones included (1.0 per edge on
// an unweighted view). Reads only the view; no locks.
#pragma once

#include <cstddef>
#include <vector>

#include "tavrisk-graph-algorithms/src/common/graph_view.h"

namespace tavrisk::algorithms {

struct MstEdge {
  NodeId source;  // the end already in the tree, whatever the stored direction
  NodeId target;  // the end the edge brought in
  double weight;
  friend bool operator==(const MstEdge&, const MstEdge&) = default;
};

struct MstResult {
  std::vector<MstEdge> edges;  // in the order they joined the tree
  double total_weight = 0.0;   // their weights added in that order from 0.0
};

MstResult prim_mst(const GraphView& view);

}  // namespace tavrisk::algorithms

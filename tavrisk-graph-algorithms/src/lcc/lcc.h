// Local clustering coefficient of every node, undirected or directed.
//
// Neighbour sets leave the node itself out (self-loops play no part) and
// count parallel edges once. The undirected form counts each node's triangles
// on the degree-oriented graph (ForwardAdjacency), the directed form
// intersects the sorted in- and out-sets. Views of kParallelThreshold nodes or
// more build the sets and the coefficients on the pool; the average is then summed on
// the calling thread in index order, so both paths give the same bits. No locks.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>

#include "tavrisk-graph-algorithms/src/common/graph_view.h"
#include "tavrisk-graph-algorithms/src/common/neighbor_sets.h"
#include "tavrisk-graph-algorithms/src/common/parallel.h"

namespace tavrisk::algorithms {

struct LccResult {
  absl::flat_hash_map<NodeId, double> coefficients;  // one entry per node
  double average_coefficient = 0.0;                  // mean over all nodes, zeros included
};

// Undirected: the share of pairs of a node's neighbours that are joined by an
// edge in either direction.
LccResult local_clustering_coefficient(const GraphView& view);
// With `directed`, Fagiolo's directed coefficient instead, which counts every
// combination of one stored direction per side of each triangle.
LccResult local_clustering_coefficient_directed(const GraphView& view, bool directed);
// The same with the loops chosen by the caller instead of by the view's size.
LccResult local_clustering_coefficient_directed(const GraphView& view, bool directed, Execution execution);

// Node i's directed coefficient from the in-sets and out-sets of all nodes.
double directed_clustering(std::size_t i, const NeighborSets& in, const NeighborSets& out);

}  // namespace tavrisk::algorithms

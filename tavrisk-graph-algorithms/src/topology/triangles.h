// Triangle count of a view with edge directions ignored.
//
// Each set of three distinct nodes pairwise joined by at least one edge (in
// either direction) counts once; self-loops and parallel edges add nothing.
// The count runs on the view's undirected graph oriented by degree
// (ForwardAdjacency): per edge, the later list of one end looked up in a
// marking of the other's. Views of kParallelThreshold nodes or more are
// counted on the pool; a sum of whole numbers, so both paths agree exactly.
// Memory beyond the view: one entry per distinct undirected edge, three words
// per node, and one byte per node for each thread. No locks.
#pragma once

#include <cstddef>

#include "tavrisk-graph-algorithms/src/common/graph_view.h"
#include "tavrisk-graph-algorithms/src/common/parallel.h"

namespace tavrisk::algorithms {

std::size_t count_triangles(const GraphView& view);
// The same with the loops chosen by the caller instead of by the view's size.
std::size_t count_triangles(const GraphView& view, Execution execution);

}  // namespace tavrisk::algorithms

// Maximum flow by Edmonds-Karp: shortest augmenting paths found breadth-first.
//
// Each outgoing entry's weight is its capacity (1.0 on an unweighted view);
// parallel edges add up. Flow moves only along stored directions and back
// along residual reverse arcs. Residual capacities of 1e-9 or less count as
// saturated, so zero, negative and NaN capacities never carry flow. Reads only
// the view; no locks.
#pragma once

#include <optional>

#include "tavrisk-graph-algorithms/src/common/graph_view.h"

namespace tavrisk::algorithms {

// Nothing when the source or the sink is not in the view; 0.0 when they are
// the same node (no flow passes from a node to itself).
std::optional<double> edmonds_karp(const GraphView& view, NodeId source, NodeId sink);

}  // namespace tavrisk::algorithms

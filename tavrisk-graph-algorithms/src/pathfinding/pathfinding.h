// One shortest path between two nodes of a view, following edges in their own
// direction: `bfs` counts edges, `dijkstra` adds up weights.
//
// Both read only the view, allocate by what the search reaches (not by the
// view's size) and stop as soon as the target leaves the queue. No locks.
#pragma once

#include <optional>
#include <vector>

#include "tavrisk-graph-algorithms/src/common/graph_view.h"

namespace tavrisk::algorithms {

struct PathResult {
  std::vector<NodeId> path;  // source first, target last; one id when they are the same node
  NodeId source = 0;
  NodeId target = 0;
  double cost = 0.0;  // bfs: number of edges; dijkstra: sum of the weights along the path
};

// Fewest edges from source to target. Of several such paths, every node's
// predecessor is the node that discovered it first (queue order, then each
// node's outgoing entries in stored order). Nothing when either node is not
// in the view or the target cannot be reached. Searches from both ends at
// once (the reverse side along incoming entries), which finds that same path.
std::optional<PathResult> bfs(const GraphView& view, NodeId source, NodeId target);

// Least total weight from source to target (weight 1.0 per entry on an
// unweighted view). Negative weights are never used; NaN and +infinity never
// improve a distance, so they are never used either. A distance improves only
// when strictly smaller. Nothing when either node is not in the view or the
// target cannot be reached.
std::optional<PathResult> dijkstra(const GraphView& view, NodeId source, NodeId target);

}  // namespace tavrisk::algorithms

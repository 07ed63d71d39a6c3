// PageRank by power iteration over a view's incoming lists.
//
// Reads only the view; views of kParallelThreshold nodes or more run each
// iteration on the data-parallel pool. Every per-node score is computed by the
// same operations in the same order on both paths; only the two sums of an
// iteration (dangling total, total change) are grouped by sub-range there, so
// they may differ in their last bits. No locks.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <vector>

#include "tavrisk-graph-algorithms/src/common/graph_view.h"
#include "tavrisk-graph-algorithms/src/common/parallel.h"
#include "tavrisk-graph-algorithms/src/common/stop.h"

namespace tavrisk::algorithms {

struct PageRankConfig {
  double damping = 0.85;         // taken as given, no range check
  std::size_t iterations = 20;   // the most iterations run
  double tolerance = 1e-6;       // stop once an iteration's total change is strictly below this
  bool dangling_redistribution = true;  // spread the rank of nodes without outgoing entries over all nodes
};

// Score per node id, one entry per node of the view.
absl::flat_hash_map<NodeId, double> page_rank(const GraphView& view, const PageRankConfig& config);
// The same with the loops chosen by the caller instead of by the view's size.
absl::flat_hash_map<NodeId, double> page_rank(const GraphView& view, const PageRankConfig& config,
                                              Execution execution);
// The same, asking `stop` before every iteration; a true answer ends the run
// with the ranks of the iterations done so far.
absl::flat_hash_map<NodeId, double> page_rank(const GraphView& view, const PageRankConfig& config,
                                              Execution execution, const StopRequest& stop);
// The same scores by dense index of the view (view.index_to_node[i] has
// score i), for a caller that walks them without a map.
std::vector<double> page_rank_by_index(const GraphView& view, const PageRankConfig& config, Execution execution,
                                       const StopRequest& stop);

}  // namespace tavrisk::algorithms

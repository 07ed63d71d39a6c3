// Community detection by synchronous label propagation.
//
// Every node starts with its own id as label; in each iteration every node
// takes the label most frequent among its neighbour entries (outgoing, then
// incoming, each entry counting once), the smallest such label on a tie,
// judged on the previous iteration's labels only. Deterministic: the result
// depends neither on hash order nor on the number of worker threads. Only
// the nodes next to a node that changed in the last iteration are computed
// again. Views of kParallelThreshold nodes or more compute on the pool each
// iteration that follows one with at least that many changes. No locks.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>

#include "tavrisk-graph-algorithms/src/common/graph_view.h"
#include "tavrisk-graph-algorithms/src/common/parallel.h"
#include "tavrisk-graph-algorithms/src/common/stop.h"

namespace tavrisk::algorithms {

struct CdlpConfig {
  std::size_t max_iterations = 100;
};

struct CdlpResult {
  absl::flat_hash_map<NodeId, std::uint64_t> labels;  // final label of every node
  std::size_t iterations = 0;  // iterations run, the last (possibly unchanged) one included
};

CdlpResult cdlp(const GraphView& view, const CdlpConfig& config);
// The same with the loops chosen by the caller instead of by the view's size.
CdlpResult cdlp(const GraphView& view, const CdlpConfig& config, Execution execution);
// The same, asking `stop` before every iteration; a true answer ends the run
// with the labels of the iterations done so far.
CdlpResult cdlp(const GraphView& view, const CdlpConfig& config, Execution execution, const StopRequest& stop);

}  // namespace tavrisk::algorithms

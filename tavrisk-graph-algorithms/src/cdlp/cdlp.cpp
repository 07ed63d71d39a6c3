#include "tavrisk-graph-algorithms/src/cdlp/cdlp.h"

#include <algorithm>
#include <vector>

namespace tavrisk::algorithms {
namespace {

constexpr std::size_t kGrain = 256;

// The label u takes next, from the current labels of its entries; `scratch`
// is reused between nodes. Sorting the labels and taking the first longest
// run is the count table's answer: the most frequent label, the smallest of
// equally frequent ones.
std::uint64_t next_label(const GraphView& view, const std::vector<std::uint64_t>& current, std::size_t u,
                         std::vector<std::uint64_t>& scratch) {
  scratch.clear();
  for (std::size_t w : view.out_neighbors(u)) scratch.push_back(current[w]);
  for (std::size_t w : view.in_neighbors(u)) scratch.push_back(current[w]);
  if (scratch.empty()) return current[u];
  std::sort(scratch.begin(), scratch.end());
  std::uint64_t best = scratch[0];
  std::size_t best_count = 0;
  for (std::size_t i = 0; i < scratch.size();) {
    std::size_t j = i + 1;
    while (j < scratch.size() && scratch[j] == scratch[i]) ++j;
    if (j - i > best_count) {
      best_count = j - i;
      best = scratch[i];
    }
    i = j;
  }
  return best;
}

}  // namespace

CdlpResult cdlp(const GraphView& view, const CdlpConfig& config) {
  return cdlp(view, config, choose_execution(view.node_count));
}

CdlpResult cdlp(const GraphView& view, const CdlpConfig& config, Execution execution) {
  return cdlp(view, config, execution, StopRequest());
}

CdlpResult cdlp(const GraphView& view, const CdlpConfig& config, Execution execution, const StopRequest& stop) {
  const std::size_t n = view.node_count;
  CdlpResult result;
  if (n == 0) return result;
  std::vector<std::uint64_t> current(view.index_to_node.begin(), view.index_to_node.end());
  std::vector<std::uint64_t> next(n);
  // Per-node "unchanged" flags, one byte each so that workers never share a word.
  std::vector<std::uint8_t> unchanged(n);

  auto step = [&](std::size_t begin, std::size_t end) {
    std::vector<std::uint64_t> scratch;
    for (std::size_t u = begin; u < end; ++u) {
      next[u] = next_label(view, current, u, scratch);
      unchanged[u] = next[u] == current[u];
    }
  };
  while (result.iterations < config.max_iterations) {
    if (stop && stop()) break;
    ++result.iterations;
    if (execution == Execution::Parallel) {
      parallel_ranges(n, kGrain, step);
    } else {
      step(0, n);
    }
    current.swap(next);
    if (std::all_of(unchanged.begin(), unchanged.end(), [](std::uint8_t f) { return f != 0; })) break;
  }

  result.labels.reserve(n);
  for (std::size_t i = 0; i < n; ++i) result.labels.emplace(view.index_to_node[i], current[i]);
  return result;
}

}  // namespace tavrisk::algorithms

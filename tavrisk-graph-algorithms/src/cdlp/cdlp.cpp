#include "tavrisk-graph-algorithms/src/cdlp/cdlp.h"

#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <numeric>
#include <vector>

namespace tavrisk::algorithms {
namespace {

constexpr std::size_t kGrain = 256;

// The label u takes next, from the current labels of its entries: the most
// frequent one, the smallest of equally frequent ones. Labels are ranks
// (ascending node id), so "smallest" compares as the ids do. `count` is the
// caller's table of zeros, one slot per label, and is left all zeros. Counts
// only grow, so the label that first reaches the final largest count and
// every later one that reaches it are exactly the candidates, and the
// running minimum among them is the answer.
template <class Index>
Index next_label(const GraphView& view, const Index* current, std::size_t u, Index* count) {
  Index best = current[u];
  Index best_count = 0;
  auto vote = [&](std::size_t w) {
    const Index label = current[w];
    const Index c = ++count[label];
    if (c > best_count || (c == best_count && label < best)) {
      best = label;
      best_count = c;
    }
  };
  for (std::size_t w : view.out_neighbors(u)) vote(w);
  for (std::size_t w : view.in_neighbors(u)) vote(w);
  for (std::size_t w : view.out_neighbors(u)) count[current[w]] = 0;
  for (std::size_t w : view.in_neighbors(u)) count[current[w]] = 0;
  return best;
}

// Iterations work on ranks instead of ids: rank r is the r-th smallest node
// id of the view, so ranks compare as ids do and fit `Index`. In a view laid
// out by the database the indices already are the ranks.
template <class Index>
CdlpResult propagate(const GraphView& view, const CdlpConfig& config, Execution execution, const StopRequest& stop) {
  const std::size_t n = view.node_count;
  CdlpResult result;
  std::vector<std::size_t> by_id;  // empty when index order is id order
  if (!std::is_sorted(view.index_to_node.begin(), view.index_to_node.end())) {
    by_id.resize(n);
    std::iota(by_id.begin(), by_id.end(), std::size_t{0});
    std::sort(by_id.begin(), by_id.end(),
              [&](std::size_t a, std::size_t b) { return view.index_to_node[a] < view.index_to_node[b]; });
  }
  std::vector<Index> current(n);
  if (by_id.empty()) {
    std::iota(current.begin(), current.end(), Index{0});
  } else {
    for (std::size_t r = 0; r < n; ++r) current[by_id[r]] = static_cast<Index>(r);
  }

  // A node's next label depends only on its neighbours' labels, so a node
  // none of whose neighbours changed in the last iteration takes the label
  // it took then, which it holds: it is unchanged and is not computed again.
  // `dirty` marks the nodes to compute (all of them in the first iteration);
  // a node that changes writes its new label to `next` and marks itself in
  // `changed`, and only after the whole iteration are the new labels taken
  // over and the changed nodes' neighbours marked, so every node of an
  // iteration reads the labels of the one before.
  std::vector<Index> next(n);
  std::vector<std::uint8_t> dirty(n, 1);
  std::vector<std::uint8_t> changed(n, 0);
  tbb::enumerable_thread_specific<std::vector<Index>> counts([n] { return std::vector<Index>(n, 0); });

  auto compute = [&](std::size_t begin, std::size_t end) {
    Index* const count = counts.local().data();
    std::size_t changes = 0;
    for (std::size_t u = begin; u < end; ++u) {
      if (dirty[u] == 0) continue;
      dirty[u] = 0;
      const Index label = next_label(view, current.data(), u, count);
      if (label != current[u]) {
        next[u] = label;
        changed[u] = 1;
        ++changes;
      }
    }
    return changes;
  };
  // Neighbours of changed nodes in other ranges are marked by other
  // threads too; every store writes the same 1.
  auto take_over = [&](std::size_t begin, std::size_t end) {
    auto mark = [&](std::size_t w) { std::atomic_ref<std::uint8_t>(dirty[w]).store(1, std::memory_order_relaxed); };
    for (std::size_t u = begin; u < end; ++u) {
      if (changed[u] == 0) continue;
      changed[u] = 0;
      current[u] = next[u];
      for (std::size_t w : view.out_neighbors(u)) mark(w);
      for (std::size_t w : view.in_neighbors(u)) mark(w);
    }
  };

  // Synchronous propagation often ends in a few nodes swapping labels back
  // and forth until the last iteration: an iteration after one with few
  // changes runs on the calling thread, as waking the pool would cost more
  // than its work.
  std::size_t frontier = n;  // the nodes changed in the last iteration; at first every node counts
  while (result.iterations < config.max_iterations) {
    if (stop && stop()) break;
    ++result.iterations;
    std::size_t changes = 0;
    if (execution == Execution::Parallel && frontier >= kParallelThreshold) {
      changes = parallel_sum<std::size_t>(n, kGrain, compute);
      if (changes != 0) parallel_ranges(n, kGrain, take_over);
    } else {
      changes = compute(0, n);
      if (changes != 0) take_over(0, n);
    }
    if (changes == 0) break;
    frontier = changes;
  }

  result.labels.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t label_index = by_id.empty() ? current[i] : by_id[current[i]];
    result.labels.emplace(view.index_to_node[i], view.index_to_node[label_index]);
  }
  return result;
}

}  // namespace

CdlpResult cdlp(const GraphView& view, const CdlpConfig& config) {
  return cdlp(view, config, choose_execution(view.node_count));
}

CdlpResult cdlp(const GraphView& view, const CdlpConfig& config, Execution execution) {
  return cdlp(view, config, execution, StopRequest());
}

CdlpResult cdlp(const GraphView& view, const CdlpConfig& config, Execution execution, const StopRequest& stop) {
  if (view.node_count == 0) return {};
  // One width for labels and counts: a count never exceeds a node's entries.
  const std::size_t entries = view.out_targets.size() + view.in_sources.size();
  if (std::max(view.node_count, entries) <= std::numeric_limits<std::uint32_t>::max()) {
    return propagate<std::uint32_t>(view, config, execution, stop);
  }
  return propagate<std::size_t>(view, config, execution, stop);
}

}  // namespace tavrisk::algorithms

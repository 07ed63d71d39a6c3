/*
 * Repeatedly replaces a vector of scores, indexed densely, with one derived from the scores before
 * it. The map-returning overloads pass their arguments down a chain to page_rank_by_index, which
 * does the work, and node ids are attached only to its finished vector. Each iteration reads
 * `rank`, fills `share` from it, writes `next`, then swaps the two. The shares and the dangling
 * sum must both be ready before the first update of an iteration.
 */
#include "tavrisk-graph-algorithms/src/pagerank/pagerank.h"

#include <cmath>
#include <vector>

namespace tavrisk::algorithms {
namespace {

constexpr std::size_t kGrain = 1024;

}  // namespace

absl::flat_hash_map<NodeId, double> page_rank(const GraphView& view, const PageRankConfig& config) {
  return page_rank(view, config, choose_execution(view.node_count));
}

absl::flat_hash_map<NodeId, double> page_rank(const GraphView& view, const PageRankConfig& config,
                                              Execution execution) {
  return page_rank(view, config, execution, StopRequest());
}

absl::flat_hash_map<NodeId, double> page_rank(const GraphView& view, const PageRankConfig& config,
                                              Execution execution, const StopRequest& stop) {
  const std::vector<double> rank = page_rank_by_index(view, config, execution, stop);
  absl::flat_hash_map<NodeId, double> scores;
  scores.reserve(rank.size());
  for (std::size_t i = 0; i < rank.size(); ++i) scores.emplace(view.index_to_node[i], rank[i]);
  return scores;
}

std::vector<double> page_rank_by_index(const GraphView& view, const PageRankConfig& config, Execution execution,
                                       const StopRequest& stop) {
  const std::size_t n = view.node_count;
  if (n == 0) return {};

  const double nd = static_cast<double>(n);
  const double d = config.damping;
  const double teleport = (1.0 - d) / nd;
  std::vector<double> rank(n, 1.0 / nd);
  std::vector<double> next(n, 0.0);
  // share[j] = rank[j] / out-degree(j), divided once per source instead of
  // once per entry: the same bits. A source listed in an incoming list always
  // has an outgoing entry, so the shares of nodes without one are never read.
  std::vector<double> share(n, 0.0);
  std::vector<double> degree(n);
  for (std::size_t j = 0; j < n; ++j) degree[j] = static_cast<double>(view.out_degree(j));

  const std::size_t* in_offsets = view.in_offsets.data();
  const std::size_t* in_sources = view.in_sources.data();
  // Writes only slot k of `next` and reads only `share` and `rank`, so ranges can run
  // concurrently. With damping 0.85 and the single edge 0 -> 1, both ranks start at 0.5 and s is
  // 0.5 / 2 = 0.25: node 0 gets 0.25 * 0.85 + 0.075 = 0.2875, node 1 gets 0.75 * 0.85 + 0.075 =
  // 0.7125, and the change totals 0.425.
  auto update = [&](std::size_t k, double s) {
    double a = 0.0;
    for (std::size_t p = in_offsets[k]; p < in_offsets[k + 1]; ++p) a += share[in_sources[p]];
    next[k] = (a + s) * d + teleport;
    return std::fabs(next[k] - rank[k]);
  };
  auto dangling_in = [&](std::size_t begin, std::size_t end) {
    double sum = 0.0;
    for (std::size_t j = begin; j < end; ++j) {
      if (view.out_offsets[j] == view.out_offsets[j + 1]) sum += rank[j];
    }
    return sum;
  };
  auto fill_shares = [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) {
      if (degree[j] != 0.0) share[j] = rank[j] / degree[j];
    }
  };

  for (std::size_t iteration = 1; iteration <= config.iterations; ++iteration) {
    // Stopping before the first iteration returns the uniform 1/n start, as does an iteration
    // limit of 0.
    if (stop && stop()) break;
    double s = 0.0;
    double change = 0.0;
    if (execution == Execution::Parallel) {
      parallel_ranges(n, kGrain, fill_shares);
      // Without redistribution s stays 0, and the rank held by dangling nodes drops out of the
      // total.
      if (config.dangling_redistribution) s = parallel_sum<double>(n, kGrain, dangling_in) / nd;
      change = parallel_sum<double>(n, kGrain, [&](std::size_t begin, std::size_t end) {
        double c = 0.0;
        for (std::size_t k = begin; k < end; ++k) c += update(k, s);
        return c;
      });
    } else {
      fill_shares(0, n);
      if (config.dangling_redistribution) s = dangling_in(0, n) / nd;
      for (std::size_t k = 0; k < n; ++k) change += update(k, s);
    }
    // Swapped before the tolerance test so that the return value is the newest iteration; the old
    // scores left in `next` are all overwritten by the following one.
    rank.swap(next);
    // A NaN change or a tolerance of 0 never passes this test, so the run then goes on to the
    // iteration limit unless stopped.
    if (change < config.tolerance) break;
  }
  return rank;
}

}  // namespace tavrisk::algorithms

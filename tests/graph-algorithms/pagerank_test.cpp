/*
 * Checks page_rank against scores worked out by hand and against reference, a plain sequential
 * form of the same iteration. Most comparisons are exact, so the order of the floating-point
 * operations is part of what is tested, not just the formula. A small difference is allowed where
 * the parallel path adds up values over all nodes. by_index puts the scores, keyed by node id,
 * into index order for these comparisons.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "random_views.h"
#include "tavrisk-graph-algorithms/src/pagerank/pagerank.h"
#include "test_views.h"

namespace tavrisk::algorithms {
namespace {

using testing::id_of;
using testing::make_view;
using testing::random_view;

// The iteration written out literally: per-entry division, ascending sums.
std::vector<double> reference(const GraphView& v, const PageRankConfig& c) {
  const std::size_t n = v.node_count;
  const double nd = static_cast<double>(n);
  std::vector<double> rank(n, 1.0 / nd), next(n, 0.0);
  const double t = (1.0 - c.damping) / nd;
  for (std::size_t it = 1; it <= c.iterations; ++it) {
    // Share of the rank held by nodes without outgoing entries, given equally to every node; it
    // stays 0 when redistribution is off.
    double s = 0.0;
    if (c.dangling_redistribution) {
      for (std::size_t j = 0; j < n; ++j) {
        if (v.out_degree(j) == 0) s += rank[j];
      }
      s /= nd;
    }
    for (std::size_t k = 0; k < n; ++k) {
      double a = 0.0;
      for (std::size_t j : v.in_neighbors(k)) {
        if (v.out_degree(j) != 0) a += rank[j] / static_cast<double>(v.out_degree(j));
      }
      // Keep this grouping: a * d + s * d + t is equal on paper but may round differently and
      // break the exact comparisons.
      next[k] = (a + s) * c.damping + t;
    }
    double change = 0.0;
    for (std::size_t k = 0; k < n; ++k) change += std::fabs(next[k] - rank[k]);
    rank = next;
    // The test is strict and follows the update, so the last iteration's ranks are kept, and a
    // tolerance of 0 or less never stops the loop early, even when nothing changes.
    if (change < c.tolerance) break;
  }
  return rank;
}

std::vector<double> by_index(const GraphView& v, const absl::flat_hash_map<NodeId, double>& scores) {
  // With the lookups below, this catches both missing and surplus scores.
  EXPECT_EQ(scores.size(), v.node_count);
  std::vector<double> out;
  for (NodeId id : v.index_to_node) out.push_back(scores.at(id));
  return out;
}

TEST(PageRankTest, EmptyViewAndZeroIterations) {
  EXPECT_TRUE(page_rank(GraphView{}, PageRankConfig{}).empty());
  const GraphView v = make_view(4, {{0, 1}, {1, 2}});
  for (double score : by_index(v, page_rank(v, {0.85, 0, 1e-6, true}))) EXPECT_EQ(score, 0.25);
}

TEST(PageRankTest, SingleNodeScoresExactlyOne) {
  const GraphView v = make_view(1, {});
  // The node is dangling and gets its whole rank back: (0 + 1) * 0.85 + (1 - 0.85), which comes to
  // 1 without a rounding error.
  EXPECT_EQ(page_rank(v, {0.85, 20, 1e-6, true}).at(id_of(0)), 1.0);
}

TEST(PageRankTest, WithoutRedistributionDanglingRankLeaks) {
  const GraphView v = make_view(3, {{0, 1}, {1, 2}});
  double sum = 0.0;
  for (double s : by_index(v, page_rank(v, {0.85, 20, 0.0, false}))) sum += s;
  // Node 2 passes nothing on, so the first iteration alone loses 0.85 / 3 and the sum falls to
  // about 0.717.
  EXPECT_LT(sum, 0.99);
  sum = 0.0;
  for (double s : by_index(v, page_rank(v, {0.85, 20, 0.0, true}))) sum += s;
  EXPECT_NEAR(sum, 1.0, 1e-12);
}

TEST(PageRankTest, NodeWithoutIncomingEntriesGetsTeleportAndDanglingShare) {
  // 0 -> 1, 1 dangling: after one iteration 0 scores (s * d) + t, s = rank[1] / 2.
  const GraphView v = make_view(2, {{0, 1}});
  const double d = 0.85;
  const auto scores = by_index(v, page_rank(v, {d, 1, 0.0, true}));
  // Written in the order of operations the iteration uses, since equality is exact. The scores are
  // about 0.2875 and 0.7125, which add up to 1.
  EXPECT_EQ(scores[0], (0.0 + 0.5 / 2.0) * d + (1.0 - d) / 2.0);
  EXPECT_EQ(scores[1], (0.5 + 0.5 / 2.0) * d + (1.0 - d) / 2.0);
}

TEST(PageRankTest, ParallelEdgesAndSelfLoopsCountInBothLists) {
  // 0 has out-degree 3 (two to 1, one to itself).
  const GraphView v = make_view(2, {{0, 1}, {0, 1}, {0, 0}, {1, 0}});
  const auto scores = by_index(v, page_rank(v, {0.85, 1, 0.0, true}));
  // Each parallel edge adds its own 0.5 / 3. Both nodes have outgoing edges, so there is no
  // dangling share.
  EXPECT_EQ(scores[1], (0.0 + 0.5 / 3 + 0.5 / 3) * 0.85 + 0.15 / 2);
}

TEST(PageRankTest, MatchesTheLiteralIterationBitForBit) {
  struct Case {
    PageRankConfig config;
    std::size_t n;
  };
  // Unusual settings are taken as they are: the negative tolerance never stops the run, damping
  // 1.3 makes the teleport term negative (-0.3 / 40), and damping 0 gives every node 1 / n.
  const std::vector<Case> cases = {
      {{0.85, 20, 1e-6, true}, 50},  {{0.85, 100, 0.0, true}, 200}, {{0.5, 7, -1.0, false}, 30},
      {{1.3, 10, 1e-3, true}, 40},   {{0.0, 3, 0.0, true}, 10},     {{0.85, 1000, 1e-12, false}, 500},
  };
  for (const Case& c : cases) {
    const GraphView v = random_view(c.n, c.n * 3, c.n);
    EXPECT_EQ(by_index(v, page_rank(v, c.config, Execution::Sequential)), reference(v, c.config));
  }
}

TEST(PageRankTest, ParallelPathAgreesWithSequential) {
  const GraphView v = random_view(3000, 12000, 11);
  // Without redistribution and without early stop only the per-node formula
  // counts, and it is the same operations on both paths.
  const PageRankConfig exact{0.85, 30, 0.0, false};
  EXPECT_EQ(by_index(v, page_rank(v, exact, Execution::Parallel)),
            by_index(v, page_rank(v, exact, Execution::Sequential)));
  // With them, the two sums may differ in their last bits.
  const PageRankConfig usual{0.85, 50, 1e-9, true};
  const auto par = by_index(v, page_rank(v, usual, Execution::Parallel));
  const auto seq = by_index(v, page_rank(v, usual, Execution::Sequential));
  for (std::size_t i = 0; i < par.size(); ++i) EXPECT_NEAR(par[i], seq[i], 1e-15);
  // The size threshold picks the pool at exactly 1000 nodes.
  EXPECT_EQ(choose_execution(999), Execution::Sequential);
  EXPECT_EQ(choose_execution(1000), Execution::Parallel);
}

TEST(PageRankTest, StopRequestEndsTheRunBetweenIterations) {
  const GraphView v = random_view(1200, 5000, 5);
  for (Execution execution : {Execution::Sequential, Execution::Parallel}) {
    // Asked before every iteration: answering true on the fourth question
    // leaves the ranks of three iterations.
    int asked = 0;
    const StopRequest stop = [&] { return ++asked > 3; };
    // Tolerance 0 keeps both runs from converging early, so only the stop request can end this one
    // after three iterations.
    const PageRankConfig many{0.85, 1000, 0.0, true};
    const PageRankConfig three{0.85, 3, 0.0, true};
    EXPECT_EQ(by_index(v, page_rank(v, many, execution, stop)), by_index(v, page_rank(v, three, execution)));
    // The run must not ask again once it was told to stop.
    EXPECT_EQ(asked, 4);
  }
}

}  // namespace
}  // namespace tavrisk::algorithms

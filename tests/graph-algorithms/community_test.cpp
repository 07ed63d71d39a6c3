#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <random>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "random_views.h"
#include "tavrisk-graph-algorithms/src/cdlp/cdlp.h"
#include "tavrisk-graph-algorithms/src/common/intersect.h"
#include "tavrisk-graph-algorithms/src/lcc/lcc.h"
#include "tavrisk-graph-algorithms/src/topology/triangles.h"
#include "test_views.h"

namespace tavrisk::algorithms {
namespace {

using testing::id_of;
using testing::make_view;
using testing::random_view;
using testing::TestEdge;

template <class Map>
auto by_index(const GraphView& v, const Map& m) {
  std::vector<typename Map::mapped_type> out;
  for (NodeId id : v.index_to_node) out.push_back(m.at(id));
  return out;
}

TEST(CdlpTest, SmallCases) {
  EXPECT_TRUE(cdlp(GraphView{}, {10}).labels.empty());
  EXPECT_EQ(cdlp(GraphView{}, {10}).iterations, 0u);

  const GraphView pair = make_view(3, {{0, 1}});
  EXPECT_EQ(cdlp(pair, {0}).iterations, 0u);
  EXPECT_EQ(by_index(pair, cdlp(pair, {0}).labels), (std::vector<NodeId>{id_of(0), id_of(1), id_of(2)}));
  // Two joined nodes swap labels every iteration and never settle; the
  // isolated node keeps its own.
  const CdlpResult odd = cdlp(pair, {5});
  EXPECT_EQ(odd.iterations, 5u);
  EXPECT_EQ(by_index(pair, odd.labels), (std::vector<NodeId>{id_of(1), id_of(0), id_of(2)}));
  EXPECT_EQ(by_index(pair, cdlp(pair, {6}).labels), (std::vector<NodeId>{id_of(0), id_of(1), id_of(2)}));

  // Triangle of ids 3, 5, 9: three iterations, all labelled 3.
  const GraphView tri = make_view(3, {{0, 1}, {2, 1}, {0, 2}}, false, std::vector<NodeId>{3, 5, 9});
  const CdlpResult t = cdlp(tri, {100});
  EXPECT_EQ(t.iterations, 3u);
  EXPECT_EQ(by_index(tri, t.labels), (std::vector<NodeId>{3, 3, 3}));

  // A self-loop gives the node's own label two votes against one.
  const GraphView loop = make_view(2, {{0, 0}, {0, 1}}, false, std::vector<NodeId>{7, 2});
  EXPECT_EQ(cdlp(loop, {1}).labels.at(7), 7u);
}

struct ClusteringCase {
  const char* name;
  std::size_t n;
  std::vector<TestEdge> edges;
  std::vector<double> undirected;
  std::vector<double> directed;
  std::size_t triangles;
};

TEST(ClusteringTest, SmallCases) {
  const std::vector<ClusteringCase> cases = {
      {"3-cycle", 3, {{0, 1}, {1, 2}, {2, 0}}, {1, 1, 1}, {0.5, 0.5, 0.5}, 1},
      {"bidirected triangle", 3, {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 0}, {0, 2}}, {1, 1, 1}, {1, 1, 1}, 1},
      {"star", 4, {{0, 1}, {0, 2}, {3, 0}}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
      {"two nodes both ways", 2, {{0, 1}, {1, 0}}, {0, 0}, {0, 0}, 0},
      {"self-loops and parallel edges change nothing", 3,
       {{0, 1}, {0, 1}, {1, 2}, {2, 0}, {0, 0}, {2, 2}}, {1, 1, 1}, {0.5, 0.5, 0.5}, 1},
      {"square with one diagonal", 4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {0, 2}},
       {2.0 / 3, 1, 2.0 / 3, 1}, {1.0 / 3, 0.5, 1.0 / 3, 0.5}, 2},
  };
  for (const ClusteringCase& c : cases) {
    SCOPED_TRACE(c.name);
    const GraphView v = make_view(c.n, c.edges);
    const LccResult u = local_clustering_coefficient(v);
    EXPECT_EQ(by_index(v, u.coefficients), c.undirected);
    double sum = 0;
    for (double x : c.undirected) sum += x;
    EXPECT_DOUBLE_EQ(u.average_coefficient, sum / static_cast<double>(c.n));
    EXPECT_EQ(by_index(v, local_clustering_coefficient_directed(v, true).coefficients), c.directed);
    EXPECT_EQ(count_triangles(v), c.triangles);
  }
  const LccResult empty = local_clustering_coefficient(GraphView{});
  EXPECT_TRUE(empty.coefficients.empty());
  EXPECT_EQ(empty.average_coefficient, 0.0);
  EXPECT_EQ(count_triangles(GraphView{}), 0u);
}

TEST(IntersectTest, MergeAndGallopAgreeWithTheSetIntersection) {
  // Length ratios below, at and far past the one where the shorter run
  // gallops through the longer, from either side.
  std::mt19937_64 rng(9);
  for (auto [short_len, long_len, range] :
       std::initializer_list<std::tuple<std::size_t, std::size_t, std::uint32_t>>{
           {0, 10, 20}, {1, 1, 2}, {5, 40, 60}, {3, 96, 200}, {4, 1000, 1200}, {7, 5000, 100000}, {50, 60, 80}}) {
    for (int round = 0; round < 20; ++round) {
      auto draw = [&](std::size_t len) {
        std::vector<std::uint32_t> v;
        for (std::size_t i = 0; i < len; ++i) v.push_back(static_cast<std::uint32_t>(rng() % range));
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v;
      };
      const std::vector<std::uint32_t> b = draw(long_len);
      std::vector<std::uint32_t> a = draw(short_len);
      if (round % 2 == 1) {
        // Every member also in the long run, neighbours there too: each
        // search starts right on its match.
        a.clear();
        for (std::size_t i = 0; i < b.size() && a.size() < short_len; i += 1 + round % 3) a.push_back(b[i]);
      }
      std::vector<std::uint32_t> want;
      std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(want));
      for (bool swapped : {false, true}) {
        const std::vector<std::uint32_t>& x = swapped ? b : a;
        const std::vector<std::uint32_t>& y = swapped ? a : b;
        std::vector<std::uint32_t> got;
        for_each_common(std::span<const std::uint32_t>(x), std::span<const std::uint32_t>(y),
                        [&](std::size_t i) { got.push_back(x[i]); });
        EXPECT_EQ(got, want);
        EXPECT_EQ(intersection_size(std::span<const std::uint32_t>(x), std::span<const std::uint32_t>(y)),
                  want.size());
      }
    }
  }
}

// Edges whose ends are drawn with weight (rank + 1)^-1, the ranks scattered
// over the indices: a few hubs joined to much of the graph, as the degree
// ordering of the triangle work meets them; self-loops and parallel edges too.
std::vector<TestEdge> hub_edges(std::size_t n, std::size_t m, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::size_t> node_of_rank(n);
  for (std::size_t i = 0; i < n; ++i) node_of_rank[i] = i;
  std::shuffle(node_of_rank.begin(), node_of_rank.end(), rng);
  std::vector<double> weight(n);
  for (std::size_t r = 0; r < n; ++r) weight[r] = 1.0 / static_cast<double>(r + 1);
  std::discrete_distribution<std::size_t> pick(weight.begin(), weight.end());
  std::vector<TestEdge> edges;
  for (std::size_t k = 0; k < m; ++k) {
    const std::size_t a = node_of_rank[pick(rng)];
    edges.push_back({a, rng() % 16 == 0 ? a : node_of_rank[pick(rng)]});
    if (rng() % 8 == 0) edges.push_back({edges.back().to, edges.back().from});
  }
  return edges;
}

TEST(ClusteringTest, MatchesEveryTripleOnSortedAndUnsortedLists) {
  // Against a count over every triple of a joined-or-not table. The same
  // edges listed in their drawn order (outgoing lists unsorted) and sorted
  // (as the database lays a view out) take the two ways of gathering a node's
  // neighbours. With a `core`, its first nodes are also joined pairwise: a
  // clique whose members' later lists are long beside those of the sparse
  // nodes joined to it, so that the long ones are searched by galloping.
  struct Case {
    std::size_t n, m;
    std::uint64_t seed;
    std::size_t core = 0;
  } cases[] = {{5, 8, 1}, {40, 150, 2}, {120, 1500, 3}, {300, 2400, 4}, {200, 30, 5}, {400, 600, 6, 80}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    std::vector<TestEdge> edges = hub_edges(c.n, c.m, c.seed);
    for (std::size_t a = 0; a < c.core; ++a) {
      for (std::size_t b = a + 1; b < c.core; ++b) edges.push_back({a, b});
    }
    std::vector<std::vector<char>> joined(c.n, std::vector<char>(c.n, 0));
    for (const TestEdge& e : edges) {
      if (e.from != e.to) joined[e.from][e.to] = joined[e.to][e.from] = 1;
    }
    std::size_t triangles = 0;
    std::vector<std::size_t> at(c.n, 0), degree(c.n, 0);
    for (std::size_t a = 0; a < c.n; ++a) {
      for (std::size_t b = 0; b < c.n; ++b) degree[a] += joined[a][b];
      for (std::size_t b = a + 1; b < c.n; ++b) {
        for (std::size_t x = b + 1; x < c.n && joined[a][b]; ++x) {
          if (!joined[a][x] || !joined[b][x]) continue;
          ++triangles;
          ++at[a], ++at[b], ++at[x];
        }
      }
    }
    std::vector<double> want(c.n, 0.0);
    for (std::size_t i = 0; i < c.n; ++i) {
      if (degree[i] >= 2) want[i] = static_cast<double>(at[i]) / static_cast<double>(degree[i] * (degree[i] - 1) / 2);
    }
    EXPECT_GT(triangles, 0u);  // every case's seed draws some

    const GraphView drawn = make_view(c.n, edges);
    std::sort(edges.begin(), edges.end(), [](const TestEdge& x, const TestEdge& y) {
      return std::pair(x.from, x.to) < std::pair(y.from, y.to);
    });
    const GraphView sorted = make_view(c.n, edges);
    for (const GraphView* v : {&drawn, &sorted}) {
      for (Execution execution : {Execution::Sequential, Execution::Parallel}) {
        EXPECT_EQ(count_triangles(*v, execution), triangles);
        EXPECT_EQ(by_index(*v, local_clustering_coefficient_directed(*v, false, execution).coefficients), want);
      }
    }
  }
}

// Label propagation as the rule states it: every node, every iteration, a
// count table of its entries' labels, the most frequent and smallest label.
std::pair<std::vector<NodeId>, std::size_t> cdlp_by_the_rule(const GraphView& v, std::size_t max_iterations) {
  std::vector<NodeId> current = v.index_to_node;
  std::size_t iterations = 0;
  while (iterations < max_iterations) {
    ++iterations;
    std::vector<NodeId> next = current;
    for (std::size_t u = 0; u < v.node_count; ++u) {
      std::map<NodeId, std::size_t> count;
      for (std::size_t w : v.out_neighbors(u)) ++count[current[w]];
      for (std::size_t w : v.in_neighbors(u)) ++count[current[w]];
      std::size_t best = 0;
      for (const auto& [label, c] : count) {
        if (c > best) best = c, next[u] = label;
      }
    }
    const bool settled = next == current;
    current = std::move(next);
    if (settled) break;
  }
  return {current, iterations};
}

TEST(CdlpTest, MatchesTheRuleIterationByIteration) {
  // Hubs (whose neighbours keep changing around them), pairs that swap
  // labels for good, isolated nodes; ids in shuffled order, so index order
  // is not id order. Enough nodes for the pool.
  const std::size_t n = 1500;
  std::vector<TestEdge> edges = hub_edges(n - 40, 6000, 11);
  for (std::size_t k = n - 40; k + 1 < n - 10; k += 2) edges.push_back({k, k + 1});
  std::vector<NodeId> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = 7 + 3 * i;
  std::shuffle(ids.begin(), ids.end(), std::mt19937_64(5));
  for (const std::vector<NodeId>& order : {ids, std::vector<NodeId>()}) {
    const GraphView v = order.empty() ? make_view(n, edges) : make_view(n, edges, false, order);
    for (std::size_t max_iterations : {1, 2, 3, 4, 7, 30, 31}) {
      SCOPED_TRACE(max_iterations);
      const auto [want, iterations] = cdlp_by_the_rule(v, max_iterations);
      for (Execution execution : {Execution::Sequential, Execution::Parallel}) {
        const CdlpResult got = cdlp(v, {max_iterations}, execution);
        EXPECT_EQ(by_index(v, got.labels), want);
        EXPECT_EQ(got.iterations, iterations);
      }
    }
  }
}

TEST(CdlpTest, StopRequestEndsTheRunBetweenIterations) {
  const GraphView v = random_view(1500, 9000, 3);
  for (Execution execution : {Execution::Sequential, Execution::Parallel}) {
    int asked = 0;
    const CdlpResult stopped = cdlp(v, {100}, execution, [&] { return ++asked > 2; });
    EXPECT_EQ(stopped.iterations, 2u);
    EXPECT_EQ(stopped.labels, cdlp(v, {2}, execution).labels);
  }
}

TEST(ParallelPathsTest, SameResultsAsSequential) {
  for (std::size_t n : {999, 1000, 2500}) {
    SCOPED_TRACE(n);
    // Dense enough for triangles and for label propagation to run a while.
    const GraphView v = random_view(n, n * 6, n);
    const CdlpResult seq = cdlp(v, {50}, Execution::Sequential);
    const CdlpResult par = cdlp(v, {50}, Execution::Parallel);
    EXPECT_EQ(seq.labels, par.labels);
    EXPECT_EQ(seq.iterations, par.iterations);
    EXPECT_GT(seq.iterations, 1u);
    for (bool directed : {false, true}) {
      const LccResult a = local_clustering_coefficient_directed(v, directed, Execution::Sequential);
      const LccResult b = local_clustering_coefficient_directed(v, directed, Execution::Parallel);
      EXPECT_EQ(a.coefficients, b.coefficients);
      EXPECT_EQ(a.average_coefficient, b.average_coefficient);
      EXPECT_GT(a.average_coefficient, 0.0);
    }
    const std::size_t triangles = count_triangles(v, Execution::Sequential);
    EXPECT_GT(triangles, 0u);
    EXPECT_EQ(count_triangles(v, Execution::Parallel), triangles);
  }
}

}  // namespace
}  // namespace tavrisk::algorithms

#include <gtest/gtest.h>

#include <vector>

#include "random_views.h"
#include "tavrisk-graph-algorithms/src/cdlp/cdlp.h"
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

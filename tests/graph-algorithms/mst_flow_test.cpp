#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tavrisk-graph-algorithms/src/flow/edmonds_karp.h"
#include "tavrisk-graph-algorithms/src/mst/prim.h"
#include "test_views.h"

namespace tavrisk::algorithms {
namespace {

using testing::id_of;
using testing::make_view;

MstEdge tree_edge(std::size_t from, std::size_t to, double w) { return {id_of(from), id_of(to), w}; }

TEST(PrimTest, EmptyAndEdgelessFirstNode) {
  EXPECT_TRUE(prim_mst(GraphView{}).edges.empty());
  const MstResult r = prim_mst(make_view(3, {{1, 2, 4}}, true));
  EXPECT_TRUE(r.edges.empty());
  EXPECT_EQ(r.total_weight, 0.0);
}

TEST(PrimTest, EdgesJoinFromTheTreeSideInEitherDirection) {
  const MstResult r = prim_mst(make_view(3, {{0, 1, 5}, {2, 0, 1}}, true));
  EXPECT_EQ(r.edges, (std::vector<MstEdge>{tree_edge(0, 2, 1), tree_edge(0, 1, 5)}));
  EXPECT_EQ(r.total_weight, 6.0);
}

TEST(PrimTest, UnweightedCountsTreeEdgesAndSpansOnlyTheFirstPart) {
  const MstResult r = prim_mst(make_view(6, {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}}));
  EXPECT_EQ(r.edges.size(), 2u);
  EXPECT_EQ(r.total_weight, 2.0);
}

TEST(PrimTest, NegativeWeightsAreUsedAsTheyAre) {
  const MstResult r = prim_mst(make_view(3, {{0, 1, 2}, {1, 2, -3}, {0, 2, 1}}, true));
  EXPECT_EQ(r.edges, (std::vector<MstEdge>{tree_edge(0, 2, 1), tree_edge(2, 1, -3)}));
  EXPECT_EQ(r.total_weight, -2.0);
}

TEST(PrimTest, EveryParallelEdgeIntoANodeIsACandidate) {
  // Two edges 1 -> 0; the lighter one is stored second. When 0 joins first it
  // reaches 1 only through them, so the tree must take weight 2, not 9.
  const MstResult r = prim_mst(make_view(2, {{1, 0, 9}, {1, 0, 2}}, true));
  EXPECT_EQ(r.edges, (std::vector<MstEdge>{tree_edge(0, 1, 2)}));
  EXPECT_EQ(r.total_weight, 2.0);
}

TEST(PrimTest, EqualWeightsLeaveByTheHeapOrder) {
  // All weights equal, so the heap alone picks. From 0 the candidates to 1, 2,
  // 3, 4 are pushed in that order: [1 2 3 4]. Pop 1: the hole walks down the
  // right child on the tie (3 moves up) and 4 settles there: [3 2 4]. Pop 3:
  // only a left child, 2 moves up: [2 4]. Then 2, then 4.
  const MstResult r = prim_mst(make_view(5, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}));
  EXPECT_EQ(r.edges, (std::vector<MstEdge>{tree_edge(0, 1, 1), tree_edge(0, 3, 1), tree_edge(0, 2, 1),
                                           tree_edge(0, 4, 1)}));
}

TEST(EdmondsKarpTest, Cases) {
  struct Case {
    const char* name;
    std::size_t n;
    std::vector<testing::TestEdge> edges;
    bool weighted;
    std::size_t source, sink;
    std::optional<double> flow;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"two parallel unit edges", 2, {{0, 1}, {0, 1}}, false, 0, 1, 2.0},
      {"direction matters", 2, {{1, 0}}, false, 0, 1, 0.0},
      {"path takes the bottleneck", 3, {{0, 1, 3}, {1, 2, 2}}, true, 0, 2, 2.0},
      {"unreachable sink", 3, {{0, 1, 3}}, true, 0, 2, 0.0},
      {"source is the sink", 2, {{0, 1, 3}, {1, 0, 3}}, true, 1, 1, 0.0},
      {"zero, negative and NaN capacities carry nothing", 2, {{0, 1, 0}, {0, 1, -4}}, true, 0, 1, 0.0},
      {"NaN capacity", 2, {{0, 1, nan}}, true, 0, 1, 0.0},
      {"flow cancels along a reverse arc", 4,
       {{0, 1, 1}, {0, 2, 1}, {1, 2, 1}, {1, 3, 1}, {2, 3, 1}}, true, 0, 3, 2.0},
      {"antiparallel edges", 3, {{0, 1, 5}, {1, 0, 4}, {1, 2, 7}}, true, 0, 2, 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GraphView v = make_view(c.n, c.edges, c.weighted);
    EXPECT_EQ(edmonds_karp(v, id_of(c.source), id_of(c.sink)), c.flow);
  }
  const GraphView v = make_view(2, {{0, 1}});
  EXPECT_FALSE(edmonds_karp(v, 999, id_of(1)));
  EXPECT_FALSE(edmonds_karp(v, id_of(0), 999));
}

}  // namespace
}  // namespace tavrisk::algorithms

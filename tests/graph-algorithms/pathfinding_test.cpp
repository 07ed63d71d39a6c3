/*
 * Checks bfs and dijkstra on small graphs with known answers, then checks bfs against a plain
 * reference search on random graphs. Cases are written in dense indices, while the searches take
 * and return node ids, so ends and expected paths pass through id_of or index_to_node first. Rules
 * common to both searches are tested by looping over the two function pointers on unweighted
 * views; the weighted table runs dijkstra alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "tavrisk-graph-algorithms/src/pathfinding/pathfinding.h"
#include "random_views.h"
#include "test_views.h"

namespace tavrisk::algorithms {
namespace {

using testing::id_of;
using testing::make_view;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<NodeId> ids(std::initializer_list<std::size_t> indices) {
  std::vector<NodeId> out;
  for (std::size_t i : indices) out.push_back(id_of(i));
  return out;
}

TEST(PathfindingTest, SourceEqualsTargetIsOneNodeAtCostZero) {
  const GraphView v = make_view(2, {});
  for (auto* fn : {&bfs, &dijkstra}) {
    auto r = fn(v, id_of(1), id_of(1));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path, ids({1}));
    EXPECT_EQ(r->cost, 0.0);
    EXPECT_EQ(r->source, id_of(1));
    EXPECT_EQ(r->target, id_of(1));
  }
}

TEST(PathfindingTest, NoResultForMissingEndsOrAgainstDirection) {
  const GraphView v = make_view(3, {{0, 1}, {1, 2}});
  for (auto* fn : {&bfs, &dijkstra}) {
    EXPECT_FALSE(fn(v, 999, id_of(1)));
    EXPECT_FALSE(fn(v, id_of(1), 999));
    EXPECT_FALSE(fn(v, id_of(2), id_of(0)));  // only against the edges
    // Source equals target here, yet the view holds no such node, so the zero-cost answer for
    // equal ends must not be given before the ids are looked up.
    EXPECT_FALSE(fn(GraphView{}, id_of(0), id_of(0)));
  }
}

TEST(PathfindingTest, ThreeEdgesCostThreeUnweighted) {
  // The edge 3->0 closes a cycle: a search that ignored direction would answer 0, 3 at cost 1. The
  // view holds no weights, so dijkstra must count 1 per edge.
  const GraphView v = make_view(4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
  for (auto* fn : {&bfs, &dijkstra}) {
    auto r = fn(v, id_of(0), id_of(3));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path, ids({0, 1, 2, 3}));
    EXPECT_EQ(r->cost, 3.0);
  }
}

TEST(PathfindingTest, BfsKeepsTheFirstDiscoverer) {
  // 0's entries are stored 2 before 1, so 2 is taken first and discovers 3;
  // 1->3 later finds 3 already recorded.
  const GraphView v = make_view(5, {{0, 2}, {0, 1}, {1, 3}, {2, 3}, {3, 4}});
  auto r = bfs(v, id_of(0), id_of(4));
  ASSERT_TRUE(r);
  // Path 0, 1, 3, 4 is just as short, so the cost alone could not show which was taken.
  EXPECT_EQ(r->path, ids({0, 2, 3, 4}));
  EXPECT_EQ(r->cost, 3.0);
}

struct WeightedCase {
  const char* name;
  std::size_t n;
  std::vector<testing::TestEdge> edges;
  std::optional<std::vector<std::size_t>> path;  // indices; nothing = no result
  double cost;
};

TEST(PathfindingTest, DijkstraWeightedCases) {
  // In the third row a weight of -5 clamped to 0 would win as the direct edge; cost 2 by way of
  // node 1 shows that it was dropped. In the last row node 1 is first reached at 5, then at 1 + 1
  // = 2 through node 2, which makes 3 at the target.
  const std::vector<WeightedCase> cases = {
      {"detour beats direct edge", 3, {{0, 2, 10}, {0, 1, 2}, {1, 2, 3}}, std::vector<std::size_t>{0, 1, 2}, 5.0},
      {"negative weight on the only path", 3, {{0, 1, 2}, {1, 2, -1}}, std::nullopt, 0},
      {"negative weight is skipped, not clamped", 3, {{0, 2, -5}, {0, 1, 1}, {1, 2, 1}},
       std::vector<std::size_t>{0, 1, 2}, 2.0},
      {"lighter of parallel edges", 2, {{0, 1, 7}, {0, 1, 2}, {0, 1, 4}}, std::vector<std::size_t>{0, 1}, 2.0},
      {"zero weight straight to target", 2, {{0, 1, 0}}, std::vector<std::size_t>{0, 1}, 0.0},
      {"minus zero counts as zero", 2, {{0, 1, -0.0}}, std::vector<std::size_t>{0, 1}, 0.0},
      {"NaN edge never used", 2, {{0, 1, kNaN}}, std::nullopt, 0},
      {"infinite edge never used", 2, {{0, 1, kInf}}, std::nullopt, 0},
      {"NaN and infinity beside a finite edge", 3, {{0, 2, kNaN}, {0, 2, kInf}, {0, 1, 1}, {1, 2, 1}},
       std::vector<std::size_t>{0, 1, 2}, 2.0},
      {"stale entries are skipped", 4, {{0, 1, 5}, {0, 2, 1}, {2, 1, 1}, {1, 3, 1}},
       std::vector<std::size_t>{0, 2, 1, 3}, 3.0},
  };
  for (const WeightedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const GraphView v = make_view(c.n, c.edges, /*weighted=*/true);
    auto r = dijkstra(v, id_of(0), id_of(c.n - 1));
    ASSERT_EQ(r.has_value(), c.path.has_value());
    if (!r) continue;
    std::vector<NodeId> expected;
    for (std::size_t i : *c.path) expected.push_back(id_of(i));
    EXPECT_EQ(r->path, expected);
    EXPECT_EQ(r->cost, c.cost);
    // -0.0 == 0.0 holds, so the comparison above would miss a negative zero.
    EXPECT_FALSE(std::signbit(r->cost));
  }
}

// The one-sided search as the path rule states it: first discoverer wins,
// in queue order and each node's stored entry order.
std::optional<std::vector<NodeId>> first_discoverer_path(const GraphView& v, std::size_t s, std::size_t t) {
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> predecessor(v.node_count, kNone);
  std::vector<bool> seen(v.node_count, false);
  std::deque<std::size_t> queue{s};
  // Marking the source at once keeps its predecessor at kNone; an edge back to it would otherwise
  // give it one, and the walk back from the target would go round in a cycle.
  seen[s] = true;
  while (!queue.empty()) {
    const std::size_t u = queue.front();
    queue.pop_front();
    if (u == t) {
      std::vector<NodeId> path;
      for (std::size_t c = t; c != kNone; c = predecessor[c]) path.insert(path.begin(), v.index_to_node[c]);
      return path;
    }
    for (std::size_t w : v.out_neighbors(u)) {
      if (seen[w]) continue;
      // Set on discovery, not on removal from the queue, so that a later edge can't replace the
      // first predecessor.
      seen[w] = true;
      predecessor[w] = u;
      queue.push_back(w);
    }
  }
  return std::nullopt;
}

// The two-sided search returns exactly the one-sided search's path, on
// graphs sparse and dense enough for many equally short paths to compete.
TEST(PathfindingTest, BfsGivesTheFirstDiscovererPathOnRandomGraphs) {
  struct Shape {
    std::size_t n, m;
  };
  for (const Shape shape : {Shape{30, 40}, Shape{60, 240}, Shape{200, 2000}, Shape{400, 1200}}) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
      const GraphView v = testing::random_view(shape.n, shape.m, seed);
      // The strides of 3 and 7 sample the pairs, among them equal ends such as 15 and 15.
      for (std::size_t s = 0; s < v.node_count; s += 3) {
        for (std::size_t t = 1; t < v.node_count; t += 7) {
          const auto want = first_discoverer_path(v, s, t);
          const auto got = bfs(v, v.index_to_node[s], v.index_to_node[t]);
          ASSERT_EQ(want.has_value(), got.has_value()) << shape.n << " " << seed << " " << s << "->" << t;
          if (!want) continue;
          ASSERT_EQ(got->path, *want) << shape.n << " " << seed << " " << s << "->" << t;
          EXPECT_EQ(got->cost, static_cast<double>(want->size() - 1));
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavrisk::algorithms

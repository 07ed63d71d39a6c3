// Distances and orders of l2 and dot-product indexes (cosine has its own tests
// in index_test.cpp), exact and approximate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vector/index.h"
#include "vector/manager.h"

namespace tavrisk::vector {
namespace {

using Vec = std::vector<float>;
// NaN compares false with every number, itself included, so a plain less-than gives it no place in
// an order.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Keeps the hits in their returned order, so one comparison checks both which nodes were found and
// how they rank.
std::vector<std::uint64_t> ids_of(const std::vector<Neighbor>& hits) {
  std::vector<std::uint64_t> out;
  for (const auto& h : hits) out.push_back(h.node_id.value);
  return out;
}

TEST(MetricTextTest, NamesInAnyCase) {
  // An empty optional marks text that must be refused. Case is ignored, but the leading space in "
  // l2" is not trimmed away.
  struct Case {
    const char* text;
    std::optional<DistanceMetric> metric;
  } cases[] = {
      {"cosine", DistanceMetric::Cosine}, {"COSINE", DistanceMetric::Cosine},
      {"l2", DistanceMetric::L2},         {"L2", DistanceMetric::L2},
      {"dot", DistanceMetric::DotProduct}, {"Inner_Product", DistanceMetric::DotProduct},
      {"euclidean", std::nullopt},        {" l2", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(metric_from_text(c.text), c.metric) << c.text;
}

TEST(MetricDistanceTest, Table) {
  // L2 is the root, not the squared sum: {0, 0} to {3, 4} gives 5, not 25. Dot product is turned
  // into a distance as 1 minus the product, so smaller still means closer and values can be
  // negative: {1, 2} and {3, 4} give 1 - 11 = -10.
  struct Case {
    DistanceMetric metric;
    Vec a, b;
    float expected;
  } cases[] = {
      {DistanceMetric::L2, {0, 0}, {3, 4}, 5.0f},
      {DistanceMetric::L2, {1, 1}, {1, 1}, 0.0f},
      {DistanceMetric::L2, {1, 0}, {2, 0}, 1.0f},  // cosine would call these the same
      {DistanceMetric::DotProduct, {1, 2}, {3, 4}, 1.0f - 11.0f},
      {DistanceMetric::DotProduct, {1, 0}, {0, 1}, 1.0f},
      {DistanceMetric::DotProduct, {0.5f, 0}, {1, 0}, 0.5f},
      {DistanceMetric::Cosine, {1, 0}, {2, 0}, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(metric_distance(c.metric, c.a, c.b), c.expected) << static_cast<int>(c.metric);
  }
}

// One fixed set of vectors, ranked differently by each metric.
TEST(MetricSearchTest, ExactOrderAndDistancesPerMetric) {
  // With this query the dot product is just a vector's first component, so the four dot distances
  // are 1 - 10, 1 - 0.5, 1 - 1 and 1 + 1.
  const Vec query{1, 0};
  const std::vector<Vec> stored{{10, 0}, {0.5f, 0}, {1, 1}, {-1, 0}};
  struct Case {
    DistanceMetric metric;
    std::vector<std::uint64_t> order;
    std::vector<float> distances;
  } cases[] = {
      // Same direction first (10 and 0.5 tie at 0: insertion order), then 45 degrees, then opposite.
      {DistanceMetric::Cosine, {1, 2, 3, 4}, {0.0f, 0.0f, 1.0f - 1.0f / std::sqrt(2.0f), 2.0f}},
      {DistanceMetric::L2, {2, 3, 4, 1}, {0.5f, 1.0f, 2.0f, 9.0f}},
      // Largest dot product first.
      {DistanceMetric::DotProduct, {1, 3, 2, 4}, {-9.0f, 0.0f, 0.5f, 2.0f}},
  };
  for (const Case& c : cases) {
    VectorIndex index(2, c.metric);
    // Ids are position plus one, so id 1 is {10, 0} and id 4 is {-1, 0}.
    for (std::size_t i = 0; i < stored.size(); ++i) ASSERT_TRUE(index.add(NodeId(i + 1), stored[i]));
    // The limit exceeds the four stored vectors, so all of them must come back.
    auto hits = index.search(query, 10);
    ASSERT_TRUE(hits.has_value());
    EXPECT_EQ(ids_of(*hits), c.order) << static_cast<int>(c.metric);
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(hits->size(), c.distances.size());
    for (std::size_t i = 0; i < hits->size(); ++i) EXPECT_FLOAT_EQ((*hits)[i].distance, c.distances[i]);
  }
}

TEST(MetricSearchTest, NotANumberRanksAfterEveryNumber) {
  for (DistanceMetric metric : {DistanceMetric::L2, DistanceMetric::DotProduct}) {
    VectorIndex index(2, metric);
    // Added first, so insertion order alone cannot put it last.
    ASSERT_TRUE(index.add(NodeId(1), Vec{kNaN, 0}));
    // For L2 the squared difference, about 1e60, does not fit in a float. For dot product the
    // distance is about -1e30, which ranks first.
    ASSERT_TRUE(index.add(NodeId(2), Vec{1e30f, 1e30f}));  // overflows to infinity, still a number
    ASSERT_TRUE(index.add(NodeId(3), Vec{1, 0}));
    auto hits = index.search(Vec{1, 0}, 10);
    ASSERT_TRUE(hits.has_value());
    ASSERT_EQ(hits->size(), 3u);
    EXPECT_EQ(hits->back().node_id.value, 1u) << static_cast<int>(metric);
    EXPECT_TRUE(std::isnan(hits->back().distance));
  }
}

// Clustered vectors, far more than the exact limit: the approximate search
// must find the exact answer of its own metric.
TEST(MetricSearchTest, ApproximateSearchAgreesWithExactPerMetric) {
  constexpr std::size_t kDim = 8;
  constexpr std::size_t kCount = 600;
  // The fixed seed makes runs repeatable with one standard library; the distributions may yield
  // other values with another.
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> scale(0.5f, 3.0f);
  std::vector<Vec> vectors(kCount, Vec(kDim));
  for (auto& v : vectors) {
    // One factor per vector varies the lengths. With equal lengths all three metrics would rank
    // alike.
    const float s = scale(rng);
    for (auto& x : v) x = s * normal(rng);
  }
  for (DistanceMetric metric : {DistanceMetric::L2, DistanceMetric::DotProduct, DistanceMetric::Cosine}) {
    VectorIndex index(kDim, metric);
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_TRUE(index.add(NodeId(i + 1), vectors[i]));
    // Without the graph, the comparison below would not exercise the approximate path.
    ASSERT_TRUE(index.has_approximate_index());
    std::size_t agreed = 0;
    constexpr std::size_t kQueries = 20;
    for (std::size_t q = 0; q < kQueries; ++q) {
      // Queries are stored vectors 0, 7, up to 133. Under L2 and cosine each is its own nearest,
      // while under dot product a longer vector can win.
      const Vec& query = vectors[q * 7];
      auto approx = index.search(query, 5);
      ASSERT_TRUE(approx.has_value());
      const auto exact = index.brute_force_search(query, 5);
      ASSERT_EQ(approx->size(), 5u);
      // Reported distances are the metric's own, in order.
      for (std::size_t i = 0; i < approx->size(); ++i) {
        const auto& hit = (*approx)[i];
        // Subtracting one turns the id back into a position in the vectors.
        EXPECT_FLOAT_EQ(hit.distance, metric_distance(metric, query, vectors[hit.node_id.value - 1]));
        if (i > 0) {
          EXPECT_LE((*approx)[i - 1].distance, hit.distance);
        }
      }
      // Only first place is compared with the exact answer, so 18 of 20 queries must match it.
      if ((*approx)[0].node_id == exact[0].node_id) ++agreed;
    }
    // The graph is approximate: nearly every query must still find the true nearest.
    EXPECT_GE(agreed, kQueries - 2) << static_cast<int>(metric);
  }
}

TEST(MetricSearchTest, RegistryKeepsTheMetricAcrossARebuild) {
  VectorIndexManager manager;
  manager.create_index("Doc", "e", 2, DistanceMetric::L2);
  // Only L2 puts id 2 first: dot product prefers id 1 at -9, and cosine ties them at 0. The id
  // check is what tells the metrics apart, since id 2 is at 0.5 under dot product too.
  const std::vector<VectorIndexManager::Item> items{{NodeId(1), {10, 0}}, {NodeId(2), {0.5f, 0}}};
  // The rebuild is given no metric, so the one chosen at creation has to carry over.
  manager.rebuild_for_label("Doc", "e", items);
  auto hits = manager.search("Doc", "e", Vec{1, 0}, 1);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().node_id.value, 2u);
  EXPECT_FLOAT_EQ(hits->front().distance, 0.5f);
}

}  // namespace
}  // namespace tavrisk::vector

/*
 * Tests a single vector index from its distance functions up to its approximate graph, with most
 * checks comparing a search against an independent exact answer. Small indexes are scanned
 * exactly, while larger ones get an HNSW graph, so many tests fill several hundred vectors to
 * cross that limit. Node ids are usually the vector's position plus one, which lets a test go from
 * a hit back to its source vector. Ties must keep insertion order, and a graph search that fails
 * or comes back empty must fall back to the exact scan. The last tests repeat the ranking checks
 * for L2 and dot product.
 */
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vector/ann.h"
#include "vector/index.h"
#include "vector/manager.h"

namespace tavrisk::vector {

// Reaches into the graph to make it misbehave the ways a search must survive.
struct VectorIndexTestPeer {
  // Dereferences ann_, so the index must already be past the exact limit, and the reference is
  // good only while the index keeps that graph.
  static hnswlib::HierarchicalNSW<float>& graph(VectorIndex& index) { return index.ann_->graph; }
};

namespace {

using Vec = std::vector<float>;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One seed gives the same vectors on each run of a build, so a recall figure that passes once
// keeps passing. Normally distributed elements spread the directions evenly, which cosine tests
// need.
std::vector<Vec> random_vectors(std::size_t n, std::size_t dim, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<Vec> out(n, Vec(dim));
  for (auto& v : out) {
    for (auto& x : v) x = normal(rng);
  }
  return out;
}

VectorIndex filled(const std::vector<Vec>& vectors, std::size_t dim) {
  VectorIndex index(dim, DistanceMetric::Cosine);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    // Ids start at 1, so vectors[i] belongs to node i + 1 and tests subtract 1 to get back. EXPECT
    // is used because ASSERT returns without a value and cannot stand in a function that returns
    // an index.
    EXPECT_TRUE(index.add(NodeId(i + 1), vectors[i]));
  }
  return index;
}

std::vector<std::uint64_t> ids_of(const std::vector<Neighbor>& hits) {
  std::vector<std::uint64_t> out;
  for (const auto& h : hits) out.push_back(h.node_id.value);
  return out;
}

TEST(CosineDistanceTest, Table) {
  struct Case {
    const char* name;
    Vec a, b;
    float expected;
  };
  // A zero or empty vector has no direction and counts as orthogonal, at 1, while a NaN or
  // infinite element gives the largest distance, 2. With the common prefix only, the trailing 5 is
  // ignored and the distance is 0; counting it would give about 0.8.
  const Case cases[] = {
      {"same direction", {1, 0}, {2, 0}, 0.0f},
      {"opposite", {1, 0}, {-1, 0}, 2.0f},
      {"orthogonal", {1, 0}, {0, 3}, 1.0f},
      {"zero stored vector", {0, 0}, {1, 2}, 1.0f},
      {"zero query", {1, 2}, {0, 0}, 1.0f},
      {"empty", {}, {}, 1.0f},
      {"common prefix only", {1, 0, 5}, {1, 0}, 0.0f},
      {"NaN element is farthest", {kNaN, 1}, {1, 1}, 2.0f},
      {"NaN query is farthest", {1, 1}, {1, kNaN}, 2.0f},
      {"infinite element is farthest", {kInf, 1}, {1, 1}, 2.0f},
      {"infinite and zero", {kInf, 0}, {0, 1}, 2.0f},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(cosine_distance(c.a, c.b), c.expected) << c.name;
  }
  // The dot product is 1 and the lengths are the root of 2 and 1, so the similarity is about 0.707
  // and the distance about 0.293. The tolerance allows for rounding in the root.
  EXPECT_NEAR(cosine_distance(Vec{1, 1}, Vec{1, 0}), 1.0f - std::sqrt(0.5f), 1e-6f);
}

TEST(VectorErrorTest, DisplayTexts) {
  // The hint repeats the length that was passed in, 2, as the dimension to declare, and not the 3
  // the index has now.
  EXPECT_EQ(VectorError::dimension_mismatch(3, 2).to_string(),
            "Dimension mismatch: the index expects 3-dimensional vectors, got 2. Set the index dimension with "
            "CREATE VECTOR INDEX ... OPTIONS {dimensions: 2} (the default is 1536 when `dimensions` is omitted).");
  EXPECT_EQ(VectorError::index_failure("x").to_string(), "Index error: x");
  EXPECT_EQ(VectorError::io_failure("y").to_string(), "IO error: y");
  EXPECT_EQ(VectorError::search_failed("z").to_string(), "Search failed: z");
}

TEST(VectorIndexTest, WrongLengthsAreRefused) {
  VectorIndex index(3, DistanceMetric::Cosine);
  auto added = index.add(NodeId(1), Vec{1, 2});
  ASSERT_FALSE(added);
  // The expected length comes first and the given one second. A refused add must also leave the
  // index empty, which the size check below confirms.
  EXPECT_EQ(added.error(), VectorError::dimension_mismatch(3, 2));
  EXPECT_EQ(index.size(), 0u);
  auto found = index.search(Vec{1, 2, 3, 4}, 1);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), VectorError::dimension_mismatch(3, 4));
}

TEST(VectorIndexTest, SmallIndexSearchesExactly) {
  VectorIndex index(2, DistanceMetric::Cosine);
  index.add(NodeId(1), Vec{0, 1});
  index.add(NodeId(2), Vec{1, 0});
  index.add(NodeId(3), Vec{1, 1});
  index.add(NodeId(4), Vec{2, 0});  // same distance as node 2, added later
  index.add(NodeId(5), Vec{-1, 0});
  // Nodes 2 and 4 are at distance 0, node 3 at about 0.29, node 1 at 1 and node 5 at 2. Asking for
  // 10 of 5 returns all five without an error.
  auto all = index.search(Vec{1, 0}, 10);
  ASSERT_TRUE(all);
  EXPECT_EQ(ids_of(*all), (std::vector<std::uint64_t>{2, 4, 3, 1, 5}));
  EXPECT_FLOAT_EQ(all->back().distance, 2.0f);
  EXPECT_TRUE(index.search(Vec{1, 0}, 0)->empty());
  EXPECT_EQ(index.metric(), DistanceMetric::Cosine);
  EXPECT_FALSE(index.has_approximate_index());
}

TEST(VectorIndexTest, AddingAgainReplacesTheNodesVector) {
  VectorIndex index(2, DistanceMetric::Cosine);
  index.add(NodeId(1), Vec{1, 0});
  index.add(NodeId(2), Vec{1, 0});
  index.add(NodeId(1), Vec{0, 1});
  // Replacing moves a node to the end of the insertion order. If it kept its old place, the tie at
  // distance 0 would come out as 1, 2 instead of 2, 1.
  index.add(NodeId(1), Vec{1, 0});  // back to a tie with node 2, now added after it
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(ids_of(*index.search(Vec{1, 0}, 10)), (std::vector<std::uint64_t>{2, 1}));
}

TEST(VectorIndexTest, RemovedNodesNeverComeBackAndReusedIdsCarryTheirNewVector) {
  VectorIndex index(2, DistanceMetric::Cosine);
  index.add(NodeId(1), Vec{1, 0});
  index.add(NodeId(2), Vec{0, 1});
  EXPECT_TRUE(index.remove(NodeId(1)));
  // The result tells whether the node was present, so a second removal reports false and changes
  // nothing.
  EXPECT_FALSE(index.remove(NodeId(1)));
  EXPECT_EQ(ids_of(*index.search(Vec{1, 0}, 10)), (std::vector<std::uint64_t>{2}));
  index.add(NodeId(1), Vec{-1, 0});  // a new node under the old id
  auto hits = *index.search(Vec{1, 0}, 10);
  ASSERT_EQ(hits.size(), 2u);
  // The old vector of node 1 pointed along the query, at distance 0. A distance of 2 proves that
  // the hit was scored with the new, opposite vector.
  EXPECT_EQ(hits[1], (Neighbor{NodeId(1), 2.0f}));
}

TEST(VectorIndexTest, ExactSearchIsAStableSortByCosineDistance) {
  // Odd sizes and holes from removals and replacements, with ties.
  for (std::size_t dim : {1u, 3u, 8u}) {
    // In one dimension a cosine distance is close to either 0 or 2, so nearly all of the ranking
    // rests on tie order. The larger dimensions test the arithmetic on real spreads.
    auto vectors = random_vectors(131, dim, static_cast<unsigned>(dim));
    // Nodes 8, 41 and 91 now hold equal vectors, which makes a sure three-way tie in each
    // dimension.
    vectors[40] = vectors[7];
    vectors[90] = vectors[7];
    VectorIndex index = filled(vectors, dim);
    for (std::uint64_t id : {5u, 50u, 130u}) index.remove(NodeId(id));
    index.add(NodeId(8), vectors[7]);  // re-added: now after 41 and 91 among equals
    std::vector<std::pair<float, std::uint64_t>> expected;  // in insertion order
    for (std::uint64_t id = 1; id <= 131; ++id) {
      // Node 8 is left out here because adding it again moved it behind all the others; it is
      // appended after the loop, just as the index should hold it.
      if (id == 5 || id == 50 || id == 130 || id == 8) continue;
      expected.emplace_back(cosine_distance(vectors[0], vectors[id - 1]), id);
    }
    expected.emplace_back(cosine_distance(vectors[0], vectors[7]), 8);
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // The limit of 1000 is above the 128 nodes left after three removals, so the whole ranking is
    // compared and not just its head.
    const auto got = index.brute_force_search(vectors[0], 1000);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].node_id.value, expected[i].second) << "dim " << dim << " rank " << i;
      // Exact equality of floats is intended: both sides should come from the same distance
      // computation, so even a difference in the last bit counts as a failure.
      EXPECT_EQ(got[i].distance, expected[i].first) << "dim " << dim << " rank " << i;
    }
  }
}

TEST(VectorIndexTest, ApproximateGraphAppearsPastTheExactLimitAndGrows) {
  const auto vectors = random_vectors(600, 8, 1);
  VectorIndex index(8, DistanceMetric::Cosine);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    ASSERT_TRUE(index.add(NodeId(i + 1), vectors[i]));
    // The limit itself still belongs to the exact search. The graph must be missing at that count
    // and present one vector later, so both sides of the border are checked.
    if (i + 1 == kExactSearchLimit) {
      EXPECT_FALSE(index.has_approximate_index());
    }
    if (i + 1 == kExactSearchLimit + 1) {
      EXPECT_TRUE(index.has_approximate_index());
      EXPECT_LT(index.approximate_capacity(), 1000u) << "room follows the count";
    }
  }
  // The graph holds every vector but those waiting for the next batch.
  EXPECT_GE(index.approximate_capacity() + kGraphBatch, vectors.size());
  // Growth must stay in proportion to the contents: for 600 vectors the graph may have room for
  // fewer than 2400.
  EXPECT_LT(index.approximate_capacity(), 4 * vectors.size());
}

TEST(VectorIndexTest, ApproximateSearchMatchesBruteForceOnRandomData) {
  struct Case {
    std::size_t n, dim, k;
  };
  // The first case has 129 vectors and must already use the graph, the middle ones grow the count
  // and dimension, and the last asks for many neighbours at once.
  const Case cases[] = {{129, 4, 5}, {1000, 16, 10}, {2000, 32, 10}, {2000, 32, 100}};
  for (const auto& c : cases) {
    const auto vectors = random_vectors(c.n, c.dim, static_cast<unsigned>(c.n + c.dim));
    VectorIndex index = filled(vectors, c.dim);
    ASSERT_TRUE(index.has_approximate_index());
    const auto queries = random_vectors(30, c.dim, 99);
    std::size_t hit = 0, total = 0;
    for (const auto& q : queries) {
      auto approx = index.search(q, c.k);
      ASSERT_TRUE(approx);
      auto exact = index.brute_force_search(q, c.k);
      ASSERT_EQ(exact.size(), std::min(c.k, c.n));
      // The graph may return fewer than k hits, so only the upper bound is fixed here; missing
      // neighbours lower the recall measured below.
      EXPECT_LE(approx->size(), exact.size());
      for (std::size_t i = 1; i < approx->size(); ++i) {
        EXPECT_LE((*approx)[i - 1].distance, (*approx)[i].distance) << "nearest first";
      }
      // Recall compares sets of ids and not ranks, so a true neighbour found at another position
      // still counts as a hit.
      std::set<std::uint64_t> truth;
      for (const auto& e : exact) truth.insert(e.node_id.value);
      for (const auto& a : *approx) {
        hit += truth.count(a.node_id.value);
        // Distances come from the same function as the exact search, to the bit.
        EXPECT_EQ(a.distance, cosine_distance(q, vectors[a.node_id.value - 1]));
      }
      total += exact.size();
    }
    // Recall is taken over all queries together: with 30 queries and k of 10 there are 300 true
    // neighbours, of which at least 270 must be found. A single weak query does not fail the test.
    EXPECT_GE(static_cast<double>(hit) / static_cast<double>(total), 0.9) << "n=" << c.n << " dim=" << c.dim;
  }
}

// The graph filled side by side on the pool answers as well as one filled on
// one thread: recall against the exact answer within 0.01, whether the
// vectors arrive in one batch (as a rebuild fills) or one add at a time.
TEST(VectorIndexTest, GraphFilledOnThePoolAnswersLikeOneFilledOnOneThread) {
  constexpr std::size_t kCount = 1000, kDim = 8, kK = 10;
  const auto vectors = random_vectors(kCount, kDim, 21);
  const auto queries = random_vectors(100, kDim, 22);
  std::vector<VectorIndex::Item> items;
  for (std::size_t i = 0; i < kCount; ++i) items.emplace_back(NodeId(i + 1), vectors[i]);
  // Each index is measured against its own exact scan. With 100 queries of 10 neighbours there are
  // 1000 places, so the 0.01 allowed below is 10 hits.
  auto recall = [&](const VectorIndex& index) {
    std::size_t hit = 0;
    for (const auto& q : queries) {
      std::set<std::uint64_t> truth;
      for (const auto& e : index.brute_force_search(q, kK)) truth.insert(e.node_id.value);
      const auto found = index.search(q, kK);
      for (const auto& a : *found) hit += truth.count(a.node_id.value);
    }
    return static_cast<double>(hit) / static_cast<double>(queries.size() * kK);
  };
  auto one_batch = [&] {
    VectorIndex index(kDim, DistanceMetric::Cosine);
    EXPECT_EQ(index.add_all(items), 0u);
    return index;
  };
  auto one_at_a_time = [&] { return filled(vectors, kDim); };
  for (bool batch : {true, false}) {
    auto fill = [&] { return batch ? one_batch() : one_at_a_time(); };
    // Parallel work started inside execute stays within that arena, so a width of 1 fills the
    // graph on one thread and a width of 4 lets up to four threads insert side by side.
    VectorIndex serial = tbb::task_arena(1).execute(fill);
    VectorIndex parallel = tbb::task_arena(4).execute(fill);
    ASSERT_TRUE(serial.has_approximate_index());
    ASSERT_TRUE(parallel.has_approximate_index());
    EXPECT_EQ(parallel.size(), kCount);
    const double serial_recall = recall(serial);
    // The single-threaded result needs its own floor; otherwise two equally poor graphs would pass
    // the comparison that follows.
    EXPECT_GE(serial_recall, 0.9) << batch;
    EXPECT_NEAR(recall(parallel), serial_recall, 0.01) << batch;
  }
}

// Vectors added since the graph's last batch are found at once.
TEST(VectorIndexTest, VectorsWaitingForTheGraphAreFound) {
  auto vectors = random_vectors(400, 8, 23);
  // The first 300 vectors bring the graph into being. The other 100 are added one by one, so
  // searches fall at many points between two batches.
  VectorIndex index = filled(std::vector<Vec>(vectors.begin(), vectors.begin() + 300), 8);
  ASSERT_TRUE(index.has_approximate_index());
  for (std::size_t i = 300; i < 400; ++i) {
    ASSERT_TRUE(index.add(NodeId(i + 1), vectors[i]));
    // Searching for the vector just added must return that node first. A search that looked at the
    // graph alone would miss it until the next batch goes in.
    auto hits = index.search(vectors[i], 1);
    ASSERT_TRUE(hits);
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ(hits->front().node_id.value, i + 1);
    EXPECT_EQ(hits->front().distance, cosine_distance(vectors[i], vectors[i]));
  }
  // A replaced vector that still waits is never found under its old value.
  ASSERT_TRUE(index.add(NodeId(400), vectors[0]));
  // Asking for all 400 nodes with the old vector as query forces node 400 into the answer. Its
  // distance must then come from vectors[0]; an entry left from the old value would show up near
  // 0.
  const auto hits = *index.search(vectors[399], 400);
  EXPECT_EQ(hits.size(), 400u);
  for (const Neighbor& h : hits) {
    if (h.node_id.value == 400) {
      EXPECT_EQ(h.distance, cosine_distance(vectors[399], vectors[0]));
    }
  }
}

TEST(VectorIndexTest, ZeroNeighboursAskedIsAnsweredAtOnce) {
  VectorIndex index = filled(random_vectors(300, 4, 2), 4);
  // An empty graph answer normally prints a fallback line. Silence here shows that asking for zero
  // neighbours is not taken for a failed search.
  testing::internal::CaptureStderr();
  auto none = index.search(Vec{1, 0, 0, 0}, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(VectorIndexTest, RemovalsInTheGraphNeverComeBack) {
  const auto vectors = random_vectors(1000, 8, 3);
  VectorIndex index = filled(vectors, 8);
  std::set<std::uint64_t> removed;
  // Removing each odd id leaves 500 even ones, still enough that searches have to pass over many
  // removed entries.
  for (std::uint64_t id = 1; id <= 1000; id += 2) {
    ASSERT_TRUE(index.remove(NodeId(id)));
    removed.insert(id);
  }
  EXPECT_EQ(index.size(), 500u);
  for (const auto& q : random_vectors(100, 8, 4)) {
    auto hits = index.search(q, 20);
    ASSERT_TRUE(hits);
    // Removed nodes must not use up places in the answer: with 500 nodes left, a request for 20
    // still gets 20.
    EXPECT_EQ(hits->size(), 20u);
    for (const auto& h : *hits) EXPECT_FALSE(removed.count(h.node_id.value)) << h.node_id.value;
  }
  // A removed id reused by a new node answers with the new vector; equal
  // distances keep insertion order.
  ASSERT_TRUE(index.add(NodeId(1), vectors[1]));
  // Node 2 has held vectors[1] since the start and node 1 now holds a copy, so both tie and the
  // older entry comes first.
  auto hits = *index.search(vectors[1], 2);
  EXPECT_EQ(ids_of(hits), (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(hits[0].distance, hits[1].distance);
}

TEST(VectorIndexTest, ShrinkingBelowTheLimitDropsTheGraph) {
  VectorIndex index = filled(random_vectors(400, 4, 5), 4);
  ASSERT_TRUE(index.has_approximate_index());
  // Removing 350 of 400 leaves nodes 351 to 400, few enough for the exact search, so the index
  // must give up its graph on the way down.
  for (std::uint64_t id = 1; id <= 350; ++id) index.remove(NodeId(id));
  EXPECT_FALSE(index.has_approximate_index());
  EXPECT_EQ(index.size(), 50u);
  auto hits = index.search(Vec{1, 1, 1, 1}, 100);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 50u);
  for (const auto& h : *hits) EXPECT_GT(h.node_id.value, 350u);
}

TEST(VectorIndexTest, NonFiniteVectorIsNeverTheNearest) {
  auto vectors = random_vectors(300, 4, 6);
  // Positions 10 and 20 belong to nodes 11 and 21. Both vectors score the largest cosine distance,
  // 2, and so have no place among the nearest 5 of 300.
  vectors[10] = {kNaN, 1, 1, 1};
  vectors[20] = {kInf, 0, 0, 0};
  VectorIndex index = filled(vectors, 4);
  for (const auto& q : random_vectors(30, 4, 7)) {
    auto hits = index.search(q, 5);
    ASSERT_TRUE(hits);
    for (const auto& h : *hits) {
      EXPECT_NE(h.node_id.value, 11u);
      EXPECT_NE(h.node_id.value, 21u);
    }
  }
}

TEST(VectorIndexTest, EmptyApproximateAnswerFallsBackToExactWithOneLine) {
  const auto vectors = random_vectors(300, 4, 8);
  VectorIndex index = filled(vectors, 4);
  auto& graph = VectorIndexTestPeer::graph(index);
  // Marking each element as deleted inside the graph leaves the index's own count at 300, so the
  // graph finds nothing although the index is not empty. That mismatch is what the fallback has to
  // notice.
  for (const auto& [label, internal] : graph.label_lookup_) graph.markDeletedInternal(internal);
  testing::internal::CaptureStderr();
  auto hits = index.search(vectors[0], 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vector] HNSW returned no neighbours from a 300-vector index; using exact fallback\n");
  ASSERT_TRUE(hits);
  // The fallback must give the exact answer itself, with the same nodes, order and distances.
  EXPECT_EQ(*hits, index.brute_force_search(vectors[0], 3));
}

TEST(VectorIndexTest, FailingApproximateSearchFallsBackToExactWithOneLine) {
  const auto vectors = random_vectors(1000, 4, 9);
  VectorIndex index = filled(vectors, 4);
  auto& graph = VectorIndexTestPeer::graph(index);
  // The damage below is done to level 1 lists, so a graph with only a bottom layer would be left
  // intact and the search would not fail.
  ASSERT_GT(graph.maxlevel_, 0);
  // An out-of-range neighbour on every upper-layer list makes the descent throw.
  for (std::size_t i = 0; i < graph.cur_element_count; ++i) {
    // Elements that exist only on the bottom layer have no level 1 list to write to.
    if (graph.element_levels_[i] < 1) continue;
    auto* list = graph.get_linklist(static_cast<hnswlib::tableint>(i), 1);
    // An empty list would not be read at all, so it is given a length of 1 to make the search look
    // at the bad entry.
    if (graph.getListCount(list) == 0) graph.setListCount(list, 1);
    // The list begins with its count, so the neighbours start one element further on. The id
    // written is far above the graph's capacity, and hnswlib throws when it meets it. A search
    // passes level 1 on its way down, so this level is enough.
    reinterpret_cast<hnswlib::tableint*>(list + 1)[0] = 0x7FFFFFFF;
  }
  testing::internal::CaptureStderr();
  auto hits = index.search(vectors[0], 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vector] HNSW search panicked on 1000-vector index; using exact brute-force fallback\n");
  ASSERT_TRUE(hits);
  EXPECT_EQ(*hits, index.brute_force_search(vectors[0], 3));
}

// ---- Metrics other than cosine ----

TEST(MetricTextTest, NamesInAnyCase) {
  // Case does not matter but the text must otherwise match in full: a leading space, an unlisted
  // name or an empty text gives no metric.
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

// L2 is the true distance and not its square, so (3, 4) from the origin gives 5 and not 25. Dot
// product is turned into 1 minus the product so that smaller still means nearer, and it can go
// below zero: 1 - 11 is -10.
TEST(MetricDistanceTest, Table) {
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
  const Vec query{1, 0};
  // The lengths differ on purpose. Node 1 is long and points along the query, so it ties for first
  // by cosine, comes last by L2 at distance 9, and leads by dot product at 1 - 10 = -9.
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
    for (std::size_t i = 0; i < stored.size(); ++i) ASSERT_TRUE(index.add(NodeId(i + 1), stored[i]));
    auto hits = index.search(query, 10);
    ASSERT_TRUE(hits.has_value());
    EXPECT_EQ(ids_of(*hits), c.order) << static_cast<int>(c.metric);
    ASSERT_EQ(hits->size(), c.distances.size());
    for (std::size_t i = 0; i < hits->size(); ++i) EXPECT_FLOAT_EQ((*hits)[i].distance, c.distances[i]);
  }
}

TEST(MetricSearchTest, NotANumberRanksAfterEveryNumber) {
  for (DistanceMetric metric : {DistanceMetric::L2, DistanceMetric::DotProduct}) {
    VectorIndex index(2, metric);
    // The NaN vector is added first, so it cannot end up last by insertion order alone. NaN
    // compares false with every number, so a plain less-than would not give it a fixed rank.
    ASSERT_TRUE(index.add(NodeId(1), Vec{kNaN, 0}));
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
  std::mt19937 rng(5);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> scale(0.5f, 3.0f);
  std::vector<Vec> vectors(kCount, Vec(kDim));
  for (auto& v : vectors) {
    // One factor per vector changes its length but not its direction. Without varied lengths the
    // three metrics would rank the vectors much more alike, and a graph built for the wrong one
    // could go unnoticed.
    const float s = scale(rng);
    for (auto& x : v) x = s * normal(rng);
  }
  for (DistanceMetric metric : {DistanceMetric::L2, DistanceMetric::DotProduct, DistanceMetric::Cosine}) {
    VectorIndex index(kDim, metric);
    for (std::size_t i = 0; i < kCount; ++i) ASSERT_TRUE(index.add(NodeId(i + 1), vectors[i]));
    ASSERT_TRUE(index.has_approximate_index());
    std::size_t agreed = 0;
    constexpr std::size_t kQueries = 20;
    for (std::size_t q = 0; q < kQueries; ++q) {
      // Queries are stored vectors at positions 0 to 133. By L2 and cosine the nearest is normally
      // the vector itself, while by dot product a longer one may win.
      const Vec& query = vectors[q * 7];
      auto approx = index.search(query, 5);
      ASSERT_TRUE(approx.has_value());
      const auto exact = index.brute_force_search(query, 5);
      ASSERT_EQ(approx->size(), 5u);
      // Reported distances are the metric's own, in order.
      for (std::size_t i = 0; i < approx->size(); ++i) {
        const auto& hit = (*approx)[i];
        EXPECT_FLOAT_EQ(hit.distance, metric_distance(metric, query, vectors[hit.node_id.value - 1]));
        if (i > 0) {
          EXPECT_LE((*approx)[i - 1].distance, hit.distance);
        }
      }
      if ((*approx)[0].node_id == exact[0].node_id) ++agreed;
    }
    // The graph is approximate: nearly every query must still find the true nearest.
    EXPECT_GE(agreed, kQueries - 2) << static_cast<int>(metric);
  }
}

TEST(MetricSearchTest, RegistryKeepsTheMetricAcrossARebuild) {
  VectorIndexManager manager;
  manager.create_index("Doc", "e", 2, DistanceMetric::L2);
  const std::vector<VectorIndexManager::Item> items{{NodeId(1), {10, 0}}, {NodeId(2), {0.5f, 0}}};
  manager.rebuild_for_label("Doc", "e", items);
  // Only L2 puts node 2 first, at 0.5. Had the rebuild fallen back to cosine, both nodes would tie
  // at 0 and node 1 would win by insertion order; by dot product node 1 would lead with -9.
  auto hits = manager.search("Doc", "e", Vec{1, 0}, 1);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().node_id.value, 2u);
  EXPECT_FLOAT_EQ(hits->front().distance, 0.5f);
}

}  // namespace
}  // namespace tavrisk::vector

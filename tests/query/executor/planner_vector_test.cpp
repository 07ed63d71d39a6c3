// CALL db.index.vector.queryNodes through the whole engine on random vectors:
// the rows are the store's own search answer (nodes, order and distances)
// for every metric, for k from 1 to above the index size, on the reading and
// the writing path.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "planner_fixture.h"

namespace tavrisk::executor::planner_testing {
namespace {

constexpr std::size_t kDim = 8;
constexpr std::size_t kNodes = 300;  // above the exact-search limit, so the approximate graph answers

// Takes the generator by reference, so each call moves it on and yields a different vector.
std::vector<float> random_vector(std::mt19937& rng) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> v(kDim);
  for (float& x : v) x = normal(rng);
  return v;
}

// A list literal that reads back as exactly these 32-bit floats.
std::string literal(const std::vector<float>& v) {
  std::string out = "[";
  char buf[32];
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Nine significant digits are enough to restore any finite 32-bit float: 0.1f is written as
    // 0.100000001, not as 0.1. The default six would alter the query and so the distances.
    std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v[i]));
    out += (i ? ", " : "") + std::string(buf);
  }
  return out + "]";
}

std::vector<std::string> expected_rows(const graph::GraphStore& store, const std::vector<float>& query,
                                       std::size_t k) {
  auto found = store.vector_search("Doc", "e", query, k);
  // A failed search becomes a single text row, so the mismatch with the engine's rows prints the
  // reason.
  if (!found) return {"error: " + found.error().to_string()};
  std::vector<std::string> rows;
  for (const auto& hit : *found) {
    // Builds the row as id|score, in the column order of the RETURN clause. The distance is
    // widened to double and goes through show, because rows are compared as text, digit for digit.
    rows.push_back(std::to_string(hit.node_id.value) + "|" +
                   show(Value(PropertyValue::floating(static_cast<double>(hit.distance)))));
  }
  return rows;
}

class VectorCallTest : public ::testing::TestWithParam<vector::DistanceMetric> {};

TEST_P(VectorCallTest, RowsAreTheStoresSearchAnswer) {
  graph::GraphStore store;
  store.create_vector_index("Doc", "e", kDim, GetParam());
  // The fixed seed makes runs repeatable and gives every metric the same data. Queries continue
  // the same sequence after the node vectors.
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < kNodes; ++i) {
    const NodeId id = store.create_node_with_labels({"Doc"});
    if (!store.set_node_property("t", id, "e", PropertyValue::vector(random_vector(rng)))) std::abort();
  }
  query::QueryEngine engine;
  for (int q = 0; q < 8; ++q) {
    const std::vector<float> query = random_vector(rng);
    // Every element must have the same type for the list to be deduced, hence the braces and the
    // cast. 301 asks for one more than the index holds, and INT64_MAX is the largest signed 64-bit
    // value.
    for (std::size_t k : {std::size_t{1}, std::size_t{10}, std::size_t{64}, kNodes, kNodes + 1,
                          static_cast<std::size_t>(INT64_MAX)}) {
      const std::string text = "CALL db.index.vector.queryNodes('Doc', 'e', " + literal(query) + ", " +
                               std::to_string(k) + ") YIELD node, score RETURN id(node) AS id, score";
      const auto want = expected_rows(store, query, k);
      // Pins the row count, so engine and store cannot agree on a short answer: k = 10 needs 10
      // rows, k = 301 needs 300.
      ASSERT_EQ(want.size(), std::min(k, kNodes));
      const Outcome read = run(engine, store, text);
      EXPECT_EQ(read.error, "") << text;
      EXPECT_EQ(read.rows, want) << text;
      const Outcome written = run_mut(engine, store, text);
      EXPECT_EQ(written.rows, want) << text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Metrics, VectorCallTest,
                         ::testing::Values(vector::DistanceMetric::Cosine, vector::DistanceMetric::L2,
                                           vector::DistanceMetric::DotProduct),
                         [](const auto& info) {
                           // These strings become test name suffixes, which must be unique. Cosine
                           // leaves the switch for the final return, which also ensures that every
                           // path returns a string.
                           switch (info.param) {
                             case vector::DistanceMetric::L2: return std::string("L2");
                             case vector::DistanceMetric::DotProduct: return std::string("Dot");
                             case vector::DistanceMetric::Cosine: break;
                           }
                           return std::string("Cosine");
                         });

}  // namespace
}  // namespace tavrisk::executor::planner_testing

// The embedded client's algorithm and vector operations, under the sanitizers.
#include <gtest/gtest.h>

#include <string_view>
#include <thread>
#include <vector>

#include "tavrisk-sdk/src/embedded.h"

namespace tavrisk::sdk {
namespace {

using graph::NodeId;
using graph::PropertyValue;

// GoogleTest builds a new fixture for each test, so each starts with its own client and no nodes
// from another test; VectorOperations relies on this when it expects its first node to have id 1.
class AlgoVectorTest : public ::testing::Test {
 protected:
  // Gives direct access to the graph the client works on, so tests can write nodes and edges
  // without a query and the client's next call sees them.
  graph::GraphStore& store() { return client.store()->store; }

  // Takes the properties by value so that each one can be moved into the store. A failed write is
  // reported with EXPECT, because ASSERT needs a function returning void.
  NodeId node(const char* label, std::vector<std::pair<const char*, PropertyValue>> properties) {
    const NodeId id = store().create_node_with_labels({label});
    for (auto& [key, value] : properties) {
      EXPECT_TRUE(store().set_node_property("default", id, key, std::move(value)).has_value());
    }
    return id;
  }

  EmbeddedClient client;
};

TEST_F(AlgoVectorTest, PcaReadsCellsByKind) {
  // Only numbers count; text, Booleans and missing values read as 0. Column x is thus 3, 0, 0 with
  // mean 1, and y is 1.5, 2.5, 0 with mean 4/3. The Q node would shift the means if the label
  // filter let it in, and naming x twice gives two columns.
  node("P", {{"x", PropertyValue::integer(3)}, {"y", PropertyValue::floating(1.5)}});
  node("P", {{"x", PropertyValue::string("text")}, {"y", PropertyValue::floating(2.5)}});
  node("P", {{"x", PropertyValue::boolean(true)}});
  node("Q", {{"x", PropertyValue::integer(100)}});
  const std::vector<std::string_view> names{"x", "y", "x"};
  algorithms::PcaConfig config;
  auto r = client.pca("P", names, config);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->n_samples, 3u);
  EXPECT_EQ(r->n_features, 3u);
  EXPECT_EQ(r->mean, (std::vector<double>{1.0, 4.0 / 3.0, 1.0}));

  // A label without nodes is not an error: the result has means of 0, deviations of 1 and no
  // components.
  auto none = client.pca("Nobody", names, config);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->mean, (std::vector<double>(3, 0.0)));
  EXPECT_EQ(none->std_dev, (std::vector<double>(3, 1.0)));
  EXPECT_EQ(none->n_samples, 0u);
  EXPECT_TRUE(none->components.empty());

  auto empty = client.pca(std::nullopt, {}, config);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().to_string(), "Algorithm error: pca needs at least one property name");
}

// Enough rows for the matrix to be read on the pool in several runs, with
// deleted nodes between them and columns of every form: dense Floats, a
// column mixing Integers, Floats, texts and Booleans, a sparse one. The
// result equals the library's PCA of the matrix built by the cell rule.
TEST_F(AlgoVectorTest, PcaOfManyNodesMatchesTheMatrixByTheCellRule) {
  constexpr int kNodes = 5000;
  // The matrix row by row, four cells for each surviving P node in the order of names below.
  std::vector<double> expected;
  for (int i = 0; i < kNodes; ++i) {
    const double a = 0.5 * i - 7.25;
    std::vector<std::pair<const char*, PropertyValue>> properties{{"a", PropertyValue::floating(a)}};
    double mixed = 0.0;
    switch (i % 5) {
      case 0: properties.push_back({"m", PropertyValue::integer(i % 97)}), mixed = i % 97; break;
      case 1: properties.push_back({"m", PropertyValue::floating(i * 0.01)}), mixed = i * 0.01; break;
      // The text looks like a number but must still read as 0, so mixed stays 0 here and in the
      // Boolean case.
      case 2: properties.push_back({"m", PropertyValue::string("7")}); break;
      case 3: properties.push_back({"m", PropertyValue::boolean(true)}); break;
      default: break;  // no value
    }
    // Node 0 meets the condition but gets 0.0 and so no property. As 301 is a multiple of 7, none
    // of these nodes falls to the deletion below, which needs a remainder of 3.
    const double sparse = i % 301 == 0 ? static_cast<double>(i) : 0.0;
    if (sparse != 0.0) properties.push_back({"s", PropertyValue::integer(i)});
    const NodeId id = node(i % 2 == 0 ? "P" : "Q", properties);
    // Deleting while the loop still creates nodes leaves gaps among the live ones. The continue
    // keeps the row out of expected.
    if (i % 7 == 3) {
      ASSERT_TRUE(store().delete_node("default", id).has_value());
      continue;
    }
    // The last 0.0 is the column "absent", which no node has.
    if (i % 2 == 0) expected.insert(expected.end(), {mixed, a, sparse, 0.0});
  }
  const std::vector<std::string_view> names{"m", "a", "s", "absent"};
  const algorithms::PcaConfig config;
  auto got = client.pca("P", names, config);
  ASSERT_TRUE(got.has_value());
  // Of the 2500 even numbers, 357 are deleted, which leaves 2143 rows.
  auto want = algorithms::pca(expected, expected.size() / names.size(), names.size(), config);
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(got->n_samples, want->n_samples);
  // Doubles are compared without a tolerance, so the client has to deliver the same cells in the
  // same row order as expected; another order could round the sums differently.
  EXPECT_EQ(got->mean, want->mean);
  EXPECT_EQ(got->components, want->components);
  EXPECT_EQ(got->explained_variance, want->explained_variance);
}

TEST_F(AlgoVectorTest, ViewsFollowTheStore) {
  const NodeId a = node("N", {});
  const NodeId b = node("N", {});
  ASSERT_TRUE(store().create_edge(a, b, "R").has_value());
  auto path = client.bfs(a.value, b.value, std::nullopt, std::nullopt);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->path, (std::vector<AlgoNodeId>{a.value, b.value}));
  // The only edge has type R, so a filter on S leaves no path.
  EXPECT_FALSE(client.bfs(a.value, b.value, std::nullopt, "S").has_value());
  // Nothing is cached: a new edge shows in the next call.
  ASSERT_TRUE(store().create_edge(b, a, "R").has_value());
  // The edges a to b and b to a form a cycle, hence one component; with the first edge alone there
  // would be two.
  EXPECT_EQ(client.strongly_connected_components(std::nullopt, std::nullopt).components.size(), 1u);
  EXPECT_EQ(client.count_triangles("N", std::nullopt), 0u);
}

TEST_F(AlgoVectorTest, MetricTexts) {
  struct Case {
    std::string_view text;
    // Empty for texts that must be refused; "euclidean" is one of them, although L2 is supported
    // under the name "l2".
    std::optional<vector::DistanceMetric> metric;
  } cases[] = {
      {"cosine", vector::DistanceMetric::Cosine},   {"l2", vector::DistanceMetric::L2},
      {"DOT", vector::DistanceMetric::DotProduct},  {"inner_product", vector::DistanceMetric::DotProduct},
      {"euclidean", std::nullopt},                  {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto metric = metric_argument(c.text);
    if (c.metric) {
      ASSERT_TRUE(metric.has_value()) << c.text;
      EXPECT_EQ(*metric, *c.metric);
    } else {
      ASSERT_FALSE(metric.has_value()) << c.text;
      EXPECT_EQ(metric.error().to_string(), "Vector error: Unsupported similarity metric: " + std::string(c.text));
    }
  }
}

TEST_F(AlgoVectorTest, VectorOperations) {
  const std::vector<float> v{1.0f, 0.0f};
  auto missing = client.add_vector("Doc", "emb", 1, v);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().to_string(), "Vector error: Index error: no vector index for :Doc(emb)");

  // Stored before the index exists. It turns up in the search below without an add_vector call, so
  // creating the index has to take in existing properties.
  node("Doc", {{"emb", PropertyValue::array({PropertyValue::floating(0.0), PropertyValue::floating(1.0)})}});
  ASSERT_TRUE(client.create_vector_index("Doc", "emb", 2, vector::DistanceMetric::DotProduct).has_value());
  // No node 42 was created; the index accepts the id all the same.
  ASSERT_TRUE(client.add_vector("Doc", "emb", 42, v).has_value());
  // Asks for more hits than there are vectors and gets just the two, nearest first. The distance
  // is 1 minus the dot product, so a smaller value is a better match.
  auto hits = client.vector_search("Doc", "emb", v, 10);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].node_id.value, 42u);  // 1 - 1
  EXPECT_EQ((*hits)[0].distance, 0.0f);
  EXPECT_EQ((*hits)[1].node_id.value, 1u);  // 1 - 0
  EXPECT_EQ((*hits)[1].distance, 1.0f);

  // One component against an index of two dimensions gives an error, not an empty result.
  auto wrong = client.vector_search("Doc", "emb", std::vector<float>{1.0f}, 1);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind(), TavriskError::Kind::VectorIndexError);
}

TEST_F(AlgoVectorTest, ReadersShareTheStoreWithAlgorithms) {
  for (int i = 0; i < 50; ++i) node("N", {{"v", PropertyValue::integer(i)}});
  ASSERT_TRUE(client.create_vector_index("N", "e", 2, vector::DistanceMetric::L2).has_value());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them thanks to the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        const std::vector<float> v{static_cast<float>(t), static_cast<float>(i)};
        // The ids run from t * 100 to t * 100 + 19, so no two threads write the same one.
        EXPECT_TRUE(client.add_vector("N", "e", static_cast<std::uint64_t>(t * 100 + i), v).has_value());
        // Stays at 50 while vectors are being added, since add_vector creates no nodes.
        EXPECT_EQ(client.page_rank({}, "N", std::nullopt)->size(), 50u);
        const std::vector<std::string_view> names{"v"};
        EXPECT_TRUE(client.pca("N", names, {}).has_value());
        EXPECT_TRUE(client.vector_search("N", "e", v, 3).has_value());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The limit is above the total, so every vector comes back: 4 threads times 20, none lost. The
  // 50 nodes have no property e and add nothing.
  EXPECT_EQ(client.vector_search("N", "e", std::vector<float>{0, 0}, 1000)->size(), 80u);
}

}  // namespace
}  // namespace tavrisk::sdk

// The read time-out holds in every loop that can run long without handing a
// row up: each case would run for minutes unbounded; with a limit of one
// second it must fail with the time-out, well within a generous bound (the
// tight overrun figures are measured in bench/), and leave the database
// usable.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavrisk-sdk/src/embedded.h"

namespace tavrisk::sdk {
namespace {

using graph::NodeId;
using graph::PropertyValue;

// Far above one second plus any plausible overrun, even on a loaded machine.
constexpr auto kBound = std::chrono::seconds(60);

class TimeoutTest : public ::testing::Test {
 protected:
  static std::unique_ptr<EmbeddedClient> client_with_one_second_limit() {
    ::setenv("TAVRISK_QUERY_TIMEOUT", "1", 1);
    auto client = std::make_unique<EmbeddedClient>();
    ::unsetenv("TAVRISK_QUERY_TIMEOUT");
    return client;
  }

  static void expect_time_out(EmbeddedClient& client, const std::string& text, const QueryParams& params = {}) {
    const auto start = std::chrono::steady_clock::now();
    auto result = client.query("default", text, &params);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result) << text << " gave " << result->records.size() << " rows";
    EXPECT_TRUE(result.error().to_string().starts_with("Query error: Runtime error: Query timed out"))
        << text << ": " << result.error().to_string();
    EXPECT_LT(elapsed, kBound) << text;
    // The database serves the next call.
    auto after = client.query("default", "RETURN 1 AS one", nullptr);
    ASSERT_TRUE(after) << after.error().to_string();
    EXPECT_EQ(after->records.size(), 1u);
  }

  static QueryParams list_param(std::int64_t n) {
    PropertyValue::Array items;
    for (std::int64_t i = 0; i < n; ++i) items.push_back(PropertyValue::integer(i));
    QueryParams params;
    params.emplace("l", PropertyValue::array(std::move(items)));
    return params;
  }
};

TEST_F(TimeoutTest, CartesianPairsRejectedByAFilter) {
  auto client = client_with_one_second_limit();
  graph::GraphStore& store = client->store()->store;
  for (int i = 0; i < 1000; ++i) {
    const NodeId id = store.create_node_with_labels({"L"});
    ASSERT_TRUE(store.set_node_property("default", id, "i", PropertyValue::integer(i)));
  }
  // 10^9 triples, none of which passes.
  expect_time_out(*client, "MATCH (a:L), (b:L), (d:L) WHERE a.i + b.i + d.i < 0 RETURN a.i");
}

TEST_F(TimeoutTest, ExpansionsRejectedByAFilter) {
  auto client = client_with_one_second_limit();
  graph::GraphStore& store = client->store()->store;
  // A complete directed graph of 60 nodes: 60 x 59^4 four-hop paths.
  std::vector<NodeId> nodes;
  for (int i = 0; i < 60; ++i) {
    nodes.push_back(store.create_node_with_labels({}));
    ASSERT_TRUE(store.set_node_property("default", nodes.back(), "i", PropertyValue::integer(i)));
  }
  for (NodeId a : nodes) {
    for (NodeId b : nodes) {
      if (a != b) ASSERT_TRUE(store.create_edge(a, b, "R"));
    }
  }
  expect_time_out(*client, "MATCH (a)-->(b)-->(c)-->(d)-->(e) WHERE e.i < 0 RETURN a");
}

TEST_F(TimeoutTest, IterativeAlgorithmProcedures) {
  auto client = client_with_one_second_limit();
  graph::GraphStore& store = client->store()->store;
  // a -> b, a -> c, b -> a, c -> a: with damping 1.0 the ranks swing between
  // (1/3, 1/3, 1/3) and (2/3, 1/6, 1/6), and label propagation swaps a's
  // label with the others' every round, so neither ever settles.
  const NodeId a = store.create_node_with_labels({});
  const NodeId b = store.create_node_with_labels({});
  const NodeId c = store.create_node_with_labels({});
  for (auto [from, to] : {std::pair{a, b}, {a, c}, {b, a}, {c, a}}) ASSERT_TRUE(store.create_edge(from, to, "R"));
  expect_time_out(*client, "CALL algo.pageRank({iterations: 9223372036854775807, damping: 1.0})");
  expect_time_out(*client, "CALL algo.cdlp({maxIterations: 9223372036854775807})");
}

TEST_F(TimeoutTest, SortInputUnwindDistinctAndSkip) {
  auto client = client_with_one_second_limit();
  // 4 x 10^8 rows from two UNWINDs, which a sort, a DISTINCT or a SKIP
  // reads without handing anything up.
  const QueryParams params = list_param(20000);
  expect_time_out(*client, "UNWIND $l AS x UNWIND $l AS y RETURN x ORDER BY x DESC LIMIT 1", params);
  expect_time_out(*client, "UNWIND $l AS x UNWIND $l AS y RETURN DISTINCT 1 AS one", params);
  expect_time_out(*client, "UNWIND $l AS x UNWIND $l AS y RETURN x SKIP 1000000000000", params);
  // Input rows whose lists are empty.
  expect_time_out(*client, "UNWIND $l AS x UNWIND $l AS y UNWIND [] AS z RETURN z", params);
}

}  // namespace
}  // namespace tavrisk::sdk

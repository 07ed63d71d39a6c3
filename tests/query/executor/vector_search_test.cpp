// The vector search operator on its own: one search at the first pull, rows
// of node and score, replay in a new run, and what it does without an index,
// with a query of the wrong length and with k = 0.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ops_fixture.h"
#include "query/executor/vector/vector_search.h"

namespace tavrisk::executor {
namespace {

using graph::PropertyValue;
using testing_ops::run_rows;
using testing_ops::run_batches;
using Rows = std::vector<std::string>;

// Points 1..n of label P with property `at` at (i, 0), behind an l2 index.
struct Points {
  graph::GraphStore store;
  explicit Points(int n, bool indexed = true) {
    if (indexed) store.create_vector_index("P", "at", 2, vector::DistanceMetric::L2);
    for (int i = 1; i <= n; ++i) add({static_cast<float>(i), 0.0f});
  }
  NodeId add(std::vector<float> at) {
    const NodeId id = store.create_node_with_labels({"P"});
    if (!store.set_node_property("t", id, "at", PropertyValue::vector(std::move(at)))) std::abort();
    return id;
  }
};

VectorSearchOperator search(std::size_t k, std::vector<float> query = {0.0f, 0.0f},
                            std::optional<std::string> score = "score") {
  return VectorSearchOperator("P", "at", std::move(query), k, "node", std::move(score));
}

TEST(VectorSearchOperatorTest, NearestFirstThenTheEnd) {
  Points g(3);
  auto op = search(5);
  const Rows want = {"node=N1 score=Float(1.0)", "node=N2 score=Float(2.0)", "node=N3 score=Float(3.0)"};
  testing_ops::RowPuller rows(op, g.store);
  EXPECT_EQ(run_rows(rows), want);
  EXPECT_EQ(run_rows(rows), Rows{});
  EXPECT_EQ(run_batches(op, g.store, 2), want);
}

TEST(VectorSearchOperatorTest, WithoutAScoreColumnRowsBindTheNodeAlone) {
  Points g(2);
  auto op = VectorSearchOperator("P", "at", {0.0f, 0.0f}, 1, "d", std::nullopt);
  EXPECT_EQ(run_rows(op, g.store), (Rows{"d=N1"}));
  EXPECT_EQ(op.columns().size(), 1u);
}

// The rows come again from the first answer, even after the index changed.
TEST(VectorSearchOperatorTest, ANewRunReplaysTheFirstAnswerWithoutSearching) {
  Points g(2);
  auto op = search(1);
  EXPECT_EQ(run_rows(op, g.store), (Rows{"node=N1 score=Float(1.0)"}));
  g.add({0.5f, 0.0f});
  EXPECT_EQ(run_rows(op, g.store), (Rows{"node=N1 score=Float(1.0)"}));
  auto fresh = search(1);
  EXPECT_EQ(run_rows(fresh, g.store), (Rows{"node=N3 score=Float(0.5)"}));
}

// An empty answer is not kept: a new run asks the index again.
TEST(VectorSearchOperatorTest, NoIndexMeansNoRowsAndTheNextRunAsksAgain) {
  Points g(2, /*indexed=*/false);
  auto op = search(5);
  EXPECT_EQ(run_rows(op, g.store), Rows{});
  g.store.create_vector_index("P", "at", 2, vector::DistanceMetric::L2);
  EXPECT_EQ(run_rows(op, g.store), (Rows{"node=N1 score=Float(1.0)", "node=N2 score=Float(2.0)"}));
}

TEST(VectorSearchOperatorTest, AQueryOfAnotherLengthFailsEveryPullUntilKIsZero) {
  Points g(2);
  auto op = search(5, {1.0f, 0.0f, 0.0f});
  const std::string error =
      "error: Graph error: Dimension mismatch: the index expects 2-dimensional vectors, got 3. Set the index "
      "dimension with CREATE VECTOR INDEX ... OPTIONS {dimensions: 3} (the default is 1536 when `dimensions` is "
      "omitted).";
  testing_ops::RowPuller rows(op, g.store);
  EXPECT_EQ(run_rows(rows), Rows{error});
  EXPECT_EQ(run_rows(rows), Rows{error});
  // k = 0 never reaches the index, so the length is never checked.
  auto none = search(0, {1.0f, 0.0f, 0.0f});
  EXPECT_EQ(run_rows(none, g.store), Rows{});
}

TEST(VectorSearchOperatorTest, AKAboveTheIndexSizeGivesEveryVector) {
  Points g(200);  // above the exact-search limit: the approximate graph answers
  auto op = search(static_cast<std::size_t>(INT64_MAX));
  const Rows rows = run_rows(op, g.store);
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows.front(), "node=N1 score=Float(1.0)");
  EXPECT_EQ(rows.back(), "node=N200 score=Float(200.0)");
}

TEST(VectorSearchOperatorTest, DescribesLabelPropertyAndK) {
  auto op = VectorSearchOperator("Doc", "embedding", {1.0f}, 10, "node", std::nullopt);
  const OperatorDescription d = op.describe();
  EXPECT_EQ(d.name, "VectorSearch");
  EXPECT_EQ(d.details, "Doc.embedding, k=10");
  EXPECT_TRUE(d.children.empty());
  EXPECT_FALSE(op.is_mutating());
}

}  // namespace
}  // namespace tavrisk::executor

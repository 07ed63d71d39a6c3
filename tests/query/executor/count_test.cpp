// The count operators on their own: what they read from the store, and the
// adjacency count's modes (streaming, grouped sum, distinct).
#include <gtest/gtest.h>

#include "ops_fixture.h"
#include "query/executor/count/adjacency_count_aggregate.h"
#include "query/executor/count/edge_count.h"
#include "query/executor/count/edge_type_count.h"
#include "query/executor/count/label_count.h"
#include "query/executor/scan/node_scan.h"

namespace tavrisk::executor {
namespace {

using graph::NodeId;
using graph::PropertyValue;
using testing_ops::run_rows;
using Rows = std::vector<std::string>;

// 1..4 P (names x, x, y, z), 5 Q. T: 1->2, 1->2 (parallel), 1->5, 2->2 (a
// self-loop), 3->1. U: 4->1.
struct Graph {
  graph::GraphStore store;
  Graph() {
    for (const char* name : {"x", "x", "y", "z"}) {
      const NodeId id = store.create_node_with_labels({"P"});
      if (!store.set_node_property("t", id, "name", PropertyValue::string(name))) std::abort();
    }
    store.create_node_with_labels({"Q"});
    for (auto [a, b, t] : {std::tuple{1, 2, "T"}, {1, 2, "T"}, {1, 5, "T"}, {2, 2, "T"}, {3, 1, "T"}, {4, 1, "U"}}) {
      if (!store.create_edge(NodeId(a), NodeId(b), t)) std::abort();
    }
  }
};

OperatorPtr scan(const char* label) {
  return std::make_unique<NodeScanOperator>("a", std::vector<graph::Label>{label});
}

AdjacencyCountAggregateOperator counter(std::vector<std::string> keys, std::optional<std::string> target,
                                        bool distinct, query::Direction dir) {
  return AdjacencyCountAggregateOperator(scan("P"), "a", "c", "T", std::move(keys), std::move(target), distinct, dir);
}

TEST(CountOperators, LabelAndRelationshipCounts) {
  Graph g;
  LabelCountOperator p({"P"}, "n");
  testing_ops::RowPuller rows(p, g.store);
  EXPECT_EQ(run_rows(rows), Rows{"n=Integer(4)"});
  EXPECT_EQ(run_rows(rows), Rows{});  // one row per run
  EXPECT_EQ(run_rows(p, g.store), Rows{"n=Integer(4)"});
  // Several labels: the nodes carrying any of them, a node of both once
  // (5 P nodes and 2 Q nodes, one of them both).
  const NodeId both = g.store.create_node_with_labels({"P", "Q"});
  LabelCountOperator pq({"P", "Q"}, "n");
  EXPECT_EQ(run_rows(pq, g.store), Rows{"n=Integer(6)"});
  LabelCountOperator none({"P", "Nope"}, "n");
  EXPECT_EQ(run_rows(none, g.store), Rows{"n=Integer(5)"});
  LabelCountOperator nothing({"Nope", "Never"}, "n");
  EXPECT_EQ(run_rows(nothing, g.store), Rows{"n=Integer(0)"});
  LabelCountOperator all({}, "n");
  EXPECT_EQ(run_rows(all, g.store), Rows{"n=Integer(6)"});
  EXPECT_EQ(all.describe().details, "labels=[all], alias=n");
  EXPECT_EQ(pq.describe().details, "labels=[P, Q], alias=n");
  (void)both;

  EdgeCountOperator every("c", std::nullopt), t("c", "T"), unknown("c", "NOPE");
  EXPECT_EQ(run_rows(every, g.store), Rows{"c=Integer(6)"});
  EXPECT_EQ(run_rows(t, g.store), Rows{"c=Integer(5)"});
  EXPECT_EQ(run_rows(unknown, g.store), Rows{"c=Integer(0)"});
  EdgeTypeCountOperator per_type("t", "c");
  EXPECT_EQ(run_rows(per_type, g.store), (Rows{"t=String(\"T\") c=Integer(5)", "t=String(\"U\") c=Integer(1)"}));
  // A type whose relationships are all gone gives no row.
  for (const graph::Edge& e : g.store.get_edges_by_type("U")) ASSERT_TRUE(g.store.delete_edge(e.id));
  EdgeTypeCountOperator after("t", "c");
  EXPECT_EQ(run_rows(after, g.store), Rows{"t=String(\"T\") c=Integer(5)"});
}

TEST(CountOperators, AdjacencyCountModes) {
  Graph g;
  using D = query::Direction;
  // Streaming: parallel relationships each count; a node without any gives no row.
  auto out = counter({}, std::nullopt, false, D::Outgoing);
  EXPECT_EQ(run_rows(out, g.store), (Rows{"a=N1 c=Integer(3)", "a=N2 c=Integer(1)", "a=N3 c=Integer(1)"}));
  // Both ways a self-loop counts twice.
  auto both = counter({}, std::nullopt, false, D::Both);
  EXPECT_EQ(run_rows(both, g.store), (Rows{"a=N1 c=Integer(4)", "a=N2 c=Integer(4)", "a=N3 c=Integer(1)"}));
  // Only far ends with the label.
  auto labelled = counter({}, "Q", false, D::Outgoing);
  EXPECT_EQ(run_rows(labelled, g.store), Rows{"a=N1 c=Integer(1)"});
  // Grouped sum: the two x nodes form one group, bound to the first.
  auto grouped = counter({"name"}, std::nullopt, false, D::Incoming);
  EXPECT_EQ(run_rows(grouped, g.store), (Rows{"a=N1 c=Integer(4)"}));
  // Distinct: far ends once each; no row for a group without any.
  auto distinct = counter({}, std::nullopt, true, D::Outgoing);
  EXPECT_EQ(run_rows(distinct, g.store), (Rows{"a=N1 c=Integer(2)", "a=N2 c=Integer(1)", "a=N3 c=Integer(1)"}));
  auto distinct_labelled = counter({"name"}, "P", true, D::Outgoing);
  EXPECT_EQ(run_rows(distinct_labelled, g.store), (Rows{"a=N1 c=Integer(1)", "a=N3 c=Integer(1)"}));
  // A second run counts again.
  EXPECT_EQ(run_rows(distinct_labelled, g.store).size(), 2u);
  EXPECT_EQ(out.describe().details, "(a)->[:T]-> count AS c");
  EXPECT_EQ(both.describe().details, "(a)--[:T]-- count AS c");
}

}  // namespace
}  // namespace tavrisk::executor

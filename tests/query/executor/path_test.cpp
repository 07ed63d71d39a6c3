#include <gtest/gtest.h>

#include "ops_fixture.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/path/shortest_path.h"
#include "query/executor/path/var_length_expand.h"

namespace tavrisk::executor {
namespace {

using query::Direction;
using testing_ops::drain;
using testing_ops::node_rows;
using testing_ops::OpsGraph;
using Rows = std::vector<std::string>;
using VarLength = VarLengthExpandOperator;

VarLength::Config var_length(OperatorPtr input, std::uint64_t min, std::uint64_t max) {
  VarLength::Config c;
  c.input = std::move(input);
  c.source_var = "a";
  c.target_var = "b";
  c.min_hops = min;
  c.max_hops = max;
  return c;
}

TEST(VarLengthExpandTest, EachNodeOnceAtItsSmallestDistance) {
  OpsGraph g;
  struct Case {
    std::uint64_t min, max;
    Rows rows;
  };
  // From node 1: 2 and 3 at one hop, 4 and 7 at two (4 also at three), 8 at
  // three, 9 at four.
  const std::vector<Case> cases = {
      {1, 3, {"a=N1 b=N2", "a=N1 b=N3", "a=N1 b=N4", "a=N1 b=N7", "a=N1 b=N8"}},
      {2, 3, {"a=N1 b=N4", "a=N1 b=N7", "a=N1 b=N8"}},
      {3, 3, {"a=N1 b=N8"}},
      {0, 1, {"a=N1 b=N1", "a=N1 b=N2", "a=N1 b=N3"}},
      {0, 0, {"a=N1 b=N1"}},
      {3, 2, {}},
      {4, VarLength::kUnbounded, {"a=N1 b=N9"}},
      {5, VarLength::kUnbounded, {}},
  };
  for (const Case& c : cases) {
    VarLength op(var_length(node_rows({{{"a", 1}}}), c.min, c.max));
    EXPECT_EQ(drain(op, g.store), c.rows) << c.min << ".." << c.max;
  }
}

TEST(VarLengthExpandTest, RelationshipListAndPathOfTheFirstShortestPath) {
  OpsGraph g;
  auto c = var_length(node_rows({{{"a", 1}}}), 0, 2);
  c.edge_var = "r";
  c.path_var = "p";
  c.target_labels = {"B"};
  VarLength op(std::move(c));
  // Node 2 carries no B: not reported, but the search goes on through it.
  EXPECT_EQ(drain(op, g.store), (Rows{"a=N1 b=N3 r=[E3] p=P(1,3|3)", "a=N1 b=N4 r=[E3,E5] p=P(1,3,4|3,5)"}));
}

TEST(VarLengthExpandTest, TypesDirectionsAndMatchedEdges) {
  OpsGraph g;
  struct Case {
    int source;
    std::vector<std::string> types;
    Direction dir;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {1, {"KNOWS"}, Direction::Outgoing, {"a=N1 b=N2", "a=N1 b=N3", "a=N1 b=N4"}},
      {1, {"KNOWS", "NOPE"}, Direction::Outgoing, {"a=N1 b=N2", "a=N1 b=N3", "a=N1 b=N4"}},
      {1, {"NOPE"}, Direction::Outgoing, {}},
      // Both mixes directions within one path: 9<-8<-7<-3.
      {9, {}, Direction::Both, {"a=N9 b=N8", "a=N9 b=N7", "a=N9 b=N3"}},
      {4, {}, Direction::Incoming, {"a=N4 b=N3", "a=N4 b=N1", "a=N4 b=N2", "a=N4 b=N6"}},
      {5, {}, Direction::Outgoing, {}},  // a self-loop never reports the source again
  };
  for (const Case& c : cases) {
    auto config = var_length(node_rows({{{"a", c.source}}}), 1, 3);
    config.edge_types = c.types;
    config.direction = c.dir;
    VarLength op(std::move(config));
    EXPECT_EQ(drain(op, g.store), c.rows) << "from " << c.source;
  }
  // Relationships the row already matched may be used again.
  Record row;
  row.bind("a", Value::node_ref(NodeId(1)));
  row.matched_edges = {3, 5};
  auto config = var_length(std::make_unique<testing_ops::FixedRows>(std::vector<Record>{row}), 2, 2);
  config.edge_types = {"LIKES", "KNOWS"};
  VarLength op(std::move(config));
  EXPECT_EQ(drain(op, g.store), (Rows{"a=N1 b=N4", "a=N1 b=N7"}));
}

TEST(VarLengthExpandTest, PinnedTarget) {
  OpsGraph g;
  struct Case {
    std::uint64_t min, max;
    std::optional<std::string> edge_var;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {1, 3, std::nullopt, {"a=N1 b=N4", "a=N2 b=N4"}},
      {3, 3, std::nullopt, {}},  // 4 is at distance 2 from both
      {1, 1, std::nullopt, {}},
      {1, 3, "r", {"a=N1 b=N4 r=[E3,E5]", "a=N2 b=N4 r=[E4,E5]"}},
      {0, 3, std::nullopt, {"a=N1 b=N4", "a=N2 b=N4", "a=N4 b=N4"}},
  };
  for (const Case& c : cases) {
    auto config = var_length(node_rows({{{"a", 1}}, {{"a", 2}}, {{"a", 5}}, {{"a", 4}}}), c.min, c.max);
    config.pinned_target = NodeId(4);
    config.edge_var = c.edge_var;
    VarLength op(std::move(config));
    EXPECT_EQ(drain(op, g.store), c.rows);
    op.reset();  // the reach set survives; the rows come again
    EXPECT_EQ(drain(op, g.store), c.rows);
  }
}

TEST(VarLengthExpandTest, SourceValuesAndDescribe) {
  OpsGraph g;
  VarLength null_source(var_length(node_rows({{{"a", std::nullopt}}, {{"a", 8}}}), 1, 1));
  EXPECT_EQ(drain(null_source, g.store), Rows{"a=N8 b=N9"});
  VarLength unbound(var_length(node_rows({{{"x", 1}}}), 1, 1));
  EXPECT_EQ(drain(unbound, g.store), Rows{"error: Variable not found: a"});
  VarLength text(var_length(testing_ops::value_rows({{{"a", Value(PropertyValue::string("s"))}}}), 1, 1));
  EXPECT_EQ(drain(text, g.store), Rows{"error: Type error: a is not a node"});

  auto described = [](std::vector<std::string> types, std::uint64_t min, std::uint64_t max,
                      std::optional<NodeId> pin) {
    auto c = var_length(std::make_unique<testing_ops::FixedRows>(std::vector<Record>{}), min, max);
    c.edge_types = std::move(types);
    c.pinned_target = pin;
    return VarLength(std::move(c)).describe().details;
  };
  EXPECT_EQ(described({"KNOWS"}, 1, 3, std::nullopt), "(a)-[:KNOWS*1..3]-(b)");
  EXPECT_EQ(described({}, 1, 3, std::nullopt), "(a)-[:**1..3]-(b)");
  EXPECT_EQ(described({"KNOWS", "LIKES"}, 2, VarLength::kUnbounded, std::nullopt), "(a)-[:KNOWS|LIKES*2..]-(b)");
  EXPECT_EQ(described({}, 1, 5, NodeId(7)), "(a)-[:**1..5]-(b) [target pinned to node 7]");
  EXPECT_EQ(VarLength(var_length(std::make_unique<testing_ops::FixedRows>(std::vector<Record>{}), 1, 2))
                .describe()
                .format(),
            "VarLengthExpand ((a)-[:**1..2]-(b))\n+- FixedRows\n");
}

// A chain 1 -> 2 -> ... -> n.
graph::GraphStore chain(int n) {
  graph::GraphStore store;
  for (int i = 0; i < n; ++i) store.create_node_with_labels({});
  for (int i = 1; i < n; ++i) {
    if (!store.create_edge(NodeId(i), NodeId(i + 1), "NEXT")) std::abort();
  }
  return store;
}

TEST(VarLengthExpandTest, SearchStopsAtThePassedDeadline) {
  graph::GraphStore store = chain(20000);
  QueryDeadlineScope scope(Clock::now() - std::chrono::seconds(1));
  VarLength op(var_length(node_rows({{{"a", 1}}}), 1, VarLength::kUnbounded));
  EXPECT_EQ(drain(op, store), Rows{"error: Runtime error: Query timed out"});
  auto pinned = var_length(node_rows({{{"a", 1}}}), 1, VarLength::kUnbounded);
  pinned.pinned_target = NodeId(20000);
  VarLength reach(std::move(pinned));
  EXPECT_EQ(drain(reach, store), Rows{"error: Runtime error: Query timed out"});
}

ShortestPathOperator::Config shortest(OperatorPtr input, bool all, Direction dir = Direction::Outgoing) {
  ShortestPathOperator::Config c;
  c.input = std::move(input);
  c.source_var = "a";
  c.target_var = "b";
  c.path_var = "p";
  c.direction = dir;
  c.all_paths = all;
  return c;
}

// Diamond 1->2->4, 1->3->4, plus two parallel 4->5 and a lone 6.
graph::GraphStore diamond() {
  graph::GraphStore store;
  for (int i = 0; i < 6; ++i) store.create_node_with_labels({});
  for (auto [a, b] : std::vector<std::pair<int, int>>{{1, 2}, {1, 3}, {2, 4}, {3, 4}, {4, 5}, {4, 5}}) {
    if (!store.create_edge(NodeId(a), NodeId(b), "R")) std::abort();
  }
  return store;
}

TEST(ShortestPathTest, OneOrAllShortestPaths) {
  graph::GraphStore store = diamond();
  struct Case {
    int from, to;
    bool all;
    Direction dir;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {1, 4, false, Direction::Outgoing, {"a=N1 b=N4 p=P(1,2,4|1,3)"}},
      {1, 4, true, Direction::Outgoing, {"a=N1 b=N4 p=P(1,2,4|1,3)", "a=N1 b=N4 p=P(1,3,4|2,4)"}},
      {4, 5, true, Direction::Outgoing, {"a=N4 b=N5 p=P(4,5|6)", "a=N4 b=N5 p=P(4,5|5)"}},
      {4, 5, false, Direction::Outgoing, {"a=N4 b=N5 p=P(4,5|6)"}},
      {1, 5, true, Direction::Outgoing,
       // Depth first from the target, each node's parents in the order found.
       {"a=N1 b=N5 p=P(1,2,4,5|1,3,6)", "a=N1 b=N5 p=P(1,3,4,5|2,4,6)", "a=N1 b=N5 p=P(1,2,4,5|1,3,5)",
        "a=N1 b=N5 p=P(1,3,4,5|2,4,5)"}},
      {4, 1, false, Direction::Outgoing, {}},
      {4, 1, false, Direction::Incoming, {"a=N4 b=N1 p=P(4,2,1|3,1)"}},
      {2, 3, false, Direction::Both, {"a=N2 b=N3 p=P(2,4,3|3,4)"}},
      {1, 6, true, Direction::Both, {}},
      {3, 3, true, Direction::Both, {"a=N3 b=N3 p=P(3|)"}},
  };
  for (const Case& c : cases) {
    ShortestPathOperator op(shortest(node_rows({{{"a", c.from}, {"b", c.to}}}), c.all, c.dir));
    EXPECT_EQ(drain(op, store), c.rows) << c.from << "->" << c.to;
  }
}

TEST(ShortestPathTest, WrittenLengthBoundsAreHonoured) {
  OpsGraph g;  // 9 is four hops from 1
  struct Case {
    std::optional<std::uint64_t> min, max;
    int to;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 2, 9, {}},
      {std::nullopt, 3, 9, {}},
      {std::nullopt, 4, 9, {"a=N1 b=N9 p=P(1,3,7,8,9|3,9,10,11)"}},
      {1, std::nullopt, 9, {"a=N1 b=N9 p=P(1,3,7,8,9|3,9,10,11)"}},
      {std::nullopt, std::nullopt, 1, {"a=N1 b=N1 p=P(1|)"}},
      {0, 0, 1, {"a=N1 b=N1 p=P(1|)"}},
      {1, 5, 1, {}},  // at least one hop: no zero-length path
      {2, std::nullopt, 9, {"error: Runtime error: shortestPath supports a minimum length of 0 or 1 only"}},
  };
  for (const Case& c : cases) {
    auto config = shortest(node_rows({{{"a", 1}, {"b", c.to}}}), false);
    config.min_hops = c.min;
    config.max_hops = c.max;
    ShortestPathOperator op(std::move(config));
    EXPECT_EQ(drain(op, g.store), c.rows);
  }
}

TEST(ShortestPathTest, EndValues) {
  graph::GraphStore store = diamond();
  ShortestPathOperator nulls(shortest(node_rows({{{"a", std::nullopt}, {"b", 4}},
                                                 {{"a", 1}, {"b", std::nullopt}},
                                                 {{"a", 1}, {"b", 2}}}),
                                      false));
  EXPECT_EQ(drain(nulls, store), Rows{"a=N1 b=N2 p=P(1,2|1)"});
  ShortestPathOperator unbound(shortest(node_rows({{{"b", 4}}}), false));
  EXPECT_EQ(drain(unbound, store), Rows{"error: Runtime error: shortestPath source not a node"});
  ShortestPathOperator integer(
      shortest(testing_ops::value_rows({{{"a", Value::node_ref(NodeId(1))}, {"b", testing_ops::ival(4)}}}), false));
  EXPECT_EQ(drain(integer, store), Rows{"error: Runtime error: shortestPath target not a node"});

  auto no_var = shortest(node_rows({{{"a", 1}, {"b", 4}}, {{"a", 2}, {"b", 2}}}), true);
  no_var.path_var.reset();
  no_var.edge_types = {"NOPE"};
  ShortestPathOperator unknown_type(std::move(no_var));
  EXPECT_EQ(drain(unknown_type, store), Rows{"a=N2 b=N2"});

  auto repeat = shortest(node_rows({{{"a", 1}, {"b", 4}}}), true);
  repeat.path_var.reset();
  ShortestPathOperator repeated(std::move(repeat));
  EXPECT_EQ(testing_ops::drain_batches(repeated, store, 1), (Rows{"a=N1 b=N4", "a=N1 b=N4"}));
}

TEST(ShortestPathTest, LongPathsAndTheDeadline) {
  graph::GraphStore store = chain(200000);
  ShortestPathOperator op(shortest(node_rows({{{"a", 1}, {"b", 200000}}}), true));
  auto r = op.next(store);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->get("p")->as_path()->edges.size(), 199999u);
  op.reset();
  {
    QueryDeadlineScope scope(Clock::now() - std::chrono::seconds(1));
    EXPECT_EQ(drain(op, store), Rows{"error: Runtime error: Query timed out"});
  }
}

TEST(ShortestPathTest, Describe) {
  auto text = [](bool all, std::vector<std::string> types, Direction d) {
    auto c = shortest(std::make_unique<testing_ops::FixedRows>(std::vector<Record>{}), all, d);
    c.edge_types = std::move(types);
    return ShortestPathOperator(std::move(c)).describe().format();
  };
  EXPECT_EQ(text(false, {"ROAD", "RAIL"}, Direction::Both), "ShortestPath ((a)-[:ROAD|RAIL*]-(b), Both)\n+- FixedRows\n");
  EXPECT_EQ(text(true, {}, Direction::Outgoing), "AllShortestPaths ((a)-[*]-(b), Outgoing)\n+- FixedRows\n");
}

}  // namespace
}  // namespace tavrisk::executor

// MERGE's find-or-create over a real store: each pattern merged twice, the
// second run must find what the first found or made.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "graph/store.h"
#include "index/manager.h"
#include "query/executor/write/merge_pattern.h"
#include "query/parser/query_builder.h"

namespace tavrisk::executor {
namespace {

using graph::GraphStore;
using graph::NodeId;
using graph::PropertyValue;

// P nodes 1 {k: 1}, 2 {k: 2}, 3 {k: 2.0}; Q node 4 {k: 1}; unlabelled 5
// {name: 'a'}; R relationships 1 -> 2 {w: 5} and 3 -> 3 (a loop); S 2 -> 1.
struct Graph {
  GraphStore store;
  Graph() {
    node({"P"}, "k", PropertyValue::integer(1));
    node({"P"}, "k", PropertyValue::integer(2));
    node({"P"}, "k", PropertyValue::floating(2.0));
    node({"Q"}, "k", PropertyValue::integer(1));
    node({}, "name", PropertyValue::string("a"));
    const auto r = store.create_edge(NodeId(1), NodeId(2), "R");
    store.set_edge_property(*r, "w", PropertyValue::integer(5));
    (void)store.create_edge(NodeId(3), NodeId(3), "R");
    (void)store.create_edge(NodeId(2), NodeId(1), "S");
  }
  void node(std::vector<std::string> labels, const char* key, PropertyValue value) {
    const NodeId id = store.create_node_with_labels(labels);
    if (!store.set_node_property("t", id, key, std::move(value))) std::abort();
  }
};

query::Pattern merge_pattern(std::string_view text) {
  auto q = query::parser::parse_query(std::string(text));
  if (!q || !q->merge_clause) {
    ADD_FAILURE() << "cannot parse " << text;
    return {};
  }
  return q->merge_clause->pattern;
}

struct Outcome {
  bool created = false;
  std::vector<NodeId> nodes;
};

Outcome run(GraphStore& store, std::string_view text) {
  MergeMatcher matcher(MergePattern::of(merge_pattern(text)));
  matcher.compile(Schema{}, &store);
  MergeScratch scratch;
  Record row;
  auto merged = matcher.merge(store, "t", RowRef(row), scratch);
  EXPECT_TRUE(merged.has_value()) << text << ": " << (merged ? "" : merged.error().to_string());
  if (!merged) return {};
  return Outcome{*merged, scratch.nodes};
}

TEST(MergePattern, FindsWhatMatchFindsAndCreatesTheRestOnce) {
  struct Case {
    const char* merge;
    bool created;             // on the first run
    std::vector<int> found;   // the nodes matched, when not created
    int nodes_added;          // by the first run
    int edges_added;
  };
  const std::vector<Case> cases = {
      {"MERGE (n:P {k: 1})", false, {1}, 0, 0},
      // Values compare with their kind: 2.0 is node 3 only, though node 2
      // comes first and the filter takes 2 = 2.0; no node holds 1.0.
      {"MERGE (n:P {k: 2.0})", false, {3}, 0, 0},
      {"MERGE (n:P {k: 1.0})", true, {}, 1, 0},
      {"MERGE (n:P {k: 3})", true, {}, 1, 0},
      // Several labels: a node carrying any of them, the first in id order.
      {"MERGE (n:Q:P {k: 1})", false, {1}, 0, 0},
      {"MERGE (n:Q:P {k: 2})", false, {2}, 0, 0},
      {"MERGE (n:P:Q {k: 3})", true, {}, 1, 0},
      // No label: every node is a candidate.
      {"MERGE (n {name: 'a'})", false, {5}, 0, 0},
      {"MERGE (a:P {k: 1})-[:R]->(b:P {k: 2})", false, {1, 2}, 0, 0},
      // Relationship properties count.
      {"MERGE (a:P {k: 1})-[:R {w: 5}]->(b:P {k: 2})", false, {1, 2}, 0, 0},
      {"MERGE (a:P {k: 1})-[:R {w: 6}]->(b:P {k: 2})", true, {}, 2, 1},
      {"MERGE (a:P {k: 1})-[:R {w: 5.0}]->(b:P {k: 2})", true, {}, 2, 1},
      {"MERGE (a:P {k: 1})-[:R]->(b:P {k: 2.0})", true, {}, 2, 1},
      // Undirected: either direction.
      {"MERGE (a:P {k: 2})-[:R]-(b:P {k: 1})", false, {2, 1}, 0, 0},
      {"MERGE (a:P {k: 2})<-[:R]-(b:P {k: 1})", false, {2, 1}, 0, 0},
      {"MERGE (a:P {k: 2})-[:R]->(b:P {k: 1})", true, {}, 2, 1},
      // One variable, one node: the loop on 3.
      {"MERGE (a:P)-[:R]->(a)", false, {3}, 0, 0},
      {"MERGE (a:P {k: 1})-[:R]->(a)", true, {}, 1, 1},
      // One relationship cannot serve two relationship patterns.
      {"MERGE (a:P {k: 1})-[:R]->(b:P {k: 2}), (a)-[:R]->(b)", true, {}, 2, 2},
      {"MERGE (a:P {k: 1})-[:R]->(b:P {k: 2})-[:S]->(a)", false, {1, 2}, 0, 0},
      // A node pattern repeated in another path is the same node.
      {"MERGE (a:P {k: 1})-[:R]->(b), (b)-[:S]->(a)", false, {1, 2}, 0, 0},
      // An unknown type never matches.
      {"MERGE (a:P {k: 1})-[:T]->(b:P {k: 2})", true, {}, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.merge);
    Graph g;
    const auto nodes = g.store.node_count();
    const auto edges = g.store.edge_count();
    Outcome first = run(g.store, c.merge);
    EXPECT_EQ(first.created, c.created);
    if (!c.created) {
      std::vector<NodeId> expected;
      for (int id : c.found) expected.push_back(NodeId(static_cast<std::uint64_t>(id)));
      EXPECT_EQ(first.nodes, expected);
    }
    EXPECT_EQ(g.store.node_count(), nodes + c.nodes_added);
    EXPECT_EQ(g.store.edge_count(), edges + c.edges_added);
    // The second run finds the first run's nodes and adds nothing.
    Outcome second = run(g.store, c.merge);
    EXPECT_FALSE(second.created);
    EXPECT_EQ(second.nodes, first.nodes);
    EXPECT_EQ(g.store.node_count(), nodes + c.nodes_added);
    EXPECT_EQ(g.store.edge_count(), edges + c.edges_added);
  }
}

TEST(MergePattern, AnIndexGivesTheSameCandidatesAsTheLabel) {
  Graph g;
  g.store.create_property_index("P", "k");
  // The index answers 2 and 2.0 alike; the candidates keep their kinds apart.
  EXPECT_EQ(run(g.store, "MERGE (n:P {k: 2.0})").nodes, std::vector<NodeId>{NodeId(3)});
  EXPECT_EQ(run(g.store, "MERGE (n:P {k: 2})").nodes, std::vector<NodeId>{NodeId(2)});
  EXPECT_EQ(run(g.store, "MERGE (n:P {k: 1})").nodes, std::vector<NodeId>{NodeId(1)});
  Outcome made = run(g.store, "MERGE (n:P {k: 7})");
  EXPECT_TRUE(made.created);
  EXPECT_EQ(run(g.store, "MERGE (n:P {k: 7})").nodes, made.nodes);
}

TEST(MergePattern, BoundNodesAreFixedAndNullOnesFail) {
  Graph g;
  MergeMatcher matcher(MergePattern::of(merge_pattern("MERGE (a)-[:R]->(b:P {k: 2})")));
  const Schema schema({Name("a")});
  matcher.compile(schema, &g.store);
  MergeScratch scratch;
  Record row;
  row.bind("a", Value::node_ref(NodeId(1)));
  auto found = matcher.merge(g.store, "t", RowRef(row), scratch);
  ASSERT_TRUE(found.has_value());
  EXPECT_FALSE(*found);
  EXPECT_EQ(scratch.nodes, (std::vector<NodeId>{NodeId(1), NodeId(2)}));
  // From node 4 there is none: one new P node joined to 4, nothing else.
  Record other;
  other.bind("a", Value::node_ref(NodeId(4)));
  const auto nodes = g.store.node_count();
  auto made = matcher.merge(g.store, "t", RowRef(other), scratch);
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(*made);
  EXPECT_EQ(scratch.nodes[0], NodeId(4));
  EXPECT_EQ(g.store.node_count(), nodes + 1);
  EXPECT_TRUE(g.store.edge_between(NodeId(4), scratch.nodes[1], "R").has_value());

  Record null_row;
  null_row.bind("a", Value::null());
  auto refused = matcher.merge(g.store, "t", RowRef(null_row), scratch);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "Runtime error: MERGE cannot use `a` as a node: it is null");
  Record number;
  number.bind("a", Value(PropertyValue::integer(3)));
  auto wrong = matcher.merge(g.store, "t", RowRef(number), scratch);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().to_string(), "Type error: MERGE cannot use `a` as a node: it is not a node, got Property(Integer(3))");
}

TEST(MergePattern, PropertiesThatCannotBeStoredFail) {
  Graph g;
  MergeMatcher matcher(MergePattern::of(merge_pattern("MERGE (n:P {k: m})")));
  matcher.compile(Schema({Name("m")}), &g.store);
  MergeScratch scratch;
  Record row;
  row.bind("m", Value::node_ref(NodeId(1)));
  auto refused = matcher.merge(g.store, "t", RowRef(row), scratch);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().to_string().starts_with("Type error: MERGE property `k` must be a scalar value, got "))
      << refused.error().to_string();
}

TEST(MergePattern, APatternWithoutPathsFails) {
  Graph g;
  MergeMatcher matcher(MergePattern::of(query::Pattern{}));
  matcher.compile(Schema{}, &g.store);
  MergeScratch scratch;
  Record row;
  auto refused = matcher.merge(g.store, "t", RowRef(row), scratch);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "Planning error: MERGE pattern has no paths");
}

TEST(MergePattern, AConstraintViolationTakesTheNewNodeBack) {
  Graph g;
  ASSERT_TRUE(g.store.create_unique_constraint("Q", "k").has_value());
  // A new Q node with k 1 (no node has x) clashes with node 4.
  MergeMatcher matcher(MergePattern::of(merge_pattern("MERGE (n:Q {k: 1, x: 1})")));
  matcher.compile(Schema{}, &g.store);
  MergeScratch scratch;
  Record row;
  const auto nodes = g.store.node_count();
  auto refused = matcher.merge(g.store, "t", RowRef(row), scratch);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().to_string().starts_with("Graph error: ")) << refused.error().to_string();
  EXPECT_EQ(g.store.node_count(), nodes);
}

}  // namespace
}  // namespace tavrisk::executor

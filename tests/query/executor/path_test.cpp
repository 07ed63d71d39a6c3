/*
 * Tests variable-length expansion, shortest paths, the path of a single node and the filter on
 * relationships shared between paths. A test builds a small graph and feeds fixed rows to an
 * operator, then compares the text of the rows that come out, so their order counts too. Nodes and
 * relationships are numbered from 1 in the order they are created, and the expected rows rely on
 * it. Two randomized tests hold the variable-length search against a plain recursive listing of
 * trails. The operators are reused for several runs, while the progress of a run stays in its own
 * state.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <set>

#include "ops_fixture.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/path/node_path.h"
#include "query/executor/path/shortest_path.h"
#include "query/executor/filter/relationship_uniqueness.h"
#include "query/executor/path/var_length_expand.h"

namespace tavrisk::executor {
namespace {

using query::Direction;
using testing_ops::run_rows;
using testing_ops::RecordResult;
using testing_ops::node_rows;
using testing_ops::OpsGraph;
using Rows = std::vector<std::string>;
using VarLength = VarLengthExpandOperator;

// Gives the settings the expansion tests share, from a to b within a hop range. Tests then add
// relationship variables, paths, types or a fixed target before building the operator. Where they
// leave the direction alone, the expected rows follow relationships from source to target.
VarLength::Config var_length(OperatorPtr input, std::uint64_t min, std::uint64_t max) {
  VarLength::Config c;
  c.input = std::move(input);
  c.source_var = "a";
  c.target_var = "b";
  c.min_hops = min;
  c.max_hops = max;
  return c;
}

TEST(VarLengthExpandTest, EachNodeOnceAtItsSmallestAllowedLength) {
  OpsGraph g;
  struct Case {
    std::uint64_t min, max;
    Rows rows;
  };
  // Trails from node 1 end at 2, 3 (length 1); 3, 4, 7 (2); 4, 7, 1, 8 (3);
  // 1, 8, 2, 9 (4); 2, 3, 9 (5); 7 (6); no trail of 4 or more ends at 4.
  // Each node comes once, at the smallest length within the range, in order
  // of length; within a length, the nodes the breadth-first search reaches
  // first, then those nearer than the minimum.
  const std::vector<Case> cases = {
      {1, 3, {"a=N1 b=N2", "a=N1 b=N3", "a=N1 b=N4", "a=N1 b=N7", "a=N1 b=N1", "a=N1 b=N8"}},
      {2, 3, {"a=N1 b=N4", "a=N1 b=N7", "a=N1 b=N3", "a=N1 b=N8", "a=N1 b=N1"}},
      {3, 3, {"a=N1 b=N8", "a=N1 b=N4", "a=N1 b=N7", "a=N1 b=N1"}},
      {0, 1, {"a=N1 b=N1", "a=N1 b=N2", "a=N1 b=N3"}},
      {0, 0, {"a=N1 b=N1"}},
      {3, 2, {}},
      {4, VarLength::kUnbounded, {"a=N1 b=N9", "a=N1 b=N1", "a=N1 b=N8", "a=N1 b=N2", "a=N1 b=N3", "a=N1 b=N7"}},
      {5, VarLength::kUnbounded, {"a=N1 b=N2", "a=N1 b=N3", "a=N1 b=N9", "a=N1 b=N7", "a=N1 b=N8"}},
  };
  // Take 2..3: nodes 4 and 7 are two hops away and come first, then 3, which is one hop away but
  // is reached again over 2. At three hops 8 is new and comes before 1, to which the cycle over 3
  // and 4 leads back. Node 2 is missing because the shortest trail back to it has four hops.
  for (const Case& c : cases) {
    VarLength op(var_length(node_rows({{{"a", 1}}}), c.min, c.max));
    EXPECT_EQ(run_rows(op, g.store), c.rows) << c.min << ".." << c.max;
  }
}

TEST(VarLengthExpandTest, RelationshipListAndPathOfTheFirstShortestPath) {
  OpsGraph g;
  auto c = var_length(node_rows({{{"a", 1}}}), 0, 2);
  c.edge_var = "r";
  c.path_var = "p";
  // The label is tested on the reported end only. Node 1 would qualify at length 0, as the minimum
  // allows it, but it has no B either and gives no row.
  c.target_labels = {"B"};
  VarLength op(std::move(c));
  // Node 2 carries no B: not reported, but the search goes on through it.
  EXPECT_EQ(run_rows(op, g.store), (Rows{"a=N1 b=N3 r=[E3] p=P(1,3|3)", "a=N1 b=N4 r=[E3,E5] p=P(1,3,4|3,5)"}));
}

TEST(VarLengthExpandTest, TypesDirectionsAndMatchedEdges) {
  OpsGraph g;
  struct Case {
    int source;
    std::vector<std::string> types;
    Direction dir;
    Rows rows;
  };
  // With KNOWS alone the direct LIKES from 1 to 3 is closed, so 3 comes over 2 at length two and 4
  // at length three. A type that no relationship has adds nothing beside a known one, and on its
  // own leaves no hop to take.
  const std::vector<Case> cases = {
      {1, {"KNOWS"}, Direction::Outgoing, {"a=N1 b=N2", "a=N1 b=N3", "a=N1 b=N4"}},
      {1, {"KNOWS", "NOPE"}, Direction::Outgoing, {"a=N1 b=N2", "a=N1 b=N3", "a=N1 b=N4"}},
      {1, {"NOPE"}, Direction::Outgoing, {}},
      // Both mixes directions within one trail: 9<-8<-7<-3; going back over
      // the relationship it came by is no trail, so 9 is not reached again.
      {9, {}, Direction::Both, {"a=N9 b=N8", "a=N9 b=N7", "a=N9 b=N3"}},
      // 4 is reached again over the cycle 4<-1<-3<-4.
      {4, {}, Direction::Incoming, {"a=N4 b=N3", "a=N4 b=N1", "a=N4 b=N2", "a=N4 b=N4", "a=N4 b=N6"}},
      {5, {}, Direction::Outgoing, {"a=N5 b=N5"}},  // a self-loop reaches the source at one hop
  };
  for (const Case& c : cases) {
    auto config = var_length(node_rows({{{"a", c.source}}}), 1, 3);
    config.edge_types = c.types;
    config.direction = c.dir;
    VarLength op(std::move(config));
    EXPECT_EQ(run_rows(op, g.store), c.rows) << "from " << c.source;
  }
  // Relationships the row already matched may be used again when the hop
  // does not keep its path's relationships apart.
  Record row;
  row.bind("a", Value::node_ref(NodeId(1)));
  // Relationships 3 and 5 are 1->3 and 3->4, the only way to reach 4 in exactly two hops. The row
  // for node 4 therefore appears only if the list does not block them.
  row.matched_edges = {3, 5};
  auto config = var_length(std::make_unique<testing_ops::FixedRows>(std::vector<Record>{row}), 2, 2);
  config.edge_types = {"LIKES", "KNOWS"};
  VarLength op(std::move(config));
  EXPECT_EQ(run_rows(op, g.store), (Rows{"a=N1 b=N4", "a=N1 b=N7", "a=N1 b=N3"}));
  // ... and the rows carry the input's list on, unchanged.
  testing_ops::RowPuller rows(op, g.store);
  // The rows are read as records here because show prints bindings and leaves matched_edges out.
  for (RecordResult r = rows.next(); r && *r; r = rows.next()) {
    EXPECT_EQ((*r)->matched_edges, (std::vector<std::uint64_t>{3, 5}));
  }
}

TEST(VarLengthExpandTest, PinnedTarget) {
  OpsGraph g;
  struct Case {
    std::uint64_t min, max;
    std::optional<std::string> edge_var;
    Rows rows;
  };
  const std::vector<Case> cases = {
      // 4 reaches itself over 4->1->3->4.
      {1, 3, std::nullopt, {"a=N1 b=N4", "a=N2 b=N4", "a=N4 b=N4"}},
      // Length 3 exactly: 1->2->3->4 and the cycle; 2 reaches 4 only in two.
      {3, 3, std::nullopt, {"a=N1 b=N4", "a=N4 b=N4"}},
      {1, 1, std::nullopt, {}},
      {1, 3, "r", {"a=N1 b=N4 r=[E3,E5]", "a=N2 b=N4 r=[E4,E5]", "a=N4 b=N4 r=[E6,E3,E5]"}},
      {3, 3, "r", {"a=N1 b=N4 r=[E2,E4,E5]", "a=N4 b=N4 r=[E6,E3,E5]"}},
      {0, 3, std::nullopt, {"a=N1 b=N4", "a=N2 b=N4", "a=N4 b=N4"}},
  };
  // The inputs are nodes 1, 2, 5 and 4, and the rows keep that order with at most one row per
  // input. Node 5 has only its self-loop and drops out of every case. With 1..1 nothing is left,
  // since only node 3 has a relationship straight to 4, and it is not among the inputs. With 0..3
  // node 4 still gives a single row, although it reaches itself both at length zero and over the
  // cycle.
  for (const Case& c : cases) {
    auto config = var_length(node_rows({{{"a", 1}}, {{"a", 2}}, {{"a", 5}}, {{"a", 4}}}), c.min, c.max);
    config.pinned_target = NodeId(4);
    config.edge_var = c.edge_var;
    VarLength op(std::move(config));
    EXPECT_EQ(run_rows(op, g.store), c.rows);
    // a fresh run gives the rows again
    EXPECT_EQ(run_rows(op, g.store), c.rows);
  }
}

TEST(VarLengthExpandTest, SourceValuesAndDescribe) {
  OpsGraph g;
  // A null source loses its own row without ending the run: the row for node 8 still comes out.
  VarLength null_source(var_length(node_rows({{{"a", std::nullopt}}, {{"a", 8}}}), 1, 1));
  EXPECT_EQ(run_rows(null_source, g.store), Rows{"a=N8 b=N9"});
  // A name the row does not bind at all is different from a null value and ends the run with an
  // error.
  VarLength unbound(var_length(node_rows({{{"x", 1}}}), 1, 1));
  EXPECT_EQ(run_rows(unbound, g.store), Rows{"error: Variable not found: a"});
  // A source that is not a node reaches nothing, as a null one does.
  VarLength text(var_length(testing_ops::value_rows({{{"a", Value(PropertyValue::string("s"))}}}), 1, 1));
  EXPECT_EQ(run_rows(text, g.store), Rows{});

  auto described = [](std::vector<std::string> types, std::uint64_t min, std::uint64_t max,
                      std::optional<NodeId> pin) {
    // Describing an operator reads no rows, so an empty input is enough.
    auto c = var_length(std::make_unique<testing_ops::FixedRows>(std::vector<Record>{}), min, max);
    c.edge_types = std::move(types);
    c.pinned_target = pin;
    return VarLength(std::move(c)).describe().details;
  };
  EXPECT_EQ(described({"KNOWS"}, 1, 3, std::nullopt), "(a)-[:KNOWS*1..3]-(b)");
  // Without types a star takes their place, and the second star opens the length range.
  EXPECT_EQ(described({}, 1, 3, std::nullopt), "(a)-[:**1..3]-(b)");
  // An unbounded maximum leaves the place after the dots empty.
  EXPECT_EQ(described({"KNOWS", "LIKES"}, 2, VarLength::kUnbounded, std::nullopt), "(a)-[:KNOWS|LIKES*2..]-(b)");
  EXPECT_EQ(described({}, 1, 5, NodeId(7)), "(a)-[:**1..5]-(b) [target pinned to node 7]");
  auto held = var_length(std::make_unique<testing_ops::FixedRows>(std::vector<Record>{}), 1, 2);
  // Here the target is read from each row's own value of t, while pinned_target is one node for
  // the whole run.
  held.bound_target = "t";
  EXPECT_EQ(VarLength(std::move(held)).describe().details, "(a)-[:**1..2]-(b) [target pinned to t]");
  // A row whose target is no node reaches nothing.
  auto text_target = var_length(
      testing_ops::value_rows({{{"a", Value::node_ref(NodeId(1))}, {"t", Value(PropertyValue::string("s"))}}}), 1, 3);
  text_target.bound_target = "t";
  VarLength no_node(std::move(text_target));
  EXPECT_EQ(run_rows(no_node, g.store), Rows{});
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
    // The process is ended on failure because the fatal test assertions can be used only in
    // functions that return void. Relationship i joins nodes i and i + 1.
    if (!store.create_edge(NodeId(i), NodeId(i + 1), "NEXT")) std::abort();
  }
  return store;
}

TEST(VarLengthExpandTest, SearchStopsAtThePassedDeadline) {
  // The deadline has passed before the first pull, so the error is the only item in the output. An
  // unbounded range over 20000 nodes gives the search a long walk on which to notice it. The form
  // with a pinned target has to search as well, so it is held to the same result.
  graph::GraphStore store = chain(20000);
  QueryDeadlineScope scope(Clock::now() - std::chrono::seconds(1));
  VarLength op(var_length(node_rows({{{"a", 1}}}), 1, VarLength::kUnbounded));
  EXPECT_EQ(run_rows(op, store), Rows{"error: Runtime error: Query timed out"});
  auto pinned = var_length(node_rows({{{"a", 1}}}), 1, VarLength::kUnbounded);
  pinned.pinned_target = NodeId(20000);
  VarLength reach(std::move(pinned));
  EXPECT_EQ(run_rows(reach, store), Rows{"error: Runtime error: Query timed out"});
}

// Nodes 1..n and relationships of type Q between the given ends, in order.
graph::GraphStore graph_of(int n, const std::vector<std::pair<int, int>>& edges) {
  graph::GraphStore store;
  for (int i = 0; i < n; ++i) store.create_node_with_labels({});
  for (auto [a, b] : edges) {
    if (!store.create_edge(NodeId(a), NodeId(b), "Q")) std::abort();
  }
  return store;
}

// "node:length" per row of a var-length operator that binds r, from 1.
Rows reached(const graph::GraphStore& store, Direction dir, std::uint64_t min, std::uint64_t max) {
  auto config = var_length(node_rows({{{"a", 1}}}), min, max);
  config.direction = dir;
  // Binding r makes the length of a row visible: its list holds one relationship per hop and is
  // empty at length 0.
  config.edge_var = "r";
  VarLength op(std::move(config));
  testing_ops::RowPuller rows(op, store);
  Rows out;
  while (true) {
    RecordResult row = rows.next();
    // An error replaces the rows collected so far, so a run that fails halfway can't pass for a
    // shorter correct answer.
    if (!row) return {"error: " + row.error().to_string()};
    if (!*row) return out;
    out.push_back(std::to_string((*row)->get("b")->node_id()->value) + ":" +
                  std::to_string((*row)->get("r")->as_list()->size()));
  }
}

TEST(VarLengthExpandTest, KeepsThePathsRelationshipsApart) {
  OpsGraph g;
  Record row;
  row.bind("a", Value::node_ref(NodeId(1)));
  row.matched_edges = {3, 1};
  struct Case {
    bool reset;
    std::uint64_t min, max;
    Rows rows;
    // The expected list of a row has the input's entries first and then the relationships of its
    // own trail, in walking order. In {3, 1, 2, 4} the 3 and 1 come from the input, 2 is the
    // second 1->2 and 4 is 2->3.
    std::vector<std::vector<std::uint64_t>> matched;
  };
  const std::vector<Case> cases = {
      // Neither 1->3 (3) nor the first 1->2 (1) is walked: 3 only over 2.
      {false, 1, 2, {"a=N1 b=N2", "a=N1 b=N3"}, {{3, 1, 2}, {3, 1, 2, 4}}},
      // The path's first hop starts the list afresh.
      {true, 1, 1, {"a=N1 b=N2", "a=N1 b=N3"}, {{2}, {3}}},
  };
  for (const Case& c : cases) {
    auto config = var_length(std::make_unique<testing_ops::FixedRows>(std::vector<Record>{row}), c.min, c.max);
    config.track_edges = true;
    // With the reset the input's entries neither block a hop nor are carried on. Node 3 is then
    // reached directly over relationship 3, and its list holds just that one.
    config.reset_edges = c.reset;
    VarLength op(std::move(config));
    EXPECT_EQ(run_rows(op, g.store), c.rows) << c.reset;
    testing_ops::RowPuller rows(op, g.store);
    std::vector<std::vector<std::uint64_t>> matched;
    for (RecordResult r = rows.next(); r && *r; r = rows.next()) matched.push_back((*r)->matched_edges);
    EXPECT_EQ(matched, c.matched) << c.reset;
  }
}

TEST(VarLengthExpandTest, TrailsOfEveryAllowedLengthCount) {
  using Edges = std::vector<std::pair<int, int>>;
  constexpr std::uint64_t kAny = VarLength::kUnbounded;
  struct Case {
    const char* what;
    int nodes;
    Edges edges;
    Direction dir;
    std::uint64_t min, max;
    Rows rows;
  };
  // Two cases show how the range decides. Around a triangle walked both ways with exactly two
  // hops, 1-2-3 and 1-3-2 are the trails, so 3 and 2 are reported at length two although each is
  // also one hop away. In the graph 1-2, 2-3, 3-4, 4-2 with a minimum of two, node 2 is too near
  // at length one and comes back only over 1-2-3-4-2, at length four. A maximum of three therefore
  // leaves it out.
  const std::vector<Case> cases = {
      {"a shortcut does not hide the longer walk", 3, {{1, 2}, {2, 3}, {1, 3}}, Direction::Outgoing, 2, 2, {"3:2"}},
      {"the shortcut alone", 3, {{1, 2}, {2, 3}, {1, 3}}, Direction::Outgoing, 1, 2, {"2:1", "3:1"}},
      {"a cycle brings the source back", 3, {{1, 2}, {2, 3}, {3, 1}}, Direction::Outgoing, 1, kAny,
       {"2:1", "3:2", "1:3"}},
      {"minimum 0 reports the source at 0 only", 3, {{1, 2}, {2, 3}, {3, 1}}, Direction::Outgoing, 0, kAny,
       {"1:0", "2:1", "3:2"}},
      {"minimum 0, maximum 0", 3, {{1, 2}}, Direction::Outgoing, 0, 0, {"1:0"}},
      {"minimum above maximum", 3, {{1, 2}, {2, 3}}, Direction::Outgoing, 3, 2, {}},
      {"parallel relationships count once", 3, {{1, 2}, {1, 2}, {2, 3}}, Direction::Outgoing, 1, kAny,
       {"2:1", "3:2"}},
      {"a self-loop", 2, {{1, 1}, {1, 2}}, Direction::Outgoing, 1, kAny, {"1:1", "2:1"}},
      {"a self-loop is walked once", 2, {{1, 1}, {1, 2}}, Direction::Outgoing, 2, 2, {"2:2"}},
      {"no trail is longer than the relationships", 2, {{1, 1}, {1, 2}}, Direction::Outgoing, 3, kAny, {}},
      {"no walk is long enough", 3, {{1, 2}, {2, 3}}, Direction::Outgoing, 3, kAny, {}},
      {"past the minimum, the search goes on", 4, {{1, 2}, {2, 1}, {2, 3}, {3, 4}}, Direction::Outgoing, 2, kAny,
       {"3:2", "1:2", "4:3"}},
      {"no way back over the same relationship", 2, {{1, 2}}, Direction::Both, 2, 2, {}},
      {"back over a parallel relationship", 2, {{1, 2}, {1, 2}}, Direction::Both, 1, kAny, {"2:1", "1:2"}},
      {"a self-loop walked both ways", 1, {{1, 1}}, Direction::Both, 1, 1, {"1:1"}},
      {"around a triangle both ways", 3, {{1, 2}, {2, 3}, {3, 1}}, Direction::Both, 1, kAny, {"2:1", "3:1", "1:3"}},
      {"two around a triangle", 3, {{1, 2}, {2, 3}, {3, 1}}, Direction::Both, 2, 2, {"3:2", "2:2"}},
      {"once around a triangle", 3, {{1, 2}, {2, 3}, {3, 1}}, Direction::Both, 3, 3, {"1:3"}},
      {"a cycle between two branches", 5, {{1, 2}, {2, 4}, {1, 3}, {3, 5}, {4, 5}}, Direction::Both, 1, kAny,
       {"2:1", "3:1", "4:2", "5:2", "1:5"}},
      {"a near node settled past the first length", 4, {{1, 2}, {2, 3}, {3, 4}, {4, 2}}, Direction::Both, 2, kAny,
       {"3:2", "4:2", "2:4"}},
      {"a near node no trail of the only length reaches", 4, {{1, 2}, {2, 3}, {3, 4}, {4, 2}}, Direction::Both, 2, 3,
       {"3:2", "4:2"}},
      // The farthest level (5, 6, 7) holds more relationships than the rest:
      // the bound files its ways in from the nodes before it.
      {"a wide farthest level", 7,
       {{1, 2}, {2, 3}, {4, 2}, {3, 4}, {3, 5}, {3, 6}, {3, 7}, {4, 5}, {4, 6}, {4, 7}, {5, 6}, {5, 6}, {5, 6},
        {6, 7}, {6, 7}, {6, 7}, {7, 5}, {7, 5}},
       Direction::Both, 2, 3, {"3:2", "4:2", "5:3", "6:3", "7:3"}},
      {"a wide farthest level, one length more", 7,
       {{1, 2}, {2, 3}, {4, 2}, {3, 4}, {3, 5}, {3, 6}, {3, 7}, {4, 5}, {4, 6}, {4, 7}, {5, 6}, {5, 6}, {5, 6},
        {6, 7}, {6, 7}, {6, 7}, {7, 5}, {7, 5}},
       Direction::Both, 2, 4, {"3:2", "4:2", "5:3", "6:3", "7:3", "2:4"}},
      {"against the arrows", 3, {{2, 1}, {3, 2}, {1, 3}}, Direction::Incoming, 2, 3, {"3:2", "1:3"}},
      {"once around a cycle, not twice", 3, {{1, 2}, {2, 3}, {3, 1}}, Direction::Outgoing, 4, kAny, {}},
      {"a long minimum over a cycle", 3, {{1, 2}, {2, 3}, {3, 1}}, Direction::Outgoing, 1000000000, kAny, {}},
  };
  // A trail uses a relationship at most once, so three relationships can't satisfy a minimum above
  // three. The case with a minimum of 1000000000 depends on that bound: a search that counted its
  // way up to the minimum would take far too long.
  for (const Case& c : cases) {
    graph::GraphStore store = graph_of(c.nodes, c.edges);
    EXPECT_EQ(reached(store, c.dir, c.min, c.max), c.rows) << c.what;
  }

}

// The relationships of each row form a trail of the pattern's direction from
// the source to the reached node: a walk that takes no relationship twice.
bool is_trail(const graph::GraphStore& store, NodeId from, NodeId to, const Value::List& rels, Direction dir) {
  NodeId at = from;
  std::set<std::uint64_t> taken;
  for (const Value& rel : rels) {
    // The second part of what insert returns is false when the id was already there, which means
    // the walk repeats a relationship.
    if (!taken.insert(rel.edge_id()->value).second) return false;
    const auto ends = store.edge_endpoints(*rel.edge_id());
    if (!ends) return false;
    // Under Both, a relationship that leaves the current node is followed forwards, and otherwise
    // one that enters it is followed backwards. A self-loop matches the first test and leaves the
    // position where it is.
    if ((dir != Direction::Incoming) && ends->source == at) {
      at = ends->target;
    } else if ((dir != Direction::Outgoing) && ends->target == at) {
      at = ends->source;
    } else {
      return false;
    }
  }
  // An empty list skips the loop, so it counts as a trail only when both ends are the same node.
  return at == to;
}

TEST(VarLengthExpandTest, AgreesWithEveryTrailOnRandomGraphs) {
  // The fixed seed makes a failing round come back when the same build runs again. An extra draw
  // anywhere in the loop shifts the graphs of all later rounds.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 4000; ++round) {
    // Two to six nodes and up to nine relationships keep the full listing quick. The ends are
    // drawn independently, so self-loops and parallel relationships turn up by themselves.
    const int n = 2 + static_cast<int>(rng() % 5);
    const int m = static_cast<int>(rng() % 10);
    std::vector<std::pair<int, int>> edges;
    for (int i = 0; i < m; ++i) edges.emplace_back(1 + rng() % n, 1 + rng() % n);
    graph::GraphStore store = graph_of(n, edges);
    const Direction dir = std::array{Direction::Outgoing, Direction::Incoming, Direction::Both}[rng() % 3];
    // The minimum is 0 to 6 and the maximum is either unbounded or 0 to 3 above it, so the range
    // is never reversed. A minimum above the number of relationships does occur, and then no row
    // may come out.
    const std::uint64_t min = rng() % 7;
    const std::uint64_t max = rng() % 3 == 0 ? VarLength::kUnbounded : min + rng() % 4;
    const int source = 1 + static_cast<int>(rng() % n);
    std::string what = "round " + std::to_string(round) + ": from " + std::to_string(source) + " *" +
                       std::to_string(min) + ".." + (max == VarLength::kUnbounded ? "" : std::to_string(max)) +
                       " dir " + std::to_string(static_cast<int>(dir)) + " over";
    for (const auto& [a, b] : edges) what += " " + std::to_string(a) + "->" + std::to_string(b);

    // Every trail (no relationship twice): none is longer than the
    // relationships there are.
    const std::uint64_t last = std::min<std::uint64_t>(max, edges.size());
    std::map<std::uint64_t, std::uint64_t> smallest;  // node -> smallest allowed length
    std::vector<bool> taken(edges.size(), false);
    // The lambda gets itself as an argument because it has no name to call itself by. It goes
    // depth first: a relationship is marked while the trails that use it are explored and released
    // afterwards, so the marks always describe the current trail.
    auto enumerate = [&](auto& self, std::uint64_t at, std::uint64_t length) -> void {
      if (length >= min && !smallest.contains(at)) smallest[at] = length;
      // Depth-first order can meet a node on a long trail before a short one, so a recorded length
      // may still have to go down. The entry surely exists here, because the line above adds it
      // when it is absent.
      if (length >= min && smallest[at] > length) smallest[at] = length;
      if (length == last) return;
      for (std::size_t i = 0; i < edges.size(); ++i) {
        if (taken[i]) continue;
        const auto [a, b] = edges[i];
        taken[i] = true;
        if (dir != Direction::Incoming && static_cast<std::uint64_t>(a) == at) self(self, b, length + 1);
        // Under Both, a self-loop passes this test and the one above and is explored twice. That
        // does no harm, as only the smallest length is kept.
        if (dir != Direction::Outgoing && static_cast<std::uint64_t>(b) == at) self(self, a, length + 1);
        taken[i] = false;
      }
    };
    enumerate(enumerate, source, 0);

    // Both the relationship list and the path are bound, so that each row carries the trail it
    // claims and can be tested against the store as well as counted.
    auto config = var_length(node_rows({{{"a", source}}}), min, max);
    config.direction = dir;
    config.edge_var = "r";
    config.path_var = "p";
    VarLength op(std::move(config));
    testing_ops::RowPuller rows(op, store);
    std::map<std::uint64_t, std::uint64_t> got;
    std::uint64_t previous = 0;
    while (true) {
      RecordResult row = rows.next();
      ASSERT_TRUE(row) << what;
      if (!*row) break;
      const NodeId to = *(*row)->get("b")->node_id();
      const Value::List& rels = *(*row)->get("r")->as_list();
      const PathValue& path = *(*row)->get("p")->as_path();
      // This has to come before the assignment below, which would overwrite the length from an
      // earlier row for the same node and hide the repetition.
      EXPECT_FALSE(got.contains(to.value)) << what << ": node " << to.value << " twice";
      got[to.value] = rels.size();
      EXPECT_GE(rels.size(), previous) << what << ": rows out of length order";
      previous = rels.size();
      EXPECT_TRUE(is_trail(store, NodeId(source), to, rels, dir)) << what << ": node " << to.value;
      EXPECT_EQ(path.nodes.front(), NodeId(source)) << what;
      EXPECT_EQ(path.nodes.back(), to) << what;
      EXPECT_EQ(path.edges.size(), rels.size()) << what;
    }
    // Comparing the maps tests two things at once: the same nodes are reached, and each at its
    // smallest allowed length.
    EXPECT_EQ(got, smallest) << what;

    // The pinned form answers from the reach set: a row exactly for the
    // sources whose walks reach the target.
    const int target = 1 + static_cast<int>(rng() % n);
    std::vector<std::vector<std::pair<std::string, std::optional<int>>>> inputs;
    // Every node is a source once, in rising order. The expected rows below are gathered in the
    // same order, since the two lists are compared item by item.
    for (int a = 1; a <= n; ++a) inputs.push_back({{"a", a}});
    auto pinned = var_length(node_rows(inputs), min, max);
    pinned.direction = dir;
    pinned.pinned_target = NodeId(target);
    VarLength reach(std::move(pinned));
    Rows expected;
    for (int a = 1; a <= n; ++a) {
      // The expected answer comes from the form without a pinned target: it runs from one source,
      // and only a row that ends at the target is kept. The two ways of searching must agree.
      auto single = var_length(node_rows({{{"a", a}}}), min, max);
      single.direction = dir;
      VarLength one(std::move(single));
      for (const std::string& row : run_rows(one, store)) {
        if (row == "a=N" + std::to_string(a) + " b=N" + std::to_string(target)) expected.push_back(row);
      }
    }
    EXPECT_EQ(run_rows(reach, store), expected) << what << " pinned to " << target;

    // The target a row holds, changing from row to row and back (null and
    // a value that is no node among them): each row is answered for its
    // own target, as the search from its source and a test of the end are.
    std::vector<std::vector<std::pair<std::string, std::optional<int>>>> held;
    Rows expected_held;
    // Twice as many rows as nodes make sources and targets repeat, so a later row may ask for a
    // target that was used before and left in between. About one target in five is null.
    for (int k = 0; k < 2 * n; ++k) {
      const int a = 1 + static_cast<int>(rng() % n);
      const std::optional<int> t = rng() % 5 == 0 ? std::nullopt : std::optional<int>(1 + static_cast<int>(rng() % n));
      held.push_back({{"a", a}, {"t", t}});
      // The row with the null target is already in the input, but nothing is expected for it, so
      // the operator must drop it and go on.
      if (!t) continue;
      // The single row binds t as well, though the operator ignores it, so that its text has the
      // same a, t, b form as the expected one.
      auto single = var_length(node_rows({{{"a", a}, {"t", t}}}), min, max);
      single.direction = dir;
      VarLength one(std::move(single));
      const std::string hit = "a=N" + std::to_string(a) + " t=N" + std::to_string(*t) + " b=N" + std::to_string(*t);
      for (const std::string& row : run_rows(one, store)) {
        if (row == hit) expected_held.push_back(row);
      }
    }
    auto bound = var_length(node_rows(held), min, max);
    bound.direction = dir;
    bound.bound_target = "t";
    VarLength by_row(std::move(bound));
    EXPECT_EQ(run_rows(by_row, store), expected_held) << what << " to the rows' targets";
  }
}


// Every trail between two nodes, one after another: each within the range
// and off the blocked relationships, none twice, shortest first; the same
// set as listing every walk that takes no relationship twice.
TEST(VarLengthExpandTest, EnumeratesTheTrailsBetweenTwoNodesShortestFirst) {
  std::mt19937 rng(640003);
  for (int round = 0; round < 1500; ++round) {
    // A graph may have just one node here, in which case all its relationships are self-loops and
    // both ends of the search are that node.
    const int n = 1 + static_cast<int>(rng() % 5);
    const int m = static_cast<int>(rng() % 9);
    graph::GraphStore store;
    for (int i = 0; i < n; ++i) store.create_node_with_labels({});
    std::vector<std::pair<int, int>> edges;
    std::vector<std::uint64_t> ids;
    std::vector<std::uint64_t> blocked;
    for (int i = 0; i < m; ++i) {
      edges.emplace_back(1 + rng() % n, 1 + rng() % n);
      ids.push_back(store.create_edge(NodeId(edges.back().first), NodeId(edges.back().second), "Q")->value);
      // About one relationship in six is barred. The list holds the ids the store gave out, not
      // positions in edges.
      if (rng() % 6 == 0) blocked.push_back(ids.back());
    }
    const Direction dir = std::array{Direction::Outgoing, Direction::Incoming, Direction::Both}[rng() % 3];
    const std::uint64_t min = rng() % 4;
    const std::uint64_t max = rng() % 3 == 0 ? VarLength::kUnbounded : min + rng() % 4;
    const int from = 1 + static_cast<int>(rng() % n);
    const int to = 1 + static_cast<int>(rng() % n);
    std::string what = "round " + std::to_string(round) + ": " + std::to_string(from) + " to " + std::to_string(to) +
                       " *" + std::to_string(min) + ".." +
                       (max == VarLength::kUnbounded ? "" : std::to_string(max)) + " dir " +
                       std::to_string(static_cast<int>(dir)) + " over";
    for (const auto& [a, b] : edges) what += " " + std::to_string(a) + "->" + std::to_string(b);

    // A trail is identified by its sequence of relationship ids, so two parallel relationships
    // between the same nodes make two different trails.
    std::set<std::vector<std::uint64_t>> expected;
    std::vector<std::uint64_t> trail;
    auto enumerate = [&](auto& self, int at) -> void {
      // Reaching the target records the trail but does not end it: a longer one may pass through
      // the target and return to it.
      if (at == to && trail.size() >= min) expected.insert(trail);
      // With an unbounded maximum this never stops the recursion. It ends because a trail can't
      // repeat a relationship and so runs out of them.
      if (trail.size() >= max) return;
      for (std::size_t i = 0; i < edges.size(); ++i) {
        const std::uint64_t id = ids[i];
        if (std::find(trail.begin(), trail.end(), id) != trail.end() ||
            std::find(blocked.begin(), blocked.end(), id) != blocked.end()) {
          continue;
        }
        const auto [a, b] = edges[i];
        trail.push_back(id);
        if (dir != Direction::Incoming && a == at) self(self, b);
        // A self-loop walked both ways is one trail.
        if (dir != Direction::Outgoing && b == at && !(dir == Direction::Both && a == b)) self(self, a);
        trail.pop_back();
      }
    };
    enumerate(enumerate, from);

    auto config = var_length(node_rows({{{"a", from}}}), min, max);
    config.direction = dir;
    VarLength op(std::move(config));
    StatePtr state = op.make_state();
    // start_trails sets up the search in the state, and next_trail then hands out one trail per
    // call until it gives false, so this call must come first. Both get the same blocked list and
    // store. The operator's input is never pulled; the ends are passed directly.
    ASSERT_TRUE(op.start_trails(*state, NodeId(from), NodeId(to), blocked, store)) << what;
    std::set<std::vector<std::uint64_t>> got;
    std::vector<NodeId> nodes;
    std::vector<EdgeId> rels;
    std::size_t previous = 0;
    while (true) {
      auto next = op.next_trail(*state, blocked, store, nodes, rels);
      ASSERT_TRUE(next) << what;
      if (!*next) break;
      std::vector<std::uint64_t> found;
      for (EdgeId e : rels) found.push_back(e.value);
      EXPECT_TRUE(got.insert(found).second) << what << ": a trail twice";
      EXPECT_GE(found.size(), previous) << what << ": a longer trail first";
      previous = found.size();
      // This must hold before the ends are looked at: one node more than relationships means at
      // least one node, so front and back are valid even for a trail of length zero.
      ASSERT_EQ(nodes.size(), rels.size() + 1) << what;
      EXPECT_EQ(nodes.front(), NodeId(from)) << what;
      EXPECT_EQ(nodes.back(), NodeId(to)) << what;
    }
    // The trails are compared as sets, because trails of equal length may come in any order; the
    // loop above has tested that lengths never fall.
    EXPECT_EQ(got, expected) << what;
  }
}


// Gives the settings the shortest path tests share, with the path bound to p. Hop bounds and types
// are left out here, and without types the search follows relationships of whatever type.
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
  // The relationships get ids 1 to 6 in this order, so the expected paths can be read off: 1 and 3
  // lead over node 2, 2 and 4 over node 3, and 5 and 6 are the parallel pair.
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
  // From 1 to 5 there are two ways to node 4 and two relationships on to 5, which makes four
  // shortest paths. Where the same ends are tried with and without all_paths, the single path is
  // the first of the full list. Equal ends give one path with no relationships, even when all
  // paths are asked for.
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
    EXPECT_EQ(run_rows(op, store), c.rows) << c.from << "->" << c.to;
  }
}

TEST(ShortestPathTest, WrittenLengthBoundsAreHonoured) {
  OpsGraph g;  // 9 is four hops from 1
  struct Case {
    std::optional<std::uint64_t> min, max;
    int to;
    Rows rows;
  };
  // The way to 9 runs over relationships 3, 9, 10 and 11, so a maximum of three gives no row and
  // four is just enough. With a minimum of one, node 1 gives no path to itself, even though
  // 1->3->4->1 would lead back in three hops. A minimum of two is refused with an error when the
  // rows are read.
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
    EXPECT_EQ(run_rows(op, g.store), c.rows);
  }
}

TEST(ShortestPathTest, EndValues) {
  graph::GraphStore store = diamond();
  // A null at either end drops that row alone, and the third row still gets its path.
  ShortestPathOperator nulls(shortest(node_rows({{{"a", std::nullopt}, {"b", 4}},
                                                 {{"a", 1}, {"b", std::nullopt}},
                                                 {{"a", 1}, {"b", 2}}}),
                                      false));
  EXPECT_EQ(run_rows(nulls, store), Rows{"a=N1 b=N2 p=P(1,2|1)"});
  // A source name the row lacks is an error here too, but with this operator's own text instead of
  // the error for an unknown variable.
  ShortestPathOperator unbound(shortest(node_rows({{{"b", 4}}}), false));
  EXPECT_EQ(run_rows(unbound, store), Rows{"error: Runtime error: shortestPath source not a node"});
  // An end that is not a node has no path, as a null one has none.
  ShortestPathOperator integer(
      shortest(testing_ops::value_rows({{{"a", Value::node_ref(NodeId(1))}, {"b", testing_ops::ival(4)}},
                                        {{"a", testing_ops::ival(1)}, {"b", Value::node_ref(NodeId(2))}},
                                        {{"a", Value::node_ref(NodeId(1))}, {"b", Value::node_ref(NodeId(2))}}}),
               false));
  EXPECT_EQ(run_rows(integer, store), Rows{"a=N1 b=N2 p=P(1,2|1)"});

  auto no_var = shortest(node_rows({{{"a", 1}, {"b", 4}}, {{"a", 2}, {"b", 2}}}), true);
  no_var.path_var.reset();
  // No relationship has this type, so 1 can't get to 4. The row from 2 to 2 stays, since a path of
  // length zero needs no relationship.
  no_var.edge_types = {"NOPE"};
  ShortestPathOperator unknown_type(std::move(no_var));
  EXPECT_EQ(run_rows(unknown_type, store), Rows{"a=N2 b=N2"});

  // Without a path variable the two shortest paths from 1 to 4 look the same, yet each still gives
  // a row. Batches of one show that the repeated row is not lost between two requests.
  auto repeat = shortest(node_rows({{{"a", 1}, {"b", 4}}}), true);
  repeat.path_var.reset();
  ShortestPathOperator repeated(std::move(repeat));
  EXPECT_EQ(testing_ops::run_batches(repeated, store, 1), (Rows{"a=N1 b=N4", "a=N1 b=N4"}));
}

TEST(ShortestPathTest, LongPathsAndTheDeadline) {
  // The path has 199999 hops, so building it with one nested call per hop could run out of stack.
  graph::GraphStore store = chain(200000);
  ShortestPathOperator op(shortest(node_rows({{{"a", 1}, {"b", 200000}}}), true));
  auto r = testing_ops::RowPuller(op, store).next();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->get("p")->as_path()->edges.size(), 199999u);
  {
    // The same operator found its path before, so the timeout comes from the deadline that is now
    // in force and not from the input.
    QueryDeadlineScope scope(Clock::now() - std::chrono::seconds(1));
    EXPECT_EQ(run_rows(op, store), Rows{"error: Runtime error: Query timed out"});
  }
}

TEST(ShortestPathTest, Describe) {
  auto text = [](bool all, std::vector<std::string> types, Direction d) {
    auto c = shortest(std::make_unique<testing_ops::FixedRows>(std::vector<Record>{}), all, d);
    c.edge_types = std::move(types);
    return ShortestPathOperator(std::move(c)).describe().format();
  };
  // Asking for all paths changes the operator's name in the description. Without types the colon
  // goes too, and only the star of the length is left.
  EXPECT_EQ(text(false, {"ROAD", "RAIL"}, Direction::Both), "ShortestPath ((a)-[:ROAD|RAIL*]-(b), Both)\n+- FixedRows\n");
  EXPECT_EQ(text(true, {}, Direction::Outgoing), "AllShortestPaths ((a)-[*]-(b), Outgoing)\n+- FixedRows\n");
}

// A star: node 1 with relationships to nodes 2..n+1.
graph::GraphStore star(int n) {
  graph::GraphStore store;
  for (int i = 0; i <= n; ++i) store.create_node_with_labels({});
  // Relationship i - 1 leads to node i, so with 3000 leaves the last relationship, 3000, ends at
  // node 3001.
  for (int i = 2; i <= n + 1; ++i) {
    if (!store.create_edge(NodeId(1), NodeId(i), "R")) std::abort();
  }
  return store;
}

// Rows binding a to nodes 1, 2 and to a string, then a failure of its own.
class SourcesThenFailure : public testing_ops::RowSource {
 public:
  OperatorDescription describe() const override { return {"SourcesThenFailure", "", {}}; }

 protected:
  Schema output_schema() const override { return Schema({Name("a")}); }
  // The index counts from 0: 0 and 1 give nodes 1 and 2, 2 gives the string, 3 fails, and anything
  // higher is the end of the rows.
  RecordResult row(ExecContext&, std::size_t at) const override {
    if (at == 3) return std::unexpected(ExecutionError::runtime("boom"));
    if (at > 3) return std::optional<Record>();
    Record r;
    r.bind("a", at == 2 ? Value(PropertyValue::string("s")) : Value::node_ref(NodeId(at + 1)));
    return std::optional<Record>(std::move(r));
  }
};

TEST(VarLengthExpandTest, RowsOfOneSourceSpanChunksAndGoUpBeforeALaterError) {
  constexpr int kLeaves = 3000;  // more rows than one chunk holds
  graph::GraphStore store = star(kLeaves);
  auto config = var_length(std::make_unique<SourcesThenFailure>(), 1, 2);
  config.edge_var = "r";
  config.path_var = "p";
  VarLength op(std::move(config));
  const Rows rows = run_rows(op, store);
  // Node 2 reaches nothing; the string source reaches nothing either.
  ASSERT_EQ(rows.size(), kLeaves + 1u);
  EXPECT_EQ(rows.front(), "a=N1 b=N2 r=[E1] p=P(1,2|1)");
  // The row at index i is node i + 2 over relationship i + 1, so index 2999 gives node 3001 and
  // relationship 3000. The error text takes one more place after the 3000 rows, and none of them
  // may be lost to it.
  EXPECT_EQ(rows[kLeaves - 1], "a=N1 b=N3001 r=[E3000] p=P(1,3001|3000)");
  EXPECT_EQ(rows.back(), "error: Runtime error: boom");
}

TEST(ShortestPathTest, ManyPathsSpanChunks) {
  // 1 -> m -> 2 for 3000 middle nodes m: as many shortest paths.
  constexpr int kMiddle = 3000;
  graph::GraphStore store;
  for (int i = 0; i < kMiddle + 2; ++i) store.create_node_with_labels({});
  for (int m = 3; m < kMiddle + 3; ++m) {
    // Middle node m gets relationships 2m - 5 and 2m - 4: 1 and 2 for node 3, 5999 and 6000 for
    // node 3002.
    if (!store.create_edge(NodeId(1), NodeId(m), "R") || !store.create_edge(NodeId(m), NodeId(2), "R")) std::abort();
  }
  // The second input row needs no search and gives a single path. It must still come out after the
  // 3000 paths of the first row, which fill more than one chunk.
  ShortestPathOperator op(shortest(node_rows({{{"a", 1}, {"b", 2}}, {{"a", 2}, {"b", 2}}}), true));
  // The second run must repeat the first in full, so nothing of a run may stay in the operator.
  for (int run = 0; run < 2; ++run) {
    const Rows rows = run_rows(op, store);
    ASSERT_EQ(rows.size(), kMiddle + 1u);
    EXPECT_EQ(rows.front(), "a=N1 b=N2 p=P(1,3,2|1,2)");
    EXPECT_EQ(rows[kMiddle - 1], "a=N1 b=N2 p=P(1,3002,2|5999,6000)");
    EXPECT_EQ(rows.back(), "a=N2 b=N2 p=P(2|)");
  }
}

TEST(NodePathTest, PathOfEachRowsNode) {
  OpsGraph g;
  // A null or a value that is not a node matches no node: the row goes.
  NodePathOperator op(testing_ops::value_rows({{{"a", Value::node_ref(NodeId(3))}},
                                                {{"a", Value::null()}},
                                                {{"a", testing_ops::ival(4)}},
                                                {{"a", Value::node_ref(NodeId(5))}}}),
                      "a", "p");
  EXPECT_EQ(run_rows(op, g.store), (Rows{"a=N3 p=P(3|)", "a=N5 p=P(5|)"}));
  // Every input row is dropped here, so the run has to reach its end without handing up a row.
  NodePathOperator none(testing_ops::value_rows({{{"a", Value::null()}}, {{"a", testing_ops::ival(4)}}}), "a", "p");
  EXPECT_EQ(run_rows(none, g.store), Rows{});
  NodePathOperator unbound(node_rows({{{"x", 1}}}), "a", "p");
  EXPECT_EQ(run_rows(unbound, g.store), Rows{"error: Variable not found: a"});
  EXPECT_EQ(op.describe().format(), "NodePath (p = (a))\n+- FixedRows\n");
}

TEST(RelationshipUniquenessTest, DropsRowsWhereTwoPathsShareARelationship) {
  OpsGraph g;
  // The references differ in their id alone; ends and type are the same for all of them, so a
  // clash can come only from the id.
  auto edge = [](std::uint64_t id) { return Value::edge_ref(EdgeId(id), NodeId(1), NodeId(2), TypeName()); };
  auto list = [&](std::vector<std::uint64_t> ids) {
    Value::List items;
    for (std::uint64_t id : ids) items.push_back(edge(id));
    return Value(std::move(items));
  };
  // Path 0 binds r and t, path 1 binds s (a single relationship or a list);
  // "u" is bound by no row.
  const std::vector<std::vector<std::string>> paths = {{"r", "t"}, {"s", "u"}};
  struct Case {
    Value r, t, s;
    bool kept;
  };
  // In the fourth case path 0 holds relationship 1 and path 1 holds 3 and 1, so the row goes; the
  // null adds nothing to its path. In the sixth, the two lists share 5. A repetition inside one
  // list, as in the fifth, stays within a single path and is allowed.
  const std::vector<Case> cases = {
      {edge(1), edge(2), edge(3), true},
      {edge(1), edge(2), edge(1), false},
      {edge(1), edge(1), edge(3), true},  // one path may repeat its own
      {edge(1), Value::null(), list({3, 1}), false},
      {Value::null(), Value::null(), list({1, 1}), true},
      {list({4, 5}), edge(2), list({6, 5}), false},
      {testing_ops::ival(1), edge(2), testing_ops::ival(1), true},  // only relationships count
  };
  std::vector<std::vector<std::pair<std::string, Value>>> rows;
  Rows expected;
  for (const Case& c : cases) {
    // The size is read before the row is added, so i numbers the rows from 0; the line below
    // subtracts one to get the same number after the addition.
    rows.push_back({{"i", testing_ops::ival(static_cast<std::int64_t>(rows.size()))}, {"r", c.r}, {"t", c.t}, {"s", c.s}});
    if (c.kept) expected.push_back("i=Integer(" + std::to_string(rows.size() - 1) + ")");
  }
  RelationshipUniquenessOperator op(testing_ops::value_rows(std::move(rows)), paths);
  Rows kept;
  // i is bound first, so the text up to the first space is enough to tell which input row was
  // kept.
  for (const std::string& row : run_rows(op, g.store)) kept.push_back(row.substr(0, row.find(' ')));
  EXPECT_EQ(kept, expected);
  // A comma separates variables of one path and a semicolon separates the paths. u is listed
  // although no row binds it.
  EXPECT_EQ(op.describe().details, "r, t; s, u");
}

}  // namespace
}  // namespace tavrisk::executor

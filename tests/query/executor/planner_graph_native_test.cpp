// Graph-native MATCH planning: the pattern graph, the logical plan texts,
// the cost model, the enumeration and its rewrites, the trie join in whole
// queries, the EXPLAIN diagnostics, and the rule that switching it on never
// changes a query's rows (a randomized comparison on small graphs with
// parallel relationships and self-loops, and one over nodes of several
// labels, id lists and indexes).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "query/parser/made_names.h"
#include "planner_fixture.h"
#include "query/executor/planner/cost_model.h"
#include "query/executor/planner/logical_optimizer.h"
#include "query/executor/planner/logical_plan.h"
#include "query/executor/planner/physical_planner.h"
#include "query/executor/planner/plan_enumerator.h"
#include "query/parser/query_builder.h"

namespace tavrisk::executor::planner_testing {
namespace {

// How a generated query ends: plain rows (twice as likely), then aggregates
// inside expressions and sort keys, an UNWIND after a grouping WITH, and
// several aggregates in one expression.
const char* const kQueryEnds[] = {
    " RETURN *",
    " RETURN *",
    " RETURN a.x AS k, count(*) + 1 AS n ORDER BY -count(*), k",
    " WITH a, count(*) AS n UNWIND range(1, n) AS i RETURN a, i",
    " RETURN size(collect(a.x)) * 2 + count(DISTINCT a) AS n",
};

using query::Direction;
using query::Expression;
using P = LogicalPlanNode;

// Sets TAVRISK_GRAPH_NATIVE for a scope and removes it after.
class GraphNativeSwitch {
 public:
  explicit GraphNativeSwitch(const char* value = "true") { ::setenv("TAVRISK_GRAPH_NATIVE", value, 1); }
  ~GraphNativeSwitch() { ::unsetenv("TAVRISK_GRAPH_NATIVE"); }
  GraphNativeSwitch(const GraphNativeSwitch&) = delete;
  GraphNativeSwitch& operator=(const GraphNativeSwitch&) = delete;
};

query::Query parsed(const std::string& text) {
  auto q = query::parser::parse_query(text);
  if (!q) {
    ADD_FAILURE() << text << ": " << q.error().to_string();
    return {};
  }
  return std::move(*q);
}

// The candidates of the query's first MATCH clause (with its WHERE): text and cost.
std::vector<std::pair<std::string, double>> candidates_of(const std::string& text, const graph::GraphStore& store) {
  const query::Query q = parsed(text);
  if (q.match_clauses.empty()) return {};
  const Expression* where = q.where_clause ? &q.where_clause->predicate : nullptr;
  const PatternGraph g = PatternGraph::from_match_clause(q.match_clauses.front());
  std::vector<std::pair<std::string, double>> out;
  for (const CandidatePlan& c : enumerate_plans(g, where, store, QueryPlanner::kDefaultMaxPlans)) {
    out.emplace_back(c.plan.display_plan(0), c.cost);
  }
  return out;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The EXPLAIN text of a query.
std::string explain(query::QueryEngine& engine, const graph::GraphStore& store, const std::string& text) {
  auto result = engine.execute("EXPLAIN " + text, store);
  if (!result) return "error: " + result.error().to_string();
  const Value* plan = result->records.at(0).get("plan");
  return plan ? std::string(plan->as_property()->as_string()) : "";
}

// Person nodes Ann (1), Bob (2), Cid (3) and a Robot (4); Ann KNOWS Bob
// (E1), Ann KNOWS Cid (E2), Bob KNOWS Cid (E3), Cid LIKES the Robot (E4).
struct Fixture {
  graph::GraphStore store;
  Fixture() {
    for (const char* name : {"Ann", "Bob", "Cid"}) {
      const NodeId id = store.create_node_with_labels({"Person"});
      (void)store.set_node_property("t", id, "name", PropertyValue::string(name));
    }
    store.create_node_with_labels({"Robot"});
    for (auto [a, b, type] : {std::tuple{1, 2, "KNOWS"}, {1, 3, "KNOWS"}, {2, 3, "KNOWS"}, {3, 4, "LIKES"}}) {
      if (!store.create_edge(NodeId(static_cast<std::uint64_t>(a)), NodeId(static_cast<std::uint64_t>(b)), type)) {
        std::abort();
      }
    }
  }
};

// Rows of a query with the switch off and on.
struct BothWays {
  Outcome off;
  Outcome on;
};
BothWays both_ways(query::QueryEngine& engine, const graph::GraphStore& store, const std::string& text) {
  BothWays out;
  out.off = run(engine, store, text);
  GraphNativeSwitch on;
  out.on = run(engine, store, text);
  return out;
}

// --- The pattern graph -----------------------------------------------------

TEST(PatternGraphTest, NodesEdgesAndOrientation) {
  const PatternGraph g = PatternGraph::from_match_clause(
      parsed("MATCH (a:Person {name: 'x'})-[:KNOWS]->(b), (a:Robot)-->(c), (c)<-[r:R]-(d) RETURN a")
          .match_clauses[0]);
  ASSERT_EQ(g.nodes.size(), 4u);
  // Every occurrence's labels count: the first one's first.
  EXPECT_EQ(g.nodes.at("a").labels, (std::vector<std::string>{"Person", "Robot"}));
  ASSERT_EQ(g.nodes.at("a").properties.size(), 1u);
  EXPECT_EQ(g.nodes.at("a").properties[0].first, "name");
  ASSERT_EQ(g.edges.size(), 3u);
  EXPECT_EQ(g.edges[0].types, std::vector<std::string>{"KNOWS"});
  EXPECT_TRUE(g.edges[1].types.empty());
  // Written right to left: src is the far node.
  EXPECT_EQ(g.edges[2].src, "d");
  EXPECT_EQ(g.edges[2].dst, "c");
  EXPECT_EQ(g.edges[2].direction, Direction::Incoming);
  EXPECT_EQ(g.edges[2].variable, std::optional<std::string>("r"));
}

TEST(PatternGraphTest, AnonymousNodesAreKeptApart) {
  const PatternGraph g =
      PatternGraph::from_match_clause(parsed("MATCH (a)-->(:X)<--(b), ()-->(__node_1) RETURN a").match_clauses[0]);
  // Not start variables...
  EXPECT_EQ(g.nodes.size(), 3u);
  ASSERT_EQ(g.anonymous.size(), 2u);
  // ...each under its own name, never one the query writes.
  const std::string first = query::made_name("__node_", 0);
  const std::string second = query::made_name("__node_", 1);
  EXPECT_EQ(g.anonymous[0].variable, first);
  EXPECT_EQ(g.anonymous[0].labels, std::vector<std::string>{"X"});
  EXPECT_EQ(g.anonymous[1].variable, second);
  EXPECT_EQ(g.edges[0].dst, first);
  EXPECT_EQ(g.edges[1].src, "b");
  EXPECT_EQ(g.edges[1].dst, first);
  EXPECT_EQ(g.edges[2].src, second);
  EXPECT_EQ(g.edges[2].dst, "__node_1");
}

// --- Texts and bound variables --------------------------------------------

TEST(LogicalPlanTest, TextsOfEveryVariant) {
  const P scan = P::NodeScan{"a", std::nullopt};
  EXPECT_EQ(scan.display_plan(0), "NodeScan (var=a, labels=[*])");
  EXPECT_EQ(P(P::NodeScan{"a", "Person"}).display_plan(0), "NodeScan (var=a, labels=[\"Person\"])");
  EXPECT_EQ(P(P::IndexScan{"a", "Person", "age", query::BinaryOp::Gt, Expression::literal(PropertyValue::integer(3))})
                .display_plan(0),
            "IndexScan (var=a, label=\"Person\", prop=age)");
  EXPECT_EQ(LogicalPlanNode::fmt_etypes({"KNOWS", "LIKES"}), "KNOWS|LIKES");
  EXPECT_EQ(LogicalPlanNode::fmt_etypes({}), "*");

  const P expand = P::Expand{scan, "a", "b", "r", {"KNOWS"}, Direction::Outgoing};
  EXPECT_EQ(expand.display_plan(0), "Expand ((a)-[:KNOWS]->(b))\n   +- NodeScan (var=a, labels=[*])");
  EXPECT_EQ(P(P::Expand{scan, "a", "b", std::nullopt, {}, Direction::Incoming}).display_plan(1),
            "   +- Expand ((a)<-[:*]-(b))\n      +- NodeScan (var=a, labels=[*])");
  EXPECT_EQ(first_line(P(P::ExpandInto{expand, "a", "b", std::nullopt, {"T"}}).display_plan(0)),
            "ExpandInto (a<-[:T]->b)");
  const P trie = P::TrieJoin{expand, "c",
                             {TrieJoinConstraint{"a", {"KNOWS"}, std::nullopt, Direction::Incoming},
                              TrieJoinConstraint{"b", {}, "s", Direction::Outgoing}}};
  EXPECT_EQ(first_line(trie.display_plan(0)),
            "TrieJoin (c \u2208 N_in(a)[:KNOWS] \u2229 N_out(b))");
  EXPECT_EQ(P(P::Join{scan, P(P::NodeScan{"b", std::nullopt}), {"a", "b"}}).display_plan(0),
            "Join (on=[a, b])\n   +- NodeScan (var=a, labels=[*])\n   +- NodeScan (var=b, labels=[*])");
  EXPECT_EQ(P(P::CartesianProduct{scan, P(P::NodeScan{"b", std::nullopt})}).display_plan(0),
            "CartesianProduct\n   +- NodeScan (var=a, labels=[*])\n   +- NodeScan (var=b, labels=[*])");
  EXPECT_EQ(P(P::Filter{scan, Expression::variable("a")}).display_plan(0),
            "Filter (Variable(\"a\"))\n   +- NodeScan (var=a, labels=[*])");
  EXPECT_EQ(first_line(
                P(P::AdjacencyCountAggregate{scan, "a", "b", "KNOWS", Direction::Outgoing, "n", "Person", true})
                    .display_plan(0)),
            "AdjacencyCountAggregate (a[:KNOWS]-> :Person(DISTINCT b) AS n)");

  EXPECT_EQ(P(P::Filter{expand, Expression::variable("a")}).bound_variables(), (VarSet{"a", "b", "r"}));
  EXPECT_EQ(trie.bound_variables(), (VarSet{"a", "b", "c", "r", "s"}));
}

// --- Cost model -------------------------------------------------------------

// Person P1..P4 (1-4), City C1, C2 (5, 6). KNOWS Person->Person 5 from 2
// sources (fan-out 2.5), KNOWS Person->City 3 from 2 sources (1.5).
struct CostStore {
  graph::GraphStore store;
  CostStore() {
    for (int i = 0; i < 4; ++i) store.create_node_with_labels({"Person"});
    for (int i = 0; i < 2; ++i) store.create_node_with_labels({"City"});
    for (auto [a, b] : {std::pair{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {1, 5}, {1, 6}, {2, 5}}) {
      (void)store.create_edge(NodeId(static_cast<std::uint64_t>(a)), NodeId(static_cast<std::uint64_t>(b)), "KNOWS");
    }
  }
};

TEST(CostModelTest, TableOfCosts) {
  CostStore s;
  const auto& catalog = s.store.catalog();
  const P person = P::NodeScan{"a", "Person"};
  const P any = P::NodeScan{"a", std::nullopt};
  const P index = P::IndexScan{"a", "Person", "x", query::BinaryOp::Eq, Expression::literal(PropertyValue::integer(1))};
  auto expand = [](P in, std::string from, std::vector<std::string> types) {
    return P(P::Expand{std::move(in), std::move(from), "z", std::nullopt, std::move(types), Direction::Outgoing});
  };
  struct Case {
    P plan;
    double cost;
  };
  const std::vector<Case> cases = {
      {person, 4},
      {P::NodeScan{"a", "Nope"}, 1},
      {any, 6},
      {index, 10},
      {P::Filter{index, Expression()}, 5},
      {P::Filter{P(P::Filter{index, Expression()}), Expression()}, 2.5},
      // Without types: twice the input, whatever the catalog holds.
      {expand(person, "a", {}), 8},
      // 2.5 + 1.5 for KNOWS, 1 for a type without triples.
      {expand(person, "a", {"KNOWS", "LIKES"}), 20},
      // From a variable no scan labels: 1 per type.
      {expand(expand(person, "a", {}), "z", {"KNOWS", "LIKES"}), 16},
      {P::ExpandInto{any, "a", "b", std::nullopt, {}}, 0.6},
      {P::ExpandInto{any, "a", "b", std::nullopt, {"R", "S"}}, 0.6},
      {P::TrieJoin{any, "c", {{}, {}}}, 0.06},
      {P::TrieJoin{any, "c", {{}, {}, {}, {}}}, 0.006},
      {P::CartesianProduct{person, P(P::NodeScan{"b", "City"})}, 8},
      {P::Join{person, P(P::NodeScan{"b", "City"}), {}}, 6},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_NEAR(estimate_plan_cost(cases[i].plan, catalog), cases[i].cost, 1e-9) << i << ": "
                                                                                  << cases[i].plan.display_plan(0);
  }
  EXPECT_EQ(extract_label_for_var(P::CartesianProduct{any, P(P::NodeScan{"b", "City"})}, "b"),
            std::optional<std::string>("City"));
  EXPECT_EQ(extract_label_for_var(expand(person, "a", {}), "z"), std::nullopt);
}

// --- Enumeration ------------------------------------------------------------

TEST(EnumerationTest, CandidatesTextsAndCosts) {
  Fixture f;
  f.store.create_property_index("Person", "age");
  struct Case {
    std::string query;
    std::vector<std::pair<std::string, double>> candidates;  // in rank order; empty: fall back
  };
  const std::string scan_a = "NodeScan (var=a, labels=[*])";
  const std::vector<Case> cases = {
      {"MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(a) RETURN a",
       {{"TrieJoin (c \u2208 N_in(a)[:KNOWS] \u2229 N_out(b)[:KNOWS])\n   +- Expand ((a)-[:KNOWS]->(b))\n      +- " +
             scan_a,
         0.04},
        {"TrieJoin (c \u2208 N_out(b)[:KNOWS] \u2229 N_in(a)[:KNOWS])\n   +- Expand ((b)<-[:KNOWS]-(a))\n      +- "
         "NodeScan (var=b, labels=[*])",
         0.04},
        {"TrieJoin (a \u2208 N_out(c)[:KNOWS] \u2229 N_in(b)[:KNOWS])\n   +- Expand ((c)<-[:KNOWS]-(b))\n      +- "
         "NodeScan (var=c, labels=[*])",
         0.04}}},
      // An index answers the start's comparison (mirrored); from elsewhere it is a filter.
      {"MATCH (a:Person)-[:KNOWS]->(b) WHERE 30 < a.age RETURN a",
       {{"Filter (Binary { left: Literal(Integer(30)), op: Lt, right: Property { variable: \"a\", property: \"age\" "
         "} })\n   +- Expand ((b)<-[:KNOWS]-(a))\n      +- NodeScan (var=b, labels=[*])",
         2},
        {"Expand ((a)-[:KNOWS]->(b))\n   +- IndexScan (var=a, label=\"Person\", prop=age)", 15}}},
      // A filter stays where its variables are first bound.
      {"MATCH (a)-[:KNOWS]->(b) WHERE a.x > 1 AND b.y > 2 RETURN a",
       {{"Filter (Binary { left: Property { variable: \"b\", property: \"y\" }, op: Gt, right: Literal(Integer(2)) "
         "})\n   +- Expand ((a)-[:KNOWS]->(b))\n      +- Filter (Binary { left: Property { variable: \"a\", "
         "property: \"x\" }, op: Gt, right: Literal(Integer(1)) })\n         +- " +
             scan_a,
         1},
        {"Filter (Binary { left: Property { variable: \"a\", property: \"x\" }, op: Gt, right: Literal(Integer(1)) "
         "})\n   +- Expand ((b)<-[:KNOWS]-(a))\n      +- Filter (Binary { left: Property { variable: \"b\", property: "
         "\"y\" }, op: Gt, right: Literal(Integer(2)) })\n         +- NodeScan (var=b, labels=[*])",
         1}}},
      // Inline properties become equalities; an unlabelled start has no index.
      {"MATCH (a {name: 'Ann'}) RETURN a",
       {{"Filter (Binary { left: Property { variable: \"a\", property: \"name\" }, op: Eq, right: "
         "Literal(String(\"Ann\")) })\n   +- " +
             scan_a,
         2}}},
      // A node written on its own joins by a product.
      {"MATCH (a:Robot), (b:Robot) RETURN a",
       {{"CartesianProduct\n   +- NodeScan (var=a, labels=[\"Robot\"])\n   +- NodeScan (var=b, labels=[\"Robot\"])",
         1},
        {"CartesianProduct\n   +- NodeScan (var=b, labels=[\"Robot\"])\n   +- NodeScan (var=a, labels=[\"Robot\"])",
         1}}},
      // A closing relationship of two types keeps them; a self-loop on the
      // target stays a check.
      {"MATCH (a)-[:R|S]->(b)-[:T]->(b) RETURN a",
       {{"ExpandInto (b<-[:T]->b)\n   +- Expand ((a)-[:R|S]->(b))\n      +- " + scan_a, 0.8},
        {"ExpandInto (b<-[:T]->b)\n   +- Expand ((b)<-[:R|S]-(a))\n      +- NodeScan (var=b, labels=[*])", 0.8}}},
      // Edges the start cannot reach, and patterns without a named node.
      {"MATCH (a)-->(b), (c)-->(d) RETURN a", {}},
      {"MATCH (a)-->(b), (c) RETURN a", {}},
      {"MATCH ()-->() RETURN 1", {}},
  };
  for (const Case& c : cases) {
    const auto got = candidates_of(c.query, f.store);
    ASSERT_EQ(got.size(), c.candidates.size()) << c.query;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.candidates[i].first) << c.query << " #" << i;
      EXPECT_NEAR(got[i].second, c.candidates[i].second, 1e-9) << c.query << " #" << i;
    }
  }
}

TEST(EnumerationTest, CapAndRanking) {
  Fixture f;
  const query::Query q = parsed("MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(a) RETURN a");
  const PatternGraph g = PatternGraph::from_match_clause(q.match_clauses[0]);
  EXPECT_EQ(enumerate_plans(g, nullptr, f.store, 2).size(), 2u);
  EXPECT_TRUE(enumerate_plans(g, nullptr, f.store, 0).empty());
  // Eight named nodes, a chain: eight candidates, cheapest first.
  const query::Query chain =
      parsed("MATCH (a:Robot)-->(b)-->(c)-->(d)-->(e)-->(f)-->(g)-->(h) RETURN a");
  const auto all = enumerate_plans(PatternGraph::from_match_clause(chain.match_clauses[0]), nullptr, f.store, 64);
  ASSERT_EQ(all.size(), 8u);
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].cost, all[i].cost);
  EXPECT_NE(all[0].plan.display_plan(0).find("NodeScan (var=a, labels=[\"Robot\"])"), std::string::npos);
}

TEST(EnumerationTest, RewritesOnTheirOwn) {
  const P scan = P::NodeScan{"a", std::nullopt};
  // An expansion whose both ends are bound becomes a closing check in the
  // relationship's own orientation.
  const P twice = P::Expand{P(P::Expand{scan, "a", "b", std::nullopt, {}, Direction::Outgoing}), "b", "a", "r", {"T"},
                            Direction::Incoming};
  EXPECT_EQ(first_line(insert_expand_into(twice).display_plan(0)), "ExpandInto (a<-[:T]->b)");
  // A filter with a name bound nowhere below stays above the expansion.
  const P loose = P::Filter{P(P::Expand{scan, "a", "b", std::nullopt, {}, Direction::Outgoing}),
                            Expression::property("zz", "x")};
  EXPECT_EQ(first_line(push_filters_down(loose).display_plan(0)).substr(0, 6), "Filter");
  // A filter between the expansion and the check keeps them apart.
  const P apart = P::ExpandInto{
      P(P::Filter{P(P::Expand{scan, "a", "b", std::nullopt, {}, Direction::Outgoing}), Expression::variable("b")}), "a",
      "b", std::nullopt, {}};
  EXPECT_EQ(first_line(merge_cyclic_to_trie_join(apart).display_plan(0)), "ExpandInto (a<-[:*]->b)");
}

// --- Whole queries ------------------------------------------------------------

TEST(GraphNativeQueries, TriangleThroughTheTrieJoin) {
  Fixture f;
  query::QueryEngine engine;
  const std::string triangle = "MATCH (x)-[:KNOWS]->(y)-[:KNOWS]->(z), (x)-[:KNOWS]->(z) RETURN x.name, y.name, z.name";
  const BothWays rows = both_ways(engine, f.store, triangle);
  EXPECT_EQ(rows.off.rows, (std::vector<std::string>{"Ann|Bob|Cid"}));
  EXPECT_EQ(rows.on.rows, rows.off.rows);

  GraphNativeSwitch on;
  const std::string text = explain(engine, f.store, triangle);
  EXPECT_NE(text.find("TrieJoin (z \u2208 N_out(x)[:KNOWS] \u2229 N_out(y)[:KNOWS])"), std::string::npos) << text;
  EXPECT_NE(text.find("Candidates evaluated: 3\nChosen plan cost: 0.04\nAlternative plans:\n  #2 (cost 0.04):\n    "
                      "TrieJoin ("),
            std::string::npos)
      << text;
}

TEST(GraphNativeQueries, ARelationshipIsMatchedOncePerPattern) {
  Fixture f;
  query::QueryEngine engine;
  const BothWays rows = both_ways(engine, f.store, "MATCH (a)-[:KNOWS]->(b)<-[:KNOWS]-(c) RETURN count(*) AS n");
  EXPECT_EQ(rows.off.rows, std::vector<std::string>{"2"});
  EXPECT_EQ(rows.on.rows, std::vector<std::string>{"2"});
}

TEST(GraphNativeQueries, SameRowsBothWays) {
  Fixture f;
  // Parallel relationships and a self-loop: 5 -[:KNOWS]-> Cid twice, Cid KNOWS itself.
  const NodeId extra = f.store.create_node_with_labels({"Person"});
  (void)f.store.set_node_property("t", extra, "name", PropertyValue::string("Dan"));
  for (int i = 0; i < 2; ++i) (void)f.store.create_edge(extra, NodeId(3), "KNOWS");
  (void)f.store.create_edge(NodeId(3), NodeId(3), "KNOWS");
  (void)f.store.create_edge(extra, NodeId(2), "KNOWS");
  query::QueryEngine engine;
  struct Case {
    std::string query;
    std::vector<std::string> rows;  // sorted
  };
  const std::vector<Case> cases = {
      // Relationships are kept distinct within the clause: a relationship
      // never meets itself.
      {"MATCH (a)-[:KNOWS]->(b)<-[:KNOWS]-(c) WHERE b.name = 'Bob' RETURN a.name, c.name",
       {"Ann|Dan", "Dan|Ann"}},
      {"MATCH (a)-[r:KNOWS]->(b), (a)-[s:KNOWS]->(b) RETURN a.name, b.name", {"Dan|Cid", "Dan|Cid"}},
      // One row per combination of parallel relationships; the self-loop
      // closes no triangle with Ann's one relationship to Cid.
      {"MATCH (x)-[:KNOWS]->(y)-[:KNOWS]->(z), (x)-[:KNOWS]->(z) RETURN x.name, y.name, z.name",
       {"Ann|Bob|Cid", "Dan|Bob|Cid", "Dan|Bob|Cid", "Dan|Cid|Cid", "Dan|Cid|Cid"}},
      {"MATCH (x)-[r:KNOWS]->(z)<-[s:KNOWS]-(y), (x)-[t:KNOWS]->(y) RETURN x.name, y.name, z.name",
       {"Ann|Bob|Cid", "Dan|Bob|Cid", "Dan|Bob|Cid", "Dan|Cid|Cid", "Dan|Cid|Cid"}},
      // Anonymous nodes are separate nodes.
      {"MATCH (a)-->()<--(b) WHERE a.name = 'Ann' RETURN b.name", {"Bob", "Cid", "Dan", "Dan", "Dan"}},
      // Labels written on any occurrence are tested.
      {"MATCH (a)-[:LIKES]->(b), (b:Person) RETURN a.name", {}},
      {"MATCH (a:Person)-[:KNOWS]->(b)-[:LIKES]->(:Robot) RETURN a.name", {"Ann", "Bob", "Cid", "Dan", "Dan"}},
      {"MATCH (a {name: 'Ann'})-[:KNOWS]->(b), (b {name: 'Bob'}) RETURN b.name", {"Bob"}},
      // Patterns the graph form does not hold give the anchor planner's rows.
      {"MATCH p = (a {name: 'Ann'})-[:KNOWS]->(b) RETURN length(p)", {"1", "1"}},
      {"MATCH (a {name: 'Bob'})-[:KNOWS]-(b) RETURN b.name", {"Ann", "Cid", "Dan"}},
  };
  for (const Case& c : cases) {
    const BothWays rows = both_ways(engine, f.store, c.query);
    EXPECT_EQ(rows.off.error, "") << c.query;
    EXPECT_EQ(sorted(rows.off.rows), c.rows) << c.query;
    EXPECT_EQ(sorted(rows.on.rows), c.rows) << c.query;
  }
}

TEST(GraphNativeQueries, DiagnosticsBelongToTheirOwnQuery) {
  Fixture f;
  query::QueryEngine engine;
  {
    GraphNativeSwitch on;
    // Planned graph-natively, run without EXPLAIN: nothing takes the diagnostics.
    ASSERT_EQ(run(engine, f.store, "MATCH (a {name: 'Ann'})-->(b) RETURN b").error, "");
    // Falls back to the anchor planner: no block of its own, and none of the
    // query before.
    EXPECT_EQ(explain(engine, f.store, "MATCH ()-->() RETURN 1").find("Planner Diagnostics"), std::string::npos);
    const std::string one = explain(engine, f.store, "MATCH (a:Robot) RETURN a");
    EXPECT_NE(one.find("--- Planner Diagnostics ---\nCandidates evaluated: 1\nChosen plan cost: 1.00\n\n--- "
                       "Statistics ---"),
              std::string::npos)
        << one;
  }
  // Switched off: never a block. "TRUE" does not switch it on.
  EXPECT_EQ(explain(engine, f.store, "MATCH (a)-->(b) RETURN a").find("Planner Diagnostics"), std::string::npos);
  GraphNativeSwitch upper("TRUE");
  EXPECT_EQ(explain(engine, f.store, "MATCH (a)-->(b) RETURN a").find("Planner Diagnostics"), std::string::npos);
}

TEST(GraphNativeQueries, ProfileRunsTheTrieJoin) {
  Fixture f;
  query::QueryEngine engine;
  GraphNativeSwitch on;
  auto result = engine.execute("PROFILE MATCH (x)-[:KNOWS]->(y)-[:KNOWS]->(z), (x)-[:KNOWS]->(z) RETURN x", f.store);
  ASSERT_TRUE(result) << result.error().to_string();
  const std::string text(result->records.at(0).get("plan")->as_property()->as_string());
  EXPECT_NE(text.find("TrieJoin"), std::string::npos) << text;
}

TEST(GraphNativeQueries, ManyCandidatesListFiveAndCountTheRest) {
  Fixture f;
  query::QueryEngine engine;
  GraphNativeSwitch on;
  const std::string text =
      explain(engine, f.store, "MATCH (a)-->(b)-->(c)-->(d)-->(e)-->(f)-->(g)-->(h) RETURN a");
  EXPECT_NE(text.find("Candidates evaluated: 8\n"), std::string::npos);
  EXPECT_NE(text.find("  #6 (cost "), std::string::npos);
  EXPECT_EQ(text.find("  #7 (cost "), std::string::npos);
  EXPECT_NE(text.find("  ... and 2 more\n"), std::string::npos);
}

TEST(GraphNativeQueries, LargePatternsGoToTheAnchorPlanner) {
  Fixture f;
  query::QueryEngine engine;
  GraphNativeSwitch on;
  std::string nodes = "MATCH (r:Robot)";
  for (int i = 0; i < 130; ++i) nodes += ", (r" + std::to_string(i) + ":Robot)";
  std::string chain = "MATCH (a)";
  for (int i = 0; i < 65; ++i) chain += "-[:KNOWS]->()";
  for (const std::string& text : {nodes + " RETURN r", chain + " RETURN a"}) {
    EXPECT_EQ(explain(engine, f.store, text).find("Planner Diagnostics"), std::string::npos);
    EXPECT_EQ(run(engine, f.store, text).error, "");
  }
  EXPECT_EQ(run(engine, f.store, nodes + " RETURN r").rows.size(), 1u);
}

// --- Randomized comparison ----------------------------------------------------

// A small random graph: labels A and B, relationships R and S with parallel
// relationships and self-loops, an integer property x.
graph::GraphStore random_graph(std::mt19937_64& rng) {
  graph::GraphStore store;
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::size_t nodes = 6 + pick(6);
  for (std::size_t i = 0; i < nodes; ++i) {
    std::vector<std::string> labels;
    if (pick(2) == 0) labels.push_back("A");
    if (pick(3) == 0) labels.push_back("B");
    const NodeId id = store.create_node_with_labels(labels);
    (void)store.set_node_property("t", id, "x", PropertyValue::integer(static_cast<std::int64_t>(pick(3))));
  }
  const std::size_t edges = nodes * (1 + pick(3));
  for (std::size_t e = 0; e < edges; ++e) {
    const NodeId a(1 + pick(nodes));
    const NodeId b(pick(8) == 0 ? a.value : 1 + pick(nodes));
    const int copies = pick(5) == 0 ? 2 : 1;
    for (int c = 0; c < copies; ++c) (void)store.create_edge(a, b, pick(3) == 0 ? "S" : "R");
  }
  return store;
}

// A random MATCH over up to four variables (some repeated, some anonymous),
// with labels, both directions, inline properties, named relationships (now
// and then one name twice), a WHERE now and then, and sometimes a second,
// possibly optional, MATCH.
std::string random_query(std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const char* vars[] = {"a", "b", "c", "d"};
  std::size_t relationships = 0;
  auto node = [&](bool allow_anonymous) {
    std::string out = "(";
    if (!allow_anonymous || pick(5) != 0) out += vars[pick(4)];
    const std::size_t l = pick(5);
    if (l == 1) out += ":A";
    if (l == 2) out += ":B";
    if (pick(8) == 0) out += " {x: " + std::to_string(pick(3)) + "}";
    return out + ")";
  };
  auto rel = [&]() {
    const char* types[] = {"", ":R", ":S", ":R|S"};
    std::string name;
    if (pick(3) == 0) name = "r" + std::to_string(pick(12) == 0 ? 0 : relationships);
    ++relationships;
    std::string body = "[" + name + std::string(types[pick(4)]) + "]";
    switch (pick(6)) {
      case 0: return "<-" + body + "-";
      case 1: return "-" + body + "-";  // undirected: the anchor planner's
      default: return "-" + body + "->";
    }
  };
  auto pattern = [&]() {
    std::string out;
    const std::size_t paths = 1 + pick(2);
    for (std::size_t p = 0; p < paths; ++p) {
      if (p > 0) out += ", ";
      out += node(true);
      const std::size_t hops = (p == 0 ? 1 : 0) + pick(3);
      for (std::size_t h = 0; h < hops; ++h) out += rel() + node(true);
    }
    return out;
  };
  std::string text = "MATCH " + pattern();
  if (pick(3) == 0) text += std::string(" WHERE ") + vars[pick(4)] + ".x " + (pick(2) ? ">= " : "= ") + std::to_string(pick(3));
  if (pick(5) == 0) text += std::string(pick(2) ? " OPTIONAL" : "") + " MATCH " + pattern();
  return text + kQueryEnds[pick(5)];
}

TEST(GraphNativeRandom, SwitchingOnNeverChangesRows) {
  std::size_t compared = 0;
  std::size_t rows_seen = 0;
  std::size_t native = 0;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    std::mt19937_64 rng(seed);
    graph::GraphStore store = random_graph(rng);
    query::QueryEngine engine;
    // Some queries read `a` where their patterns do not bind it, and fail
    // alike both ways; enough others remain to compare rows.
    for (int n = 0; n < 130; ++n) {
      const std::string text = random_query(rng);
      const BothWays rows = both_ways(engine, store, text);
      if (!rows.off.error.empty()) {
        // RETURN * of a pattern without a named variable, and the like.
        EXPECT_EQ(rows.on.error, rows.off.error) << text;
        continue;
      }
      ++compared;
      rows_seen += rows.off.rows.size();
      EXPECT_EQ(rows.on.columns, rows.off.columns) << text;
      EXPECT_EQ(sorted(rows.on.rows), sorted(rows.off.rows)) << "seed " << seed << ": " << text;
      {
        GraphNativeSwitch on;
        if (explain(engine, store, text).find("Planner Diagnostics") != std::string::npos) ++native;
      }
    }
  }
  EXPECT_GT(compared, 1000u);
  EXPECT_GT(rows_seen, 5000u);
  // Most generated patterns are planned graph-natively, not left to the anchor planner.
  EXPECT_GT(native, compared / 2);
}

// A random MATCH whose nodes carry several labels now and then (C is a label
// no node carries), with id lists that may name a node twice (or as a
// float), property conditions an index can start from, and now and then a
// second part that starts from a name bound before it; now and then behind
// an UNWIND and WITH chain, and ending in aggregates inside expressions or
// an UNWIND after the grouping WITH.
std::string random_label_query(std::mt19937_64& rng, std::size_t nodes) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const char* vars[] = {"a", "b", "c"};
  const char* labels[] = {"", ":A", ":B", ":A:B", ":B:A", ":A:C", ":C:B", ":C"};
  auto node = [&](const char* var) {
    std::string out = std::string("(") + var + labels[pick(8)];
    if (pick(6) == 0) out += " {x: " + std::to_string(pick(3)) + "}";
    return out + ")";
  };
  auto rel = [&]() {
    const char* types[] = {"", ":R", ":S"};
    const std::string body = std::string("[") + types[pick(3)] + (pick(6) == 0 ? "*1..2" : "") + "]";
    return pick(3) == 0 ? "<-" + body + "-" : "-" + body + "->";
  };
  auto id_list = [&]() {
    std::string out = "[";
    const std::size_t n = 1 + pick(4);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ", ";
      out += std::to_string(1 + pick(nodes));
      if (pick(8) == 0) out += ".0";
    }
    return out + "]";
  };
  const char* prefixes[] = {"", "", "", "UNWIND [1, 2] AS u WITH u ", "UNWIND [1] AS u WITH u UNWIND [3, 4] AS w "};
  std::string text = std::string(prefixes[pick(5)]) + "MATCH " + node("a");
  const std::size_t hops = pick(3);
  for (std::size_t h = 0; h < hops; ++h) text += rel() + node(vars[h + 1]);
  std::vector<std::string> conditions;
  const char* var = vars[pick(hops + 1)];
  switch (pick(4)) {
    case 0: conditions.push_back(std::string("id(") + var + ") IN " + id_list()); break;
    case 1: conditions.push_back(std::string(var) + ".x = " + std::to_string(pick(3))); break;
    case 2: conditions.push_back(std::string(var) + ".x >= " + std::to_string(pick(3))); break;
    default: break;
  }
  if (!conditions.empty()) text += " WHERE " + conditions.front();
  if (pick(4) == 0) {
    // A part starting from a name bound before it (and sometimes not a node).
    text += pick(3) == 0 ? " WITH a, 5 AS c" : " WITH a";
    text += std::string(" MATCH (") + (pick(2) ? "a" : "c") + labels[pick(8)] + ")" + rel() + "(d" + labels[pick(8)] + ")";
  }
  return text + kQueryEnds[pick(5)];
}

TEST(GraphNativeRandom, SeveralLabelsIdListsAndIndexesNeverChangeRows) {
  std::size_t compared = 0;
  std::size_t rows_seen = 0;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    std::mt19937_64 rng(seed * 7919);
    graph::GraphStore store = random_graph(rng);
    query::QueryEngine engine;
    std::vector<std::string> texts;
    for (int n = 0; n < 80; ++n) texts.push_back(random_label_query(rng, store.node_count()));
    // The rows each query gives without an index, graph-native planning off.
    std::vector<BothWays> before;
    for (const std::string& text : texts) {
      before.push_back(both_ways(engine, store, text));
      const BothWays& rows = before.back();
      EXPECT_EQ(rows.on.error, rows.off.error) << text;
      EXPECT_EQ(sorted(rows.on.rows), sorted(rows.off.rows)) << "seed " << seed << ": " << text;
      if (rows.off.error.empty()) {
        ++compared;
        rows_seen += rows.off.rows.size();
      }
    }
    // An index on one of the labels, or on each, changes plans, never rows.
    ASSERT_EQ(run_mut(engine, store, "CREATE INDEX ON :A(x)").error, "");
    if (seed % 2 == 0) {
      ASSERT_EQ(run_mut(engine, store, "CREATE INDEX ON :B(x)").error, "");
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const BothWays rows = both_ways(engine, store, texts[i]);
      EXPECT_EQ(rows.off.error, before[i].off.error) << texts[i];
      EXPECT_EQ(rows.on.error, before[i].off.error) << texts[i];
      EXPECT_EQ(sorted(rows.off.rows), sorted(before[i].off.rows)) << "seed " << seed << ", indexed: " << texts[i];
      EXPECT_EQ(sorted(rows.on.rows), sorted(before[i].off.rows)) << "seed " << seed << ", indexed: " << texts[i];
    }
  }
  EXPECT_GT(compared, 800u);
  EXPECT_GT(rows_seen, 1000u);
}

}  // namespace
}  // namespace tavrisk::executor::planner_testing

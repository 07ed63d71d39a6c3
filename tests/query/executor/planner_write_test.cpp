// Write statements end to end: parsed, planned and run through
// QueryEngine::execute_mut, the store read back afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "planner_fixture.h"
#include "query/executor/planner/write_planning.h"
#include "query/parser/query_builder.h"
#include "query/query_engine.h"
#include "test_operators.h"

namespace tavrisk::executor {
namespace {

using graph::GraphStore;
using graph::PropertyValue;
using planner_testing::Outcome;
using planner_testing::rows_of;

Outcome run_mut(query::QueryEngine& engine, GraphStore& store, std::string_view text) {
  Outcome out;
  auto result = engine.execute_mut(text, store, "default");
  if (!result) {
    out.error = result.error().to_string();
    return out;
  }
  out.columns = result->columns;
  out.rows = rows_of(*result);
  return out;
}

std::string value_text(const PropertyValue& v) {
  if (v.is(graph::PropertyKind::String)) return "'" + std::string(v.as_string()) + "'";
  if (v.is(graph::PropertyKind::Integer)) return std::to_string(v.as_integer());
  std::string out;
  v.append_debug(out);
  return out;
}

std::string map_text(const graph::PropertyMap& map) {
  if (map.empty()) return "";
  std::vector<std::string> entries;
  for (const auto& [key, value] : map) entries.push_back(key + ":" + value_text(value));
  std::sort(entries.begin(), entries.end());
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "}";
}

// The whole graph as text: "N1:A{x:1} N2 | E1 N1-R->N2{w:2}", ids ascending.
std::string graph_text(const GraphStore& store) {
  std::string out;
  for (const graph::Node* node : store.all_nodes()) {
    std::vector<std::string> labels(node->labels.begin(), node->labels.end());
    std::sort(labels.begin(), labels.end());
    out += (out.empty() ? "N" : " N") + std::to_string(node->id.value);
    for (const auto& l : labels) out += ":" + l;
    out += map_text(store.node_properties_full(node->id));
  }
  out += " |";
  std::vector<graph::Edge> edges;
  for (const graph::Node* node : store.all_nodes()) {
    for (graph::Edge& e : store.get_outgoing_edges(node->id)) edges.push_back(std::move(e));
  }
  std::sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return a.id.value < b.id.value; });
  for (const graph::Edge& e : edges) {
    out += " E" + std::to_string(e.id.value) + " N" + std::to_string(e.source.value) + "-" + e.edge_type + "->N" +
           std::to_string(e.target.value) + map_text(e.properties);
  }
  return out;
}

struct WriteCase {
  std::string name;
  std::vector<std::string> setup;
  std::string statement;
  // The graph afterwards (also after a failure: nothing is rolled back).
  std::string graph;
  // The statement's rows, or its error.
  std::vector<std::string> rows;
  std::string error;
};

void run_cases(const std::vector<WriteCase>& cases) {
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.statement);
    GraphStore store;
    query::QueryEngine engine;
    for (const std::string& text : c.setup) {
      if (text == "CONSTRAINT P(k)") {
        ASSERT_TRUE(store.create_unique_constraint("P", "k"));
        continue;
      }
      const Outcome setup = run_mut(engine, store, text);
      ASSERT_EQ(setup.error, "") << text;
    }
    const Outcome out = run_mut(engine, store, c.statement);
    if (c.error == "*") {
      EXPECT_NE(out.error, "");
    } else {
      EXPECT_EQ(out.error, c.error);
    }
    EXPECT_EQ(planner_testing::sorted(out.rows), planner_testing::sorted(c.rows));
    EXPECT_EQ(graph_text(store), c.graph);
  }
}

TEST(WriteStatements, Create) {
  run_cases({
      {"labels and properties", {}, "CREATE (n:A:B {x: 1, s: 'a', y: 1 + 2}) RETURN n.x, n.s, n.y",
       "N1:A:B{s:'a',x:1,y:3} |", {"1|a|3"}, ""},
      {"relationship with properties", {}, "CREATE (a:P)-[:KNOWS {since: 2020, w: 1 + 1}]->(b:P)",
       "N1:P N2:P | E1 N1-KNOWS->N2{since:2020,w:2}", {}, ""},
      {"written right to left", {}, "CREATE (a {n: 1})<-[r:R]-(b {n: 2}) RETURN a.n, b.n",
       "N1{n:1} N2{n:2} | E1 N2-R->N1", {"1|2"}, ""},
      {"a node in two paths", {}, "CREATE (a)-[:R]->(b), (a)-[:S]->(c)", "N1 N2 N3 | E1 N1-R->N2 E2 N1-S->N3", {},
       ""},
      {"chain with an unnamed node", {}, "CREATE (x:X)-[:R]->(:Q)-[:S]->(x)", "N1:X N2:Q | E1 N1-R->N2 E2 N2-S->N1",
       {}, ""},
      {"relationship property from a created node", {}, "CREATE (a {k: 4})-[:R {w: a.k * 2}]->(b)",
       "N1{k:4} N2 | E1 N1-R->N2{w:8}", {}, ""},
      // Every node's properties are evaluated before the first node is made.
      {"property naming nothing bound", {}, "CREATE (a:P), (n:Q {x: m.y})", " |", {},
       "Runtime error: CREATE property `x` refers to variable `m`, which is not bound here; bind it first with "
       "MATCH, WITH or UNWIND"},
      {"failing property", {}, "CREATE (a {v: 1}), (b {v: 1 / 0})", " |", {}, "Runtime error: Division by zero"},
      {"list and map properties", {}, "CREATE (a {l: [1, [2 + 0]], m: {k: 'a' + 'b'}})",
       "N1{l:Array([Integer(1), Array([Integer(2)])]),m:Map({\"k\": String(\"ab\")})} |", {}, ""},
      {"unique constraint", {"CONSTRAINT P(k)"}, "CREATE (:P {k: 1}), (:P {k: 1})", "N1:P{k:1} |", {},
       "Graph error: Constraint violation: :P(k) already has value Integer(1) on node NodeId(1)"},
      {"second statement fails, first stays", {"CREATE (:P {k: 1})"}, "CREATE (:Q)-[:R {w: [1, q.x]}]->(:Q)",
       "N1:P{k:1} N2:Q N3:Q |", {},
       "Runtime error: CREATE property `w` refers to variable `q`, which is not bound here; bind it first with "
       "MATCH, WITH or UNWIND"},
      {"path", {}, "CREATE p = (a:W {v: 7})-[:R]->(b:W {v: 8}) RETURN p",
       "N1:W{v:7} N2:W{v:8} | E1 N1-R->N2", {"Path { nodes: [NodeId(1), NodeId(2)], edges: [EdgeId(1)] }"}, ""},
      {"path of one node", {}, "CREATE p = (a:W) RETURN p", "N1:W |", {"Path { nodes: [NodeId(1)], edges: [] }"},
       ""},
  });
}

TEST(WriteStatements, CreatePerRow) {
  const std::vector<std::string> people = {"CREATE (:P {n: 1}), (:P {n: 2}), (:P {n: 3})"};
  run_cases({
      {"item per person", people, "MATCH (a:P) CREATE (a)-[:HAS]->(:Item {n: a.n})",
       "N1:P{n:1} N2:P{n:2} N3:P{n:3} N4:Item{n:1} N5:Item{n:2} N6:Item{n:3} | E1 N1-HAS->N4 E2 N2-HAS->N5 E3 "
       "N3-HAS->N6",
       {}, ""},
      {"between matched nodes", people,
       "MATCH (a:P {n: 1}), (b:P {n: 2}) CREATE (a)<-[r:KNOWS {w: a.n + b.n}]-(b)",
       "N1:P{n:1} N2:P{n:2} N3:P{n:3} | E1 N2-KNOWS->N1{w:3}", {}, ""},
      {"returns the created nodes", people, "MATCH (a:P) WHERE a.n > 1 CREATE (t:Tag {of: a.n}) RETURN t.of",
       "N1:P{n:1} N2:P{n:2} N3:P{n:3} N4:Tag{of:2} N5:Tag{of:3} |", {"2", "3"}, ""},
      // Every row is written before the first goes up, whatever LIMIT keeps.
      {"limited", people, "MATCH (a:P) CREATE (t:Tag {of: a.n}) RETURN DISTINCT 1 AS one LIMIT 1",
       "N1:P{n:1} N2:P{n:2} N3:P{n:3} N4:Tag{of:1} N5:Tag{of:2} N6:Tag{of:3} |", {"1"}, ""},
      {"list property", people, "MATCH (a:P {n: 1}) CREATE (a)-[:R]->(:X {v: [1, a.n]})",
       "N1:P{n:1} N2:P{n:2} N3:P{n:3} N4:X{v:Array([Integer(1), Integer(1)])} | E1 N1-R->N4", {}, ""},
      {"node property", people, "MATCH (a:P {n: 1}) CREATE (a)-[:R]->(:X {v: a})", "N1:P{n:1} N2:P{n:2} N3:P{n:3} |",
       {}, "Type error: property `v` must be a scalar or a list or map of scalars, got NodeRef(NodeId(1))"},
      // Several relationships: one row per input row, every variable bound.
      {"chain", people, "MATCH (a:P) WHERE a.n < 3 CREATE (a)-[r1:R]->(:X)-[r2:S]->(:Y) RETURN a.n, r1, r2",
       "N1:P{n:1} N2:P{n:2} N3:P{n:3} N4:X N5:Y N6:X N7:Y | E1 N1-R->N4 E2 N4-S->N5 E3 N2-R->N6 E4 N6-S->N7",
       {"1|E1|E2", "2|E3|E4"}, ""},
      {"path", people, "MATCH (a:P {n: 2}) CREATE p = (a)-[:R]->(:X)<-[:S]-(:Y) RETURN p",
       "N1:P{n:1} N2:P{n:2} N3:P{n:3} N4:X N5:Y | E1 N2-R->N4 E2 N5-S->N4",
       {"Path { nodes: [NodeId(2), NodeId(4), NodeId(5)], edges: [EdgeId(1), EdgeId(2)] }"}, ""},
      // A null end fails before anything of the row is made.
      {"null end", people, "MATCH (a:P) OPTIONAL MATCH (a)-[:X]->(z) CREATE (z)-[:Y]->(k:K)",
       "N1:P{n:1} N2:P{n:2} N3:P{n:3} |", {},
       "Runtime error: CREATE cannot use `z` as the end of a relationship: it is null"},
      {"unique constraint", {"CONSTRAINT P(k)", "CREATE (:P {k: 1}), (:P {k: 2})"},
       "MATCH (a:P {k: 2}) CREATE (a)-[:R]->(:P {k: 1})", "N1:P{k:1} N2:P{k:2} |", {},
       "Graph error: Constraint violation: :P(k) already has value Integer(1) on node NodeId(1)"},
  });
}

TEST(WriteStatements, Set) {
  const std::vector<std::string> two = {"CREATE (:N {k: 1, a: 0, b: 2}), (:M {k: 2, c: 7})"};
  run_cases({
      {"swap", two, "MATCH (n:N) SET n.a = n.b, n.b = n.a", "N1:N{a:2,b:0,k:1} N2:M{c:7,k:2} |", {}, ""},
      {"replace, then a property", two, "MATCH (n:N) SET n = {a: 1}, n.b = 2", "N1:N{a:1,b:2} N2:M{c:7,k:2} |", {},
       ""},
      {"copy, then a property", two, "MATCH (n:N), (m:M) SET m = n, n.x = 1",
       "N1:N{a:0,b:2,k:1,x:1} N2:M{a:0,b:2,k:1} |", {}, ""},
      {"merge a map with expressions", two, "MATCH (n:N), (m:M) SET n += {a: m.c, z: 5}",
       "N1:N{a:7,b:2,k:1,z:5} N2:M{c:7,k:2} |", {}, ""},
      {"clear with null", two, "MATCH (n:N) SET n = null", "N1:N N2:M{c:7,k:2} |", {}, ""},
      {"null is stored", two, "MATCH (n:N) SET n.a = null RETURN n.a",
       "N1:N{a:Null,b:2,k:1} N2:M{c:7,k:2} |", {"null"}, ""},
      {"labels with properties", two, "MATCH (n:N) SET n:X:Y, n.z = 1", "N1:N:X:Y{a:0,b:2,k:1,z:1} N2:M{c:7,k:2} |",
       {}, ""},
      {"failing expression", two, "MATCH (n:N) SET n.x = 1, n.y = n.a / 0", "N1:N{a:0,b:2,k:1} N2:M{c:7,k:2} |", {},
       "*"},
      {"not a map", two, "MATCH (n:N) SET n = 'x'", "N1:N{a:0,b:2,k:1} N2:M{c:7,k:2} |", {},
       "Type error: SET <entity> = expects a map or another entity, got Property(String(\"x\"))"},
      {"relationship", {"CREATE (:A)-[:R {w: 1, old: 1}]->(:B)"}, "MATCH (:A)-[r:R]->(:B) SET r.w = 2, r += {v: 3}",
       "N1:A N2:B | E1 N1-R->N2{old:1,v:3,w:2}", {}, ""},
      {"unique constraint", {"CONSTRAINT P(k)", "CREATE (:P {k: 1}), (:P {k: 2})"},
       "MATCH (n:P {k: 2}) SET n.before = 1, n.k = 1", "N1:P{k:1} N2:P{before:1,k:2} |", {},
       "Graph error: Constraint violation: :P(k) already has value Integer(1) on node NodeId(1)"},
  });
}

TEST(WriteStatements, Delete) {
  const std::vector<std::string> graph = {"CREATE (a:A {n: 1})-[:R]->(b:B), (a)-[:S]->(c:C), (c)-[:L]->(c)"};
  run_cases({
      {"node with relationships", graph, "MATCH (a:A) DELETE a",
       "N1:A{n:1} N2:B N3:C | E1 N1-R->N2 E2 N1-S->N3 E3 N3-L->N3", {},
       "Runtime error: Cannot delete node NodeId(1) because it still has relationships; delete them first or use "
       "DETACH DELETE"},
      {"detach", graph, "MATCH (a:A) DETACH DELETE a", "N2:B N3:C | E3 N3-L->N3", {}, ""},
      {"self-loop", graph, "MATCH (c:C) DETACH DELETE c", "N1:A{n:1} N2:B | E1 N1-R->N2", {}, ""},
      {"relationships with their node", graph, "MATCH (a:A)-[r]->(x) DELETE a, r", "N2:B N3:C | E3 N3-L->N3", {},
       ""},
      {"deleted twice", graph, "MATCH (a:A)-[r]->(x) DETACH DELETE a, x", " |", {}, ""},
      {"evaluated items", graph, "MATCH (a:A)-[r:R]->(b) DELETE [r, b]", "N1:A{n:1} N3:C | E2 N1-S->N3 E3 N3-L->N3", {},
       ""},
      {"a value that is no entity", graph, "MATCH (a:A) DELETE a.n",
       "N1:A{n:1} N2:B N3:C | E1 N1-R->N2 E2 N1-S->N3 E3 N3-L->N3", {},
       "Type error: DELETE expects a node, a relationship or a path, got Property(Integer(1))"},
      {"returning the deleted node", graph, "MATCH (b:B) DETACH DELETE b RETURN b",
       "N1:A{n:1} N3:C | E2 N1-S->N3 E3 N3-L->N3", {"N2"}, ""},
      {"returning a relationship a detached node took along", graph, "MATCH (a:A)-[r:R]->(b) DETACH DELETE b RETURN r",
       "N1:A{n:1} N3:C | E2 N1-S->N3 E3 N3-L->N3", {"E1"}, ""},
      {"rows still returned", graph, "MATCH (b:B) DETACH DELETE b RETURN b.n", "N1:A{n:1} N3:C | E2 N1-S->N3 E3 N3-L->N3",
       {"null"}, ""},
  });
}

// Every write of every input row happens, and raises its errors, before
// ORDER BY, SKIP, LIMIT or DISTINCT shape the rows returned; what is returned
// reads the written values.
TEST(WriteStatements, EveryWriteHappensWhateverShapesTheRows) {
  const std::vector<std::string> three = {"CREATE (:W {v: 1}), (:W {v: 2}), (:W {v: 3})"};
  const std::vector<std::string> five = {"CREATE (:N {k: 1}), (:N {k: 2}), (:N {k: 3}), (:N {k: 4}), (:N {k: 5})"};
  const std::vector<std::string> linked = {"CREATE (:W {v: 1})-[:R {w: 1}]->(:X), (:W {v: 2})-[:R {w: 2}]->(:X)"};
  run_cases({
      {"SET, ORDER BY", three, "MATCH (n:W) SET n.v = n.v * 10 RETURN n.v AS v ORDER BY v",
       "N1:W{v:10} N2:W{v:20} N3:W{v:30} |", {"10", "20", "30"}, ""},
      {"SET, ORDER BY DESC LIMIT 1", three, "MATCH (n:W) SET n.v = n.v + 100 RETURN n.v ORDER BY n.v DESC LIMIT 1",
       "N1:W{v:101} N2:W{v:102} N3:W{v:103} |", {"103"}, ""},
      {"SET, LIMIT 1", five, "MATCH (n:N) SET n.x = 1 RETURN n.x LIMIT 1",
       "N1:N{k:1,x:1} N2:N{k:2,x:1} N3:N{k:3,x:1} N4:N{k:4,x:1} N5:N{k:5,x:1} |", {"1"}, ""},
      {"SET, LIMIT without RETURN", five, "MATCH (n:N) SET n.x = 1 LIMIT 1",
       "N1:N{k:1,x:1} N2:N{k:2,x:1} N3:N{k:3,x:1} N4:N{k:4,x:1} N5:N{k:5,x:1} |", {}, ""},
      {"SET, LIMIT 0", three, "MATCH (n:W) SET n.x = 0 RETURN n LIMIT 0",
       "N1:W{v:1,x:0} N2:W{v:2,x:0} N3:W{v:3,x:0} |", {}, ""},
      {"SET, SKIP", three, "MATCH (n:W) SET n.v = -n.v RETURN n.v AS v ORDER BY v SKIP 2",
       "N1:W{v:-1} N2:W{v:-2} N3:W{v:-3} |", {"-1"}, ""},
      {"SET, DISTINCT", three, "MATCH (n:W) SET n.v = 0 RETURN DISTINCT n.v", "N1:W{v:0} N2:W{v:0} N3:W{v:0} |",
       {"0"}, ""},
      {"SET labels, ORDER BY LIMIT 1", three, "MATCH (n:W) SET n:L RETURN n.v ORDER BY n.v LIMIT 1",
       "N1:L:W{v:1} N2:L:W{v:2} N3:L:W{v:3} |", {"1"}, ""},
      {"CREATE, LIMIT 0", {}, "CREATE (n:N {k: 42}) RETURN n LIMIT 0", "N1:N{k:42} |", {}, ""},
      {"CREATE per row, ORDER BY LIMIT 1", three,
       "MATCH (n:W) CREATE (n)-[:HAS]->(t:T {of: n.v}) RETURN t.of ORDER BY t.of DESC LIMIT 1",
       "N1:W{v:1} N2:W{v:2} N3:W{v:3} N4:T{of:1} N5:T{of:2} N6:T{of:3} | E1 N1-HAS->N4 E2 N2-HAS->N5 E3 N3-HAS->N6",
       {"3"}, ""},
      {"DELETE, SKIP and LIMIT", five, "MATCH (n:N) DELETE n RETURN n.k AS k ORDER BY k SKIP 2 LIMIT 2", " |",
       {"3", "4"}, ""},
      {"DELETE, LIMIT without ORDER BY", five, "MATCH (n:N) DELETE n RETURN 1 SKIP 2 LIMIT 2", " |", {"1", "1"},
       ""},
      {"DELETE, LIMIT still refuses a node with relationships", linked, "MATCH (n:W) DELETE n LIMIT 1",
       "N1:W{v:1} N2:X N3:W{v:2} N4:X | E1 N1-R->N2{w:1} E2 N3-R->N4{w:2}", {}, "*"},
      {"DETACH DELETE, ORDER BY LIMIT 1", linked, "MATCH (n:W) DETACH DELETE n RETURN n.v ORDER BY n.v LIMIT 1",
       "N2:X N4:X |", {"1"}, ""},
      {"relationship DELETE, ORDER BY LIMIT 1", linked,
       "MATCH (:W)-[r:R]->(:X) DELETE r RETURN r.w ORDER BY r.w LIMIT 1", "N1:W{v:1} N2:X N3:W{v:2} N4:X |", {"1"},
       ""},
  });
}

TEST(WriteStatements, WritesToWhatIsNotThere) {
  const std::vector<std::string> linked = {"CREATE (:W {v: 1})-[:R]->(:X)"};
  run_cases({
      {"property of a number", {}, "UNWIND [1, 2] AS x SET x.p = 1", " |", {},
       "Type error: SET cannot change the properties of `x`: it is not a node or relationship, got "
       "Property(Integer(1))"},
      {"label on a relationship", linked, "MATCH ()-[r:R]->() SET r:L", "N1:W{v:1} N2:X | E1 N1-R->N2", {},
       "Type error: labels belong to nodes: `r` is a relationship"},
      {"relationship deleted before", linked, "MATCH ()-[r:R]->() DELETE r SET r.x = 1", "N1:W{v:1} N2:X |", {},
       "Graph error: Edge EdgeId(1) not found"},
      {"relationship deleted before, map", linked, "MATCH ()-[r:R]->() DELETE r SET r += {x: 1}",
       "N1:W{v:1} N2:X |", {}, "Graph error: Edge EdgeId(1) not found"},
      {"node deleted before", {"CREATE (:A)"}, "MATCH (a:A) DELETE a SET a.x = 1", " |", {},
       "Graph error: Node NodeId(1) not found"},
      {"null from OPTIONAL MATCH", linked, "MATCH (n:W) OPTIONAL MATCH (n)-[:Z]->(m) SET m.x = 1, m:L RETURN n.v",
       "N1:W{v:1} N2:X | E1 N1-R->N2", {"1"}, ""},
      {"nested values", linked, "MATCH (n:W) SET n.p = [[n.v, 1], [2]], n.q = {a: {b: n.v}}",
       "N1:W{p:Array([Array([Integer(1), Integer(1)]), Array([Integer(2)])]),q:Map({\"a\": Map({\"b\": "
       "Integer(1)})}),v:1} N2:X | E1 N1-R->N2",
       {}, ""},
      {"a node as value", linked, "MATCH (n:W) SET n.p = n", "N1:W{v:1} N2:X | E1 N1-R->N2", {},
       "Type error: property `p` must be a scalar or a list or map of scalars, got NodeRef(NodeId(1))"},
  });
}

TEST(WriteStatements, ReadExecutorRefusesWritePlans) {
  GraphStore store;
  query::QueryEngine engine;
  ASSERT_EQ(run_mut(engine, store, "CREATE (:A {x: 1})").error, "");
  for (const char* text : {"CREATE (:B)", "MATCH (n:A) SET n.x = 2", "MATCH (n:A) DELETE n", "MATCH (n:A) SET n:L"}) {
    SCOPED_TRACE(text);
    auto result = engine.execute(text, store);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(),
              "Runtime error: Cannot execute write query with read-only executor. Use MutQueryExecutor instead.");
  }
  EXPECT_EQ(graph_text(store), "N1:A{x:1} |");
}

TEST(WriteStatements, ExplainShowsThePlanWithoutWriting) {
  GraphStore store;
  query::QueryEngine engine;
  EXPECT_EQ(planner_testing::explain_names(engine, store, "CREATE (a)-[:R]->(b)"), std::vector<std::string>{"Unknown"});
  ASSERT_EQ(run_mut(engine, store, "CREATE (:A {x: 1})").error, "");
  const auto names = planner_testing::explain_names(engine, store, "MATCH (n:A) SET n.y = 1, n:B");
  ASSERT_GE(names.size(), 2u) << names[0];
  EXPECT_EQ(names[0], "LabelMutation");
  EXPECT_EQ(names[1], "SetProperty");
  EXPECT_EQ(planner_testing::explain_names(engine, store, "MATCH (n:A) DETACH DELETE n").at(0), "DetachDelete");
  EXPECT_EQ(graph_text(store), "N1:A{x:1} |");
}

// After any sequence of write statements, the statistics EXPLAIN prints (the
// snapshot planning reads) are what a fresh computation gives.
TEST(WriteStatements, ExplainStatisticsStayExactAcrossWrites) {
  GraphStore store;
  query::QueryEngine engine;
  std::mt19937_64 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  auto label = [&] { return std::string(1, static_cast<char>('A' + pick(3))); };
  for (int statement = 0; statement < 150; ++statement) {
    const std::string k = std::to_string(pick(6));
    std::string text;
    switch (pick(8)) {
      case 0:
      case 1:
        text = "CREATE (:" + label() + " {k: " + k + "}), (:" + label() + ":" + label() + " {k: " + k + ", s: 'x'})";
        break;
      case 2:
        text = "MATCH (n:" + label() + " {k: " + k + "}) SET n.k = " + std::to_string(pick(6)) + ", n.t = 'v'";
        break;
      case 3:
        text = "MATCH (a:" + label() + " {k: " + k + "}), (b:" + label() + ") CREATE (a)-[:R]->(b)";
        break;
      case 4:
        text = "MATCH (n:" + label() + " {k: " + k + "}) SET n:" + label();
        break;
      case 5:
        text = "MATCH (n:" + label() + " {k: " + k + "}) DETACH DELETE n";
        break;
      case 6:
        text = "MATCH (:" + label() + ")-[r:R]->() DELETE r";
        break;
      default:
        text = "MATCH (n:" + label() + ") SET n = {k: " + k + "}";
        break;
    }
    SCOPED_TRACE(text);
    ASSERT_EQ(run_mut(engine, store, text).error, "");
    auto explained = engine.execute("EXPLAIN MATCH (n:A) RETURN n", store);
    ASSERT_TRUE(explained);
    const std::string plan(explained->records.at(0).get("plan")->as_property()->as_string());
    const std::string marker = "\n--- Statistics ---\n";
    ASSERT_NE(plan.find(marker), std::string::npos);
    EXPECT_EQ(plan.substr(plan.find(marker) + marker.size()), store.compute_statistics().format());
  }
}

// A name a WITH binds is bound for the CREATE after it: no node is made for it.
TEST(WritePlanning, NamesBoundByTheReadingPartAreNotCreated) {
  auto q = query::parser::parse_query("MATCH (a:P) WITH a AS b CREATE (b)-[:R]->(:Q)");
  ASSERT_TRUE(q) << q.error().to_string();
  EXPECT_TRUE(reading_bound_names(*q).contains("b"));
  GraphStore store;
  const NodeId p = store.create_node_with_labels({"P"});
  Record row;
  row.bind("b", Value::node_ref(p));
  auto op = plan_write_operators(*q, std::make_unique<testing_ops::FixedRows>(std::vector<Record>{row}));
  ASSERT_TRUE(op);
  auto batch = (*op)->next_batch_mut(store, "default", 1024);
  ASSERT_TRUE(batch && *batch);
  EXPECT_EQ(graph_text(store), "N1:P N2:Q | E1 N1-R->N2");
}

}  // namespace
}  // namespace tavrisk::executor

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
using planner_testing::run_mut;

// Strings get quotes and integers stay bare, so the string '1' and the number 1 read differently
// in an expected graph. Other kinds fall through to the value's debug text, which is where forms
// such as Array([Integer(2)]) in the expectations below come from.
std::string value_text(const PropertyValue& v) {
  if (v.is(graph::PropertyKind::String)) return "'" + std::string(v.as_string()) + "'";
  if (v.is(graph::PropertyKind::Integer)) return std::to_string(v.as_integer());
  std::string out;
  v.append_debug(out);
  return out;
}

// An empty map yields no text at all, not "{}", so a node without properties prints as plain N2:X.
// The finished "key:value" entries are sorted, which makes the text independent of the map's
// iteration order: x:1 and k:2 always give {k:2,x:1}.
std::string map_text(const graph::PropertyMap& map) {
  if (map.empty()) return "";
  std::vector<std::string> entries;
  for (const auto& [key, value] : map) entries.push_back(key.str() + ":" + value_text(value));
  std::sort(entries.begin(), entries.end());
  std::string out = "{";
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
  return out + "}";
}

// The whole graph as text: "N1:A{x:1} N2 | E1 N1-R->N2{w:2}", ids ascending.
std::string graph_text(const GraphStore& store) {
  std::string out;
  // Nodes are printed in the order all_nodes() returns them. Only labels, properties and
  // relationships are sorted in this function, so the ascending node ids rest on the store.
  for (const graph::Node* node : store.all_nodes()) {
    std::vector<std::string> labels(node->labels.begin(), node->labels.end());
    std::sort(labels.begin(), labels.end());
    out += (out.empty() ? "N" : " N") + std::to_string(node->id.value);
    for (const auto& l : labels) out += ":" + l;
    out += map_text(store.node_properties_full(node->id));
  }
  // The separator is added even when there are no nodes, so an empty graph reads " |", the text
  // expected after every node has been deleted.
  out += " |";
  std::vector<graph::Edge> edges;
  // Walking outgoing relationships alone collects each one once, at its source. Adding the
  // incoming side would list them twice.
  for (const graph::Node* node : store.all_nodes()) {
    for (graph::Edge& e : store.get_outgoing_edges(node->id)) edges.push_back(std::move(e));
  }
  // The gathering order follows the source nodes, not the relationship ids: E2 leaving N1 would
  // come before E1 leaving N3. Sorting by id makes the text stable.
  std::sort(edges.begin(), edges.end(), [](const auto& a, const auto& b) { return a.id.value < b.id.value; });
  for (const graph::Edge& e : edges) {
    out += " E" + std::to_string(e.id.value) + " N" + std::to_string(e.source.value) + "-" + e.edge_type + "->N" +
           std::to_string(e.target.value) + map_text(e.properties);
  }
  return out;
}

// One scenario for run_cases: statements that prepare an empty store, the statement under test,
// and what must be seen afterwards. Members left out at the end of an initialiser are empty,
// meaning no rows expected and no error.
struct WriteCase {
  std::string name;
  std::vector<std::string> setup;
  std::string statement;
  // The graph afterwards (also after a failure: nothing is rolled back).
  std::string graph;
  // The statement's rows, or its error.
  std::vector<std::string> rows;
  // Empty means the statement must succeed, "*" accepts any non-empty error, and other text must
  // match the whole message.
  std::string error;
};

// Every case gets its own store and engine, so the ids in its expected graph do not depend on the
// cases before it. A failed ASSERT leaves the function and skips the remaining cases, while a
// failed EXPECT lets them run.
void run_cases(const std::vector<WriteCase>& cases) {
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.statement);
    GraphStore store;
    query::QueryEngine engine;
    for (const std::string& text : c.setup) {
      // This setup entry is a marker, not a query: it is matched as exact text and turned into a
      // direct store call. Another label or key written the same way would be sent to the engine
      // as a statement.
      if (text == "CONSTRAINT P(k)") {
        ASSERT_TRUE(store.create_unique_constraint("P", "k"));
        continue;
      }
      // A setup statement that fails stops the run, because comparing the graph afterwards would
      // say nothing about the statement under test.
      const Outcome setup = run_mut(engine, store, text);
      ASSERT_EQ(setup.error, "") << text;
    }
    const Outcome out = run_mut(engine, store, c.statement);
    if (c.error == "*") {
      EXPECT_NE(out.error, "");
    } else {
      EXPECT_EQ(out.error, c.error);
    }
    // Both sides are sorted, so the order of returned rows is not checked here. ORDER BY is still
    // tested where LIMIT or SKIP follows it, through which rows survive: DESC LIMIT 1 over 101,
    // 102 and 103 must leave 103.
    EXPECT_EQ(planner_testing::sorted(out.rows), planner_testing::sorted(c.rows));
    EXPECT_EQ(graph_text(store), c.graph);
  }
}

// Unique constraints are made through the store: no statement makes them yet.
// The other statements that were checked here are in the corpus
// (tests/corpus/write.cases).
TEST(WriteStatements, UniqueConstraints) {
  // Each case expects the graph exactly as its setup left it. The first ends with no nodes
  // although the message names NodeId(1), the second keeps no new relationship, and the third
  // shows no n.before although that assignment stands ahead of the failing n.k.
  run_cases({
      {"two nodes in one CREATE", {"CONSTRAINT P(k)"}, "CREATE (:P {k: 1}), (:P {k: 1})", " |", {},
       "Graph error: Constraint violation: :P(k) already has value Integer(1) on node NodeId(1)"},
      {"a node per row", {"CONSTRAINT P(k)", "CREATE (:P {k: 1}), (:P {k: 2})"},
       "MATCH (a:P {k: 2}) CREATE (a)-[:R]->(:P {k: 1})", "N1:P{k:1} N2:P{k:2} |", {},
       "Graph error: Constraint violation: :P(k) already has value Integer(1) on node NodeId(1)"},
      {"SET", {"CONSTRAINT P(k)", "CREATE (:P {k: 1}), (:P {k: 2})"},
       "MATCH (n:P {k: 2}) SET n.before = 1, n.k = 1", "N1:P{k:1} N2:P{k:2} |", {},
       "Graph error: Constraint violation: :P(k) already has value Integer(1) on node NodeId(1)"},
  });
}

// Every write of every input row happens, and raises its errors, before
// ORDER BY, SKIP, LIMIT or DISTINCT shape the rows returned; what is returned
// reads the written values.
TEST(WriteStatements, EveryWriteHappensWhateverShapesTheRows) {
  // Expected ids follow the order of the patterns: N1 to N3 here, N1 to N5 for the next setup. In
  // the linked one the :W nodes are N1 and N3, and the :X nodes N2 and N4.
  const std::vector<std::string> three = {"CREATE (:W {v: 1}), (:W {v: 2}), (:W {v: 3})"};
  const std::vector<std::string> five = {"CREATE (:N {k: 1}), (:N {k: 2}), (:N {k: 3}), (:N {k: 4}), (:N {k: 5})"};
  const std::vector<std::string> linked = {"CREATE (:W {v: 1})-[:R {w: 1}]->(:X), (:W {v: 2})-[:R {w: 2}]->(:X)"};
  // The graph column shows all rows written while the rows column shows the few returned: LIMIT 1
  // over five nodes returns one row, yet x:1 is on all five. The DELETE cases that return a
  // property copy it in a WITH first, since the node is gone when RETURN runs; of k 1 to 5, SKIP 2
  // LIMIT 2 leaves 3 and 4. The refused DELETE must leave both nodes and relationships in place.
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
      {"DELETE, SKIP and LIMIT", five, "MATCH (n:N) WITH n, n.k AS k DELETE n RETURN k ORDER BY k SKIP 2 LIMIT 2",
       " |", {"3", "4"}, ""},
      {"DELETE, LIMIT without ORDER BY", five, "MATCH (n:N) DELETE n RETURN 1 SKIP 2 LIMIT 2", " |", {"1", "1"},
       ""},
      {"DELETE, LIMIT still refuses a node with relationships", linked, "MATCH (n:W) DELETE n LIMIT 1",
       "N1:W{v:1} N2:X N3:W{v:2} N4:X | E1 N1-R->N2{w:1} E2 N3-R->N4{w:2}", {}, "*"},
      {"DETACH DELETE, ORDER BY LIMIT 1", linked,
       "MATCH (n:W) WITH n, n.v AS v DETACH DELETE n RETURN v ORDER BY v LIMIT 1", "N2:X N4:X |", {"1"}, ""},
      {"relationship DELETE, ORDER BY LIMIT 1", linked,
       "MATCH (:W)-[r:R]->(:X) WITH r, r.w AS w DELETE r RETURN w ORDER BY w LIMIT 1",
       "N1:W{v:1} N2:X N3:W{v:2} N4:X |", {"1"}, ""},
  });
}

// CREATE keeps a relationship's properties in the relationship columns as
// well as in its own map, as SET does, so that readers by column (a weighted
// graph view among them) find them there; a failing CREATE takes both back.
TEST(WriteStatements, CreatedRelationshipPropertiesReachTheColumns) {
  // The relationship count is what the whole store must hold after the statement, not what the
  // statement reports.
  struct Case {
    const char* name;
    const char* statement;
    std::size_t relationships;
    bool fails;
  };
  // Two :W nodes and one :X node exist beforehand, so the per-row case makes 2 x 1 relationships.
  // The chunk case picks its :W by p[0] and stores 2.5 and 3, a float and an integer under one
  // key. In the failing case x = 1 works and x = 0 divides by zero, and the expected count of 0
  // means the first row's relationship goes too.
  const std::vector<Case> cases = {
      {"whole pattern", "CREATE (:W)-[:R {w: 1.5, k: 'a'}]->(:X)", 1, false},
      {"per row, returned", "MATCH (a:W), (b:X) CREATE (a)-[r:R {w: a.v * 2}]->(b) RETURN r.w", 2, false},
      {"per chunk",
       "UNWIND [[1, 2.5], [2, 3]] AS p MATCH (a:W) WHERE a.v = p[0] MATCH (b:X) "
       "CREATE (a)-[:R {w: p[1], k: 'b'}]->(b)",
       2, false},
      {"failing row", "UNWIND [1, 0] AS x MATCH (a:W {v: 1}), (b:X) CREATE (a)-[:R {w: 1 / x}]->(b)", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphStore store;
    query::QueryEngine engine;
    ASSERT_EQ(run_mut(engine, store, "CREATE (:W {v: 1}), (:W {v: 2}), (:X)").error, "");
    const Outcome out = run_mut(engine, store, c.statement);
    EXPECT_EQ(out.error.empty(), !c.fails) << out.error;
    std::size_t relationships = 0, own_values = 0;
    for (const graph::Node* node : store.all_nodes()) {
      for (const graph::Edge& e : store.get_outgoing_edges(node->id)) {
        ++relationships;
        // First direction of the check: every property in a relationship's own map must be found
        // in the columns under the same id and key. Debug texts are compared, so an integer's kind
        // counts along with its number.
        for (const auto& [key, value] : e.properties) {
          ++own_values;
          EXPECT_EQ(store.edge_columns().get_property(e.id.value, key).debug(), value.debug()) << key;
        }
      }
    }
    EXPECT_EQ(relationships, c.relationships);
    // Second direction: the columns must hold no more values than the maps do. A value left behind
    // by the failing CREATE would belong to no relationship, so the loop above could not see it,
    // but this total would exceed 0.
    std::size_t column_values = 0;
    for (const graph::storage::Column& column : store.edge_columns().columns()) column_values += column.size();
    EXPECT_EQ(column_values, own_values);
  }
}

TEST(WriteStatements, WritesToWhatIsNotThere) {
  const std::vector<std::string> linked = {"CREATE (:W {v: 1})-[:R]->(:X)"};
  // Where a DELETE comes before the failing SET, the expected graph still contains the deleted
  // element, so the error undoes the deletion as well. A null target is different: SET on the
  // unmatched m does nothing, raises no error and keeps the row, which returns 1. The last two
  // cases turn to the value being stored: nested lists and maps are accepted, a node is refused.
  run_cases({
      {"property of a number", {}, "UNWIND [1, 2] AS x SET x.p = 1", " |", {},
       "Type error: SET cannot change the properties of `x`: it is not a node or relationship, got "
       "Property(Integer(1))"},
      {"label on a relationship", linked, "MATCH ()-[r:R]->() SET r:L", "N1:W{v:1} N2:X | E1 N1-R->N2", {},
       "Type error: labels belong to nodes: `r` is a relationship"},
      {"relationship deleted before", linked, "MATCH ()-[r:R]->() DELETE r SET r.x = 1", "N1:W{v:1} N2:X | E1 N1-R->N2", {},
       "Graph error: Edge EdgeId(1) not found"},
      {"relationship deleted before, map", linked, "MATCH ()-[r:R]->() DELETE r SET r += {x: 1}",
       "N1:W{v:1} N2:X | E1 N1-R->N2", {}, "Graph error: Edge EdgeId(1) not found"},
      {"node deleted before", {"CREATE (:A)"}, "MATCH (a:A) DELETE a SET a.x = 1", "N1:A |", {},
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

// After any sequence of write statements, the statistics EXPLAIN prints (the
// snapshot planning reads) are what a fresh computation gives.
TEST(WriteStatements, ExplainStatisticsStayExactAcrossWrites) {
  // One store and one engine live through all 150 statements, so an error in the statistics after
  // one write would carry into the checks that follow it.
  GraphStore store;
  query::QueryEngine engine;
  // The fixed seed gives the same series of draws on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  // Gives 0 to n - 1. The argument must be positive, since zero would be a modulus by zero.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
  auto label = [&] { return std::string(1, static_cast<char>('A' + pick(3))); };
  for (int statement = 0; statement < 150; ++statement) {
    const std::string k = std::to_string(pick(6));
    std::string text;
    // Creation owns two of the eight draws and each other kind of write owns one, with 7 falling
    // to the default. Many statements may match nothing, which still counts as a successful write.
    switch (pick(8)) {
      case 0:
      case 1:
        // The second node draws its two labels separately, so it may name one label twice, as in
        // :B:B, which must count once in the statistics.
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
        // DETACH is needed because case 3 may have linked the node: a plain DELETE would be
        // refused, and the assertion below requires every statement to succeed.
        text = "MATCH (n:" + label() + " {k: " + k + "}) DETACH DELETE n";
        break;
      case 6:
        text = "MATCH (:" + label() + ")-[r:R]->() DELETE r";
        break;
      default:
        // Assigning a whole map replaces the old one, so s and t disappear from the matched nodes
        // and the statistics must notice removed properties too.
        text = "MATCH (n:" + label() + ") SET n = {k: " + k + "}";
        break;
    }
    SCOPED_TRACE(text);
    ASSERT_EQ(run_mut(engine, store, text).error, "");
    // EXPLAIN goes through the same engine after each write, so a stale snapshot shows at the
    // statement that caused it, which the trace names.
    auto explained = engine.execute("EXPLAIN MATCH (n:A) RETURN n", store);
    ASSERT_TRUE(explained);
    const std::string plan(explained->records.at(0).get("plan")->as_property()->as_string());
    const std::string marker = "\n--- Statistics ---\n";
    ASSERT_NE(plan.find(marker), std::string::npos);
    // Everything after the marker is compared to the end of the plan, so the statistics must be
    // its last section.
    EXPECT_EQ(plan.substr(plan.find(marker) + marker.size()), store.compute_statistics().format());
  }
}

// A name a WITH binds is bound for the CREATE after it: no node is made for it.
TEST(WritePlanning, NamesBoundByTheReadingPartAreNotCreated) {
  auto q = query::parser::parse_query("MATCH (a:P) WITH a AS b CREATE (b)-[:R]->(:Q)");
  ASSERT_TRUE(q) << q.error().to_string();
  EXPECT_TRUE(reading_bound_names(*q).contains("b"));
  GraphStore store;
  // The node and the row stand in for the result of MATCH and WITH: only the write operators run,
  // fed by one row that binds b to N1.
  const NodeId p = store.create_node_with_labels({"P"});
  Record row;
  row.bind("b", Value::node_ref(p));
  auto op = plan_write_operators(*q, std::make_unique<testing_ops::FixedRows>(std::vector<Record>{row}));
  ASSERT_TRUE(op);
  // One pull is enough, as the single input row is far below the batch size of 1024. The write
  // happens during this call, so the graph must be read after it.
  auto batch = testing_ops::RowPuller(**op, store, "default").next_batch(1024);
  ASSERT_TRUE(batch && *batch);
  // Treating b as unbound would create a third node and start the relationship there instead of at
  // N1.
  EXPECT_EQ(graph_text(store), "N1:P N2:Q | E1 N1-R->N2");
}

}  // namespace
}  // namespace tavrisk::executor

#include <gtest/gtest.h>

#include <regex>

#include "tavrisk-sdk/src/embedded.h"

namespace tavrisk::sdk {
namespace {

using graph::NodeId;
using graph::PropertyValue;

class EmbeddedClientTest : public ::testing::Test {
 protected:
  graph::GraphStore& store() { return client.store()->store; }

  NodeId person(const char* name, std::int64_t age) {
    const NodeId id = store().create_node_with_labels({"P"});
    EXPECT_TRUE(store().set_node_property("default", id, "name", PropertyValue::string(name)).has_value());
    EXPECT_TRUE(store().set_node_property("default", id, "age", PropertyValue::integer(age)).has_value());
    return id;
  }

  EmbeddedClient client;
};

TEST_F(EmbeddedClientTest, AdministrativeOperations) {
  auto status = client.status();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->status, "healthy");
  EXPECT_TRUE(std::regex_match(status->version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
  EXPECT_EQ(status->version, version_text());
  EXPECT_EQ(status->storage.nodes, 0u);
  EXPECT_EQ(status->storage.edges, 0u);
  EXPECT_EQ(client.ping().value(), "PONG");
  EXPECT_EQ(client.list_graphs().value(), (std::vector<std::string>{"default"}));
}

TEST_F(EmbeddedClientTest, DeleteGraphEmptiesTheStoreAndRestartsIdentifiers) {
  person("a", 1);
  const NodeId b = person("b", 2);
  ASSERT_TRUE(store().create_edge(NodeId(1), b, "KNOWS").has_value());
  auto before = client.status().value();
  EXPECT_EQ(before.storage.nodes, 2u);
  EXPECT_EQ(before.storage.edges, 1u);

  ASSERT_TRUE(client.delete_graph("default").has_value());
  auto after = client.status().value();
  EXPECT_EQ(after.storage.nodes, 0u);
  EXPECT_EQ(after.storage.edges, 0u);
  const NodeId first = person("c", 3);
  EXPECT_EQ(first.value, 1u);
  EXPECT_EQ(store().create_edge(first, first, "SELF").value().value, 1u);
}

TEST_F(EmbeddedClientTest, OtherGraphNamesAreRefused) {
  person("a", 1);
  const std::string refusal =
      "Query error: Unknown graph \"scratch\": an embedded database serves the single graph \"default\"; to keep "
      "datasets apart, use one client per dataset";
  auto q = client.query("scratch", "MATCH (n) RETURN n", {});
  ASSERT_FALSE(q.has_value());
  EXPECT_EQ(q.error().to_string(), refusal);
  auto r = client.query_readonly("scratch", "MATCH (n) RETURN n", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().to_string(), refusal);
  auto d = client.delete_graph("scratch");
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().to_string(), refusal);
  EXPECT_EQ(client.status()->storage.nodes, 1u);  // nothing was cleared
}

// The rows of whole statements are checked by the corpus (tests/corpus); this
// checks the result model around them: node identifiers and the nodes list.
TEST_F(EmbeddedClientTest, ReadQueriesFillTheResultModel) {
  person("cy", 30);
  person("al", 10);
  person("bo", 20);
  auto nodes = client.query_readonly("default", "MATCH (n:P) WHERE n.name = 'al' RETURN n", {});
  ASSERT_TRUE(nodes.has_value()) << nodes.error().to_string();
  ASSERT_EQ(nodes->records.size(), 1u);
  EXPECT_EQ(models::to_json(nodes->records, nodes->records.row(0)[0]).dump(), R"({"id":"2","labels":["P"],"properties":{"age":10,"name":"al"}})");
  ASSERT_EQ(nodes->nodes.size(), 1u);
  EXPECT_EQ(models::to_json(nodes->records, nodes->nodes[0].object)["id"], "2");
}

TEST_F(EmbeddedClientTest, EngineErrorsBecomeQueryErrors) {
  for (const char* text : {"MATCH (n RETURN n", "", "   "}) {
    auto r = client.query("default", text, {});
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().kind(), TavriskError::Kind::QueryError);
    EXPECT_TRUE(r.error().to_string().starts_with("Query error: ")) << r.error().to_string();
  }
}

// The path is decided from the parsed statement, not from keywords in its text.
TEST_F(EmbeddedClientTest, StatementsThatWriteAreRecognisedFromTheirParse) {
  const struct {
    const char* text;
    bool writes;
  } cases[] = {
      {"MATCH (n) RETURN n", false},
      {"MATCH (n) WHERE n.name = ' set ' RETURN n", false},
      {"MATCH (n) WHERE n.name = 'a CREATE b' RETURN n.name AS created", false},
      {"UNWIND [1, 2] AS x RETURN x", false},
      {"EXPLAIN CREATE (n)", false},
      {"CALL algo.pageRank()", false},
      {"CREATE(n)", true},
      {"create (n:P)", true},
      {"MATCH (n)\nSET n.x = 1", true},
      {"MATCH (n)\tSET n.x = 1", true},
      {"MATCH (n) REMOVE n.x", true},
      {"MATCH (n) DETACH DELETE n", true},
      {"MERGE (n:P {id: 1})", true},
      {"MATCH (n) FOREACH (x IN [1] | SET n.x = x)", true},
      {"CREATE INDEX ON :P(id)", true},
      {"DROP INDEX ON :P(id)", true},
      {"CALL algo.or.solve({label: 'P'})", true},
      {"CALL gds.OR.Solve({label: 'P'})", true},
  };
  for (const auto& c : cases) {
    auto parsed = client.engine().cached_parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().to_string();
    EXPECT_EQ(query::QueryEngine::statement_writes(**parsed), c.writes) << c.text;
  }
}

// The rows of a statement as JSON text, one row after another; the error's
// text when it fails.
std::string rows_of(EmbeddedClient& c, const char* text) {
  auto r = c.query("default", text, {});
  if (!r) return r.error().to_string();
  std::string out;
  for (std::size_t i = 0; i < r->records.size(); ++i) {
    JsonValue row = JsonValue::array();
    for (const auto& cell : r->records.row(i)) row.push_back(models::to_json(r->records, cell));
    out += row.dump();
  }
  return out;
}

// Two databases of one process share nothing a statement can see: each
// statement of the table runs on its client in turn, so that what one
// database's statements leave on the thread (relationship type names by
// code, label and column lookups) meets the other's next statement.
TEST(SeparateDatabases, InterleavedStatementsSeeOnlyTheirOwnDatabase) {
  EmbeddedClient one, two;
  const struct {
    EmbeddedClient* client;
    const char* text;
    const char* rows;
  } steps[] = {
      {&one, "CREATE (a)-[:R]->(b), (b)-[:T]->(a)", ""},
      {&one, "MATCH (x) WHERE EXISTS { MATCH (x)-[r:R]->(y) } RETURN count(*)", "[1]"},
      {&one, "MATCH (x) RETURN [(x)-[r]->(y) | type(r)] AS t ORDER BY id(x)", R"([["R"]][["T"]])"},
      {&two, "CREATE (b)-[:T]->(a)", ""},
      {&two, "MATCH (x) RETURN [(x)-[r]->(y) | type(r)] AS t ORDER BY id(x)", R"([["T"]][[]])"},
      {&two, "MATCH (x) RETURN EXISTS { MATCH (x)-[r]->(y) WHERE type(r) = 'R' } AS e", "[false][false]"},
      {&two, "MATCH (x)-[r]->(y) RETURN type(r)", R"(["T"])"},
      {&one, "MATCH (x) WHERE EXISTS { MATCH (x)-[r]->(y) WHERE type(r) = 'R' } RETURN count(*)", "[1]"},
      // Labels and property keys, each database its own.
      {&one, "CREATE (:A {x: 1})-[:R]->(:B {y: 2})", ""},
      {&two, "CREATE (:B {x: 10})-[:T]->(:A {z: 20})", ""},
      {&one, "MATCH (n:A) RETURN [(n)-->(m:B) | [labels(m), m.y, keys(m)]] AS l", R"([[[["B"],2,["y"]]]])"},
      {&two, "MATCH (n:A) RETURN [(n)<--(m:B) | [labels(m), m.x, m.y, keys(m)]] AS l", R"([[[["B"],10,null,["x"]]]])"},
      {&one, "MATCH (n) WHERE EXISTS { MATCH (n)-[:R]->(:B {y: 2}) } RETURN n.x", "[1]"},
      {&two, "MATCH (n) WHERE EXISTS { MATCH (n)-[:R]->(:B {y: 2}) } RETURN n.x", ""},
      {&two, "MATCH (n) WHERE EXISTS { MATCH (n)-[:T]->(:A) } RETURN n.x", "[10]"},
      // A database emptied starts its codes afresh: the names it had are gone.
      {&one, "MATCH (n) DETACH DELETE n", ""},
      {&one, "CREATE ()-[:S]->()", ""},
      {&one, "MATCH (x) RETURN [(x)-[r]->() | type(r)] AS t ORDER BY size(t) DESC", R"([["S"]][[]])"},
      // A statement that fails takes back the type it brought in, and the
      // next type takes its code.
      {&two, "MATCH (a:A) CREATE (a)-[:NEW]->(a) WITH a RETURN [(a)-[r]->() | type(r)] AS t, 1 / 0",
       "Query error: Runtime error: Division by zero"},
      {&two, "MATCH (a:A) CREATE (a)-[:OTHER]->(a)", ""},
      {&two, "MATCH (a:A) RETURN [(a)-[r]->() | type(r)] AS t", R"([["OTHER"]])"},
      {&one, "MATCH (x) RETURN [(x)-[r]->() | type(r)] AS t ORDER BY size(t) DESC", R"([["S"]][[]])"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(rows_of(*step.client, step.text), step.rows) << (step.client == &one ? "one: " : "two: ") << step.text;
  }
}

}  // namespace
}  // namespace tavrisk::sdk

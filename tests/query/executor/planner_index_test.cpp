// Property indexes change plans, never rows: every query here gives the
// same rows without indexes, with the indexes its conditions can use, and
// with an index on another label only.
#include <gtest/gtest.h>

#include "planner_fixture.h"

namespace tavrisk::executor::planner_testing {
namespace {

// Expected rows may be listed in any order, since both sides are sorted before they are compared.
struct IndexCase {
  const char* query;
  std::vector<std::string> rows;
};

using IndexSet = std::vector<std::pair<const char*, const char*>>;

// Label and property pairs. Whether a set can serve a condition depends on both parts: the last
// case's r.x = 1.0 on Robot finds an index in the third set but not in the second, which holds x
// for Person alone.
const std::vector<IndexSet> kIndexSets = {
    {},
    {{"Person", "x"}, {"Person", "age"}, {"Person", "name"}, {"Robot", "name"}},
    {{"Robot", "name"}, {"Robot", "x"}},
};

TEST(PlannerIndexes, RowsDoNotDependOnIndexes) {
  const std::vector<IndexCase> cases = {
      {"MATCH (n:Person) WHERE n.x = 1 RETURN n.name", {"Bob"}},
      {"MATCH (n:Person) WHERE 1 = n.x RETURN n.name", {"Bob"}},
      {"MATCH (n:Person {x: 1}) RETURN n.name", {"Bob"}},
      {"MATCH (n:Person {x: 2.0}) RETURN n.name", {"Carol"}},
      {"MATCH (n:Person) WHERE n.age > 30 RETURN n.name", {"Alice", "Carol", "Eve"}},
      {"MATCH (n:Person) WHERE 30 < n.age RETURN n.name", {"Alice", "Carol", "Eve"}},
      {"MATCH (n:Person) WHERE n.age >= 30.0 RETURN n.name", {"Alice", "Carol", "Dave", "Eve"}},
      {"MATCH (n:Person) WHERE n.age <= 30 AND n.name <> 'Bob' RETURN n.name", {"Dave"}},
      {"MATCH (n:Person {name: 'Dave'}) RETURN n.age", {"30"}},
      {"MATCH (a:Person {name: 'Alice'})-[:KNOWS]->(b:Person) WHERE b.x = 1 RETURN b.name", {"Bob"}},
      {"MATCH (a:Person {name: 'Carol'})-[:KNOWS]->(b:Person) WHERE b.name = 'Dave' RETURN b.age", {"30"}},
      {"MATCH (a:Person {name: 'Alice'})-[:KNOWS*1..3]->(b:Person) WHERE b.name = 'Dave' RETURN a.name",
       {"Alice"}},
      {"MATCH (a:Person {name: 'Alice'})-[:KNOWS*1..3]->(b:Person {name: 'Dave'}) RETURN b.age", {"30"}},
      {"MATCH (a)-[:KNOWS*1..3]->(b:Person) WHERE b.name = 'Dave' RETURN a.name",
       {"Alice", "Bob", "Carol", "Eve"}},
      {"MATCH (a:Person)-[:LIVES_IN]->(c), (r:Robot)-[:LIVES_IN]->(c) WHERE r.x = 1.0 RETURN a.name", {"Alice"}},
  };
  // The graph is rebuilt for each set, and the indexes are created once it is filled, so an index
  // has to take in nodes that were there before it.
  for (const IndexSet& indexes : kIndexSets) {
    SocialGraph g;
    for (const auto& [label, property] : indexes) g.store.create_property_index(label, property);
    query::QueryEngine engine;
    for (const IndexCase& c : cases) {
      // The set size tells the three runs apart in a failure message: 0, 4 or 2 indexes.
      SCOPED_TRACE(std::string(c.query) + " with " + std::to_string(indexes.size()) + " indexes");
      Outcome out = run(engine, g.store, c.query);
      ASSERT_EQ(out.error, "");
      EXPECT_EQ(sorted(out.rows), sorted(c.rows));
    }
  }
}

// The same engine explains the same two texts before and after the indexes exist, so a plan kept
// from the first round would fail the second.
TEST(PlannerIndexes, IndexedConditionsStartAtTheIndex) {
  SocialGraph g;
  query::QueryEngine engine;
  const char* range = "MATCH (n:Person) WHERE n.age > 30 RETURN n.name";
  const char* inline_map = "MATCH (n:Person {name: 'Alice'}) RETURN n";
  EXPECT_EQ(explain_names(engine, g.store, range), (std::vector<std::string>{"Project", "Filter", "NodeScan"}));
  EXPECT_EQ(explain_names(engine, g.store, inline_map), (std::vector<std::string>{"Project", "Filter", "NodeScan"}));
  g.store.create_property_index("Person", "age");
  g.store.create_property_index("Person", "name");
  // No Filter remains, because the index scan answers the whole condition by itself.
  EXPECT_EQ(explain_names(engine, g.store, range), (std::vector<std::string>{"Project", "IndexScan"}));
  EXPECT_EQ(explain_names(engine, g.store, inline_map), (std::vector<std::string>{"Project", "IndexScan"}));
  // A WHERE condition is preferred over an inline one of the same kind.
  EXPECT_EQ(explain_names(engine, g.store, "MATCH (n:Person {name: 'Alice'}) WHERE n.age > 30 RETURN n"),
            (std::vector<std::string>{"Project", "Filter", "IndexScan"}));
}

// Returns an empty text when the statement fails or gives no record, and a search for the pinned
// note finds nothing in that. The plan is copied into the returned string because the result ends
// with this function.
std::string plan_text(query::QueryEngine& engine, const graph::GraphStore& store, const std::string& text) {
  auto result = engine.execute("EXPLAIN " + text, store);
  if (!result || result->records.empty()) return "";
  return std::string(result->records[0].get("plan")->as_property()->as_string());
}

// b carries the label Person, so an index on Robot's name says nothing about it and must not pin
// it. Once Person's name is indexed, 'Dave' leads to a single node, number 4.
TEST(PlannerIndexes, OnlyTheTargetsOwnLabelsPinIt) {
  const std::string query =
      "MATCH (a:Person {name: 'Alice'})-[:KNOWS*1..3]->(b:Person) WHERE b.name = 'Dave' RETURN a.name";
  SocialGraph g;
  query::QueryEngine engine;
  g.store.create_property_index("Robot", "name");
  EXPECT_EQ(plan_text(engine, g.store, query).find("pinned"), std::string::npos);
  g.store.create_property_index("Person", "name");
  EXPECT_NE(plan_text(engine, g.store, query).find("[target pinned to node 4]"), std::string::npos);
}

}  // namespace
}  // namespace tavrisk::executor::planner_testing

// Where a path with a node an index fixes at more than one place starts:
// an existence test holding an indexed node starts the path from the nodes
// a walk from that node reaches; of two fixed ends, the one with fewer
// relationships. Rows are checked in tests/corpus/selective_starts.cases.
#include <gtest/gtest.h>

#include "planner_fixture.h"

namespace tavrisk::executor::planner_testing {
namespace {

// Twelve persons in a chain (each knows the next and the fifth after), four
// posts each.
void build_chain(query::QueryEngine& engine, graph::GraphStore& store, bool indexed) {
  if (indexed) store.create_property_index("Person", "id");
  // The order matters: the last two statements match the persons made by the first. In the third,
  // k serves as a counter from 1 to 4, so person 2 gets posts 21 to 24.
  for (const char* text : {
           "UNWIND range(1, 12) AS i CREATE (:Person {id: i})",
           "MATCH (a:Person), (b:Person) WHERE b.id = a.id + 1 OR b.id = a.id + 5 CREATE (a)-[:KNOWS]->(b)",
           "MATCH (a:Person), (k:Person) WHERE k.id <= 4 CREATE (:Post {id: a.id * 10 + k.id})-[:HAS_CREATOR]->(a)",
       }) {
    ASSERT_EQ(run_mut(engine, store, text).error, "");
  }
}

bool starts_from_walk(query::QueryEngine& engine, const graph::GraphStore& store, const std::string& text) {
  const std::vector<std::string> names = explain_names(engine, store, text);
  return std::find(names.begin(), names.end(), "ReachedNodes") != names.end();
}

// Person 1 knows 2 and 6 (1 + 1 and 1 + 5) and nobody knows person 1, so those two are the
// expected f, with four posts each. Counting m also guards against a person reached twice, whose
// count would come out as 8.
TEST(PlannerSelectiveStarts, AnExistenceTestWithAnIndexedNodeStartsThePath) {
  query::QueryEngine engine;
  graph::GraphStore store;
  build_chain(engine, store, true);
  const std::string tail = " RETURN f.id AS f, count(m) AS m ORDER BY f";
  // These are six wordings of one condition, so they must give the same plan and rows. The last
  // adds a test that holds for everyone, since no person has a name, and writes the pattern from
  // the other end.
  for (const char* where : {
           "(f)-[:KNOWS]-(:Person {id: 1})",
           "EXISTS { MATCH (f)-[:KNOWS]-(:Person {id: 1}) }",
           "EXISTS { MATCH (f)-[:KNOWS]-(q:Person) WHERE q.id = 1 }",
           "size([(f)-[:KNOWS]-(q:Person {id: 1}) | q]) > 0",
           "exists((f)-[:KNOWS]-(:Person {id: 1}))",
           "f.name IS NULL AND (:Person {id: 1})-[:KNOWS]-(f)",
       }) {
    const std::string text = std::string("MATCH (f:Person)<-[:HAS_CREATOR]-(m:Post) WHERE ") + where + tail;
    SCOPED_TRACE(text);
    EXPECT_EQ(explain_names(engine, store, text),
              (std::vector<std::string>{"Sort", "Project", "Aggregate", "Expand", "Filter", "Filter", "ReachedNodes",
                                        "Expand", "IndexScan"}));
    EXPECT_EQ(run(engine, store, text).rows, (std::vector<std::string>{"2|4", "6|4"}));
  }
}

// These conditions must not start the path from person 1's neighbours. NOT asks for the persons
// outside that set, and the OR lets in person 3, who is not in it. Two others contain a division,
// whose evaluation can fail, and one has a variable-length hop. The plans are only explained here,
// not run.
TEST(PlannerSelectiveStarts, OtherTestsAreAskedOfEachRow) {
  query::QueryEngine engine;
  graph::GraphStore store;
  build_chain(engine, store, true);
  for (const char* where : {
           "NOT (f)-[:KNOWS]-(:Person {id: 1})",
           "(f)-[:KNOWS]-(:Person {id: 1}) OR f.id = 3",
           "size([(f)-[:KNOWS]-(q:Person {id: 1}) | 1 / q.id]) > 0",
           "(f)-[:KNOWS*1..2]-(:Person {id: 1})",
           "EXISTS { MATCH (f)-[:KNOWS]-(q:Person {id: 1}) WHERE q.id / 0 > 1 }",
       }) {
    const std::string text = std::string("MATCH (f:Person)<-[:HAS_CREATOR]-(m:Post) WHERE ") + where + " RETURN f";
    SCOPED_TRACE(text);
    EXPECT_FALSE(starts_from_walk(engine, store, text));
  }
  // Without the index there is nothing to walk from.
  query::QueryEngine plain;
  // The data and the condition match a case that does start from the walk above, leaving the index
  // as the difference.
  graph::GraphStore unindexed;
  build_chain(plain, unindexed, false);
  EXPECT_FALSE(starts_from_walk(plain, unindexed,
                                "MATCH (f:Person)<-[:HAS_CREATOR]-(m:Post) WHERE (f)-[:KNOWS]-(:Person {id: 1}) RETURN f"));
}

TEST(PlannerSelectiveStarts, OfTwoFixedEndsTheOneWithFewerRelationshipsStarts) {
  // Person 1 knows 2 and 3; person 9 knows 2 and six others.
  query::QueryEngine engine;
  graph::GraphStore store;
  store.create_property_index("Person", "id");
  ASSERT_EQ(run_mut(engine, store, "UNWIND range(1, 20) AS i CREATE (:Person {id: i})").error, "");
  ASSERT_EQ(run_mut(engine, store,
                    "MATCH (a:Person), (b:Person) WHERE (a.id = 1 AND b.id IN [2, 3]) OR "
                    "(a.id = 9 AND b.id IN [2, 10, 11, 12, 13, 14, 15]) CREATE (a)-[:KNOWS]->(b)")
                .error,
            "");
  // Gives the variable of the first IndexScan in the plan text. The marker is 15 characters long,
  // so the name starts at `at + 15` and ends before the next comma: "IndexScan (var=b, " gives
  // "b". The fallbacks "error" and "none" match no expected name.
  auto start_of = [&](const std::string& text) {
    auto result = engine.execute("EXPLAIN " + text, store);
    if (!result) return std::string("error");
    const std::string plan(result->records[0].get("plan")->as_property()->as_string());
    const std::size_t at = plan.find("IndexScan (var=");
    return at == std::string::npos ? std::string("none") : plan.substr(at + 15, plan.find(',', at) - at - 15);
  };
  // Person 1 is named b in each text, whether written last, first or fixed in the WHERE, so "b"
  // shows that the choice follows the relationship counts (2 against 7) and not the written order.
  // Person 2 is the one neighbour both ends share, hence the single row.
  for (const char* text : {
           "MATCH (a:Person {id: 9})-[:KNOWS]-(f)-[:KNOWS]-(b:Person {id: 1}) RETURN f.id",
           "MATCH (b:Person {id: 1})-[:KNOWS]-(f)-[:KNOWS]-(a:Person {id: 9}) RETURN f.id",
           "MATCH (a:Person)-[:KNOWS]-(f)-[:KNOWS]-(b:Person) WHERE a.id = 9 AND b.id = 1 RETURN f.id",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(start_of(text), "b");
    EXPECT_EQ(run(engine, store, text).rows, (std::vector<std::string>{"2"}));
  }
}

}  // namespace
}  // namespace tavrisk::executor::planner_testing

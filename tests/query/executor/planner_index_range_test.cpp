// A range of an indexed property is read from the index at both ends, and a
// range or equality whose value a row gives is looked up per row (also from
// an inline property, and before a variable-length hop): the rows are those
// of the filters alone, and with the index no range is left to a filter.
#include <gtest/gtest.h>

#include "planner_fixture.h"

namespace tavrisk::executor::planner_testing {
namespace {

// R nodes with v 1..40 (n = v), a float, a date-time and a string; Q nodes
// giving ends; a small class hierarchy C <-SUB- C <-TYPE- T.
void build(query::QueryEngine& engine, graph::GraphStore& store, bool indexed) {
  if (indexed) {
    store.create_property_index("R", "v");
    store.create_property_index("C", "name");
  }
  for (const char* text :
       {"UNWIND range(1, 40) AS i CREATE (:R {v: i, n: i})",
        "CREATE (:R {v: 2.5, n: 0}), (:R {v: datetime({epochMillis: 3}), n: 0}), (:R {v: 'a', n: 0}), (:R {n: 0})",
        "CREATE (:Q {lo: 5, hi: 8}), (:Q {lo: 39, hi: 100})",
        "CREATE (t:C {name: 'Thing'}), (a:C {name: 'Agent'}), (p:C {name: 'Person'}), (a)-[:SUB]->(t), "
        "(p)-[:SUB]->(a), (:T {n: 1})-[:TYPE]->(p), (:T {n: 2})-[:TYPE]->(a), (:T {n: 4})-[:TYPE]->(t)"}) {
    const Outcome made = run_mut(engine, store, text);
    ASSERT_EQ(made.error, "") << text;
  }
}

struct RangeCase {
  const char* query;
  std::vector<std::string> rows;
  const char* operator_name;  // with the index, the plan holds it
  const char* detail;         // and its line holds this
};

TEST(PlannerIndexRange, RowsDoNotDependOnTheIndexAndBothEndsAreRead) {
  const std::vector<RangeCase> cases = {
      {"MATCH (n:R) WHERE n.v >= 2 AND n.v < 4 RETURN count(*), sum(n.n)", {"4|5"}, "IndexScan", "AND <"},
      {"MATCH (n:R) WHERE 4 > n.v AND 2 <= n.v RETURN count(*), sum(n.n)", {"4|5"}, "IndexScan", "AND >="},
      {"MATCH (n:R) WHERE n.v > 2 AND n.v < 3.0 RETURN count(*)", {"1"}, "IndexScan", "AND <"},
      {"MATCH (n:R) WHERE n.v > 38 AND n.v <= 38 RETURN count(*)", {"0"}, "IndexScan", "AND <="},
      {"MATCH (n:R) WHERE n.v >= 'a' AND n.v <= 'b' RETURN count(*)", {"1"}, "IndexScan", "AND <="},
      {"MATCH (n:R) WITH n WHERE n.v >= 39 AND n.v < 50 RETURN sum(n.n)", {"79"}, "IndexScan", "AND <"},
      // Ends a row gives.
      {"UNWIND [1, 38] AS lo MATCH (n:R) WHERE n.v > lo AND n.v <= lo + 2 RETURN lo, sum(n.n)",
       {"1|5", "38|79"}, "IndexLookup", "AND <="},
      {"UNWIND [[0, 2], ['a', 'b'], [null, 3]] AS e MATCH (n:R) WHERE n.v >= e[0] AND n.v < e[1] RETURN count(*)",
       {"2"}, "IndexLookup", "AND <"},
      {"UNWIND [39, null] AS lo MATCH (n:R) WHERE n.v >= lo RETURN count(*)", {"2"}, "IndexLookup", ">= lo"},
      // One item is the same on every row: the scan reads its value.
      {"UNWIND [39] AS lo MATCH (n:R) WHERE n.v >= lo RETURN count(*)", {"2"}, "IndexScan", ">= Integer(39)"},
      {"MATCH (q:Q) WITH q.lo AS lo, q.hi AS hi MATCH (n:R) WHERE n.v >= lo AND n.v < hi RETURN lo, count(*)",
       {"39|2", "5|3"}, "IndexLookup", "AND <"},
      {"MATCH (q:Q) MATCH (n:R) WHERE q.lo < n.v AND q.hi > n.v RETURN q.lo, count(*)", {"39|1", "5|2"},
       "IndexLookup", "AND"},
      // Keys unwound, each walked down a hierarchy.
      {"UNWIND ['Agent', 'Thing', 'x'] AS name MATCH (c:C)<-[:SUB*0..]-(:C)<-[:TYPE]-(t:T) WHERE c.name = name "
       "RETURN name, sum(t.n)",
       {"Agent|3", "Thing|7"}, "IndexLookup", "C.name = name"},
  };
  for (bool indexed : {false, true}) {
    query::QueryEngine engine;
    graph::GraphStore store;
    build(engine, store, indexed);
    for (const RangeCase& c : cases) {
      SCOPED_TRACE(std::string(c.query) + (indexed ? " (indexed)" : " (no index)"));
      const Outcome out = run(engine, store, c.query);
      ASSERT_EQ(out.error, "");
      EXPECT_EQ(sorted(out.rows), sorted(c.rows));
      if (!indexed) continue;
      const Outcome plan = run(engine, store, "EXPLAIN " + std::string(c.query));
      ASSERT_FALSE(plan.rows.empty()) << plan.error;
      const std::string& text = plan.rows[0];
      const std::size_t at = text.find(c.operator_name);
      ASSERT_NE(at, std::string::npos) << text;
      const std::string line = text.substr(at, text.find('\n', at) - at);
      EXPECT_NE(line.find(c.detail), std::string::npos) << text;
      // No range is tested again above the index.
      EXPECT_EQ(text.find("Filter"), std::string::npos) << text;
    }
  }
}

// Many rows each finding many nodes cross chunks; a node deleted after it
// was indexed is not found.
TEST(PlannerIndexRange, ManyRowsAndDeletedNodes) {
  query::QueryEngine engine;
  graph::GraphStore store;
  store.create_property_index("R", "v");
  ASSERT_EQ(run_mut(engine, store, "UNWIND range(1, 5000) AS i CREATE (:R {v: i % 1000, n: i})").error, "");
  ASSERT_EQ(run_mut(engine, store, "MATCH (n:R) WHERE n.n <= 5 DELETE n").error, "");
  EXPECT_EQ(run(engine, store,
                "UNWIND range(0, 2999) AS k MATCH (n:R) WHERE n.v >= k % 1000 AND n.v < k % 1000 + 2 "
                "RETURN count(*), sum(n.n)")
                .rows,
            std::vector<std::string>{"29955|74969910"});
  EXPECT_EQ(run(engine, store, "MATCH (n:R) WHERE n.v >= 1 AND n.v <= 5 RETURN count(*)").rows,
            std::vector<std::string>{"20"});
}

}  // namespace
}  // namespace tavrisk::executor::planner_testing

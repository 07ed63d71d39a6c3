// Whole reading queries through the query engine: the rows they give and the
// operator trees EXPLAIN shows.
#include <gtest/gtest.h>

#include "planner_fixture.h"

namespace tavrisk::executor::planner_testing {
namespace {

// One query and the rows it must give. A row is one string with its columns joined by '|' and a
// missing value written as null, so "Bob|null" is a two-column row.
struct RowCase {
  const char* query;
  std::vector<std::string> rows;  // compared in order when `ordered`, else as sets
  // Set this only where the query's ORDER BY fixes the order; otherwise a change of join order or
  // scan order in the plan would fail the case for no reason.
  bool ordered = false;
};

// GoogleTest builds a new fixture object for each TEST_F, so the graph and the engine are shared
// by the cases of one test but not between tests.
class PlannerRows : public ::testing::Test {
 protected:
  // The expected rows rest on this data. Ages are Alice 35, Bob 28, Carol 41, Dave 30 and Eve 50.
  // KNOWS runs from Alice to Bob and Carol, then Bob to Carol, Carol to Dave, Dave to Eve and Eve
  // to Alice. LIKES runs from Alice to Dave, Bob to Eve, Carol to Eve and Dave to Carol. The one
  // Robot is also named Dave, so a label can decide which Dave a row means.
  SocialGraph g;
  query::QueryEngine engine;

  // A query that fails ends the whole check, because ASSERT_EQ returns from this function, which
  // must therefore stay void. A mismatch in rows is only recorded and the later cases still run.
  void check(const std::vector<RowCase>& cases) {
    for (const RowCase& c : cases) {
      SCOPED_TRACE(c.query);
      Outcome out = run(engine, g.store, c.query);
      // Tested before the rows: for a case that expects no rows, this is what tells an empty
      // result from a failed query.
      ASSERT_EQ(out.error, "");
      if (c.ordered) {
        EXPECT_EQ(out.rows, c.rows);
      } else {
        // Both sides are sorted because the expected lists are written in reading order, not
        // alphabetically.
        EXPECT_EQ(sorted(out.rows), sorted(c.rows));
      }
    }
  }
};

// Paging is traced as follows: sources over 30 reach Dave, Carol, Bob and Alice in descending
// order, and SKIP 1 LIMIT 2 keeps Carol and Bob. In the join on b, "Alice|Eve" is listed twice
// because Alice knows both Bob and Carol and each likes Eve. A relationship variable shared by two
// separate paths binds the same relationship in both, so with a as Bob, d can only be Carol.
TEST_F(PlannerRows, MatchShapes) {
  check({
      {"MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age > 30 RETURN b.name ORDER BY b.name LIMIT 5",
       {"Alice", "Bob", "Carol", "Dave"},
       true},
      {"MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age > 30 RETURN b.name ORDER BY b.name DESC SKIP 1 LIMIT 2",
       {"Carol", "Bob"},
       true},
      {"MATCH (a:Person {name: 'Alice'})-[:KNOWS]->(b) RETURN b.name", {"Bob", "Carol"}},
      {"MATCH (a)<-[:KNOWS]-(b:Person {name: 'Alice'}) RETURN a.name", {"Bob", "Carol"}},
      {"MATCH (a:Person)-[:KNOWS]-(b {name: 'Alice'}) RETURN a.name", {"Bob", "Carol", "Eve"}},
      {"MATCH (n) WHERE id(n) = 1 RETURN n.name", {"Alice"}},
      {"MATCH (n:Robot) WHERE id(n) IN [1, 6, 6] RETURN n.name", {"Dave", "Dave"}},
      {"MATCH (n) WHERE 1 = 2 RETURN n", {}},
      {"MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE a.name = 'Alice' RETURN c.name", {"Carol", "Dave"}},
      // Two paths sharing b are joined on it; paths sharing nothing form a product.
      {"MATCH (a:Person)-[:KNOWS]->(b), (b)-[:LIKES]->(c) RETURN a.name, c.name",
       {"Carol|Carol", "Alice|Eve", "Alice|Eve", "Bob|Eve", "Eve|Dave"}},
      {"MATCH (r:Robot), (c:City) RETURN r.name, c.name", {"Dave|Paris"}},
      {"MATCH (a:Person {name: 'Alice'}), (b:Person) WHERE b.age > a.age RETURN b.name", {"Carol", "Eve"}},
      // A cycle back to the start, and a self-loop pattern.
      {"MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(a) RETURN a.name, b.name, c.name", {}},
      {"MATCH (a)-[:KNOWS]->(b)-[:LIKES]->(a) RETURN a.name, b.name", {"Carol|Dave"}},
      {"MATCH (a)-[:LIKES]->(b)-[:LIKES]->(a) RETURN a.name, b.name", {}},
      {"MATCH (a:Person {name: 'Carol'})-[:KNOWS]->(b)-[:LIKES]->(a) RETURN b.name", {"Dave"}},
      // A relationship is used once per path.
      {"MATCH (a {name: 'Alice'})-[:KNOWS]-(b)-[:KNOWS]-(c {name: 'Alice'}) RETURN b.name", {}},
      // One relationship variable written twice in a path is one relationship,
      // which a path uses once.
      {"MATCH (a)-[r:KNOWS]->(b)-[r:KNOWS]->(c) RETURN a.name", {}},
      {"MATCH (a)-[r:KNOWS]->(b), (c)-[r:KNOWS]->(d) WHERE a.name = 'Bob' RETURN d.name", {"Carol"}},
      {"MATCH (a {name: 'Alice'})-[r:LIKES {w: 1}]->(b) RETURN b.name", {"Dave"}},
      {"MATCH (a)-[:LIKES {w: 1}]->(b) RETURN a.name, b.name", {"Alice|Dave", "Carol|Eve", "Dave|Carol"}},
      {"MATCH (a:Person {name: 'Alice'})-[:KNOWS*2..2]->(b) RETURN b.name", {"Dave"}},
      {"MATCH (a:Person {name: 'Alice'})-[:KNOWS*]->(b {name: 'Eve'}) RETURN a.name", {"Alice"}},
      {"MATCH (a)-[:KNOWS*1..3]->(b:Person {name: 'Eve'}) RETURN a.name", {"Alice", "Bob", "Carol", "Dave"}},
      {"MATCH p = (a:Person {name: 'Dave'})-[:KNOWS]->(b) RETURN b.name", {"Eve"}},
  });
}

// Sorting may use a property that is not returned: by age descending, LIMIT 2 keeps Eve (50) and
// Carol (41). DISTINCT works on the computed value, so six KNOWS targets shrink to true and false,
// with Alice's 35 on the false side of the strict bound. SKIP past the last row gives no rows, not
// an error.
TEST_F(PlannerRows, ReturnEnd) {
  check({
      {"MATCH (n:Person) RETURN n.name AS name ORDER BY name", {"Alice", "Bob", "Carol", "Dave", "Eve"}, true},
      {"MATCH (n:Person) RETURN n.name ORDER BY n.age DESC LIMIT 2", {"Eve", "Carol"}, true},
      {"MATCH (n:Person) RETURN n.name AS name ORDER BY name SKIP 3", {"Dave", "Eve"}, true},
      {"MATCH (n:Person) RETURN n.name SKIP 10", {}},
      {"MATCH (n:Person) RETURN n.name LIMIT 0", {}},
      {"MATCH (a:Person)-[:KNOWS]->(b) RETURN DISTINCT b.age > 35 AS old", {"true", "false"}},
      {"MATCH (a:Person)-[:LIKES]->(b) RETURN DISTINCT b.name ORDER BY b.name", {"Carol", "Dave", "Eve"}, true},
      {"MATCH (n:Person) WHERE n.age < 32 RETURN n.name, n.age + 1 AS next", {"Bob|29", "Dave|31"}},
      {"UNWIND [3, 1, 2] AS x RETURN x ORDER BY x", {"1", "2", "3"}, true},
  });
}

// Without a MATCH the plan starts from a single row, and SKIP, LIMIT and WHERE must still act on
// it. SKIP 1 or LIMIT 0 therefore leaves nothing, whether written after the WITH or after the
// RETURN.
TEST_F(PlannerRows, MatchFreeShapesKeepPaging) {
  check({
      {"RETURN 1 AS x", {"1"}},
      {"RETURN 1 AS x SKIP 1", {}},
      {"RETURN 1 AS x LIMIT 0", {}},
      {"RETURN DISTINCT 1 AS x ORDER BY x", {"1"}},
      {"WITH 5 AS x WHERE x > 9 RETURN x", {}},
      {"WITH 5 AS x WHERE x > 1 RETURN x", {"5"}},
      {"WITH 5 AS x SKIP 1 RETURN x", {}},
      {"WITH 5 AS x LIMIT 0 RETURN x", {}},
      {"WITH 1 AS a, 2 AS b WHERE a < b RETURN DISTINCT a + b AS c ORDER BY c LIMIT 1", {"3"}},
      {"WITH 1 AS a RETURN a SKIP 1", {}},
  });
}

// The place of the WHERE decides who survives. With a.age > 30 after the OPTIONAL MATCH, Bob (28)
// and Dave (30) stay with null; before it, they are gone. For b.age > a.age, Alice (35) likes Dave
// (30), so her match fails and she keeps a null, while Bob (28) keeps Eve (50). With no clause
// before it, an OPTIONAL MATCH that finds nothing still gives one row of null.
TEST_F(PlannerRows, OptionalMatch) {
  check({
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(b) RETURN a.name, b.name",
       {"Alice|Dave", "Bob|Eve", "Carol|Eve", "Dave|Carol", "Eve|null"}},
      // A WHERE after the OPTIONAL MATCH constrains only the optional part,
      // also when it names only earlier variables.
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(b) WHERE a.age > 30 RETURN a.name, b.name",
       {"Alice|Dave", "Bob|null", "Carol|Eve", "Dave|null", "Eve|null"}},
      {"MATCH (a:Person) WHERE a.age > 30 OPTIONAL MATCH (a)-[:LIKES]->(b) RETURN a.name, b.name",
       {"Alice|Dave", "Carol|Eve", "Eve|null"}},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(b) WHERE b.age > a.age RETURN a.name, b.name",
       {"Alice|null", "Bob|Eve", "Carol|Eve", "Dave|Carol", "Eve|null"}},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(b) WHERE b.age > 45 RETURN a.name, b.name",
       {"Alice|null", "Bob|Eve", "Carol|Eve", "Dave|null", "Eve|null"}},
      {"MATCH (a:Person) OPTIONAL MATCH (b:Robot) WHERE b.name = a.name RETURN a.name, b.name",
       {"Alice|null", "Bob|null", "Carol|null", "Dave|Dave", "Eve|null"}},
      // A WHERE after a later mandatory MATCH filters rows.
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(b) MATCH (a)-[:LIVES_IN]->(c) WHERE b.name = 'Dave' "
       "RETURN a.name, c.name",
       {"Alice|Paris"}},
      {"OPTIONAL MATCH (n:Nobody) RETURN n", {"null"}},
      {"OPTIONAL MATCH (n:Person) WHERE n.age > 45 RETURN n.name", {"Eve"}},
      {"OPTIONAL MATCH (n:Person) WHERE n.age > 99 RETURN n.name", {"null"}},
      // Labels written only in the OPTIONAL MATCH do not filter the mandatory rows.
      {"MATCH (a {name: 'Alice'}) OPTIONAL MATCH (a:Robot) RETURN a.name", {"Alice"}},
      {"MATCH (a:Person {name: 'Alice'}) OPTIONAL MATCH (a {age: 99})-[:KNOWS]->(b) RETURN a.name, b.name",
       {"Alice|null"}},
  });
}

// Nobody is 99, so a MATCH after the UNWIND drops that value while an OPTIONAL MATCH keeps it with
// null. Two UNWINDs multiply to four pairs, of which y > 15 leaves (1, 20) and (2, 20).
TEST_F(PlannerRows, UnwindInItsPlace) {
  check({
      {"MATCH (a:Person {name: 'Alice'}) UNWIND [28, 41] AS x MATCH (b:Person) WHERE b.age = x RETURN x, b.name",
       {"28|Bob", "41|Carol"}},
      {"MATCH (a:Person {name: 'Alice'}) UNWIND [28, 99] AS x OPTIONAL MATCH (b:Person) WHERE b.age = x "
       "RETURN x, b.name",
       {"28|Bob", "99|null"}},
      {"UNWIND [30, 99] AS x MATCH (a:Person) WHERE a.age = x RETURN x, a.name", {"30|Dave"}},
      {"UNWIND [30, 99] AS x OPTIONAL MATCH (a:Person) WHERE a.age = x RETURN x, a.name", {"30|Dave", "99|null"}},
      {"UNWIND [1, 2] AS x UNWIND [10, 20] AS y MATCH (a:Person {name: 'Bob'}) WHERE y > 15 RETURN x, y",
       {"1|20", "2|20"}},
  });
}

// Here b is read only from inside a list, a map, a CASE or an index. The planner must find it
// there, or it could test the condition before b is bound. Eve's 50 gives 50 - 9 = 41, Carol's
// age, and 50 - 15 = 35, Alice's; Alice's 35 - 7 = 28 is Bob's.
TEST_F(PlannerRows, ConditionsReadThroughEveryExpressionKind) {
  check({
      {"MATCH (a:Person), (b:Person) WHERE a.age IN [b.age - 9, 0] RETURN a.name, b.name", {"Carol|Eve"}},
      {"MATCH (a:Person), (b:Person) WHERE a.age = {k: b.age - 7}.k RETURN a.name, b.name", {"Bob|Alice"}},
      {"MATCH (a:Person), (b:Person) WHERE a.age = CASE WHEN b.age > 45 THEN b.age - 15 ELSE -1 END "
       "RETURN a.name, b.name",
       {"Alice|Eve"}},
      {"MATCH (a:Person), (b:Person) WHERE a.age = [0, b.age - 15][1] RETURN a.name, b.name", {"Alice|Eve"}},
  });
}

// The same equality is written as a WHERE and as a property map, on the start node and on the far
// end of a relationship, so that each way of planning it is compared. The Person label keeps the
// robot's x = 1 out of the rows.
TEST_F(PlannerRows, EqualityAcrossNumberKinds) {
  // Bob holds x = 1.0, Carol x = 2, the robot x = 1: the filter's equality
  // matches 1 and 1.0, and every shortcut must agree with it.
  check({
      {"MATCH (n:Person) WHERE n.x = 1 RETURN n.name", {"Bob"}},
      {"MATCH (n:Person {x: 1}) RETURN n.name", {"Bob"}},
      {"MATCH (a:Person {name: 'Alice'})-[:KNOWS]->(b:Person) WHERE b.x = 1 RETURN b.name", {"Bob"}},
      {"MATCH (a:Person {name: 'Alice'})-[:KNOWS]->(b:Person {x: 1.0}) RETURN b.name", {"Bob"}},
      {"MATCH (a)-[:KNOWS]->(b:Person) WHERE b.x = 2.0 RETURN a.name", {"Alice", "Bob"}},
      {"MATCH (a:Person {name: 'Carol'})-[:LIKES {w: 1}]->(b) RETURN b.name", {"Eve"}},
  });
}

// From Alice the LIKES chain Dave, Carol, Eve has w = 1 on all three relationships; Bob's only one
// has w = 2, so w = 1 finds nothing from him. The shortest KNOWS route from Alice to Eve goes
// through Carol and Dave in three hops, so a limit of 5 finds it and a limit of 2 gives no row.
// The last case binds both ends in an earlier MATCH.
TEST_F(PlannerRows, PathsFromBoundStartsAndShortestPaths) {
  check({
      // Variable-length relationship maps hold on every relationship.
      {"MATCH (a:Person {name: 'Alice'})-[:LIKES*1..3 {w: 1}]->(b) RETURN b.name", {"Dave", "Carol", "Eve"}},
      {"MATCH (a:Person {name: 'Bob'})-[:LIKES*1..2 {w: 1}]->(b) RETURN b.name", {}},
      {"MATCH (a:Person {name: 'Bob'})-[:LIKES*1..2 {w: 2}]->(b) RETURN b.name", {"Eve"}},
      {"MATCH p = shortestPath((a:Person {name: 'Alice'})-[r:KNOWS*..5]->(b:Person {name: 'Eve'})) RETURN r",
       {"[E2,E4,E5]"}},
      {"MATCH p = shortestPath((a:Person {name: 'Alice'})-[r:KNOWS*..2]->(b:Person {name: 'Eve'})) RETURN r", {}},
      {"MATCH (a:Person {name: 'Alice'}), (b:Person {name: 'Eve'}) MATCH p = shortestPath((a)-[:KNOWS*]->(b)) "
       "RETURN b.name",
       {"Eve"}},
  });
}

struct ErrorCase {
  const char* query;
  const char* error;
};

// A property map that reads another variable is refused alike on a node and on a relationship of
// an OPTIONAL MATCH. The full text is compared, prefix included, so rewording a message means
// changing it here too.
TEST_F(PlannerRows, PlanningErrors) {
  const std::vector<ErrorCase> cases = {
      {"MATCH (a:Person), (b:Person {name: a.name}) RETURN b",
       "Planning error: MATCH does not yet support a non-literal property value (`name`); use a WHERE comparison "
       "instead"},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS {w: a.age}]->(b) RETURN b",
       "Planning error: MATCH does not yet support a non-literal property value (`w`); use a WHERE comparison "
       "instead"},
      {"MATCH shortestPath((a:Person)-[:KNOWS*]->()) RETURN a",
       "Planning error: shortestPath target must have a variable"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(run(engine, g.store, c.query).error, c.error);
  }
}

// The operator names are a flat list, each parent before its children and the left child before
// the right. Nesting is not spelled out: HashJoin, Expand, NodeScan, Expand, NodeScan is a join of
// two expanded scans.
struct ExplainCase {
  const char* query;
  std::vector<std::string> names;
};

// These pin where the planner puts each step. A condition on a alone is filtered below the Expand,
// while a.age < b.age has to wait above the product that brings both together. An id equality
// becomes a NodeById with no Filter left over. Sort lies below Project, but Distinct lies above
// it, followed by Skip and then Limit.
TEST_F(PlannerRows, ExplainTrees) {
  const std::vector<ExplainCase> cases = {
      {"MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age > 30 RETURN b.name ORDER BY b.name LIMIT 5",
       {"Limit", "Project", "Sort", "Expand", "Filter", "NodeScan"}},
      {"MATCH (n) WHERE id(n) = 7 RETURN n", {"Project", "NodeById"}},
      {"MATCH (a:Person), (r:Robot) RETURN a, r", {"Project", "CartesianProduct", "NodeScan", "NodeScan"}},
      {"MATCH (a:Person)-[:KNOWS]->(b) MATCH (b)-[:KNOWS]->(c) RETURN c",
       {"Project", "HashJoin", "Expand", "NodeScan", "Expand", "NodeScan"}},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(b) RETURN b",
       {"Project", "LeftOuterJoin", "NodeScan", "Expand", "NodeScan"}},
      {"OPTIONAL MATCH (n:Person) RETURN n", {"Project", "LeftOuterJoin", "SingleRow", "NodeScan"}},
      {"RETURN 1 AS x", {"Project", "SingleRow"}},
      {"UNWIND [1, 2] AS x RETURN x", {"Project", "Unwind", "SingleRow"}},
      {"MATCH (n:Person) RETURN DISTINCT n.name SKIP 1 LIMIT 2", {"Limit", "Skip", "Distinct", "Project", "NodeScan"}},
      {"MATCH (a:Person), (b:Person) WHERE a.age < b.age RETURN a",
       {"Project", "Filter", "CartesianProduct", "NodeScan", "NodeScan"}},
  };
  for (const ExplainCase& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(explain_names(engine, g.store, c.query), c.names);
  }
}

}  // namespace
}  // namespace tavrisk::executor::planner_testing

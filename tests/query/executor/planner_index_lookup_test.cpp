// A MATCH clause whose WHERE gives an indexed property of its node from
// names bound before it is looked up per row (IndexLookup) instead of being
// scanned and joined: rows never depend on the index, and with it the plan
// holds the lookup and no Cartesian product.
#include <gtest/gtest.h>

#include <algorithm>

#include "planner_fixture.h"

namespace tavrisk::executor::planner_testing {
namespace {

// P nodes: id 1 'one', id 2.0 'two', id 3 'three-a' and 'three-b', no id
// 'none', id [1, 2] 'list'; R: three-a -> one, one -> two. Q nodes with
// ref 1, 3, 9 and none.
void build(query::QueryEngine& engine, graph::GraphStore& store, bool indexed) {
  if (indexed) store.create_property_index("P", "id");
  const Outcome made = run_mut(
      engine, store,
      "CREATE (one:P {id: 1, name: 'one'}), (two:P {id: 2.0, name: 'two'}), (a:P {id: 3, name: 'three-a'}), "
      "(:P {id: 3, name: 'three-b'}), (:P {name: 'none'}), (:P {id: [1, 2], name: 'list'}), "
      "(:Q {ref: 1}), (:Q {ref: 3}), (:Q {ref: 9}), (:Q), (a)-[:R]->(one), (one)-[:R]->(two)");
  ASSERT_EQ(made.error, "");
}

struct LookupCase {
  const char* query;
  std::vector<std::string> rows;
  // With the index, planned as an IndexLookup per row, or as an IndexScan
  // where the key is the same on every row (an UNWIND of one item).
  bool probed = true;
};

bool has(const std::vector<std::string>& names, const char* name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The EXPLAIN text of a statement, run as `run_with` runs it.
template <class Run>
std::string plan_text(Run&& run_with, std::string_view query) {
  const Outcome out = run_with("EXPLAIN " + std::string(query));
  return out.rows.empty() ? "error: " + out.error : out.rows[0];
}

TEST(PlannerIndexLookup, RowsDoNotDependOnTheIndexAndTheIndexIsProbed) {
  const std::vector<LookupCase> cases = {
      // Integer and Float alike, either way round.
      {"UNWIND [2] AS k MATCH (a:P) WHERE a.id = k RETURN a.name", {"two"}},
      {"UNWIND [1.0, 2.0] AS k MATCH (a:P) WHERE k = a.id RETURN a.name", {"one", "two"}},
      // Null and missing values find nothing.
      {"UNWIND [null] AS k MATCH (a:P) WHERE a.id = k RETURN a.name", {}},
      {"UNWIND [{x: 1}] AS m MATCH (a:P) WHERE a.id = m.missing RETURN a.name", {}},
      // A list finds the equal list; a value of another kind nothing.
      {"UNWIND [[1, 2]] AS k MATCH (a:P) WHERE a.id = k RETURN a.name", {"list"}},
      {"UNWIND ['1'] AS k MATCH (a:P) WHERE a.id = k RETURN a.name", {}},
      // Several nodes with one value, and one value twice: a row each.
      {"UNWIND [3] AS k MATCH (a:P) WHERE a.id = k RETURN a.name", {"three-a", "three-b"}},
      {"UNWIND [1, 1] AS k MATCH (a:P) WHERE a.id = k RETURN a.name", {"one", "one"}},
      // UNWIND written first, two clauses probed from its rows.
      {"UNWIND [[1, 3], [2, 9]] AS e MATCH (a:P) WHERE a.id = e[0] MATCH (b:P) WHERE b.id = e[1] "
       "RETURN a.name, b.name",
       {"one|three-a", "one|three-b"}},
      // The clause's path continues from the node found, either way round.
      {"UNWIND [3, 1] AS k MATCH (a:P)-[:R]->(b) WHERE a.id = k RETURN a.name, b.name",
       {"three-a|one", "one|two"}},
      {"UNWIND [1] AS k MATCH (x)-[:R]->(a:P) WHERE a.id = k RETURN x.name", {"three-a"}},
      {"UNWIND [1] AS k MATCH (a:P)-[:R]->(b:P) WHERE a.id = k AND b.name STARTS WITH 't' RETURN b.name", {"two"}},
      // Other conditions on the node found stay.
      {"UNWIND [3] AS k MATCH (a:P) WHERE a.id = k AND a.name <> 'three-a' RETURN a.name", {"three-b"}},
      {"UNWIND [3] AS k MATCH (a:P) WHERE a.id = k AND k > 5 RETURN a.name", {}},
      // A WITH step.
      {"UNWIND [{src: 1, dst: 2}, {src: 3, dst: 1}] AS row WITH row MATCH (a:P) WHERE a.id = row.src "
       "MATCH (b:P) WHERE b.id = row.dst RETURN a.name, b.name",
       {"one|two", "three-a|one", "three-b|one"}},
      {"MATCH (q:Q) WITH q.ref + 1 AS r MATCH (a:P) WHERE a.id = r - 1 RETURN r, a.name",
       {"2|one", "4|three-a", "4|three-b"}},
      // An earlier MATCH clause.
      {"MATCH (q:Q) MATCH (a:P) WHERE a.id = q.ref RETURN q.ref, a.name", {"1|one", "3|three-a", "3|three-b"}},
      {"MATCH (q:Q) MATCH (a:P) WHERE q.ref = a.id AND a.name ENDS WITH 'b' RETURN a.name", {"three-b"}},
      // CALL YIELD names.
      {"CALL db.labels() YIELD label MATCH (a:P) WHERE a.id = size(label) RETURN label, a.name",
       {"P|one", "Q|one"}},
      // A list or a range per row is no better start than an unnamed node an
      // indexed key of constants fixes: the clause is planned alone from it.
      {"MATCH (q:Q) WITH collect(q.ref) AS ks MATCH (a:P)-[:R]->(:P {id: 1}) WHERE a.id IN ks RETURN a.name",
       {"three-a"},
       false},
      {"UNWIND [2] AS lo MATCH (a:P)-[:R]->(:P {id: 1}) WHERE a.id >= lo RETURN a.name", {"three-a"}, false},
      // OPTIONAL MATCH keeps its plan.
      {"MATCH (q:Q) OPTIONAL MATCH (a:P) WHERE a.id = q.ref RETURN q.ref, a.name",
       {"1|one", "3|three-a", "3|three-b", "9|null", "null|null"},
       false},
  };
  for (bool indexed : {false, true}) {
    query::QueryEngine engine;
    graph::GraphStore store;
    build(engine, store, indexed);
    for (const LookupCase& c : cases) {
      SCOPED_TRACE(std::string(c.query) + (indexed ? " (indexed)" : " (no index)"));
      const Outcome out = run(engine, store, c.query);
      ASSERT_EQ(out.error, "");
      EXPECT_EQ(sorted(out.rows), sorted(c.rows));
      const std::vector<std::string> names = explain_names(engine, store, c.query);
      if (indexed && c.probed) {
        EXPECT_TRUE(has(names, "IndexLookup") || has(names, "IndexScan")) << ::testing::PrintToString(names);
      } else {
        EXPECT_FALSE(has(names, "IndexLookup")) << ::testing::PrintToString(names);
      }
      if (indexed && c.probed) {
        EXPECT_FALSE(has(names, "CartesianProduct")) << ::testing::PrintToString(names);
        const std::string plan = plan_text([&](const std::string& q) { return run(engine, store, q); }, c.query);
        EXPECT_EQ(plan.find("labels=[\"P\"]"), std::string::npos) << plan;
      }
    }
  }
}

// Statements that write: each on a fresh graph, with and without the index.
TEST(PlannerIndexLookup, WritesAboveAndBelowTheLookup) {
  const std::vector<LookupCase> cases = {
      // The bulk load of relationships (its writer does not show its input
      // in EXPLAIN; the reading part is the two-clause case above).
      {"UNWIND [[1, 2], [3, 1], [9, 1]] AS e MATCH (a:P) WHERE a.id = e[0] MATCH (b:P) WHERE b.id = e[1] "
       "CREATE (a)-[:NEW]->(b) RETURN a.name, b.name",
       {"one|two", "three-a|one", "three-b|one"},
       false},
      // Nodes created earlier in the statement are found, also those of
      // later rows.
      {"UNWIND [7, 8] AS k CREATE (:P {id: k}) WITH k MATCH (a:P) WHERE a.id = 15 - k RETURN k, a.id",
       {"7|8", "8|7"}},
      {"CREATE (x:Q {ref: 2}) WITH x MATCH (a:P) WHERE a.id = x.ref RETURN a.name", {"two"}},
  };
  for (bool indexed : {false, true}) {
    for (const LookupCase& c : cases) {
      SCOPED_TRACE(std::string(c.query) + (indexed ? " (indexed)" : " (no index)"));
      query::QueryEngine engine;
      graph::GraphStore store;
      build(engine, store, indexed);
      const std::string plan = plan_text([&](const std::string& q) { return run_mut(engine, store, q); }, c.query);
      if (c.probed) {
        EXPECT_EQ(plan.find("IndexLookup") != std::string::npos, indexed) << plan;
        if (indexed) EXPECT_EQ(plan.find("CartesianProduct"), std::string::npos) << plan;
      }
      const Outcome out = run_mut(engine, store, c.query);
      ASSERT_EQ(out.error, "");
      EXPECT_EQ(sorted(out.rows), sorted(c.rows));
    }
  }
  query::QueryEngine engine;
  graph::GraphStore store;
  build(engine, store, true);
  ASSERT_EQ(run_mut(engine, store, cases[0].query).error, "");
  EXPECT_EQ(run(engine, store, "MATCH (a)-[:NEW]->(b) RETURN count(*)").rows, std::vector<std::string>{"3"});
}

// Rows of one lookup and of many input rows spread over several chunks.
TEST(PlannerIndexLookup, ManyRowsCrossChunks) {
  query::QueryEngine engine;
  graph::GraphStore store;
  store.create_property_index("P", "id");
  ASSERT_EQ(run_mut(engine, store, "UNWIND range(1, 3000) AS i CREATE (:P {id: i % 2, n: i})").error, "");
  EXPECT_EQ(run(engine, store, "UNWIND [1, 0, 1] AS k MATCH (a:P) WHERE a.id = k RETURN count(*), sum(a.n)").rows,
            std::vector<std::string>{"4500|6751500"});
  EXPECT_EQ(run(engine, store,
                "UNWIND range(1, 5000) AS k MATCH (a:P) WHERE a.id = k % 3 AND a.n = k RETURN count(*), sum(k)")
                .rows,
            std::vector<std::string>{"1000|1500500"});
  EXPECT_TRUE(has(explain_names(engine, store, "UNWIND [1, 0] AS k MATCH (a:P) WHERE a.id = k RETURN a"), "IndexLookup"));
}

TEST(PlannerIndexLookup, InlineExpressionPropertiesStayRefused) {
  query::QueryEngine engine;
  graph::GraphStore store;
  build(engine, store, true);
  EXPECT_EQ(run(engine, store, "UNWIND [[1, 2]] AS e MATCH (a:P {id: e[0]}) RETURN a").error,
            "Planning error: MATCH does not yet support a non-literal property value (`id`); use a WHERE comparison "
            "instead");
}

}  // namespace
}  // namespace tavrisk::executor::planner_testing

// Schema statements and CALL procedures end to end through the query engine:
// what MATCH finds is the same with and without an index or constraint, the
// plans' write flags and columns, the CALL join, and vector indexes made by
// the statement ranking by their metric.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "graph/store.h"
#include "planner_fixture.h"
#include "query/executor/planner/call_planning.h"
#include "query/executor/planner/query_planner.h"
#include "query/parser/query_builder.h"
#include "query/query_engine.h"

namespace tavrisk::executor {
namespace {

using graph::GraphStore;
using graph::NodeId;
using graph::PropertyValue;
using planner_testing::explain_names;
using planner_testing::Outcome;
using planner_testing::rows_of;
using planner_testing::run_mut;
using planner_testing::SocialGraph;
using planner_testing::sorted;

// Lookups that an index on Person(name) or Person(age) can serve, and some it
// cannot, over the social graph (whose Robot also has a name and an x).
const std::vector<std::string_view> kLookups = {
    "MATCH (n:Person) WHERE n.name = 'Dave' RETURN n.age",
    "MATCH (n:Person {name: 'Carol'}) RETURN n.age",
    "MATCH (n:Person) WHERE n.age > 30 RETURN n.name",
    "MATCH (n:Person) WHERE n.age <= 30 RETURN n.name",
    "MATCH (n:Person) WHERE n.name = 'Nobody' RETURN n.age",
    "MATCH (n:Person) WHERE n.x = 1 RETURN n.name",
    "MATCH (n:Person)-[:KNOWS]->(m:Person) WHERE m.name = 'Carol' RETURN n.name",
    "MATCH (n) WHERE n.name = 'Dave' RETURN n.x",
};

// Two equal graphs are built for each list of statements and only one is altered. The untouched
// one supplies the expected rows, so the lookups need no literal answers and a new one can be
// added by its text alone.
TEST(SchemaStatements, MatchFindsTheSameRowsWithAndWithoutIndexes) {
  // The lists cover one key, two keys, dropping one key of a pair, a constraint alone, a
  // constraint on a key already indexed, and the same index created twice. Every statement must
  // succeed, the repeated one included.
  const std::vector<std::vector<std::string_view>> ddl = {
      {"CREATE INDEX ON :Person(name)"},
      {"CREATE INDEX ON :Person(name, age)"},
      {"CREATE INDEX ON :Person(age, x)", "DROP INDEX ON :Person(age)"},
      {"CREATE CONSTRAINT ON (p:Person) ASSERT p.name IS UNIQUE"},
      {"CREATE INDEX ON :Person(name)", "CREATE CONSTRAINT FOR (p:Person) REQUIRE p.name IS UNIQUE"},
      {"CREATE INDEX ON :Robot(name)", "CREATE INDEX ON :Robot(name)"},
  };
  for (const auto& statements : ddl) {
    // Both graphs are new for each list, so no index carries over from the list before.
    SocialGraph plain;
    SocialGraph indexed;
    query::QueryEngine engine;
    for (std::string_view s : statements) {
      const Outcome done = run_mut(engine, indexed.store, s);
      ASSERT_EQ(done.error, "") << s;
    }
    // The index (or the constraint's) serves the lookup by name once it is there.
    const auto plan = explain_names(engine, indexed.store, kLookups[0]);
    // Asking the store makes the next check work both ways: lists that index Person(name) must
    // yield an IndexScan, while those on Person(age, x) or Robot(name) must not. The first lookup
    // has to remain a search by Person name for this to hold.
    const bool name_indexed = indexed.store.property_indexes()->has_index("Person", "name");
    EXPECT_EQ(std::find(plan.begin(), plan.end(), "IndexScan") != plan.end(), name_indexed) << statements.front();
    for (std::string_view lookup : kLookups) {
      const Outcome want = planner_testing::run(engine, plain.store, lookup);
      const Outcome got = planner_testing::run(engine, indexed.store, lookup);
      ASSERT_EQ(want.error, "") << lookup;
      // Sorted, since an index may return matches in another order than a scan.
      EXPECT_EQ(sorted(got.rows), sorted(want.rows)) << statements.front() << " / " << lookup;
    }
  }
}

// The index exists before the writes, so the new node and the changed property both have to reach
// it. Zed arrives with 35 and Bob is moved to 35; Alice is never written to, so she must have had
// that age already.
TEST(SchemaStatements, WritesAfterAnIndexReachIt) {
  SocialGraph g;
  query::QueryEngine engine;
  ASSERT_EQ(run_mut(engine, g.store, "CREATE INDEX ON :Person(name, age)").error, "");
  ASSERT_EQ(run_mut(engine, g.store, "CREATE (:Person {name: 'Zed', age: 35})").error, "");
  // Finds Bob by one indexed key and changes the other, so the update has to be recorded under age
  // and not under name.
  ASSERT_EQ(run_mut(engine, g.store, "MATCH (n:Person) WHERE n.name = 'Bob' SET n.age = 35").error, "");
  EXPECT_EQ(sorted(planner_testing::run(engine, g.store, "MATCH (n:Person) WHERE n.age = 35 RETURN n.name").rows),
            (std::vector<std::string>{"Alice", "Bob", "Zed"}));
}

// The people exist before the constraint does, so its index has to be filled from stored nodes. A
// constraint that looked only at later writes would let a second 41 in.
TEST(SchemaStatements, ConstraintIndexHoldsTheExistingValues) {
  SocialGraph g;
  query::QueryEngine engine;
  ASSERT_EQ(run_mut(engine, g.store, "CREATE CONSTRAINT ON (p:Person) ASSERT p.age IS UNIQUE").error, "");
  const auto index = g.store.property_indexes()->get_index("Person", "age");
  ASSERT_NE(index, nullptr);
  // Nothing was written since the constraint was made, so this 1 can only come from a node that
  // was already there.
  EXPECT_EQ(g.store.property_indexes()->indexed_equality_count("Person", "age", PropertyValue::integer(41)), 1u);
  const Outcome dup = run_mut(engine, g.store, "CREATE (:Person {age: 41})");
  EXPECT_NE(dup.error.find("Constraint violation"), std::string::npos) << dup.error;
}

// A CALL without YIELD offers the procedure's own column names, and YIELD label AS l replaces the
// name with l. After a MATCH the pattern's variables come first, giving n and then label.
TEST(SchemaStatements, PlansSayWhetherTheyWriteAndTheirColumns) {
  struct Case {
    std::string_view text;
    bool is_write;
    std::vector<std::string> columns;
  };
  const std::vector<Case> cases = {
      {"SHOW INDEXES", false, {"label", "property", "type"}},
      {"SHOW CONSTRAINTS", false, {"label", "property", "type"}},
      {"CREATE INDEX ON :L(k)", true, {}},
      {"CREATE INDEX ON :L(k, j)", true, {}},
      {"DROP INDEX ON :L(k)", true, {}},
      {"CREATE CONSTRAINT ON (n:L) ASSERT n.k IS UNIQUE", true, {}},
      {"CREATE VECTOR INDEX FOR (n:L) ON (n.v)", true, {}},
      {"CALL db.labels()", false, {"label"}},
      {"CALL db.relationshipTypes()", false, {"relationshipType"}},
      {"CALL db.propertyKeys()", false, {"propertyKey"}},
      {"CALL db.schema.visualization()", false, {"source_label", "relationship_type", "target_label"}},
      {"CALL db.labels() YIELD label AS l", false, {"l"}},
      {"MATCH (n:L) CALL db.labels()", false, {"n", "label"}},
  };
  // Stays empty because the statements are only planned, not executed. The DROP therefore needs no
  // index to exist, and no case affects the next.
  GraphStore store;
  for (const Case& c : cases) {
    auto query = query::parser::parse_query(c.text);
    // Query and plan are dereferenced further down, so a failure at either step ends the test.
    ASSERT_TRUE(query.has_value()) << c.text;
    auto plan = QueryPlanner().plan(*query, store);
    ASSERT_TRUE(plan.has_value()) << c.text << ": " << plan.error().to_string();
    EXPECT_EQ(plan->is_write, c.is_write) << c.text;
    EXPECT_EQ(plan->columns, c.columns) << c.text;
    // This answer comes from the parsed query alone, without a plan, and must agree with the
    // plan's own flag.
    EXPECT_EQ(query::QueryEngine::statement_writes(*query), c.is_write) << c.text;
  }
}

// The result is one record without fields, not zero records. The statements share one store and
// run in order: the DROP removes the L(k) index the first statement made, before the constraint is
// put on the same key.
TEST(SchemaStatements, SchemaStatementsReturnOneEmptyRow) {
  GraphStore store;
  query::QueryEngine engine;
  for (std::string_view s : {"CREATE INDEX ON :L(k)", "CREATE INDEX ON :L(a, b)", "DROP INDEX ON :L(k)",
                             "CREATE CONSTRAINT ON (n:L) ASSERT n.k IS UNIQUE",
                             "CREATE VECTOR INDEX FOR (n:L) ON (n.v) OPTIONS {dimensions: 3}"}) {
    // Calls the engine directly because the record itself is inspected, which the joined text rows
    // would not show.
    auto result = engine.execute_mut(s, store, "default");
    ASSERT_TRUE(result.has_value()) << s << ": " << result.error().to_string();
    EXPECT_TRUE(result->columns.empty()) << s;
    ASSERT_EQ(result->records.size(), 1u) << s;
    EXPECT_TRUE(result->records[0].empty()) << s;
  }
}

// The names differ from a real one by case, a trailing space or a lost prefix, or are unknown
// altogether; none may be corrected to a near match.
TEST(CallPlanning, ProcedureNamesCompareExactly) {
  for (std::string_view name : {"DB.LABELS", "db.Labels", "db.labels ", "labels", "db.index.vector", "nosuch"}) {
    // The clause is filled in by hand and not parsed, so even the trailing space reaches the
    // planner unchanged. The message must then repeat the name exactly as given.
    query::CallClause call;
    call.procedure = std::string(name);
    auto planned = QueryPlanner::plan_call(call);
    ASSERT_FALSE(planned.has_value()) << name;
    EXPECT_EQ(planned.error().to_string(), "Planning error: Unknown procedure: " + std::string(name));
  }
}

// The shared name decides the join: with none the two sides are multiplied, with one they are
// matched on equal values. The second plan has a Project over ShowLabels, which renames label to b
// before the join can use it.
TEST(CallPlanning, CallRowsJoinMatchRowsOnSharedYieldNames) {
  SocialGraph g;
  query::QueryEngine engine;
  // No shared name: every label paired with every Person.
  EXPECT_EQ(explain_names(engine, g.store, "MATCH (n:Person) CALL db.labels() YIELD label RETURN n, label"),
            (std::vector<std::string>{"Project", "CartesianProduct", "NodeScan", "ShowLabels"}));
  // Five Persons times the three labels City, Person and Robot make 15 rows.
  EXPECT_EQ(planner_testing::run(engine, g.store, "MATCH (n:Person) CALL db.labels() YIELD label RETURN n, label")
                .rows.size(),
            15u);
  // A YIELD name that is a MATCH variable joins on it.
  EXPECT_EQ(explain_names(engine, g.store, "MATCH (a)-[r]->(b) CALL db.labels() YIELD label AS b RETURN b"),
            (std::vector<std::string>{"Project", "HashJoin", "Expand", "NodeScan", "Project", "ShowLabels"}));
  // Joined on a text against nodes: nothing is equal.
  EXPECT_TRUE(
      planner_testing::run(engine, g.store, "MATCH (a)-[r]->(b) CALL db.labels() YIELD label AS b RETURN b").rows.empty());
}

// Rows are compared without sorting, so the procedures have to list their results in ascending
// order. The schema triples are ordered by source label, then type, then target, and each
// combination is listed once.
TEST(CallPlanning, BareCallReturnsTheProcedureColumns) {
  SocialGraph g;
  query::QueryEngine engine;
  const Outcome labels = planner_testing::run(engine, g.store, "CALL db.labels()");
  EXPECT_EQ(labels.columns, (std::vector<std::string>{"label"}));
  EXPECT_EQ(labels.rows, (std::vector<std::string>{"City", "Person", "Robot"}));
  const Outcome types = planner_testing::run(engine, g.store, "CALL db.relationshipTypes()");
  EXPECT_EQ(types.columns, (std::vector<std::string>{"relationshipType"}));
  EXPECT_EQ(types.rows, (std::vector<std::string>{"KNOWS", "LIKES", "LIVES_IN"}));
  const Outcome keys = planner_testing::run(engine, g.store, "CALL db.propertyKeys()");
  EXPECT_EQ(keys.columns, (std::vector<std::string>{"propertyKey"}));
  EXPECT_EQ(keys.rows, (std::vector<std::string>{"age", "name", "w", "x"}));
  const Outcome triples = planner_testing::run(engine, g.store, "CALL db.schema.visualization()");
  EXPECT_EQ(triples.columns, (std::vector<std::string>{"source_label", "relationship_type", "target_label"}));
  EXPECT_EQ(triples.rows, (std::vector<std::string>{"Person|KNOWS|Person", "Person|LIKES|Person", "Person|LIVES_IN|City",
                                                    "Robot|LIVES_IN|City"}));
}

// The statement's metric decides the store's ranking, exact and approximate.
TEST(SchemaStatements, VectorIndexRanksByItsMetric) {
  // Has to agree with the dimensions: 4 written in the index statement below.
  constexpr std::size_t kDim = 4;
  constexpr std::size_t kCount = 300;  // past the exact-search limit
  // A fixed seed repeats the same vectors from run to run, which keeps the agreement count at the
  // end stable.
  std::mt19937 rng(11);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  // Varying lengths pull the two metrics apart. For vectors of length 1 the squared l2 distance is
  // 2 - 2cos, so both metrics would rank alike and a wrong one could go unnoticed.
  std::uniform_real_distribution<float> scale(0.2f, 5.0f);
  GraphStore store;
  std::vector<std::vector<float>> vectors;
  for (std::size_t i = 0; i < kCount; ++i) {
    std::vector<float> v(kDim);
    const float s = scale(rng);
    for (float& x : v) x = s * normal(rng);
    PropertyValue::Array items;
    for (float x : v) items.push_back(PropertyValue::floating(x));
    // Ids start at 1, so vector i belongs to node i + 1. The lookups by hit id below depend on
    // nothing else being created in this store.
    const NodeId id = store.create_node_with_labels({"Doc"});
    ASSERT_TRUE(store.set_node_property("default", id, "e", PropertyValue::array(std::move(items))));
    vectors.push_back(std::move(v));
  }
  query::QueryEngine engine;
  // The cosine round runs on a store that already has the l2 index on the same label and property,
  // so the later statement has to take effect over the earlier one.
  for (std::string_view metric : {"l2", "cosine"}) {
    ASSERT_EQ(run_mut(engine, store,
                      "CREATE VECTOR INDEX FOR (d:Doc) ON (d.e) OPTIONS {dimensions: 4, similarity: '" +
                          std::string(metric) + "'}")
                  .error,
              "");
    const bool l2 = metric == "l2";
    std::size_t agreed = 0;
    for (std::size_t q = 0; q < 20; ++q) {
      // Picks stored vectors 0, 13, 26 and so on up to 247, within the 300. Each query is itself
      // in the store, so its own node should come out nearest.
      const std::vector<float>& query = vectors[q * 13];
      auto hits = store.vector_search("Doc", "e", query, 5);
      ASSERT_TRUE(hits.has_value());
      ASSERT_EQ(hits->size(), 5u);
      // Brute force by the metric: the nearest of all.
      std::size_t best = 0;
      // Starting from infinity lets the first vector win, and the strict comparison keeps the
      // earlier one on a tie.
      float best_distance = INFINITY;
      for (std::size_t i = 0; i < kCount; ++i) {
        const float d = l2 ? vector::l2_distance(query, vectors[i]) : vector::cosine_distance(query, vectors[i]);
        if (d < best_distance) best_distance = d, best = i;
      }
      // All five distances must match the metric, whichever nodes were found: approximate search
      // may miss a neighbour but may not misreport how far away it is.
      for (const auto& hit : *hits) {
        const auto& v = vectors[hit.node_id.value - 1];
        EXPECT_FLOAT_EQ(hit.distance, l2 ? vector::l2_distance(query, v) : vector::cosine_distance(query, v));
      }
      // Compares a node id with a position in the vector list, hence the + 1.
      if (hits->front().node_id.value == best + 1) ++agreed;
    }
    // An approximate index may miss the nearest node now and then, so 18 of the 20 queries are
    // enough.
    EXPECT_GE(agreed, 18u) << metric;
  }
}

}  // namespace
}  // namespace tavrisk::executor

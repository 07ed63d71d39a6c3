// IN over a literal list answered by an index (one probe per distinct item),
// costed as selective, and OPTIONAL MATCH from a bound node planned as an
// optional expand: the plans they get, the queries left to the general plan,
// and the same rows as the general plan (with the index dropped, with the
// planner's specialised plans switched off).
#include <gtest/gtest.h>

#include <random>

#include "planner_fixture.h"
#include "query/executor/planner/query_planner.h"
#include "query/parser/query_builder.h"

namespace tavrisk::executor {
namespace {

using planner_testing::explain_names;
using planner_testing::general_engine;
using planner_testing::run;
using planner_testing::run_mut;
using planner_testing::sorted;
using planner_testing::SocialGraph;

using graph::NodeId;
using graph::PropertyValue;
using Names = std::vector<std::string>;
using Rows = std::vector<std::string>;

// One query and what it must give. A row is its cells joined by '|', with null printed as null, so
// '40|3' listed twice means two equal rows are expected.
struct Case {
  std::string query;
  Rows rows;   // as a multiset
  Names plan;  // EXPLAIN operator names with the specialised plans on (empty: not checked)
};

// Looks for an operator anywhere in the plan, for tests that care about its presence and not about
// the whole shape.
bool has(const Names& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Every case gives its rows with the specialised plans and without them.
void check(const std::vector<Case>& cases, const graph::GraphStore& store) {
  // Both engines read the same store, so a difference in rows can only come from how each one
  // plans and runs the query.
  query::QueryEngine on;
  query::QueryEngine off = general_engine();
  for (const Case& c : cases) {
    auto with = run(on, store, c.query);
    auto without = run(off, store, c.query);
    // A fatal assertion leaves only this helper: the cases after a failing one are skipped, but
    // the calling test carries on, for instance to its second pass with the index.
    ASSERT_EQ(with.error, "") << c.query;
    ASSERT_EQ(without.error, "") << c.query;
    EXPECT_EQ(sorted(with.rows), sorted(c.rows)) << c.query;
    EXPECT_EQ(sorted(without.rows), sorted(c.rows)) << c.query;
    // Case holds no column names, so the two engines are only held to agree with each other on
    // them.
    EXPECT_EQ(with.columns, without.columns) << c.query;
    // Compares the whole operator list in order, and only for the engine with the specialised
    // plans.
    if (!c.plan.empty()) EXPECT_EQ(explain_names(on, store, c.query), c.plan) << c.query;
  }
}

// Persons 1..40 with id = their number, a few with odd ids, and FOLLOWS
// from each person to the next two.
struct IdGraph {
  graph::GraphStore store;
  query::QueryEngine engine;
  IdGraph() {
    // The age is twice the id, so returning a.age tells which node was found: id 5 gives 10.
    exec("UNWIND range(1, 40) AS i CREATE (:Person {id: i, age: i * 2})");
    // The modulo wraps the ring: 39 follows 40 and 1, and 40 follows 1 and 2. This has to run
    // before the odd ids are added, because 1.0 equals 1 and that node would get relationships
    // too.
    exec("MATCH (a:Person), (b:Person) WHERE b.id = a.id % 40 + 1 OR b.id = (a.id + 1) % 40 + 1 "
         "CREATE (a)-[:FOLLOWS]->(b)");
    // The ages 1 to 6 mark which odd id matched. Some coincide with a numbered person: age 2
    // belongs to both id 1 and id '2', so the expected rows must count repeats. The Robot shares
    // id 3 to show that the label still restricts the match.
    exec("CREATE (:Person {id: 1.0, age: 1}), (:Person {id: '2', age: 2}), (:Person {id: true, age: 3}), "
         "(:Person {id: 'true', age: 4}), (:Person {age: 5}), (:Person {id: [3], age: 6}), (:Robot {id: 3})");
  }
  // Records a failure without stopping, so a broken setup statement is reported by its text while
  // the rest of the graph is still built.
  void exec(const std::string& text) {
    auto r = run_mut(engine, store, text);
    if (!r.error.empty()) ADD_FAILURE() << text << ": " << r.error;
  }
};

// In the first list, 1 finds both 1 and 1.0 (ages 2 and 1), the repeated 2 finds its node once
// (4), 3.0 finds 3 (6), '2' finds only the string (2) and true only the boolean (3); null and 99
// add nothing. In the two-hop case repeats do count: 1 reaches 4 through 2 and through 3, so '1|4'
// appears twice. 9007199254740993 is 2^53 + 1, which a double cannot hold exactly.
const std::vector<Case> kInCases = {
    {"MATCH (a:Person) WHERE a.id IN [1, 2, 2, 3.0, null, '2', true, 99] RETURN a.age",
     {"2", "1", "4", "6", "2", "3"}},
    {"MATCH (a:Person) WHERE a.id IN [] RETURN a.age", {}},
    {"MATCH (a:Person) WHERE a.id IN [null] RETURN a.age", {}},
    {"MATCH (a:Person) WHERE a.id IN [5, [3]] RETURN a.age", {"10", "6"}},
    {"MATCH (a:Person) WHERE a.id IN [9007199254740993, 4] RETURN a.age", {"8"}},
    {"MATCH (a:Person) WHERE a.id IN [4, 5] AND a.age > 8 RETURN a.age", {"10"}},
    {"MATCH (a:Person)-[:FOLLOWS]->()-[:FOLLOWS]->(c) WHERE a.id IN [1, 40] RETURN a.id, c.id",
     {"1|3", "1|4", "1|4", "1|5", "40|2", "40|3", "40|3", "40|4"}},
    {"MATCH (b)<-[:FOLLOWS]-(a:Person) WHERE a.id IN [10, 10, 20] RETURN a.id, b.id",
     {"10|11", "10|12", "20|21", "20|22"}},
};

TEST(InListIndex, SameRowsWithAndWithoutTheIndex) {
  IdGraph g;
  check(kInCases, g.store);
  // The index is created over nodes that already exist, so the second pass also shows that it
  // covers them.
  g.exec("CREATE INDEX ON :Person(id)");
  check(kInCases, g.store);
}

TEST(InListIndex, ProbedOncePerDistinctItemAndStartsThePath) {
  IdGraph g;
  // The same engine explains the same text before and after the index is created through g.engine,
  // so its plan has to follow the current state of the store.
  query::QueryEngine engine;
  const std::string two_hops =
      "MATCH (a:Person)-[:FOLLOWS]->()-[:FOLLOWS]->(c) WHERE a.id IN [1, 40] RETURN a.id, c.id";
  // Without an index the list still makes `a` the cheap start.
  EXPECT_EQ(explain_names(engine, g.store, two_hops), (Names{"Project", "Expand", "Expand", "Filter", "NodeScan"}));
  g.exec("CREATE INDEX ON :Person(id)");
  // The Filter is gone as well as the scan: the index answers the list completely and nothing is
  // left to recheck.
  EXPECT_EQ(explain_names(engine, g.store, two_hops), (Names{"Project", "Expand", "Expand", "IndexScan"}));
  // Items an index cannot answer exactly leave the filter in place.
  for (const char* q : {"MATCH (a:Person) WHERE a.id IN [5, [3]] RETURN a",
                        "MATCH (a:Person) WHERE a.id IN [9007199254740993, 4] RETURN a",
                        "MATCH (a:Person) WHERE [5] IN a.id RETURN a"}) {
    // The three queries hold a nested list, an integer beyond the exact range of a double, and a
    // property on the right of IN, where there is no literal list to probe with.
    EXPECT_FALSE(has(explain_names(engine, g.store, q), "IndexScan")) << q;
  }
  auto text = run(engine, g.store, "EXPLAIN MATCH (a:Person) WHERE a.id IN [3, 1, 3] RETURN a");
  ASSERT_EQ(text.error, "");
  // EXPLAIN returns the whole plan as the text of a single row.
  ASSERT_EQ(text.rows.size(), 1U);
  // The plan prints the list as written, with 3 twice and in the given order. That a repeated item
  // finds its node once is seen from the rows in kInCases instead.
  EXPECT_NE(text.rows[0].find("IndexScan (var=a, Person.id IN Array([Integer(3), Integer(1), Integer(3)]))"),
            std::string::npos)
      << text.rows[0];
}

// OPTIONAL MATCH over the social graph of planner_fixture.h.
const std::vector<Case> kOptionalCases = {
    {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) WHERE b.age > 35 RETURN a.name, b.name",
     {"Alice|Carol", "Bob|Carol", "Carol|null", "Dave|Eve", "Eve|null"},
     {"Project", "OptionalExpand", "NodeScan"}},
    {"MATCH (a:Person) WHERE a.name = 'Alice' OPTIONAL MATCH (a)-[r:LIKES]->(b:Person) RETURN b.name, r.w",
     {"Dave|1"},
     {"Project", "OptionalExpand", "Filter", "NodeScan"}},
    // Two hops, no relationship twice, a condition across both ends.
    {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE c.age < a.age RETURN a.name, b.name, c.name",
     {"Alice|Carol|Dave", "Bob|null|null", "Carol|null|null", "Dave|null|null", "Eve|Alice|Bob", "Eve|Alice|Carol"},
     {"Project", "OptionalExpand", "NodeScan"}},
    {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]-(b)-[:KNOWS]-(a) RETURN a.name, b.name",
     {"Alice|null", "Bob|null", "Carol|null", "Dave|null", "Eve|null"},
     {}},
    {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]-(b)-[:LIKES]-(c) RETURN a.name, b.name, c.name",
     {"Alice|Dave|Carol", "Bob|Eve|Carol", "Carol|Eve|Bob", "Carol|Dave|Alice", "Dave|Carol|Eve", "Eve|Carol|Dave"},
     {}},
    // Ending at the bound node: walked backward.
    {"MATCH (c:City) OPTIONAL MATCH (x)-[:LIVES_IN]->(c) RETURN c.name, x.name",
     {"Paris|Alice", "Paris|Dave"},
     {"Project", "OptionalExpand", "NodeScan"}},
    // Labels and properties on the new nodes and on the start.
    {"MATCH (a) OPTIONAL MATCH (a:Person)-[:LIVES_IN]->(c:City {name: 'Paris'}) RETURN a.name, c.name",
     {"Alice|Paris", "Bob|null", "Carol|null", "Dave|null", "Eve|null", "Dave|null", "Paris|null"},
     {}},
    {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(b {x: 2}) RETURN a.name, b.name",
     {"Alice|null", "Bob|null", "Carol|null", "Dave|Carol", "Eve|null"},
     {}},
    // Inside a WITH stage and after an earlier optional part that found nothing.
    {"MATCH (a:Person) WITH a WHERE a.age > 40 OPTIONAL MATCH (a)-[:LIKES]->(b) RETURN a.name, b.name",
     {"Carol|Eve", "Eve|null"},
     {}},
    {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIVES_IN]->(c) OPTIONAL MATCH (c)<-[:LIVES_IN]-(x:Robot) "
     "RETURN a.name, x.name",
     {"Alice|Dave", "Bob|null", "Carol|null", "Dave|null", "Eve|null"},
     {"Project", "OptionalExpand", "OptionalExpand", "NodeScan"}},
    // The general plan stays for what the expand does not take.
    {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS*1..2]->(b:Person {name: 'Eve'}) RETURN a.name, b.name",
     {"Alice|null", "Bob|null", "Carol|Eve", "Dave|Eve", "Eve|null"},
     {}},
    {"MATCH (a:Person {name: 'Alice'}) OPTIONAL MATCH p = (a)-[:KNOWS]->(b) RETURN b.name",
     {"Bob", "Carol"},
     {}},
    {"MATCH (a:Person {name: 'Bob'}), (b:Person {name: 'Carol'}) OPTIONAL MATCH (a)-[r:KNOWS]->(b) RETURN type(r)",
     {"KNOWS"},
     {}},
};

// The condition belongs to the optional part, so it must not drop the outer row. In the first case
// Carol knows Dave, who fails b.age > 35, and the result keeps 'Carol|null'.
TEST(OptionalExpand, SameRowsAsTheLeftOuterJoin) {
  SocialGraph g;
  check(kOptionalCases, g.store);
}

TEST(OptionalExpand, LeftToTheJoinWhereItCannotMatchPerRow) {
  SocialGraph g;
  query::QueryEngine engine;
  // In order: no bound node in the pattern, a named path, a property on the relationship, both
  // ends bound, two comma-separated patterns, and an OPTIONAL MATCH with no clause before it to
  // supply rows.
  for (const char* q : {
           "MATCH (a:Person) OPTIONAL MATCH (b:Person) RETURN a, b",
           "MATCH (a:Person) OPTIONAL MATCH p = (a)-[:KNOWS]->(b) RETURN p",
           "MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES {w: 1}]->(b) RETURN b",
           "MATCH (a:Person), (b:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) RETURN b",
           "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b), (b)-[:KNOWS]->(c) RETURN c",
           "OPTIONAL MATCH (a:Person)-[:KNOWS]->(b) RETURN b",
       }) {
    const Names names = explain_names(engine, g.store, q);
    EXPECT_FALSE(has(names, "OptionalExpand")) << q;
    // Requiring the join as well as the absence of the expand catches a query that moves to some
    // third plan.
    EXPECT_TRUE(has(names, "LeftOuterJoin")) << q;
  }
  // A variable-length hop from a bound node is searched per row instead.
  const Names hop = explain_names(engine, g.store, "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS*]->(b) RETURN b");
  EXPECT_TRUE(has(hop, "OptionalApply") && !has(hop, "LeftOuterJoin")) << ::testing::PrintToString(hop);
}

// An OPTIONAL MATCH that meets the rows at both ends, where matching it over
// the whole graph reads every message: walked per row from a bound end and
// checked against the other, with the rows of the left outer join; where
// its start is one indexed node, the join stays.
TEST(OptionalExpand, BothEndsBoundWalkedPerRowWhereTheWholeMatchIsDear) {
  graph::GraphStore store;
  query::QueryEngine engine;
  // The statements build on each other, so their order matters. KNOWS forms a chain from 0 to 199
  // plus 2 to 0. Message 100 is by person 0, and persons 100 to 199 get three messages each, 300
  // that have nothing to do with the queries but make reading every message costly. Replies 1, 2
  // and 3 to message 100 are by persons 1, 2 and 5.
  for (const char* q : {
           "UNWIND range(0, 199) AS i CREATE (:P {id: i})",
           "CREATE INDEX ON :P(id)",
           "MATCH (a:P), (b:P) WHERE b.id = a.id + 1 CREATE (a)-[:KNOWS]->(b)",
           "MATCH (a:P {id: 2}), (b:P {id: 0}) CREATE (a)-[:KNOWS]->(b)",
           "MATCH (a:P {id: 0}) CREATE (:M {id: 100})-[:HAS_CREATOR]->(a)",
           "MATCH (a:P) WHERE a.id >= 100 CREATE (:M {id: 1000 + a.id})-[:HAS_CREATOR]->(a), "
           "(:M {id: 2000 + a.id})-[:HAS_CREATOR]->(a), (:M {id: 3000 + a.id})-[:HAS_CREATOR]->(a)",
           "CREATE INDEX ON :M(id)",
           "UNWIND [[1, 1], [2, 2], [3, 5]] AS pr MATCH (m:M {id: 100}), (p:P) WHERE p.id = pr[1] "
           "CREATE (m)<-[:REPLY_OF]-(:C {id: pr[0]})-[:HAS_CREATOR]->(p)",
       }) {
    ASSERT_EQ(run_mut(engine, store, q).error, "") << q;
  }
  // Person 0 knows 1 through the chain and 2 through the extra relationship, which the undirected
  // pattern accepts either way; 5 is not adjacent to 0. The list must stay in sorted order, since
  // only the query's result is sorted before comparing.
  const Rows rows{"1|true", "2|true", "3|false"};
  // When walked is true the plan must hold OptionalApply and no LeftOuterJoin; when false, the
  // reverse.
  struct Wording {
    const char* query;
    bool walked;
  };
  for (const Wording& w : {
           // The first two wordings write the same pattern from opposite ends and must both be
           // walked. The third differs from the first only in giving the id inline on m instead of
           // in WHERE, and that alone turns the expected plan back to the join.
           Wording{"MATCH (m:M)<-[:REPLY_OF]-(c:C)-[:HAS_CREATOR]->(p:P) WHERE m.id = 100 "
                   "OPTIONAL MATCH (m)-[:HAS_CREATOR]->(a:P)-[r:KNOWS]-(p) RETURN c.id, r IS NOT NULL",
                   true},
           Wording{"MATCH (m:M)<-[:REPLY_OF]-(c:C)-[:HAS_CREATOR]->(p:P) WHERE m.id = 100 "
                   "OPTIONAL MATCH (p)-[r:KNOWS]-(a:P)<-[:HAS_CREATOR]-(m) RETURN c.id, r IS NOT NULL",
                   true},
           Wording{"MATCH (m:M {id: 100})<-[:REPLY_OF]-(c:C)-[:HAS_CREATOR]->(p:P) "
                   "OPTIONAL MATCH (m)-[:HAS_CREATOR]->(a:P)-[r:KNOWS]-(p) RETURN c.id, r IS NOT NULL",
                   false},
       }) {
    const Names names = explain_names(engine, store, w.query);
    EXPECT_EQ(has(names, "OptionalApply"), w.walked) << w.query << ::testing::PrintToString(names);
    EXPECT_EQ(has(names, "LeftOuterJoin"), !w.walked) << w.query << ::testing::PrintToString(names);
    EXPECT_EQ(sorted(run(engine, store, w.query).rows), rows) << w.query;
  }
}

// A string used as the condition must fail the query. Treating it as not matching would hide the
// error behind rows of null.
TEST(OptionalExpand, ErrorsOfTheConditionReachTheCaller) {
  SocialGraph g;
  query::QueryEngine engine;
  auto r = run(engine, g.store, "MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) WHERE b.name RETURN b");
  EXPECT_EQ(r.error, "Type error: Predicate must evaluate to boolean");
}

// Generated OPTIONAL MATCH and IN queries over random graphs: the same rows
// with the specialised plans as without them, and with the index as without.
TEST(InAndOptional, GeneratedQueriesKeepTheirRows) {
  // The fixed seed makes a failing graph and query come up again on the next run of the same
  // build.
  std::mt19937_64 rng(27);
  // Gives 0 to n - 1; n must not be zero. The constants passed below have to match the lengths of
  // the arrays they index.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // The empty label comes first so that 1 + pick(2) can choose a real label where one is needed.
  const char* labels[] = {"", ":A", ":B"};
  // The text on either side of the brackets: the second pair gives (a)<-[r:R]-(b), the last an
  // undirected hop.
  const char* arrows[][2] = {{"-", "->"}, {"<-", "-"}, {"-", "-"}};
  const char* types[] = {"", ":R", ":S", ":R|S"};
  // Covers comparisons with null, between numbers and strings, across both ends, and on the
  // relationship.
  const char* conditions[] = {"",
                              " WHERE b.x > 0",
                              " WHERE b.x = a.x",
                              " WHERE b.x IN [1, 2.0, null, '2', 3, 4, 5, 6]",
                              " WHERE b.y STARTS WITH 'a' OR a.x < b.x",
                              " WHERE c.x <> b.x",
                              " WHERE b.x IS NULL",
                              " WHERE r.w = 1 AND a.y = 'a'"};
  const char* lists[] = {"[1, 2, 2.0, -1]", "[0, 1, 2, 3, '2', null, 4, 5, 6]", "[]", "[null, 3.0]",
                         "[-3, -2, -1, 0, 1, 2, 3, 4.5, 'a']"};
  query::QueryEngine on;
  query::QueryEngine off = general_engine();
  for (int graph_round = 0; graph_round < 6; ++graph_round) {
    // A new store each round starts without indexes, although the engines are kept for all rounds.
    graph::GraphStore store;
    for (int i = 0; i < 30; ++i) {
      std::vector<std::string> node_labels;
      // The two labels are drawn independently, so a node may carry both, and so be in both
      // indexes, or neither.
      if (pick(2) == 0) node_labels.push_back("A");
      if (pick(3) == 0) node_labels.push_back("B");
      const NodeId id = store.create_node_with_labels(node_labels);
      // x is missing, a float from -2 to 2, the string '2', or an integer from -3 to 3. Floats and
      // integers overlap so that 2.0 has to find 2, while the string must not be taken for the
      // number.
      switch (pick(4)) {
        case 0: break;
        case 1: (void)store.set_node_property("t", id, "x", PropertyValue::floating(static_cast<double>(pick(5)) - 2)); break;
        case 2: (void)store.set_node_property("t", id, "x", PropertyValue::string("2")); break;
        default: (void)store.set_node_property("t", id, "x", PropertyValue::integer(static_cast<std::int64_t>(pick(7)) - 3)); break;
      }
      const char* names[] = {"a", "ab", "b"};
      if (pick(3) != 0) (void)store.set_node_property("t", id, "y", PropertyValue::string(names[pick(3)]));
    }
    for (int e = 0; e < 70; ++e) {
      // Nodes are addressed as 1 to 30, which relies on a fresh store numbering them from 1.
      const NodeId a(1 + pick(30));
      // About one relationship in eight is deliberately a loop on its own node, where an
      // undirected hop meets the same relationship from both ends.
      const NodeId b(pick(8) == 0 ? a.value : 1 + pick(30));
      auto edge = store.create_edge(a, b, pick(3) == 0 ? "S" : "R");
      // w is 0, 1 or absent, so r.w = 1 meets all three outcomes.
      if (edge && pick(2) == 0) (void)store.set_edge_property(*edge, "w", PropertyValue::integer(pick(2)));
    }
    // The texts are drawn once per graph, before any index exists, so both passes below run the
    // same queries and position i means the same query in each.
    std::vector<std::string> queries;
    for (int q = 0; q < 25; ++q) {
      const auto& d1 = arrows[pick(3)];
      std::string text = std::string("MATCH (a") + labels[pick(3)] + ") OPTIONAL MATCH (a)" + d1[0] + "[r" +
                         types[pick(4)] + "]" + d1[1] + "(b" + labels[pick(3)] + ")";
      const bool two = pick(2) == 0;
      if (two) {
        const auto& d2 = arrows[pick(3)];
        text += std::string(d2[0]) + "[" + types[pick(4)] + "]" + d2[1] + "(c" + labels[pick(3)] + ")";
      }
      std::string condition = conditions[pick(8)];
      // With one hop there is no c, so a condition on it would name an unknown variable.
      if (!two && condition.find("c.") != std::string::npos) condition.clear();
      text += condition + " RETURN a, r, b" + (two ? ", c" : "");
      queries.push_back(text);
      // A label is always given here, since the indexes are on :A(x) and :B(x). An example is
      // MATCH (a:A)-[:R]->(b) WHERE a.x IN [null, 3.0] RETURN a.
      queries.push_back(std::string("MATCH (a") + labels[1 + pick(2)] + ")" + (pick(2) ? "-[:R]->(b)" : "") +
                        " WHERE a.x IN " + lists[pick(5)] + " RETURN a");
    }
    std::vector<Rows> unindexed;
    // The first pass records the rows without indexes, the second creates them on the filled store
    // and repeats every query.
    for (int indexed = 0; indexed < 2; ++indexed) {
      if (indexed == 1) {
        ASSERT_EQ(run_mut(on, store, "CREATE INDEX ON :A(x)").error, "");
        ASSERT_EQ(run_mut(on, store, "CREATE INDEX ON :B(x)").error, "");
      }
      for (std::size_t i = 0; i < queries.size(); ++i) {
        const std::string& q = queries[i];
        auto with = run(on, store, q);
        auto without = run(off, store, q);
        // A generated query may fail, but then both engines must report the same error.
        ASSERT_EQ(with.error, without.error) << q;
        EXPECT_EQ(sorted(with.rows), sorted(without.rows)) << q;
        if (indexed == 0) {
          unindexed.push_back(sorted(with.rows));
        } else {
          // Only the specialised engine is compared with the first pass; the general one is
          // covered because its rows were just matched with these.
          EXPECT_EQ(sorted(with.rows), unindexed[i]) << q << " (indexed)";
        }
      }
    }
  }
}

}  // namespace
}  // namespace tavrisk::executor

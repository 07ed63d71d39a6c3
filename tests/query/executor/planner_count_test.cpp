// Count shortcuts and adjacency-count shapes: the plans they get, the
// queries they must leave to the general aggregation, and the same rows as
// the general plan (every case also runs with the shortcuts switched off).
#include <gtest/gtest.h>

#include "planner_fixture.h"
#include "query/executor/planner/query_planner.h"
#include "query/parser/query_builder.h"

namespace tavrisk::executor {
namespace {

using planner_testing::explain_names;
using planner_testing::run;
using planner_testing::run_mut;
using planner_testing::sorted;
using graph::NodeId;
using graph::PropertyValue;

using Names = std::vector<std::string>;
using Rows = std::vector<std::string>;

// Persons Ann (1), Bob (2), Cid (3) and a Robot (4);
// Ann KNOWS Bob, Ann KNOWS Cid, Bob KNOWS Cid, Cid LIKES the Robot.
struct CountGraph {
  // Must start empty: the edge list below and the expected N1, N2 and N3 cells rely on ids being
  // handed out from 1 in creation order.
  graph::GraphStore store;
  CountGraph() {
    for (const char* name : {"Ann", "Bob", "Cid"}) {
      const NodeId id = store.create_node_with_labels({"Person"});
      // A constructor cannot use gtest's ASSERT macros, which return from the enclosing function,
      // so a failed setup step stops the whole test program instead.
      if (!store.set_node_property("t", id, "name", PropertyValue::string(name))) std::abort();
    }
    // The Robot is given no name. That makes count(b.name) over LIKES differ from count(b): Cid's
    // one LIKES neighbour counts as 1 by node but 0 by name.
    store.create_node_with_labels({"Robot"});
    // Only the first entry spells out std::tuple; the braced entries after it take their type from
    // that one. The endpoints are raw ids, so adding a node before these would shift what each
    // pair connects.
    for (auto [a, b, t] : {std::tuple{1, 2, "KNOWS"}, {1, 3, "KNOWS"}, {2, 3, "KNOWS"}, {3, 4, "LIKES"}}) {
      if (!store.create_edge(NodeId(a), NodeId(b), t)) std::abort();
    }
  }
};

query::QueryEngine engine_without_shortcuts() { return planner_testing::general_engine(); }

// One query with what it must return. A row is its cells joined by a bar, so type KNOWS with count
// 3 is "KNOWS|3", and a node cell reads N plus its id.
struct Case {
  std::string query;
  Rows rows;      // in result order when `ordered`
  // Names run from the top operator down to the scan: Project before LabelCount means the
  // projection reads from the count. A case that leaves this empty still has its rows and columns
  // compared.
  Names plan;     // the EXPLAIN operator names with the shortcuts on (empty: not checked)
  bool ordered = false;
};

// Runs every case on two engines over the same store and holds both to the same literal rows, so a
// mistake shared by the two plans shows up as well as a difference between them.
void check(const std::vector<Case>& cases, const graph::GraphStore& store) {
  query::QueryEngine on;
  query::QueryEngine off = engine_without_shortcuts();
  for (const Case& c : cases) {
    auto with = run(on, store, c.query);
    auto without = run(off, store, c.query);
    // A query that fails has no rows worth comparing, so this ends the check. It returns from this
    // function only: later cases are not run, but the calling test carries on after its call.
    ASSERT_EQ(with.error, "") << c.query;
    ASSERT_EQ(without.error, "") << c.query;
    // Unordered cases sort both sides first. Duplicate rows still have to match in number; only
    // their order is ignored.
    EXPECT_EQ(c.ordered ? with.rows : sorted(with.rows), c.ordered ? c.rows : sorted(c.rows)) << c.query;
    EXPECT_EQ(c.ordered ? without.rows : sorted(without.rows), c.ordered ? c.rows : sorted(c.rows)) << c.query;
    // Columns are compared between the engines, not with a literal, so a shortcut may not change
    // the name of an unaliased item such as count(*).
    EXPECT_EQ(with.columns, without.columns) << c.query;
    // Only the engine with shortcuts is explained; the other engine's operator names are not
    // pinned down here.
    if (!c.plan.empty()) EXPECT_EQ(explain_names(on, store, c.query), c.plan) << c.query;
  }
}

// What a plain count looks like once the shortcut is declined and there is nothing to filter: the
// matched nodes are scanned and fed to the aggregation.
const Names kAggregateOverScan = {"Project", "Aggregate", "NodeScan"};

// The graph has 3 Persons and 4 relationships, 3 KNOWS and 1 LIKES. A label or type that does not
// occur must still give one row holding 0, not an empty result. In count(n) + 1 the store supplies
// 3 and the Project above it makes 4, so arithmetic around the count does not rule the shortcut
// out.
TEST(CountShortcuts, AnsweredFromTheStoreCounts) {
  CountGraph g;
  check({
            {"MATCH (n:Person) RETURN count(*) AS n", {"3"}, {"Project", "LabelCount"}},
            {"MATCH (n:Person) RETURN count(n) + 1 AS n", {"4"}, {"Project", "LabelCount"}},
            {"MATCH (n:Nobody) RETURN count(*)", {"0"}, {"Project", "LabelCount"}},
            {"MATCH (a)-[r:KNOWS]->(b) RETURN count(r)", {"3"}, {"Project", "EdgeCount"}},
            {"MATCH ()-[r]->() RETURN count(*)", {"4"}, {"Project", "EdgeCount"}},
            {"MATCH ()<-[:LIKES]-() RETURN count(*) AS c", {"1"}, {"Project", "EdgeCount"}},
            {"MATCH ()-[r:NOPE]->() RETURN count(r)", {"0"}, {"Project", "EdgeCount"}},
            {"MATCH ()-[r]->() RETURN type(r) AS t, count(*) AS k ORDER BY t",
             {"KNOWS|3", "LIKES|1"},
             {"Sort", "Project", "EdgeTypeCount"},
             true},
            {"MATCH ()-[r]->() RETURN type(r) AS t, count(r) AS k ORDER BY k DESC LIMIT 1",
             {"KNOWS|3"},
             {"Limit", "Sort", "Project", "EdgeTypeCount"},
             true},
        },
        g.store);
}

// Each query resembles a shortcut but asks for something else. Leaving out Bob gives 2, where the
// label's count is 3, and a match without a label counts all 4 nodes. The grouped self-loop query
// returns no row while the ungrouped one returns 0, because grouping an empty input makes no
// groups. Cases with an empty plan list fix only the result.
TEST(CountShortcuts, DeclinedWhereTheCountWouldDiffer) {
  CountGraph g;
  check({
            {"MATCH (n:Person) WHERE n.name <> 'Bob' RETURN count(*)", {"2"}, {"Project", "Aggregate", "Filter", "NodeScan"}},
            {"MATCH (n) RETURN count(*)", {"4"}, kAggregateOverScan},
            {"MATCH (n:Person) RETURN count(DISTINCT n)", {"3"}, kAggregateOverScan},
            {"MATCH (n:Person {name: 'Ann'}) RETURN count(*)", {"1"}, {"Project", "Aggregate", "Filter", "NodeScan"}},
            {"MATCH (n:Person) RETURN count(*) AS a, count(n) AS b", {"3|3"}, kAggregateOverScan},
            // A null literal counts nothing.
            {"MATCH (n:Person) RETURN count(null)", {"0"}, kAggregateOverScan},
            // One variable at both ends asks for self-loops.
            {"MATCH (a)-[r:KNOWS]->(a) RETURN count(r)", {"0"}, {}},
            {"MATCH (a)-[r]->(a) RETURN type(r) AS t, count(*)", {}, {}},
            // Undirected patterns see each relationship twice.
            {"MATCH (a)-[r:KNOWS]-(b) RETURN count(r)", {"6"}, {}},
            {"MATCH (a)-[r:KNOWS]->(b) RETURN count(a)", {"3"}, {}},
            {"MATCH (a)-[r:KNOWS]->(b) RETURN count(r) ORDER BY count(r)", {"3"}, {}},
            {"MATCH (a)-[r:KNOWS]->(b:Person) RETURN count(r)", {"3"}, {}},
            {"MATCH ()-[r:KNOWS]->() RETURN type(r) AS t, count(*)", {"KNOWS|3"}, {}},
        },
        g.store);
}

// A label's count is right only if each Person gives exactly one result row. Another clause or
// pattern can multiply rows, a write needs the matched nodes themselves, and OPTIONAL MATCH has
// its own rule for an empty match.
TEST(CountShortcuts, DeclinedOutsideASingleReadingMatch) {
  CountGraph g;
  query::QueryEngine on;
  // Looks for a name anywhere in the plan, since these tests care which operators take part and
  // not about the full shape around them.
  auto has = [](const Names& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // The comma pattern pairs 3 Persons with 1 Robot and so also counts 3. Its rows could not tell
  // the two plans apart, which is why the operator names are examined here.
  for (const char* q : {"OPTIONAL MATCH (n:Person) RETURN count(*)",
                        "MATCH (n:Person) UNWIND [1, 2] AS x RETURN count(*)",
                        "MATCH (n:Person), (m:Robot) RETURN count(*)",
                        "MATCH (n:Person) SET n.seen = true RETURN count(*)"}) {
    const Names names = explain_names(on, g.store, q);
    // Both halves matter: the general aggregation has to be present, and the label count must not
    // appear elsewhere in the same plan.
    EXPECT_TRUE(has(names, "Aggregate")) << q << ": " << ::testing::PrintToString(names);
    EXPECT_FALSE(has(names, "LabelCount")) << q;
  }
  // Three Persons times two list items make 6 rows. Answering from the label would give 3.
  auto out = run(on, g.store, "MATCH (n:Person) UNWIND [1, 2] AS x RETURN count(*) AS c");
  EXPECT_EQ(out.rows, Rows{"6"});
  // A WITH that only passes names on, with nothing after it but the
  // RETURN, says nothing: the count is the label's.
  const Names passing = explain_names(on, g.store, "MATCH (n:Person) WITH n RETURN count(*)");
  EXPECT_TRUE(has(passing, "LabelCount")) << ::testing::PrintToString(passing);
  // The shortened form has to agree with the query written without the WITH; both use the alias c
  // and run on the same engine.
  EXPECT_EQ(run(on, g.store, "MATCH (n:Person) WITH n RETURN count(*) AS c").rows,
            run(on, g.store, "MATCH (n:Person) RETURN count(*) AS c").rows);
}

// Outgoing KNOWS gives Ann 2 and Bob 1; incoming gives Bob 1 and Cid 2. A node with no such
// relationship gets no row at all, not a row with 0, so Cid is absent from the first list and Ann
// from the second. The labelled end that is grouped on may stand on either side of the arrow.
TEST(AdjacencyCountShapes, PlannedFromTheAdjacency) {
  CountGraph g;
  // The Sort is there only for cases with an ORDER BY. A WHERE on the grouped node adds a Filter
  // below the aggregation, so dropped nodes never have their neighbours counted.
  const Names shape = {"Sort", "Project", "AdjacencyCountAggregate", "NodeScan"};
  // In the count(b.name) case the counted end is labelled Person and every Person here has a name,
  // so counting names equals counting neighbours. In the LIKES cases Cid's only neighbour is the
  // Robot, which the Person label rules out, leaving no rows.
  check({
            {"MATCH (a:Person)-[:KNOWS]->(b) RETURN a.name AS name, count(b) AS k ORDER BY name",
             {"Ann|2", "Bob|1"}, shape, true},
            {"MATCH (a)-[:KNOWS]->(b:Person) RETURN b.name AS name, count(a) AS f ORDER BY name",
             {"Bob|1", "Cid|2"}, shape, true},
            {"MATCH (b:Person)<-[:KNOWS]-(a) RETURN b.name AS name, count(a) AS f ORDER BY name",
             {"Bob|1", "Cid|2"}, shape, true},
            {"MATCH (a:Person)-[:KNOWS]->(b) RETURN a, count(b)", {"N1|2", "N2|1"},
             {"Project", "AdjacencyCountAggregate", "NodeScan"}},
            // count(*) and a count of a key every counted node holds count the same neighbours.
            {"MATCH (a:Person)-[:KNOWS]->(b) RETURN a, count(*)", {"N1|2", "N2|1"},
             {"Project", "AdjacencyCountAggregate", "NodeScan"}},
            {"MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.name, count(b.name)", {"Ann|2", "Bob|1"},
             {"Project", "AdjacencyCountAggregate", "NodeScan"}},
            {"MATCH (a:Person)-[:KNOWS]->(b) WHERE a.name <> 'Ann' RETURN a.name, count(b)", {"Bob|1"},
             {"Project", "AdjacencyCountAggregate", "Filter", "NodeScan"}},
            // DISTINCT lists only nodes with such a neighbour, and counts only
            // neighbours with the label.
            {"MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN a.name AS name, count(DISTINCT b) AS k ORDER BY name",
             {"Ann|2", "Bob|1"}, shape, true},
            {"MATCH (a:Person)-[:LIKES]->(b:Person) RETURN a.name, count(DISTINCT b)", {},
             {"Project", "AdjacencyCountAggregate", "NodeScan"}},
            {"MATCH (a:Person)-[:LIKES]->(b:Person) RETURN a.name, count(b)", {},
             {"Project", "AdjacencyCountAggregate", "NodeScan"}},
            {"MATCH (a:Person)-[:KNOWS]->(b) RETURN a.name AS n, count(DISTINCT b) AS k ORDER BY count(DISTINCT b) DESC LIMIT 1",
             {"Ann|2"}, {"Limit", "Sort", "Project", "AdjacencyCountAggregate", "NodeScan"}, true},
            {"MATCH (a:Person)-[:KNOWS]->(b) RETURN a.name AS n, count(b) AS k ORDER BY n SKIP 1",
             {"Bob|1"}, {"Skip", "Sort", "Project", "AdjacencyCountAggregate", "NodeScan"}, true},
        },
        g.store);
}

// There are no literal rows here: the general engine's answer is the reference, and the plan must
// be free of the adjacency operator.
TEST(AdjacencyCountShapes, EveryDeclineGivesTheGeneralPlan) {
  CountGraph g;
  query::QueryEngine on;
  query::QueryEngine off = engine_without_shortcuts();
  // Most entries change one detail of the accepted form, a labelled start, one typed directed hop
  // and one count. The detail often changes the number: with *1..2 Ann reaches Bob, Cid, and Cid
  // again through Bob, so she counts 3 paths and not 2 neighbours. The entries with a WITH check
  // that names bound or aggregated earlier are not mistaken for the plain shape.
  const char* declined[] = {
      "MATCH (a)-[:KNOWS]->(b:Person) RETURN a, count(b)",                  // the group node has no label
      "MATCH (a:Person)-[:KNOWS]->(b) RETURN a, count(b), count(b) AS c2",  // a second count
      "MATCH (a:Person)-[:KNOWS]->(b) RETURN count(b)",                     // no group item
      "MATCH (a:Person)-[:KNOWS]->(b) RETURN a, b.name, count(b)",          // a group item on the counted node
      "MATCH (a:Person)-[:KNOWS]->(b) RETURN DISTINCT a, count(b)",
      "MATCH (a:Person)-[:KNOWS]-(b) RETURN a, count(b)",
      "MATCH (a:Person)-[:KNOWS|LIKES]->(b) RETURN a, count(b)",
      "MATCH (a:Person)-[:KNOWS*1..2]->(b) RETURN a, count(b)",
      "MATCH (a:Person)-[:KNOWS {w: 1}]->(b) RETURN a, count(b)",
      "MATCH (a:Person {name: 'Ann'})-[:KNOWS]->(b) RETURN a, count(b)",
      "MATCH (a:Person)-[:KNOWS]->(b) WHERE b.name <> 'Bob' RETURN a, count(b)",
      "MATCH (a:Person)-[:KNOWS]->(a) RETURN a, count(a)",                  // self-loops only
      "MATCH (a:Person)-[:LIKES]->(b) RETURN a.name, count(b.name)",        // the Robot has no name
      "MATCH (a:Person)-[:KNOWS]->(b) RETURN a, count(DISTINCT b.name)",    // two nodes may share a name
      "MATCH (a:Person)-[:KNOWS]->(b) RETURN a.name + 'x', count(b)",
      "MATCH (a:Person)-[:KNOWS]->(b:Person:Robot) RETURN a, count(b)",
      "OPTIONAL MATCH (a:Person)-[:KNOWS]->(b) RETURN a, count(b)",
      "MATCH (a:Person) WITH a AS b MATCH (b)-[:KNOWS]->(c) RETURN b, count(c)",
      "MATCH (a:Person) WITH a MATCH (x:Person)-[:KNOWS]->(b) RETURN x, count(b)",
      "MATCH (a:Person) WITH a ORDER BY a.name MATCH (a)-[:KNOWS]->(b) RETURN a, count(b)",
      "MATCH (a:Person)-[:KNOWS]->(b) WITH a, count(b) AS c WHERE a.name <> 'x' MATCH (a)-[:KNOWS]->(x) RETURN x",
      "MATCH (a:Person)-[:KNOWS]->(b) WITH a, count(b) AS c ORDER BY c DESC WITH a, c ORDER BY c "
      "MATCH (a)-[:KNOWS]->(x) RETURN x",
      "MATCH (a:Person)-[:KNOWS]->(b) WITH a, count(b) AS c MATCH (a)-[:KNOWS]->(x) RETURN count(x) AS n",
      "MATCH (a:Person)-[:KNOWS]->(b) WITH a.name AS a, count(b) AS c MATCH (a)-[:KNOWS]->(x) RETURN a, x",
  };
  for (const char* q : declined) {
    const Names names = explain_names(on, g.store, q);
    // find returning the end of the list means the operator is absent.
    EXPECT_EQ(std::find(names.begin(), names.end(), "AdjacencyCountAggregate"), names.end())
        << q << ": " << ::testing::PrintToString(names);
    auto with = run(on, g.store, q);
    auto without = run(off, g.store, q);
    // Sorted because the two engines may produce the same rows in a different order.
    EXPECT_EQ(sorted(with.rows), sorted(without.rows)) << q;
    // Errors are compared with each other and not with an empty text, so a query that both engines
    // refuse passes as long as they refuse it alike.
    EXPECT_EQ(with.error, without.error) << q;
  }
}

// The new node gets id 5, hence N5. By name the Anns merge into 2 + 1 = 3. With DISTINCT their
// neighbours are Bob and Cid, and Cid again, so the merged count is 2: per-node distinct counts
// cannot simply be added up.
TEST(AdjacencyCountShapes, GroupsByTheNodeWhenTheNodeIsAnItem) {
  CountGraph g;
  // A second Ann who knows Cid: grouping by name merges the Anns, grouping
  // by the node keeps them apart.
  const NodeId ann2 = g.store.create_node_with_labels({"Person"});
  ASSERT_TRUE(g.store.set_node_property("t", ann2, "name", PropertyValue::string("Ann")));
  // The target has to be a neighbour the first Ann already has. With a new one, the plain and the
  // distinct count would both be 3.
  ASSERT_TRUE(g.store.create_edge(ann2, NodeId(3), "KNOWS"));
  // All three queries share this plan, so the operator names cannot show which key was used for
  // grouping. Only the rows tell.
  const Names shape = {"Project", "AdjacencyCountAggregate", "NodeScan"};
  check({
            {"MATCH (a:Person)-[:KNOWS]->(b) RETURN a.name AS name, count(b) AS k", {"Ann|3", "Bob|1"}, shape},
            {"MATCH (a:Person)-[:KNOWS]->(b) RETURN a, a.name AS name, count(b) AS k",
             {"N1|Ann|2", "N2|Bob|1", "N5|Ann|1"}, shape},
            {"MATCH (a:Person)-[:KNOWS]->(b) RETURN a.name AS name, count(DISTINCT b) AS k", {"Ann|2", "Bob|1"},
             shape},
        },
        g.store);
}

// The counted start may come from an earlier WITH, and the counts may in turn feed another MATCH.
// Paging and filtering before the count must stay below the aggregation, and whatever uses the
// count must stay above it.
TEST(AdjacencyCountShapes, BoundStartAndAggregateThenExpand) {
  CountGraph g;
  // SKIP 1 LIMIT 1 has no ORDER BY, so getting Bob relies on the scan yielding nodes in creation
  // order. Further down, c DESC LIMIT 1 keeps Ann, whom nobody KNOWS, so the next MATCH finds
  // nothing; ascending order keeps Bob with 1, whom Ann knows, giving "Ann|1".
  check({
            {"MATCH (a:Person) WITH a SKIP 1 LIMIT 1 MATCH (a)-[:KNOWS]->(b) RETURN a.name AS name, count(b) AS k",
             {"Bob|1"}, {"Project", "AdjacencyCountAggregate", "Skip", "NodeScan"}},
            {"MATCH (a:Person) WHERE a.name <> 'Ann' WITH a LIMIT 5 MATCH (a)-[:KNOWS]->(b) RETURN a, count(b) AS k",
             {"N2|1"}, {"Project", "AdjacencyCountAggregate", "Limit", "Filter", "NodeScan"}},
            {"MATCH (a:Person) WITH a MATCH (b)<-[:KNOWS]-(a:Person) RETURN a.name AS name, count(b) AS k",
             {"Ann|2", "Bob|1"}, {"Project", "AdjacencyCountAggregate", "NodeScan"}},
            {"MATCH (a:Person)-[:KNOWS]->(b) WITH a, count(b) AS c WHERE c > 1 MATCH (a)-[r:KNOWS]->(x:Person) "
             "RETURN a.name AS name, c, x.name AS xn, type(r) AS t ORDER BY xn",
             {"Ann|2|Bob|KNOWS", "Ann|2|Cid|KNOWS"},
             {"Project", "Sort", "Expand", "Filter", "AdjacencyCountAggregate", "NodeScan"},
             true},
            {"MATCH (a:Person)-[:KNOWS]->(b) WITH a, count(b) AS c ORDER BY c DESC LIMIT 1 WITH a, c "
             "MATCH (a)<-[:KNOWS]-(x) RETURN x.name AS xn, c",
             {}, {"Project", "Expand", "Limit", "Sort", "AdjacencyCountAggregate", "NodeScan"}},
            {"MATCH (a:Person)-[:KNOWS]->(b) WITH a, count(b) AS c ORDER BY c LIMIT 1 WITH a, c "
             "MATCH (a)<-[:KNOWS]-(x) RETURN x.name AS xn, c",
             {"Ann|1"}, {"Project", "Expand", "Limit", "Sort", "AdjacencyCountAggregate", "NodeScan"}},
            // Properties of the counted node passed on beside it, read once per node.
            {"MATCH (a:Person)-[:KNOWS]->(b:Person) WITH a, a.name AS an, count(b.name) AS c ORDER BY c DESC, an "
             "LIMIT 1 MATCH (a)-[:KNOWS]->(x) RETURN an, c, x.name AS xn ORDER BY xn",
             {"Ann|2|Bob", "Ann|2|Cid"},
             {"Project", "Sort", "Expand", "Limit", "Sort", "Project", "AdjacencyCountAggregate", "NodeScan"}, true},
            {"MATCH (a:Person)-[:KNOWS]->(b) WITH a, a.name AS an, count(*) AS c WHERE c = 1 "
             "MATCH (a)-[:KNOWS]->(x) RETURN an, x.name AS xn",
             {"Bob|Cid"}, {"Project", "Expand", "Filter", "Project", "AdjacencyCountAggregate", "NodeScan"}},
        },
        g.store);
}

// The shape plans hand node items up by id; what the caller gets is the
// node itself, as from the general plan, also sorted and paged.
TEST(AdjacencyCountShapes, NodeItemsReachTheResultAsNodes) {
  CountGraph g;
  // With k first in the sort, Bob's 1 comes before Ann's 2, so SKIP 1 drops Bob and LIMIT 1 keeps
  // N1. In the last query each expanded row repeats the count of its start node, so both of Ann's
  // rows carry 2.
  check({
            {"MATCH (a:Person)-[:KNOWS]->(b) RETURN a, count(b) AS k ORDER BY a DESC", {"N1|2", "N2|1"},
             {"Sort", "Project", "AdjacencyCountAggregate", "NodeScan"}, true},
            {"MATCH (a:Person)-[:KNOWS]->(b) RETURN a, count(b) AS k ORDER BY k, a SKIP 1 LIMIT 1", {"N1|2"},
             {"Limit", "Skip", "Sort", "Project", "AdjacencyCountAggregate", "NodeScan"}, true},
            {"MATCH (b:Person)<-[:KNOWS]-(a) RETURN b AS x, b.name AS name, count(a) AS f ORDER BY x",
             {"N2|Bob|1", "N3|Cid|2"}, {"Sort", "Project", "AdjacencyCountAggregate", "NodeScan"}, true},
            {"MATCH (a:Person)-[:KNOWS]->(b) WITH a, count(b) AS c MATCH (a)-[:KNOWS]->(x) RETURN a, x, c ORDER BY x, a",
             {"N1|N2|2", "N1|N3|2", "N2|N3|1"},
             {"Project", "Sort", "Expand", "AdjacencyCountAggregate", "NodeScan"}, true},
        },
        g.store);
  // The rows above are compared as text. From here the records themselves are opened, to see what
  // kind of value a cell holds.
  query::QueryEngine on;
  query::QueryEngine off = engine_without_shortcuts();
  // Both queries name the inspected column a. In the first it is the grouped node; in the second
  // it is a neighbour reached by expanding after the count. The descending k puts Ann's count of 2
  // ahead of Bob's 1.
  for (const char* q : {"MATCH (a:Person)-[:KNOWS]->(b) RETURN a, count(b) AS k ORDER BY k DESC",
                        "MATCH (a:Person)-[:KNOWS]->(b) WITH a, count(b) AS c MATCH (a)-[:KNOWS]->(x) "
                        "RETURN x AS a, c AS k ORDER BY k DESC, a"}) {
    auto with = on.execute(q, g.store);
    auto without = off.execute(q, g.store);
    // Both results are dereferenced next, so a failed query has to end the test here.
    ASSERT_TRUE(with && without) << q;
    ASSERT_FALSE(with->records.empty()) << q;
    const Value* a = with->records[0].get("a");
    const Value* general = without->records[0].get("a");
    ASSERT_NE(a, nullptr) << q;
    // An id left in the cell instead of a node would give null here; the debug text then shows
    // what was there.
    ASSERT_NE(a->as_node(), nullptr) << q << ": " << a->debug();
    ASSERT_NE(general->as_node(), nullptr) << q;
    // Labels and properties are compared because a node carrying only its id would still pass the
    // null checks.
    EXPECT_EQ(a->as_node()->node.labels, general->as_node()->node.labels) << q;
    EXPECT_EQ(a->as_node()->node.properties, general->as_node()->node.properties) << q;
  }
}

// The steps build on one another. Persons go from 3 to 4 and back to 3, KNOWS goes from 3 to 4,
// and the total rises to 5 with the new relationship and falls to 4 once LIKES is deleted.
TEST(CountShortcuts, CountsSeeWritesAtOnce) {
  CountGraph g;
  // One engine does all reads and writes, so a count remembered from an earlier run of the same
  // query text would be caught.
  query::QueryEngine engine;
  auto count = [&](const char* q) { return run(engine, g.store, q).rows; };
  ASSERT_EQ(count("MATCH (n:Person) RETURN count(*)"), Rows{"3"});
  // Adds one Person, one Robot and one KNOWS between them in a single statement, so label and type
  // counts must both move.
  ASSERT_EQ(run_mut(engine, g.store, "CREATE (:Person {name: 'Dee'})-[:KNOWS]->(:Robot)").error, "");
  EXPECT_EQ(count("MATCH (n:Person) RETURN count(*)"), Rows{"4"});
  EXPECT_EQ(count("MATCH ()-[r:KNOWS]->() RETURN count(r)"), Rows{"4"});
  ASSERT_EQ(run_mut(engine, g.store, "MATCH ()-[r:LIKES]->() DELETE r").error, "");
  // A type whose relationships are all gone gives no row.
  EXPECT_EQ(count("MATCH ()-[r]->() RETURN type(r) AS t, count(*) AS k"), Rows{"KNOWS|4"});
  EXPECT_EQ(count("MATCH ()-[r]->() RETURN count(r)"), Rows{"4"});
  // DETACH removes Dee's KNOWS relationship together with the node.
  ASSERT_EQ(run_mut(engine, g.store, "MATCH (n:Person {name: 'Dee'}) DETACH DELETE n").error, "");
  EXPECT_EQ(count("MATCH (n:Person) RETURN count(*)"), Rows{"3"});
}

TEST(CountShortcuts, DescribedInExplain) {
  CountGraph g;
  query::QueryEngine engine;
  // On failure the error text is returned in place of the plan, so the search below misses and the
  // expectation fails without opening a missing result.
  auto plan_text = [&](const char* q) {
    auto r = engine.execute(std::string("EXPLAIN ") + q, g.store);
    return r ? std::string(r->records[0].get("plan")->as_property()->as_string()) : r.error().to_string();
  };
  // The operator carries the internal name __agg_0 although the query says n; the Project above it
  // gives the value its final name.
  EXPECT_NE(plan_text("MATCH (n:Person) RETURN count(*) AS n").find("LabelCount (labels=[Person], alias=__agg_0)"),
            std::string::npos);
  EXPECT_NE(plan_text("MATCH ()-[r]->() RETURN count(r) AS c").find("EdgeCount (all types, alias=__agg_0)"),
            std::string::npos);
  EXPECT_NE(plan_text("MATCH ()-[r:KNOWS]->() RETURN count(r) AS c").find("EdgeCount (type=KNOWS, alias=__agg_0)"),
            std::string::npos);
  // The type column already has the user's name t here, while the count beside it keeps its
  // internal name.
  EXPECT_NE(plan_text("MATCH ()-[r]->() RETURN type(r) AS t, count(*) AS c")
                .find("EdgeTypeCount (type_alias=t, count_alias=__agg_0)"),
            std::string::npos);
  // Unlike the store counts, this operator carries the user's alias n directly.
  EXPECT_NE(plan_text("MATCH (a:Person)-[:KNOWS]->(b) RETURN a, count(b) AS n").find("(a)->[:KNOWS]-> count AS n"),
            std::string::npos);
  // The grouped node is written first, so grouping on the target turns the arrow round. Without an
  // AS the count goes by count_1.
  EXPECT_NE(plan_text("MATCH (a)-[:KNOWS]->(b:Person) RETURN b, count(a)").find("(b)<-[:KNOWS]<- count AS count_1"),
            std::string::npos);
}

}  // namespace
}  // namespace tavrisk::executor

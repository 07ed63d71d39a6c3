// Queries in free clause order: the operator tree each clause list plans to
// and the rows it gives, and clause lists the parser never builds (FOREACH
// and CALL after other clauses).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "query/parser/made_names.h"
#include "planner_fixture.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/write/delete.h"
#include "query/executor/write/foreach.h"
#include "query/executor/write/label_mutation.h"
#include "query/executor/write/match_create_edge.h"
#include "query/executor/write/merge.h"
#include "query/executor/write/remove_property.h"
#include "query/executor/write/set_property.h"
#include "query/parser/query_builder.h"
#include "query/query_engine.h"

namespace tavrisk::executor {
namespace {

using planner_testing::run;
using planner_testing::run_mut;
using planner_testing::SocialGraph;
using planner_testing::sorted;

// The write operators by their type (their EXPLAIN name is "Unknown"), the
// others by their EXPLAIN name; children in brackets.
std::string tree(PhysicalOperator& op) {
  std::string out;
  if (dynamic_cast<MatchCreateEdgeOperator*>(&op)) {
    out = "Create";
  } else if (dynamic_cast<MergeOperator*>(&op)) {
    out = "Merge";
  } else if (dynamic_cast<SetPropertyOperator*>(&op)) {
    out = "SetProperty";
  } else if (dynamic_cast<RemovePropertyOperator*>(&op)) {
    out = "RemoveProperty";
  } else if (dynamic_cast<LabelMutationOperator*>(&op)) {
    out = "Labels";
  } else if (dynamic_cast<DeleteOperator*>(&op)) {
    out = "Delete";
  } else if (dynamic_cast<ForeachOperator*>(&op)) {
    out = "Foreach";
  } else {
    out = op.describe().name;
  }
  auto children = op.children_mut();
  if (children.empty()) return out;
  out += "[";
  for (std::size_t i = 0; i < children.size(); ++i) out += (i ? ", " : "") + tree(**children[i]);
  return out + "]";
}

query::Query parse(std::string_view text) {
  auto q = query::parser::parse_query(std::string(text));
  EXPECT_TRUE(q.has_value()) << text << ": " << (q ? "" : q.error().to_string());
  return q ? *q : query::Query{};
}

TEST(ClausePipeline, PlansAndRows) {
  struct Case {
    const char* statement;
    const char* tree;
    bool writes;
    std::vector<std::string> rows;  // in order, or sorted when `any_order`
    bool any_order = false;
  };
  const std::vector<Case> cases = {
      // The Limit, Project, Sort and the join whose left is the barrier over
      // the CREATE over the prefix's plan. No new Bo lives anywhere.
      {"MATCH (a:Person) CREATE (a)-[:KNOWS]->(b:Person {name: 'Bo'}) WITH a, b MATCH (b)-[:LIVES_IN]->(c:City) "
       "RETURN a.name, c.name ORDER BY a.name LIMIT 5",
       "Limit[Project[Sort[HashJoin[WithBarrier[Create[NodeScan]], Expand[NodeScan]]]]]",
       true,
       {}},
      {"MATCH (z:Person {name: 'Alice'}) CREATE (z)-[:KNOWS]->(b:Person {name: 'Bo'}) WITH z, b "
       "MATCH (z)-[:LIVES_IN]->(c:City) RETURN z.name, b.name, c.name",
       "Project[HashJoin[WithBarrier[Create[Filter[NodeScan]]], Expand[NodeScan]]]",
       true,
       {"Alice|Bo|Paris"}},
      // A MATCH sharing nothing: a Cartesian product.
      {"CREATE (a:X) WITH a MATCH (b:Robot) RETURN a.x, b.name", "Project[CartesianProduct[WithBarrier[Create[SingleRow]], NodeScan]]",
       true, {"null|Dave"}},
      // An OPTIONAL MATCH sharing nothing keeps the rows before it.
      {"CREATE (t:Tmp {v: 1}) WITH t OPTIONAL MATCH (n:Nobody) RETURN t.v AS v, n",
       "Project[LeftOuterJoin[WithBarrier[Create[SingleRow]], NodeScan]]", true, {"1|null"}},
      // The WHERE after an OPTIONAL MATCH belongs to it: every a stays.
      {"CREATE (t:Tmp) WITH t MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b) WHERE b.age > 30 RETURN a.name, b.name",
       "Project[OptionalExpand[CartesianProduct[WithBarrier[Create[SingleRow]], NodeScan]]]",
       true,
       {"Alice|Carol", "Bob|Carol", "Carol|null", "Dave|Eve", "Eve|Alice"},
       true},
      // An aggregating RETURN sorts above its aggregation, by its column.
      {"CREATE (t:Tmp) WITH t MATCH (p:Person) RETURN p.age > 32 AS old, count(*) AS c ORDER BY c DESC",
       "Sort[Project[Aggregate[CartesianProduct[WithBarrier[Create[SingleRow]], NodeScan]]]]", true,
       {"true|3", "false|2"}},
      // A plain RETURN sorts below its projection; SKIP and LIMIT last.
      {"CREATE (:Tmp) WITH 1 AS one MATCH (p:Person) RETURN p.name AS name ORDER BY p.age DESC SKIP 1 LIMIT 2",
       "Limit[Skip[Project[Sort[CartesianProduct[WithBarrier[Create[SingleRow]], NodeScan]]]]]", true,
       {"Carol", "Alice"}},
      // DELETE of a path (not a bare variable).
      {"CREATE (:Tmp) WITH 1 AS one MATCH p = (r:Robot)-[:LIVES_IN]->(c) DETACH DELETE p RETURN count(*) AS n",
       "Project[Aggregate[Delete[CartesianProduct[WithBarrier[Create[SingleRow]], Expand[NodeScan]]]]]", true, {"1"}},
      // SET labels, then REMOVE of a property and a label, in that order.
      {"CREATE (:Tmp) WITH 1 AS one MATCH (n:Robot) SET n:A:B REMOVE n.x, n:Robot RETURN labels(n)[0], labels(n)[1], size(labels(n)), n.x",
       "Project[Labels[RemoveProperty[Labels[CartesianProduct[WithBarrier[Create[SingleRow]], NodeScan]]]]]",
       true, {"A|B|2|null"}},
      // A RETURN in the middle; the later clauses read its columns, and the
      // query's ORDER BY is the last RETURN's. The WITH passes the RETURN's
      // one column on as it is: only its WHERE is left, as a Filter.
      {"MATCH (p:Person) RETURN p.age AS age WITH age WHERE age > 40 RETURN age * 2 AS twice ORDER BY twice DESC",
       "Project[Sort[Filter[Project[NodeScan]]]]", false, {"100", "82"}},
      {"MATCH (p:Person) RETURN p.age AS age WITH age WHERE age > 40 RETURN age ORDER BY age DESC",
       "Project[Sort[Filter[Project[NodeScan]]]]", false, {"50", "41"}},
      // The UNWIND between MATCH clauses of the prefix keeps its place.
      {"MATCH (p:Person {name: 'Bob'}) UNWIND [p.age, 41] AS a MATCH (q:Person) WHERE q.age = a CREATE (:Seen) "
       "CREATE (:Seen) RETURN q.name ORDER BY q.name",
       "Project[Sort[Create[Create[Filter[CartesianProduct[Unwind[Filter[NodeScan]], NodeScan]]]]]]", true,
       {"Bob", "Carol"}},
      // A second UNWIND after a later MATCH reads that MATCH: the prefix
      // ends before it.
      {"MATCH (p:Person {name: 'Bob'}) UNWIND [p.age] AS a MATCH (q:Person {name: 'Carol'}) UNWIND [q.age] AS b "
       "CREATE (:S) RETURN a, b",
       "Project[Create[Unwind[CartesianProduct[Unwind[Filter[NodeScan]], Filter[NodeScan]]]]]", true, {"28|41"}},
  };
  for (const Case& c : cases) {
    SocialGraph g;
    const query::Query q = parse(c.statement);
    ASSERT_TRUE(q.pipeline_form) << c.statement;
    auto plan = QueryPlanner(false).plan(q, g.store);
    ASSERT_TRUE(plan.has_value()) << c.statement << ": " << plan.error().to_string();
    EXPECT_EQ(tree(*plan->root), c.tree) << c.statement;
    EXPECT_EQ(plan->is_write, c.writes) << c.statement;

    query::QueryEngine engine;
    auto out = c.writes ? run_mut(engine, g.store, c.statement) : run(engine, g.store, c.statement);
    EXPECT_EQ(out.error, "") << c.statement;
    EXPECT_EQ(c.any_order ? sorted(out.rows) : out.rows, c.rows) << c.statement;
  }
}

// Each CREATE clause numbers its unnamed nodes on from the ones before, so
// the second clause's nodes do not take the names of the first's, which the
// rows still bind.
TEST(ClausePipeline, UnnamedNodesAreNumberedAcrossCreateClauses) {
  SocialGraph g;
  const char* text = "MATCH (r:Robot) CREATE (:X)-[:R]->(:X) CREATE (:Y)-[:S]->(:Y) RETURN r.name";
  const query::Query q = parse(text);
  ASSERT_TRUE(q.pipeline_form);
  auto plan = QueryPlanner(false).plan(q, g.store);
  ASSERT_TRUE(plan.has_value());
  const Schema& schema = plan->root->children_mut().front()->get()->schema();
  for (std::size_t n = 0; n < 4; ++n) {
    EXPECT_TRUE(schema.contains(query::made_name("__anon_pipe_", n))) << n;
  }

  query::QueryEngine engine;
  EXPECT_EQ(run_mut(engine, g.store, text).rows, std::vector<std::string>{"Dave"});
  EXPECT_EQ(run(engine, g.store, "MATCH (a)-[:S]->(b) RETURN labels(a)[0], labels(b)[0]").rows,
            std::vector<std::string>{"Y|Y"});
  EXPECT_EQ(run(engine, g.store, "MATCH (a)-[:R]->(b) RETURN labels(a)[0], labels(b)[0]").rows,
            std::vector<std::string>{"X|X"});
}

// The parser refuses FOREACH and CALL after other clauses; a clause list
// built by hand may still hold them. FOREACH runs over the rows before it;
// CALL is refused naming the query's shape.
TEST(ClausePipeline, HandBuiltForeachAndCall) {
  SocialGraph g;
  query::Query q = parse("CREATE (m:Tmp) WITH m MATCH (n:Robot) RETURN n.x");
  ASSERT_TRUE(q.pipeline_form);
  const query::Query with_foreach = parse("MATCH (n) FOREACH (x IN [1, 2] | SET n.x = x)");
  ASSERT_TRUE(with_foreach.foreach_clause.has_value());
  q.clauses.insert(q.clauses.end() - 1, *with_foreach.foreach_clause);
  auto plan = QueryPlanner(false).plan(q, g.store);
  ASSERT_TRUE(plan.has_value()) << plan.error().to_string();
  EXPECT_EQ(tree(*plan->root), "Project[Foreach[CartesianProduct[WithBarrier[Create[SingleRow]], NodeScan]]]");
  EXPECT_TRUE(plan->is_write);

  const query::Query with_call = parse("CALL db.labels() YIELD label RETURN label");
  ASSERT_TRUE(with_call.call_clause.has_value());
  q.clauses.insert(q.clauses.begin() + 2, *with_call.call_clause);
  auto refused = QueryPlanner(false).plan(q, g.store);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(),
            "Runtime error: `CALL` is not yet supported in this clause position (query shape: CREATE WITH CALL "
            "MATCH FOREACH RETURN). The parser accepts this order; the planner threads MATCH, WHERE, UNWIND, WITH, "
            "CREATE, MERGE, SET, REMOVE, DELETE, FOREACH and RETURN through it so far, and CALL is still to come.");
}

// A pipeline query with only reading clauses runs on the read path; one
// that writes is refused there.
TEST(ClausePipeline, ReadPathTakesOnlyReadingPipelines) {
  SocialGraph g;
  query::QueryEngine engine;
  EXPECT_EQ(run(engine, g.store, "MATCH (p:Person) RETURN p.name AS n WITH n WHERE n < 'B' RETURN n").rows,
            std::vector<std::string>{"Alice"});
  EXPECT_EQ(run(engine, g.store, "CREATE (:Tmp) WITH 1 AS x MATCH (p:Robot) RETURN p.name").error,
            "Runtime error: a statement that writes cannot run read-only: run it with query, not query_readonly");
  EXPECT_EQ(run(engine, g.store, "MATCH (t:Tmp) RETURN count(t)").rows, std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace tavrisk::executor

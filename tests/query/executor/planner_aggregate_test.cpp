// Aggregating RETURN and WITH through the query engine: the plans they get,
// the rewrites behind them, and grouping over inputs large enough to change
// how a run groups.
#include <gtest/gtest.h>

#include "query/parser/made_names.h"
#include "planner_fixture.h"
#include "query/executor/planner/aggregate_extraction.h"
#include "query/executor/planner/sort_keys.h"
#include "query/executor/eval/expression_text.h"
#include "query/parser/query_builder.h"

namespace tavrisk::executor {
namespace {

using planner_testing::explain_names;
using planner_testing::run;
using planner_testing::SocialGraph;
using planner_testing::sorted;
using query::Expression;

using Names = std::vector<std::string>;

TEST(AggregatePlans, OperatorsOfAggregatingStatements) {
  SocialGraph g;
  query::QueryEngine engine;
  const std::vector<std::pair<std::string, Names>> cases = {
      {"MATCH (p:Person) RETURN p.city AS city, count(*) AS n ORDER BY count(*) DESC",
       {"Sort", "Project", "Aggregate", "NodeScan"}},
      {"MATCH (p:Person) RETURN DISTINCT p.age AS a, count(*) AS n SKIP 1 LIMIT 2",
       {"Limit", "Skip", "Distinct", "Project", "Aggregate", "NodeScan"}},
      {"RETURN count(*) AS c", {"Project", "Aggregate", "SingleRow"}},
      // A key that reads the grouped node sorts the projected rows; one that
      // needs an aggregate no item holds whole sorts the groups.
      {"MATCH (p:Person) RETURN p AS q, count(*) AS n ORDER BY p.age", {"Sort", "Project", "Aggregate", "NodeScan"}},
      {"MATCH (p:Person) RETURN p.city AS city, count(*) + 1 AS n ORDER BY count(*) DESC",
       {"Project", "Sort", "Aggregate", "NodeScan"}},
  };
  for (const auto& [text, names] : cases) EXPECT_EQ(explain_names(engine, g.store, text), names) << text;
}

TEST(WithPlans, MatchClausesAfterAWith) {
  SocialGraph g;
  query::QueryEngine engine;
  auto has = [](const Names& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // A MATCH from a name the WITH passes on expands from its rows; a WITH
  // that only passes names on leaves no barrier.
  Names pushed = explain_names(engine, g.store,
                               "MATCH (a:Person {name: 'Alice'}) WITH a MATCH (a)-[:KNOWS]->(b) RETURN b.name");
  ASSERT_GE(pushed.size(), 3u);
  EXPECT_EQ(pushed[0], "Project");
  EXPECT_FALSE(has(pushed, "WithBarrier"));
  EXPECT_FALSE(has(pushed, "HashJoin") || has(pushed, "CartesianProduct")) << ::testing::PrintToString(pushed);
  Names limited = explain_names(
      engine, g.store, "MATCH (a:Person {name: 'Alice'}) WITH a LIMIT 1 MATCH (a)-[:KNOWS]->(b) RETURN b.name");
  EXPECT_TRUE(has(limited, "WithBarrier"));
  EXPECT_FALSE(has(limited, "HashJoin") || has(limited, "CartesianProduct")) << ::testing::PrintToString(limited);
  // An OPTIONAL chain from a passed name expands from its rows, a
  // variable-length hop from a passed name searches from its rows; unrelated
  // clauses are planned alone and joined.
  EXPECT_TRUE(has(explain_names(engine, g.store, "MATCH (a:Person) WITH a OPTIONAL MATCH (a)-[:KNOWS]->(b) RETURN b"),
                  "OptionalExpand"));
  EXPECT_TRUE(has(explain_names(engine, g.store, "MATCH (a:Person) WITH a OPTIONAL MATCH (a)-[:KNOWS*]->(b) RETURN b"),
                  "OptionalApply"));
  EXPECT_TRUE(has(explain_names(engine, g.store, "MATCH (a:Person) WITH a OPTIONAL MATCH (c:City) RETURN c"),
                  "LeftOuterJoin"));
  const Names hop = explain_names(engine, g.store, "MATCH (a:Person) WITH a MATCH (a)-[:KNOWS*1..2]->(b) RETURN b");
  EXPECT_TRUE(has(hop, "VarLengthExpand") && !has(hop, "HashJoin")) << ::testing::PrintToString(hop);
  EXPECT_TRUE(
      has(explain_names(engine, g.store, "MATCH (a:Person) WITH a.name AS n MATCH (c:City) RETURN c"), "CartesianProduct"));

  // A WHERE after an OPTIONAL MATCH decides only which rows find a match.
  auto out = run(engine, g.store,
                 "MATCH (a:Person) WITH a OPTIONAL MATCH (a)-[:KNOWS]->(b:Person) WHERE b.age > a.age "
                 "RETURN a.name AS a, b.name AS b ORDER BY a");
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.rows, (std::vector<std::string>{"Alice|Carol", "Bob|Carol", "Carol|null", "Dave|Eve", "Eve|null"}));
}

TEST(AggregatePlans, EntityGroupingOverManyNodesGivesTheValueGroups) {
  // 100,000 nodes in 7 groups: the run starts by node, finds that nodes do
  // not repeat and goes on by value; 3 rows for every node of one group
  // keep it grouping by node.
  graph::GraphStore store;
  for (int i = 0; i < 100000; ++i) {
    const NodeId id = store.create_node_with_labels({"L"});
    (void)store.set_node_property("t", id, "k", graph::PropertyValue::integer(i % 7));
  }
  query::QueryEngine engine;
  auto out = run(engine, store, "MATCH (n:L) RETURN n.k AS k, count(*) AS c, sum(n.k) AS s ORDER BY k");
  ASSERT_EQ(out.error, "");
  ASSERT_EQ(out.rows.size(), 7u);
  EXPECT_EQ(out.rows[0], "0|14286|0");
  EXPECT_EQ(out.rows[6], "6|14285|85710");
  // ORDER BY with a LIMIT in a WITH keeps what a full sort keeps (ties in
  // input order), whichever rows it drops early.
  for (const char* order : {"k DESC", "k", "k DESC, i DESC"}) {
    const std::string with = std::string("MATCH (n:L) WITH n.k AS k, id(n) AS i ORDER BY ") + order +
                             " SKIP 2 LIMIT 5 RETURN k, i";
    const std::string ret = std::string("MATCH (n:L) RETURN n.k AS k, id(n) AS i ORDER BY ") + order + " SKIP 2 LIMIT 5";
    const auto a = run(engine, store, with);
    const auto b = run(engine, store, ret);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(a.rows, b.rows) << order;
    EXPECT_EQ(a.rows.size(), 5u);
  }
  out = run(engine, store, "MATCH (n:L) UNWIND [1, 2, 3] AS x RETURN n.k AS k, count(*) AS c ORDER BY k LIMIT 1");
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.rows, std::vector<std::string>{"0|42858"});
}

Expression parse_expr(const std::string& text) {
  auto q = query::parser::parse_query("RETURN " + text + " AS x");
  if (!q) return Expression();
  return q->return_clause->items[0].expression;
}

TEST(AggregateExtraction, NamesEveryCallAndKeepsTheRestOfTheItem) {
  struct Case {
    std::string item;
    std::string residual;
    std::vector<std::string> aggregates;  // "type(argument) AS alias"
  };
  const std::vector<Case> cases = {
      {"count(*)", "__agg_0", {"count(Integer(1)) AS __agg_0"}},
      {"sum(n.x) / count(n)", "__agg_0 / __agg_1", {"sum(n.x) AS __agg_0", "count(n) AS __agg_1"}},
      {"size(collect(n.name))", "size(__agg_0)", {"collect(n.name) AS __agg_0"}},
      {"CASE WHEN count(*) > 1 THEN sum(n.x) END", "CASE WHEN __agg_0 > 1 THEN __agg_1 END",
       {"count(Integer(1)) AS __agg_0", "sum(n.x) AS __agg_1"}},
      {"percentileCont(n.x, 0.9)", "__agg_0", {"percentilecont(n.x) AS __agg_0"}},
      {"collect(n.name)[0]", "__agg_0[0]", {"collect(n.name) AS __agg_0"}},
      {"collect(n.name)[..2]", "__agg_0[..2]", {"collect(n.name) AS __agg_0"}},
      {"-count(*)", "-__agg_0", {"count(Integer(1)) AS __agg_0"}},
      {"{k: collect(n.x)}", "{k: __agg_0}", {"collect(n.x) AS __agg_0"}},
      {"[x IN collect(n.x) WHERE x > 1 | x]", "[x IN __agg_0 WHERE x > 1 | x]", {"collect(n.x) AS __agg_0"}},
      {"[count(n), max(n.y)]", "[__agg_0, __agg_1]", {"count(n) AS __agg_0", "max(n.y) AS __agg_1"}},
  };
  for (const Case& c : cases) {
    std::size_t counter = 0;
    auto [residual, aggs] = extract_nested_aggregates(parse_expr(c.item), counter);
    // The results are named by names no query can write, shown as written.
    EXPECT_EQ(query::shown_text(format_expression(residual)), format_expression(parse_expr(c.residual))) << c.item;
    std::vector<std::string> got;
    for (const AggregateFunction& fn : aggs) {
      EXPECT_TRUE(query::is_made_name(fn.alias)) << fn.alias;
      got.push_back(std::string(aggregate_type_name(fn.type)) + "(" + format_expression(fn.argument) + ") AS " +
                    query::shown_text(fn.alias));
    }
    EXPECT_EQ(got, c.aggregates) << c.item;
    EXPECT_EQ(counter, c.aggregates.size());
  }
  // Validation refuses a nested aggregate before planning; extraction keeps
  // the outer call whole all the same.
  std::size_t nested_counter = 0;
  auto [nested, nested_aggs] = extract_nested_aggregates(
      Expression::function("sum", {Expression::function("count", {Expression::variable("n")})}), nested_counter);
  EXPECT_EQ(nested, Expression::variable(query::made_name("__agg_", 0)));
  ASSERT_EQ(nested_aggs.size(), 1u);
  EXPECT_EQ(format_expression(nested_aggs[0].argument), "count(n)");
  EXPECT_EQ(nested_counter, 1u);
  std::size_t counter = 0;
  auto [residual, aggs] = extract_nested_aggregates(parse_expr("percentileDisc(n.x, 0.25)"), counter);
  ASSERT_EQ(aggs.size(), 1u);
  ASSERT_TRUE(aggs[0].fraction);
  EXPECT_EQ(format_expression(*aggs[0].fraction), "Float(0.25)");
}

TEST(AggregateExtraction, AliasesAreSubstitutedInEverySubExpression) {
  ProjectionList projections;
  projections.emplace_back(parse_expr("n.name"), "name");
  projections.emplace_back(parse_expr("n"), "m");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"name + 'x'", "n.name + 'x'"},
      {"m.age", "n.age"},
      {"CASE WHEN name = 'x' THEN 0 ELSE 1 END", "CASE WHEN n.name = 'x' THEN 0 ELSE 1 END"},
      {"[name, {k: name}]", "[n.name, {k: n.name}]"},
      {"[name IN [name] | name]", "[name IN [n.name] | name]"},
  };
  for (const auto& [key, want] : cases) {
    EXPECT_EQ(substitute_aliases(parse_expr(key), projections), parse_expr(want)) << key;
  }
}

}  // namespace
}  // namespace tavrisk::executor

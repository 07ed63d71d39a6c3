// Pattern predicates, pattern comprehensions and list comprehensions through
// whole queries: what the corpus cannot show (a walk far deeper than any
// stack, the query deadline inside a search, substitution of parameters into
// the patterns, and rows held in id columns under a frame).
#include <gtest/gtest.h>

#include "planner_fixture.h"
#include "query/executor/eval/bound.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/params.h"
#include "query/parser/query_builder.h"

namespace tavrisk::executor::planner_testing {
namespace {

// A chain Head -> ... -> (n nodes) of NEXT relationships, its last node
// labelled End.
graph::GraphStore chain(std::size_t n) {
  graph::GraphStore store;
  NodeId previous = store.create_node_with_labels({"Head"});
  for (std::size_t i = 1; i < n; ++i) {
    const NodeId next = store.create_node_with_labels(i + 1 == n ? std::vector<std::string>{"End"}
                                                                 : std::vector<std::string>{});
    if (!store.create_edge(previous, next, "NEXT")) std::abort();
    previous = next;
  }
  return store;
}

// The first RETURN item of `text`, evaluated for an empty row.
ExecResult<Value> evaluate(std::string_view text, const graph::GraphStore& store) {
  auto q = query::parser::parse_query(text);
  if (!q) return std::unexpected(ExecutionError::runtime(q.error().to_string()));
  const query::Expression& e = q->return_clause->items.front().expression;
  const BoundExpr bound = compile_expression(e, Schema{}, &store);
  return eval_bound(bound, Record{}, store);
}

TEST(PatternExpressionTest, AnOpenHopRangeWalksAChainFarDeeperThanAStack) {
  const graph::GraphStore store = chain(200'000);
  query::QueryEngine engine;
  const Outcome out = run(engine, store,
                          "MATCH (a:Head) RETURN EXISTS { MATCH (a)-[:NEXT*]->(:End) } AS reached, "
                          "EXISTS { MATCH (a)-[:NEXT*]->(:Nowhere) } AS lost");
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.rows, std::vector<std::string>{"true|false"});
}

TEST(PatternExpressionTest, SearchesStopAtTheQueryDeadline) {
  const graph::GraphStore store = chain(20'000);
  for (const char* text : {"RETURN EXISTS { MATCH (a:Head)-[:NEXT*]->(:Nowhere) }",
                           "RETURN [(a:Head)-[:NEXT*]->(b) | b]"}) {
    {
      QueryDeadlineScope expired(Clock::now() - std::chrono::seconds(1));
      auto v = evaluate(text, store);
      ASSERT_FALSE(v) << text;
      EXPECT_EQ(v.error().to_string(), "Runtime error: Query timed out") << text;
    }
    EXPECT_TRUE(evaluate(text, store)) << text;  // no deadline outside a read query
  }
}

TEST(PatternExpressionTest, ParametersAreSubstitutedIntoPatternsAndTheirWhere) {
  // EXISTS and comprehension patterns: the maps become literal maps, the
  // WHERE and the projection are substituted; an unknown name fails.
  auto q = query::parser::parse_query(
      "RETURN EXISTS { MATCH (a)-[:R {w: $w}]->(b {id: $id}) WHERE b.k = $k } AS e, "
      "[(a)-[:R]->(b {id: $id}) WHERE b.k = $k | b.name + $suffix] AS c");
  ASSERT_TRUE(q);
  ParamMap params;
  params.emplace("w", PropertyValue::integer(1));
  params.emplace("id", PropertyValue::integer(7));
  params.emplace("k", PropertyValue::string("x"));
  params.emplace("suffix", PropertyValue::string("!"));
  ASSERT_TRUE(substitute_params(*q, params));
  std::string text;
  for (const auto& item : q->return_clause->items) query::append_debug(text, item.expression);
  EXPECT_EQ(text.find("Parameter"), std::string::npos) << text;
  const auto* exists = q->return_clause->items[0].expression.template as<query::Expression::ExistsSubquery>();
  ASSERT_NE(exists, nullptr);
  const query::PathSegment& seg = exists->pattern.paths[0].segments[0];
  ASSERT_TRUE(seg.node.properties);
  EXPECT_EQ(seg.node.properties->at("id"), PropertyValue::integer(7));
  EXPECT_FALSE(seg.node.property_exprs);
  ASSERT_TRUE(seg.edge.properties);
  EXPECT_EQ(seg.edge.properties->at("w"), PropertyValue::integer(1));

  params.erase("k");
  auto again = query::parser::parse_query("RETURN EXISTS { MATCH (a)-->(b) WHERE b.k = $k } AS e");
  ASSERT_TRUE(again);
  auto failed = substitute_params(*again, params);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Runtime error: Unresolved parameter: $k");
}

TEST(PatternExpressionTest, FramesReadRowsHeldInIdColumns) {
  // Scans hand node variables up in id columns: comprehension variables and
  // pattern variables are read beside them, and shadow them.
  SocialGraph g;
  query::QueryEngine engine;
  const Outcome out =
      run(engine, g.store,
          "MATCH (a:Person {name: 'Alice'})-[:KNOWS]->(b) RETURN b.name AS b, "
          "[a IN [1, 2] | a * 10] AS shadowed, [(b)-[:KNOWS]->(c) | a.name + '>' + c.name] AS via, "
          "EXISTS { MATCH (b)-[:KNOWS]->(c) WHERE c.age > a.age } AS older ORDER BY b");
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.rows, (std::vector<std::string>{"Bob|Array([Integer(10), Integer(20)])|Array([String(\"Alice>Carol\")])|true",
                                                "Carol|Array([Integer(10), Integer(20)])|Array([String(\"Alice>Dave\")])|false"}));
}

}  // namespace
}  // namespace tavrisk::executor::planner_testing

// parse_query: the two start rules, EXPLAIN and PROFILE, UNION parts, the
// pipeline form and which error a failed text reports.
#include "query_test_support.h"

#include "query/parser/grammar.h"

namespace tavrisk::query::parser {
namespace {

using testing::error_of;
using testing::expect_errors;
using testing::expect_parsed;
using testing::parsed;

TEST(ParseQuery, ExplainProfileAndTrailingSemicolon) {
  expect_parsed({
      {"EXPLAIN MATCH (n) RETURN n", "match=[(n)]; return=n; explain"},
      {"profile match (n) return n", "match=[(n)]; return=n; profile"},
      {"PROFILE CREATE (a) SET a.x = 1", "clauses=[CREATE (a), SET a.x=Integer(1)]; profile; pipeline"},
      {"EXPLAIN CREATE (a) SET a.x = 1", "clauses=[CREATE (a), SET a.x=Integer(1)]; pipeline; explain"},
      {"/* note */ MATCH (n) RETURN n; // end", "match=[(n)]; return=n"},
  });
  EXPECT_EQ(parsed("MATCH (n) RETURN n;"), parsed("MATCH (n) RETURN n"));
}

TEST(ParseQuery, UnionPartsAndAllMarker) {
  expect_parsed({
      {"RETURN 1 AS x UNION ALL RETURN 2 AS x", "return=Integer(1) AS x; union=[ALL {return=Integer(2) AS x}]"},
      {"RETURN 1 AS x union all RETURN 2 AS x", "return=Integer(1) AS x; union=[ALL {return=Integer(2) AS x}]"},
      {"RETURN 1 AS x UNIONALL RETURN 2 AS x", "return=Integer(1) AS x; union=[ALL {return=Integer(2) AS x}]"},
      {"RETURN 1 AS x UNION /* c */ ALL RETURN 2 AS x", "return=Integer(1) AS x; union=[ALL {return=Integer(2) AS x}]"},
      {"RETURN 1 AS x UNION RETURN 2 AS x UNION RETURN 3 AS x",
       "return=Integer(1) AS x; union=[{return=Integer(2) AS x}, {return=Integer(3) AS x}]"},
      // A comment that mentions "all" does not make the UNION an ALL.
      {"RETURN 1 AS x UNION // finally\n RETURN 2 AS x", "return=Integer(1) AS x; union=[{return=Integer(2) AS x}]"},
      {"RETURN 1 AS x UNION /* all */ RETURN 2 AS x", "return=Integer(1) AS x; union=[{return=Integer(2) AS x}]"},
      {"RETURN 1 AS x UNION /* ALL */ RETURN 2 AS x UNION RETURN 3 AS x",
       "return=Integer(1) AS x; union=[{return=Integer(2) AS x}, {return=Integer(3) AS x}]"},
      {"EXPLAIN MATCH (a) RETURN a UNION MATCH (b) RETURN b AS a",
       "match=[(a)]; return=a; union=[{match=[(b)]; return=b AS a}]; explain"},
  });
  expect_errors({
      {"MATCH (a) RETURN a.x AS x UNION ALL MATCH (b) RETURN b.x AS x UNION MATCH (c) RETURN c.x AS x",
       "Semantic error: Cannot mix UNION and UNION ALL in the same query"},
  });
}

TEST(ParseQuery, PipelineFormKeepsClausesInTextOrder) {
  expect_parsed({
      {"CREATE (a:A) WITH a MATCH (b:B) CREATE (a)-[:R]->(b) RETURN a, b",
       "return=a, b; clauses=[CREATE (a:A), WITH a, MATCH (b:B), CREATE (a)-[:R]->(b), RETURN a, b]; pipeline"},
      {"MATCH (n) SET n.x = 1 DELETE n", "clauses=[MATCH (n), SET n.x=Integer(1), DELETE n]; pipeline"},
      {"UNWIND [1, 2, 3] AS x WHERE x > 1 RETURN x",
       "return=x; clauses=[UNWIND Array([Integer(1), Integer(2), Integer(3)]) AS x, WHERE (x Gt Integer(1)), "
       "RETURN x]; pipeline"},
      {"MERGE (a) ON MATCH SET a:Seen RETURN a LIMIT 1",
       "return=a; clauses=[MERGE (a) ON MATCH labels [a:Seen], RETURN a]; limit=1; pipeline"},
      {"OPTIONAL MATCH (a) REMOVE a.x SET a.y = 1 RETURN a ORDER BY a.y SKIP 1",
       "return=a; order=a.y; clauses=[MATCH OPTIONAL (a), REMOVE a.x, SET a.y=Integer(1), RETURN a]; skip=1; "
       "pipeline"},
      // Two RETURNs stay in the list; the Query's RETURN is the last one.
      {"MATCH (n) RETURN n.a AS a RETURN a AS b",
       "return=a AS b; clauses=[MATCH (n), RETURN n.a AS a, RETURN a AS b]; pipeline"},
      {"WITH 1 AS x WITH x AS y RETURN y", "return=y; clauses=[WITH Integer(1) AS x, WITH x AS y, RETURN y]; pipeline"},
  });
}

TEST(ParseQuery, PipelineRefusesForeachAndCall) {
  expect_errors({
      {"FOREACH (x IN [1] | CREATE (m)) RETURN 1",
       "Semantic error: `FOREACH` is not yet supported in this clause position"},
      {"CREATE (n) foreach(x IN [1] | SET n.v = x) RETURN n",
       "Semantic error: `FOREACH(X` is not yet supported in this clause position"},
      {"MATCH (n) WITH n CALL db.labels() YIELD label RETURN label",
       "Semantic error: `CALL` is not yet supported in this clause position"},
  });
}

TEST(ParseQuery, ErrorsComeFromTheRightAttempt) {
  // Neither form: the grammar error of the `query` attempt.
  for (std::string_view text : {"MATCH (n RETURN n", "MATCH (n) RETURN n;;", "   ", "RETURN 1 UNION // finally"}) {
    auto grammar = CypherParser::parse(Rule::query, text);
    ASSERT_FALSE(grammar.has_value()) << text;
    auto q = parse_query(text);
    ASSERT_FALSE(q.has_value()) << text;
    EXPECT_EQ(q.error().kind(), ParseError::Kind::SyntaxError) << text;
    EXPECT_EQ(q.error().to_string(), "Parse error: " + grammar.error().to_string()) << text;
  }
  // A `query` match whose validation fails is final: the pipeline form is not tried.
  EXPECT_EQ(error_of("MATCH (a) RETURN a, a"),
            "Semantic error: Multiple result columns with the same name are not supported: `a`");
  // A pipeline clause builder's semantic error is returned as it is.
  EXPECT_EQ(error_of("CREATE (a) SET a.x = 99999999999999999999"),
            "Semantic error: integer literal out of range: `99999999999999999999`");
}

}  // namespace
}  // namespace tavrisk::query::parser

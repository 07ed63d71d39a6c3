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

// EXPLAIN and PROFILE are accepted in either letter case and in front of both forms. The prefix
// ends up as a mark on the Query and leaves the clauses after it unchanged.
TEST(ParseQuery, ExplainProfileAndTrailingSemicolon) {
  // Each row pairs a text with the printed form of its Query. The marks print in a fixed order,
  // `profile`, `pipeline`, `explain`, so the two CREATE rows differ in where the mark stands and
  // not only in its name.
  expect_parsed({
      {"EXPLAIN MATCH (n) RETURN n", "match=[(n)]; return=n; explain"},
      {"profile match (n) return n", "match=[(n)]; return=n; profile"},
      {"PROFILE CREATE (a) SET a.x = 1", "clauses=[CREATE (a), SET a.x=Integer(1)]; profile; pipeline"},
      {"EXPLAIN CREATE (a) SET a.x = 1", "clauses=[CREATE (a), SET a.x=Integer(1)]; pipeline; explain"},
      {"/* note */ MATCH (n) RETURN n; // end", "match=[(n)]; return=n"},
  });
  // The closing semicolon must leave no trace in the result. A second one is a syntax error, as
  // ErrorsComeFromTheRightAttempt checks.
  EXPECT_EQ(parsed("MATCH (n) RETURN n;"), parsed("MATCH (n) RETURN n"));
}

TEST(ParseQuery, UnionPartsAndAllMarker) {
  // The first part is the Query itself and the later parts form one flat list, so three parts give
  // two entries, not a nested union. ALL is marked on the part that follows it, and it counts even
  // when written as UNIONALL. EXPLAIN belongs to the whole statement and prints once, after the
  // union list.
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
  // The grammar takes this text, and the refusal comes afterwards as a semantic error: the second
  // part is marked ALL and the third isn't.
  expect_errors({
      {"MATCH (a) RETURN a.x AS x UNION ALL MATCH (b) RETURN b.x AS x UNION MATCH (c) RETURN c.x AS x",
       "Semantic error: Cannot mix UNION and UNION ALL in the same query"},
  });
}

TEST(ParseQuery, PipelineFormKeepsClausesInTextOrder) {
  // The clause list holds the whole statement in text order, and the last RETURN is held a second
  // time on the Query. ORDER BY, SKIP and LIMIT print only at the Query's level: `RETURN a LIMIT
  // 1` gives the entry `RETURN a` plus `limit=1`. A WHERE after UNWIND becomes an entry of its
  // own, while ON MATCH SET stays inside its MERGE. Without a RETURN, as in the DELETE row, no
  // `return=` prints.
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
  // The message quotes the clause's text up to the first blank, in upper case. That is why
  // `foreach(x IN` is reported as `FOREACH(X`, while `FOREACH (x` gives just the keyword.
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
    // The expected message comes from running the grammar directly on the `query` rule, so the
    // rows hold no message text and keep working when the grammar's wording changes.
    auto grammar = CypherParser::parse(Rule::query, text);
    // The error() calls below need results that hold an error, so a text that parses must stop the
    // test here.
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

// The clause list after an opening WITH, in the fixed form: the Query the
// parser builds from the same text without that WITH, down to where each
// WHERE and UNWIND was written; nothing where that text is itself a clause
// pipeline (two UNWIND clauses after a WITH).
TEST(ReadingStatementOf, IsTheParseOfTheStatementWithoutTheOpeningWith) {
  // Adds the recorded positions of WHERE and UNWIND to the printed form, so two Queries with the
  // same clauses written in different places don't compare equal.
  auto full = [](const Query& q) {
    std::string s = testing::show(q);
    for (const auto& [n, e] : q.leading_wheres) s += "; leading where after " + std::to_string(n);
    for (const auto& [n, e] : q.wheres_after_with) s += "; where after " + std::to_string(n);
    for (std::size_t n : q.unwinds_after_with) s += "; unwind after " + std::to_string(n) + " WITH";
    if (q.unwind_after_matches) s += "; unwind after " + std::to_string(*q.unwind_after_matches) + " MATCH";
    return s;
  };
  for (const char* text : {
           "MATCH (a) WHERE a.x > 1 RETURN a",
           "OPTIONAL MATCH (a) WHERE a.x > 1 RETURN a",
           "MATCH (a) MATCH (b) WHERE b.y = a.y OPTIONAL MATCH (a)-->(c) WHERE c.z = 1 RETURN a, b, c",
           "MATCH (a) WHERE a.x > 1 UNWIND [1, 2] AS k MATCH (a)-->(b) WHERE b.v = k RETURN b ORDER BY b.v SKIP 1 LIMIT 2",
           "UNWIND [1] AS k UNWIND [2] AS j MATCH (a) WHERE a.v = k + j RETURN a",
           "UNWIND [1] AS k WITH k MATCH (a) RETURN a, k",
           "MATCH (a) WITH a WHERE a.x > 1 UNWIND [1] AS k MATCH (a)-->(b) WHERE b.v = k RETURN b",
           "MATCH (a) UNWIND [0] AS z WITH a UNWIND [1] AS k WITH a, k UNWIND [k] AS j MATCH (a)-->(b) WHERE b.v = j "
           "RETURN b",
           "MATCH (a) WITH a WHERE a.x > 1 UNWIND [1] AS k MATCH (a)-->(b) WITH b, k UNWIND [k] AS j UNWIND [j] AS i "
           "MATCH (b)-->(c) WHERE c.v = i RETURN c",
           "MATCH (a) WITH a WITH a, 1 AS one MATCH (a)-->(b) WITH DISTINCT b ORDER BY b.x LIMIT 3 RETURN DISTINCT b",
       }) {
    SCOPED_TRACE(text);
    const auto written = parse_query(text);
    // Both parses see the same text, but the opening WITH puts this one in the pipeline form,
    // which supplies the clause list to convert. The name `w` is used nowhere in the rows, so it
    // can't clash with theirs.
    const auto opened = parse_query(std::string("WITH 1 AS w ") + text);
    ASSERT_TRUE(written.has_value() && opened.has_value());
    ASSERT_TRUE(opened->pipeline_form);
    // The opening WITH is entry 0 of the clause list, so reading starts at entry 1.
    const std::optional<Query> fixed = reading_statement_of(*opened, 1);
    // The expected outcome follows the parser's own choice for the plain text, not a flag in the
    // row. If the parser later took such a text in the fixed form, the row would move on to the
    // full comparison by itself.
    if (written->pipeline_form) {
      EXPECT_FALSE(fixed.has_value());
      continue;
    }
    // Guards the dereference below, and fails when a text the parser puts in the fixed form can't
    // be rebuilt from its clauses.
    ASSERT_TRUE(fixed.has_value());
    EXPECT_EQ(full(*fixed), full(*written));
  }
  // Clauses the fixed form holds otherwise, or not at all.
  for (const char* text : {
           "WITH 1 AS w RETURN 2 AS x",
           "WITH 1 AS w MATCH (a) CREATE (b) RETURN b",
           "WITH 1 AS w MATCH (a) RETURN a AS x MATCH (b) RETURN b",
           "WITH 1 AS w MATCH (a) CALL db.labels() YIELD label RETURN label",
           "WITH 1 AS w MATCH (a) SET a.x = 1",
       }) {
    // In order, the rows have no reading clause before RETURN, a write, a RETURN that isn't the
    // last clause, a CALL, and a write with no RETURN at all.
    SCOPED_TRACE(text);
    const auto opened = parse_query(text);
    // A failed parse has no clause list to convert, so such a row passes unchecked. The CALL row
    // has the shape that PipelineRefusesForeachAndCall expects to fail.
    if (!opened) continue;  // a shape the parser refuses outright
    EXPECT_FALSE(reading_statement_of(*opened, 1).has_value());
  }
}

}  // namespace
}  // namespace tavrisk::query::parser

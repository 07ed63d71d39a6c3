// RETURN * and WITH *: the names in scope where the star stands, in the
// order first bound, in every part of a query.
#include "query_test_support.h"

#include "query/parser/star_expansion.h"

namespace tavrisk::query::parser {
namespace {

using testing::expect_errors;
using testing::expect_parsed;

// Each pair holds a query and the text its parsed form must show. A star adds only names that are
// not yet a column of the same clause: `b, *` gives b, a, and in `*, a.x AS b` the explicit alias
// takes the name b, so the star contributes a alone. Elements without a variable, like the
// relationship in `(a)-->(b)`, add nothing. With no names in scope the star becomes an empty item
// list and not an error.
TEST(StarExpansion, ScopeOfReadingAndWritingClauses) {
  expect_parsed({
      {"MATCH (a)-[r:KNOWS]->(b) RETURN *", "match=[(a)-[r:KNOWS]->(b)]; return=a, r, b"},
      {"MATCH p = (a)-->(b) RETURN *", "match=[p=(a)-->(b)]; return=p, a, b"},
      {"MATCH (a)-->(b), (b)-->(c) RETURN *", "match=[{(a)-->(b), (b)-->(c)}]; return=a, b, c"},
      {"MATCH (a), (b) RETURN b, *", "match=[{(a), (b)}]; return=b, a"},
      {"MATCH (a), (b) RETURN *, a.x AS b", "match=[{(a), (b)}]; return=a, a.x AS b"},
      {"MATCH (a) CALL db.labels() YIELD label AS l RETURN *",
       "match=[(a)]; return=a, l; call=db.labels() YIELD label AS l"},
      // Names come in the order they were bound in the text.
      {"UNWIND [1, 2] AS x MATCH (n) RETURN *",
       "match=[(n)]; return=x, n; unwind=Array([Integer(1), Integer(2)]) AS x; unwind_first"},
      {"MATCH (a) CREATE (a)-[r:R]->(b) RETURN *", "match=[(a)]; return=a, r, b; create=(a)-[r:R]->(b)"},
      {"CREATE p = (a)-[:R]->(b) RETURN *", "return=a, b; create=p=(a)-[:R]->(b)"},
      {"MATCH (a) MERGE (a)-[:R]->(m) RETURN *", "match=[(a)]; return=a, m; merge=(a)-[:R]->(m)"},
      {"MERGE (m:M) RETURN *", "return=m; merge=(m:M)"},
      {"RETURN *", "return="},
  });
}

// A WITH replaces the scope by its own columns: in the case with three UNWINDs, y is gone after
// `WITH x`, while z, bound later, joins x. In the expected text match= holds the MATCH clauses of
// the first and the last part, mbw= says how many of them stand before the first WITH, and chain=
// holds the WITHs before the last one.
TEST(StarExpansion, WithNarrowsTheScope) {
  expect_parsed({
      {"MATCH (a), (b) WITH a RETURN *", "match=[{(a), (b)}]; return=a; with=a; mbw=1"},
      {"MATCH (a) WITH a, 1 AS one MATCH (a)-->(c) RETURN *",
       "match=[(a), (a)-->(c)]; return=a, one, c; with=a, Integer(1) AS one; mbw=1"},
      {"MATCH (a) WITH * RETURN *", "match=[(a)]; return=a; with=a; mbw=1"},
      {"MATCH (a), (b) WITH DISTINCT * RETURN *", "match=[{(a), (b)}]; return=a, b; with=DISTINCT a, b; mbw=1"},
      // An UNWIND after a WITH is in scope after it.
      {"MATCH (a) WITH a UNWIND [1] AS u RETURN *",
       "match=[(a)]; return=a, u; with=a; unwind=Array([Integer(1)]) AS u; mbw=1"},
      {"UNWIND [1] AS x UNWIND [2] AS y WITH x UNWIND [3] AS z RETURN *",
       "return=x, z; with=x; unwind=Array([Integer(1)]) AS x; "
       "unwinds=[Array([Integer(2)]) AS y, Array([Integer(3)]) AS z]; mbw=0; unwind_first"},
      // Each WITH of a chain narrows in turn.
      {"MATCH (a) WITH a MATCH (b) WITH b MATCH (c) RETURN *",
       "match=[(a), (c)]; return=b, c; with=b; chain=[(WITH a | - | [(b)] | -)]; mbw=1"},
      {"MATCH (a) WITH a MATCH (b) WITH * MATCH (c) RETURN *",
       "match=[(a), (c)]; return=a, b, c; with=a, b; chain=[(WITH a | - | [(b)] | -)]; mbw=1"},
      {"WITH 1 AS x RETURN *", "return=x; with=Integer(1) AS x"},
  });
  // A star steps around explicit items but not around another star. Both expand to a, b here, and
  // the check for repeated columns names the first clash, a.
  expect_errors({
      {"MATCH (a), (b) RETURN *, *",
       "Semantic error: Multiple result columns with the same name are not supported: `a`"},
  });
}

// A UNION part expands its star over its own names. The outer star of the CALL case yields n, a
// column that exists only once the inner star has been resolved. In the pipeline form a star is
// replaced at its place in the clause list, and the return slot shows the same items. A RETURN in
// mid-query narrows like a WITH, so the last star yields a and not n.
TEST(StarExpansion, EveryPartOfAQuery) {
  expect_parsed({
      {"MATCH (a) RETURN * UNION MATCH (b) RETURN b AS a",
       "match=[(a)]; return=a; union=[{match=[(b)]; return=b AS a}]"},
      {"RETURN 1 AS a UNION ALL MATCH (a) RETURN *", "return=Integer(1) AS a; union=[ALL {match=[(a)]; return=a}]"},
      {"CALL { MATCH (n) RETURN * } RETURN *", "return=n; subquery={match=[(n)]; return=n}"},
      {"CREATE (a:A) WITH a MATCH (b:B) CREATE (a)-[r:R]->(b) RETURN *",
       "return=a, b, r; clauses=[CREATE (a:A), WITH a, MATCH (b:B), CREATE (a)-[r:R]->(b), RETURN a, b, r]; pipeline"},
      {"CREATE (a) CREATE (b) WITH * MATCH (c) DELETE c RETURN *",
       "return=a, b, c; clauses=[CREATE (a), CREATE (b), WITH a, b, MATCH (c), DELETE c, RETURN a, b, c]; pipeline"},
      {"UNWIND [1] AS x WHERE x > 0 RETURN *",
       "return=x; clauses=[UNWIND Array([Integer(1)]) AS x, WHERE (x Gt Integer(0)), RETURN x]; pipeline"},
      {"MATCH (n) RETURN n.a AS a RETURN *",
       "return=a; clauses=[MATCH (n), RETURN n.a AS a, RETURN a]; pipeline"},
  });
}

// A Query assembled by hand, stars and all, gets the same treatment.
TEST(StarExpansion, HandBuiltQuery) {
  auto node = [](std::string name) {
    PathPattern path;
    path.start.variable = std::move(name);
    return Pattern{{std::move(path)}};
  };
  // A star is a plain variable expression named `*` with neither alias nor source text.
  auto star = [] { return ReturnItem{Expression::variable("*"), std::nullopt, std::nullopt}; };

  Query q;
  q.match_clauses.push_back(MatchClause{node("a"), false});
  q.match_clauses.push_back(MatchClause{node("b"), false});
  // Puts the first MATCH before the WITH and the second after it. The star of the WITH must
  // therefore see only a, and the star of the RETURN a and then b.
  q.matches_before_with = 1;
  q.with_clause = WithClause{};
  q.with_clause->items = {star()};
  q.return_clause = ReturnClause{};
  // An aliased star is no star to expand: it has to come through unchanged as `* AS kept`.
  q.return_clause->items = {star(), ReturnItem{Expression::variable("*"), std::string("kept"), std::nullopt}};
  Query part;
  part.create_clause = CreateClause{node("c")};
  // The star of the UNION part must become c, without a or b from the main query.
  part.return_clause = ReturnClause{{star()}, false};
  q.union_queries.push_back(UnionPart{std::move(part), false});

  EXPECT_TRUE(expand_stars(q));
  EXPECT_EQ(testing::show(q),
            "match=[(a), (b)]; return=a, b, * AS kept; with=a; union=[{return=c; create=(c)}]; mbw=1");
  // Items that replace a star have no source text, so their column name has to come from the
  // variable itself.
  EXPECT_FALSE(q.return_clause->items[0].source_text.has_value());
  EXPECT_EQ(q.return_clause->items[1].column_name(1), "b");
}

}  // namespace
}  // namespace tavrisk::query::parser

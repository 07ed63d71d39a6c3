// The statement builders, seen through parse_query: how each statement kind
// fills the Query's slots.
#include "query_test_support.h"

namespace tavrisk::query::parser {
namespace {

using testing::expect_errors;
using testing::expect_parsed;

// With several WITHs the first and last parts of the query share the plain slots, and each part
// between them becomes a chain entry. In the first case (a) and (c) land in match=, the last WITH
// in with=, and c.q = 2 in where_after_with=. The closed stage keeps `WITH a AS w1`, (b) and the
// b.p condition. WHEREs of one stage are joined with And in text order, even across an UNWIND.
TEST(MatchStatement, WithStagesDistributeMatchWhereAndUnwind) {
  // A chain entry prints as WITH, UNWIND, MATCH list and WHERE, with a dash for an empty field.
  // Its UNWIND may come from before that WITH: in the case that begins `UNWIND [1, 2] AS x WITH
  // x`, x sits in the entry of the WITH that passes it on, and y goes to unwinds=. A WHERE
  // directly behind a WITH stays part of it, while one behind a later MATCH goes to
  // where_after_with=.
  expect_parsed({
      {"MATCH (a) WITH a AS w1 MATCH (b) WHERE b.p = 1 WITH w1 AS w2 MATCH (c) WHERE c.q = 2 RETURN c AS r",
       "match=[(a), (c)]; return=c AS r; with=w1 AS w2; where_after_with=(c.q Eq Integer(2)); "
       "chain=[(WITH a AS w1 | - | [(b)] | (b.p Eq Integer(1)))]; mbw=1"},
      {"OPTIONAL MATCH (a) MATCH (b) RETURN a, b", "match=[OPTIONAL (a), (b)]; return=a, b"},
      {"MATCH (a) WHERE a.x = 1 UNWIND a.list AS y MATCH (b) WHERE b.y = y RETURN b",
       "match=[(a), (b)]; where=((a.x Eq Integer(1)) And (b.y Eq y)); return=b; unwind=a.list AS y"},
      {"MATCH (a) WITH a MATCH (b) WHERE b.k = a.k RETURN b",
       "match=[(a), (b)]; return=b; with=a; where_after_with=(b.k Eq a.k); mbw=1"},
      {"MATCH (a) WITH a MATCH (b) WITH a, b MATCH (c) RETURN c",
       "match=[(a), (c)]; return=c; with=a, b; chain=[(WITH a | - | [(b)] | -)]; mbw=1"},
      // Three WITH clauses: two closed stages, oldest first.
      {"MATCH (a) WITH a MATCH (b) WITH a, b MATCH (c) WITH c MATCH (d) RETURN d",
       "match=[(a), (d)]; return=d; with=c; chain=[(WITH a | - | [(b)] | -), (WITH a, b | - | [(c)] | -)]; mbw=1"},
      {"UNWIND [1, 2] AS x WITH x UNWIND [3] AS y WITH x, y RETURN x, y",
       "return=x, y; with=x, y; unwinds=[Array([Integer(3)]) AS y]; "
       "chain=[(WITH x | Array([Integer(1), Integer(2)]) AS x | [] | -)]; mbw=0; unwind_first"},
      {"UNWIND [1] AS x UNWIND [2] AS y RETURN x, y",
       "return=x, y; unwind=Array([Integer(1)]) AS x; unwinds=[Array([Integer(2)]) AS y]; unwind_first"},
      // Three WHEREs of one stage nest to the left.
      {"MATCH (a) WHERE a.x = 1 MATCH (b) WHERE b.y = 2 MATCH (c) WHERE c.z = 3 RETURN a",
       "match=[(a), (b), (c)]; where=(((a.x Eq Integer(1)) And (b.y Eq Integer(2))) And (c.z Eq Integer(3))); "
       "return=a"},
      {"MATCH (a) WITH a WHERE a.x = 1 MATCH (b) WHERE b.y = 2 RETURN b",
       "match=[(a), (b)]; return=b; with=a WHERE (a.x Eq Integer(1)); where_after_with=(b.y Eq Integer(2)); mbw=1"},
      {"MATCH (n) CALL db.labels() YIELD label RETURN n, label",
       "match=[(n)]; return=n, label; call=db.labels() YIELD label"},
  });
}

// Beside its slots the fixed shape keeps what the slots lose of the text's
// order: the WITH each further UNWIND follows, where each WHERE after a WITH
// stands among that part's MATCH clauses, and how many MATCH clauses
// precede a CALL.
TEST(MatchStatement, KeepsTheOrderTheSlotsLose) {
  struct Case {
    const char* text;
    // Holds one number for each entry in the list of further UNWINDs: 0 when it stands before the
    // first WITH, 1 when it follows that WITH. The list can be shorter than the query's UNWIND
    // count suggests, because one UNWIND has a slot of its own and a chain entry can hold another.
    std::vector<std::size_t> unwinds_after_with;
    // Each number counts the MATCH clauses read in that stage before the WHERE. In the query with
    // four MATCH clauses, the WHERE on b comes after one and the WHERE on c after two, giving {1,
    // 2}. An empty inner list stands for a stage without such a WHERE, so the outer size still
    // equals the chain's length.
    std::vector<std::vector<std::size_t>> stage_wheres;  // per with_chain entry
    // The same count for the part after the last WITH, starting again from zero there: the WHERE
    // on d follows one MATCH, hence {1}.
    std::vector<std::size_t> wheres_after_with;
    // Empty when there is no CALL, and also when the CALL comes before every MATCH; that case is
    // not recorded as 0.
    std::optional<std::size_t> call_after_matches;
  };
  const Case cases[] = {
      {"UNWIND [1] AS x UNWIND [2] AS y WITH x, y UNWIND [3] AS z WITH x, y, z UNWIND [4] AS w RETURN w",
       {0, 1}, {{}}, {}, std::nullopt},
      {"MATCH (a) UNWIND [1] AS x WITH a, x UNWIND [2] AS y RETURN y", {1}, {}, {}, std::nullopt},
      {"MATCH (a) WITH a UNWIND [1] AS x WITH x UNWIND [2] AS y RETURN y", {}, {{}}, {}, std::nullopt},
      {"MATCH (a) WITH a OPTIONAL MATCH (b) WHERE b.x = 1 MATCH (c) WHERE c.y = 2 WITH c MATCH (d) WHERE d.z = 3 "
       "RETURN d",
       {}, {{1, 2}}, {1}, std::nullopt},
      {"MATCH (a) MATCH (b) CALL db.labels() YIELD label MATCH (c) RETURN a", {}, {}, {}, 2},
      {"CALL db.labels() YIELD label MATCH (a) RETURN a", {}, {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Adds the query text to each failure reported in this round, since the checks below compare
    // bare numbers.
    SCOPED_TRACE(c.text);
    auto q = parse_query(c.text);
    // Has to stop the test on failure, because the lines below read through q.
    ASSERT_TRUE(q) << q.error().to_string();
    EXPECT_EQ(q->unwinds_after_with, c.unwinds_after_with);
    // A fatal check as well: the loop indexes with_chain by the expected size and would run past
    // its end if the chain were shorter.
    ASSERT_EQ(q->with_chain.size(), c.stage_wheres.size());
    for (std::size_t i = 0; i < c.stage_wheres.size(); ++i) {
      std::vector<std::size_t> read_before;
      // Only the position is compared here; how the conditions themselves are placed is covered by
      // the test above.
      for (const auto& where : q->with_chain[i].wheres) read_before.push_back(where.first);
      EXPECT_EQ(read_before, c.stage_wheres[i]);
    }
    std::vector<std::size_t> read_before;
    for (const auto& where : q->wheres_after_with) read_before.push_back(where.first);
    EXPECT_EQ(read_before, c.wheres_after_with);
    // Compares the optionals as a whole, so a count where none is expected fails too.
    EXPECT_EQ(q->call_after_matches, c.call_after_matches);
  }
}

// Repeated SET and REMOVE clauses are gathered into one list each, in text order, with property
// and label items side by side. A FOREACH body keeps its own lists apart from the query's slots,
// and DETACH stays with the deleted item there. ORDER BY is accepted and kept even when the query
// has no RETURN.
TEST(MatchStatement, WriteClausesAndTail) {
  expect_parsed({
      {"MATCH (a), (b) CREATE (a)-[:R]->(b)", "match=[{(a), (b)}]; create=(a)-[:R]->(b)"},
      {"MATCH (a) MERGE (a)-[:R]->(b) ON CREATE SET b.c = 1 RETURN b",
       "match=[(a)]; return=b; merge=(a)-[:R]->(b) ON CREATE [b.c=Integer(1)]"},
      {"MATCH (n) DETACH DELETE n", "match=[(n)]; delete=DETACH n"},
      {"MATCH (n) SET n.a = 1 SET n:L REMOVE n.b REMOVE n:M RETURN n ORDER BY n.a DESC SKIP 1 LIMIT 2",
       "match=[(n)]; return=n; order=n.a DESC; set=[n.a=Integer(1), n:L]; remove=[n.b, n:M]; limit=2; skip=1"},
      {"MATCH (n) FOREACH (x IN [1] | SET n.v = x REMOVE n.w DETACH DELETE n)",
       "match=[(n)]; foreach=x IN Array([Integer(1)]) SET [n.v=x] REMOVE [n.w] DELETE [DETACH n]"},
      {"MATCH (n) ORDER BY n.x", "match=[(n)]; order=n.x"},
  });
}

// SKIP and LIMIT read the same way in every statement and in the pipeline
// form: an integer literal of any base, never negative.
TEST(StatementTail, SkipAndLimitReadOneWayEverywhere) {
  // Worked values: 0x10 is 16, 0o17 is 8 + 7 = 15, and leading zeros are allowed, so 007 is 7.
  // LIMIT 0 must survive as a real limit and not be taken for an absent one. SKIP and LIMIT behind
  // a WITH stay with that WITH and do not reach the query's own slots.
  expect_parsed({
      {"RETURN 1 AS one SKIP 2 LIMIT 3", "return=Integer(1) AS one; limit=3; skip=2"},
      {"RETURN 1 LIMIT 007", "return=Integer(1); limit=7"},
      {"RETURN 1 LIMIT 0x10", "return=Integer(1); limit=16"},
      {"WITH 1 AS a RETURN a SKIP 0o17", "return=a; with=Integer(1) AS a; skip=15"},
      {"CREATE (n) RETURN n LIMIT 0x10", "return=n; create=(n); limit=16"},
      {"CREATE (n:X) RETURN n ORDER BY n.k SKIP 2 LIMIT 3", "return=n; create=(n:X); order=n.k; limit=3; skip=2"},
      {"MATCH (n) RETURN n LIMIT 0", "match=[(n)]; return=n; limit=0"},
      {"CALL db.labels() YIELD label RETURN label SKIP 0x2", "return=label; call=db.labels() YIELD label; skip=2"},
      {"MATCH (n) WITH n SKIP 0x1 LIMIT 2 RETURN n", "match=[(n)]; return=n; with=n SKIP 1 LIMIT 2; mbw=1"},
      {"CREATE (a) SET a.x = 1 RETURN a LIMIT 0x10",
       "return=a; clauses=[CREATE (a), SET a.x=Integer(1), RETURN a]; limit=16; pipeline"},
  });
  // The message quotes the literal as written, so -0x1 is not turned into -1. The last number is 2
  // to the power of 64, one more than an unsigned 64-bit integer can hold, and must be refused
  // instead of wrapping to 0.
  expect_errors({
      {"MATCH (n) RETURN n SKIP -1", "Semantic error: SKIP/LIMIT must not be negative: `-1`"},
      {"RETURN 1 LIMIT -1", "Semantic error: SKIP/LIMIT must not be negative: `-1`"},
      {"WITH 1 AS a RETURN a SKIP -0x1", "Semantic error: SKIP/LIMIT must not be negative: `-0x1`"},
      {"CREATE (n) RETURN n SKIP -1", "Semantic error: SKIP/LIMIT must not be negative: `-1`"},
      {"CALL db.labels() YIELD label RETURN label LIMIT -2", "Semantic error: SKIP/LIMIT must not be negative: `-2`"},
      {"MATCH (n) WITH n LIMIT -3 RETURN n", "Semantic error: SKIP/LIMIT must not be negative: `-3`"},
      {"CREATE (a) SET a.x = 1 RETURN a LIMIT -1", "Semantic error: SKIP/LIMIT must not be negative: `-1`"},
      {"RETURN 1 SKIP 18446744073709551616",
       "Semantic error: integer literal out of range: `18446744073709551616`"},
  });
}

// A subquery is a whole Query inside the outer one, so nesting shows as subquery= within
// subquery=. A WHERE after YIELD has no slot of its own: it lands in where=, and a later MATCH's
// condition is joined behind it with And.
TEST(CallStatement, ProcedureSubqueryAndBothWheres) {
  expect_parsed({
      {"CALL db.labels() YIELD label RETURN label", "return=label; call=db.labels() YIELD label"},
      {"CALL db.labels() YIELD label WHERE label STARTS WITH 'A' RETURN label",
       "where=(label StartsWith String(\"A\")); return=label; call=db.labels() YIELD label"},
      // The WHERE after YIELD is kept together with the MATCH part's WHERE.
      {"CALL db.labels() YIELD label WHERE label = 'A' MATCH (n) WHERE n.x = 1 RETURN n",
       "match=[(n)]; where=((label Eq String(\"A\")) And (n.x Eq Integer(1))); return=n; "
       "call=db.labels() YIELD label"},
      {"CALL algo.pageRank('L', 3) YIELD node AS n, score RETURN n, score",
       "return=n, score; call=algo.pageRank(String(\"L\"), Integer(3)) YIELD node AS n, score"},
      {"CALL { MATCH (n) RETURN n } RETURN n", "return=n; subquery={match=[(n)]; return=n}"},
      {"CALL { CALL { RETURN 1 AS x } RETURN x } RETURN x",
       "return=x; subquery={return=x; subquery={return=Integer(1) AS x}}"},
  });
  // A tail error inside the braces has to surface as the error of the whole query, with the same
  // wording.
  expect_errors({
      {"CALL { MATCH (n) RETURN n SKIP -4 } RETURN n", "Semantic error: SKIP/LIMIT must not be negative: `-4`"},
  });
}

// Two CREATE clauses in a row and one CREATE with commas give the same slot, so the first two
// queries must show identical text. Code that reads the slot cannot tell them apart.
TEST(WriteStatements, CreatePathsMergeIntoOnePattern) {
  expect_parsed({
      {"CREATE (a:A) CREATE (b:B), (c:C) RETURN a", "return=a; create=(a:A), (b:B), (c:C)"},
      {"CREATE (a:A), (b:B), (c:C) RETURN a", "return=a; create=(a:A), (b:B), (c:C)"},
      {"CREATE p = (a)-[:R {w: 1}]->(b)", "create=p=(a)-[:R {w: Integer(1)}]->(b)"},
  });
  // The bad literal sits in the second CREATE: merging its paths into the first must not lose the
  // error.
  expect_errors({
      {"CREATE (a) CREATE (b {x: 99999999999999999999})",
       "Semantic error: integer literal out of range: `99999999999999999999`"},
  });
}

// ON CREATE and ON MATCH items are sorted by kind into properties, labels and whole-entity
// assignments, the last covering both = and +=. A repeated ON CREATE appends to the earlier one,
// so n.a and n.c end up together although an ON MATCH stands between them. A SET that follows
// without ON belongs to the query's own set= slot.
TEST(WriteStatements, MergeKeepsEveryOnCreateAndOnMatchItem) {
  expect_parsed({
      {"MERGE (n:Person {name: 'A'}) ON CREATE SET n.created = 1, n:New ON MATCH SET n.seen = 1 SET n.touched = 1 "
       "RETURN n",
       "return=n; set=[n.touched=Integer(1)]; merge=(n:Person {name: String(\"A\")}) ON CREATE [n.created=Integer(1)] "
       "ON CREATE labels [n:New] ON MATCH [n.seen=Integer(1)]"},
      {"MERGE (n) ON CREATE SET n.a = 1 ON MATCH SET n.b = 2 ON CREATE SET n.c = 3",
       "merge=(n) ON CREATE [n.a=Integer(1), n.c=Integer(3)] ON MATCH [n.b=Integer(2)]"},
      {"MERGE (n) ON CREATE SET n += {a: 1} ON MATCH SET n = {b: 2}",
       "merge=(n) ON CREATE entities [n+=Map({\"a\": Integer(1)})] ON MATCH entities [n=Map({\"b\": Integer(2)})]"},
      {"MERGE (a)-[:KNOWS]->(b)", "merge=(a)-[:KNOWS]->(b)"},
      {"MERGE (a) REMOVE a.x, a:L", "remove=[a.x, a:L]; merge=(a)"},
  });
  // The literal is buried in the projection of a list comprehension, so errors from nested
  // expressions must reach the statement's result.
  expect_errors({
      {"MERGE (n) RETURN [x IN n.list | 99999999999999999999]",
       "Semantic error: integer literal out of range: `99999999999999999999`"},
  });
}

// Covers statements that begin with neither MATCH nor a write clause. A FOREACH can be the whole
// query, and ORDER BY after a leading WITH goes to order= and not into the WITH.
TEST(OtherStatements, ForeachWithReturnAndReturn) {
  expect_parsed({
      {"FOREACH (x IN [1, 2] | CREATE (m {v: x}) REMOVE m.w)",
       "foreach=x IN Array([Integer(1), Integer(2)]) CREATE [(m {v: x})] REMOVE [m.w]"},
      {"WITH 1 AS a RETURN a ORDER BY a", "return=a; order=a; with=Integer(1) AS a"},
      {"RETURN DISTINCT 1 AS a", "return=DISTINCT Integer(1) AS a"},
  });
}

}  // namespace
}  // namespace tavrisk::query::parser

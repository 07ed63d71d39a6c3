// parse_query over random and mutated texts: every text ends in a Query or a
// ParseError with a message, never in a crash (the suite runs under the
// address and undefined-behaviour sanitizers).
#include "query_test_support.h"

#include "query/parser/star_expansion.h"
#include "query/parser/validation.h"

#include <random>

namespace tavrisk::query::parser {
namespace {

constexpr std::string_view kSeeds[] = {
    "MATCH (a)-[r:KNOWS*1..3]->(b) WHERE a.x > 1 AND b.name STARTS WITH 'A' RETURN a, count(*) AS c ORDER BY c DESC "
    "SKIP 1 LIMIT 10",
    "MATCH (a) WITH a, 1 AS one MATCH (a)-->(c) WITH * UNWIND [1, 2] AS u RETURN *",
    "OPTIONAL MATCH (n:Person {name: 'x'}) SET n.a = 1, n:L REMOVE n.b DETACH DELETE n",
    "CREATE (a:A {k: [1, 2.5, 'x']})-[:R {w: 1}]->(b:B) RETURN a, b",
    "MERGE (n:P {id: 1}) ON CREATE SET n.c = timestamp() ON MATCH SET n += {s: 1} RETURN n",
    "UNWIND range(1, 10) AS x WITH x WHERE x % 2 = 0 RETURN collect(x) AS xs",
    "CALL db.labels() YIELD label WHERE label <> 'A' MATCH (n) WHERE n.x = 1 RETURN n",
    "CALL { MATCH (n) RETURN n } RETURN n",
    "RETURN 1 AS x UNION ALL RETURN 2 AS x",
    "EXPLAIN MATCH p = shortestPath((a)-[*..5]-(b)) RETURN p",
    "FOREACH (x IN [1, 2] | CREATE (m {v: x}))",
    "CREATE (a) WITH a MATCH (b) CREATE (a)-[:R]->(b) RETURN *",
    "CREATE VECTOR INDEX v FOR (d:Doc) ON (d.e) OPTIONS {dimensions: 3, similarity: 'cosine'}",
    "CREATE HIERARCHY INDEX h ON ()<-[:PART_OF|:IN]-() MEASURE P.price AGGREGATE sum",
    "CREATE CONSTRAINT c IF NOT EXISTS FOR (u:U) REQUIRE u.e IS UNIQUE",
    "MATCH (n) RETURN CASE WHEN n.x > 1 THEN 'a' ELSE 'b' END AS k, [y IN n.l WHERE y > 0 | y * 2] AS l, "
    "reduce(s = 0, z IN n.l | s + z) AS r, exists { MATCH (n)-->() } AS e",
};

constexpr std::string_view kTokens[] = {
    "MATCH", "RETURN", "WITH", "WHERE", "UNWIND", "AS", "CREATE", "MERGE", "SET", "REMOVE", "DELETE", "DETACH",
    "UNION", "ALL", "CALL", "YIELD", "ORDER BY", "SKIP", "LIMIT", "-1", "0x10", "*", "(", ")", "[", "]", "{", "}",
    "-", "->", "<-", ":", ",", ".", "=", "+=", "|", "'s'", "1", "2.5", "null", "a", "b", "n", "x", "count(*)", "/*",
    "*/", "//", "\n", "`q`", "$p", "EXPLAIN", "PROFILE", "FOREACH", "OPTIONAL", "DISTINCT", "ON CREATE SET", "..",
};

void check(std::string_view text) {
  auto q = parse_query(text);
  if (!q) {
    EXPECT_FALSE(q.error().to_string().empty()) << text;
    return;
  }
  // A parsed query renders, copies and is left without stars.
  Query copy = *q;
  const std::string shown = testing::show(copy);
  if (copy.return_clause) {
    for (const ReturnItem& item : copy.return_clause->items) {
      const auto* v = item.expression.as<Expression::Variable>();
      EXPECT_FALSE(v != nullptr && v->name == "*" && !item.alias) << text;
    }
  }
}

TEST(ParseQueryFuzz, MutatedQueries) {
  std::mt19937 rng(20240611);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 3000; ++round) {
    // Word-level edits keep many mutants inside the grammar, so the builders
    // and validation see unusual but well-formed trees; byte-level edits
    // probe the error paths.
    std::vector<std::string> words;
    {
      const std::string_view seed = kSeeds[pick(std::size(kSeeds))];
      std::size_t start = 0;
      while (start <= seed.size()) {
        const std::size_t blank = std::min(seed.find(' ', start), seed.size());
        words.emplace_back(seed.substr(start, blank - start));
        start = blank + 1;
      }
    }
    const int edits = 1 + static_cast<int>(pick(2));
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = pick(words.size());
      switch (pick(5)) {
        case 0: words.erase(words.begin() + static_cast<std::ptrdiff_t>(at)); break;
        case 1: words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), std::string(kTokens[pick(std::size(kTokens))])); break;
        case 2: words.insert(words.begin() + static_cast<std::ptrdiff_t>(at), words[pick(words.size())]); break;
        case 3: std::swap(words[at], words[pick(words.size())]); break;
        default: {
          std::string& w = words[at];
          if (!w.empty()) w.erase(pick(w.size()), 1);
          break;
        }
      }
      if (words.empty()) words.emplace_back("RETURN");
    }
    std::string text;
    for (const std::string& w : words) text += w + " ";
    check(text);
  }
}

TEST(ParseQueryFuzz, RandomTokenSequences) {
  std::mt19937 rng(7);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 1500; ++round) {
    std::string text;
    const std::size_t length = 1 + pick(30);
    for (std::size_t i = 0; i < length; ++i) {
      text += kTokens[pick(std::size(kTokens))];
      text += ' ';
    }
    check(text);
  }
  // Raw bytes, including invalid UTF-8 and NUL.
  for (int round = 0; round < 500; ++round) {
    std::string text(pick(64), '\0');
    for (char& c : text) c = static_cast<char>(pick(256));
    check(text);
  }
}

TEST(ParseQueryFuzz, LargeAndDeepInputsEndInAnAnswer) {
  std::string calls;
  for (int i = 0; i < 400; ++i) calls += "CALL { ";
  calls += "RETURN 1 AS x";
  for (int i = 0; i < 400; ++i) calls += " } RETURN x";
  check(calls);

  std::string nested = "RETURN ";
  for (int i = 0; i < 5000; ++i) nested += "[";
  check(nested);

  std::string stages = "MATCH (a0)";
  for (int i = 1; i < 500; ++i) stages += " WITH * MATCH (a" + std::to_string(i) + ")";
  stages += " RETURN *";
  auto q = parse_query(stages);
  ASSERT_TRUE(q.has_value()) << q.error().to_string();
  EXPECT_EQ(q->return_clause->items.size(), 500u);
  EXPECT_EQ(q->with_chain.size(), 498u);

  // As many paths and clauses as a statement may hold.
  std::string wide = "MATCH ";
  for (std::size_t i = 0; i < kMaxPatternPaths; ++i) wide += (i ? ", (v" : "(v") + std::to_string(i) + ")";
  wide += " RETURN *";
  q = parse_query(wide);
  ASSERT_TRUE(q.has_value()) << q.error().to_string();
  EXPECT_EQ(q->return_clause->items.size(), kMaxPatternPaths);

  // Many writes after many bound names: each write is checked against the
  // names bound so far without copying them.
  std::string writes = "MATCH ";
  for (std::size_t i = 0; i < kMaxPatternPaths; ++i) writes += (i ? ", (m" : "(m") + std::to_string(i) + ")";
  for (std::size_t i = 0; i + 2 < kMaxStatementClauses; ++i) {
    writes += " CREATE (c" + std::to_string(i) + ")-[:R]->(m" + std::to_string(i) + ")";
  }
  writes += " RETURN m0";
  q = parse_query(writes);
  ASSERT_TRUE(q.has_value()) << q.error().to_string();
  EXPECT_EQ(q->clauses.size(), kMaxStatementClauses);
}

// Every star copies the scope; a text with many names and many stars is
// refused instead of growing with the square of its length.
TEST(ParseQueryFuzz, StarExpansionIsBounded) {
  const std::string refused =
      "Semantic error: RETURN * and WITH * would produce more than " + std::to_string(kMaxStarItems) +
      " result columns";
  std::string names;
  for (int i = 0; i < 600; ++i) names += (i ? ", (v" : "(v") + std::to_string(i) + ")";
  std::string stars;
  for (int i = 0; i < 500; ++i) stars += " WITH *";

  EXPECT_EQ(testing::error_of("MATCH " + names + stars + " RETURN *"), refused);
  EXPECT_EQ(testing::error_of("CREATE " + names + stars + " RETURN *"), refused);  // the pipeline form
  std::string many_stars = "MATCH " + names + " RETURN *";
  for (int i = 0; i < 500; ++i) many_stars += ", *";
  EXPECT_EQ(testing::error_of(many_stars), refused);
  // Well below the bound the same shapes expand.
  EXPECT_EQ(testing::error_of("MATCH " + names + " WITH * WITH * RETURN *"), "OK");
}

}  // namespace
}  // namespace tavrisk::query::parser

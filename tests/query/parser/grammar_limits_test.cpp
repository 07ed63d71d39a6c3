// Bounded work: deep nesting is refused with a clear error, inputs that
// re-read subexpressions stay within the step budget, memoisation never
// changes a tree or an error text, and random or mutated text always ends in
// a tree or an error.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "grammar_test_support.h"
#include "query/parser/peg.h"

namespace tavrisk::query::parser {
namespace {

std::string rep(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

using Nest = std::function<std::string(int)>;

struct Nesting {
  std::string_view name;
  Nest make;
  int levels = 1;     // levels of nesting per unit
  bool exact = true;  // false: the innermost unit holds a plain value, which is no level
};

const std::vector<Nesting>& nestings() {
  static const std::vector<Nesting> all = {
      {"parentheses", [](int n) { return "RETURN " + rep("(", n) + "1" + rep(")", n); }},
      {"lists", [](int n) { return "RETURN " + rep("[", n) + "1" + rep("]", n); }},
      {"expression lists", [](int n) { return "RETURN " + rep("[x, ", n) + "1" + rep("]", n); }},
      {"maps", [](int n) { return "RETURN " + rep("{a: ", n) + "1" + rep("}", n); }},
      {"map expressions", [](int n) { return "RETURN " + rep("{a: x + ", n) + "1" + rep("}", n); }},
      {"case", [](int n) { return "RETURN " + rep("CASE WHEN ", n) + "1" + rep(" THEN 1 END", n); }},
      {"subqueries", [](int n) { return rep("CALL { ", n) + "RETURN 1" + rep(" }", n); }},
      {"index", [](int n) { return "RETURN " + rep("a[", n) + "1" + rep("]", n); }},
      {"slices", [](int n) { return "RETURN " + rep("a[1..", n) + "2" + rep("]", n); }},
      {"list comprehensions", [](int n) { return "RETURN " + rep("[x IN ", n) + "l" + rep(" | x]", n); }},
      {"function calls", [](int n) { return "RETURN " + rep("f(", n) + "1" + rep(")", n); }},
      {"pattern properties", [](int n) { return "MATCH (a {p: " + rep("(a {p: ", n) + "1" + rep("})-->(b)", n) + "}) RETURN a"; }, 1, false},
      {"pattern comprehensions",
       [](int n) { return "RETURN " + rep("[(a)-->(b {p: ", n) + "1" + rep("}) | 1]", n); }},
      {"exists", [](int n) { return "RETURN " + rep("EXISTS { MATCH (a) WHERE ", n) + "1" + rep(" }", n); }},
      {"not and minus", [](int n) { return "RETURN " + rep("NOT -(", n) + "1" + rep(")", n); }, 3},
      {"minus signs", [](int n) { return "RETURN " + rep("- ", n) + "x"; }},
      {"nots", [](int n) { return "RETURN " + rep("NOT ", n) + "x"; }},
      {"minus signs without layout", [](int n) { return "RETURN " + rep("-", n) + "1"; }},
      {"nots in a chain", [](int n) { return "RETURN x AND " + rep("NOT ", n) + "x OR y"; }},
  };
  return all;
}

std::size_t tree_depth(const ParseNode& n) {
  std::size_t d = 0;
  for (const ParseNode& c : n.children) d = std::max(d, tree_depth(c));
  return d + 1;
}

TEST(GrammarLimits, DeepNestingIsRefusedWithAClearError) {
  for (const Nesting& n : nestings()) {
    const std::string text = n.make(10'000);
    auto r = CypherParser::parse(Rule::query, text);
    ASSERT_FALSE(r.has_value()) << n.name;
    EXPECT_EQ(r.error().kind(), GrammarError::Kind::TooDeep) << n.name;
    EXPECT_EQ(r.error().to_string(), "query is nested too deeply (limit 200)") << n.name;
    // The pipeline form refuses it the same way.
    auto p = CypherParser::parse(Rule::pipeline_query, text);
    ASSERT_FALSE(p.has_value()) << n.name;
    EXPECT_NE(p.error().kind(), GrammarError::Kind::TooComplex) << n.name;
  }
}

TEST(GrammarLimits, NestingBelowTheLimitParsesAndBoundsTheTreeDepth) {
  for (const Nesting& n : nestings()) {
    const std::string text = n.make(60);
    auto r = CypherParser::parse(Rule::query, text);
    ASSERT_TRUE(r.has_value()) << n.name << ": " << r.error().to_string();
    // Every recursive cycle passes a counted rule, a bounded number of
    // nodes apart: recursive walks over any accepted tree stay shallow.
    EXPECT_LE(tree_depth(r->front()), 16u * kMaxNestingDepth) << n.name;
  }
  // The limit itself, exactly: 200 levels pass, 201 do not, whatever nests
  // (a NOT or a minus sign is a level, as a parenthesis is).
  for (const Nesting& n : nestings()) {
    const int units = static_cast<int>(kMaxNestingDepth) / n.levels;
    auto at = CypherParser::parse(Rule::query, n.make(units));
    EXPECT_TRUE(at.has_value()) << n.name << ": " << (at ? "" : at.error().to_string());
    if (static_cast<int>(kMaxNestingDepth) % n.levels != 0 || !n.exact) continue;
    auto over = CypherParser::parse(Rule::query, n.make(units + 1));
    ASSERT_FALSE(over.has_value()) << n.name;
    EXPECT_EQ(over.error().kind(), GrammarError::Kind::TooDeep) << n.name;
  }
}

// Inputs that make a plain backtracking parser read subexpressions again and
// again (3 times per level for a[a[...]], twice for ({a: ({a: ...})}) and
// for list comprehensions that fall back to lists): they stay far inside the
// step budget, which they would exhaust many times over without memoisation.
TEST(GrammarLimits, ReReadSubexpressionsStayWithinBudget) {
  const std::vector<std::string> texts = {
      "RETURN " + rep("a[", 150) + "1" + rep("]", 150),
      "RETURN " + rep("a[", 150) + "1" + rep("]", 149),
      "RETURN " + rep("({a: ", 90) + "x" + rep("})", 90),
      "RETURN " + rep("[x IN ", 150) + "l" + rep(", y]", 150),
      "RETURN " + rep("any(x IN ", 150) + "l" + rep(")", 150),
      "RETURN " + rep("[", 150) + rep("1, ", 2000) + "x" + rep("]", 150),
      "RETURN " + rep("{a: ", 150) + "x" + rep("}", 150),
      "MATCH (a {p: " + rep("({a: ", 60) + "x" + rep("})", 60) + "}) RETURN a",
  };
  peg::Options tight;  // a tenth of the usual budget
  tight.base_steps = 10'000;
  tight.steps_per_byte = 20;
  for (const std::string& text : texts) {
    auto r = peg::parse_with(Rule::query, text, tight);
    if (!r) {
      EXPECT_EQ(r.error().kind(), GrammarError::Kind::Syntax) << text.substr(0, 40);
    }
  }
}

TEST(GrammarLimits, StepBudgetEndsRunawayWork) {
  peg::Options tiny;
  tiny.base_steps = 50;
  tiny.steps_per_byte = 0;
  auto r = peg::parse_with(Rule::query, "MATCH (n) WHERE n.x = 1 RETURN n", tiny);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), GrammarError::Kind::TooComplex);
  EXPECT_EQ(r.error().to_string(), "query is too large or complex to parse");
}

bool same_tree(const ParseNode& a, const ParseNode& b) {
  if (a.rule != b.rule || a.start != b.start || a.end != b.end || a.children.size() != b.children.size()) return false;
  for (std::size_t i = 0; i < a.children.size(); ++i)
    if (!same_tree(a.children[i], b.children[i])) return false;
  return true;
}

// Compares a parse under `first` with one under `second`; false when the
// second ran out of budget (then there is nothing to compare).
bool expect_same_parse(Rule start, const std::string& text, const peg::Options& first, const peg::Options& second) {
  auto a = peg::parse_with(start, text, first);
  auto b = peg::parse_with(start, text, second);
  if (!b && b.error().kind() == GrammarError::Kind::TooComplex) return false;
  EXPECT_EQ(a.has_value(), b.has_value()) << text;
  if (a && b) {
    EXPECT_EQ(a->size(), b->size()) << text;
    for (std::size_t i = 0; i < std::min(a->size(), b->size()); ++i) EXPECT_TRUE(same_tree((*a)[i], (*b)[i])) << text;
  } else if (!a && !b) {
    EXPECT_EQ(a.error().kind(), b.error().kind()) << text;
    EXPECT_EQ(a.error().to_string(), b.error().to_string()) << text;
  }
  return true;
}

// Compares a memoised parse with a plain one.
bool expect_same_result(Rule start, const std::string& text, std::uint32_t depth_limit = kMaxNestingDepth) {
  peg::Options memo;
  memo.depth_limit = depth_limit;
  peg::Options plain = memo;
  plain.memoise = false;
  return expect_same_parse(start, text, memo, plain);
}

// Compares a parse that matches lists of numbers by the one loop with one
// that runs the list rule's general body.
void expect_same_without_number_lists(const std::string& text, std::uint32_t depth_limit = kMaxNestingDepth) {
  peg::Options fast;
  fast.depth_limit = depth_limit;
  peg::Options general = fast;
  general.fast_lists = false;
  for (bool memoise : {true, false}) {
    fast.memoise = general.memoise = memoise;
    expect_same_parse(Rule::query, text, fast, general);
  }
}

// Lists of numbers, whole and cut short anywhere, in every form the number
// rules take or refuse: the same trees and the same error texts either way.
TEST(GrammarNumberList, SameTreesAndErrorsAsTheGeneralBody) {
  const std::vector<std::string> lists = {
      "[1, 2, 3]", "[-1.5, .25, -.5e-3, 1e5, 2E+7, 0.0, 007]", "[ 1 ,2 , 3 ]", "[1 /* a */, // b\n 2]",
      "[1.]", "[1.e5]", "[1e]", "[1.5e+]", "[0x1F, 2]", "[0o7]", "[1, 0x]", "[- 1]", "[-x]", "[1, 'a']",
      "[1, [2, 3]]", "[1, 2,]", "[, 1]", "[1 2]", "[1, 2", "[1_000]", "[1a]", "[1.5.2]", "[]", "[ ]",
      "[1, null, true]", "[99999999999999999999999, 1]", "[1, -]", "[.]", "[-.5]", "[\t1\r\n,2]",
  };
  const std::vector<std::string> frames = {
      "RETURN {}",
      "RETURN {} AS l",
      "RETURN {}[0] + 1",
      "CALL db.index.vector.queryNodes('Doc', 'e', {}, 5) YIELD node RETURN node",
      "MATCH (n {p: {}}) RETURN n",
      "UNWIND {} AS x RETURN x",
      "RETURN {a: {}}, [{}]",
      "RETURN [x IN {} | x]",
  };
  for (const std::string& frame : frames) {
    for (const std::string& list : lists) {
      const std::size_t at = frame.find("{}");
      const std::string text = frame.substr(0, at) + list + frame.substr(at + 2);
      expect_same_without_number_lists(text);
      for (std::size_t cut = 0; cut < text.size(); cut += 3) expect_same_without_number_lists(text.substr(0, cut));
    }
  }
  // A list one level deeper than the limit allows, and long lists.
  for (std::uint32_t limit : {2u, 3u, 4u}) expect_same_without_number_lists("RETURN [[[1, 2]]]", limit);
  expect_same_without_number_lists("RETURN [" + rep("1.25, ", 5000) + "3]");
  expect_same_without_number_lists("RETURN [" + rep("1.25, ", 5000) + "x]");
}

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> all = {
      "MATCH (n:Person) WHERE n.age > 30 RETURN n.name, n.age ORDER BY n.age DESC LIMIT 10",
      "MATCH (a:Person {name: 'Alice'})-[:KNOWS*1..3]->(b) RETURN DISTINCT b.name AS friend",
      "MATCH (a)-[r:KNOWS|LIKES]->(b) WHERE a.x IN [1, 2, 3] AND NOT b.y STARTS WITH 'q' RETURN count(*)",
      "CREATE (a:Person {name: 'Ann', age: 30})-[:KNOWS {since: 2020}]->(b:Person {name: 'Bob'}) RETURN a, b",
      "MATCH (n) WITH n, count(*) AS c WHERE c > 1 WITH n ORDER BY n.x SKIP 2 LIMIT 5 RETURN n",
      "RETURN CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END AS v, CASE WHEN y > 1 THEN 1 END",
      "RETURN [x IN range(1, 10) WHERE x % 2 = 0 | x * x] AS squares, [p = (a)-->(b) WHERE b.v > 1 | b.name]",
      "UNWIND [1, 2, 3] AS x MERGE (n:N {id: x}) ON CREATE SET n.c = 1 ON MATCH SET n.m = n.m + 1 RETURN n",
      "MATCH (n) WHERE all(x IN n.list WHERE x > 0) AND any(y IN n.l WHERE y = 1) RETURN reduce(s = 0, v IN n.l | s + v)",
      "MATCH p = shortestPath((a:A)-[*..5]-(b:B)) RETURN length(p), nodes(p)[0].name, p.x[1..2][..3]",
      "MATCH (n) WHERE EXISTS { MATCH (n)-->(m) WHERE m.age > 30 } AND (n)-[:R]->(:L) RETURN n {.name}",
      "CALL db.index.vector.queryNodes('idx', 5, [0.1, 0.2]) YIELD node AS n, score RETURN n, score",
      "CALL { MATCH (n) RETURN n } RETURN 1",
      "MATCH (n) SET n.x = 1, n:L, n += {a: 1} REMOVE n.y, n:M DETACH DELETE n",
      "FOREACH (x IN [1, 2] | CREATE (:N {v: x}) SET x.a = 1)",
      "CREATE VECTOR INDEX idx FOR (d:Doc) ON (d.embedding) OPTIONS {dimensions: 384, similarity: 'cosine'}",
      "CREATE HIERARCHY INDEX org ON ()<-[:MANAGES|:LEADS]-() MEASURE Employee.salary AGGREGATE sum, max",
      "CREATE CONSTRAINT uniq IF NOT EXISTS FOR (u:User) REQUIRE u.email IS UNIQUE",
      "EXPLAIN MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m;",
      "MATCH (n) SET n.x = 1 DELETE n",
      "RETURN a[b[c[1..2]][3]][0], {k: {j: [1, {x: y}]}}, $p.q, -x ^ 2, a =~ '.*', 1.5e3, 0x1F, 'it\\'s'",
      "RETURN " + rep("a[", 5) + "1" + rep("]", 5) + ", " + rep("({a: ", 6) + "x" + rep("})", 6),
      "RETURN " + rep("[x IN ", 6) + "l" + rep(", y]", 6),
      "MATCH (a {p: ({a: ({a: x})})}) RETURN a",
  };
  return all;
}

TEST(GrammarMemo, SameTreesAndErrorsAsAPlainParse) {
  for (const std::string& text : corpus()) {
    for (Rule start : {Rule::query, Rule::pipeline_query}) EXPECT_TRUE(expect_same_result(start, text)) << text;
    // Every prefix ends in an error somewhere else: the error texts agree.
    for (std::size_t cut = 0; cut < text.size(); cut += 7) expect_same_result(Rule::query, text.substr(0, cut));
  }
}

// Memoised results recorded at one depth and replayed at another still hit
// the depth limit exactly where a plain parse does.
TEST(GrammarMemo, DepthLimitAgreesWithAPlainParse) {
  int compared = 0, total = 0;
  for (int levels = 1; levels <= 9; ++levels) {
    for (std::uint32_t limit : {4u, 6u, 9u, 12u, 15u}) {
      for (const std::string& text : {
               "RETURN " + rep("({a: ", levels) + "x" + rep("})", levels),
               "MATCH (a {p: " + rep("({a: ", levels) + "x" + rep("})", levels) + "}) RETURN a",
               "RETURN " + rep("a[", levels) + "1" + rep("]", levels),
               "RETURN " + rep("[x IN ", levels) + "l" + rep(", y]", levels),
           }) {
        // The plain parse may run out of budget on the deepest texts.
        compared += expect_same_result(Rule::query, text, limit) ? 1 : 0;
        ++total;
      }
    }
  }
  EXPECT_GT(compared, total * 3 / 4);
}

// Random and mutated texts: every parse ends in a tree or an error, within
// the budget, and the memoised result equals the plain one.
TEST(GrammarFuzz, RandomAndMutatedTexts) {
  std::mt19937 rng(20240611);
  const std::vector<std::string_view> tokens = {
      "MATCH", "RETURN", "WITH", "WHERE", "CREATE", "MERGE", "SET", "DELETE", "UNWIND", "CALL", "UNION", "ALL",
      "ORDER BY", "LIMIT", "SKIP", "AS", "AND", "OR", "NOT", "IN", "IS NULL", "CASE", "WHEN", "THEN", "ELSE", "END",
      "DISTINCT", "null", "true", "(", ")", "[", "]", "{", "}", ",", ":", ".", "..", "-", "->", "<-", "*", "+",
      "=", "<>", "|", "'s'", "\"t\"", "1", "2.5", "0x1F", "$p", "a", "n", "x", "/* c */", "// c\n", " ", "\n",
      "count(*)", "[x IN ", "({a: ", "a[", "\xC3\xA9", "\t", ";"};
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };

  std::vector<std::string> texts;
  // Token soup.
  for (int i = 0; i < 300; ++i) {
    std::string t;
    const std::size_t n = 1 + pick(40);
    for (std::size_t k = 0; k < n; ++k) {
      t += tokens[pick(tokens.size())];
      if (pick(2)) t += ' ';
    }
    texts.push_back(t);
  }
  // Random bytes.
  for (int i = 0; i < 100; ++i) {
    std::string t(pick(60), '\0');
    for (char& c : t) c = static_cast<char>(pick(256));
    texts.push_back(t);
  }
  // Mutations of the corpus: deletions, insertions, duplications.
  for (int i = 0; i < 600; ++i) {
    std::string t = corpus()[pick(corpus().size())];
    const std::size_t edits = 1 + pick(4);
    for (std::size_t e = 0; e < edits && !t.empty(); ++e) {
      const std::size_t at = pick(t.size());
      switch (pick(4)) {
        case 0: t.erase(at, 1 + pick(5)); break;
        case 1: t.insert(at, tokens[pick(tokens.size())]); break;
        case 2: {
          const std::size_t len = std::min<std::size_t>(1 + pick(12), t.size() - at);
          const std::string piece = t.substr(at, len);
          t.insert(at, piece);
          break;
        }
        default: t[at] = static_cast<char>(pick(128)); break;
      }
    }
    texts.push_back(t);
  }
  // Deep and unbalanced nesting.
  const std::vector<std::string_view> openers = {"(", "[", "{a: ", "a[", "[x IN ", "CASE WHEN ", "f(", "NOT ", "-"};
  for (int i = 0; i < 40; ++i) {
    const int depth = 100 + static_cast<int>(pick(2000));
    std::string t = "RETURN ";
    for (int d = 0; d < depth; ++d) t += openers[pick(openers.size())];
    t += "1";
    for (int d = pick(depth); d > 0; --d) t += ")]}"[pick(3)];
    texts.push_back(t);
  }

  std::size_t compared = 0;
  for (const std::string& text : texts) {
    for (Rule start : {Rule::query, Rule::pipeline_query}) {
      auto r = CypherParser::parse(start, text);
      if (!r) {
        EXPECT_NE(r.error().kind(), GrammarError::Kind::TooComplex) << text;
        EXPECT_FALSE(r.error().to_string().empty());
      }
    }
    if (text.size() < 400 && expect_same_result(Rule::query, text)) ++compared;
  }
  EXPECT_GT(compared, texts.size() / 2);
}

}  // namespace
}  // namespace tavrisk::query::parser

// The grammar engine: rule identifiers, layout skipping, node spans, start
// rules and keyword matching.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "grammar_test_support.h"
#include "query/parser/peg.h"

namespace tavrisk::query::parser {
namespace {

using testing::Case;
using testing::focus_sexpr;
using testing::focus_text;
using testing::parse_sexpr;

// Matches `e` at the start of `text` in normal (or atomic) mode; the
// position after the match, or -1 when it fails (it must then not move).
template <class E>
long match_at_start(const E& e, std::string_view text, bool atomic = false) {
  peg::State s;
  s.reset(text);
  s.atomic = atomic;
  if (!e.match(s)) return s.pos == 0 ? -1 : -100;
  return static_cast<long>(s.pos);
}

TEST(PegEngine, LiteralsRangesAndAnyCharacter) {
  using namespace peg;
  EXPECT_EQ(match_at_start(lit("ab"), "abc"), 2);
  EXPECT_EQ(match_at_start(lit("ab"), "aB"), -1);
  EXPECT_EQ(match_at_start(ci("MATCH"), "mAtCh x"), 5);
  EXPECT_EQ(match_at_start(ci("MATCH"), "MATC"), -1);
  EXPECT_EQ(match_at_start(ci("a_1"), "A_1"), 3);
  EXPECT_EQ(match_at_start(range(U'\u00E0', U'\u00FF'), "\xC3\xA9x"), 2);  // é is one character
  EXPECT_EQ(match_at_start(range(U'\u00E0', U'\u00FF'), "a"), -1);
  EXPECT_EQ(match_at_start(range('a', 'z'), "q"), 1);
  EXPECT_EQ(match_at_start(any_char, "\xE2\x82\xAC!"), 3);  // the euro sign
  EXPECT_EQ(match_at_start(any_char, "\xE2\x82!"), 2);        // cut short: ends before the '!'
  EXPECT_EQ(match_at_start(any_char, "\x80x"), 1);
  EXPECT_EQ(match_at_start(any_char, ""), -1);
  EXPECT_EQ(match_at_start(soi, "x"), 0);
  EXPECT_EQ(match_at_start(end_of_input, ""), 0);
  EXPECT_EQ(match_at_start(end_of_input, "x"), -1);
}

TEST(PegEngine, SequencesRepetitionAndLookahead) {
  using namespace peg;
  const auto ab = lit("a") >> lit("b");
  EXPECT_EQ(match_at_start(ab, "a /* c */\n b"), 12);
  EXPECT_EQ(match_at_start(ab, "a b", /*atomic=*/true), -1);  // no skip in atomic mode
  EXPECT_EQ(match_at_start(ab, "ab", true), 2);
  EXPECT_EQ(match_at_start(ab, "a c"), -1);  // fails whole, position restored
  // A further repetition that fails gives its skip back; e+ keeps the skip
  // between its first and second match.
  EXPECT_EQ(match_at_start(star(lit("a")), "a a b"), 3);
  EXPECT_EQ(match_at_start(star(lit("a")), "b"), 0);
  EXPECT_EQ(match_at_start(plus(lit("a")), "a b"), 2);
  EXPECT_EQ(match_at_start(plus(lit("a")), "b"), -1);
  EXPECT_EQ(match_at_start(lit("a") >> opt(lit("b")), "a c"), 2);  // the skip before an absent option stays
  EXPECT_EQ(match_at_start(lit("a") | lit("ab"), "ab"), 1);          // ordered choice commits
  EXPECT_EQ(match_at_start(!lit("x") >> lit("a"), "a"), 1);
  EXPECT_EQ(match_at_start(!lit("a") >> lit("a"), "a"), -1);
  EXPECT_EQ(match_at_start(ahead(lit("a")) >> lit("a"), "a"), 1);
  EXPECT_EQ(match_at_start(word(ci("null")), "NULL)"), 4);
  EXPECT_EQ(match_at_start(word(ci("null")), "nullable"), -1);
  EXPECT_EQ(match_at_start(word(ci("null")), "null_x"), -1);
  EXPECT_EQ(match_at_start(word(ci("null")), "null\xC3\xA9"), 4);
  EXPECT_EQ(match_at_start(ident, "ab_1-x"), 4);
  EXPECT_EQ(match_at_start(ident, "1ab"), -1);
  // Layout: comments after white space, an unterminated block comment is text.
  EXPECT_EQ(match_at_start(lit("a") >> lit("/*"), "a /* x"), 4);
  EXPECT_EQ(match_at_start(lit("a") >> lit("b"), "a // c\r\n\tb"), 10);
}

TEST(GrammarRules, IdentifiersNamesAndKinds) {
  EXPECT_EQ(kRuleCount, 148u);
  EXPECT_EQ(static_cast<int>(Rule::EOI), 0);
  EXPECT_EQ(static_cast<int>(Rule::query), 3);
  EXPECT_EQ(static_cast<int>(Rule::variable), 147);
  EXPECT_EQ(rule_name(Rule::null_), "null");
  EXPECT_EQ(rule_name(Rule::float_), "float");
  EXPECT_EQ(rule_name(Rule::map_expr_entry), "map_expr_entry");

  const std::set<int> silent = {1, 2, 9, 47, 58, 131};
  const std::set<int> atomic = {12, 31, 38, 77, 81, 88, 107, 109, 114, 122, 127, 128, 129, 130, 133, 137, 138, 139, 140, 147};
  std::set<std::string_view> names;
  for (int i = 0; i < static_cast<int>(kRuleCount); ++i) {
    const auto r = static_cast<Rule>(i);
    names.insert(rule_name(r));
    const RuleKind want = silent.count(i) ? RuleKind::Silent : atomic.count(i) ? RuleKind::Atomic : RuleKind::Normal;
    EXPECT_EQ(rule_kind(r), want) << rule_name(r);
  }
  EXPECT_EQ(names.size(), kRuleCount);
}

// Layout: white space and both comment forms between any two tokens.
TEST(GrammarLayout, WhiteSpaceAndComments) {
  const std::string_view plain =
      "(query (statement (match_stmt (match_clause (pattern (named_path (path (node variable\"n\"))))) "
      "(return_clause (return_items (return_item (expression (term (primary variable\"n\")))))))) EOI)";
  for (std::string_view text : {
           "MATCH (n) RETURN n",
           "  MATCH (n) RETURN n  ",
           "\n\tMATCH\r\n(n)\nRETURN\tn\n",
           "/* note */ MATCH (n) RETURN n // end",
           "MATCH/*a*/(/*b*/n/*c*/)/*d*/RETURN/*e*/n",
           "MATCH (n) // one\n// two\nRETURN n",
           "/* spans\nseveral\nlines */ MATCH (n) RETURN n",
           "/* a /* b */ MATCH (n) RETURN n",
           "match (n) return n",
           "MaTcH (n) ReTuRn n",
           "match (n) return n;",
           "MATCH (n) RETURN n /* c */ ; // end",
       }) {
    auto r = CypherParser::parse(Rule::query, text);
    ASSERT_TRUE(r.has_value()) << text << "\n" << r.error().to_string();
    // Spans differ with the layout; the shape does not.
    std::string shape = parse_sexpr(Rule::query, text);
    EXPECT_EQ(shape.substr(0, 20), std::string(plain.substr(0, 20))) << text;
  }
  EXPECT_EQ(parse_sexpr(Rule::query, "MATCH (n) RETURN n"), plain);
}

TEST(GrammarLayout, TextsThatAreNotLayout) {
  for (std::string_view text : {
           "",
           "   ",
           "/* only a comment */",
           "// only a comment",
           "/* a /* b */ c */ RETURN 1",  // block comments do not nest
           "/* unterminated RETURN 1",
           "-- note\nRETURN 1",  // no such comment form
           "RETURN 1;;",
           "RETURN 1; RETURN 2",
       }) {
    EXPECT_FALSE(CypherParser::parse(Rule::query, text).has_value()) << text;
  }
}

TEST(GrammarLayout, CommentInsideStringIsText) {
  EXPECT_EQ(focus_sexpr(Rule::query, "RETURN 'a//b', \"/*x*/\"", Rule::return_items),
            "(return_items (return_item (expression (term (primary (value string\"'a//b'\"))))) "
            "(return_item (expression (term (primary (value string\"\\\"/*x*/\\\"\"))))))");
}

TEST(GrammarLayout, LineCommentRunsToTheEndOfText) {
  EXPECT_TRUE(CypherParser::parse(Rule::query, "RETURN 1 // no line feed after this").has_value());
  EXPECT_TRUE(CypherParser::parse(Rule::query, "RETURN 1 //\r\n").has_value());
  // Everything between a and b is skipped.
  EXPECT_EQ(focus_sexpr(Rule::query, "RETURN a /* one */ // two\n+ b", Rule::expression),
            "(expression (term (primary variable\"a\")) add_sub_op\"+\" (term (primary variable\"b\")))");
}

// Every node's span, its EOI, and where layout belongs.
TEST(GrammarNodes, SpansAndEndOfInput) {
  const std::string_view text = "  RETURN 1  ";
  auto r = CypherParser::parse(Rule::query, text);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  const ParseNode& q = r->front();
  EXPECT_EQ(q.rule, Rule::query);
  EXPECT_EQ(q.start, 0u);  // a start rule's node includes leading layout
  EXPECT_EQ(q.end, text.size());
  ASSERT_EQ(q.children.size(), 2u);
  EXPECT_EQ(q.children[0].rule, Rule::statement);
  EXPECT_EQ(q.children[0].start, 2u);  // after the layout in front of it
  const ParseNode& eoi = q.children.back();
  EXPECT_EQ(eoi.rule, Rule::EOI);
  EXPECT_EQ(eoi.start, text.size());
  EXPECT_EQ(eoi.end, text.size());
  EXPECT_TRUE(eoi.children.empty());
}

// A body that ends with an optional part or a repetition that matched
// nothing keeps the layout skipped before it.
TEST(GrammarNodes, TrailingLayoutInSpans) {
  const Case cases[] = {
      {Rule::query, "RETURN a + b AS x", "a + b "},
      {Rule::query, "RETURN x IS NULL AS y", "x IS NULL "},
      {Rule::query, "RETURN a = b IS NULL AS y", "a = b IS NULL"},
      {Rule::query, "RETURN a /* c */ AS y", "a /* c */ "},
  };
  for (const Case& c : cases) EXPECT_EQ(focus_text(c.start, c.text, Rule::expression), c.expected) << c.text;
  EXPECT_EQ(focus_text(Rule::query, "RETURN 1 UNION RETURN 2", Rule::union_clause), "UNION ");
  EXPECT_EQ(focus_text(Rule::query, "RETURN 1 UNION /* all */ RETURN 2", Rule::union_clause), "UNION /* all */ ");
  EXPECT_EQ(focus_text(Rule::query, "RETURN 1 UNION ALL RETURN 2", Rule::union_clause), "UNION ALL");
  EXPECT_EQ(focus_text(Rule::query, "MATCH (a)-[*2.. ]-(b) RETURN a", Rule::range_pattern), "2.. ");
  // e+ is e ~ e*: a single repetition keeps the layout after it.
  EXPECT_EQ(focus_text(Rule::query, "MATCH (n) SET n:A RETURN n", Rule::set_label_item), "n:A ");
  EXPECT_EQ(focus_text(Rule::query, "MATCH (n:A ) RETURN n", Rule::labels), ":A ");
  EXPECT_EQ(focus_text(Rule::query, "MATCH (n:A:B ) RETURN n", Rule::labels), ":A:B");
}

// Any rule can start a parse; the start rule alone decides whether the
// whole text must be consumed.
TEST(GrammarEntry, AnyRuleStarts) {
  const Case cases[] = {
      {Rule::variable, "abc def", "variable\"abc\" ~\" def\""},
      {Rule::variable, "_", "variable\"_\""},
      {Rule::variable, "a1_B2", "variable\"a1_B2\""},
      {Rule::variable, "match", "variable\"match\""},
      {Rule::variable, "1a", "ERR expected variable"},
      {Rule::variable, "abé", "variable\"ab\" ~\"é\""},
      {Rule::variable, "é", "ERR expected variable"},
      {Rule::variable, "`name`", "ERR expected variable"},
      {Rule::binary_op, "+ x", "add_sub_op\"+\" ~\" x\""},
      {Rule::EOI, "", "EOI"},
      {Rule::EOI, "x", "ERR expected EOI"},
      {Rule::expression, "a + b", "(expression (term (primary variable\"a\")) add_sub_op\"+\" (term (primary variable\"b\")))"},
      {Rule::label, "Person", "label\"Person\""},
      {Rule::query, "RETURN 1", "(query (statement (return_stmt (return_clause (return_items (return_item (expression (term (primary (value integer\"1\"))))))))) EOI)"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_sexpr(c.start, c.text), c.expected) << c.text;

  // Silent start rules leave no nodes.
  auto ws = CypherParser::parse(Rule::WHITESPACE, " ");
  ASSERT_TRUE(ws.has_value());
  EXPECT_TRUE(ws->empty());
  EXPECT_TRUE(CypherParser::parse(Rule::COMMENT, "/* x */").has_value());
  EXPECT_FALSE(CypherParser::parse(Rule::COMMENT, "/* x").has_value());
  EXPECT_FALSE(CypherParser::parse(Rule::WHITESPACE, "x").has_value());
}

TEST(GrammarEntry, ControlCharactersAndUnicodeEndInTreeOrError) {
  for (std::string_view text : {
           std::string_view("RETURN '\0'", 10),
           std::string_view("\x01\x02\x03", 3),
           std::string_view("RETURN 'h\xC3\xA9llo', '\xF0\x9F\x98\x80'"),
           std::string_view("\xFF\xFE RETURN 1"),
           std::string_view("RETURN '\xE2\x82'"),  // cut multi-byte character
           std::string_view("RETURN \xC3"),
       }) {
    auto r = CypherParser::parse(Rule::query, text);
    if (!r) {
      EXPECT_FALSE(r.error().to_string().empty());
    }
  }
  EXPECT_TRUE(CypherParser::parse(Rule::query, "RETURN 'h\xC3\xA9llo'").has_value());
}

// Calls on several threads at once do not affect one another.
TEST(GrammarEntry, ConcurrentCallsAreIndependent) {
  const std::vector<std::string> texts = {
      "MATCH (a)-[:R*1..2]->(b) WHERE a.x IN [1, 2] RETURN b ORDER BY b.y LIMIT 3",
      "RETURN a[b[c[1..2]]], {k: [x IN l | x]}",
      "MATCH (n) RETURN n +",
      std::string(300, '(') + "1",
      "CREATE (n {a: 1}) SET n.b = 2",
  };
  std::vector<std::string> want;
  for (const std::string& t : texts) {
    auto r = CypherParser::parse(Rule::query, t);
    want.push_back(r ? testing::sexpr(*r, t) : r.error().to_string());
  }
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int round = 0; round < 50; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          const std::string& t = texts[(i + static_cast<std::size_t>(k)) % texts.size()];
          auto r = CypherParser::parse(Rule::query, t);
          const std::string got = r ? testing::sexpr(*r, t) : r.error().to_string();
          if (got != want[(i + static_cast<std::size_t>(k)) % texts.size()]) ++mismatches[static_cast<std::size_t>(k)];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

// Keywords: any letter case, and (apart from the word operators and the
// four keywords that must end as words) no test that the word ends.
TEST(GrammarKeywords, CaseAndWordEnds) {
  const Case cases[] = {
      {Rule::query, "MATCH(n)RETURN n", "ok"},
      {Rule::query, "OPTIONALMATCH (a) RETURN a", "ok"},
      {Rule::query, "MATCH (n) RETURN n ORDERBY n.x", "ok"},
      {Rule::query, "RETURN 1 AS x UNIONALL RETURN 2 AS x", "ok"},
      {Rule::query, "UNWIND[1, 2] AS x RETURN x", "ok"},
      {Rule::query, "MATCH (n) SETn.x = 1", "ok"},
      {Rule::query, "MATCH (n) DETACHDELETE n", "ok"},
      {Rule::query, "explain MATCH (n) RETURN n", "ok"},
  };
  for (const Case& c : cases) {
    auto r = CypherParser::parse(c.start, c.text);
    EXPECT_EQ(r.has_value() ? "ok" : r.error().message(), c.expected) << c.text;
  }
  EXPECT_EQ(focus_sexpr(Rule::query, "RETURN n ASx", Rule::return_item),
            "(return_item (expression (term (primary variable\"n\"))) variable\"x\")");
  EXPECT_EQ(focus_sexpr(Rule::query, "MATCH (n) SETTING.x = 1", Rule::set_item),
            "(set_item (property_access variable\"TING\" property_key\"x\") (expression (term (primary (value integer\"1\")))))");
}

}  // namespace
}  // namespace tavrisk::query::parser

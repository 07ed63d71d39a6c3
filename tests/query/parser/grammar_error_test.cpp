// The grammar error: where it is reported, which rules it names, and its
// six-line text.
#include <gtest/gtest.h>

#include <string>

#include "grammar_test_support.h"

namespace tavrisk::query::parser {
namespace {

std::string error_text(Rule start, std::string_view text) {
  auto r = CypherParser::parse(start, text);
  return r ? "PARSED" : r.error().to_string();
}

struct ErrorCase {
  Rule start;
  std::string_view text;
  std::string_view error;
};

TEST(GrammarError, SixLineTexts) {
  const ErrorCase cases[] = {
      // The start rule's own failure replaces the two rules recorded at 0.
      {Rule::query, "", " --> 1:1\n  |\n1 | \n  | ^---\n  |\n  = expected query"},
      {Rule::query, "   ", " --> 1:4\n  |\n1 |    \n  |    ^---\n  |\n  = expected explain_clause or statement"},
      {Rule::query, "OPTIONAL (a) RETURN a",
       " --> 1:1\n  |\n1 | OPTIONAL (a) RETURN a\n  | ^---\n  |\n  = expected query"},
      {Rule::query, "RETURN 1 + +", " --> 1:12\n  |\n1 | RETURN 1 + +\n  |            ^---\n  |\n  = expected term or not_op"},
      // Columns count characters: the accented letter is two bytes.
      {Rule::query, "RETURN 'é' x",
       " --> 1:12\n  |\n1 | RETURN 'é' x\n  |            ^---\n  |\n  = expected EOI, union_clause, order_by_clause, "
       "skip_clause, limit_clause, label_check, index_op, member_op, pow_op, mul_div_mod_op, add_sub_op, "
       "comparison_op, in_op, and_op, or_op, or xor_op"},
      // A tab before the column stays a tab in the underline.
      {Rule::query, "\tRETURN 1 + +",
       " --> 1:13\n  |\n1 | \tRETURN 1 + +\n  | \t           ^---\n  |\n  = expected term or not_op"},
      // Line breaks are removed from a line the error is not on...
      {Rule::query, "RETURN 1 + +\r\nRETURN 2",
       " --> 1:12\n  |\n1 | RETURN 1 + +\n  |            ^---\n  |\n  = expected term or not_op"},
      {Rule::query, "MATCH (n)\r\nRETURN n +\n",
       " --> 3:1\n  |\n3 | \n  | ^---\n  |\n  = expected term or not_op"},
      // ...and shown as symbols when it sits on one.
      {Rule::variable, "\n", " --> 1:1\n  |\n1 | \u240A\n  | ^---\n  |\n  = expected variable"},
      {Rule::variable, "\r\nx", " --> 1:1\n  |\n1 | \u240D\u240A\n  | ^---\n  |\n  = expected variable"},
      // A lone carriage return does not end a line.
      {Rule::query, "RETURN 1\r+ +", " --> 1:12\n  |\n1 | RETURN 1+ +\n  |            ^---\n  |\n  = expected term or not_op"},
      // A negative lookahead that matched: "unexpected ...; expected ...".
      {Rule::properties, "{a: 1 !}",
       " --> 1:7\n  |\n1 | {a: 1 !}\n  |       ^---\n  |\n  = unexpected expression_continues; expected label_check, "
       "index_op, member_op, pow_op, mul_div_mod_op, add_sub_op, comparison_op, in_op, and_op, or_op, or xor_op"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(error_text(c.start, c.text), c.error) << c.text;
}

TEST(GrammarError, LineNumbersWidenTheMargin) {
  std::string text;
  for (int i = 0; i < 9; ++i) text += "// line\n";
  text += "RETURN 1 + +";
  EXPECT_EQ(error_text(Rule::query, text),
            "  --> 10:12\n   |\n10 | RETURN 1 + +\n   |            ^---\n   |\n   = expected term or not_op");
  std::string far;
  for (int i = 0; i < 120; ++i) far += "\n";
  far += "RETURN )";
  auto r = CypherParser::parse(Rule::query, far);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().line(), 121u);
  EXPECT_EQ(r.error().column(), 8u);
  EXPECT_EQ(r.error().to_string().substr(0, 14), "   --> 121:8\n ");
}

TEST(GrammarError, Fields) {
  auto r = CypherParser::parse(Rule::query, "MATCH (n)\nRETURN n +");
  ASSERT_FALSE(r.has_value());
  const GrammarError& e = r.error();
  EXPECT_EQ(e.kind(), GrammarError::Kind::Syntax);
  EXPECT_EQ(e.position(), 20u);
  EXPECT_EQ(e.line(), 2u);
  EXPECT_EQ(e.column(), 11u);
  EXPECT_EQ(e.source_line(), "RETURN n +");
  EXPECT_EQ(e.expected(), (std::vector<Rule>{Rule::term, Rule::not_op}));
  EXPECT_TRUE(e.unexpected().empty());
  EXPECT_EQ(e.message(), "expected term or not_op");
}

// The message forms and list joining, on errors built directly.
TEST(GrammarError, MessageForms) {
  struct MessageCase {
    std::vector<Rule> expected;
    std::vector<Rule> unexpected;
    std::string_view message;
  };
  const MessageCase cases[] = {
      {{Rule::query}, {}, "expected query"},
      {{Rule::statement, Rule::explain_clause}, {}, "expected explain_clause or statement"},
      {{Rule::variable, Rule::label, Rule::EOI}, {}, "expected EOI, label, or variable"},
      {{Rule::label, Rule::label, Rule::variable, Rule::label}, {}, "expected label or variable"},
      {{}, {Rule::expression_continues}, "unexpected expression_continues"},
      {{}, {Rule::in_op, Rule::and_op}, "unexpected in_op or and_op"},
      {{Rule::term}, {Rule::expression_continues, Rule::expression_continues}, "unexpected expression_continues; expected term"},
      {{}, {}, "unknown parsing error"},
  };
  for (const MessageCase& c : cases) {
    GrammarError e = GrammarError::syntax("x", 0, c.expected, c.unexpected);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.to_string(), " --> 1:1\n  |\n1 | x\n  | ^---\n  |\n  = " + std::string(c.message));
  }
  // A start rule that names no rule fails without recording anything.
  auto r = CypherParser::parse(static_cast<Rule>(200), "RETURN 1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "unknown parsing error");
}

TEST(GrammarError, ColumnsAndLinesOnBuiltErrors) {
  // An accented letter (two bytes), a blank and x: x is at column 3.
  GrammarError e = GrammarError::syntax("\xC3\xA9 x", 3, {Rule::variable}, {});
  EXPECT_EQ(e.line(), 1u);
  EXPECT_EQ(e.column(), 3u);
  EXPECT_EQ(e.to_string(), " --> 1:3\n  |\n1 | \xC3\xA9 x\n  |   ^---\n  |\n  = expected variable");
  // CR LF counts as one break, a lone CR as none.
  EXPECT_EQ(GrammarError::syntax("a\r\nb", 3, {}, {}).line(), 2u);
  EXPECT_EQ(GrammarError::syntax("a\rb", 2, {}, {}).line(), 1u);
  EXPECT_EQ(GrammarError::syntax("a\rb", 2, {}, {}).column(), 3u);
  EXPECT_EQ(GrammarError::syntax("a\n\nb", 3, {}, {}).line(), 3u);
  // The error at the end of a text that ends with a line feed.
  GrammarError end = GrammarError::syntax("ab\n", 3, {Rule::EOI}, {});
  EXPECT_EQ(end.line(), 2u);
  EXPECT_EQ(end.column(), 1u);
  EXPECT_EQ(end.source_line(), "");
}

TEST(GrammarError, LimitTexts) {
  EXPECT_EQ(GrammarError::too_deep("x", 0).to_string(), "query is nested too deeply (limit 200)");
  EXPECT_EQ(GrammarError::too_complex("x", 0).to_string(), "query is too large or complex to parse");
  EXPECT_EQ(GrammarError::too_deep("x", 0).kind(), GrammarError::Kind::TooDeep);
}

}  // namespace
}  // namespace tavrisk::query::parser

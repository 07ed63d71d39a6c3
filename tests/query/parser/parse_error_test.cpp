/*
 * Pins how a ParseError prints and what it carries: semantic and unsupported errors are built from
 * plain text and have no source, while a syntax error takes over the grammar's own error and hands
 * it out through source().
 */
#include <gtest/gtest.h>

#include "query/parser/grammar.h"
#include "query/parser/parse_error.h"

namespace tavrisk::query {
namespace {

TEST(ParseErrorTest, DisplayAndDebugTexts) {
  const std::tuple<ParseError, std::string, std::string> cases[] = {
      {ParseError::semantic("Missing label"), "Semantic error: Missing label", R"(SemanticError("Missing label"))"},
      {ParseError::semantic(""), "Semantic error: ", R"(SemanticError(""))"},
      {ParseError::semantic("two\nlines"), "Semantic error: two\nlines", R"(SemanticError("two\nlines"))"},
      {ParseError::unsupported("x"), "Unsupported feature: x", R"(UnsupportedFeature("x"))"},
  };
  for (const auto& [err, display, debug] : cases) {
    EXPECT_EQ(err.to_string(), display);
    // The debug text is quoted and escaped: a newline in the message shows as a backslash and an
    // n, while the display text keeps the real newline.
    EXPECT_EQ(err.debug(), debug);
    EXPECT_EQ(err.source(), nullptr);
  }
}

TEST(ParseErrorTest, SyntaxErrorKeepsTheGrammarErrorAsSource) {
  auto tree = parser::CypherParser::parse(parser::Rule::query, "MATCH (n RETURN n");
  ASSERT_FALSE(tree.has_value());
  // Taken before the move below, after which the tree's error can't be relied on to hold its text.
  const std::string grammar_text = tree.error().to_string();
  const ParseError err = ParseError::syntax(std::move(tree.error()));
  EXPECT_EQ(err.kind(), ParseError::Kind::SyntaxError);
  EXPECT_EQ(err.to_string(), "Parse error: " + grammar_text);
  ASSERT_NE(err.source(), nullptr);
  EXPECT_EQ(err.source()->to_string(), grammar_text);
  const ParseError copy = err;  // outlives the text and the tree
  EXPECT_EQ(copy.source()->to_string(), grammar_text);
}

}  // namespace
}  // namespace tavrisk::query

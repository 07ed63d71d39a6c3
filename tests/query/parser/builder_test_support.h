// Test helpers for the AST builders: parse a text from a start rule, hand the
// node to a builder and render the outcome as one string, so builder tests
// read as tables of (text, expected text).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "query/parser/builder.h"
#include "query/parser/grammar.h"

namespace tavrisk::query::parser::testing {

// The tree of `text` parsed from `start`; fails the test unless the rule
// matched the whole text (trailing layout aside).
inline std::vector<ParseNode> parse_whole(Rule start, std::string_view text) {
  auto tree = CypherParser::parse(start, text);
  if (!tree) {
    ADD_FAILURE() << "grammar rejected `" << text << "` as " << rule_name(start) << ":\n"
                  << tree.error().to_string();
    return {};
  }
  if (tree->size() != 1) {
    ADD_FAILURE() << "expected one node for `" << text << "`";
    return {};
  }
  std::string_view rest = text.substr((*tree)[0].end);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n')) rest.remove_prefix(1);
  if (!rest.empty()) ADD_FAILURE() << "`" << text << "` parsed only up to `" << rest << "`";
  return std::move(*tree);
}

// "ERR " and the display text of the error, or `render(value)`.
template <class T, class Render>
std::string outcome(const Built<T>& built, Render&& render) {
  if (!built) return "ERR " + built.error().to_string();
  return render(*built);
}

// Builds the node that `start` makes of `text` with `build` and renders it.
template <class Build, class Render>
std::string build_text(Rule start, std::string_view text, Build&& build, Render&& render) {
  const std::vector<ParseNode> tree = parse_whole(start, text);
  if (tree.empty()) return "<no parse>";
  auto built = build(tree[0], text);
  if constexpr (requires { built.error(); }) {
    return outcome(built, render);
  } else {
    return render(built);  // a builder that cannot fail
  }
}

// The debug text of an expression, or the error.
inline std::string expr(std::string_view text) {
  return build_text(Rule::expression, text, parse_expression, [](const Expression& e) { return debug_text(e); });
}

// The built expression itself (a default null literal on failure, with the
// test failed).
inline Expression expr_ast(std::string_view text) {
  const std::vector<ParseNode> tree = parse_whole(Rule::expression, text);
  if (tree.empty()) return Expression();
  auto e = parse_expression(tree[0], text);
  if (!e) {
    ADD_FAILURE() << "`" << text << "`: " << e.error().to_string();
    return Expression();
  }
  return std::move(*e);
}

}  // namespace tavrisk::query::parser::testing

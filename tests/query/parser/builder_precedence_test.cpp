/*
 * Exercises fold_operators, which turns a flat list of operands and operators into a nested result
 * by binding power, and operator_info, which supplies those powers. No grammar runs here: tokens()
 * makes the nodes by hand from a word list, and fold() passes them on with handlers that build
 * strings, so the grouping shows up as parentheses. The tests cover the grouping, the order of
 * handler calls, very long inputs and the power table itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/parser/precedence.h"

namespace tavrisk::query::parser {
namespace {

// Builds a flat child list from tokens: "NOT", "AND", "OR", "XOR", "IN", "=",
// "+", "*", "^" become operator nodes, anything else a term whose text is the
// token. Handlers render the fold as a parenthesised string and log the
// order of their calls.
struct Tokens {
  // Nodes refer to this text by offset, so it has to be kept together with them and passed to
  // every text() call.
  std::string src;
  std::vector<ParseNode> nodes;
};

Tokens tokens(const std::vector<std::string>& words) {
  Tokens t;
  for (const std::string& w : words) {
    Rule r = Rule::term;
    if (w == "NOT") r = Rule::not_op;
    if (w == "AND") r = Rule::and_op;
    if (w == "OR") r = Rule::or_op;
    if (w == "XOR") r = Rule::xor_op;
    if (w == "IN") r = Rule::in_op;
    if (w == "=") r = Rule::comparison_op;
    if (w == "+") r = Rule::add_sub_op;
    if (w == "*") r = Rule::mul_div_mod_op;
    if (w == "^") r = Rule::pow_op;
    const auto start = static_cast<std::uint32_t>(t.src.size());
    t.src += w;
    // The end is read after the word is appended but before the blank, so the blank belongs to no
    // node. For {"a", "AND"} the spans are 0 to 1 and 2 to 5.
    t.nodes.push_back(ParseNode{r, start, static_cast<std::uint32_t>(t.src.size()), {}});
    t.src += ' ';
  }
  return t;
}

std::string fold(const std::vector<std::string>& words, std::vector<std::string>* calls = nullptr) {
  const Tokens t = tokens(words);
  // Returns the string it records, so each logged entry is exactly the value handed to the
  // enclosing operator. The malformed handler bypasses it.
  auto log = [&](std::string s) {
    if (calls) calls->push_back(s);
    return s;
  };
  return fold_operators<std::string>(
      t.nodes, [&](const ParseNode& n) { return log(std::string(n.text(t.src))); },
      [&](const ParseNode& op, std::string e) { return log("(" + std::string(op.text(t.src)) + " " + e + ")"); },
      [&](std::string l, const ParseNode& op, std::string r) {
        return log("(" + l + " " + std::string(op.text(t.src)) + " " + r + ")");
      },
      [] { return std::string("MALFORMED"); });
}

TEST(PrecedenceFold, Table) {
  // NOT binds tighter than AND but looser than `=`, and its operand takes in everything that binds
  // tighter than NOT, even when NOT follows a tighter operator. So `a * NOT b + c` puts the sum
  // inside the NOT, while in `x = NOT y AND z` the AND ends it. Empty input, two adjacent operands
  // and a missing operand on either side all reach the malformed handler.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"a"}, "a"},
      {{"a", "OR", "b", "XOR", "c", "AND", "d"}, "(a OR (b XOR (c AND d)))"},
      {{"NOT", "a", "=", "b"}, "(NOT (a = b))"},
      {{"NOT", "a", "AND", "b"}, "((NOT a) AND b)"},
      {{"NOT", "NOT", "a"}, "(NOT (NOT a))"},
      {{"a", "IN", "l", "=", "t"}, "((a IN l) = t)"},
      {{"x", "=", "NOT", "y", "=", "z"}, "(x = (NOT (y = z)))"},
      {{"x", "=", "NOT", "y", "AND", "z"}, "((x = (NOT y)) AND z)"},
      {{"a", "+", "b", "+", "c"}, "((a + b) + c)"},
      {{"a", "+", "b", "*", "c"}, "(a + (b * c))"},
      {{"2", "^", "3", "^", "2"}, "(2 ^ (3 ^ 2))"},
      {{"a", "*", "NOT", "b", "+", "c"}, "(a * (NOT (b + c)))"},
      {{"a", "OR", "NOT", "b", "AND", "c", "OR", "d"}, "((a OR ((NOT b) AND c)) OR d)"},
      {{}, "MALFORMED"},
      {{"a", "b"}, "MALFORMED"},
      {{"a", "AND"}, "MALFORMED"},
      {{"AND", "a"}, "MALFORMED"},
      {{"NOT"}, "MALFORMED"},
  };
  for (const auto& [words, expected] : cases) {
    EXPECT_EQ(fold(words), expected) << ::testing::PrintToString(words);
  }
}

TEST(PrecedenceFold, HandlersRunInTextOrder) {
  // A handler runs as soon as its operands are complete: `a AND b` is combined before `c` is
  // visited, because OR binds looser. With `^` all three operands come first, since the right-hand
  // pair must be combined before the left.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"NOT", "NOT", "a"}, {"a", "(NOT a)", "(NOT (NOT a))"}},
      {{"a", "AND", "b", "OR", "c"}, {"a", "b", "(a AND b)", "c", "((a AND b) OR c)"}},
      {{"a", "^", "b", "^", "c"}, {"a", "b", "c", "(b ^ c)", "(a ^ (b ^ c))"}},
  };
  for (const auto& [words, expected] : cases) {
    std::vector<std::string> calls;
    fold(words, &calls);
    EXPECT_EQ(calls, expected);
  }
}

TEST(PrecedenceFold, LongRunsStayOffTheStack) {
  // A right-associative run and a run of prefixes, each far longer than any
  // recursion could take.
  std::vector<std::string> pow_run{"x"};
  std::vector<std::string> not_run;
  for (int i = 0; i < 50'000; ++i) {
    pow_run.push_back("^");
    pow_run.push_back("x");
    not_run.push_back("NOT");
  }
  not_run.push_back("x");
  const Tokens p = tokens(pow_run);
  const Tokens n = tokens(not_run);
  // Counts one for each operand and operator, so the result equals the node count only if each
  // node is folded exactly once. Strings would be copied again at every nesting level. The power
  // run has 50,001 operands and 50,000 operators, hence 100,001.
  auto count = [](const Tokens& t) {
    return fold_operators<std::size_t>(
        t.nodes, [](const ParseNode&) { return std::size_t{1}; },
        [](const ParseNode&, std::size_t e) { return e + 1; },
        [](std::size_t l, const ParseNode&, std::size_t r) { return l + r + 1; }, [] { return std::size_t{0}; });
  };
  EXPECT_EQ(count(p), 100'001u);
  EXPECT_EQ(count(n), 50'001u);
}

TEST(PrecedenceFold, BindingPowers) {
  EXPECT_EQ(operator_info(Rule::or_op)->power, 20u);
  EXPECT_EQ(operator_info(Rule::pow_op)->power, 90u);
  // Makes `2 ^ 3 ^ 2` group as 2 ^ (3 ^ 2), which is 512, where left grouping would give 64.
  EXPECT_TRUE(operator_info(Rule::pow_op)->right_assoc);
  EXPECT_TRUE(operator_info(Rule::not_op)->prefix);
  // Equal powers make a mixed run group from the left, as in `(a IN l) = t` above.
  EXPECT_EQ(operator_info(Rule::in_op)->power, operator_info(Rule::comparison_op)->power);
  EXPECT_FALSE(operator_info(Rule::term).has_value());
  EXPECT_FALSE(operator_info(Rule::unary_op).has_value());  // unary minus belongs to the operand
}

}  // namespace
}  // namespace tavrisk::query::parser

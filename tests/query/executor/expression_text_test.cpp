/*
 * Checks format_expression, which turns an expression tree into text, and predicate_cost, which
 * rates a filter expression with a number. The text test is a table: each case pairs a tree built
 * by the fixture's helpers with the exact text expected, and one loop at the end compares them.
 * The cost test asserts totals over small trees, so a changed weight shows up as a changed sum.
 */
#include <gtest/gtest.h>

#include "eval_fixture.h"
#include "query/executor/eval/expression_text.h"

namespace tavrisk::executor {
namespace {

using namespace testing_eval;
using query::UnaryOp;

TEST(ExpressionTextTest, Formats) {
  const Expression a = var("a"), b = var("b"), c = var("c");
  struct Case {
    Expression expr;
    std::string text;
  };
  std::vector<Case> cases;
  auto add = [&](Expression e, std::string t) { cases.push_back({std::move(e), std::move(t)}); };
  add(bin(prop("n", "age"), BinaryOp::Gt, lit_int(30)), "n.age > Integer(30)");
  add(bin(prop("n", "name"), BinaryOp::StartsWith, lit_str("A")), "n.name STARTS WITH String(\"A\")");
  add(bin(a, BinaryOp::And, bin(b, BinaryOp::Or, c)), "a AND (b OR c)");
  add(bin(bin(a, BinaryOp::And, b), BinaryOp::Or, c), "a AND b OR c");
  // Subtraction groups to the left, so a right operand of the same precedence keeps its
  // parentheses: a - (b - c) and a - b - c are different values, while the left-nested tree needs
  // none.
  add(bin(a, BinaryOp::Sub, bin(b, BinaryOp::Sub, c)), "a - (b - c)");
  add(bin(bin(a, BinaryOp::Sub, b), BinaryOp::Sub, c), "a - b - c");
  // Power groups to the right, the mirror of subtraction: here the left-nested tree is the one
  // that needs parentheses.
  add(bin(lit_int(2), BinaryOp::Pow, bin(lit_int(3), BinaryOp::Pow, lit_int(4))), "Integer(2) ^ Integer(3) ^ Integer(4)");
  add(bin(bin(lit_int(2), BinaryOp::Pow, lit_int(3)), BinaryOp::Pow, lit_int(4)), "(Integer(2) ^ Integer(3)) ^ Integer(4)");
  add(bin(bin(a, BinaryOp::Add, b), BinaryOp::Mul, c), "(a + b) * c");
  add(un(UnaryOp::Not, bin(a, BinaryOp::Eq, b)), "NOT (a = b)");
  add(un(UnaryOp::Minus, var("x")), "- x");
  add(un(UnaryOp::IsNull, var("x")), "x IS NULL");
  add(un(UnaryOp::IsNotNull, bin(a, BinaryOp::Add, b)), "(a + b) IS NOT NULL");
  add(Expression::function("count", {var("x")}, true), "count(DISTINCT x)");
  add(Expression::function("f", {a, lit_int(1)}), "f(a, Integer(1))");
  add(Expression(Expression::PathVariable{"p"}), "path(p)");
  add(Expression::parameter("q"), "$q");
  add(Expression(Expression::Case{}), "...");
  add(list({a}), "...");
  add(index(a, lit_int(0)), "...");
  for (const Case& c : cases) EXPECT_EQ(format_expression(c.expr), c.text);
}

TEST(ExpressionTextTest, PredicateCost) {
  EXPECT_EQ(predicate_cost(bin(prop("n", "name"), BinaryOp::StartsWith, lit_str("A"))), 5u);
  // Each side costs 2, a property read at 1, a literal at 0 and the comparison at 1; AND adds 1,
  // so 2 + 2 + 1 = 5.
  EXPECT_EQ(predicate_cost(bin(bin(prop("n", "a"), BinaryOp::Eq, lit_int(1)), BinaryOp::And,
                               bin(prop("n", "b"), BinaryOp::Eq, lit_int(2)))),
            5u);
  EXPECT_EQ(predicate_cost(bin(prop("n", "a"), BinaryOp::Lt, prop("m", "b"))), 3u);
  EXPECT_EQ(predicate_cost(Expression(Expression::ExistsSubquery{})), 50u);
  Expression::PredicateFunction all;
  all.name = "all";
  all.variable = "x";
  all.list_expr = prop("n", "list");
  all.predicate = bin(var("x"), BinaryOp::Gt, lit_int(0));
  EXPECT_EQ(predicate_cost(Expression(all)), 21u + 1u);
  EXPECT_EQ(predicate_cost(Expression::function("f", {prop("n", "a")})), 9u);
  EXPECT_EQ(predicate_cost(un(UnaryOp::Not, var("x"))), 1u);
  EXPECT_EQ(predicate_cost(slice(var("l"), std::nullopt, lit_int(1))), 2u);
  EXPECT_EQ(predicate_cost(list({prop("n", "a"), lit_int(1)})), 2u);
  Expression::Case c;
  c.when_clauses.emplace_back(prop("n", "a"), lit_int(1));
  c.else_result = prop("n", "b");
  EXPECT_EQ(predicate_cost(Expression(c)), 3u);
}

}  // namespace
}  // namespace tavrisk::executor

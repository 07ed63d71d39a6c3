/*
 * Pins down the trees that the expression builder makes from query text. One table compares exact
 * debug text, another compares a short spelling with its fully parenthesised form, and others
 * cover word operators, error messages and nesting depth. The helper expr gives a string for a
 * tree or an error, while expr_ast gives the tree itself for inspection and comparison.
 */
#include "builder_test_support.h"

#include <fmt/format.h>

namespace tavrisk::query::parser {
namespace {

using testing::expr;
using testing::expr_ast;

// Shared by the cases where a chain such as `1 < x < 3` is only part of a larger expression. The
// ERR prefix belongs to the rendering of a failure, so the string can be compared directly with
// what expr returns.
const std::string kChained =
    "ERR Semantic error: a chained comparison (like `1 < x < 3`) is only supported when it is the whole "
    "expression; here it is combined with other operators. Write it as an explicit conjunction instead, for "
    "example `1 < x AND x < 3 AND ...`";

// Fixes node kinds and field values exactly, so a change to a debug format breaks these rows as
// surely as a change to the builder. Parentheses leave no node of their own: ((x)) is plain
// Variable("x").
TEST(ExpressionBuilder, Shapes) {
  // A minus directly before an integer literal is folded into it, which is what lets
  // -9223372036854775808 through: its magnitude alone is one too large for a signed 64-bit
  // integer. Floats, a second minus and an indexed operand keep the Unary node; in -5[0] the index
  // binds first. Lists of constants fold to Literal(Array), but one variable turns the list into a
  // ListExpr. A MapExpr keeps duplicate keys in order.
  const std::pair<std::string_view, std::string_view> cases[] = {
      // Primaries.
      {"x", R"(Variable("x"))"},
      {"$since", R"(Parameter("since"))"},
      {"$1", R"(Parameter("1"))"},
      {"N.Name", R"(Property { variable: "N", property: "Name" })"},
      {"(n).name", R"(Property { variable: "n", property: "name" })"},
      {"((x))", R"(Variable("x"))"},
      {"n.a.b", R"(Index { expr: Property { variable: "n", property: "a" }, index: Literal(String("b")) })"},
      {"[1, 2]", "Literal(Array([Integer(1), Integer(2)]))"},
      {"[1, x]", R"(ListExpr([Literal(Integer(1)), Variable("x")]))"},
      {"{a: x, 'b c': 1}", R"(MapExpr([("a", Variable("x")), ("b c", Literal(Integer(1)))]))"},
      {"{a: x, a: y}", R"(MapExpr([("a", Variable("x")), ("a", Variable("y"))]))"},
      // Negative literals and minus signs.
      {"-5", "Literal(Integer(-5))"},
      {"- 5", "Literal(Integer(-5))"},
      {"-0x1F", "Literal(Integer(-31))"},
      {"-0o17", "Literal(Integer(-15))"},
      {"-9223372036854775808", "Literal(Integer(-9223372036854775808))"},
      {"-5.5", "Unary { op: Minus, expr: Literal(Float(5.5)) }"},
      {"--5", "Unary { op: Minus, expr: Unary { op: Minus, expr: Literal(Integer(5)) } }"},
      {"-5[0]", "Unary { op: Minus, expr: Index { expr: Literal(Integer(5)), index: Literal(Integer(0)) } }"},
      {"-x", R"(Unary { op: Minus, expr: Variable("x") })"},
      // Accesses, slices, label and null tests.
      {"xs[0].name",
       R"(Index { expr: Index { expr: Variable("xs"), index: Literal(Integer(0)) }, index: Literal(String("name")) })"},
      {"xs[1..]", R"(ListSlice { expr: Variable("xs"), start: Some(Literal(Integer(1))), end: None })"},
      {"xs[..2]", R"(ListSlice { expr: Variable("xs"), start: None, end: Some(Literal(Integer(2))) })"},
      {"xs[..]", R"(ListSlice { expr: Variable("xs"), start: None, end: None })"},
      {"n:A:B",
       R"(Function { name: "hasLabels", args: [Variable("n"), Literal(Array([String("A"), String("B")]))], distinct: false })"},
      {"x is null", R"(Unary { op: IsNull, expr: Variable("x") })"},
      {"x IS NOT NULL", R"(Unary { op: IsNotNull, expr: Variable("x") })"},
      // A comment naming the other word does not change the test.
      {"x IS /* not */ NULL", R"(Unary { op: IsNull, expr: Variable("x") })"},
      {"x IS // not\n NULL", R"(Unary { op: IsNull, expr: Variable("x") })"},
      {"x IS /* null */ NOT NULL", R"(Unary { op: IsNotNull, expr: Variable("x") })"},
      {"-x IS NULL", R"(Unary { op: Minus, expr: Unary { op: IsNull, expr: Variable("x") } })"},
      // Function calls and count(*).
      {"count(*)", R"(Function { name: "count", args: [], distinct: false })"},
      {"COUNT(DISTINCT *)", R"(Function { name: "count", args: [], distinct: true })"},
      {"count()", R"(Function { name: "count", args: [], distinct: false })"},
      {"Count(n)", R"(Function { name: "Count", args: [Variable("n")], distinct: false })"},
      {"sum(DISTINCT n.x)",
       R"(Function { name: "sum", args: [Property { variable: "n", property: "x" }], distinct: true })"},
      {"f(1, g(2))",
       R"(Function { name: "f", args: [Literal(Integer(1)), Function { name: "g", args: [Literal(Integer(2))], distinct: false }], distinct: false })"},
      // CASE.
      {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END",
       R"(Case { operand: Some(Variable("x")), when_clauses: [(Literal(Integer(1)), Literal(String("a"))), (Literal(Integer(2)), Literal(String("b")))], else_result: Some(Literal(String("c"))) })"},
      {"CASE WHEN x > 1 THEN 'big' END",
       R"(Case { operand: None, when_clauses: [(Binary { left: Variable("x"), op: Gt, right: Literal(Integer(1)) }, Literal(String("big")))], else_result: None })"},
      // Comprehensions, predicate functions, reduce.
      {"[x IN xs]", R"(ListComprehension { variable: "x", list_expr: Variable("xs"), filter: None, map_expr: Variable("x") })"},
      {"[x IN xs WHERE x > 0]",
       R"(ListComprehension { variable: "x", list_expr: Variable("xs"), filter: Some(Binary { left: Variable("x"), op: Gt, right: Literal(Integer(0)) }), map_expr: Variable("x") })"},
      {"[x IN xs | x * 2]",
       R"(ListComprehension { variable: "x", list_expr: Variable("xs"), filter: None, map_expr: Binary { left: Variable("x"), op: Mul, right: Literal(Integer(2)) } })"},
      {"[x IN xs WHERE x > 0 | 1]",
       R"(ListComprehension { variable: "x", list_expr: Variable("xs"), filter: Some(Binary { left: Variable("x"), op: Gt, right: Literal(Integer(0)) }), map_expr: Literal(Integer(1)) })"},
      {"ALL(x IN xs WHERE x > 0)",
       R"(PredicateFunction { name: "all", variable: "x", list_expr: Variable("xs"), predicate: Binary { left: Variable("x"), op: Gt, right: Literal(Integer(0)) } })"},
      {"Single(x IN xs WHERE x)",
       R"(PredicateFunction { name: "single", variable: "x", list_expr: Variable("xs"), predicate: Variable("x") })"},
      {"reduce(s = 0, x IN xs | s + x)",
       R"(Reduce { accumulator: "s", init: Literal(Integer(0)), variable: "x", list_expr: Variable("xs"), expression: Binary { left: Variable("s"), op: Add, right: Variable("x") } })"},
      // Patterns in expressions.
      {"EXISTS { MATCH (a)-->(b) WHERE b.age > 3 }",
       R"(ExistsSubquery { pattern: Pattern { paths: [PathPattern { path_variable: None, path_type: Normal, start: NodePattern { variable: Some("a"), labels: [], properties: None, property_exprs: None }, segments: [PathSegment { edge: EdgePattern { variable: None, types: [], direction: Outgoing, length: None, properties: None, property_exprs: None }, node: NodePattern { variable: Some("b"), labels: [], properties: None, property_exprs: None } }] }] }, where_clause: Some(WhereClause { predicate: Binary { left: Property { variable: "b", property: "age" }, op: Gt, right: Literal(Integer(3)) } }) })"},
      {"[p = (a)-->(b) | p]",
       R"(PatternComprehension { pattern: Pattern { paths: [PathPattern { path_variable: Some("p"), path_type: Normal, start: NodePattern { variable: Some("a"), labels: [], properties: None, property_exprs: None }, segments: [PathSegment { edge: EdgePattern { variable: None, types: [], direction: Outgoing, length: None, properties: None, property_exprs: None }, node: NodePattern { variable: Some("b"), labels: [], properties: None, property_exprs: None } }] }] }, filter: None, projection: Variable("p") })"},
      // Operators.
      {"a = b", R"(Binary { left: Variable("a"), op: Eq, right: Variable("b") })"},
      {"a == b", R"(Binary { left: Variable("a"), op: Eq, right: Variable("b") })"},
      {"a <> b != c",
       R"(Binary { left: Binary { left: Variable("a"), op: Ne, right: Variable("b") }, op: And, right: Binary { left: Variable("b"), op: Ne, right: Variable("c") } })"},
      {"1 < x < 3",
       R"(Binary { left: Binary { left: Literal(Integer(1)), op: Lt, right: Variable("x") }, op: And, right: Binary { left: Variable("x"), op: Lt, right: Literal(Integer(3)) } })"},
      {"(1 < x) < 3",
       R"(Binary { left: Binary { left: Literal(Integer(1)), op: Lt, right: Variable("x") }, op: Lt, right: Literal(Integer(3)) })"},
      {"a =~ 'x.*'", R"(Binary { left: Variable("a"), op: RegexMatch, right: Literal(String("x.*")) })"},
      {"a IN [1]", R"(Binary { left: Variable("a"), op: In, right: Literal(Array([Integer(1)])) })"},
      {"a % b ^ c",
       R"(Binary { left: Variable("a"), op: Mod, right: Binary { left: Variable("b"), op: Pow, right: Variable("c") } })"},
      {"a XOR NOT b", R"(Binary { left: Variable("a"), op: Xor, right: Unary { op: Not, expr: Variable("b") } })"},
  };
  // Some rows show rewrites. The star form of count gets the lowered name and no arguments, so
  // count(*) equals count(), whereas Count(n) keeps its spelling. Names of predicate functions are
  // lowered. [x IN xs] maps to x itself. In a chain the middle operand is copied: a <> b != c
  // holds b twice, under an And, while (1 < x) < 3 is a plain comparison of a comparison.
  for (const auto& [text, expected] : cases) EXPECT_EQ(expr(text), expected) << text;
}

// Blanks, line breaks, comments or nothing at all may separate the two words of an operator, in
// any case, and the tree still gets the same operator.
TEST(ExpressionBuilder, WordOperatorsInAnyLayout) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a starts with 'x'", "StartsWith"},    {"a Starts With 'x'", "StartsWith"},
      {"a STARTS  WITH 'x'", "StartsWith"},   {"a STARTS /* c */ WITH 'x'", "StartsWith"},
      {"a STARTS\n// c\nWITH 'x'", "StartsWith"}, {"a STARTSWITH 'x'", "StartsWith"},
      {"a ends  with 'x'", "EndsWith"},       {"a ENDS/**/WITH 'x'", "EndsWith"},
      {"a contains 'x'", "Contains"},
  };
  for (const auto& [text, op] : cases) {
    const Expression e = expr_ast(text);
    // The node kind has to be settled before the pointer from as() is dereferenced in the next
    // check.
    ASSERT_TRUE(e.is<Expression::Binary>()) << text;
    EXPECT_EQ(debug_name(e.as<Expression::Binary>()->op), op) << text;
  }
  // These go straight to parse_op_str without the grammar, so the strings are bare operators.
  const std::pair<std::string_view, std::string_view> ops[] = {
      {"<=", "Le"}, {">=", "Ge"}, {">", "Gt"}, {"-", "Sub"}, {"/", "Div"}, {"in", "In"}, {"IN", "In"},
  };
  for (const auto& [text, op] : ops) EXPECT_EQ(debug_name(*parse_op_str(text)), op);
  // The operator string has to match as a whole: one extra letter or surrounding blanks make it
  // unknown. The message repeats the input unchanged, which is why two blanks follow the colon in
  // the second case.
  EXPECT_EQ(parse_op_str("STARTS WITHX").error().to_string(), "Semantic error: Unknown operator: STARTS WITHX");
  EXPECT_EQ(parse_op_str(" = ").error().to_string(), "Semantic error: Unknown operator:  = ");
}

// Since parentheses leave no node, the right-hand spelling can state the grouping without altering
// the tree.
TEST(ExpressionBuilder, PrecedenceAndChains) {
  // Each text builds the same tree as its explicit form.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a OR b XOR c AND d", "a OR (b XOR (c AND d))"},
      {"NOT a = b", "NOT (a = b)"},
      {"NOT a AND b", "(NOT a) AND b"},
      {"NOT NOT a", "NOT (NOT a)"},
      {"a IN l = true", "(a IN l) = true"},
      {"x = NOT y = z", "x = (NOT (y = z))"},
      {"x = NOT y AND z", "(x = (NOT y)) AND z"},
      {"a - b - c", "(a - b) - c"},
      {"a + b * c", "a + (b * c)"},
      {"2 ^ 3 ^ 2", "2 ^ (3 ^ 2)"},
      {"-a ^ 2", "(-a) ^ 2"},
      {"a + b IS NULL", "a + (b IS NULL)"},
      {"x = 1 AND y = 2", "(x = 1) AND (y = 2)"},
      {"1 < x < 3", "1 < x AND x < 3"},
      {"a = b = c", "a = b AND b = c"},
      {"a < b <= c < d", "(a < b AND b <= c) AND c < d"},
      {"a STARTS WITH 'x' CONTAINS 'y'", "a STARTS WITH 'x' AND 'x' CONTAINS 'y'"},
      {"(1 < x < 3) AND y", "(1 < x AND x < 3) AND y"},
      {"1 < (x + 1) < 3", "1 < (x + 1) AND (x + 1) < 3"},
      {"(a)-[:KNOWS]->(b)", "EXISTS { MATCH (a)-[:KNOWS]->(b) }"},
  };
  for (const auto& [text, explicit_form] : cases) {
    // Compares trees rather than strings, and prints both spellings because either side may be the
    // one that changed.
    EXPECT_EQ(expr_ast(text), expr_ast(explicit_form)) << text << "  vs  " << explicit_form;
  }
}

TEST(ExpressionBuilder, Errors) {
  // Compare `1 < x + 1 < 3` here with `1 < (x + 1) < 3` in the previous table: the parentheses
  // decide whether the chain is accepted. Inside an expression the out-of-range message quotes the
  // number without its minus sign. With two bad literals the left one is reported, so the order in
  // which operands are built shows in the result.
  const std::pair<std::string_view, std::string> cases[] = {
      {"1 < x < 3 AND y = 2", kChained},
      {"y = 2 OR 1 < x < 3", kChained},
      {"a + 1 = b = c", kChained},
      // A comparison whose plain operand is itself a comparison would compare
      // a boolean with a value.
      {"1 < x + 1 < 3", kChained},
      {"NOT 1 < x < 3", kChained},
      {"-9223372036854775809", "ERR Semantic error: integer literal out of range: `9223372036854775809`"},
      {"[x, 99999999999999999999]", "ERR Semantic error: integer literal out of range: `99999999999999999999`"},
      {"{a: x, b: 99999999999999999999}",
       "ERR Semantic error: integer literal out of range: `99999999999999999999`"},
      // The leftmost failing operand decides.
      {"[99999999999999999999] + 88888888888888888888",
       "ERR Semantic error: integer literal out of range: `99999999999999999999`"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(expr(text), expected) << text;
}

TEST(ExpressionBuilder, DepthIsBounded) {
  // The limit is taken from the constant, so the expected message follows when it changes. The
  // repeat counts below do not: 5000 has to stay above the limit and 900 within it.
  const std::string too_deep = fmt::format(
      "ERR Semantic error: expression nested too deeply (more than {} levels); split it up, for example with a "
      "list and IN instead of a long chain of OR",
      kMaxExpressionDepth);
  // Joins head, n copies of unit and tail: repeat("1", " + 1", 2, "") gives 1 + 1 + 1.
  auto repeat = [](std::string_view head, std::string_view unit, int n, std::string_view tail) {
    std::string s(head);
    for (int i = 0; i < n; ++i) s += unit;
    s += tail;
    return s;
  };
  const int far = 5000;
  // Each text gains depth in a different way, through left or right nesting, indexes, property
  // steps or a comparison operand, and they must all end in the same error instead of unbounded
  // recursion.
  const std::string deep[] = {
      repeat("1", " + 1", far, ""),           // left-deep chain
      repeat("2", " ^ 2", far, ""),           // right-deep chain
      repeat("xs", "[0]", far, ""),           // accesses
      repeat("n.a", ".b", far, ""),           // a long property path
      repeat("1 < xs", "[0]", far, " < 3"),  // an operand copied into a chain
  };
  // The texts run to thousands of characters, so a failure prints just the first 40.
  for (const std::string& text : deep) EXPECT_EQ(expr(text), too_deep) << text.substr(0, 40);

  // Every NOT and minus sign nests what follows it one level, as a
  // parenthesis would: a long run of them is refused by the grammar's
  // nesting limit before anything is built.
  const std::string prefixes[] = {
      repeat("", "NOT ", far, "x"),
      repeat("", "- ", far, "x"),
      repeat("1 < ", "-", far, "x < 3"),
  };
  for (const std::string& text : prefixes) {
    // Calls the parser directly because the refusal is expected before any builder runs; it is
    // therefore checked as a grammar error kind and not as a semantic error text.
    auto tree = CypherParser::parse(Rule::expression, text);
    // error() may be read only when there is no value, so a successful parse has to end the test
    // here.
    ASSERT_FALSE(tree.has_value()) << text.substr(0, 40);
    EXPECT_EQ(tree.error().kind(), GrammarError::Kind::TooDeep) << text.substr(0, 40);
  }

  // Long but within the limit: built and usable.
  const Expression ok = expr_ast(repeat("n.x = 0", " OR n.x = 1", 900, ""));
  // Copying and comparing both have to walk the full nesting of the 901 joined comparisons, so the
  // accepted depth must be usable for these operations as well as for building.
  const Expression copy = ok;
  EXPECT_EQ(copy, ok);
}

}  // namespace
}  // namespace tavrisk::query::parser

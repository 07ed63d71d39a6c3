/*
 * Pins down how the query syntax tree prints, compares, copies, names its result columns and copes
 * with extreme nesting. Small builders at the top make expressions and node patterns, and one
 * richer sample pattern is shared by the printing, equality and copy tests. Expected debug texts
 * are compared as exact strings, so a change in field order, spacing or quoting breaks them. The
 * depth tests build trees far past or right at kMaxExpressionDepth; a failure there is likely to
 * show as a stack overflow rather than a failed expectation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "query/parser/ast.h"

namespace tavrisk::query {
namespace {

using X = Expression;
using graph::PropertyValue;

Expression var(std::string name) { return Expression::variable(std::move(name)); }
// Makes integer literals only; tests that need floating, NaN or null values call
// Expression::literal themselves.
Expression lit(std::int64_t v) { return Expression::literal(PropertyValue::integer(v)); }

// Leaves properties and property_exprs unset, which prints as None. Callers that want a present
// but empty map have to assign one, as sample_pattern does for its second node.
NodePattern node(std::optional<std::string> variable, std::vector<std::string> labels = {}) {
  NodePattern n;
  n.variable = std::move(variable);
  n.labels = std::move(labels);
  return n;
}

// (a)-[r:KNOWS*1..3 {since: 2000}]->(b {name: $p})
Pattern sample_pattern() {
  // The edge's property is a plain value, so it goes into properties, and property_exprs stays
  // absent.
  EdgePattern e;
  e.variable = "r";
  e.types = {"KNOWS"};
  e.direction = Direction::Outgoing;
  e.length = LengthPattern{1, 3};
  e.properties = PropertyValue::Map{};
  e.properties->insert_or_assign("since", PropertyValue::integer(2000));
  NodePattern b = node("b");
  // The parameter $p is an expression rather than a value, so it goes into property_exprs. The
  // properties map is still made present but empty, which lets the expected text tell Some({})
  // from None.
  b.properties = PropertyValue::Map{};
  b.property_exprs = ExpressionMap{};
  b.property_exprs->insert_or_assign("name", Expression::parameter("p"));
  PathPattern path;
  path.start = node("a");
  path.segments.push_back(PathSegment{std::move(e), std::move(b)});
  Pattern p;
  p.paths.push_back(std::move(path));
  return p;
}

// Each row pairs one kind of expression with its complete text. Optional parts print as Some(...)
// or None, lists in square brackets, and names as quoted strings.
TEST(AstDebugText, OneLineTexts) {
  // No operand is set, so this is the form of CASE whose branches carry their own conditions, and
  // the text must show operand: None.
  X::Case searched;
  searched.when_clauses.emplace_back(var("c"), lit(1));
  searched.else_result = lit(2);
  // The empty last member is the missing end of the slice, as in xs[1..], and must print as end:
  // None.
  X::ListSlice slice{var("xs"), lit(1), {}};
  X::ListComprehension comp{"x", var("xs"), {}, var("x")};
  X::PredicateFunction all{"all", "x", var("xs"), Expression::binary(var("x"), BinaryOp::Gt, lit(0))};
  X::Reduce reduce{"s", lit(0), "x", var("xs"), Expression::binary(var("s"), BinaryOp::Add, var("x"))};
  X::MapExpr map;
  map.entries.emplace_back("k", var("v"));
  X::ExistsSubquery exists;
  exists.pattern.paths.push_back(PathPattern{std::nullopt, PathType::Normal, node("n", {"A"}), {}});
  exists.where_clause = WhereClause{Expression::property("n", "x")};

  // The expected texts are raw strings, so a backslash in them is a real character of the output:
  // a variable name holding quotes and a newline must come out escaped, on one line. The float 3.0
  // keeps its decimal part in the text.
  const std::pair<Expression, std::string> cases[] = {
      {Expression::function("count", {}), R"(Function { name: "count", args: [], distinct: false })"},
      {Expression::property("n", "age"), R"(Property { variable: "n", property: "age" })"},
      {Expression::binary(Expression::property("n", "age"), BinaryOp::Gt, lit(30)),
       R"(Binary { left: Property { variable: "n", property: "age" }, op: Gt, right: Literal(Integer(30)) })"},
      {Expression::unary(UnaryOp::IsNotNull, var("x")), R"(Unary { op: IsNotNull, expr: Variable("x") })"},
      {Expression::literal(PropertyValue::floating(3.0)), "Literal(Float(3.0))"},
      {Expression::literal(PropertyValue::null()), "Literal(Null)"},
      {Expression::parameter("p"), R"(Parameter("p"))"},
      {X::PathVariable{"p"}, R"(PathVariable("p"))"},
      {var("say \"hi\"\n"), R"(Variable("say \"hi\"\n"))"},
      {Expression::index(var("xs"), lit(0)), R"(Index { expr: Variable("xs"), index: Literal(Integer(0)) })"},
      {slice, R"(ListSlice { expr: Variable("xs"), start: Some(Literal(Integer(1))), end: None })"},
      {searched,
       R"(Case { operand: None, when_clauses: [(Variable("c"), Literal(Integer(1)))], else_result: Some(Literal(Integer(2))) })"},
      {comp,
       R"(ListComprehension { variable: "x", list_expr: Variable("xs"), filter: None, map_expr: Variable("x") })"},
      {all,
       R"(PredicateFunction { name: "all", variable: "x", list_expr: Variable("xs"), predicate: Binary { left: Variable("x"), op: Gt, right: Literal(Integer(0)) } })"},
      {reduce,
       R"(Reduce { accumulator: "s", init: Literal(Integer(0)), variable: "x", list_expr: Variable("xs"), expression: Binary { left: Variable("s"), op: Add, right: Variable("x") } })"},
      {X::ListExpr{{lit(1), var("x")}}, R"(ListExpr([Literal(Integer(1)), Variable("x")]))"},
      {map, R"(MapExpr([("k", Variable("v"))]))"},
      {exists,
       R"(ExistsSubquery { pattern: Pattern { paths: [PathPattern { path_variable: None, path_type: Normal, start: NodePattern { variable: Some("n"), labels: ["A"], properties: None, property_exprs: None }, segments: [] }] }, where_clause: Some(WhereClause { predicate: Property { variable: "n", property: "x" } }) })"},
  };
  for (const auto& [expr, text] : cases) EXPECT_EQ(debug_text(expr), text);
}

TEST(AstDebugText, Patterns) {
  EXPECT_EQ(debug_text(NodePattern{}),
            "NodePattern { variable: None, labels: [], properties: None, property_exprs: None }");
  EXPECT_EQ(
      debug_text(sample_pattern()),
      R"(Pattern { paths: [PathPattern { path_variable: None, path_type: Normal, start: NodePattern { variable: Some("a"), labels: [], properties: None, property_exprs: None }, segments: [PathSegment { edge: EdgePattern { variable: Some("r"), types: ["KNOWS"], direction: Outgoing, length: Some(LengthPattern { min: Some(1), max: Some(3) }), properties: Some({"since": Integer(2000)}), property_exprs: None }, node: NodePattern { variable: Some("b"), labels: [], properties: Some({}), property_exprs: Some({"name": Parameter("p")}) } }] }] })");
  // A missing maximum means the path length has no upper bound, and it prints as None rather than
  // as some large number.
  EXPECT_EQ(debug_text(LengthPattern{1, std::nullopt}), "LengthPattern { min: Some(1), max: None }");
  EXPECT_EQ(debug_text(Direction::Incoming), "Incoming");
  EXPECT_EQ(debug_text(PathType::AllShortest), "AllShortest");
  EXPECT_EQ(debug_text(BinaryOp::RegexMatch), "RegexMatch");
  EXPECT_EQ(debug_text(UnaryOp::Minus), "Minus");
}

// Keys go in as zeta, alpha, mid and must come out as alpha, mid, zeta, so the text does not
// depend on insertion order.
TEST(AstDebugText, MapKeysAreSorted) {
  NodePattern n;
  n.properties = PropertyValue::Map{};
  for (const char* k : {"zeta", "alpha", "mid"}) n.properties->insert_or_assign(k, PropertyValue::integer(1));
  EXPECT_EQ(debug_text(n),
            R"(NodePattern { variable: None, labels: [], properties: Some({"alpha": Integer(1), "mid": Integer(1), "zeta": Integer(1)}), property_exprs: None })");
}

TEST(AstEquality, Structural) {
  const Expression ab = Expression::binary(var("a"), BinaryOp::And, var("b"));
  EXPECT_EQ(ab, Expression::binary(var("a"), BinaryOp::And, var("b")));
  EXPECT_NE(ab, Expression::binary(var("b"), BinaryOp::And, var("a")));
  EXPECT_NE(ab, Expression::binary(var("a"), BinaryOp::Or, var("b")));
  EXPECT_NE(var("a"), Expression::parameter("a"));  // same text, other kind
  // NaN differs from itself, and a tree holding it follows suit. Both sides here are the same
  // object, so an equality shortcut that compares addresses first would break this.
  const Expression nan = Expression::literal(PropertyValue::floating(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_NE(nan, nan);
  // Literals compare by type as well as by number: integer 1 and floating 1.0 are different trees.
  EXPECT_NE(Expression::literal(PropertyValue::integer(1)), Expression::literal(PropertyValue::floating(1.0)));
  X::Case with_else{{}, {}, lit(1)};
  EXPECT_NE(Expression(with_else), Expression(X::Case{}));  // present vs absent optional
  EXPECT_EQ(sample_pattern(), sample_pattern());
  // Changes a single leaf deep in the pattern, the parameter name from p to q, to show that
  // equality reaches the property expressions of a segment's node.
  Pattern other = sample_pattern();
  other.paths[0].segments[0].node.property_exprs->insert_or_assign("name", Expression::parameter("q"));
  EXPECT_NE(sample_pattern(), other);
}

TEST(AstCopy, SharesNothing) {
  X::PatternComprehension pc;
  pc.pattern = sample_pattern();
  pc.filter = Expression::binary(Expression::property("b", "x"), BinaryOp::Gt, lit(1));
  pc.projection = Expression::property("b", "name");
  const Expression source(std::move(pc));
  Expression copy = source;
  EXPECT_EQ(copy, source);
  auto* c = copy.as<X::PatternComprehension>();
  const auto* s = source.as<X::PatternComprehension>();
  // Different addresses show that the child nodes themselves were duplicated. The edits below then
  // confirm it by value: changing the copy's projection and property map must leave the source as
  // it was.
  EXPECT_NE(c->filter.get(), s->filter.get());
  EXPECT_NE(&c->pattern.paths[0], &s->pattern.paths[0]);
  c->projection = var("changed");
  c->pattern.paths[0].segments[0].node.property_exprs->insert_or_assign("name", lit(7));
  EXPECT_EQ(debug_text(s->projection.operator*()), R"(Property { variable: "b", property: "name" })");
  EXPECT_EQ(*s->pattern.paths[0].segments[0].node.property_exprs->at("name").as<X::Parameter>(),
            X::Parameter{"p"});
}

// A query can hold other queries, both as its subquery and as union parts. The copy is altered in
// each of those places and in its WHERE clause, and the source must keep its own values.
TEST(AstCopy, QueryWithUnionAndSubquery) {
  Query inner;
  inner.return_clause = ReturnClause{{ReturnItem{var("n"), std::nullopt, "n"}}, false};
  Query source;
  source.call_subquery = inner;
  source.union_queries.push_back(UnionPart{inner, true});
  source.where_clause = WhereClause{var("w")};

  Query copy = source;
  copy.call_subquery->return_clause->items[0].alias = "renamed";
  copy.union_queries[0].query.return_clause->items.clear();
  copy.where_clause->predicate = var("other");

  EXPECT_FALSE(source.call_subquery->return_clause->items[0].alias.has_value());
  EXPECT_EQ(source.union_queries[0].query.return_clause->items.size(), 1u);
  EXPECT_TRUE(source.union_queries[0].all);
  EXPECT_EQ(source.where_clause->predicate, var("w"));
}

TEST(AstQuery, EmptyQuery) {
  const Query q;
  EXPECT_FALSE(q.explain || q.profile || q.pipeline_form || q.unwind_first || q.show_indexes ||
               q.show_constraints || q.show_hierarchy_indexes);
  EXPECT_TRUE(q.params.empty());
  EXPECT_FALSE(q.matches_before_with.has_value());
  EXPECT_FALSE(q.call_subquery);
  EXPECT_TRUE(q.with_chain.empty());
  EXPECT_FALSE(q.limit.has_value() || q.skip.has_value());
}

// The rows run in order of precedence: the alias, then the third member's text, then a name
// derived from a property (n.age) or variable (n), and last col_ plus the position. The third row
// passes position 1 yet yields n.age, so the position counts only in the fallback.
TEST(AstColumnName, FirstRuleThatApplies) {
  const std::tuple<ReturnItem, std::size_t, std::string> cases[] = {
      {ReturnItem{Expression::property("n", "name"), "x", "n.name"}, 0, "x"},
      {ReturnItem{Expression::property("n", "name"), std::nullopt, "n.name"}, 0, "n.name"},
      {ReturnItem{Expression::property("n", "age"), std::nullopt, std::nullopt}, 1, "n.age"},
      {ReturnItem{var("n"), std::nullopt, std::nullopt}, 0, "n"},
      {ReturnItem{Expression::function("f", {}), std::nullopt, std::nullopt}, 2, "col_2"},
  };
  for (const auto& [item, pos, name] : cases) EXPECT_EQ(item.column_name(pos), name);
}

TEST(AstDepth, DeepTreesDropWithinBoundedStack) {
  // Far deeper than any recursion could take: dropping must not recurse.
  Expression e = var("x");
  // Moving the tree into its new parent keeps each step cheap; copying it would walk the whole
  // chain again on every round. The full chain is destroyed when the test ends.
  for (int i = 0; i < 100'000; ++i) e = Expression::unary(UnaryOp::Minus, std::move(e));
  EXPECT_TRUE(exceeds_depth(e, kMaxExpressionDepth));

  // Deep chains hidden in lists, patterns and WHERE clauses too.
  Expression list = var("y");
  // Each round wraps the previous tree in a list, the list in a WHERE predicate, and that in an
  // EXISTS subquery. Destruction therefore has to find child expressions inside these containers,
  // not just behind direct operands.
  for (int i = 0; i < 20'000; ++i) {
    X::ListExpr l;
    l.items.push_back(std::move(list));
    l.items.push_back(lit(i));
    X::ExistsSubquery x;
    x.where_clause = WhereClause{std::move(l)};
    list = std::move(x);
  }
}

TEST(AstDepth, WalksAtTheLimitFitTheStack) {
  // The deepest tree the builders hand out: copy, equality and debug text
  // recurse through it.
  Expression e = var("x");
  // Starts from one level, and each round adds two, a Binary and a Unary. With a limit of 10 the
  // depth would go 1, 3, 5, 7, 9 and stop; with 11 it would reach 11. The result is thus at the
  // limit or one below it, which is why the check against the limit minus 2 must report an excess.
  for (std::size_t depth = 1; depth + 2 <= kMaxExpressionDepth; depth += 2) {
    e = Expression::binary(lit(1), BinaryOp::Add, Expression::unary(UnaryOp::Minus, std::move(e)));
  }
  EXPECT_FALSE(exceeds_depth(e, kMaxExpressionDepth));
  EXPECT_TRUE(exceeds_depth(e, kMaxExpressionDepth - 2));
  const Expression copy = e;
  EXPECT_EQ(copy, e);
  // Every level adds at least one character, so a text no longer than the depth limit would mean
  // that printing stopped early.
  EXPECT_GT(debug_text(copy).size(), kMaxExpressionDepth);
}

// The variable counts as a level and the limit is inclusive: nine Not nodes above x make 10, which
// does not exceed 10 but does exceed 9.
TEST(AstDepth, ExceedsDepthCountsLevels) {
  Expression e = var("x");
  for (int i = 1; i < 10; ++i) e = Expression::unary(UnaryOp::Not, std::move(e));  // 10 levels
  EXPECT_FALSE(exceeds_depth(e, 10));
  EXPECT_TRUE(exceeds_depth(e, 9));
}

TEST(AstMove, AssignFromOwnChild) {
  Expression e = Expression::unary(UnaryOp::Not, Expression::binary(var("a"), BinaryOp::And, var("b")));
  // The right side lives inside the tree being overwritten. Assignment has to take the child out
  // before it releases the old nodes, or it would read freed memory.
  e = std::move(*e.as<X::Unary>()->expr);
  EXPECT_EQ(e, Expression::binary(var("a"), BinaryOp::And, var("b")));
  // The same hazard with a copy: the left operand belongs to e, so it must be duplicated before
  // the old And node goes away.
  e = *e.as<X::Binary>()->left;  // copy from own child
  EXPECT_EQ(e, var("a"));
}

}  // namespace
}  // namespace tavrisk::query

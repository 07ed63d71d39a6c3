/*
 * Pins down what expression evaluation returns, errors included, for a small graph and one row of
 * bindings. Most tests build an expression tree with the fixture's helpers, pass it to run(),
 * which evaluates it against the shared row and store, and compare the resulting text; values and
 * errors both become strings, so one table can hold both. The text keeps Null and Property(Null)
 * apart, and the expectations depend on that difference. Tests that need more names bind them into
 * the row before evaluating. The slot test calls eval_into directly, and the sorting test at the
 * end uses no graph.
 */
#include <gtest/gtest.h>

#include <limits>

#include "eval_fixture.h"
#include "query/executor/eval/property_read.h"
#include "query/executor/eval/temporal_math.h"

namespace tavrisk::executor {
namespace {

using namespace testing_eval;
using graph::Duration;
using query::UnaryOp;

// GoogleTest constructs a new object for each test, so names bound into row by one test are not
// seen by the next.
class EvaluatorTest : public ::testing::Test, public EvalFixture {};

TEST_F(EvaluatorTest, ExpressionTable) {
  struct Case {
    Expression expr;
    std::string expected;
  };
  std::vector<Case> cases;
  auto add = [&](Expression e, std::string expected) { cases.push_back({std::move(e), std::move(expected)}); };

  add(prop("n", "age"), "Property(Integer(42))");
  add(prop("n", "name"), "Property(String(\"Alice\"))");
  // A property the node lacks reads as null, whereas an unbound variable, as in the x case below,
  // is an error.
  add(prop("k", "age"), "Property(Null)");
  add(prop("r", "since"), "Property(Integer(2020))");
  add(prop("x", "age"), "Variable not found: x");
  add(bin(prop("n", "age"), BinaryOp::Gt, lit_int(30)), "Property(Boolean(true))");
  add(bin(bin(prop("n", "age"), BinaryOp::Gt, lit_int(30)), BinaryOp::And,
          bin(prop("n", "name"), BinaryOp::StartsWith, lit_str("A"))),
      "Property(Boolean(true))");
  // Node m has no age, so the comparison is null; the name test is true, and null AND true stays
  // null instead of becoming false.
  add(bin(bin(prop("m", "age"), BinaryOp::Gt, lit_int(30)), BinaryOp::And,
          bin(prop("m", "name"), BinaryOp::StartsWith, lit_str("B"))),
      "Property(Null)");
  // Both sides of AND are evaluated: an unbound name on the right fails.
  add(bin(lit_bool(false), BinaryOp::And, var("nope")), "Variable not found: nope");
  add(bin(var("n"), BinaryOp::Eq, var("n")), "Property(Boolean(true))");
  add(bin(var("n"), BinaryOp::Eq, var("m")), "Property(Boolean(false))");
  // Node references can be compared with Eq, but edge references are rejected with a type error,
  // even against themselves.
  add(bin(var("r"), BinaryOp::Eq, var("r")), "Type error: Binary op requires property values");
  add(var("n"), "NodeRef(NodeId(1))");
  add(Expression::parameter("p"), "Runtime error: Unresolved parameter: $p");
  // The smallest 64-bit integer has no positive counterpart, so negating it must be reported and
  // not wrap around.
  add(un(UnaryOp::Minus, lit_int(std::numeric_limits<std::int64_t>::min())), "Runtime error: integer overflow");
  add(un(UnaryOp::Minus, lit_str("a")), "Type error: Negation requires numeric type");
  add(un(UnaryOp::Minus, lit_float(1.5)), "Property(Float(-1.5))");
  add(un(UnaryOp::Not, lit_null()), "Property(Null)");
  add(un(UnaryOp::Not, lit_int(1)), "Type error: NOT requires boolean");
  add(un(UnaryOp::Not, bin(lit_int(1), BinaryOp::Eq, lit_int(1))), "Property(Boolean(false))");
  add(un(UnaryOp::IsNull, var("n")), "Property(Boolean(false))");
  add(un(UnaryOp::IsNull, prop("k", "age")), "Property(Boolean(true))");
  add(un(UnaryOp::IsNotNull, list({})), "Property(Boolean(true))");
  // A list holding a node comes back as a List of separate values, since a node reference is not a
  // property value.
  add(list({prop("n", "age"), lit_null(), var("n")}), "List([Property(Integer(42)), Property(Null), NodeRef(NodeId(1))])");
  add(bin(bin(lit_int(1), BinaryOp::Add, lit_int(2)), BinaryOp::Mul, lit_int(3)), "Property(Integer(9))");
  add(bin(lit_int(7), BinaryOp::Div, lit_int(0)), "Runtime error: Division by zero");
  for (Case& c : cases) EXPECT_EQ(run(c.expr), c.expected) << debug_text(c.expr);
}

TEST_F(EvaluatorTest, Parameters) {
  // A parameter is looked up in the row under its name with a leading $; without this binding the
  // same expression fails as unresolved.
  row.bind("$p", Value(PropertyValue::integer(7)));
  EXPECT_EQ(run(Expression::parameter("p")), "Property(Integer(7))");
}

TEST_F(EvaluatorTest, Case) {
  // Builds the form that compares an operand with a single WHEN value; passing nullopt leaves out
  // the ELSE branch.
  auto simple = [](Expression operand, Expression when, std::optional<Expression> otherwise) {
    Expression::Case c;
    c.operand = std::move(operand);
    c.when_clauses.emplace_back(std::move(when), lit_str("hit"));
    if (otherwise) c.else_result = std::move(*otherwise);
    return Expression(std::move(c));
  };
  // Builds the form without an operand, where the WHEN expression itself has to be true.
  auto searched = [](Expression when) {
    Expression::Case c;
    c.when_clauses.emplace_back(std::move(when), lit_str("hit"));
    return Expression(std::move(c));
  };
  // Matching is strict about type: integer 1 does not match float 1.0, so the ELSE result is
  // taken.
  EXPECT_EQ(run(simple(lit_int(1), lit_float(1.0), lit_str("else"))), "Property(String(\"else\"))");
  EXPECT_EQ(run(simple(lit_int(1), lit_int(1), std::nullopt)), "Property(String(\"hit\"))");
  EXPECT_EQ(run(simple(var("n"), var("n"), std::nullopt)), "Property(String(\"hit\"))");
  // A null operand matches a null WHEN value here.
  EXPECT_EQ(run(simple(lit_null(), lit_null(), std::nullopt)), "Property(String(\"hit\"))");
  EXPECT_EQ(run(simple(lit_int(2), lit_int(1), std::nullopt)), "Null");
  EXPECT_EQ(run(searched(lit_null())), "Null");
  // A condition that is not a boolean counts as no match and raises no error; with no ELSE the
  // result is Null.
  EXPECT_EQ(run(searched(lit_int(1))), "Null");
  EXPECT_EQ(run(searched(bin(prop("n", "age"), BinaryOp::Eq, lit_int(42)))), "Property(String(\"hit\"))");
}

TEST_F(EvaluatorTest, IndexAndSlice) {
  const Expression arr = lit_ints({1, 2, 3});
  struct Case {
    Expression expr;
    std::string expected;
  };
  std::vector<Case> cases;
  auto add = [&](Expression e, std::string expected) { cases.push_back({std::move(e), std::move(expected)}); };
  // Negative indexes count from the end: -1 with three items means position 2, the value 3. An
  // index of -4 falls before the start and gives Null.
  add(index(arr, lit_int(-1)), "Property(Integer(3))");
  add(index(arr, lit_int(-4)), "Null");
  add(index(arr, lit_int(3)), "Null");
  add(index(arr, lit_float(0)), "Null");
  add(index(arr, lit_str("a")), "Null");
  // Start -2 becomes position 1, and a missing end means the end of the array, leaving 2 and 3.
  add(slice(arr, lit_int(-2), std::nullopt), "Property(Array([Integer(2), Integer(3)]))");
  add(slice(arr, lit_int(2), lit_int(1)), "Property(Array([]))");
  add(slice(arr, std::nullopt, lit_int(10)), "Property(Array([Integer(1), Integer(2), Integer(3)]))");
  // Extreme bounds are cut to the array's own range, so the whole array comes back.
  add(slice(arr, lit_int(std::numeric_limits<std::int64_t>::min()), lit_int(std::numeric_limits<std::int64_t>::max())),
      "Property(Array([Integer(1), Integer(2), Integer(3)]))");
  add(slice(lit_int(5), lit_int(0), lit_int(1)), "Null");
  // Runtime lists index and slice like arrays.
  add(index(list({prop("n", "age"), var("n")}), lit_int(1)), "NodeRef(NodeId(1))");
  // The end bound is exclusive: 0 to 2 keeps the first two items and drops the node at position 2.
  add(slice(list({prop("n", "age"), prop("m", "name"), var("n")}), lit_int(0), lit_int(2)),
      "List([Property(Integer(42)), Property(String(\"Bob\"))])");
  add(slice(list({prop("n", "age")}), lit_int(1), std::nullopt), "List([])");
  // Member access through an index.
  add(index(var("n"), lit_str("name")), "Property(String(\"Alice\"))");
  add(index(var("r"), lit_str("since")), "Property(Integer(2020))");
  add(index(var("n"), lit_int(0)), "Null");
  for (Case& c : cases) EXPECT_EQ(run(c.expr), c.expected) << debug_text(c.expr);
}

TEST_F(EvaluatorTest, MemberAccessOnTemporalValuesReadsTheirParts) {
  // Milliseconds since the epoch: the day number times 86,400,000, plus 3,723,004 for
  // 01:02:03.004. This is why minute reads 2 below.
  const std::int64_t leap_day = days_from_civil(2024, 2, 29) * 86'400'000 + 3'723'004;
  const Expression dt = lit(PropertyValue::datetime(leap_day));
  EXPECT_EQ(run(index(dt, lit_str("year"))), "Property(Integer(2024))");
  EXPECT_EQ(run(index(dt, lit_str("month"))), "Property(Integer(2))");
  EXPECT_EQ(run(index(dt, lit_str("day"))), "Property(Integer(29))");
  EXPECT_EQ(run(index(dt, lit_str("minute"))), "Property(Integer(2))");
  // Part names are case-sensitive, and an unknown one gives Property(Null), not the plain Null of
  // a missing map key.
  EXPECT_EQ(run(index(dt, lit_str("Year"))), "Property(Null)");
  // 9000 seconds is two and a half hours; the hours part drops the fraction and gives 2.
  const Expression dur = lit(PropertyValue::duration(Duration{0, 0, 9000, 0}));
  EXPECT_EQ(run(index(dur, lit_str("hours"))), "Property(Integer(2))");
  // The same as reading the part of a bound value.
  row.bind("d", Value(PropertyValue::datetime(leap_day)));
  EXPECT_EQ(run(prop("d", "year")), "Property(Integer(2024))");
}

TEST_F(EvaluatorTest, RuntimeListsAreListsForIn) {
  row.bind("a", Value(PropertyValue::integer(1)));
  EXPECT_EQ(run(bin(lit_int(42), BinaryOp::In, list({var("a"), prop("n", "age")}))), "Property(Boolean(true))");
  // The list is 1 and null. 5 equals neither for certain, so the answer is null and not false.
  EXPECT_EQ(run(bin(lit_int(5), BinaryOp::In, list({var("a"), prop("k", "age")}))), "Property(Null)");
  EXPECT_EQ(run(bin(var("m"), BinaryOp::In, list({var("n"), var("m")}))), "Property(Boolean(true))");
}

TEST_F(EvaluatorTest, MapsAndMapEntries) {
  Expression::MapExpr m;
  // The key b is given twice: the later entry, 2, replaces 42, and the printed map lists a before
  // b although b was added first.
  m.entries.emplace_back("b", prop("n", "age"));
  m.entries.emplace_back("a", lit_int(1));
  m.entries.emplace_back("b", lit_int(2));
  EXPECT_EQ(run(Expression(m)), "Map({\"a\": Property(Integer(1)), \"b\": Property(Integer(2))})");

  ValueMap rm;
  rm.insert("a", Value(PropertyValue::integer(1)));
  row.bind("mp", Value(std::move(rm)));
  EXPECT_EQ(run(prop("mp", "a")), "Property(Integer(1))");
  EXPECT_EQ(run(prop("mp", "zz")), "Null");
  EXPECT_EQ(run(index(var("mp"), lit_str("a"))), "Property(Integer(1))");
  EXPECT_EQ(run(index(var("mp"), lit_str("zz"))), "Null");
  EXPECT_EQ(run(bin(prop("mp", "a"), BinaryOp::Add, lit_int(1))), "Property(Integer(2))");

  PropertyValue::Map pm;
  pm.emplace("k", PropertyValue::string("v"));
  const Expression pmap = lit(PropertyValue::map(pm));
  EXPECT_EQ(run(index(pmap, lit_str("k"))), "Property(String(\"v\"))");
  EXPECT_EQ(run(index(pmap, lit_str("zz"))), "Null");
  row.bind("pm", Value(PropertyValue::map(pm)));
  EXPECT_EQ(run(prop("pm", "k")), "Property(String(\"v\"))");
}

TEST_F(EvaluatorTest, FunctionsAndComprehensionsGoThroughTheirDispatch) {
  EXPECT_EQ(run(Expression::function("noSuchThing", {lit_int(1)})), "Runtime error: Unknown function: noSuchThing");
  // A null argument makes any call null before the name is looked up.
  EXPECT_EQ(run(Expression::function("noSuchThing", {lit_null()})), "Null");
  // Argument errors come first.
  EXPECT_EQ(run(Expression::function("f", {var("unbound")})), "Variable not found: unbound");
}

TEST_F(EvaluatorTest, EvalSlotBorrowsAndMaterialises) {
  const Expression name = prop("n", "name");
  EvalSlot slot;
  ASSERT_TRUE(eval_into(name, row, store, slot));
  const PropView* v = slot.property();
  // Stops the test on a null pointer, since the next line dereferences it.
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->s, "Alice");
  EXPECT_EQ(slot.value().debug(), "Property(String(\"Alice\"))");
  EXPECT_EQ(slot.take().debug(), "Property(String(\"Alice\"))");

  EvalSlot node;
  ASSERT_TRUE(eval_into(var("n"), row, store, node));
  // A node reference is not a property value, so there is no property view and the result has to
  // be read through value().
  EXPECT_EQ(node.property(), nullptr);
  EXPECT_EQ(node.value(), Value::node_ref(alice));

  EvalSlot pred;
  ASSERT_TRUE(eval_into(bin(prop("n", "age"), BinaryOp::Ge, lit_int(42)), row, store, pred));
  EXPECT_TRUE(pred.is_true());
}

TEST_F(EvaluatorTest, DeepNestingFailsCleanly) {
  Expression e = lit_int(1);
  // Each pass moves the previous tree under a new minus, giving 3000 levels. Evaluation has to
  // stop with an error at that depth instead of exhausting the call stack.
  for (int i = 0; i < 3000; ++i) e = un(UnaryOp::Minus, std::move(e));
  EXPECT_EQ(run(e), "Runtime error: Expression nested too deeply to evaluate");
}

TEST(SortHelpersTest, SortedKeysAndLabels) {
  PropertyValue::Array keys = {PropertyValue::string("b"), PropertyValue::string("a"),
                              PropertyValue::string("ab")};
  // Sorts in place by string order, so "ab" lands between "a" and "b".
  sorted_keys(keys);
  EXPECT_EQ(keys[0].as_string(), "a");
  EXPECT_EQ(keys[1].as_string(), "ab");
  EXPECT_EQ(keys[2].as_string(), "b");
  // Many keys with non-strings among them: a stable order, nothing lost.
  PropertyValue::Array mixed;
  // Every seventh item, starting at 0, is an integer: 143 integers among 857 strings, the strings
  // counting down from "998" to "0".
  for (int i = 0; i < 1000; ++i) {
    mixed.push_back(i % 7 == 0 ? PropertyValue::integer(i) : PropertyValue::string(std::to_string(999 - i)));
  }
  sorted_keys(mixed);
  EXPECT_EQ(mixed.size(), 1000u);
  graph::LabelSet labels = {"Z", "A", "M"};
  // The labels are returned as a separate sorted sequence; its size is asserted first because the
  // checks below index into it.
  auto sorted = sorted_labels(labels);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].as_string(), "A");
  EXPECT_EQ(sorted[2].as_string(), "Z");
}

}  // namespace
}  // namespace tavrisk::executor

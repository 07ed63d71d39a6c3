/*
 * Checks binary operators on query values by evaluating one operator on two operands and comparing
 * the printed outcome with an exact string. Most tests are tables passed to one runner, which
 * wraps each property operand as a runtime value, calls eval_binary_op and turns the result or the
 * error into text. Nodes, relationships, paths and runtime lists do not fit those tables, so later
 * tests call the evaluator directly. The last two tests check the ordering, membership and
 * calendar helpers on their own. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "query/executor/eval/binary.h"
#include "query/executor/eval/temporal_math.h"

namespace tavrisk::executor {
namespace {

using graph::Duration;
using graph::PropertyValue;
using query::BinaryOp;

PropertyValue I(std::int64_t i) { return PropertyValue::integer(i); }
PropertyValue F(double f) { return PropertyValue::floating(f); }
PropertyValue S(std::string_view s) { return PropertyValue::string(s); }
PropertyValue B(bool b) { return PropertyValue::boolean(b); }
PropertyValue N() { return PropertyValue::null(); }
PropertyValue DT(std::int64_t ms) { return PropertyValue::datetime(ms); }
// The four parts stay separate and nothing is carried between them, so D(0, 1, 0) is one day and
// not 86400 seconds as far as the printed form goes.
PropertyValue D(std::int64_t months, std::int64_t days, std::int64_t seconds, std::int32_t nanos = 0) {
  return PropertyValue::duration(Duration{months, days, seconds, nanos});
}
PropertyValue A(PropertyValue::Array items) { return PropertyValue::array(std::move(items)); }

// Folding value and error into one string lets a single expected column cover both. The prefix
// tells them apart: "Property(" or "List(" for a value, "Type error: " or "Runtime error: " for a
// failure. A change to the debug format or to an error text therefore breaks many rows at once.
std::string show(const ExecResult<Value>& r) { return r ? r->debug() : r.error().to_string(); }

// The two ends are not symmetric: negating kMin would give 2^63, one more than kMax, which is why
// negation, absolute value and division by -1 need their own overflow rows.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Operands are property values, so a row here cannot hold a node, a relationship, a path or a
// runtime list.
struct Case {
  BinaryOp op;
  PropertyValue left;
  PropertyValue right;
  std::string expected;
};

// Uses EXPECT rather than ASSERT, so one failing row does not hide the results of the rows after
// it.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Every row fails at the same source line, so this label is what identifies the row. The
    // operator appears as its enum number.
    const std::string what = c.left.debug() + " op" + std::to_string(static_cast<int>(c.op)) + " " + c.right.debug();
    EXPECT_EQ(show(eval_binary_op(c.op, Value(c.left), Value(c.right))), c.expected) << what;
  }
}

// Equality looks at the kind, so 1 = 1.0 is false, while order comparisons mix integers and
// floats, so 1 < 1.5 is true. Kinds with no common order give null instead of an error; a
// date-time orders against an integer but not against a float. A null operand makes the result
// null, yet nulls inside two equal lists match each other. NaN = NaN is false, but NaN < 1 is
// null.
TEST(BinaryOpTest, ComparisonAndEquality) {
  run_cases({
      {BinaryOp::Eq, I(1), F(1.0), "Property(Boolean(false))"},
      {BinaryOp::Eq, I(1), I(1), "Property(Boolean(true))"},
      {BinaryOp::Ne, I(1), F(1.0), "Property(Boolean(true))"},
      {BinaryOp::Lt, I(1), F(1.5), "Property(Boolean(true))"},
      {BinaryOp::Lt, S("a"), I(1), "Property(Null)"},
      {BinaryOp::Eq, N(), N(), "Property(Null)"},
      {BinaryOp::Ne, I(1), N(), "Property(Null)"},
      {BinaryOp::Le, S("ab"), S("abc"), "Property(Boolean(true))"},
      {BinaryOp::Gt, S("b"), S("abc"), "Property(Boolean(true))"},
      {BinaryOp::Lt, DT(5), I(6), "Property(Boolean(true))"},
      {BinaryOp::Lt, DT(5), F(6), "Property(Null)"},
      {BinaryOp::Lt, F(std::nan("")), F(1), "Property(Null)"},
      {BinaryOp::Ge, B(true), B(false), "Property(Boolean(true))"},
      {BinaryOp::Lt, D(0, 1, 0), D(0, 1, 1), "Property(Boolean(true))"},
      {BinaryOp::Lt, A({I(1)}), A({I(2)}), "Property(Null)"},
      {BinaryOp::Eq, A({I(1), N()}), A({I(1), N()}), "Property(Boolean(true))"},
      {BinaryOp::Eq, F(std::nan("")), F(std::nan("")), "Property(Boolean(false))"},
  });
}

// The order of the checks matters. A deciding operand wins first, on either side and whatever the
// other is: true for OR, false for AND. Next a null gives null, even beside a non-boolean, so null
// OR 1 is null. After that a non-boolean is a type error, as in false OR 1. XOR has no deciding
// operand, so it starts at the null step.
TEST(BinaryOpTest, ThreeValuedLogic) {
  run_cases({
      {BinaryOp::Or, B(true), I(1), "Property(Boolean(true))"},
      {BinaryOp::Or, I(1), B(true), "Property(Boolean(true))"},
      {BinaryOp::Or, B(false), I(1), "Type error: OR requires booleans"},
      {BinaryOp::Or, I(1), B(false), "Type error: OR requires booleans"},
      {BinaryOp::Or, N(), B(true), "Property(Boolean(true))"},
      {BinaryOp::Or, N(), B(false), "Property(Null)"},
      {BinaryOp::Or, N(), I(1), "Property(Null)"},
      {BinaryOp::Or, I(1), I(1), "Type error: OR requires booleans"},
      {BinaryOp::And, B(false), I(1), "Property(Boolean(false))"},
      {BinaryOp::And, I(1), B(false), "Property(Boolean(false))"},
      {BinaryOp::And, N(), B(false), "Property(Boolean(false))"},
      {BinaryOp::And, B(true), I(1), "Type error: AND requires booleans"},
      {BinaryOp::And, I(1), B(true), "Type error: AND requires booleans"},
      {BinaryOp::And, B(true), N(), "Property(Null)"},
      {BinaryOp::And, I(1), N(), "Property(Null)"},
      {BinaryOp::And, B(true), B(true), "Property(Boolean(true))"},
      {BinaryOp::Xor, B(true), B(false), "Property(Boolean(true))"},
      {BinaryOp::Xor, N(), I(1), "Property(Null)"},
      {BinaryOp::Xor, B(true), N(), "Property(Null)"},
      {BinaryOp::Xor, B(true), I(1), "Type error: XOR requires boolean operands"},
  });
}

// Integer division truncates toward zero and the remainder takes the sign of the dividend: -7 / 2
// is -3 and -7 % 2 is -1, since -3 * 2 - 1 = -7. A zero divisor is an error between integers, but
// 7.0 / 0 follows float rules and gives infinity. Power yields a float even for two integers.
TEST(BinaryOpTest, Arithmetic) {
  // Add depends on both kinds: a list takes the other operand at the end it stands on, so "ab" +
  // [1] puts the text first, and two lists are joined. Null is not appended; [1] + null is null.
  run_cases({
      {BinaryOp::Div, I(7), I(2), "Property(Integer(3))"},
      {BinaryOp::Div, I(-7), I(2), "Property(Integer(-3))"},
      {BinaryOp::Mod, I(-7), I(2), "Property(Integer(-1))"},
      {BinaryOp::Div, I(7), I(0), "Runtime error: Division by zero"},
      {BinaryOp::Mod, I(7), I(0), "Runtime error: Modulo by zero"},
      {BinaryOp::Div, F(7), I(0), "Property(Float(inf))"},
      {BinaryOp::Pow, I(2), I(3), "Property(Float(8.0))"},
      {BinaryOp::Mod, F(7.5), I(2), "Property(Float(1.5))"},
      {BinaryOp::Add, I(1), F(0.5), "Property(Float(1.5))"},
      {BinaryOp::Add, S("ab"), S("c"), "Property(String(\"abc\"))"},
      {BinaryOp::Add, S("ab"), I(1), "Type error: Add requires numeric or string operands"},
      {BinaryOp::Add, S("ab"), A({I(1)}), "Property(Array([String(\"ab\"), Integer(1)]))"},
      {BinaryOp::Add, A({I(1)}), A({I(2)}), "Property(Array([Integer(1), Integer(2)]))"},
      {BinaryOp::Add, A({I(1)}), I(2), "Property(Array([Integer(1), Integer(2)]))"},
      {BinaryOp::Add, A({I(1)}), N(), "Property(Null)"},
      {BinaryOp::Add, N(), I(1), "Property(Null)"},
      {BinaryOp::Sub, S("a"), I(1), "Type error: Sub requires numeric operands"},
      {BinaryOp::Mul, S("a"), I(1), "Type error: Mul requires numeric operands"},
      {BinaryOp::Div, S("a"), I(1), "Type error: Div requires numeric operands"},
      {BinaryOp::Mod, S("a"), I(1), "Type error: Mod requires numeric operands"},
      {BinaryOp::Pow, S("a"), I(1), "Type error: ^ requires numeric operands"},
      {BinaryOp::Add, D(1, 2, 3, 4), D(1, 1, 1, 1), "Property(Duration { months: 2, days: 3, seconds: 4, nanos: 5 })"},
      {BinaryOp::Sub, D(1, 2, 3, 4), D(1, 1, 1, 1), "Property(Duration { months: 0, days: 1, seconds: 2, nanos: 3 })"},
  });
}

// The result decides, not how close the operands are to the limits: kMax - 1 + 1 and kMin / 1 both
// fit and succeed. kMin % -1 is refused as well, although its mathematical value is 0, because the
// C++ operation is undefined there. Duration fields are checked too, as the months row shows.
TEST(BinaryOpTest, IntegerOverflowIsAnErrorNotAWrap) {
  run_cases({
      {BinaryOp::Add, I(kMax), I(1), "Runtime error: integer overflow"},
      {BinaryOp::Sub, I(kMin), I(1), "Runtime error: integer overflow"},
      {BinaryOp::Mul, I(kMax), I(2), "Runtime error: integer overflow"},
      {BinaryOp::Div, I(kMin), I(-1), "Runtime error: integer overflow"},
      {BinaryOp::Mod, I(kMin), I(-1), "Runtime error: integer overflow"},
      {BinaryOp::Sub, DT(kMin), DT(1), "Runtime error: integer overflow"},
      {BinaryOp::Add, D(kMax, 0, 0), D(1, 0, 0), "Runtime error: integer overflow"},
      {BinaryOp::Add, I(kMax - 1), I(1), "Property(Integer(9223372036854775807))"},
      {BinaryOp::Div, I(kMin), I(1), "Property(Integer(-9223372036854775808))"},
  });
  // ASSERT stops the test here if a value came back, because the next line reads the error.
  ASSERT_FALSE(checked_negate(kMin));
  EXPECT_EQ(checked_negate(kMin).error().to_string(), "Runtime error: integer overflow");
  EXPECT_FALSE(checked_abs(kMin));
  EXPECT_EQ(*checked_abs(-5), 5);
}

// Subtracting two date-times gives a duration without months, since a count of milliseconds does
// not say which months it spans. Adding or subtracting a duration gives a date-time, or null when
// the calendar is left; compare the overflow test, where the difference of two date-times is an
// error instead.
TEST(BinaryOpTest, DateTimeArithmetic) {
  const std::int64_t earlier = 1'700'000'000'000;
  // The gap is 90,061,001 ms: one day, then 3,661 seconds, then 1 ms, which prints as 1,000,000
  // nanos. Swapping the operands must negate each part rather than borrow from the day.
  const std::int64_t later = earlier + 86'400'000 + 3'661'001;
  // Subtracting a field of kMin cannot be done by negating and adding, because 2^63 does not fit;
  // those rows expect null. The kMax date-time gives null even with a zero duration, so an empty
  // shift is no shortcut around the range check.
  run_cases({
      {BinaryOp::Sub, DT(later), DT(earlier), "Property(Duration { months: 0, days: 1, seconds: 3661, nanos: 1000000 })"},
      {BinaryOp::Sub, DT(earlier), DT(later),
       "Property(Duration { months: 0, days: -1, seconds: -3661, nanos: -1000000 })"},
      // 2024-01-31 + 1 month clamps to 2024-02-29.
      {BinaryOp::Add, DT(days_from_civil(2024, 1, 31) * 86'400'000), D(1, 0, 0),
       "Property(DateTime(" + std::to_string(days_from_civil(2024, 2, 29) * 86'400'000) + "))"},
      {BinaryOp::Add, D(0, 1, 1), DT(0), "Property(DateTime(86401000))"},
      {BinaryOp::Sub, DT(86'401'000), D(0, 1, 1), "Property(DateTime(0))"},
      // Nanoseconds take no part.
      {BinaryOp::Add, DT(0), D(0, 0, 0, 999'999'999), "Property(DateTime(0))"},
      // A shift that leaves the calendar gives null rather than the instant unchanged.
      {BinaryOp::Add, DT(0), D(0, kMax, 0), "Property(Null)"},
      {BinaryOp::Sub, DT(0), D(kMin, kMin, kMin), "Property(Null)"},
      {BinaryOp::Sub, DT(0), D(0, 0, kMin), "Property(Null)"},
      {BinaryOp::Add, DT(kMax), D(0, 0, 0), "Property(Null)"},
  });
}

// The position operators answer null for a non-string operand, whereas =~ raises a type error, but
// only after looking for null: null =~ 1 is null. A pattern may match anywhere in the text, so
// "abc" =~ "b" is true until anchors rule it out.
TEST(BinaryOpTest, StringsAndRegex) {
  run_cases({
      {BinaryOp::StartsWith, S("abc"), N(), "Property(Null)"},
      {BinaryOp::StartsWith, S("abc"), S("ab"), "Property(Boolean(true))"},
      {BinaryOp::EndsWith, S("abc"), S("bc"), "Property(Boolean(true))"},
      {BinaryOp::Contains, I(5), S("a"), "Property(Null)"},
      {BinaryOp::Contains, S("abc"), S(""), "Property(Boolean(true))"},
      {BinaryOp::RegexMatch, S("abc"), S("b"), "Property(Boolean(true))"},
      {BinaryOp::RegexMatch, S("abc"), S("^b$"), "Property(Boolean(false))"},
      {BinaryOp::RegexMatch, N(), I(1), "Property(Null)"},
      {BinaryOp::RegexMatch, I(1), N(), "Property(Null)"},
      {BinaryOp::RegexMatch, I(1), S("a"), "Type error: =~ requires string operands"},
  });
  // The group is left unclosed, so the pattern cannot be compiled; the failure must come back as
  // an error result.
  auto bad = eval_binary_op(BinaryOp::RegexMatch, Value(S("abc")), Value(S("(ab")));
  ASSERT_FALSE(bad);
  // Only the start of the message is fixed; the rest may vary and is printed if the check fails.
  EXPECT_TRUE(bad.error().to_string().starts_with("Runtime error: Invalid regex: ")) << bad.error().to_string();
  // The same pattern many times (served from the per-thread cache) keeps its answer.
  for (int i = 0; i < 20; ++i) {
    // The text changes while the pattern stays, so a cache that kept answers instead of patterns
    // would fail. "^x1" has no end anchor: it matches x1 and x10 to x19, but not x0 or x2 to x9.
    EXPECT_EQ(show(eval_binary_op(BinaryOp::RegexMatch, Value(S("x" + std::to_string(i))), Value(S("^x1")))),
              (i == 1 || i >= 10) ? "Property(Boolean(true))" : "Property(Boolean(false))");
  }
}

// IN compares more loosely than =, so 1 is found in [1.0]. A match beats a null item; without a
// match, a null item makes the answer null. Nested lists follow the same logic: [1, 2] against [1,
// null] is unknown because of the second item, but against [3, null] it is false, as 1 and 3
// already differ. Hence [1, null] is not surely in [[1, null]], though = calls the two equal.
TEST(BinaryOpTest, Membership) {
  run_cases({
      {BinaryOp::In, I(2), A({I(1), N()}), "Property(Null)"},
      {BinaryOp::In, I(1), A({I(1), N()}), "Property(Boolean(true))"},
      {BinaryOp::In, N(), A({}), "Property(Boolean(false))"},
      {BinaryOp::In, N(), A({I(1)}), "Property(Null)"},
      {BinaryOp::In, I(1), N(), "Type error: IN requires a list on the right"},
      {BinaryOp::In, I(1), A({F(1.0)}), "Property(Boolean(true))"},
      {BinaryOp::In, A({I(1), N()}), A({A({I(1), N()})}), "Property(Null)"},
      {BinaryOp::In, A({I(1), I(2)}), A({A({I(1), N()})}), "Property(Null)"},
      {BinaryOp::In, A({I(1), I(2)}), A({A({I(3), N()})}), "Property(Boolean(false))"},
      {BinaryOp::In, I(1), PropertyValue::vector({1.0f, 2.0f}), "Property(Boolean(true))"},
  });
}

TEST(BinaryOpTest, AdmissionOfOperands) {
  // A bare reference and a full node with the same id must be equal, so the form an operand
  // arrives in cannot change the answer.
  auto node_eq = eval_binary_op(BinaryOp::Eq, Value::node_ref(NodeId(1)), Value::node(NodeId(1), Node{}));
  EXPECT_EQ(show(node_eq), "Property(Boolean(true))");
  EXPECT_EQ(show(eval_binary_op(BinaryOp::Ne, Value::node_ref(NodeId(1)), Value::node_ref(NodeId(2)))),
            "Property(Boolean(true))");
  // A relationship is refused even when compared with itself; there is no shortcut for identical
  // operands.
  const Value rel = Value::edge_ref(EdgeId(1), NodeId(1), NodeId(2), TypeName("R"));
  EXPECT_EQ(show(eval_binary_op(BinaryOp::Eq, rel, rel)), "Type error: Binary op requires property values");
  EXPECT_EQ(show(eval_binary_op(BinaryOp::Eq, Value::null(), Value(I(1)))), "Property(Null)");
}

// = and <> over every pair of kinds. Null beside anything is null; two nodes
// compare by identity; a list compares by value with anything; every other
// pair holding a relationship, path, node or runtime map is refused.
TEST(BinaryOpTest, EqualityOverEveryPairOfKinds) {
  ValueMap map;
  map.insert("x", Value::node_ref(NodeId(1)));
  // Two kinds appear in two forms on purpose: a node as reference and as full node, and null as
  // runtime value and as property. Each pair must give identical rows. The order here fixes the
  // rows and columns of the table below.
  const std::vector<std::pair<std::string, Value>> kinds = {
      {"node", Value::node_ref(NodeId(1))},
      {"node copy", Value::node(NodeId(1), Node{})},
      {"other node", Value::node_ref(NodeId(2))},
      {"rel", Value::edge_ref(EdgeId(1), NodeId(1), NodeId(2), TypeName("R"))},
      {"path", Value::path({NodeId(1)}, {})},
      {"list", Value(Value::List{Value::node_ref(NodeId(1))})},
      {"map", Value(std::move(map))},
      {"int", Value(I(1))},
      {"null", Value::null()},
      {"null property", Value(N())},
  };
  const std::string T = "Property(Boolean(true))", F = "Property(Boolean(false))", Nul = "Property(Null)",
                    E = "Type error: Binary op requires property values";
  // Rows and columns in the order of `kinds`: the result of row = column.
  const std::vector<std::vector<std::string>> expected = {
      {T, T, F, E, E, F, E, E, Nul, Nul},
      {T, T, F, E, E, F, E, E, Nul, Nul},
      {F, F, T, E, E, F, E, E, Nul, Nul},
      {E, E, E, E, E, F, E, E, Nul, Nul},
      {E, E, E, E, E, F, E, E, Nul, Nul},
      {F, F, F, F, F, T, F, F, Nul, Nul},
      {E, E, E, E, E, F, E, E, Nul, Nul},
      {E, E, E, E, E, F, E, T, Nul, Nul},
      {Nul, Nul, Nul, Nul, Nul, Nul, Nul, Nul, Nul, Nul},
      {Nul, Nul, Nul, Nul, Nul, Nul, Nul, Nul, Nul, Nul},
  };
  // The table is indexed without a bounds check, so a new kind needs a new row and one more column
  // in each existing row.
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    for (std::size_t j = 0; j < kinds.size(); ++j) {
      const std::string what = kinds[i].first + " = " + kinds[j].first;
      const std::string& eq = expected[i][j];
      EXPECT_EQ(show(eval_binary_op(BinaryOp::Eq, kinds[i].second, kinds[j].second)), eq) << what;
      // Inequality swaps true and false and carries null and errors over unchanged: list <> int is
      // true because list = int is false, while rel <> rel stays an error.
      const std::string ne = eq == T ? F : eq == F ? T : eq;
      EXPECT_EQ(show(eval_binary_op(BinaryOp::Ne, kinds[i].second, kinds[j].second)), ne) << what;
      // The order comparisons take null alike; they order no entity.
      if (eq == Nul) {
        EXPECT_EQ(show(eval_binary_op(BinaryOp::Lt, kinds[i].second, kinds[j].second)), Nul) << what;
      }
    }
  }
}

TEST(BinaryOpTest, RuntimeListsAreLists) {
  // A runtime list and a property array are two representations of a list; the checks below
  // require operators to treat them alike, including when one of each is compared.
  const Value ints(Value::List{Value(I(1)), Value(I(2))});
  EXPECT_EQ(show(eval_binary_op(BinaryOp::In, Value(I(2)), ints)), "Property(Boolean(true))");
  EXPECT_EQ(show(eval_binary_op(BinaryOp::In, Value(I(3)), ints)), "Property(Boolean(false))");
  EXPECT_EQ(show(eval_binary_op(BinaryOp::In, Value(I(3)), Value(Value::List{Value(I(1)), Value::null()}))),
            "Property(Null)");
  EXPECT_EQ(show(eval_binary_op(BinaryOp::Eq, ints, Value(A({I(1), I(2)})))), "Property(Boolean(true))");
  // With property items throughout, the sum is a property array. Adding a node further down keeps
  // a runtime list, as a property array cannot hold one.
  EXPECT_EQ(show(eval_binary_op(BinaryOp::Add, ints, Value(I(3)))),
            "Property(Array([Integer(1), Integer(2), Integer(3)]))");

  // Lists of nodes: membership and equality by identity.
  const Value nodes(Value::List{Value::node_ref(NodeId(1)), Value::node_ref(NodeId(2))});
  EXPECT_EQ(show(eval_binary_op(BinaryOp::In, Value::node(NodeId(2), Node{}), nodes)), "Property(Boolean(true))");
  EXPECT_EQ(show(eval_binary_op(BinaryOp::In, Value::node_ref(NodeId(3)), nodes)), "Property(Boolean(false))");
  EXPECT_EQ(show(eval_binary_op(BinaryOp::Eq, nodes, nodes)), "Property(Boolean(true))");
  EXPECT_EQ(show(eval_binary_op(BinaryOp::Add, nodes, Value::node_ref(NodeId(3)))),
            "List([NodeRef(NodeId(1)), NodeRef(NodeId(2)), NodeRef(NodeId(3))])");
  // Ordering a list of nodes is an error, unlike ordering two property lists, which gives null in
  // the comparison table.
  EXPECT_EQ(show(eval_binary_op(BinaryOp::Lt, nodes, nodes)), "Type error: Binary op requires property values");
}

// A node, relationship or path searched with IN: found by identity in any
// list; in a property list (a literal or parameter list, which cannot hold
// one) only a null item answers, with null; an empty list gives false.
TEST(BinaryOpTest, EntitiesSearchedInLists) {
  const std::string T = "Property(Boolean(true))", F = "Property(Boolean(false))", Nul = "Property(Null)";
  const Value node = Value::node_ref(NodeId(1));
  const Value rel = Value::edge_ref(EdgeId(1), NodeId(1), NodeId(2), TypeName("R"));
  const Value path = Value::path({NodeId(1)}, {});
  // Holds the full node while the search uses a reference, so finding it depends on the id and not
  // on the form.
  const Value entity_list(Value::List{Value::node(NodeId(1), Node{}), rel, path});
  // The last two lists differ in one item: beside a node that does not match, null leaves the
  // answer open, while the integer 1 simply does not match and gives false.
  const std::vector<std::pair<std::string, Value>> lists = {
      {"[]", Value(A({}))},
      {"[null]", Value(A({N()}))},
      {"[1, null]", Value(A({I(1), N()}))},
      {"[1, 2]", Value(A({I(1), I(2)}))},
      {"vector", Value(PropertyValue::vector({1.0f}))},
      {"empty runtime list", Value(Value::List{})},
      {"entities", entity_list},
      {"other node, null", Value(Value::List{Value::node_ref(NodeId(2)), Value::null()})},
      {"other node, 1", Value(Value::List{Value::node_ref(NodeId(2)), Value(I(1))})},
  };
  const std::vector<std::pair<std::string, Value>> searched = {{"node", node}, {"rel", rel}, {"path", path}};
  // Rows in the order of `searched`, columns in the order of `lists`.
  const std::vector<std::vector<std::string>> expected = {
      {F, Nul, Nul, F, F, F, T, Nul, F},
      {F, Nul, Nul, F, F, F, T, Nul, F},
      {F, Nul, Nul, F, F, F, T, Nul, F},
  };
  // The three expected rows are the same, which states that the kind of entity does not affect the
  // rule.
  for (std::size_t i = 0; i < searched.size(); ++i) {
    for (std::size_t j = 0; j < lists.size(); ++j) {
      EXPECT_EQ(show(eval_binary_op(BinaryOp::In, searched[i].second, lists[j].second)), expected[i][j])
          << searched[i].first << " IN " << lists[j].first;
    }
    // A null right side is no list, so it is an error here just as it is for a searched integer.
    EXPECT_EQ(show(eval_binary_op(BinaryOp::In, searched[i].second, Value(N()))),
              "Type error: IN requires a list on the right");
  }
  // A list of entities searched in a property list; a null searched value.
  EXPECT_EQ(show(eval_binary_op(BinaryOp::In, Value(Value::List{node}), Value(A({I(1)})))), F);
  // A null searched value is unknown against a list with items, but false against an empty one,
  // where there is nothing to compare.
  EXPECT_EQ(show(eval_binary_op(BinaryOp::In, Value::null(), entity_list)), Nul);
  EXPECT_EQ(show(eval_binary_op(BinaryOp::In, Value::null(), Value(Value::List{}))), F);
}

// Values of unrelated kinds, and NaN against NaN, are unordered. Equivalent here does not mean
// equal under =: 1 and 1.0 are equivalent, yet = gives false for them.
TEST(ValueComparisonTest, CypherOrdering) {
  EXPECT_EQ(cypher_ordering(I(1), F(1.0)), std::partial_ordering::equivalent);
  EXPECT_EQ(cypher_ordering(S("a"), S("ab")), std::partial_ordering::less);
  // The first byte is 195 and "z" is 122; read as a signed char it would be -61 and sort first.
  EXPECT_EQ(cypher_ordering(S("\xc3\xa9"), S("z")), std::partial_ordering::greater);  // bytes, not signed chars
  EXPECT_EQ(cypher_ordering(DT(1), I(2)), std::partial_ordering::less);
  EXPECT_EQ(cypher_ordering(S("1"), I(1)), std::partial_ordering::unordered);
  EXPECT_EQ(cypher_ordering(F(std::nan("")), F(std::nan(""))), std::partial_ordering::unordered);
  // Months are compared before days and are not converted, so one month ranks above 99 days.
  EXPECT_EQ(cypher_ordering(D(1, 0, 0), D(0, 99, 0)), std::partial_ordering::greater);

  // An empty optional means the right side is not a list, which keeps that case apart from a null
  // answer.
  EXPECT_EQ(eval_in_list(I(1), I(1)), std::nullopt);
  EXPECT_EQ(eval_in_list(I(1), A({I(1)})), B(true));
  EXPECT_EQ(string_position_op(S("abc"), S("bc")), B(true));
  EXPECT_EQ(string_position_op(S("abc"), I(1)), N());
}

TEST(TemporalMathTest, CivilConversionsRoundTrip) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // 1 January 2000 is day 10957 (30 years of 365 days plus 7 leap days); 31 days of January and 29
  // of February bring it to 11017.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  // Picks days where conversions tend to slip: 1 March of year 0, the day before the epoch, the
  // epoch, 1 March 1970, the leap day 29 February 2000, and a date far past year 9999.
  for (std::int64_t d : {-719468LL, -1LL, 0LL, 59LL, 11016LL, 20000000LL}) {
    CivilDate c = civil_from_days(d);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), d);
  }
  // One millisecond before the epoch must round down to the previous day, not toward zero: day -1
  // plus 86,399 seconds plus 999 ms is -1 ms again. No part of the time of day may be negative.
  auto parts = split_datetime(-1);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->date.year, 1969);
  EXPECT_EQ(parts->date.month, 12u);
  EXPECT_EQ(parts->date.day, 31u);
  EXPECT_EQ(parts->second_of_day, 86399);
  EXPECT_EQ(parts->millisecond, 999);
  // This instant lies outside the supported calendar, so splitting it gives no value, and shifting
  // it gives null.
  EXPECT_FALSE(split_datetime(kMax));
  EXPECT_TRUE(add_duration_to_datetime(kMax, 1, 0, 0).is_null());
}

}  // namespace
}  // namespace tavrisk::executor

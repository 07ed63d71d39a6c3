/*
 * Tests filtering at three levels: evaluating one expression against one row, turning its result
 * into keep or drop, and running a filter operator over input chunks. The expression tests are
 * tables of result or error text, and they pin the coercions, null results and messages of the
 * filter's evaluator. The operator tests pull rows through a RowPuller and check that parallel,
 * sequential and column evaluation give the same rows in the same order, or the same error. The
 * parallel choice depends on an environment variable, so the tests that compare it hold an
 * EnvGuard while they build and run the filter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "eval_fixture.h"
#include "ops_fixture.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/filter/filter.h"
#include "query/executor/filter/filter_eval.h"
#include "query/executor/filter/standalone_predicate.h"
#include "query/executor/misc/null_scan.h"
#include "query/executor/scan/node_scan.h"

namespace tavrisk::executor {
namespace {

using query::BinaryOp;
using query::UnaryOp;
using namespace testing_eval;
using testing_ops::RowsOperator;

// Folds a value and an error into one string, so a table needs a single expected column for both
// outcomes.
std::string run(const Expression& e, const Record& row, const graph::GraphStore& store) {
  auto v = filter_eval::evaluate_expression(e, row, store);
  return v ? v->debug() : v.error().to_string();
}

TEST(FilterEvaluatorTest, OwnDialect) {
  EvalFixture f;
  f.row.bind("d", Value(PropertyValue::datetime(5)));
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    Expression expr;
    std::string expected;
  };
  std::vector<Case> cases;
  auto add = [&](Expression e, std::string expected) { cases.push_back({std::move(e), std::move(expected)}); };
  // Equality coerces across kinds.
  add(bin(lit_int(1), BinaryOp::Eq, lit_float(1.0)), "Property(Boolean(true))");
  // Text equals a boolean when it spells true or false, ignoring letter case, with the text on
  // either side. Other text such as "yes" is just unequal, and gives no error.
  add(bin(lit_str("TRUE"), BinaryOp::Eq, lit_bool(true)), "Property(Boolean(true))");
  add(bin(lit_bool(false), BinaryOp::Eq, lit_str("False")), "Property(Boolean(true))");
  add(bin(var("d"), BinaryOp::Eq, lit_int(5)), "Property(Boolean(true))");
  add(bin(lit_str("yes"), BinaryOp::Eq, lit_bool(true)), "Property(Boolean(false))");
  add(bin(lit_int(1), BinaryOp::Eq, lit_str("1")), "Property(Boolean(false))");
  add(bin(lit_int(1), BinaryOp::Ne, lit_float(1.5)), "Property(Boolean(true))");
  add(bin(lit_null(), BinaryOp::Eq, lit_null()), "Property(Null)");
  add(bin(lit_int(2), BinaryOp::Lt, lit_float(2.5)), "Property(Boolean(true))");
  add(bin(lit_int(2), BinaryOp::Lt, lit_str("a")), "Property(Null)");
  // Three-valued logic with the filter's messages.
  add(bin(lit_bool(true), BinaryOp::Or, lit_int(5)), "Property(Boolean(true))");
  // False already decides AND, so the text on the right is not type-checked; with true on the left
  // the right side matters, and 5 is refused.
  add(bin(lit_bool(false), BinaryOp::And, lit_str("x")), "Property(Boolean(false))");
  add(bin(lit_bool(false), BinaryOp::Or, lit_int(5)), "Type error: OR requires boolean operands");
  add(bin(lit_bool(true), BinaryOp::And, lit_int(5)), "Type error: AND requires boolean operands");
  add(bin(lit_null(), BinaryOp::Or, lit_int(5)), "Property(Null)");
  // Strings.
  add(bin(lit_str("abc"), BinaryOp::StartsWith, lit_null()), "Property(Null)");
  add(bin(lit_int(5), BinaryOp::StartsWith, lit_str("a")), "Property(Null)");
  add(bin(lit_str("abc"), BinaryOp::EndsWith, lit_str("bc")), "Property(Boolean(true))");
  add(bin(lit_str("abc"), BinaryOp::Contains, lit_str("b")), "Property(Boolean(true))");
  add(bin(lit_str("abc"), BinaryOp::RegexMatch, lit_str("b")), "Property(Boolean(true))");
  add(bin(lit_int(1), BinaryOp::RegexMatch, lit_str("b")), "Type error: =~ requires string operands");
  // Arithmetic.
  add(bin(lit_int(7), BinaryOp::Div, lit_int(2)), "Property(Integer(3))");
  // Integer division truncates toward zero and the remainder takes the sign of the dividend: -7 /
  // 2 is -3 and -7 % 2 is -1, so that -3 * 2 + -1 gives -7 again.
  add(bin(lit_int(-7), BinaryOp::Div, lit_int(2)), "Property(Integer(-3))");
  add(bin(lit_int(-7), BinaryOp::Mod, lit_int(2)), "Property(Integer(-1))");
  add(bin(lit_int(7), BinaryOp::Div, lit_int(0)), "Runtime error: Division by zero");
  // One float operand makes this a float division, which follows IEEE 754 and gives infinity; the
  // error above needs two integers.
  add(bin(lit_float(7), BinaryOp::Div, lit_int(0)), "Property(Float(inf))");
  add(bin(lit_int(7), BinaryOp::Mod, lit_int(0)), "Runtime error: Modulo by zero");
  // The smallest integer divided by -1 would be 2^63, one more than the type holds, so the
  // division reports overflow. The remainder is still a plain 0, but C++ leaves min % -1
  // undefined, so it has to be handled before the operator is applied.
  add(bin(lit_int(min), BinaryOp::Mod, lit_int(-1)), "Property(Integer(0))");
  add(bin(lit_int(min), BinaryOp::Div, lit_int(-1)), "Runtime error: integer overflow");
  add(bin(lit_int(std::numeric_limits<std::int64_t>::max()), BinaryOp::Add, lit_int(1)),
      "Runtime error: integer overflow");
  add(bin(lit_str("a"), BinaryOp::Add, lit_str("b")), "Property(String(\"ab\"))");
  add(bin(lit_int(2), BinaryOp::Add, lit_float(0.5)), "Property(Float(2.5))");
  add(bin(lit_str("a"), BinaryOp::Add, lit_int(1)), "Type error: Addition requires numeric or string operands");
  add(bin(lit_null(), BinaryOp::Add, lit_str("a")), "Property(Null)");
  add(bin(lit_str("a"), BinaryOp::Sub, lit_int(1)), "Type error: Subtraction requires numeric operands");
  add(bin(lit_str("a"), BinaryOp::Mul, lit_int(1)), "Type error: Multiplication requires numeric operands");
  add(bin(lit_str("a"), BinaryOp::Div, lit_int(1)), "Type error: Division requires numeric operands");
  add(bin(lit_str("a"), BinaryOp::Mod, lit_int(1)), "Type error: Modulo requires numeric operands");
  add(bin(lit_int(2), BinaryOp::Pow, lit_int(3)), "Property(Float(8.0))");
  // Membership.
  add(bin(lit_int(1), BinaryOp::In, lit_null()), "Type error: IN requires a list on the right side");
  add(bin(lit_int(1), BinaryOp::In, lit_ints({1, 2})), "Property(Boolean(true))");
  add(bin(lit_int(42), BinaryOp::In, list({prop("n", "age"), lit_int(2)})), "Property(Boolean(true))");
  add(bin(var("n"), BinaryOp::In, list({var("m"), var("n")})), "Property(Boolean(true))");
  // Nodes compare by identity, and with null as null; anything else
  // non-scalar is refused.
  add(bin(var("n"), BinaryOp::Eq, var("m")), "Property(Boolean(false))");
  add(bin(var("n"), BinaryOp::Ne, var("m")), "Property(Boolean(true))");
  add(bin(var("n"), BinaryOp::Eq, lit_null()), "Property(Null)");
  // Null wins before the operand's kind is checked: null compared with r gives null, while r = r
  // below is refused.
  add(bin(lit_null(), BinaryOp::Ne, var("r")), "Property(Null)");
  add(bin(var("r"), BinaryOp::Eq, var("r")), "Type error: Binary op requires property values");
  add(bin(var("n"), BinaryOp::Eq, lit_int(1)), "Type error: Binary op requires property values");
  // Unary operators.
  add(un(UnaryOp::Not, lit_int(5)), "Type error: NOT requires boolean");
  add(un(UnaryOp::Not, lit_null()), "Property(Null)");
  add(un(UnaryOp::Minus, lit_str("a")), "Type error: Negation requires numeric type");
  add(un(UnaryOp::IsNull, prop("k", "missing")), "Property(Boolean(true))");
  add(un(UnaryOp::IsNotNull, var("n")), "Property(Boolean(true))");
  // Leaves.
  add(var("zz"), "Variable not found: zz");
  add(Expression::parameter("p"), "Runtime error: Unresolved parameter: $p");
  add(prop("n", "name"), "Property(String(\"Alice\"))");
  for (const Case& c : cases) EXPECT_EQ(run(c.expr, f.row, f.store), c.expected) << format_expression(c.expr);

  auto regex = run(bin(lit_str("a"), BinaryOp::RegexMatch, lit_str("(")), f.row, f.store);
  EXPECT_TRUE(regex.starts_with("Runtime error: Invalid regex: ")) << regex;
}

TEST(FilterEvaluatorTest, CaseUsesValueEqualityAndTrueConditions) {
  EvalFixture f;
  Expression::Case with_operand;
  with_operand.operand = lit_int(1);
  // CASE with an operand matches by value equality without the coercion that = applies: 1 = 1.0 is
  // true in the table above, yet this clause is passed over and the integer 1 matches.
  with_operand.when_clauses.emplace_back(lit_float(1.0), lit_str("coerced"));
  with_operand.when_clauses.emplace_back(lit_int(1), lit_str("exact"));
  EXPECT_EQ(run(Expression(with_operand), f.row, f.store), "Property(String(\"exact\"))");
  Expression::Case conditions;
  // A CASE without an operand takes a clause only when its condition is exactly true. Null and the
  // integer 1 are both passed over without an error, and with no ELSE the result is null.
  conditions.when_clauses.emplace_back(lit_null(), lit_str("null"));
  conditions.when_clauses.emplace_back(lit_int(1), lit_str("one"));
  EXPECT_EQ(run(Expression(conditions), f.row, f.store), "Null");
}

TEST(FilterEvaluatorTest, PredicateTruth) {
  EvalFixture f;
  // Three outcomes: the row passes, the row is dropped, or evaluation fails. Null drops the row,
  // but a value that is neither boolean nor null is an error and is not read as true or false.
  auto truth = [&](const Expression& e) {
    auto r = filter_eval::evaluate_predicate(e, f.row, f.store);
    return r ? std::string(*r ? "pass" : "drop") : r.error().to_string();
  };
  EXPECT_EQ(truth(lit_bool(true)), "pass");
  EXPECT_EQ(truth(lit_null()), "drop");
  EXPECT_EQ(truth(Expression(Expression::Case{})), "drop");
  EXPECT_EQ(truth(lit_int(1)), "Type error: Predicate must evaluate to boolean");
  EXPECT_EQ(truth(var("n")), "Type error: Predicate must evaluate to boolean");
  EXPECT_EQ(eval_predicate_standalone(bin(lit_int(1), BinaryOp::Eq, lit_float(1.0)), f.row, f.store).value(), true);
}

// Sets the threshold variable for the lifetime of a scope, or unsets it when given null. The
// destructor unsets it instead of putting back an earlier value, so two guards must not overlap:
// the end of the inner one would also clear the outer one's setting. The environment belongs to
// the whole process, so create the guard before the filter it is meant to steer.
class EnvGuard {
 public:
  explicit EnvGuard(const char* value) {
    if (value) {
      setenv("TAVRISK_FILTER_PARALLEL_COST", value, 1);
    } else {
      unsetenv("TAVRISK_FILTER_PARALLEL_COST");
    }
  }
  ~EnvGuard() { unsetenv("TAVRISK_FILTER_PARALLEL_COST"); }
};

TEST(FilterOperatorTest, ParallelCostThreshold) {
  // Pairs of variable text and resulting threshold. An optional plus and decimal digits that fit
  // 32 unsigned bits are taken; anything else falls back to the default of 20. 4294967295 is the
  // largest value accepted, and 4294967296 already falls back, as do a sign alone, an empty text
  // and trailing characters.
  const std::vector<std::pair<const char*, std::uint32_t>> cases = {
      {nullptr, 20}, {"+5", 5}, {"5", 5},   {"-5", 20},         {"", 20},         {"+", 20},
      {"5x", 20},    {"0", 0},  {"4294967295", 4294967295u}, {"4294967296", 20}, {"99999999999999999999", 20},
  };
  for (const auto& [value, expected] : cases) {
    EnvGuard env(value);
    EXPECT_EQ(FilterOperator::parallel_cost_threshold(), expected) << (value ? value : "(unset)");
  }
  EnvGuard zero("0");
  EXPECT_TRUE(FilterOperator::predicate_is_parallel(lit_bool(true)));
}

// i % 3 = 0
Expression every_third() { return bin(bin(var("i"), BinaryOp::Mod, lit_int(3)), BinaryOp::Eq, lit_int(0)); }

// Fails at row 300 (division by zero) and at row 700 (modulo by zero).
Expression failing_twice() {
  Expression div = bin(lit_int(100), BinaryOp::Div, bin(var("i"), BinaryOp::Sub, lit_int(300)));
  Expression mod = bin(lit_int(100), BinaryOp::Mod, bin(var("i"), BinaryOp::Sub, lit_int(700)));
  // The comparison turns the sum into a boolean, as a predicate must be. The sum is an integer and
  // never equals 0.5, so rows pass until one of the divisors is zero.
  return bin(bin(div, BinaryOp::Add, mod), BinaryOp::Ne, lit_float(0.5));
}

TEST(FilterOperatorTest, ParallelAndSequentialAgree) {
  // A threshold of 0 forces the parallel path, and 100000 lies far above the cost of this
  // predicate and forces the sequential one.
  for (const char* threshold : {"0", "100000"}) {
    EnvGuard env(threshold);
    FilterOperator filter(std::make_unique<RowsOperator>(5000), every_third());
    EXPECT_EQ(filter.parallel(), std::string(threshold) == "0");
    std::size_t seen = 0;
    std::int64_t expected = 0;
    testing_ops::RowPuller rows(filter, testing_ops::fake_store());
    while (true) {
      auto b = rows.next_batch(1024);
      ASSERT_TRUE(b);
      if (!*b) break;
      EXPECT_TRUE((*b)->columns.empty());
      for (const Record& r : (*b)->records) {
        EXPECT_EQ(*r.get("i"), Value(PropertyValue::integer(expected)));
        expected += 3;
        ++seen;
      }
    }
    // The multiples of 3 below 5000 run from 0 to 4998, and 4998 / 3 + 1 = 1667.
    EXPECT_EQ(seen, 1667u);
  }
}

TEST(FilterOperatorTest, ParallelReportsTheFirstErrorInRowOrder) {
  for (const char* threshold : {"0", "100000"}) {
    EnvGuard env(threshold);
    // Repeated because thread timing varies: a worker may meet row 700 before another meets row
    // 300, and one lucky round would not show a wrong choice between the two errors.
    for (int round = 0; round < 20; ++round) {
      FilterOperator filter(std::make_unique<RowsOperator>(1024), failing_twice());
      auto b = testing_ops::RowPuller(filter, testing_ops::fake_store()).next_batch(1024);
      ASSERT_FALSE(b) << threshold;
      EXPECT_EQ(b.error().to_string(), "Runtime error: Division by zero");
    }
  }
  // Below 256 rows a parallel filter evaluates sequentially; the error is the same.
  EnvGuard env("0");
  FilterOperator small(std::make_unique<RowsOperator>(1024), failing_twice());
  testing_ops::RowPuller rows(small, testing_ops::fake_store());
  auto b = rows.next_batch(255);
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->records.size(), 255u);
  auto c = rows.next_batch(255);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().to_string(), "Runtime error: Division by zero");
}

// Hands out chunks of the given sizes (one beyond a chunk's capacity in
// several), binding i to a running number; counts its pulls.
class SizedBatches : public PhysicalOperator {
 public:
  explicit SizedBatches(std::vector<std::size_t> sizes) : sizes_(std::move(sizes)) {}
  // Position lives in the state and not in the operator, so pull can be const and each run starts
  // from the first size.
  StatePtr make_state() const override { return std::make_unique<State>(); }
  ExecResult<bool> pull(ExecContext&, OperatorState& state, Chunk& out) const override {
    auto& st = static_cast<State&>(state);
    ++pulls;
    out.clear();
    // Moves past sizes already handed out in full. It is a loop so that a size of 0 is skipped
    // too, since taken is then equal to it at once; otherwise pull would return true with an empty
    // chunk.
    while (st.at < sizes_.size() && st.taken == sizes_[st.at]) {
      ++st.at;
      st.taken = 0;
    }
    if (st.at >= sizes_.size()) return false;
    // At most one chunk's worth, and never rows of two sizes together: a size above the capacity
    // is finished by later pulls that carry on at taken.
    const std::size_t n = std::min(kChunkCapacity, sizes_[st.at] - st.taken);
    out.reserve(n);
    for (std::size_t r = 0; r < n; ++r) {
      out.column<ValueColumn>(0)[r] = Value(PropertyValue::integer(static_cast<std::int64_t>(st.n++)));
    }
    out.set_size(n);
    st.taken += n;
    return true;
  }
  mutable int pulls = 0;

 protected:
  Schema output_schema() const override { return Schema({Name("i")}); }

 private:
  struct State : OperatorState {
    std::size_t at = 0;     // the size being handed out
    std::size_t taken = 0;  // rows of it handed out
    std::size_t n = 0;      // the next number
  };
  std::vector<std::size_t> sizes_;
};

// Input batches of any size come out whole and in order, however the
// filter's own pulls cut them.
TEST(FilterOperatorTest, RowsOfEveryInputBatchPassInOrder) {
  auto input = std::make_unique<SizedBatches>(std::vector<std::size_t>{1000, 1024, 10, 3000});
  // Taken before the move: the filter owns the operator from then on, and the pointer stays valid
  // as long as the filter lives.
  SizedBatches* raw = input.get();
  FilterOperator filter(std::move(input), lit_bool(true));
  testing_ops::RowPuller puller(filter, testing_ops::fake_store());
  // A request for no rows has to return an empty result without touching the input, which the pull
  // count of 0 confirms.
  auto none = puller.next_batch(0);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(raw->pulls, 0);
  const std::vector<std::string> rows = testing_ops::run_batches(puller, 1024);
  // 1000 + 1024 + 10 + 3000 = 5034, so the last number is 5033.
  ASSERT_EQ(rows.size(), 5034u);
  for (std::size_t i = 0; i < rows.size(); i += 997) EXPECT_EQ(rows[i], "i=Integer(" + std::to_string(i) + ")");
  EXPECT_EQ(rows.back(), "i=Integer(5033)");
}

TEST(FilterOperatorTest, RowByRowAndDescribe) {
  FilterOperator filter(std::make_unique<RowsOperator>(7), every_third());
  EXPECT_EQ(testing_ops::run_rows(filter, testing_ops::fake_store()),
            (std::vector<std::string>{"i=Integer(0)", "i=Integer(3)", "i=Integer(6)"}));
  EXPECT_EQ(testing_ops::run_rows(filter, testing_ops::fake_store()).size(), 3u);
  // A limit counts rows after filtering, so it must not reach the input: the first 5 input rows, 0
  // to 4, would yield only 0 and 3.
  EXPECT_FALSE(filter.try_push_limit(5));
  EXPECT_EQ(filter.filter_predicate(), &*filter.filter_predicate());
  EXPECT_EQ(filter.children_mut().size(), 1u);
  EXPECT_EQ(filter.describe().format(), "Filter (i % Integer(3) = Integer(0))\n+- Rows (7)\n");

  FilterOperator failing(std::make_unique<RowsOperator>(3), lit_int(1));
  EXPECT_EQ(testing_ops::run_rows(failing, testing_ops::fake_store()),
            std::vector<std::string>{"error: Type error: Predicate must evaluate to boolean"});
  NullScan empty;
  EXPECT_FALSE(*testing_ops::RowPuller(empty, testing_ops::fake_store()).next());
  EXPECT_EQ(empty.describe().name, "Unknown");
}

}  // namespace
}  // namespace tavrisk::executor

namespace tavrisk::executor {
namespace {

using query::BinaryOp;
using namespace testing_eval;

// Conjunctions of property-literal comparisons are evaluated on columns read
// from the store; every one must keep exactly the rows the row-at-a-time
// evaluation keeps, over values of every kind, missing properties and a
// property whose kinds differ from node to node.
TEST(FilterOperatorTest, ColumnPredicatesKeepWhatRowEvaluationKeeps) {
  graph::GraphStore store;
  // Cycled over the nodes, so property m changes kind from one node to the next. NaN is included
  // because it is unequal to everything, itself included, and has no order.
  const std::vector<PropertyValue> mixed = {PropertyValue::integer(3), PropertyValue::floating(3.0),
                                            PropertyValue::string("3"), PropertyValue::boolean(true),
                                            PropertyValue::floating(std::nan(""))};
  for (int i = 0; i < 3000; ++i) {
    const NodeId id = store.create_node_with_labels({"N"});
    if (i % 11 != 0) ASSERT_TRUE(store.set_node_property("t", id, "age", PropertyValue::integer(i % 97 - 20)));
    ASSERT_TRUE(store.set_node_property("t", id, "w", PropertyValue::floating((i % 13) * 0.5)));
    const std::string name = std::string(1, "ABCa"[i % 4]) + "name" + std::to_string(i % 50);
    if (i % 7 != 0) ASSERT_TRUE(store.set_node_property("t", id, "name", PropertyValue::string(name)));
    ASSERT_TRUE(store.set_node_property("t", id, "m", mixed[static_cast<std::size_t>(i) % mixed.size()]));
    ASSERT_TRUE(store.set_node_property("t", id, "b", PropertyValue::boolean(i % 3 == 0)));
  }
  std::vector<Expression> predicates;
  for (BinaryOp op : {BinaryOp::Eq, BinaryOp::Ne, BinaryOp::Lt, BinaryOp::Le, BinaryOp::Gt, BinaryOp::Ge}) {
    predicates.push_back(bin(prop("n", "age"), op, lit_int(30)));
    // With the literal on the left the operator has to be mirrored for a column test: 30 < n.age
    // means n.age > 30.
    predicates.push_back(bin(lit_int(30), op, prop("n", "age")));
    predicates.push_back(bin(prop("n", "age"), op, lit_float(30.5)));
    predicates.push_back(bin(prop("n", "w"), op, lit_int(3)));
    predicates.push_back(bin(prop("n", "name"), op, lit_str("Bname1")));
    predicates.push_back(bin(prop("n", "m"), op, lit_int(3)));
    predicates.push_back(bin(prop("n", "m"), op, lit_str("TRUE")));
    predicates.push_back(bin(prop("n", "b"), op, lit_bool(true)));
    predicates.push_back(bin(prop("n", "b"), op, lit_str("true")));
    predicates.push_back(bin(prop("n", "missing"), op, lit_int(1)));
  }
  for (BinaryOp op : {BinaryOp::StartsWith, BinaryOp::EndsWith, BinaryOp::Contains}) {
    predicates.push_back(bin(prop("n", "name"), op, lit_str("A")));
    predicates.push_back(bin(prop("n", "name"), op, lit_str("1")));
    // String operators cannot be mirrored: this asks whether the property's value is a prefix,
    // suffix or part of the literal.
    predicates.push_back(bin(lit_str("Aname1"), op, prop("n", "name")));
    predicates.push_back(bin(prop("n", "age"), op, lit_str("1")));
    predicates.push_back(bin(prop("n", "m"), op, lit_str("3")));
  }
  predicates.push_back(bin(bin(prop("n", "age"), BinaryOp::Gt, lit_int(30)), BinaryOp::And,
                           bin(prop("n", "name"), BinaryOp::StartsWith, lit_str("A"))));
  predicates.push_back(bin(bin(bin(prop("n", "w"), BinaryOp::Le, lit_float(2.0)), BinaryOp::And,
                               bin(prop("n", "m"), BinaryOp::Eq, lit_float(3.0))),
                           BinaryOp::And, bin(prop("n", "name"), BinaryOp::Ne, lit_str("Cname2"))));

  // Two comparisons of one property in a row (a range) are tested in one
  // pass over the values read once: every pair of operators, the literal on
  // either side, a float bound, bounds at the ends of the integers, a
  // property of mixed kinds, and a third comparison after the pair.
  const std::vector<BinaryOp> ops = {BinaryOp::Eq, BinaryOp::Ne, BinaryOp::Lt,
                                     BinaryOp::Le, BinaryOp::Gt, BinaryOp::Ge};
  const auto both = [](Expression a, Expression b) { return bin(std::move(a), BinaryOp::And, std::move(b)); };
  for (BinaryOp a : ops) {
    for (BinaryOp b : ops) {
      predicates.push_back(both(bin(prop("n", "age"), a, lit_int(10)), bin(prop("n", "age"), b, lit_int(40))));
      predicates.push_back(both(bin(lit_int(10), a, prop("n", "age")), bin(prop("n", "age"), b, lit_float(40.5))));
      predicates.push_back(both(bin(prop("n", "m"), a, lit_int(3)), bin(lit_int(2), b, prop("n", "m"))));
    }
    // Bounds with no neighbour beyond them: turning > max into >= max + 1, or < min into <= min -
    // 1, would overflow.
    for (std::int64_t end : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
      predicates.push_back(both(bin(prop("n", "age"), a, lit_int(end)), bin(prop("n", "age"), BinaryOp::Ge, lit_int(-5))));
      predicates.push_back(both(bin(prop("n", "age"), BinaryOp::Le, lit_int(60)), bin(lit_int(end), a, prop("n", "age"))));
    }
  }
  predicates.push_back(both(both(bin(prop("n", "age"), BinaryOp::Gt, lit_int(0)),
                                 bin(prop("n", "age"), BinaryOp::Lt, lit_int(50))),
                            bin(prop("n", "age"), BinaryOp::Ne, lit_int(7))));

  for (const Expression& predicate : predicates) {
    // Every predicate above has the column shape.
    const std::vector<ColumnType> id_column = {ColumnType::NodeId};
    // Makes sure the filter below can take the column path. If compile refused a predicate, the
    // filter would have to evaluate row by row and the comparison would show nothing about
    // columns.
    EXPECT_TRUE(ColumnPredicate::compile(compile_expression(predicate, Schema({Name("n")})), id_column))
        << format_expression(predicate);
    std::vector<std::string> expected;
    // Node ids start at 1 in a new store, so node i was made with the loop index i - 1 above.
    for (std::size_t i = 1; i <= 3000; ++i) {
      Record row;
      row.bind("n", Value::node_ref(NodeId(i)));
      auto pass = filter_eval::evaluate_predicate(predicate, row, store);
      ASSERT_TRUE(pass) << format_expression(predicate);
      if (*pass) expected.push_back("n=N" + std::to_string(i));
    }
    FilterOperator filter(std::make_unique<NodeScanOperator>("n", std::vector<graph::Label>{"N"}), predicate);
    EXPECT_EQ(testing_ops::run_rows(filter, store), expected) << format_expression(predicate);
  }
}

}  // namespace
}  // namespace tavrisk::executor

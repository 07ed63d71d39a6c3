/*
 * Holds PreparedExpression to the behaviour of eval_expression, the plain evaluator, by comparing
 * the shown text of both results, errors included. A prepared expression is built once and then
 * evaluated against many rows, remembering between calls where a variable was bound. The tests
 * therefore reuse one object while the row layout, the kind of value or the store changes
 * underneath it. The fixture supplies the store, the node ids and a default row.
 */
#include <gtest/gtest.h>

#include <limits>

#include "eval_fixture.h"
#include "query/executor/eval/prepared.h"

namespace tavrisk::executor {
namespace {

using namespace testing_eval;
using query::UnaryOp;

// Adds a table of differing rows to the store and ids of the evaluator fixture. Property reads on
// n take another route in nearly every row, which is what a remembered position or column could
// get wrong.
class PreparedExpressionTest : public ::testing::Test, public EvalFixture {
 protected:
  // Rows that exercise every route: node references with and without column
  // values, a materialised node, a relationship, a runtime map under the same
  // name, a scalar, and a row without the variable.
  std::vector<Record> rows() {
    std::vector<Record> out;
    // With m fixed to bob, the second of these rows has n and m on the same node, so n = m is true
    // there and false in the other two.
    for (NodeId id : {alice, bob, empty}) {
      Record r;
      r.bind("n", Value::node_ref(id));
      r.bind("m", Value::node_ref(bob));
      out.push_back(std::move(r));
    }
    // The copy has the id of a stored node that has no age, but carries age 99 itself. Reading
    // through the id would give null, reading the copy gives 99, so the two routes cannot be
    // confused.
    Node copy;
    copy.id = empty;
    copy.properties.emplace("age", PropertyValue::integer(99));
    Record materialised;
    materialised.bind("n", Value::node(empty, copy));
    materialised.bind("m", Value::node_ref(alice));
    out.push_back(std::move(materialised));
    Record rel;
    rel.bind("n", Value::edge_ref(knows, alice, bob, TypeName("KNOWS")));
    rel.bind("m", Value::node_ref(alice));
    out.push_back(std::move(rel));
    ValueMap map;
    map.insert("age", Value(PropertyValue::integer(7)));
    // The name is a list here, so the string operators meet an operand of the wrong kind.
    map.insert("name", Value(Value::List{Value(PropertyValue::integer(1))}));
    Record mapped;
    mapped.bind("m", Value::node_ref(alice));  // other binding order
    mapped.bind("n", Value(std::move(map)));
    out.push_back(std::move(mapped));
    Record scalar;
    scalar.bind("n", Value(PropertyValue::integer(5)));
    scalar.bind("m", Value::null());
    out.push_back(std::move(scalar));
    // Without n, expressions that read it end in an error, and both evaluators must give the same
    // one.
    Record unbound;
    unbound.bind("m", Value::node_ref(alice));
    out.push_back(std::move(unbound));
    return out;
  }
};

TEST_F(PreparedExpressionTest, AgreesWithTheEvaluatorOnEveryRow) {
  // The list mixes ordinary results with nulls and failures. With alice's age of 42, adding the
  // largest 64-bit integer overflows and dividing by 0 fails, while false AND the same division
  // shows whether the right side is reached. The IN list holds 42, 99 and 7, the ages of alice,
  // the materialised copy and the map.
  std::vector<Expression> exprs;
  exprs.push_back(bin(bin(prop("n", "age"), BinaryOp::Gt, lit_int(30)), BinaryOp::And,
                      bin(prop("n", "name"), BinaryOp::StartsWith, lit_str("A"))));
  exprs.push_back(bin(prop("n", "age"), BinaryOp::Add, lit_int(1)));
  exprs.push_back(bin(prop("n", "age"), BinaryOp::Add, lit_int(std::numeric_limits<std::int64_t>::max())));
  exprs.push_back(bin(prop("n", "name"), BinaryOp::Add, lit_str(" and a long suffix for the heap")));
  exprs.push_back(bin(prop("n", "age"), BinaryOp::Div, lit_int(0)));
  exprs.push_back(bin(lit_bool(false), BinaryOp::And, bin(prop("n", "age"), BinaryOp::Div, lit_int(0))));
  exprs.push_back(bin(prop("n", "since"), BinaryOp::Ge, lit_int(2000)));
  exprs.push_back(bin(prop("n", "name"), BinaryOp::Eq, prop("m", "name")));
  exprs.push_back(bin(prop("n", "age"), BinaryOp::In, lit_ints({42, 99, 7})));
  exprs.push_back(bin(prop("n", "name"), BinaryOp::RegexMatch, lit_str("^B")));
  exprs.push_back(bin(prop("n", "age"), BinaryOp::Lt, lit_float(50.5)));
  exprs.push_back(un(UnaryOp::Not, bin(prop("n", "age"), BinaryOp::Eq, lit_null())));
  exprs.push_back(un(UnaryOp::IsNull, prop("n", "age")));
  exprs.push_back(un(UnaryOp::Minus, prop("n", "age")));
  exprs.push_back(un(UnaryOp::Not, prop("n", "name")));
  exprs.push_back(bin(var("n"), BinaryOp::Eq, var("m")));
  exprs.push_back(bin(prop("n", "age"), BinaryOp::Xor, lit_bool(true)));
  exprs.push_back(bin(bin(prop("n", "age"), BinaryOp::Mul, lit_int(2)), BinaryOp::Gt,
                      bin(prop("m", "age"), BinaryOp::Sub, lit_int(1))));
  exprs.push_back(Expression::function("noSuchThing", {prop("n", "age")}));
  exprs.push_back(index(var("n"), lit_str("age")));

  const std::vector<Record> table = rows();
  for (const Expression& e : exprs) {
    // Built outside the row loop on purpose: one object meets all rows twice, so whatever it
    // remembers from one row is put to the test by the next.
    PreparedExpression prepared(e);
    for (int pass = 0; pass < 2; ++pass) {  // the second pass runs on remembered positions
      for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(show(prepared.eval(table[i], store)), show(eval_expression(e, table[i], store)))
            << debug_text(e) << " on row " << i;
      }
    }
  }
}

TEST_F(PreparedExpressionTest, SimplePredicatesRunAsAProgram) {
  const Expression simple = bin(bin(prop("n", "age"), BinaryOp::Gt, lit_int(30)), BinaryOp::And,
                                bin(prop("n", "name"), BinaryOp::StartsWith, lit_str("A")));
  EXPECT_TRUE(PreparedExpression(simple).compiled());
  EXPECT_FALSE(PreparedExpression(Expression::function("f", {lit_int(1)})).compiled());
  Expression deep = lit_int(1);
  // Each turn wraps the sum once more on the right, giving 1 + (1 + ( ... + 1)) with forty
  // additions and the value 41.
  for (int i = 0; i < 40; ++i) deep = bin(lit_int(1), BinaryOp::Add, std::move(deep));
  PreparedExpression prepared_deep(deep);
  // Too deep to be compiled, the expression must still evaluate, so compiled() tells how it runs
  // and not whether it can.
  EXPECT_FALSE(prepared_deep.compiled());
  EXPECT_EQ(show(prepared_deep.eval(row, store)), "Property(Integer(41))");
}

TEST_F(PreparedExpressionTest, FollowsTheStoreWhenItChanges) {
  const Expression late = prop("n", "late");
  PreparedExpression prepared(late);
  // The property does not exist anywhere yet, which reads as null. The object must not hold on to
  // that absence, since the next read expects 3 from the same object and row.
  EXPECT_EQ(show(prepared.eval(row, store)), "Property(Null)");
  ASSERT_TRUE(store.set_node_property("default", alice, "late", PropertyValue::integer(3)));
  EXPECT_EQ(show(prepared.eval(row, store)), "Property(Integer(3))");
  // A column that turns mixed is read correctly afterwards.
  ASSERT_TRUE(store.set_node_property("default", bob, "late", PropertyValue::string("text")));
  EXPECT_EQ(show(prepared.eval(row, store)), "Property(Integer(3))");
  Record other;
  other.bind("n", Value::node_ref(bob));
  EXPECT_EQ(show(prepared.eval(other, store)), "Property(String(\"text\"))");
}

TEST_F(PreparedExpressionTest, RowsWithOtherBindingNamesAreFound) {
  const Expression age = prop("n", "age");
  PreparedExpression prepared(age);
  EXPECT_EQ(show(prepared.eval(row, store)), "Property(Integer(42))");
  // Same position, another name: the remembered position must not be trusted.
  Record swapped;
  swapped.bind("x", Value::node_ref(alice));
  swapped.bind("n", Value::node_ref(empty));
  // Trusting the old position would read alice through x and give 42. Finding n by name reaches
  // the node without an age, hence null.
  EXPECT_EQ(show(prepared.eval(swapped, store)), "Property(Null)");
  Record none;
  none.bind("x", Value::node_ref(alice));
  // The row does have a value at the remembered position, but under another name, so the answer
  // must be the error and not 42.
  EXPECT_EQ(show(prepared.eval(none, store)), "Variable not found: n");
}

}  // namespace
}  // namespace tavrisk::executor

/*
 * Checks how a property read such as n.age finds its value on nodes, relationships, date-times,
 * durations and runtime maps. Reads take one of three routes: resolve_property on a value,
 * eval_expression on an expression with a row, or compile_expression once and eval_bound for each
 * row. Results are compared either as typed values or as the text of show(), which tells a null
 * property, "Property(Null)", from a bare "Null". Several tests change the store or the row
 * between reads, so the order of the steps inside a test matters.
 */
#include <gtest/gtest.h>

#include "eval_fixture.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/eval/property_read.h"

namespace tavrisk::executor {
namespace {

using namespace testing_eval;
using graph::Duration;

// googletest builds a new fixture object for each test, so a member that one test changes starts
// afresh in the next.
class PropertyReadTest : public ::testing::Test, public EvalFixture {};

TEST_F(PropertyReadTest, NodesReadTheColumnThenTheRecord) {
  EXPECT_EQ(show(eval_expression(prop("n", "age"), row, store)), "Property(Integer(42))");
  // A materialised node without a column value reads its own map.
  Node copy;
  copy.id = empty;
  copy.properties.emplace("only_here", PropertyValue::integer(7));
  EXPECT_EQ(Value::node(empty, copy).resolve_property("only_here", store), PropertyValue::integer(7));
  // The column wins over the copy's own (stale) map.
  Node stale;
  stale.id = alice;
  stale.properties.emplace("age", PropertyValue::integer(1));
  EXPECT_EQ(Value::node(alice, stale).resolve_property("age", store), PropertyValue::integer(42));
  // Nothing here creates node 999, and a bare reference brings no map of its own, so the read
  // gives null.
  EXPECT_TRUE(Value::node_ref(NodeId(999)).resolve_property("age", store).is_null());
}

TEST_F(PropertyReadTest, RelationshipsReadTheColumnThenTheRecord) {
  // This value is stored sparsely, so a reader that stopped at the columns would answer null for
  // "note".
  store.set_edge_property_sparse(knows, "note", PropertyValue::string("map only"));
  EXPECT_EQ(show(eval_expression(prop("r", "since"), row, store)), "Property(Integer(2020))");
  EXPECT_EQ(show(eval_expression(prop("r", "note"), row, store)), "Property(String(\"map only\"))");
  // The row still binds r to the deleted relationship; a read through that binding gives null, not
  // the old text.
  ASSERT_TRUE(store.delete_edge(knows));
  EXPECT_EQ(show(eval_expression(prop("r", "note"), row, store)), "Property(Null)");
}

// A date-time counts milliseconds from the Unix epoch, so -1 is 1969-12-31 23:59:59.999. Division
// that truncates toward zero would give 1970 and a negative millisecond. Keys match with their
// case, which makes "Year" null, and a value too large for the calendar is null as well.
TEST_F(PropertyReadTest, TemporalParts) {
  struct Case {
    PropertyValue value;
    std::string key;
    PropertyValue expected;
  };
  // The third field of Duration counts seconds: 9000 gives 2 hours and 30 minutes left over, while
  // "seconds" stays the whole 9000. Negative values truncate toward zero, so -90 is 0 hours, -1
  // minute and -30 seconds, and -60 - 30 adds up to -90 again. Months do not spill into days.
  const Case cases[] = {
      {PropertyValue::datetime(-1), "year", PropertyValue::integer(1969)},
      {PropertyValue::datetime(-1), "month", PropertyValue::integer(12)},
      {PropertyValue::datetime(-1), "day", PropertyValue::integer(31)},
      {PropertyValue::datetime(-1), "hour", PropertyValue::integer(23)},
      {PropertyValue::datetime(-1), "minute", PropertyValue::integer(59)},
      {PropertyValue::datetime(-1), "second", PropertyValue::integer(59)},
      {PropertyValue::datetime(-1), "millisecond", PropertyValue::integer(999)},
      {PropertyValue::datetime(-1), "epochMillis", PropertyValue::integer(-1)},
      {PropertyValue::datetime(-1), "Year", PropertyValue::null()},
      {PropertyValue::datetime(std::numeric_limits<std::int64_t>::max()), "year", PropertyValue::null()},
      {PropertyValue::duration(Duration{0, 0, 9000, 0}), "hours", PropertyValue::integer(2)},
      {PropertyValue::duration(Duration{0, 0, 9000, 0}), "minutes", PropertyValue::integer(30)},
      {PropertyValue::duration(Duration{0, 0, 9000, 0}), "minutesOfHour", PropertyValue::integer(30)},
      {PropertyValue::duration(Duration{0, 0, 9000, 0}), "seconds", PropertyValue::integer(9000)},
      {PropertyValue::duration(Duration{0, 0, 9000, 0}), "secondsOfMinute", PropertyValue::integer(0)},
      {PropertyValue::duration(Duration{0, 0, -90, 0}), "hours", PropertyValue::integer(0)},
      {PropertyValue::duration(Duration{0, 0, -90, 0}), "minutes", PropertyValue::integer(-1)},
      {PropertyValue::duration(Duration{0, 0, -90, 0}), "secondsOfMinute", PropertyValue::integer(-30)},
      {PropertyValue::duration(Duration{1, 0, 0, 0}), "months", PropertyValue::integer(1)},
      {PropertyValue::duration(Duration{1, 0, 0, 0}), "days", PropertyValue::integer(0)},
      {PropertyValue::duration(Duration{0, 0, 0, 5}), "nanoseconds", PropertyValue::integer(5)},
      {PropertyValue::integer(5), "key", PropertyValue::null()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Value(c.value).resolve_property(c.key, store), c.expected) << c.value.debug() << "." << c.key;
  }
}

TEST_F(PropertyReadTest, RuntimeMapsAndUnboundVariables) {
  ValueMap m;
  m.insert("a", Value(PropertyValue::integer(1)));
  row.bind("m2", Value(std::move(m)));
  EXPECT_EQ(show(eval_expression(prop("m2", "a"), row, store)), "Property(Integer(1))");
  // A key the map lacks gives a bare Null, unlike the Property(Null) of a node or relationship.
  EXPECT_EQ(show(eval_expression(prop("m2", "b"), row, store)), "Null");
  // An unbound name gives a message of its own, so it cannot be mistaken for a missing property.
  EXPECT_EQ(show(eval_expression(prop("nope", "a"), row, store)), "Variable not found: nope");

}

// One compiled read over many rows: the key is resolved once and a property
// that gains a column after the first read is found later.
TEST_F(PropertyReadTest, CompiledReadsOverManyRows) {
  const Expression name_expr = prop("n", "name");
  const Schema schema({Name("n"), Name("r")});
  const BoundExpr name = compile_expression(name_expr, schema, &store);
  EXPECT_EQ(show(eval_bound(name, row, store)), "Property(String(\"Alice\"))");
  Record other;
  other.bind("n", Value::node_ref(bob));
  EXPECT_EQ(show(eval_bound(name, other, store)), "Property(String(\"Bob\"))");
  // Binding n again replaces bob, and the same compiled read follows the new value.
  other.bind("n", Value::node_ref(empty));
  EXPECT_EQ(show(eval_bound(name, other, store)), "Property(Null)");
  const Expression late_expr = prop("n", "late");
  const BoundExpr late = compile_expression(late_expr, schema, &store);
  // No node has "late" yet. The value set next must be found by this same compiled read, so a
  // lookup that found no column must not be kept as final.
  EXPECT_EQ(show(eval_bound(late, row, store)), "Property(Null)");
  ASSERT_TRUE(store.set_node_property("default", alice, "late", PropertyValue::integer(3)));
  EXPECT_EQ(show(eval_bound(late, row, store)), "Property(Integer(3))");
  const Expression since_expr = prop("r", "since");
  EXPECT_EQ(show(eval_bound(compile_expression(since_expr, schema, &store), row, store)), "Property(Integer(2020))");
}

TEST_F(PropertyReadTest, ColumnIndexesStayCorrectAcrossStores) {
  // Two stores with the same keys in different column positions: the
  // per-thread index cache must never answer for the wrong store.
  graph::GraphStore other;
  NodeId a = other.create_node_with_labels({});
  ASSERT_TRUE(other.set_node_property("default", a, "name", PropertyValue::string("Other")));
  ASSERT_TRUE(other.set_node_property("default", a, "age", PropertyValue::integer(1)));
  Record r;
  r.bind("n", Value::node_ref(a));
  const Expression age = prop("n", "age");
  // From the second read on, each one follows a read of the other store, so an index carried over
  // would show as a wrong age.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(show(eval_expression(age, row, store)), "Property(Integer(42))");
    EXPECT_EQ(show(eval_expression(age, r, other)), "Property(Integer(1))");
  }
}

}  // namespace
}  // namespace tavrisk::executor

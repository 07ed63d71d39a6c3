#include <gtest/gtest.h>

#include "eval_fixture.h"
#include "ops_fixture.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/unwind/unwind.h"

namespace tavrisk::executor {
namespace {

using namespace testing_eval;
using testing_ops::drain;
using testing_ops::FixedRows;
using Rows = std::vector<std::string>;

OperatorPtr rows_of(std::vector<Record> rows) { return std::make_unique<FixedRows>(std::move(rows)); }

TEST(UnwindTest, ListsUnwindEverythingElseDoesNot) {
  EvalFixture f;
  Record base;
  base.bind("x", Value(PropertyValue::string("old")));
  base.bind("k", Value(PropertyValue::integer(7)));
  PropertyValue::Array vec_items;
  struct Case {
    Expression list;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {lit_ints({1, 2, 3}), {"x=Integer(1) k=Integer(7)", "x=Integer(2) k=Integer(7)", "x=Integer(3) k=Integer(7)"}},
      {lit_ints({}), {}},
      {lit_null(), {}},
      {lit_int(5), {}},
      {lit(PropertyValue::vector({1.5f, 2.0f})), {"x=Float(1.5) k=Integer(7)", "x=Float(2.0) k=Integer(7)"}},
      {list({var("k"), lit_null()}), {"x=Integer(7) k=Integer(7)", "x=Null k=Integer(7)"}},
  };
  for (const Case& c : cases) {
    // Two input rows: an input row with no elements is passed over.
    UnwindOperator op(rows_of({base, base}), c.list, "x");
    Rows twice = c.rows;
    twice.insert(twice.end(), c.rows.begin(), c.rows.end());
    EXPECT_EQ(drain(op, f.store), twice) << format_expression(c.list);
  }
  UnwindOperator batched(rows_of({base, base}), lit_ints({1, 2, 3}), "x");
  auto b = batched.next_batch(f.store, 4);
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->columns, std::vector<std::string>{"x"});
  EXPECT_EQ((*b)->records.size(), 4u);
  batched.reset();
  EXPECT_EQ(testing_ops::drain_batches(batched, f.store, 4).size(), 6u);
  UnwindOperator failing(rows_of({base}), var("nope"), "x");
  EXPECT_EQ(drain(failing, f.store), Rows{"error: Variable not found: nope"});
  EXPECT_EQ(failing.describe().format(), "Unwind (nope AS x)\n+- FixedRows\n");
}

}  // namespace
}  // namespace tavrisk::executor

/*
 * Runs UnwindOperator over fixed records and compares the rows it gives as text, or only their
 * number. FixedRows supplies the input, and run_rows pulls the operator to its end, showing a
 * failure as a last "error: ..." entry after the rows that came before it. The small cases settle
 * which values unwind and where the new binding lands; the long lists check the handover from one
 * chunk, and one input row, to the next.
 */
#include <gtest/gtest.h>

#include "eval_fixture.h"
#include "ops_fixture.h"
#include "query/executor/eval/expression_text.h"
#include "query/executor/unwind/unwind.h"

namespace tavrisk::executor {
namespace {

using namespace testing_eval;
using testing_ops::run_rows;
using testing_ops::FixedRows;
using Rows = std::vector<std::string>;

OperatorPtr rows_of(std::vector<Record> rows) { return std::make_unique<FixedRows>(std::move(rows)); }

TEST(UnwindTest, ListsUnwindEverythingElseDoesNot) {
  EvalFixture f;
  Record base;
  // Unwinding AS x replaces the old value in its place, so x stays ahead of k in the expected
  // texts. Where the input binds no x, as in the next test, it comes after k.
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
    EXPECT_EQ(run_rows(op, f.store), twice) << format_expression(c.list);
  }
  // Two input rows of 3 elements give 6 rows. The second run must give 6 again, so a finished run
  // may leave nothing behind in the operator.
  UnwindOperator batched(rows_of({base, base}), lit_ints({1, 2, 3}), "x");
  EXPECT_EQ(testing_ops::run_rows(batched, f.store).size(), 6u);
  EXPECT_EQ(testing_ops::run_rows(batched, f.store).size(), 6u);
  UnwindOperator failing(rows_of({base}), var("nope"), "x");
  EXPECT_EQ(run_rows(failing, f.store), Rows{"error: Variable not found: nope"});
  EXPECT_EQ(failing.describe().format(), "Unwind (nope AS x)\n+- FixedRows\n");
}

// A list longer than a chunk spreads over several pulls, each row carrying
// the input row's other bindings; an error after some rows comes after them.
TEST(UnwindTest, LongListsSpanChunksAndErrorsFollowTheirRows) {
  EvalFixture f;
  std::vector<std::int64_t> items(5000);
  for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<std::int64_t>(i);
  Record base;
  base.bind("k", Value(PropertyValue::integer(7)));
  Record other;
  other.bind("k", Value(PropertyValue::string("no list")));
  // The string in the second record is still one element of the outer list, so 3 input rows times
  // 2 elements make the 6 rows expected of op.
  UnwindOperator op(rows_of({base, other, base}), list({lit_ints(items), var("k")}), "x");
  // Unwinding [[0..4999], k] gives two rows per input row.
  UnwindOperator nested(rows_of({base, base}), lit_ints(items), "x");
  const Rows rows = run_rows(nested, f.store);
  ASSERT_EQ(rows.size(), 10000u);
  EXPECT_EQ(rows[0], "k=Integer(7) x=Integer(0)");
  EXPECT_EQ(rows[4999], "k=Integer(7) x=Integer(4999)");
  // Index 5000 is the first element of the second input row: the place in the list starts over at
  // 0.
  EXPECT_EQ(rows[5000], "k=Integer(7) x=Integer(0)");
  EXPECT_EQ(run_rows(op, f.store).size(), 6u);

  Record bad;
  bad.bind("k", Value(PropertyValue::integer(0)));
  // For k = 7 the integer division 1 / 7 gives 0; for k = 0 it fails, after both earlier rows have
  // come out.
  UnwindOperator failing(rows_of({base, base, bad}),
                         list({bin(lit_int(1), query::BinaryOp::Div, var("k"))}), "x");
  EXPECT_EQ(run_rows(failing, f.store),
            (Rows{"k=Integer(7) x=Integer(0)", "k=Integer(7) x=Integer(0)", "error: Runtime error: Division by zero"}));
}

}  // namespace
}  // namespace tavrisk::executor

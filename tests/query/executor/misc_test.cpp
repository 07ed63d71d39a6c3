/*
 * Runs three operators that are built without an input to the end and compares their rows as text.
 * Each run_rows call starts a new RowPuller over the same operator, so a second call on one
 * operator tests that a run starts over and leaves nothing behind.
 */
#include <gtest/gtest.h>

#include "ops_fixture.h"
#include "query/executor/misc/materialized.h"
#include "query/executor/misc/null_scan.h"
#include "query/executor/misc/single_row.h"

namespace tavrisk::executor {
namespace {

using testing_ops::ival;
using testing_ops::run_rows;
using Rows = std::vector<std::string>;

TEST(MaterializedTest, ReplaysItsRowsInEveryRun) {
  std::vector<Record> rows(3);
  for (int i = 0; i < 3; ++i) rows[i].bind("x", ival(i));
  MaterializedOperator op(rows);
  EXPECT_EQ(op.describe().format(), "Materialized (3 rows)\n");
  const Rows expected{"x=Integer(0)", "x=Integer(1)", "x=Integer(2)"};
  EXPECT_EQ(run_rows(op, testing_ops::fake_store()), expected);
  // A plan that reads its input again gets the same rows.
  EXPECT_EQ(run_rows(op, testing_ops::fake_store()), expected);

  MaterializedOperator none({});
  EXPECT_EQ(run_rows(none, testing_ops::fake_store()), Rows{});
  EXPECT_EQ(none.describe().details, "0 rows");
}

TEST(MaterializedTest, RowsPastOneChunkKeepTheirOrderAndANameARowLacksIsNull) {
  // Three rows more than a chunk holds, so the row at index kChunkCapacity can't fit in the first
  // chunk.
  const std::size_t count = kChunkCapacity + 3;
  std::vector<Record> rows(count);
  for (std::size_t i = 0; i < count; ++i) rows[i].bind("i", ival(static_cast<std::int64_t>(i)));
  rows.back().bindings.clear();
  MaterializedOperator op(rows, Schema({Name("i")}));
  const Rows got = run_rows(op, testing_ops::fake_store());
  ASSERT_EQ(got.size(), count);
  EXPECT_EQ(got[kChunkCapacity], "i=Integer(" + std::to_string(kChunkCapacity) + ")");
  EXPECT_EQ(got.back(), "i=Null");
}

TEST(SingleRowTest, OneEmptyRowPerRun) {
  SingleRowOperator op;
  // Rows{""} is one row without bindings, since show gives empty text for such a record; Rows{}
  // would be no row at all.
  EXPECT_EQ(run_rows(op, testing_ops::fake_store()), Rows{""});
  EXPECT_EQ(run_rows(op, testing_ops::fake_store()), Rows{""});
  EXPECT_EQ(op.describe().format(), "SingleRow\n");
}

TEST(NullScanTest, YieldsNothing) {
  NullScan op;
  EXPECT_EQ(run_rows(op, testing_ops::fake_store()), Rows{});
}

}  // namespace
}  // namespace tavrisk::executor

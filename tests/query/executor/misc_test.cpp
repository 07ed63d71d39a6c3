#include <gtest/gtest.h>

#include "ops_fixture.h"
#include "query/executor/misc/materialized.h"
#include "query/executor/misc/single_row.h"

namespace tavrisk::executor {
namespace {

using testing_ops::drain;
using testing_ops::ival;
using Rows = std::vector<std::string>;

TEST(MaterializedTest, ReplaysItsRows) {
  std::vector<Record> rows(3);
  rows[1].bind("x", ival(1));
  MaterializedOperator op(rows);
  EXPECT_EQ(op.describe().format(), "Materialized (3 rows)\n");
  EXPECT_EQ(drain(op, testing_ops::fake_store()), (Rows{"", "x=Integer(1)", ""}));
  EXPECT_EQ(op.describe().details, "3 rows");
  op.reset();
  EXPECT_EQ(testing_ops::drain_batches(op, testing_ops::fake_store(), 2).size(), 3u);
  MaterializedOperator none({});
  EXPECT_EQ(drain(none, testing_ops::fake_store()), Rows{});
  EXPECT_EQ(none.describe().details, "0 rows");
}

TEST(SingleRowTest, OneEmptyRowUntilReset) {
  SingleRowOperator op;
  EXPECT_EQ(drain(op, testing_ops::fake_store()), Rows{""});
  EXPECT_EQ(drain(op, testing_ops::fake_store()), Rows{});
  op.reset();
  EXPECT_EQ(drain(op, testing_ops::fake_store()), Rows{""});
  EXPECT_EQ(op.describe().format(), "SingleRow\n");
}

}  // namespace
}  // namespace tavrisk::executor

/*
 * Tests what operators have in common: the text of errors and plan descriptions, the defaults of
 * the base class, the pull protocol and the query deadline. A caller makes a state and a chunk
 * from an operator, then passes both to pull again and again with one context. A pull gives an
 * error, true with rows in the chunk, or false at the end. The place reached belongs to the state,
 * so a fresh state starts from the first row while the operator is reused.
 */
#include <gtest/gtest.h>

#include <thread>

#include "query/executor/operator/deadline.h"
#include "query/executor/operator/physical_operator.h"
#include "query/executor/record/execution_error.h"
#include "test_operators.h"

namespace tavrisk::executor {
namespace {

using testing_ops::fake_store;
using testing_ops::RowsOperator;

TEST(ExecutionErrorTest, PrefixesAndDebug) {
  struct Case {
    ExecutionError error;
    std::string display;
    std::string debug;
  };
  std::vector<Case> cases = {
      {ExecutionError::graph("Node NodeId(1) not found"), "Graph error: Node NodeId(1) not found",
       "GraphError(\"Node NodeId(1) not found\")"},
      {ExecutionError::planning("x"), "Planning error: x", "PlanningError(\"x\")"},
      {ExecutionError::runtime("Division by zero"), "Runtime error: Division by zero", "RuntimeError(\"Division by zero\")"},
      {ExecutionError::type("NOT requires boolean"), "Type error: NOT requires boolean", "TypeError(\"NOT requires boolean\")"},
      {ExecutionError::variable_not_found("n"), "Variable not found: n", "VariableNotFound(\"n\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(OperatorDescriptionTest, FormatsTheTree) {
  // Nesting adds three spaces per level below the first, and an empty detail text, as in B, drops
  // the parentheses as well.
  OperatorDescription tree{"A", "x", {{"B", "", {{"C", "y", {}}}}, {"D", "z", {}}}};
  EXPECT_EQ(tree.format(0), "A (x)\n+- B\n   +- C (y)\n+- D (z)\n");
  // The argument is the depth to start from: at depth 2, B stands after one step of three spaces
  // and its child C after two.
  EXPECT_EQ(tree.children[0].format(2), "   +- B\n      +- C (y)\n");
  OperatorDescription raw{"F", "a (b) \"c\"", {}};
  EXPECT_EQ(raw.format(), "F (a (b) \"c\")\n");
}

// An operator that provides only the required operations.
class Bare : public PhysicalOperator {
 public:
  StatePtr make_state() const override { return std::make_unique<OperatorState>(); }
  ExecResult<bool> pull(ExecContext&, OperatorState&, Chunk& out) const override {
    out.clear();
    return false;
  }
};

TEST(PhysicalOperatorTest, Defaults) {
  Bare op;
  EXPECT_FALSE(op.try_push_limit(10));
  EXPECT_EQ(op.filter_predicate(), nullptr);
  EXPECT_TRUE(op.children_mut().empty());
  EXPECT_FALSE(op.is_mutating());
  EXPECT_FALSE(op.writes());
  EXPECT_EQ(op.schema().size(), 0u);
  EXPECT_TRUE(op.column_types().empty());
  EXPECT_EQ(op.describe().format(1), "+- Unknown\n");
}

// Rows go up a chunk at a time; the end is a pull that hands up nothing, as
// often as it is asked.
TEST(PhysicalOperatorTest, ChunksThenTheEnd) {
  // The expected sizes hold for a kChunkCapacity from 1250 to 2500: a smaller one would need a
  // third chunk, and a larger one would make the unsigned subtraction wrap.
  RowsOperator op(2500);
  ExecContext ctx(fake_store());
  StatePtr state = op.make_state();
  Chunk chunk = op.make_chunk();
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 4; ++i) {
    auto more = op.pull(ctx, *state, chunk);
    ASSERT_TRUE(more);
    sizes.push_back(*more ? chunk.selection().count(chunk.size()) : 0);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kChunkCapacity, 2500 - kChunkCapacity, 0, 0}));
  EXPECT_EQ(chunk.size(), 0u);
  // A fresh state runs again from the start.
  std::vector<Record> rows;
  StatePtr again = op.make_state();
  ASSERT_TRUE(op.pull(ctx, *again, chunk));
  append_records(chunk, op.schema(), rows);
  EXPECT_EQ(*rows.at(5).get("i"), Value(graph::PropertyValue::integer(5)));
}

// An error met after rows of a chunk goes up at the next pull, after those
// rows; with no row before it, at once.
TEST(PhysicalOperatorTest, AnErrorAfterRowsIsHeldForTheNextPull) {
  ExecContext ctx(fake_store());
  // Rows 0, 1 and 2 come before the failure, so the first pull succeeds with three rows and the
  // second gives the error alone.
  RowsOperator op(10, /*fail_at=*/3);
  StatePtr state = op.make_state();
  Chunk chunk = op.make_chunk();
  auto first = op.pull(ctx, *state, chunk);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(chunk.selection().count(chunk.size()), 3u);
  auto second = op.pull(ctx, *state, chunk);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "Runtime error: boom");

  RowsOperator at_once(10, /*fail_at=*/0);
  StatePtr fresh = at_once.make_state();
  auto failed = at_once.pull(ctx, *fresh, chunk);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Runtime error: boom");
}

// A context that asks for one row gets one, and asks only once.
TEST(PhysicalOperatorTest, OneRowWhenTheContextAsks) {
  RowsOperator op(3);
  ExecContext ctx(fake_store());
  StatePtr state = op.make_state();
  Chunk chunk = op.make_chunk();
  // The flag is a request that pull clears when it serves it. The next pull fills the chunk as
  // usual, so three rows arrive as one and then two.
  ctx.one_row = true;
  ASSERT_TRUE(op.pull(ctx, *state, chunk));
  EXPECT_EQ(chunk.size(), 1u);
  EXPECT_FALSE(ctx.one_row);
  ASSERT_TRUE(op.pull(ctx, *state, chunk));
  EXPECT_EQ(chunk.size(), 2u);
}

// The tests' row reader: a batch of no rows pulls nothing.
TEST(PhysicalOperatorTest, RowPullerBatchOfZeroPullsNothing) {
  RowsOperator op(5);
  testing_ops::RowPuller rows(op, fake_store());
  auto b = rows.next_batch(0);
  ASSERT_TRUE(b);
  // The result is a success that holds no batch, which is also the answer at the end of the rows.
  // Only the count of pulls shows that no row was asked for.
  EXPECT_FALSE(*b);
  EXPECT_EQ(op.pulls(), 0u);
  auto r = rows.next();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(*(*r)->get("i"), Value(graph::PropertyValue::integer(0)));
}

TEST(DeadlineTest, ScopeSetsAndClears) {
  EXPECT_FALSE(query_deadline());
  EXPECT_TRUE(check_query_deadline());
  {
    QueryDeadlineScope scope(Clock::now() - std::chrono::milliseconds(1));
    EXPECT_TRUE(query_deadline_passed());
    auto r = check_query_deadline();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Runtime error: Query timed out");
    // Other threads see no deadline.
    bool other_sees = true;
    // The flag starts as true, so the test passes only if the thread really wrote false; the join
    // makes that write visible before it is read.
    std::thread([&] { other_sees = query_deadline().has_value(); }).join();
    EXPECT_FALSE(other_sees);
  }
  EXPECT_FALSE(query_deadline());
  {
    // A deadline can be set without having passed, so these are two separate questions.
    QueryDeadlineScope scope(Clock::now() + std::chrono::hours(1));
    EXPECT_FALSE(query_deadline_passed());
  }
}

}  // namespace
}  // namespace tavrisk::executor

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
  OperatorDescription tree{"A", "x", {{"B", "", {{"C", "y", {}}}}, {"D", "z", {}}}};
  EXPECT_EQ(tree.format(0), "A (x)\n+- B\n   +- C (y)\n+- D (z)\n");
  EXPECT_EQ(tree.children[0].format(2), "   +- B\n      +- C (y)\n");
  OperatorDescription raw{"F", "a (b) \"c\"", {}};
  EXPECT_EQ(raw.format(), "F (a (b) \"c\")\n");
}

// An operator that provides only the required operations.
class Bare : public PhysicalOperator {
 public:
  RecordResult next(const GraphStore&) override { return std::optional<Record>(); }
  void reset() override {}
};

TEST(PhysicalOperatorTest, Defaults) {
  Bare op;
  EXPECT_FALSE(op.try_push_limit(10));
  EXPECT_EQ(op.filter_predicate(), nullptr);
  EXPECT_TRUE(op.children_mut().empty());
  EXPECT_FALSE(op.is_mutating());
  EXPECT_EQ(op.describe().format(1), "+- Unknown\n");
}

TEST(PhysicalOperatorTest, DefaultBatchCollectsFromNext) {
  RowsOperator op(2500);
  auto b1 = op.next_batch(fake_store(), 1024);
  ASSERT_TRUE(b1 && *b1);
  EXPECT_EQ((*b1)->records.size(), 1024u);
  EXPECT_TRUE((*b1)->columns.empty());
  EXPECT_EQ(*(*b1)->records[5].get("i"), Value(graph::PropertyValue::integer(5)));
  auto b2 = op.next_batch(fake_store(), 1024);
  auto b3 = op.next_batch(fake_store(), 1024);
  ASSERT_TRUE(b3 && *b3);
  EXPECT_EQ((*b3)->records.size(), 452u);
  auto b4 = op.next_batch(fake_store(), 1024);
  ASSERT_TRUE(b4);
  EXPECT_FALSE(*b4);  // exhausted: no batch, never an empty one
}

TEST(PhysicalOperatorTest, BatchSizeZeroDoesNotPull) {
  RowsOperator op(5);
  auto b = op.next_batch(fake_store(), 0);
  ASSERT_TRUE(b);
  EXPECT_FALSE(*b);
  EXPECT_EQ(op.pulls(), 0u);
}

TEST(PhysicalOperatorTest, ErrorDiscardsTheBatch) {
  RowsOperator op(10, /*fail_at=*/3);
  auto b = op.next_batch(fake_store(), 1024);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().to_string(), "Runtime error: boom");
  RowsOperator first(10, /*fail_at=*/0);
  EXPECT_FALSE(first.next_batch(fake_store(), 4));
}

TEST(PhysicalOperatorTest, MutatingDefaultsUseTheReadOnlyPull) {
  RowsOperator op(3);
  auto b = op.next_batch_mut(fake_store(), "default", 2);
  ASSERT_TRUE(b && *b);
  EXPECT_EQ((*b)->records.size(), 2u);
  auto r = op.next_mut(fake_store(), "default");
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(*(*r)->get("i"), Value(graph::PropertyValue::integer(2)));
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
    std::thread([&] { other_sees = query_deadline().has_value(); }).join();
    EXPECT_FALSE(other_sees);
  }
  EXPECT_FALSE(query_deadline());
  {
    QueryDeadlineScope scope(Clock::now() + std::chrono::hours(1));
    EXPECT_FALSE(query_deadline_passed());
  }
}

}  // namespace
}  // namespace tavrisk::executor

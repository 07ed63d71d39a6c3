// What one statement may spend: the deadline's ticks when searches nest in
// one another, and the memory of the values its expressions build while they
// build them (the budget's `building` count, value footprints).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "base/memory_budget.h"
#include "graph/store.h"
#include "query/executor/eval/evaluator.h"
#include "query/executor/operator/deadline.h"
#include "query/executor/record/value.h"
#include "query/parser/query_builder.h"

namespace tavrisk::executor {
namespace {

using graph::PropertyValue;

// A search made afresh inside another one's evaluation (a pattern
// comprehension in another one's projection): the inner tickers come and
// go while the outer lives, and the outer goes after them. Their units
// must add up to a reading of the clock however short each one is.
TEST(DeadlineTickerTest, TickersMadeInsideAnotherAddUp) {
  const QueryDeadlineScope passed(Clock::now() - std::chrono::seconds(1));
  DEADLINE_TICKS = 0;
  std::uint64_t rounds = 0;
  bool timed_out = false;
  while (!timed_out && rounds < 4 * DeadlineTicker::kStride) {
    ++rounds;
    DeadlineTicker outer;  // ticks nothing itself
    for (int i = 0; i < 2 && !timed_out; ++i) {
      DeadlineTicker inner;
      timed_out = !inner.tick() || !inner.tick();
    }
  }
  EXPECT_TRUE(timed_out);
  EXPECT_LE(rounds, DeadlineTicker::kStride / 4 + 1);
}

TEST(DeadlineTickerTest, ACopyHandsOnOnlyItsOwnUnits) {
  DEADLINE_TICKS = 100;
  {
    DeadlineTicker first;
    ASSERT_TRUE(first.tick(5));
    DeadlineTicker copy(first);
    ASSERT_TRUE(copy.tick(7));
  }
  EXPECT_EQ(DEADLINE_TICKS, 112u);
  DEADLINE_TICKS = 0;
}

TEST(BuildingBytesTest, CountsWhileBuildingAndLetsGo) {
  const base::MemoryBudgetScope budget(1u << 20);
  EXPECT_TRUE(base::fits_memory(1u << 20));
  {
    base::BuildingBytes outer;
    EXPECT_TRUE(outer.add(600u << 10));
    EXPECT_FALSE(base::fits_memory(600u << 10)) << "a value built beside the one being built";
    {
      base::BuildingBytes inner;
      EXPECT_FALSE(inner.add(600u << 10)) << "the two together pass the budget";
    }
    EXPECT_TRUE(base::fits_memory(400u << 10)) << "the inner one let go when it went";
  }
  EXPECT_TRUE(base::fits_memory(1u << 20));
  EXPECT_EQ(base::STATEMENT_MEMORY.building, 0u);
}

TEST(BuildingBytesTest, SmallItemsAreCountedInBatches) {
  const base::MemoryBudgetScope budget(std::uint64_t{1} << 30);
  base::BuildingBytes held;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(held.add(16));
  EXPECT_EQ(base::STATEMENT_MEMORY.building, 0u);
  ASSERT_TRUE(held.add(std::uint64_t{1} << 20));
  EXPECT_EQ(base::STATEMENT_MEMORY.building, 1600u + (1u << 20));
  held.let_go();
  EXPECT_EQ(base::STATEMENT_MEMORY.building, 0u);
}

Value int_list(std::int64_t n) {
  Value::List items;
  for (std::int64_t i = 0; i < n; ++i) items.emplace_back(PropertyValue::integer(i));
  return Value(std::move(items));
}

TEST(ValueFootprintTest, CountsWhatTheValueHoldsAlone) {
  EXPECT_EQ(value_footprint(Value(PropertyValue::integer(1)), 10).bytes, 0u);
  EXPECT_EQ(value_footprint(Value::node_ref(graph::NodeId(1)), 10).bytes, 0u);
  const std::string text(1000, 'x');
  EXPECT_GE(value_footprint(Value(PropertyValue::string(text)), 10).bytes, 1000u);

  // A list's slots, and a little for the block that holds them.
  const Value flat = int_list(100);
  const std::uint64_t slots = flat.as_list()->capacity() * sizeof(Value);
  EXPECT_GE(value_footprint(flat, 10).bytes, slots);
  EXPECT_LE(value_footprint(flat, 10).bytes, slots + 64);
  Value::List two;
  two.push_back(flat);
  two.push_back(flat);
  const Value nested(std::move(two));
  EXPECT_GE(value_footprint(nested, 10).bytes, 2 * sizeof(Value) + 2 * 100 * sizeof(Value));

  // A property list read into many places is held once: its copies share it.
  const Value alone(PropertyValue::array(PropertyValue::Array(1000, PropertyValue::integer(7))));
  EXPECT_GE(value_footprint(alone, 10).bytes, 1000 * sizeof(PropertyValue));
  const Value shared = alone;
  EXPECT_EQ(value_footprint(shared, 10).bytes, 0u);
  EXPECT_EQ(value_footprint(alone, 10).bytes, 0u);
}

TEST(ValueFootprintTest, TellsAValueNestedTooDeeply) {
  Value v = int_list(1);
  for (int i = 0; i < 20; ++i) {
    Value::List wrap;
    wrap.push_back(std::move(v));
    v = Value(std::move(wrap));
  }
  EXPECT_FALSE(value_footprint(v, 21).too_deep);
  EXPECT_TRUE(value_footprint(v, 20).too_deep);
  EXPECT_FALSE(held_footprint(v).too_deep);
}

// The result of `RETURN <expression>` under a memory budget, or its error.
std::string evaluated(const std::string& expression, std::uint64_t budget) {
  auto q = query::parser::parse_query("RETURN " + expression);
  if (!q) return "parse failed: " + q.error().to_string();
  graph::GraphStore store;
  Record row;
  const base::MemoryBudgetScope scope(budget);
  auto v = eval_expression(q->return_clause->items.front().expression, row, store);
  if (!v) return v.error().to_string();
  return "ok";
}

// Each builds far more than 8 MB in pieces smaller than that: the pieces
// held together are what passes the budget. With room, each answers.
TEST(ExpressionMemoryTest, ValuesBuiltInPiecesCountTowardTheBudget) {
  const char* const kBuilds[] = {
      "[x IN range(1, 100) | range(1, 10000)]",
      "[a IN range(1, 10) | [b IN range(1, 10) | [c IN range(1, 10) | [d IN range(1, 10) | range(1, 100)]]]]",
      "reduce(acc = [1], x IN range(1, 19) | [acc, acc])",
      "reduce(acc = {a: 1}, x IN range(1, 19) | {a: acc, b: acc})",
      "size(replace(reduce(s = 'x', i IN range(1, 14) | s + s), '', reduce(s = 'y', i IN range(1, 10) | s + s)))",
      "size(split(reduce(s = 'x', i IN range(1, 20) | s + s), ''))",
  };
  for (const char* build : kBuilds) {
    EXPECT_EQ(evaluated(build, 8u << 20), "Runtime error: out of memory") << build;
    EXPECT_EQ(evaluated(build, std::uint64_t{2} << 30), "ok") << build;
  }
  // Lists built and dropped one after another never add up.
  EXPECT_EQ(evaluated("[x IN range(1, 20000) WHERE size(range(1, 1000)) > 0 | size([y IN range(1, 100) | y])]",
                      8u << 20),
            "ok");
}

}  // namespace
}  // namespace tavrisk::executor

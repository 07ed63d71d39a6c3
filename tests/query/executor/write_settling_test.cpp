// The mutating pull of an operator that only reads runs every write below it
// to the end before its first row goes up, whatever it keeps of the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "query/executor/aggregate/aggregate.h"
#include "query/executor/distinct/distinct.h"
#include "query/executor/filter/filter.h"
#include "query/executor/join/cartesian_product.h"
#include "query/executor/join/hash_join.h"
#include "query/executor/project/project.h"
#include "query/executor/sort/limit.h"
#include "query/executor/sort/skip.h"
#include "query/executor/sort/sort.h"
#include "query/executor/unwind/unwind.h"
#include "query/executor/write/write_common.h"
#include "query/executor/with/with_barrier.h"
#include "eval_fixture.h"
#include "test_operators.h"

namespace tavrisk::executor {
namespace {

using query::BinaryOp;
using query::Expression;
using testing_eval::bin;
using testing_eval::lit_int;
using testing_eval::lit_ints;
using testing_eval::var;
using testing_ops::RowsOperator;

// A writer of `count` rows binding "i" to 0, 1, ...: counts the rows its
// mutating pull hands out (the writes done), and refuses the read-only pull
// as the write operators that only work with write access do.
class CountingWriter : public testing_ops::RowSource {
 public:
  CountingWriter(std::uint64_t count, std::uint64_t* written) : count_(count), written_(written) {}
  bool is_mutating() const override { return true; }

 protected:
  testing_ops::RecordResult row(ExecContext& ctx, std::size_t at) const override {
    if (!ctx.can_write()) return std::unexpected(ExecutionError::runtime("read-only pull of a writer"));
    if (at >= count_) return std::optional<Record>();
    ++*written_;
    Record r;
    r.bind("i", Value(graph::PropertyValue::integer(static_cast<std::int64_t>(at))));
    return std::optional<Record>(std::move(r));
  }
  Schema output_schema() const override { return Schema({Name("i")}); }

 private:
  std::uint64_t count_;
  std::uint64_t* written_;
};

// Every row of a mutating run of the plan, as the mutating executor runs it:
// the "i" values (or "x"), or the error. Runs with `ctx` belong to one
// execution.
std::vector<std::string> pull_all(OperatorPtr& op, ExecContext& ctx) {
  std::vector<std::string> out;
  auto rows = testing_ops::run_writing(op, ctx);
  if (!rows) return {"error: " + rows.error().to_string()};
  for (const Record& r : *rows) {
    const Value* v = r.get("i");
    if (v == nullptr) v = r.get("x");
    out.push_back(v ? v->debug() : "?");
  }
  return out;
}
std::vector<std::string> pull_all(OperatorPtr& op) {
  ExecContext ctx = ExecContext::writing(testing_ops::fake_store(), "default");
  return pull_all(op, ctx);
}

std::string I(int i) { return "Property(Integer(" + std::to_string(i) + "))"; }

TEST(WriteSettling, EveryWriteHappensWhateverTheReadersAboveKeep) {
  using Build = std::function<OperatorPtr(OperatorPtr)>;
  auto sorted = [](OperatorPtr in, bool ascending) {
    std::vector<std::pair<Expression, bool>> keys;
    keys.emplace_back(var("i"), ascending);
    return std::make_unique<SortOperator>(std::move(in), std::move(keys));
  };
  struct Case {
    std::string name;
    Build build;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"LIMIT 0", [](OperatorPtr in) { return std::make_unique<LimitOperator>(std::move(in), 0); }, {}},
      {"LIMIT 1", [](OperatorPtr in) { return std::make_unique<LimitOperator>(std::move(in), 1); }, {I(0)}},
      {"SKIP 3 LIMIT 1",
       [](OperatorPtr in) {
         return std::make_unique<LimitOperator>(std::make_unique<SkipOperator>(std::move(in), 3), 1);
       },
       {I(3)}},
      {"ORDER BY DESC with a pushed limit",
       [&](OperatorPtr in) {
         OperatorPtr sort = sorted(std::move(in), false);
         sort->try_push_limit(2);
         return std::make_unique<LimitOperator>(std::move(sort), 2);
       },
       {I(4), I(3)}},
      {"projection over a sort",
       [&](OperatorPtr in) {
         std::vector<std::pair<Expression, std::string>> items;
         items.emplace_back(bin(var("i"), BinaryOp::Mul, lit_int(10)), "x");
         return std::make_unique<LimitOperator>(
             std::make_unique<ProjectOperator>(sorted(std::move(in), true), std::move(items)), 1);
       },
       {I(0)}},
      {"DISTINCT over a projection",
       [](OperatorPtr in) {
         std::vector<std::pair<Expression, std::string>> items;
         items.emplace_back(lit_int(1), "x");
         return std::make_unique<DistinctOperator>(std::make_unique<ProjectOperator>(std::move(in), std::move(items)));
       },
       {I(1)}},
      {"a filter that keeps nothing",
       [](OperatorPtr in) { return std::make_unique<FilterOperator>(std::move(in), bin(var("i"), BinaryOp::Lt, lit_int(0))); }, {}},
      {"UNWIND of an empty list",
       [](OperatorPtr in) { return std::make_unique<UnwindOperator>(std::move(in), lit_ints({}), "y"); }, {}},
      {"UNWIND under LIMIT",
       [](OperatorPtr in) {
         return std::make_unique<LimitOperator>(
             std::make_unique<UnwindOperator>(std::move(in), lit_ints({1, 2}), "y"), 1);
       },
       {I(0)}},
      {"WITH i LIMIT 1",
       [](OperatorPtr in) {
         WithBarrierSpec spec;
         spec.items.emplace_back(var("i"), "i");
         spec.limit = 1;
         return std::make_unique<WithBarrierOperator>(std::move(in), std::move(spec));
       },
       {I(0)}},
      {"WITH count(*) AS x under LIMIT 0",
       [](OperatorPtr in) {
         WithBarrierSpec spec;
         spec.aggregating = true;
         AggregateFunction count;
         count.argument = lit_int(1);
         count.alias = "__agg_0";
         spec.aggregates.push_back(std::move(count));
         spec.items.emplace_back(var("__agg_0"), "x");
         return std::make_unique<LimitOperator>(
             std::make_unique<WithBarrierOperator>(std::move(in), std::move(spec)), 0);
       },
       {}},
      {"count(*) AS x",
       [](OperatorPtr in) {
         AggregateFunction count;
         count.argument = lit_int(1);
         count.alias = "x";
         std::vector<AggregateFunction> aggs;
         aggs.push_back(std::move(count));
         return std::make_unique<AggregateOperator>(std::move(in), GroupKeys{}, std::move(aggs));
       },
       {I(5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t written = 0;
    OperatorPtr op = c.build(std::make_unique<CountingWriter>(5, &written));
    ExecContext ctx = ExecContext::writing(testing_ops::fake_store(), "default");
    EXPECT_EQ(pull_all(op, ctx), c.rows);
    EXPECT_EQ(written, 5u);
    // Read again in the same execution, the rows are replayed; the writes
    // are not repeated.
    EXPECT_EQ(pull_all(op, ctx), c.rows);
    EXPECT_EQ(written, 5u);
  }
}

TEST(WriteSettling, WritersOnBothSidesOfAJoinRunOnce) {
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  OperatorPtr op = std::make_unique<LimitOperator>(
      std::make_unique<CartesianProductOperator>(std::make_unique<CountingWriter>(3, &left),
                                                 std::make_unique<CountingWriter>(4, &right)),
      1);
  EXPECT_EQ(pull_all(op).size(), 1u);
  EXPECT_EQ(left, 3u);
  EXPECT_EQ(right, 4u);

  std::uint64_t joined_left = 0;
  std::uint64_t joined_right = 0;
  OperatorPtr join = std::make_unique<JoinOperator>(std::make_unique<CountingWriter>(3, &joined_left),
                                                    std::make_unique<CountingWriter>(2, &joined_right),
                                                    std::vector<std::string>{"i"});
  EXPECT_EQ(pull_all(join), (std::vector<std::string>{I(0), I(1)}));
  EXPECT_EQ(joined_left, 3u);
  EXPECT_EQ(joined_right, 2u);
}

TEST(WriteSettling, AWritersErrorReachesTheCaller) {
  // The writer fails on its fourth row: a LIMIT 1 above it still sees it.
  class FailingWriter : public CountingWriter {
   public:
    using CountingWriter::CountingWriter;

   protected:
    testing_ops::RecordResult row(ExecContext& ctx, std::size_t at) const override {
      if (at == 3) return std::unexpected(ExecutionError::runtime("still has relationships"));
      return CountingWriter::row(ctx, at);
    }
  };
  std::uint64_t written = 0;
  OperatorPtr op = std::make_unique<LimitOperator>(std::make_unique<FailingWriter>(5, &written), 1);
  EXPECT_EQ(pull_all(op), (std::vector<std::string>{"error: Runtime error: still has relationships"}));
  EXPECT_EQ(written, 3u);
}

// A writer written on chunks: its pull writes only with a context that can
// write, two rows a chunk (one when asked for one), binding "i" to 0, 1, ...
class ChunkedWriter : public PhysicalOperator {
 public:
  ChunkedWriter(std::int64_t count, std::uint64_t* written) : count_(count), written_(written) {}
  bool is_mutating() const override { return true; }
  StatePtr make_state() const override { return std::make_unique<State>(); }
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override {
    out.clear();
    if (!ctx.can_write()) return std::unexpected(ExecutionError::runtime("read-only pull of a writer"));
    auto& st = static_cast<State&>(state);
    const std::int64_t room = ctx.take_one_row() ? 1 : 2;
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(room, count_ - st.next));
    if (n == 0) return false;
    out.reserve(n);
    for (std::size_t r = 0; r < n; ++r) {
      out.column<ValueColumn>(0)[r] = Value(graph::PropertyValue::integer(st.next++));
      ++*written_;
    }
    out.set_size(n);
    return true;
  }

 protected:
  Schema output_schema() const override { return Schema({Name("i")}); }

 private:
  struct State : OperatorState {
    std::int64_t next = 0;
  };
  std::int64_t count_;
  std::uint64_t* written_;
};

TEST(WriteSettling, ChunkedWritersArePulledWithWriteAccess) {
  std::uint64_t written = 0;
  OperatorPtr filter = std::make_unique<FilterOperator>(std::make_unique<ChunkedWriter>(5, &written),
                                                        bin(var("i"), BinaryOp::Ge, lit_int(3)));
  EXPECT_EQ(pull_all(filter), (std::vector<std::string>{I(3), I(4)}));
  EXPECT_EQ(written, 5u);

  // Under LIMIT every write still happens.
  std::uint64_t limited = 0;
  OperatorPtr limit = std::make_unique<LimitOperator>(std::make_unique<ChunkedWriter>(5, &limited), 1);
  EXPECT_EQ(pull_all(limit), (std::vector<std::string>{I(0)}));
  EXPECT_EQ(limited, 5u);

  // The read-only pull reaches the writer without write access: refused.
  std::uint64_t refused = 0;
  FilterOperator reader(std::make_unique<ChunkedWriter>(5, &refused), bin(var("i"), BinaryOp::Ge, lit_int(3)));
  ExecContext read_only(testing_ops::fake_store());
  auto rows = testing_ops::pull_rows(reader, read_only);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().to_string(), "Runtime error: read-only pull of a writer");
  EXPECT_EQ(refused, 0u);
}

// A writer whose input also writes takes the input's rows one at a time:
// each of its rows sees the input's writes of the rows before it and of none
// after it, as if the two wrote row by row in turn.
TEST(WriteSettling, AWriterAboveAWriterInterleavesRowByRow) {
  // Records, per row it takes, how many rows the writer below has written.
  class Observer : public PhysicalOperator {
   public:
    Observer(OperatorPtr input, const std::uint64_t* below, std::vector<std::uint64_t>* seen)
        : input_(std::move(input)), below_(below), seen_(seen) {}
    bool is_mutating() const override { return true; }
    StatePtr make_state() const override { return std::make_unique<WriterState>(*input_); }
    ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override {
      return write_each_row(
          ctx, *input_, static_cast<WriterState&>(state), out,
          [&](const RowRef&, Chunk&, std::size_t) {
            seen_->push_back(*below_);
            return ExecResult<void>();
          },
          [] { return ExecResult<void>(); });
    }
    std::vector<OperatorPtr*> children_mut() override { return {&input_}; }

   protected:
    Schema output_schema() const override { return input_->schema(); }

   private:
    OperatorPtr input_;
    const std::uint64_t* below_;
    std::vector<std::uint64_t>* seen_;
  };
  std::uint64_t written = 0;
  std::vector<std::uint64_t> seen;
  OperatorPtr op = std::make_unique<Observer>(std::make_unique<ChunkedWriter>(5, &written), &written, &seen);
  EXPECT_EQ(pull_all(op), (std::vector<std::string>{I(0), I(1), I(2), I(3), I(4)}));
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));

  // With a reader in between, the writer below runs to its end first.
  written = 0;
  seen.clear();
  OperatorPtr settled = std::make_unique<Observer>(
      std::make_unique<FilterOperator>(std::make_unique<ChunkedWriter>(5, &written),
                                       bin(var("i"), BinaryOp::Ge, lit_int(3))),
      &written, &seen);
  EXPECT_EQ(pull_all(settled), (std::vector<std::string>{I(3), I(4)}));
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{5, 5}));
}

TEST(WriteSettling, ReadersWithoutWritersBelowReadInPlace) {
  // Nothing to run first: the input is read as it is, not replayed.
  OperatorPtr op = std::make_unique<LimitOperator>(std::make_unique<RowsOperator>(5), 2);
  EXPECT_EQ(pull_all(op), (std::vector<std::string>{I(0), I(1)}));
  EXPECT_EQ(op->describe().format(), "Limit (2)\n+- Rows (5)\n");
  EXPECT_NE(dynamic_cast<LimitOperator*>(op.get()), nullptr);
}

}  // namespace
}  // namespace tavrisk::executor

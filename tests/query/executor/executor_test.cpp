/*
 * Runs hand-built physical plans through the read executor and the mutating one, and checks
 * batching, column names, deadlines, UNION, EXPLAIN and PROFILE output, the shape of write results
 * and CALL subqueries. Plans wrap small row or chunk operators; some tests pass them straight to
 * the executor, others let it ask a scripted planner for them. Scripted plans must be queued in
 * the order the executor will ask, because a planning call takes the front entry whatever query it
 * was given. Errors are compared by their full text, and the deadline is observed through
 * query_deadline(), which must be empty again once a run has ended.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>

#include "query/executor/planner/plan_diagnostics.h"
#include "query/executor/query_executor.h"
#include "test_operators.h"

namespace tavrisk::executor {
namespace {

using graph::PropertyValue;
using testing_ops::fake_store;
using testing_ops::FixedRows;
using testing_ops::RowsOperator;

// Puts the root first for the tests, although ExecutionPlan is initialised as columns, root, write
// flag. The plan takes ownership of the root. With `write` set, QueryExecutor refuses to run the
// plan but still explains it.
ExecutionPlan plan_of(std::unique_ptr<PhysicalOperator> root, std::vector<std::string> columns, bool write = false) {
  return ExecutionPlan{std::move(columns), std::move(root), write};
}

// A planner that hands out prepared plans in order, one per call.
struct ScriptedPlanner {
  // Shared, because fn() copies the pointer into the function it returns: entries queued after an
  // executor was built still reach it, and the function keeps working once the ScriptedPlanner is
  // gone. The queue holds makers instead of plans, since a plan owns its root through a unique_ptr
  // and is built when it is asked for.
  std::shared_ptr<std::deque<std::function<ExecResult<ExecutionPlan>()>>> script =
      std::make_shared<std::deque<std::function<ExecResult<ExecutionPlan>()>>>();
  std::shared_ptr<int> calls = std::make_shared<int>(0);

  void then(std::function<ExecResult<ExecutionPlan>()> make) { script->push_back(std::move(make)); }
  // The query and the store are ignored, so tests can pass blank queries: what gets planned
  // depends on the call order alone.
  PlanFn fn() {
    return [script = script, calls = calls](const query::Query&, const GraphStore&) -> ExecResult<ExecutionPlan> {
      // Counted before the empty test, so a call that finds no plan shows up in the count too.
      ++*calls;
      if (script->empty()) return std::unexpected(ExecutionError::planning("no plan scripted"));
      // Moved out and popped before it is run, so an entry is used up even when it returns an
      // error, and the next call gets the next entry.
      auto make = std::move(script->front());
      script->pop_front();
      return make();
    };
  }
};

// Takes pairs in a vector, so the bindings go into the record in the order they are written.
Record row_of(std::vector<std::pair<std::string, Value>> bindings) {
  Record r;
  for (auto& [k, v] : bindings) r.bind(k, v);
  return r;
}

Value I(std::int64_t i) { return Value(PropertyValue::integer(i)); }

// Gives "-" for a row that lacks the column, which keeps an absent binding apart from any bound
// value. The debug text carries the type, so Integer(1) and Float(1.0) stay distinct.
std::vector<std::string> texts(const RecordBatch& b, std::string_view column) {
  std::vector<std::string> out;
  for (const Record& r : b.records) {
    const Value* v = r.get(column);
    out.push_back(v ? v->debug() : "-");
  }
  return out;
}

// Records the deadline that each pull sees.
class DeadlineProbe : public testing_ops::RowSource {
 public:
  // The vector belongs to the test and must outlive the plan; it can be read after the executor
  // has destroyed the operator.
  explicit DeadlineProbe(std::vector<bool>* seen) : seen_(seen) {}

 protected:
  testing_ops::RecordResult row(ExecContext&, std::size_t at) const override {
    // Noted before the end test, so the pull that finds the end of the rows is recorded as well as
    // the one that gives the single empty record.
    seen_->push_back(query_deadline().has_value());
    if (at > 0) return std::optional<Record>();
    return std::optional<Record>(Record());
  }

 private:
  std::vector<bool>* seen_;
};

TEST(QueryExecutorTest, PullsAllBatchesUnderThePlansColumns) {
  QueryExecutor ex(fake_store(), nullptr, std::nullopt);
  // 2500 rows take more than one batch of 1024, so the last index, 2499, is right only if the
  // batches are joined in order.
  auto out = ex.execute_plan(plan_of(std::make_unique<RowsOperator>(2500), {"i"}));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->records.size(), 2500u);
  EXPECT_EQ(out->columns, std::vector<std::string>{"i"});
  EXPECT_EQ(*out->records[2499].get("i"), I(2499));

  // The columns come from the plan and not from the records: they are kept when there are no rows
  // to read them from.
  auto empty = ex.execute_plan(plan_of(std::make_unique<RowsOperator>(0), {"a", "b"}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->records.empty());
  EXPECT_EQ(empty->columns, (std::vector<std::string>{"a", "b"}));

  // An operator error replaces the whole result; rows gathered before it are not handed back.
  auto failed = ex.execute_plan(plan_of(std::make_unique<RowsOperator>(5000, 3000), {"i"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "Runtime error: boom");
}

TEST(QueryExecutorTest, DeadlineIsCheckedAfterEveryBatch) {
  // 100 µs per row: a full batch takes about 100 ms, far beyond the 20 ms allowed.
  QueryExecutor ex(fake_store(), nullptr, Clock::now() + std::chrono::milliseconds(20));
  auto out = ex.execute_plan(
      plan_of(std::make_unique<RowsOperator>(100000, std::nullopt, std::chrono::microseconds(100)), {"i"}));
  ASSERT_FALSE(out);
  // The count shows where the check sits: the time ran out after about 200 rows, yet the batch is
  // finished first and all its 1024 rows are counted.
  EXPECT_EQ(out.error().to_string(), "Runtime error: Query timed out after 1024 rows");
  // The deadline must be taken down on the failure path too, or a later run on this thread could
  // see it.
  EXPECT_FALSE(query_deadline());

  // A deadline that passes during the last batch still fails the query.
  QueryExecutor late(fake_store(), nullptr, Clock::now() + std::chrono::milliseconds(5));
  // 100 rows at 200 µs take at least 20 ms against the 5 ms allowed. They fit into one short
  // batch, so the check has to come after that batch, even though no further rows would follow.
  auto last = late.execute_plan(
      plan_of(std::make_unique<RowsOperator>(100, std::nullopt, std::chrono::microseconds(200)), {"i"}));
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().to_string(), "Runtime error: Query timed out after 100 rows");
}

// Hands up the integers 0..count-1 under "i" in full chunks; with `sparse`
// only the even ones are selected. Every pull takes `delay`.
class ChunkRows : public PhysicalOperator {
 public:
  explicit ChunkRows(std::int64_t count, bool sparse = false, std::chrono::microseconds delay = {})
      : count_(count), sparse_(sparse), delay_(delay) {}
  // The position lives in the state and not in the operator, so pull can be const and a fresh
  // state starts again from 0.
  StatePtr make_state() const override { return std::make_unique<State>(); }
  ExecResult<bool> pull(ExecContext&, OperatorState& state, Chunk& out) const override {
    // Relies on the state having come from this operator's make_state().
    auto& st = static_cast<State&>(state);
    out.clear();
    // The chunk was cleared first, so the end is reported with no rows left over from the pull
    // before. The pull that finds the end returns before the sleep and costs no delay.
    if (st.next >= count_) return false;
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    // The last chunk takes what is left: with a count of 5000 and `next` at 4096, n is 904.
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kChunkCapacity, count_ - st.next));
    out.reserve(n);
    auto& column = out.column<ValueColumn>(0);
    for (std::size_t r = 0; r < n; ++r) column[r] = I(st.next + static_cast<std::int64_t>(r));
    out.set_size(n);
    // The predicate gets the row's index within the chunk, not its value. Both have the same
    // parity, because every chunk starts at a multiple of 2,048, which is even. The odd rows stay
    // in the column and are merely not selected.
    if (sparse_) out.selection().refine(n, [](std::size_t r) { return r % 2 == 0; });
    // Advances by the rows written, not by those selected, or a sparse run would hand up the same
    // numbers again.
    st.next += static_cast<std::int64_t>(n);
    return true;
  }
  OperatorDescription describe() const override { return {"ChunkRows", {}, {}}; }

 protected:
  // The one schema entry names column 0, which pull fills; the two have to agree.
  Schema output_schema() const override { return Schema({Name("i")}); }

 private:
  struct State : OperatorState {
    std::int64_t next = 0;
  };
  std::int64_t count_;
  bool sparse_;
  std::chrono::microseconds delay_;
};

// Keeps the slices handed over and the result column's values; refuses rows
// once it holds `stop_after`.
class SliceSink : public ResultSink {
 public:
  explicit SliceSink(std::size_t stop_after = SIZE_MAX) : stop_after_(stop_after) {}
  void begin(const std::vector<std::string>& columns) override { columns_ = columns; }
  // `from` and `to` are positions within the chunk's selection, not physical rows, so each one is
  // mapped through selection().row() first. In a sparse chunk position 3 is row 6. slots[0]
  // locates the plan's first result column, which must hold integers here.
  bool append(const Chunk& chunk, const Schema&, std::span<const Slot> slots, std::size_t from,
              std::size_t to) override {
    slices.emplace_back(from, to);
    for (std::size_t i = from; i < to; ++i) {
      values.push_back(chunk_value(chunk, slots[0], chunk.selection().row(i)).as_property()->as_integer());
    }
    // False asks the executor to stop. With a limit of 1024, a first slice of 1024 rows already
    // gives false; the default limit is never reached.
    return values.size() < stop_after_;
  }
  // Refuses rows that arrive as records, so a chunked root sent down the record path would leave
  // `values` empty and fail the size checks.
  bool append(std::vector<Record>&&) override { return false; }

  std::vector<std::pair<std::size_t, std::size_t>> slices;
  std::vector<std::int64_t> values;

 private:
  std::vector<std::string> columns_;
  std::size_t stop_after_;
};

TEST(QueryExecutorTest, ChunkedRootsReachTheSinkInBatchesOf1024) {
  using Slices = std::vector<std::pair<std::size_t, std::size_t>>;
  // A deadline is in force but an hour off, so it does not end any of these runs.
  QueryExecutor ex(fake_store(), nullptr, Clock::now() + std::chrono::hours(1));
  SliceSink all;
  ASSERT_TRUE(ex.execute_plan_into(plan_of(std::make_unique<ChunkRows>(5000), {"i"}), all));
  // Chunks of 2,048, 2,048 and 904 rows: each cut where a batch of 1,024 ends.
  EXPECT_EQ(all.slices, (Slices{{0, 1024}, {1024, 2048}, {0, 1024}, {1024, 2048}, {0, 904}}));
  ASSERT_EQ(all.values.size(), 5000u);
  for (std::size_t i = 0; i < all.values.size(); ++i) ASSERT_EQ(all.values[i], static_cast<std::int64_t>(i));

  // Only the selected rows count: 1,024 + 1,024 + 452 even numbers.
  SliceSink sparse;
  ASSERT_TRUE(ex.execute_plan_into(plan_of(std::make_unique<ChunkRows>(5000, true), {"i"}), sparse));
  EXPECT_EQ(sparse.slices, (Slices{{0, 1024}, {0, 1024}, {0, 452}}));
  ASSERT_EQ(sparse.values.size(), 2500u);
  // The second slice starts at position 0 of the second chunk. That chunk begins at 2048, and its
  // first selected row is row 0.
  EXPECT_EQ(sparse.values[1024], 2048);
  EXPECT_EQ(sparse.values.back(), 4998);

  // A sink that refuses rows ends the run, without an error.
  SliceSink stops(1024);
  ASSERT_TRUE(ex.execute_plan_into(plan_of(std::make_unique<ChunkRows>(5000), {"i"}), stops));
  // The first slice fills the sink, so the other half of the same chunk is not offered any more.
  EXPECT_EQ(stops.slices, (Slices{{0, 1024}}));

  // Through the record path, the same rows under the plan's columns.
  auto records = ex.execute_plan(plan_of(std::make_unique<ChunkRows>(3000, true), {"i"}));
  ASSERT_TRUE(records);
  ASSERT_EQ(records->records.size(), 1500u);
  // Selected row k holds 2k, so the last of the 1500 rows holds 2 * 1499 = 2998.
  EXPECT_EQ(*records->records[1499].get("i"), I(2998));
}

TEST(QueryExecutorTest, ChunkedRootsTimeOutAtBatchEnds) {
  // A chunk of 2,048 rows takes 50 ms: the first batch of 1,024 ends past the 20 ms allowed.
  QueryExecutor ex(fake_store(), nullptr, Clock::now() + std::chrono::milliseconds(20));
  auto out = ex.execute_plan(plan_of(std::make_unique<ChunkRows>(100000, false, std::chrono::milliseconds(50)), {"i"}));
  ASSERT_FALSE(out);
  // Reports 1024 although the operator had already handed up 2,048 rows: what counts is the
  // batches cut from the chunk, not the chunk itself.
  EXPECT_EQ(out.error().to_string(), "Runtime error: Query timed out after 1024 rows");
  EXPECT_FALSE(query_deadline());

  // A last batch that is not full is checked too.
  QueryExecutor late(fake_store(), nullptr, Clock::now() + std::chrono::milliseconds(20));
  auto last = late.execute_plan(plan_of(std::make_unique<ChunkRows>(100, false, std::chrono::milliseconds(50)), {"i"}));
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().to_string(), "Runtime error: Query timed out after 100 rows");
}

TEST(QueryExecutorTest, OperatorsSeeTheDeadlineOnlyWhileThePlanIsPulled) {
  std::vector<bool> seen;
  QueryExecutor ex(fake_store(), nullptr, Clock::now() + std::chrono::hours(1));
  ASSERT_TRUE(ex.execute_plan(plan_of(std::make_unique<DeadlineProbe>(&seen), {})));
  // Without this the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(seen.empty());
  for (bool s : seen) EXPECT_TRUE(s);
  EXPECT_FALSE(query_deadline());

  // Both runs write to the same vector, so the entries of the first must go before the second is
  // judged.
  seen.clear();
  QueryExecutor none(fake_store(), nullptr, std::nullopt);
  ASSERT_TRUE(none.execute_plan(plan_of(std::make_unique<DeadlineProbe>(&seen), {})));
  for (bool s : seen) EXPECT_FALSE(s);
}

TEST(QueryExecutorTest, UnionRemovesDuplicatesAcrossAndWithinParts) {
  ScriptedPlanner planner;
  // The first entry is the plan of the query itself; the parts in union_queries take the next ones
  // in order.
  planner.then([] {
    return plan_of(std::make_unique<FixedRows>(std::vector<Record>{row_of({{"x", I(1)}}), row_of({{"x", I(1)}}),
                                                                    row_of({{"x", Value(PropertyValue::floating(1.0))}})}),
                   {"x"});
  });
  planner.then([] {
    return plan_of(std::make_unique<FixedRows>(std::vector<Record>{row_of({{"x", I(2)}}), row_of({{"x", I(1)}})}), {"x"});
  });
  planner.then([] {
    return plan_of(std::make_unique<FixedRows>(std::vector<Record>{row_of({{"y", I(9)}}), row_of({{"y", I(9)}})}), {"y"});
  });
  query::Query q;
  // The second member is the ALL flag: false removes duplicates, true keeps them. This entry is
  // false and the next one true, and duplicates are removed throughout.
  q.union_queries.push_back({query::Query{}, false});
  q.union_queries.push_back({query::Query{}, true});  // the first UNION's kind decides
  QueryExecutor ex(fake_store(), planner.fn(), std::nullopt);
  auto out = ex.execute(q);
  ASSERT_TRUE(out) << out.error().to_string();
  // The first part names the columns, although the third part's plan says "y".
  EXPECT_EQ(out->columns, std::vector<std::string>{"x"});
  // Integer 1 and Float 1.0 differ; a later part keeps its own bindings.
  EXPECT_EQ(texts(*out, "x"), (std::vector<std::string>{"Property(Integer(1))", "Property(Float(1.0))",
                                                       "Property(Integer(2))", "-"}));
  EXPECT_EQ(*out->records[3].get("y"), I(9));
}

TEST(QueryExecutorTest, UnionAllKeepsDuplicates) {
  ScriptedPlanner planner;
  // Both parts give the same two equal rows, so 2 * 2 = 4 remain only if duplicates are kept
  // within a part as well as across parts.
  for (int i = 0; i < 2; ++i) {
    planner.then([] {
      return plan_of(std::make_unique<FixedRows>(std::vector<Record>{row_of({{"x", I(1)}}), row_of({{"x", I(1)}})}),
                     {"x"});
    });
  }
  query::Query q;
  q.union_queries.push_back({query::Query{}, true});
  QueryExecutor ex(fake_store(), planner.fn(), std::nullopt);
  auto out = ex.execute(q);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->records.size(), 4u);
}

TEST(QueryExecutorTest, UnionTreatsEqualListsAsDuplicates) {
  ScriptedPlanner planner;
  for (int i = 0; i < 2; ++i) {
    planner.then([] {
      // Each planning call builds its own list, so the two rows can match by content only, not by
      // being the same object.
      return plan_of(std::make_unique<FixedRows>(std::vector<Record>{row_of({{"l", Value(Value::List{I(1), I(2)})}})}),
                     {"l"});
    });
  }
  query::Query q;
  q.union_queries.push_back({query::Query{}, false});
  QueryExecutor ex(fake_store(), planner.fn(), std::nullopt);
  auto out = ex.execute(q);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->records.size(), 1u);
}

TEST(QueryExecutorTest, WriteRefusalAndExplain) {
  ScriptedPlanner planner;
  planner.then([] { return plan_of(std::make_unique<RowsOperator>(3), {"i"}, /*write=*/true); });
  QueryExecutor ex(fake_store(), planner.fn(), std::nullopt);
  // The query is blank and has no write clause, so the refusal rests on the plan's write flag.
  auto refused = ex.execute(query::Query{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Runtime error: a statement that writes cannot run read-only: run it with query, not query_readonly");

  // EXPLAIN of a write plan is allowed and runs nothing; of a UNION, only the first part is planned.
  ScriptedPlanner explain_planner;
  explain_planner.then([] { return plan_of(std::make_unique<RowsOperator>(3), {"i"}, /*write=*/true); });
  query::Query q;
  q.explain = true;
  q.union_queries.push_back({query::Query{}, false});
  QueryExecutor explainer(fake_store(), explain_planner.fn(), std::nullopt);
  auto out = explainer.execute(q);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->columns, std::vector<std::string>{"plan"});
  ASSERT_EQ(out->records.size(), 1u);
  const std::string text(out->records[0].get("plan")->as_property()->as_string());
  EXPECT_TRUE(text.starts_with("Rows (3)\n\n--- Statistics ---\n")) << text;
  // Had the second part been planned too, the script would have been empty and the count 2.
  EXPECT_EQ(*explain_planner.calls, 1);
}

TEST(QueryExecutorTest, ProfileOfAUnionIsTheFirstPartsPlanRowAlone) {
  // The first part is planned twice (the profiled run and the plain run);
  // the other parts are never planned (a third call would find no plan) and
  // none of their rows follow.
  ScriptedPlanner planner;
  planner.then([] { return plan_of(std::make_unique<RowsOperator>(3), {"i"}); });
  planner.then([] { return plan_of(std::make_unique<RowsOperator>(3), {"i"}); });
  // UNION and UNION ALL must behave alike here, so the same checks run with both kinds.
  for (const bool all : {false, true}) {
    query::Query q;
    q.profile = true;
    q.union_queries.push_back({query::Query{}, all});
    q.union_queries.push_back({query::Query{}, all});
    QueryExecutor ex(fake_store(), planner.fn(), std::nullopt);
    auto out = ex.execute(q);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(out->columns, std::vector<std::string>{"plan"});
    ASSERT_EQ(out->records.size(), 1u);
    const std::string text(out->records[0].get("plan")->as_property()->as_string());
    EXPECT_TRUE(text.starts_with("Rows (3)\n")) << text;
    // The match ends right after the row count; whatever follows the comma is left open.
    EXPECT_NE(text.find("\n--- Profile ---\nRows: 3,"), std::string::npos) << text;
    // Queues the two plans for the next round. The executor of that round shares this script, as
    // fn() copies the pointer and not the queue.
    planner.then([] { return plan_of(std::make_unique<RowsOperator>(3), {"i"}); });
    planner.then([] { return plan_of(std::make_unique<RowsOperator>(3), {"i"}); });
  }
  // Two rounds with two planning calls each. The plans queued at the end of the second round stay
  // unused.
  EXPECT_EQ(*planner.calls, 4);
}

TEST(QueryExecutorTest, ExplainShowsAndTakesThePlannerDiagnostics) {
  // The first candidate is the chosen plan and appears by its cost alone, so the alternatives are
  // numbered from #2. Eight candidates less the chosen one and the five shown leave "2 more". The
  // 9 evaluated is printed as given and need not match the list's length. The text "A\r\nB\n"
  // checks that both line endings split, that each line is indented and that a final newline adds
  // no blank line.
  store_plan_diagnostics(PlanDiagnostics{9, 12.345, {{"chosen", 12.345}, {"A\r\nB\n", 20}, {"C", 21}, {"D", 22},
                                                      {"E", 23}, {"F", 24}, {"G", 25}, {"H", 26}}});
  RowsOperator root(1);
  RecordBatch first = QueryExecutor::explain_plan_with_stats(root, fake_store());
  const std::string text(first.records[0].get("plan")->as_property()->as_string());
  EXPECT_TRUE(text.starts_with("Rows (1)\n"
                               "\n--- Planner Diagnostics ---\n"
                               "Candidates evaluated: 9\n"
                               "Chosen plan cost: 12.35\n"
                               "Alternative plans:\n"
                               "  #2 (cost 20.00):\n    A\n    B\n"
                               "  #3 (cost 21.00):\n    C\n"
                               "  #4 (cost 22.00):\n    D\n"
                               "  #5 (cost 23.00):\n    E\n"
                               "  #6 (cost 24.00):\n    F\n"
                               "  ... and 2 more\n"
                               "\n--- Statistics ---\n"))
      << text;
  // The first call took the diagnostics away, so a later EXPLAIN cannot show those of another
  // plan.
  RecordBatch second = QueryExecutor::explain_plan_with_stats(root, fake_store());
  const std::string again(second.records[0].get("plan")->as_property()->as_string());
  EXPECT_EQ(again.find("Planner Diagnostics"), std::string::npos);
}

TEST(QueryExecutorTest, PlanningFailuresAreReturned) {
  // The planner is a temporary that is gone before execute runs; the function lives on through its
  // shared script, which is empty. The error comes back with its kind as a prefix to the text.
  QueryExecutor ex(fake_store(), ScriptedPlanner().fn(), std::nullopt);
  auto out = ex.execute(query::Query{});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "Planning error: no plan scripted");
}

// Counts its mutating pulls and remembers the tenant it was given.
class MutProbe : public testing_ops::RowSource {
 public:
  MutProbe(int rows, std::string* tenant) : rows_(rows), tenant_(tenant) {}
  OperatorDescription describe() const override { return {"MutProbe", {}, {}}; }

 protected:
  testing_ops::RecordResult row(ExecContext& ctx, std::size_t at) const override {
    // Fails under a read-only context, so a run that succeeds also proves that the executor gave
    // one that can write.
    if (!ctx.can_write()) return std::unexpected(ExecutionError::runtime("read-only pull"));
    *tenant_ = ctx.tenant;
    if (at >= static_cast<std::size_t>(rows_)) return std::optional<Record>();
    // Counts down: three rows give n = 2, 1, 0. The tenant is stored on each permitted pull, so it
    // stays as it was when the plan is never pulled.
    return std::optional<Record>(row_of({{"n", I(rows_ - 1 - static_cast<int>(at))}}));
  }

 private:
  int rows_;
  std::string* tenant_;
};

// Rows come back when the query has a RETURN, as its own clause or in the pipeline, or a procedure
// CALL, or when it writes nothing. Otherwise the plan still runs, but the result has neither rows
// nor columns. The plan is marked as writing in all the cases, so the shape must follow from the
// query's clauses.
TEST(MutQueryExecutorTest, ResultShapeFollowsTheWriteTest) {
  struct Case {
    const char* what;
    std::function<void(query::Query&)> shape;
    // When false, the columns must be empty too, not just the records.
    bool rows_returned;
  };
  const Case cases[] = {
      {"CREATE without RETURN", [](query::Query& q) { q.create_clause = query::CreateClause{}; }, false},
      {"CREATE with RETURN",
       [](query::Query& q) {
         q.create_clause = query::CreateClause{};
         q.return_clause = query::ReturnClause{};
       },
       true},
      {"SET with a procedure CALL",
       [](query::Query& q) {
         q.set_clauses.emplace_back();
         q.call_clause = query::CallClause{};
       },
       true},
      {"no write clause", [](query::Query&) {}, true},
      {"statement FOREACH only", [](query::Query& q) { q.foreach_clause = query::ForeachClause{}; }, false},
      {"pipeline FOREACH", [](query::Query& q) { q.clauses.emplace_back(query::ForeachClause{}); }, false},
      {"pipeline DELETE with pipeline RETURN",
       [](query::Query& q) {
         q.clauses.emplace_back(query::DeleteClause{});
         q.clauses.emplace_back(query::ReturnClause{});
       },
       true},
      {"PROFILE is ignored",
       [](query::Query& q) {
         // Only one plan is scripted, so a second planning call for a profiled run would fail; the
         // plain rows under "n" come back instead of a plan text.
         q.profile = true;
         q.return_clause = query::ReturnClause{};
       },
       true},
  };
  for (const Case& c : cases) {
    std::string tenant;
    ScriptedPlanner planner;
    planner.then([&] { return plan_of(std::make_unique<MutProbe>(3, &tenant), {"n"}, true); });
    query::Query q;
    c.shape(q);
    MutQueryExecutor ex("tenant-a", planner.fn(), fake_store());
    auto out = ex.execute(q);
    ASSERT_TRUE(out) << c.what << ": " << out.error().to_string();
    // Shows that the operator was pulled even in the cases whose rows are withheld.
    EXPECT_EQ(tenant, "tenant-a") << c.what;
    if (c.rows_returned) {
      EXPECT_EQ(out->records.size(), 3u) << c.what;
      EXPECT_EQ(out->columns, std::vector<std::string>{"n"}) << c.what;
    } else {
      EXPECT_TRUE(out->records.empty()) << c.what;
      EXPECT_TRUE(out->columns.empty()) << c.what;
    }
  }
}

TEST(MutQueryExecutorTest, ExplainRunsNothingAndUnionPartsAreIgnored) {
  std::string tenant = "untouched";
  ScriptedPlanner planner;
  planner.then([&] { return plan_of(std::make_unique<MutProbe>(3, &tenant), {"n"}, true); });
  query::Query q;
  q.explain = true;
  q.create_clause = query::CreateClause{};
  MutQueryExecutor ex("t", planner.fn(), fake_store());
  auto out = ex.execute(q);
  ASSERT_TRUE(out);
  // A single pull would have overwritten the tenant, so the unchanged text proves that nothing
  // ran.
  EXPECT_EQ(tenant, "untouched");
  EXPECT_EQ(out->columns, std::vector<std::string>{"plan"});

  ScriptedPlanner union_planner;
  // This plan is not marked as writing, yet MutProbe still needs a context that can write: the
  // mutating executor gives one whatever the flag says.
  union_planner.then([&] { return plan_of(std::make_unique<MutProbe>(2, &tenant), {"n"}); });
  query::Query u;
  u.return_clause = query::ReturnClause{};
  u.union_queries.push_back({query::Query{}, true});
  MutQueryExecutor uex("t", union_planner.fn(), fake_store());
  auto rows = uex.execute(u);
  ASSERT_TRUE(rows) << rows.error().to_string();
  EXPECT_EQ(rows->records.size(), 2u);
  EXPECT_EQ(*union_planner.calls, 1);
}

TEST(MutQueryExecutorTest, RunsWithoutADeadline) {
  std::vector<bool> seen;
  ScriptedPlanner planner;
  planner.then([&] { return plan_of(std::make_unique<DeadlineProbe>(&seen), {}); });
  MutQueryExecutor ex("t", planner.fn(), fake_store());
  ASSERT_TRUE(ex.execute(query::Query{}));
  ASSERT_FALSE(seen.empty());
  // This executor takes no deadline in its constructor, so the operators must see none while they
  // are pulled.
  for (bool s : seen) EXPECT_FALSE(s);
}

}  // namespace
}  // namespace tavrisk::executor

namespace tavrisk::executor {
namespace {

// The subquery can stay blank, as its rows come from the scripted plan. The three items cover the
// ways a column gets its name: the expression's text for a property ("p.name"), the alias
// ("renamed"), and the bare variable ("x").
query::Query call_query(bool with_return) {
  query::Query q;
  q.call_subquery = query::Query{};
  if (with_return) {
    query::ReturnClause ret;
    ret.items.push_back(query::ReturnItem{query::Expression::property("p", "name"), std::nullopt, std::nullopt});
    ret.items.push_back(query::ReturnItem{query::Expression::variable("x"), std::string("renamed"), std::nullopt});
    ret.items.push_back(query::ReturnItem{query::Expression::variable("x"), std::nullopt, std::nullopt});
    q.return_clause = std::move(ret);
  }
  return q;
}

// `p` is a map and not a node, so p.name has to be read from a map value. The first and third rows
// are equal, which gives DISTINCT something to remove.
std::vector<Record> call_rows() {
  ValueMap alice;
  alice.insert("name", Value(PropertyValue::string("Alice")));
  ValueMap bob;
  bob.insert("name", Value(PropertyValue::string("Bob")));
  return {row_of({{"p", Value(alice)}, {"x", I(1)}}), row_of({{"p", Value(bob)}, {"x", I(2)}}),
          row_of({{"p", Value(alice)}, {"x", I(1)}})};
}

TEST(CallSubqueryTest, OuterReturnProjectsTheSubquerysRows) {
  ScriptedPlanner planner;
  planner.then([] { return plan_of(std::make_unique<RowsOperator>(0), {}); });  // the write probe
  // The subquery is planned twice: the first plan is examined for writes, and this second one
  // supplies the rows.
  planner.then([] { return plan_of(std::make_unique<FixedRows>(call_rows()), {"p", "x"}); });
  QueryExecutor ex(fake_store(), planner.fn(), std::nullopt);
  auto out = ex.execute(call_query(true));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->columns, (std::vector<std::string>{"p.name", "renamed", "x"}));
  EXPECT_EQ(texts(*out, "p.name"), (std::vector<std::string>{"Property(String(\"Alice\"))", "Property(String(\"Bob\"))",
                                                             "Property(String(\"Alice\"))"}));
  EXPECT_EQ(texts(*out, "renamed"), (std::vector<std::string>{"Property(Integer(1))", "Property(Integer(2))",
                                                              "Property(Integer(1))"}));
}

TEST(CallSubqueryTest, DistinctAndWhereApply) {
  ScriptedPlanner planner;
  planner.then([] { return plan_of(std::make_unique<RowsOperator>(0), {}); });
  planner.then([] { return plan_of(std::make_unique<FixedRows>(call_rows()), {"p", "x"}); });
  query::Query q = call_query(true);
  q.return_clause->distinct = true;
  // Applies to the subquery's rows: x < 2 drops Bob's row, and DISTINCT then folds the two equal
  // Alice rows into one.
  q.where_clause = query::WhereClause{query::Expression::binary(
      query::Expression::variable("x"), query::BinaryOp::Lt, query::Expression::literal(PropertyValue::integer(2)))};
  QueryExecutor ex(fake_store(), planner.fn(), std::nullopt);
  auto out = ex.execute(q);
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(texts(*out, "x"), std::vector<std::string>{"Property(Integer(1))"});
}

TEST(CallSubqueryTest, WithoutOuterReturnTheSubqueryResultComesBack) {
  ScriptedPlanner planner;
  // A failure of the first planning call does not end the query; the second call decides.
  planner.then([] { return std::unexpected(ExecutionError::planning("probe fails")); });  // ignored
  planner.then([] { return plan_of(std::make_unique<FixedRows>(call_rows()), {"p", "x"}); });
  QueryExecutor ex(fake_store(), planner.fn(), std::nullopt);
  auto out = ex.execute(call_query(false));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->columns, (std::vector<std::string>{"p", "x"}));
  EXPECT_EQ(out->records.size(), 3u);
}

TEST(CallSubqueryTest, RefusalsAndMatchAfterwards) {
  ScriptedPlanner writes;
  // One entry is enough, because the refusal comes from the first plan's write flag, before the
  // subquery is planned again.
  writes.then([] { return plan_of(std::make_unique<RowsOperator>(0), {}, /*write=*/true); });
  QueryExecutor ex(fake_store(), writes.fn(), std::nullopt);
  auto refused = ex.execute(call_query(true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Runtime error: writes inside a CALL {} subquery are not supported");

  ScriptedPlanner planner;
  planner.then([] { return plan_of(std::make_unique<RowsOperator>(0), {}); });
  planner.then([] { return plan_of(std::make_unique<RowsOperator>(2), {"i"}); });
  query::Query q = call_query(true);
  // An empty MATCH clause is enough: the refusal depends on the clause being there, not on what it
  // matches.
  q.match_clauses.emplace_back();
  QueryExecutor matcher(fake_store(), planner.fn(), std::nullopt);
  auto out = matcher.execute(q);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "Runtime error: CALL {} subquery followed by MATCH is not supported");
}

TEST(CallSubqueryTest, MutatingExecutorRunsItReadOnly) {
  ScriptedPlanner planner;
  // The same two planning calls as under QueryExecutor, with plans that do not write.
  planner.then([] { return plan_of(std::make_unique<RowsOperator>(0), {}); });
  planner.then([] { return plan_of(std::make_unique<FixedRows>(call_rows()), {"p", "x"}); });
  MutQueryExecutor ex("t", planner.fn(), fake_store());
  auto out = ex.execute(call_query(true));
  ASSERT_TRUE(out) << out.error().to_string();
  EXPECT_EQ(out->records.size(), 3u);
}

}  // namespace
}  // namespace tavrisk::executor

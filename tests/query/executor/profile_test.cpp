/*
 * Tests profiling from the operator wrapper up to the executor. Instrumenting a plan replaces the
 * operators it can reach with measuring ones and returns a flat list of nodes that share the
 * collected counters; the report turns such a list and the measured times into text. The first
 * tests drive these two steps directly, the report with made-up counters so that its figures are
 * exact. The last two go through QueryExecutor with scripted plans, one profiled and one refused
 * because it writes.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "query/executor/profile/profile.h"
#include "query/executor/query_executor.h"
#include "test_operators.h"

namespace tavrisk::executor {
namespace {

using testing_ops::fake_store;
using testing_ops::RowsOperator;

// Passes its input's rows on; lists its input for plan walkers unless told not to.
class PassThrough : public PhysicalOperator {
 public:
  PassThrough(OperatorPtr input, std::string name, bool listed = true)
      : input_(std::move(input)), name_(std::move(name)), listed_(listed) {}
  // The operator keeps no state of its own and hands out its input's, which is why pull can pass
  // the state on unchanged.
  StatePtr make_state() const override { return input_->make_state(); }
  ExecResult<bool> pull(ExecContext& ctx, OperatorState& state, Chunk& out) const override {
    return input_->pull(ctx, state, out);
  }
  // Returns the address of the owning pointer, not of the operator, so a walker can put a wrapper
  // in the input's place. An unlisted input still works and still appears in describe(), but a
  // walker cannot reach it.
  std::vector<OperatorPtr*> children_mut() override {
    if (!listed_) return {};
    return {&input_};
  }
  OperatorDescription describe() const override { return {name_, "", {input_->describe()}}; }

 protected:
  // Chunks go through untouched, so names and column types must be exactly those of the input.
  Schema output_schema() const override { return input_->schema(); }
  std::vector<ColumnType> output_column_types() const override { return input_->column_types(); }

 private:
  OperatorPtr input_;
  std::string name_;
  bool listed_;
};

// The time is an operator's total, including the time spent in its inputs; the report derives the
// exclusive time from it.
std::shared_ptr<OperatorStats> stats_of(std::uint64_t ns, std::uint64_t rows, std::uint64_t calls) {
  auto s = std::make_shared<OperatorStats>();
  s->time_ns = ns;
  s->rows = rows;
  s->calls = calls;
  return s;
}

TEST(ProfileTest, InstrumentWrapsWhatChildrenMutLists) {
  OperatorPtr root = std::make_unique<PassThrough>(
      std::make_unique<PassThrough>(std::make_unique<RowsOperator>(5), "Inner", /*listed=*/false), "Outer");
  // Taken before instrumenting, because that call changes the tree behind root.
  const std::string before = root->describe().format(0);
  auto nodes = profile::instrument(root);
  ASSERT_EQ(nodes.size(), 2u);  // the unlisted input gets no line
  EXPECT_EQ(nodes[0].name, "Outer");
  EXPECT_FALSE(nodes[0].parent);
  EXPECT_EQ(nodes[1].name, "Inner");
  // The parent is an index into the returned list, so 0 is Outer, and the root has none.
  EXPECT_EQ(nodes[1].parent, 0u);
  EXPECT_EQ(nodes[1].depth, 1u);
  EXPECT_EQ(root->describe().format(0), before);  // wrapped trees describe themselves as before

  ExecContext ctx(fake_store());
  // State and chunk come from the root after wrapping, the same operator that is pulled below.
  StatePtr state = root->make_state();
  Chunk chunk = root->make_chunk();
  auto more = root->pull(ctx, *state, chunk);
  ASSERT_TRUE(more && *more);
  EXPECT_EQ(chunk.size(), 5u);
  EXPECT_EQ(nodes[0].stats->calls.load(), 1u);  // one chunk pull at the root
  EXPECT_EQ(nodes[0].stats->rows.load(), 5u);
  EXPECT_EQ(nodes[1].stats->calls.load(), 1u);  // and one below it
  EXPECT_EQ(nodes[1].stats->rows.load(), 5u);
  // Outer's clock runs while Inner is pulled, so its total cannot be the smaller one.
  EXPECT_GE(nodes[0].stats->time_ns.load(), nodes[1].stats->time_ns.load());
}

TEST(ProfileTest, ReportLayout) {
  std::vector<profile::ProfileNode> nodes;
  // The root is given less time than its child, 5 ms against 7 ms, so its exclusive time would be
  // negative and must be shown as 0.00ms.
  nodes.push_back({std::nullopt, "Projection", "n.name", 0, stats_of(5'000'000, 10, 2)});
  nodes.push_back({0, "NodeScan", "n:Person with details beyond twenty-four characters", 1, stats_of(7'000'000, 10, 11)});
  const std::string text = profile::report(nodes, std::chrono::nanoseconds(8'000'000), std::chrono::nanoseconds(4'000'000));
  // NodeScan's own 7 ms of the 8 ms run is 87.5%. The time outside the tree is 8 - 5 = 3 ms,
  // measured against the root's total, and the cost is 8 / 4 = 2.0x. The details are cut after 24
  // characters, and an operator with no time of its own is left out of the hottest list.
  const std::string expected =
      "--- Profile (per operator) ---\n"
      "operator                                     self      total  self %         rows      calls\n"
      "Projection (n.name)                         0.00ms      5.00ms    0.0%           10          2\n"
      "  NodeScan (n:Person with details be)       7.00ms      7.00ms   87.5%           10         11\n"
      "\nHottest operators by exclusive time:\n"
      "  1. NodeScan                          7.00ms   87.5%  10 rows\n"
      "\nInstrumented execution: 8.00ms; attributed to operators: 7.00ms (87.5%)\n"
      "Outside the operator tree: 3.00ms (planning, result assembly, deadline checks)\n"
      "Uninstrumented execution of the same plan: 4.00ms \xE2\x80\x94 instrumentation costs 2.0x.\n"
      "Use the proportions above; take absolute latency from a separate timing run, not from here.\n";
  EXPECT_EQ(text, expected);
}

TEST(ProfileTest, ReportEdgeCases) {
  EXPECT_EQ(profile::report({}, std::chrono::nanoseconds(5), std::nullopt),
            "--- Profile ---\n(no operators instrumented)\n");
  std::vector<profile::ProfileNode> idle;
  // With no time measured at all, the percentages must come out as 0.0 and not as a division by
  // zero, and the hottest list stays empty under its heading.
  idle.push_back({std::nullopt, "A", "", 0, stats_of(0, 0, 1)});
  const std::string text = profile::report(idle, std::chrono::nanoseconds(0), std::nullopt);
  EXPECT_NE(text.find("Hottest operators by exclusive time:\n\nInstrumented execution: 0.00ms; attributed to "
                      "operators: 0.00ms (0.0%)\n"),
            std::string::npos)
      << text;
  // Nothing is left over outside the tree when both times are 0, and no plain run was given, so
  // both lines are dropped.
  EXPECT_EQ(text.find("Outside the operator tree"), std::string::npos);
  EXPECT_EQ(text.find("Uninstrumented"), std::string::npos);

  std::vector<profile::ProfileNode> six;
  // Operator 0 is the root and the other five are its direct children, with totals of 2000 to 6000
  // ns, 20000 together.
  for (int i = 0; i < 6; ++i) {
    six.push_back({i == 0 ? std::nullopt : std::optional<std::size_t>(0), "Op" + std::to_string(i),
                   std::string(40, static_cast<char>('a' + i)), i == 0 ? 0u : 1u,
                   stats_of(static_cast<std::uint64_t>(i + 1) * 1000, 0, 1)});
  }
  // Leaves the root 100000 - 20000 = 80000 ns of its own. With the 1000 ns from the loop it would
  // have none, only five operators would qualify, and the limit of five entries would go untested.
  six[0].stats->time_ns = 100'000;  // the root's own time exceeds its children's
  const std::string many = profile::report(six, std::chrono::nanoseconds(100'000), std::nullopt);
  EXPECT_NE(many.find("  5. "), std::string::npos);
  EXPECT_EQ(many.find("  6. "), std::string::npos);
  // A multi-byte character at the cut is not split.
  std::vector<profile::ProfileNode> wide;
  // The name takes 36 + 2 + 2 = 40 bytes. The first two-byte character must survive whole and the
  // second must go whole, leaving 38 bytes before the padding.
  wide.push_back({std::nullopt, std::string(36, 'x') + "\xC3\xA9\xC3\xA9", "", 0, stats_of(1, 0, 1)});
  const std::string cut = profile::report(wide, std::chrono::nanoseconds(1), std::nullopt);
  EXPECT_NE(cut.find(std::string(36, 'x') + "\xC3\xA9 "), std::string::npos) << cut;
}

TEST(ProfileTest, ExecutorProfilesThePlanAndRunsItAgain) {
  // Holds functions that build plans, because a plan owns its operators and each planner call
  // needs a fresh one. There are exactly two entries, so the planner must not be called a third
  // time.
  auto script = std::make_shared<std::deque<std::function<ExecutionPlan()>>>();
  for (int i = 0; i < 2; ++i) {
    script->push_back([] {
      return ExecutionPlan{{"i"}, std::make_unique<PassThrough>(std::make_unique<RowsOperator>(1500), "Top"), false};
    });
  }
  int calls = 0;
  PlanFn planner = [script, &calls](const query::Query&, const GraphStore&) -> ExecResult<ExecutionPlan> {
    ++calls;
    auto make = std::move(script->front());
    script->pop_front();
    return make();
  };
  query::Query q;
  q.profile = true;
  QueryExecutor ex(fake_store(), std::move(planner), std::nullopt);
  auto out = ex.execute(q);
  ASSERT_TRUE(out) << out.error().to_string();
  // One plan is used for the instrumented run and a second for the plain run it is compared with.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(out->columns, std::vector<std::string>{"plan"});
  // The 1500 rows are counted, not returned: the result is a single row holding the report.
  ASSERT_EQ(out->records.size(), 1u);
  const std::string text(out->records[0].get("plan")->as_property()->as_string());
  // The check stops just before the measured time, which differs from run to run.
  EXPECT_TRUE(text.starts_with("Top\n+- Rows (1500)\n\n\n--- Profile ---\nRows: 1500, Execution time: ")) << text;
  EXPECT_NE(text.find("ms\n\n--- Profile (per operator) ---\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  Rows (1500)"), std::string::npos) << text;
  EXPECT_NE(text.find("\n--- Statistics ---\n"), std::string::npos);
}

TEST(ProfileTest, ProfileOfAWritePlanIsRefused) {
  PlanFn planner = [](const query::Query&, const GraphStore&) -> ExecResult<ExecutionPlan> {
    // The final true marks the plan as writing. Its operator only produces rows, so the refusal
    // rests on that flag alone.
    return ExecutionPlan{{}, std::make_unique<RowsOperator>(1), true};
  };
  query::Query q;
  q.profile = true;
  QueryExecutor ex(fake_store(), std::move(planner), std::nullopt);
  auto out = ex.execute(q);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(),
            "Runtime error: a statement that writes cannot run read-only: run it with query, not query_readonly");
}

}  // namespace
}  // namespace tavrisk::executor

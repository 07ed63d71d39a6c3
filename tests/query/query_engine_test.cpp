#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/stack_guard.h"
#include "graph/store.h"
#include "query/query_engine.h"

namespace tavrisk::query {
namespace {

using executor::ExecResult;
using executor::ExecutionError;
using executor::ExecutionPlan;
using executor::OperatorDescription;
using executor::PhysicalOperator;
using executor::Record;
using executor::Value;

// Emits one row binding "text" to the text the query was parsed from and
// "deadline" to whether a query deadline was set while it was pulled.
class EchoOperator : public PhysicalOperator {
 public:
  explicit EchoOperator(std::string text) : text_(std::move(text)) {}
  executor::StatePtr make_state() const override { return std::make_unique<Done>(); }
  executor::ExecResult<bool> pull(executor::ExecContext&, executor::OperatorState& state,
                                  executor::Chunk& out) const override {
    auto& done = static_cast<Done&>(state).done;
    out.clear();
    if (done) return false;
    done = true;
    Record r;
    r.bind("text", Value(PropertyValue::string(text_)));
    r.bind("deadline", Value(PropertyValue::boolean(executor::query_deadline().has_value())));
    executor::append_record(std::move(r), schema(), out);
    return true;
  }

 protected:
  executor::Schema output_schema() const override {
    return executor::Schema({executor::Name("text"), executor::Name("deadline")});
  }

 private:
  struct Done : executor::OperatorState {
    bool done = false;
  };
  std::string text_;
};

// A parser that records its calls: "bad" fails; anything else parses into a
// query that remembers the text in a WITH alias; a text starting with CREATE
// writes (without RETURN).
struct FakeParser {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  QueryEngine::ParseFn fn() {
    return [calls = calls](std::string_view text) -> std::expected<Query, ParseError> {
      ++*calls;
      if (text == "bad") return std::unexpected(ParseError::semantic("bad query"));
      Query q;
      q.with_clause = WithClause{};
      ReturnItem item;
      item.alias = std::string(text);
      q.with_clause->items.push_back(std::move(item));
      q.create_clause = text.starts_with("CREATE") ? std::optional<CreateClause>(CreateClause{}) : std::nullopt;
      return q;
    };
  }
};

struct FakePlanners {
  std::shared_ptr<std::vector<bool>> native = std::make_shared<std::vector<bool>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  QueryEngine::PlannerFactory fn() {
    return [native = native, mutex = mutex](bool graph_native) -> executor::PlanFn {
      {
        std::lock_guard lock(*mutex);
        native->push_back(graph_native);
      }
      return [](const Query& q, const graph::GraphStore&) -> ExecResult<ExecutionPlan> {
        const std::string text = *q.with_clause->items[0].alias;
        if (text == "unplannable") return std::unexpected(ExecutionError::planning("cannot plan"));
        return ExecutionPlan{{"text", "deadline"}, std::make_unique<EchoOperator>(text), q.create_clause.has_value()};
      };
    };
  }
};

std::string text_of(const executor::RecordBatch& b) {
  return std::string(b.records.at(0).get("text")->as_property()->as_string());
}

class QueryEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("TAVRISK_QUERY_TIMEOUT");
    ::unsetenv("TAVRISK_GRAPH_NATIVE");
  }
  void TearDown() override { SetUp(); }
  FakeParser parser;
  FakePlanners planners;
  graph::GraphStore store;
};

TEST_F(QueryEngineTest, KeysAreTheExactText) {
  QueryEngine engine(16, parser.fn(), planners.fn());
  auto first = engine.execute("RETURN 'a  b'", store);
  auto second = engine.execute("RETURN 'a b'", store);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(text_of(*first), "RETURN 'a  b'");
  EXPECT_EQ(text_of(*second), "RETURN 'a b'");
  EXPECT_EQ(engine.cache_misses(), 2u);
  auto third = engine.execute("RETURN 'a  b'", store);
  ASSERT_TRUE(third);
  EXPECT_EQ(text_of(*third), "RETURN 'a  b'");
  EXPECT_EQ(engine.cache_hits(), 1u);
  EXPECT_EQ(*parser.calls, 2);
}

TEST_F(QueryEngineTest, FailedParsesAreNotCached) {
  QueryEngine engine(16, parser.fn(), planners.fn());
  for (int i = 0; i < 3; ++i) {
    auto r = engine.execute("bad", store);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Semantic error: bad query");
    ASSERT_NE(r.error().parse_error(), nullptr);
  }
  EXPECT_EQ(engine.cache_misses(), 3u);
  EXPECT_EQ(engine.cache_hits(), 0u);
  EXPECT_EQ(*parser.calls, 3);
}

TEST_F(QueryEngineTest, CapacityZeroKeepsOneEntry) {
  QueryEngine engine(0, parser.fn(), planners.fn());
  EXPECT_EQ(engine.cache_capacity(), 1u);
  ASSERT_TRUE(engine.cached_parse("a"));
  ASSERT_TRUE(engine.cached_parse("b"));
  ASSERT_TRUE(engine.cached_parse("a"));
  EXPECT_EQ(engine.cache_misses(), 3u);
  ASSERT_TRUE(engine.cached_parse("a"));
  EXPECT_EQ(engine.cache_hits(), 1u);
  EXPECT_EQ(QueryEngine().cache_capacity(), 1024u);
}

TEST_F(QueryEngineTest, ExecutionErrorsKeepTheirText) {
  QueryEngine engine(16, parser.fn(), planners.fn());
  auto unplannable = engine.execute("unplannable", store);
  ASSERT_FALSE(unplannable);
  EXPECT_EQ(unplannable.error().to_string(), "Planning error: cannot plan");
  ASSERT_NE(unplannable.error().execution_error(), nullptr);
  auto write = engine.execute("CREATE (n)", store);
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().to_string(),
            "Runtime error: a statement that writes cannot run read-only: run it with query, not query_readonly");
  auto mut = engine.execute_mut("CREATE (n)", store, "default");
  ASSERT_TRUE(mut);
  EXPECT_TRUE(mut->records.empty());
  EXPECT_TRUE(mut->columns.empty());
}

TEST_F(QueryEngineTest, TimeoutIsReadWhenTheEngineIsCreated) {
  ::setenv("TAVRISK_QUERY_TIMEOUT", "0", 1);
  QueryEngine none(16, parser.fn(), planners.fn());
  ::setenv("TAVRISK_QUERY_TIMEOUT", "+30", 1);
  QueryEngine thirty(16, parser.fn(), planners.fn());
  ::setenv("TAVRISK_QUERY_TIMEOUT", "30s", 1);
  QueryEngine fallback(16, parser.fn(), planners.fn());
  ::setenv("TAVRISK_QUERY_TIMEOUT", "18446744073709551615", 1);
  QueryEngine huge(16, parser.fn(), planners.fn());
  ::unsetenv("TAVRISK_QUERY_TIMEOUT");
  EXPECT_EQ(none.timeout_seconds(), 0u);
  EXPECT_EQ(thirty.timeout_seconds(), 30u);
  EXPECT_EQ(fallback.timeout_seconds(), 120u);

  auto deadline_seen = [&](QueryEngine& e) {
    auto r = e.execute("q", store);
    return r && r->records.at(0).get("deadline")->as_property()->as_bool();
  };
  EXPECT_FALSE(deadline_seen(none));
  EXPECT_TRUE(deadline_seen(thirty));
  // A time-out too large to represent runs without a deadline instead of failing.
  EXPECT_FALSE(deadline_seen(huge));
  // Write statements run under the same time-out.
  auto mut = thirty.execute_mut("q", store, "default");
  ASSERT_TRUE(mut);
  EXPECT_TRUE(mut->records.at(0).get("deadline")->as_property()->as_bool());
  auto mut_none = none.execute_mut("q", store, "default");
  ASSERT_TRUE(mut_none);
  EXPECT_FALSE(mut_none->records.at(0).get("deadline")->as_property()->as_bool());
}

TEST_F(QueryEngineTest, GraphNativeIsReadAtEveryReadQuery) {
  QueryEngine engine(16, parser.fn(), planners.fn());
  ASSERT_TRUE(engine.execute("q", store));
  ::setenv("TAVRISK_GRAPH_NATIVE", "true", 1);
  ASSERT_TRUE(engine.execute("q", store));
  ASSERT_TRUE(engine.execute_mut("q", store, "default"));
  ::setenv("TAVRISK_GRAPH_NATIVE", "TRUE", 1);
  ASSERT_TRUE(engine.execute("q", store));
  EXPECT_EQ(*planners.native, (std::vector<bool>{false, true, false, false}));
}

TEST_F(QueryEngineTest, ConcurrentCallersShareTheCache) {
  QueryEngine engine(4, parser.fn(), planners.fn());
  constexpr int kThreads = 4;
  constexpr int kCalls = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        auto r = engine.execute("q" + std::to_string((i + t) % 6), store);
        ASSERT_TRUE(r);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(engine.cache_hits() + engine.cache_misses(), static_cast<std::uint64_t>(kThreads * kCalls));
  EXPECT_EQ(static_cast<std::uint64_t>(parser.calls->load()), engine.cache_misses());
}

}  // namespace
}  // namespace tavrisk::query

namespace tavrisk::query {
namespace {

TEST(QueryEngineDefaultsTest, ParsesWithTheQueryParser) {
  QueryEngine engine;
  auto bad = engine.cached_parse("MATCH (n RETURN n");
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().parse_error(), nullptr);
  EXPECT_TRUE(bad.error().to_string().starts_with("Parse error: ")) << bad.error().to_string();
  auto good = engine.cached_parse("MATCH (n:Person) RETURN n.name");
  ASSERT_TRUE(good) << good.error().to_string();
  ASSERT_TRUE((*good)->return_clause);
  // White space is part of the key: these are two entries.
  ASSERT_TRUE(engine.cached_parse("RETURN 'a  b' AS x"));
  auto other = engine.cached_parse("RETURN 'a b' AS x");
  ASSERT_TRUE(other);
  const auto* lit = (*other)->return_clause->items.at(0).expression.as<Expression::Literal>();
  ASSERT_NE(lit, nullptr);
  EXPECT_EQ(lit->value.as_string(), "a b");
  EXPECT_EQ(engine.cache_hits(), 0u);
  EXPECT_TRUE(engine.cached_parse("MATCH (n:Person) RETURN n.name"));
  EXPECT_EQ(engine.cache_hits(), 1u);
}

// The cache holds parses to a byte budget: a parse counts what it holds
// (long literals included), one larger than its share is parsed at every
// call instead, and the bytes go when the entries do.
TEST(QueryEngineDefaultsTest, ParseCacheIsBoundedInBytes) {
  QueryEngine engine;
  const std::size_t small_bytes = [&] {
    EXPECT_TRUE(engine.cached_parse("RETURN 1 AS x"));
    return engine.cache_bytes();
  }();
  EXPECT_GT(small_bytes, 0u);
  EXPECT_LT(small_bytes, 4096u);

  // A 2 MB literal is cached and counted three times: in the key, the value
  // and the item's source text.
  constexpr std::size_t kTwoMb = 2u << 20;
  const std::string two_mb = "RETURN '" + std::string(kTwoMb, 'a') + "' AS s";
  auto first = engine.cached_parse(two_mb);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_GE(engine.cache_bytes(), small_bytes + 3 * kTwoMb);
  EXPECT_LT(engine.cache_bytes(), small_bytes + 4 * kTwoMb);
  auto again = engine.cached_parse(two_mb);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get()) << "a hit hands out the cached parse itself";

  // One beyond the share of a single entry is not kept.
  const std::size_t before = engine.cache_bytes();
  const std::string nine_mb = "RETURN '" + std::string(9u << 20, 'b') + "' AS s";
  ASSERT_TRUE(engine.cached_parse(nine_mb));
  EXPECT_EQ(engine.cache_bytes(), before);
  const std::uint64_t misses = engine.cache_misses();
  ASSERT_TRUE(engine.cached_parse(nine_mb));
  EXPECT_EQ(engine.cache_misses(), misses + 1);

  // Entries up to the budget: the oldest leave to keep the total within it.
  for (int i = 0; i < 14; ++i) {
    ASSERT_TRUE(engine.cached_parse("RETURN '" + std::string(kTwoMb, 'c') + "' AS s" + std::to_string(i)));
    EXPECT_LE(engine.cache_bytes(), QueryEngine::kCacheBytes);
  }
  EXPECT_GE(engine.cache_bytes(), QueryEngine::kCacheBytes - 4 * kTwoMb);

  // Small queries push the large ones out, and their bytes with them.
  for (int i = 0; i < 1100; ++i) ASSERT_TRUE(engine.cached_parse("RETURN " + std::to_string(i) + " AS x"));
  EXPECT_EQ(engine.cache_size(), QueryEngine::kDefaultCapacity);
  EXPECT_LT(engine.cache_bytes(), 2 * kTwoMb);
}

// Statements whose trees run deep: freeing one walks the whole tree.
std::vector<std::string> deep_statements() {
  std::string chain = "WITH {a: 1} AS m RETURN m";
  for (int i = 0; i < 300; ++i) chain += ".a";
  std::string cases = "RETURN ";
  for (int i = 0; i < 200; ++i) cases += "CASE WHEN true THEN ";
  cases += "2";
  for (int i = 0; i < 200; ++i) cases += " END";
  std::string sum = "RETURN 0";
  for (int i = 0; i < 999; ++i) sum += " + 1";
  std::string calls;
  for (int i = 0; i < 199; ++i) calls += "CALL { ";
  calls += "RETURN 1 AS x";
  for (int i = 0; i < 199; ++i) calls += " } RETURN x";
  return {chain, cases, sum, calls};
}

constexpr std::size_t kSmallStack = std::size_t{32} << 10;

// The cache's parses are freed by whoever lets go of them last: an
// eviction, or the engine's end, on a thread with a small stack.
TEST(QueryEngineDefaultsTest, DeepParsesAreFreedSafelyOnASmallStack) {
  auto engine = std::make_unique<QueryEngine>(1);
  std::vector<std::string> failures;
  ASSERT_TRUE(base::run_on_new_stack(kSmallStack, [&] {
    // Each parse pushes the one before it out of a cache of one.
    for (const std::string& text : deep_statements()) {
      if (!engine->cached_parse(text)) failures.push_back(text.substr(0, 40));
    }
  }));
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(engine->cache_size(), 1u);
  ASSERT_TRUE(base::run_on_new_stack(kSmallStack, [&] { engine.reset(); }));

  auto last = std::make_unique<QueryEngine>();
  for (const std::string& text : deep_statements()) ASSERT_TRUE(last->cached_parse(text));
  ASSERT_TRUE(base::run_on_new_stack(kSmallStack, [&] { last.reset(); }));
}

// A statement run through the engine's text interface lets go of its parse
// on the statement's stack: one too large to cache is freed right there.
TEST(QueryEngineDefaultsTest, AStatementTooLargeToCacheIsFreedOnTheStatementStack) {
  QueryEngine engine;
  graph::GraphStore store;
  std::string text = "WITH {a: 1} AS m RETURN m";
  for (int i = 0; i < 300; ++i) text += ".a";
  text += " AS x, '" + std::string(QueryEngine::kMaxCachedParseBytes, 'p') + "' AS pad";
  std::string outcome;
  ASSERT_TRUE(base::run_on_new_stack(kSmallStack, [&] {
    auto r = engine.execute(text, store);
    outcome = r ? "ok" : r.error().to_string();
  }));
  EXPECT_EQ(outcome, "ok");
  EXPECT_EQ(engine.cache_size(), 0u);
}

}  // namespace
}  // namespace tavrisk::query

namespace tavrisk::query {
namespace {

// EXPLAIN and PROFILE through the parser, the planner and the executors. The
// rows and errors of whole statements are checked by the corpus
// (tests/corpus).
class QueryEngineEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("TAVRISK_QUERY_TIMEOUT");
    ::unsetenv("TAVRISK_GRAPH_NATIVE");
    for (auto [name, age] : {std::pair<const char*, int>{"Alice", 42}, {"Bob", 25}, {"Ann", 37}}) {
      graph::NodeId id = store.create_node_with_labels({"Person"});
      ASSERT_TRUE(store.set_node_property("default", id, "name", PropertyValue::string(name)));
      ASSERT_TRUE(store.set_node_property("default", id, "age", PropertyValue::integer(age)));
    }
  }
  graph::GraphStore store;
  QueryEngine engine;
};

TEST_F(QueryEngineEndToEndTest, ExplainAndProfile) {
  auto e = engine.execute("EXPLAIN MATCH (n:Person) RETURN n.name", store);
  ASSERT_TRUE(e) << e.error().to_string();
  ASSERT_EQ(e->columns, std::vector<std::string>{"plan"});
  const std::string plan(e->records.at(0).get("plan")->as_property()->as_string());
  EXPECT_NE(plan.find("\n--- Statistics ---\nGraph Statistics:\n  Total nodes: "), std::string::npos) << plan;

  auto p = engine.execute("PROFILE MATCH (n:Person) RETURN n.name", store);
  ASSERT_TRUE(p) << p.error().to_string();
  const std::string profile(p->records.at(0).get("plan")->as_property()->as_string());
  EXPECT_NE(profile.find("--- Profile ---\nRows: 3, Execution time: "), std::string::npos) << profile;
  EXPECT_NE(profile.find("--- Profile (per operator) ---"), std::string::npos) << profile;
}

}  // namespace
}  // namespace tavrisk::query

// Counts the store keeps and the per-node adjacency count, through the query
// engine as the embedded client runs a read (parse cached, plan, run into the
// client's result conversion, sdk::read_query_result), one thread.
//
// BM_Count/<query>/<nodes>/<after_write>: one count query over <nodes> nodes
//   labelled P and as many relationships (types KNOWS, LIKES, FOLLOWS,
//   BLOCKS in turn, random ends); queries: 0 label count
//   MATCH (n:P) RETURN count(*), 1 relationship count MATCH ()-[r]->()
//   RETURN count(r), 2 one type's count MATCH ()-[r:KNOWS]->() RETURN
//   count(r), 3 per-type count MATCH ()-[r]->() RETURN type(r), count(*).
//   With after_write 1 a property is set on a node before every query (not
//   timed), which empties the statistics snapshot: the time is that of the
//   query alone (whose planning takes a new snapshot), answered from the
//   counts the store keeps up to date.
// BM_CountGeneral/<query>/10000: the same queries with the shortcuts off
//   (scan or expansion and aggregation), for scale.
// BM_AdjacencyCount/<shortcuts>/<sink>: MATCH (a:P)-[:R]->(b) RETURN a,
//   count(b) over 1,000,000 P nodes (properties rank and name, as the store
//   benchmark's) and 10,000,000 R relationships with random ends; about
//   999,950 rows. shortcuts 1 plans the adjacency-count shape, 0 the general
//   plan (expansion, one row per relationship, then aggregation). sink 1 is
//   the client's result conversion (a node object with its properties per
//   row), sink 0 a counting sink (the engine's work alone). Both plans give
//   the same rows (checked once before timing).
// BM_AdjacencyGroupedCount/<query>/<shortcuts>: the same graph grouped by
//   values: query 0 RETURN a.rank % 1000 AS k, count(b) AS c (an expression
//   item, not a shape: the general plan both ways, 1,000 rows), query 1
//   RETURN a.name AS name, count(b) AS c (the shape's grouped mode, 999,956
//   groups of one node each), through the client's conversion.
// BM_TwoHopCount/<query>/<shortcuts>/<threads>: on the same graph, query 0 MATCH
//   (a:P)-[:R]->(b:P)-[:R]->(c:P) RETURN count(*), query 1 the same with
//   WHERE b.rank % 2 = 0 AND c.rank > 500000; shortcuts 1 counts by
//   multiplying counts (ChainCount), 0 builds every path as a row (about
//   100 M) and counts them; <threads> (third argument) is the pool's size,
//   1 or 8. One row; the counts of both plans are checked equal once before
//   timing (which leaves the per-type degrees kept for the timed runs).
// BM_TwoHopCountCold/<query>/<threads>: the same with the shortcuts, every
//   run the first after a write (the kept degrees dropped, untimed, before it).
#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "query/executor/planner/query_planner.h"
#include "query/executor/result_sink.h"
#include "query/parser/query_builder.h"
#include "query/query_engine.h"
#include "tavrisk-sdk/src/embedded.h"

namespace {

using namespace tavrisk;
using graph::GraphStore;
using graph::NodeId;
using graph::PropertyValue;

const char* const kTypes[] = {"KNOWS", "LIKES", "FOLLOWS", "BLOCKS"};

const char* const kCountQueries[] = {
    "MATCH (n:P) RETURN count(*) AS n",
    "MATCH ()-[r]->() RETURN count(r) AS n",
    "MATCH ()-[r:KNOWS]->() RETURN count(r) AS n",
    "MATCH ()-[r]->() RETURN type(r) AS t, count(*) AS n",
};
const std::size_t kCountRows[] = {1, 1, 1, 4};

GraphStore& count_store(std::size_t nodes) {
  static std::map<std::size_t, std::unique_ptr<GraphStore>> stores;
  auto& slot = stores[nodes];
  if (!slot) {
    slot = std::make_unique<GraphStore>();
    for (std::size_t i = 0; i < nodes; ++i) slot->create_node_with_labels({"P"});
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::uint64_t> pick(1, nodes);
    for (std::size_t i = 0; i < nodes; ++i) {
      if (!slot->create_edge(NodeId(pick(rng)), NodeId(pick(rng)), kTypes[i & 3])) std::abort();
    }
  }
  return *slot;
}

query::QueryEngine::PlannerFactory planners(bool shortcuts) {
  return [shortcuts](bool graph_native) { return executor::QueryPlanner::plan_fn(graph_native, shortcuts); };
}

std::unique_ptr<query::QueryEngine> engine(bool shortcuts) {
  return std::make_unique<query::QueryEngine>(
      query::QueryEngine::kDefaultCapacity, [](std::string_view text) { return query::parser::parse_query(text); },
      planners(shortcuts));
}

const query::Query& parsed(query::QueryEngine& e, const char* text) {
  static std::map<std::pair<query::QueryEngine*, std::string>, query::QueryEngine::ParsedQuery> held;
  auto& slot = held[{&e, text}];
  if (!slot) {
    auto q = e.cached_parse(text);
    if (!q) std::abort();
    slot = *q;
  }
  return *slot;
}

// The client's read: the rows converted into the result model.
std::size_t client_rows(query::QueryEngine& e, const query::Query& q, const GraphStore& store) {
  auto r = sdk::read_query_result(e, q, store);
  if (!r) std::abort();
  return r->records.size();
}

std::size_t counted_rows(query::QueryEngine& e, const query::Query& q, const GraphStore& store) {
  executor::CountingSink sink;
  if (!e.execute_parsed_into(q, store, sink)) std::abort();
  return sink.rows();
}

void BM_Count(benchmark::State& state) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  const auto which = static_cast<std::size_t>(state.range(0));
  GraphStore& store = count_store(static_cast<std::size_t>(state.range(1)));
  const bool after_write = state.range(2) != 0;
  auto e = engine(true);
  const query::Query& q = parsed(*e, kCountQueries[which]);
  std::int64_t w = 0;
  for (auto _ : state) {
    if (after_write) (void)store.set_node_property("bench", NodeId(1), "w", PropertyValue::integer(++w));
    const auto start = std::chrono::steady_clock::now();
    const std::size_t rows = client_rows(*e, q, store);
    const auto end = std::chrono::steady_clock::now();
    if (rows != kCountRows[which]) std::abort();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_Count)
    ->ArgsProduct({{0, 1, 2, 3}, {10000, 10000000}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_CountGeneral(benchmark::State& state) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  const auto which = static_cast<std::size_t>(state.range(0));
  const GraphStore& store = count_store(static_cast<std::size_t>(state.range(1)));
  auto e = engine(false);
  const query::Query& q = parsed(*e, kCountQueries[which]);
  for (auto _ : state) {
    if (client_rows(*e, q, store) != kCountRows[which]) std::abort();
  }
}
BENCHMARK(BM_CountGeneral)->ArgsProduct({{0, 1, 2, 3}, {10000}})->Unit(benchmark::kMicrosecond);

// ---- The adjacency count over the store benchmark's graph ------------------

constexpr std::uint64_t kNodes = 1'000'000;
constexpr std::uint64_t kEdges = 10'000'000;

const GraphStore& adjacency_store() {
  static std::unique_ptr<GraphStore> store = [] {
    auto s = std::make_unique<GraphStore>();
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      const NodeId id = s->create_node_with_labels({"P"});
      (void)s->set_node_property("bench", id, "rank", PropertyValue::integer(static_cast<std::int64_t>(i)));
      (void)s->set_node_property("bench", id, "name", PropertyValue::string("person-" + std::to_string(i)));
    }
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::uint64_t> pick(1, kNodes);
    for (std::uint64_t i = 0; i < kEdges; ++i) {
      if (!s->create_edge(NodeId(pick(rng)), NodeId(pick(rng)), "R")) std::abort();
    }
    return s;
  }();
  return *store;
}

const char* const kAdjacencyQuery = "MATCH (a:P)-[:R]->(b) RETURN a, count(b) AS c";
const char* const kGroupedQueries[] = {
    "MATCH (a:P)-[:R]->(b) RETURN a.rank % 1000 AS k, count(b) AS c",
    "MATCH (a:P)-[:R]->(b) RETURN a.name AS name, count(b) AS c",
};

// The rows of the query as (node id, count) pairs, sorted: both plans must
// agree. Read off the chunks as they come (a node item arrives as an id
// column from the shape plan, as node values from the general one).
class PairSink final : public executor::ResultSink {
 public:
  std::vector<std::pair<std::uint64_t, std::int64_t>> rows;

  void begin(const std::vector<std::string>&) override {}
  bool append(const executor::Chunk& chunk, const executor::Schema&, std::span<const executor::Slot> slots,
              std::size_t from, std::size_t to) override {
    for (std::size_t i = from; i < to; ++i) {
      const std::size_t row = chunk.selection().row(i);
      const auto id = executor::chunk_value(chunk, slots[0], row).node_id();
      const executor::Value c = executor::chunk_value(chunk, slots[1], row);
      if (!id || c.as_property() == nullptr) std::abort();
      rows.emplace_back(id->value, c.as_property()->as_integer());
    }
    return true;
  }
  bool append(std::vector<executor::Record>&&) override { std::abort(); }
};

std::vector<std::pair<std::uint64_t, std::int64_t>> adjacency_rows(query::QueryEngine& e) {
  PairSink sink;
  auto r = e.execute_parsed_into(parsed(e, kAdjacencyQuery), adjacency_store(), sink);
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
    std::abort();
  }
  std::sort(sink.rows.begin(), sink.rows.end());
  return sink.rows;
}

void check_same_rows() {
  static const bool same = [] {
    auto on = engine(true);
    auto off = engine(false);
    return adjacency_rows(*on) == adjacency_rows(*off);
  }();
  if (!same) std::abort();
}

void BM_AdjacencyCount(benchmark::State& state) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  const GraphStore& store = adjacency_store();
  check_same_rows();
  auto e = engine(state.range(0) != 0);
  const query::Query& q = parsed(*e, kAdjacencyQuery);
  const bool client = state.range(1) != 0;
  std::size_t rows = 0;
  for (auto _ : state) rows = client ? client_rows(*e, q, store) : counted_rows(*e, q, store);
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_AdjacencyCount)
    ->ArgsProduct({{1, 0}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_AdjacencyGroupedCount(benchmark::State& state) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  const GraphStore& store = adjacency_store();
  const auto which = static_cast<std::size_t>(state.range(0));
  auto e = engine(state.range(1) != 0);
  const query::Query& q = parsed(*e, kGroupedQueries[which]);
  std::size_t rows = 0;
  for (auto _ : state) rows = client_rows(*e, q, store);
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_AdjacencyGroupedCount)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

const char* const kTwoHopQueries[] = {
    "MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P) RETURN count(*) AS n",
    "MATCH (a:P)-[:R]->(b:P)-[:R]->(c:P) WHERE b.rank % 2 = 0 AND c.rank > 500000 RETURN count(*) AS n",
};

std::int64_t two_hop_count(query::QueryEngine& e, const char* text) {
  auto r = sdk::read_query_result(e, parsed(e, text), adjacency_store());
  if (!r || r->records.size() != 1) std::abort();
  return r->records.row(0)[0].as_int();
}

void BM_TwoHopCount(benchmark::State& state) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(2)));
  const GraphStore& store = adjacency_store();
  const char* text = kTwoHopQueries[state.range(0)];
  static std::map<std::size_t, bool> checked;
  if (!checked[static_cast<std::size_t>(state.range(0))]) {
    checked[static_cast<std::size_t>(state.range(0))] = true;
    auto on = engine(true);
    auto off = engine(false);
    if (two_hop_count(*on, text) != two_hop_count(*off, text)) std::abort();
  }
  auto e = engine(state.range(1) != 0);
  const query::Query& q = parsed(*e, text);
  for (auto _ : state) benchmark::DoNotOptimize(client_rows(*e, q, store));
}
BENCHMARK(BM_TwoHopCount)
    ->ArgsProduct({{0, 1}, {1, 0}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// As BM_TwoHopCount with the shortcuts, each run as the first after a write:
// the kept per-type degrees are dropped (untimed) before it.
void BM_TwoHopCountCold(benchmark::State& state) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  const GraphStore& store = adjacency_store();
  auto e = engine(true);
  const query::Query& q = parsed(*e, kTwoHopQueries[state.range(0)]);
  for (auto _ : state) {
    state.PauseTiming();
    store.kept_derived().clear();
    state.ResumeTiming();
    benchmark::DoNotOptimize(client_rows(*e, q, store));
  }
}
BENCHMARK(BM_TwoHopCountCold)
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

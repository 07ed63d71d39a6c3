// Aggregation and the WITH barrier through QueryEngine::execute (parse,
// plan, run), one thread (the pool held to one worker), over P nodes with
// k = i % 1000 and v = i:
//
// BM_GroupCount/N: MATCH (n:P) RETURN n.k AS k, count(*) AS c
// BM_GroupCountSum/N: MATCH (n:P) RETURN n.k AS k, count(*) AS c, sum(n.v) AS s
//   (compare bench/aggregate_sqlite.py: SELECT k, count(*), sum(v) FROM t
//   GROUP BY k on an in-memory SQLite table of the same rows)
// BM_GlobalSumAvg: MATCH (n:P) RETURN sum(n.v) AS s, avg(n.v) AS a
// BM_CountDistinct: MATCH (n:P) RETURN count(DISTINCT n.k) AS d
// BM_WithTop10 / BM_ReturnTop10: the ten smallest v through WITH ... ORDER BY
//   ... LIMIT 10 and through RETURN ... ORDER BY ... LIMIT 10.
// BM_GroupByNode: MATCH (n:P)-[:R]->(m) RETURN n.k AS k, count(m) AS c, where
//   each node's rows arrive together (entity grouping keeps its one lookup
//   per row by id).
#include <benchmark/benchmark.h>
#include <oneapi/tbb/global_control.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "graph/store.h"
#include "query/query_engine.h"

namespace {

using namespace tavrisk;
using graph::GraphStore;
using graph::NodeId;
using graph::PropertyValue;

const GraphStore& store_of(std::size_t nodes) {
  static std::map<std::size_t, std::unique_ptr<GraphStore>> stores;
  auto& slot = stores[nodes];
  if (!slot) {
    slot = std::make_unique<GraphStore>();
    for (std::size_t i = 0; i < nodes; ++i) {
      const NodeId id = slot->create_node_with_labels({"P"});
      (void)slot->set_node_property("t", id, "k", PropertyValue::integer(static_cast<std::int64_t>(i % 1000)));
      (void)slot->set_node_property("t", id, "v", PropertyValue::integer(static_cast<std::int64_t>(i)));
    }
  }
  return *slot;
}

// Three R relationships from each of the first nodes.
const GraphStore& linked_store() {
  static std::unique_ptr<GraphStore> store;
  if (!store) {
    store = std::make_unique<GraphStore>();
    constexpr std::size_t kNodes = 300000;
    for (std::size_t i = 0; i < kNodes; ++i) {
      const NodeId id = store->create_node_with_labels({"P"});
      (void)store->set_node_property("t", id, "k", PropertyValue::integer(static_cast<std::int64_t>(i % 1000)));
    }
    for (std::size_t i = 1; i <= kNodes; ++i) {
      for (std::size_t j = 1; j <= 3; ++j) {
        if (!store->create_edge(NodeId(i), NodeId((i + j * 7919) % kNodes + 1), "R")) std::abort();
      }
    }
  }
  return *store;
}

void run_query(benchmark::State& state, const GraphStore& store, const char* text, std::size_t rows,
               std::size_t input_rows) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  query::QueryEngine engine;
  for (auto _ : state) {
    auto r = engine.execute(text, store);
    if (!r || r->records.size() != rows) std::abort();
  }
  state.counters["input_rows_per_s"] =
      benchmark::Counter(static_cast<double>(input_rows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GroupCount(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  run_query(state, store_of(n), "MATCH (n:P) RETURN n.k AS k, count(*) AS c", 1000, n);
}
BENCHMARK(BM_GroupCount)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GroupCountSum(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  run_query(state, store_of(n), "MATCH (n:P) RETURN n.k AS k, count(*) AS c, sum(n.v) AS s", 1000, n);
}
BENCHMARK(BM_GroupCountSum)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlobalSumAvg(benchmark::State& state) {
  run_query(state, store_of(1000000), "MATCH (n:P) RETURN sum(n.v) AS s, avg(n.v) AS a", 1, 1000000);
}
BENCHMARK(BM_GlobalSumAvg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CountDistinct(benchmark::State& state) {
  run_query(state, store_of(1000000), "MATCH (n:P) RETURN count(DISTINCT n.k) AS d", 1, 1000000);
}
BENCHMARK(BM_CountDistinct)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WithTop10(benchmark::State& state) {
  run_query(state, store_of(1000000), "MATCH (n:P) WITH n.v AS x ORDER BY x LIMIT 10 RETURN x", 10, 1000000);
}
BENCHMARK(BM_WithTop10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReturnTop10(benchmark::State& state) {
  run_query(state, store_of(1000000), "MATCH (n:P) RETURN n.v AS x ORDER BY x LIMIT 10", 10, 1000000);
}
BENCHMARK(BM_ReturnTop10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GroupByNode(benchmark::State& state) {
  run_query(state, linked_store(), "MATCH (n:P)-[:R]->(m) RETURN n.k AS k, count(m) AS c", 1000, 900000);
}
BENCHMARK(BM_GroupByNode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Variable-length expansion figures on a store of 100,000 nodes and 400,000
// KNOWS relationships with uniformly random ends (out-degree 4 on average).
// Each run expands from the same 1,000 source nodes (a NodeById input) and
// pulls every row in batches of 1024.
//
// BM_VarLength/1/3: (a)-[:KNOWS*1..3]->(b), no relationship variable.
// BM_VarLength/2/3: the same from length 2: the walks are followed level by
//   level up to the minimum before the breadth-first search.
// BM_VarLength/3/3: exactly three.
// BM_VarLengthWithList: *1..3 binding the relationship list and the path.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "graph/store.h"
#include "query/executor/path/var_length_expand.h"
#include "query/executor/scan/node_by_id.h"

namespace {

using namespace tavrisk;
using executor::BatchResult;
using executor::PhysicalOperator;
using executor::VarLengthExpandOperator;
using graph::GraphStore;
using graph::NodeId;

constexpr std::uint64_t kNodes = 100'000;
constexpr std::uint64_t kEdges = 400'000;
constexpr std::uint64_t kSources = 1'000;

GraphStore& graph_store() {
  static GraphStore* store = [] {
    auto* s = new GraphStore();
    for (std::uint64_t i = 0; i < kNodes; ++i) s->create_node_with_labels({"Person"});
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::uint64_t> pick(1, kNodes);
    for (std::uint64_t i = 0; i < kEdges; ++i) {
      if (!s->create_edge(NodeId(pick(rng)), NodeId(pick(rng)), "KNOWS")) std::abort();
    }
    return s;
  }();
  return *store;
}

std::uint64_t drain(PhysicalOperator& op, const GraphStore& store) {
  std::uint64_t rows = 0;
  while (true) {
    BatchResult b = op.next_batch(store, 1024);
    if (!b) std::abort();
    if (!*b) return rows;
    rows += (*b)->records.size();
  }
}

void run(benchmark::State& state, std::uint64_t min, std::uint64_t max, bool with_list) {
  const GraphStore& store = graph_store();
  std::vector<NodeId> sources;
  for (std::uint64_t i = 1; i <= kSources; ++i) sources.emplace_back(i * (kNodes / kSources));
  VarLengthExpandOperator::Config config;
  config.input = std::make_unique<executor::NodeByIdOperator>(sources, "a", std::vector<graph::Label>{});
  config.source_var = "a";
  config.target_var = "b";
  config.edge_types = {"KNOWS"};
  config.min_hops = min;
  config.max_hops = max;
  if (with_list) {
    config.edge_var = "r";
    config.path_var = "p";
  }
  VarLengthExpandOperator op(std::move(config));
  std::uint64_t rows = 0;
  for (auto _ : state) {
    op.reset();
    rows = drain(op, store);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_VarLength(benchmark::State& state) {
  run(state, static_cast<std::uint64_t>(state.range(0)), static_cast<std::uint64_t>(state.range(1)), false);
}
BENCHMARK(BM_VarLength)->Args({1, 3})->Args({2, 3})->Args({3, 3})->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_VarLengthWithList(benchmark::State& state) { run(state, 1, 3, true); }
BENCHMARK(BM_VarLengthWithList)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

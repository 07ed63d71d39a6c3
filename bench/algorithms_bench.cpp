// Graph algorithms on a generated graph of 1,000,000 nodes and 10,000,000
// edges (bench_graph.h), and build_view over the store holding it; every
// whole-graph algorithm also on the power-law graph of 100,000 nodes and
// 1,000,000 edges (powerlaw_graph.h), on one thread (/0) and on the pool
// (/1), to set beside `algorithms_igraph.py powerlaw`; build_view over that
// graph without and with a Float weight that every edge holds the way CREATE
// leaves it (and in its own map only).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "algo/build_view.h"
#include "bench_graph.h"
#include "powerlaw_graph.h"
#include "tavrisk-graph-algorithms/src/cdlp/cdlp.h"
#include "tavrisk-graph-algorithms/src/community/components.h"
#include "tavrisk-graph-algorithms/src/lcc/lcc.h"
#include "tavrisk-graph-algorithms/src/pagerank/pagerank.h"
#include "tavrisk-graph-algorithms/src/topology/triangles.h"

namespace {

using namespace tavrisk;

using bench::kEdges;

struct Fixture {
  graph::GraphStore store;
  algorithms::GraphView view;
  Fixture() {
    bench::load_graph(store);
    view = algo::build_view(store, std::nullopt, std::nullopt, std::nullopt);
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

// The power-law graph, every edge with a Float `w` in [1, 10) written as
// CREATE writes a relationship's properties (column and own map), and the
// same number as `m` in each edge's own map only.
const graph::GraphStore& powerlaw_store() {
  static const graph::GraphStore* s = [] {
    auto* store = new graph::GraphStore();
    bench::load_powerlaw_graph(*store);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> weight(1.0, 10.0);
    for (std::uint64_t e = 1; e <= store->edge_count(); ++e) {
      const double w = weight(rng);
      store->set_edge_property(graph::EdgeId(e), "w", graph::PropertyValue::floating(w));
      store->set_edge_property_sparse(graph::EdgeId(e), "m", graph::PropertyValue::floating(w));
    }
    return store;
  }();
  return *s;
}

const algorithms::GraphView& powerlaw_view() {
  static const algorithms::GraphView* v =
      new algorithms::GraphView(algo::build_view(powerlaw_store(), std::nullopt, std::nullopt, std::nullopt));
  return *v;
}

algorithms::Execution execution_of(const benchmark::State& state) {
  return state.range(0) == 0 ? algorithms::Execution::Sequential : algorithms::Execution::Parallel;
}

void BM_TrianglesPowerLaw(benchmark::State& state) {
  const algorithms::GraphView& v = powerlaw_view();
  std::size_t count = 0;
  for (auto _ : state) benchmark::DoNotOptimize(count = algorithms::count_triangles(v, execution_of(state)));
  state.counters["triangles"] = static_cast<double>(count);
}

void BM_ClusteringPowerLaw(benchmark::State& state) {
  const algorithms::GraphView& v = powerlaw_view();
  for (auto _ : state) {
    benchmark::DoNotOptimize(algorithms::local_clustering_coefficient_directed(v, false, execution_of(state)));
  }
}

void BM_PageRankPowerLaw(benchmark::State& state) {
  const algorithms::GraphView& v = powerlaw_view();
  for (auto _ : state) benchmark::DoNotOptimize(algorithms::page_rank(v, {0.85, 20, 0.0, true}, execution_of(state)));
}

// Both components run on the calling thread only.
void BM_WccPowerLaw(benchmark::State& state) {
  const algorithms::GraphView& v = powerlaw_view();
  for (auto _ : state) benchmark::DoNotOptimize(algorithms::weakly_connected_components(v));
}

void BM_SccPowerLaw(benchmark::State& state) {
  const algorithms::GraphView& v = powerlaw_view();
  for (auto _ : state) benchmark::DoNotOptimize(algorithms::strongly_connected_components(v));
}

// Label propagation as the procedure runs it (at most 100 iterations).
void BM_CdlpPowerLaw(benchmark::State& state) {
  const algorithms::GraphView& v = powerlaw_view();
  std::size_t iterations = 0;
  for (auto _ : state) {
    auto result = algorithms::cdlp(v, algorithms::CdlpConfig{}, execution_of(state));
    iterations = result.iterations;
    benchmark::DoNotOptimize(result);
  }
  state.counters["iterations"] = static_cast<double>(iterations);
}

void BM_BuildView(benchmark::State& state) {
  const graph::GraphStore& store = fixture().store;
  for (auto _ : state) {
    algorithms::GraphView v = algo::build_view(store, std::nullopt, std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(v.out_targets.data());
  }
  state.counters["edges/s"] =
      benchmark::Counter(static_cast<double>(kEdges * state.iterations()), benchmark::Counter::kIsRate);
}

// /0 without weights, /1 weighted by `w`, /2 by `m`.
void BM_BuildViewPowerLaw(benchmark::State& state) {
  const graph::GraphStore& store = powerlaw_store();
  const std::optional<std::string_view> weight =
      state.range(0) == 0 ? std::nullopt : std::optional<std::string_view>(state.range(0) == 1 ? "w" : "m");
  for (auto _ : state) {
    algorithms::GraphView v = algo::build_view(store, std::nullopt, std::nullopt, weight);
    benchmark::DoNotOptimize(v.out_targets.data());
  }
  state.counters["edges/s"] = benchmark::Counter(static_cast<double>(bench::kPowerLawEdges * state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void BM_PageRank20(benchmark::State& state) {
  const algorithms::GraphView& v = fixture().view;
  for (auto _ : state) benchmark::DoNotOptimize(algorithms::page_rank(v, {0.85, 20, 0.0, true}));
}

void BM_Wcc(benchmark::State& state) {
  const algorithms::GraphView& v = fixture().view;
  for (auto _ : state) benchmark::DoNotOptimize(algorithms::weakly_connected_components(v));
}

void BM_Scc(benchmark::State& state) {
  const algorithms::GraphView& v = fixture().view;
  for (auto _ : state) benchmark::DoNotOptimize(algorithms::strongly_connected_components(v));
}

void BM_Triangles(benchmark::State& state) {
  const algorithms::GraphView& v = fixture().view;
  for (auto _ : state) benchmark::DoNotOptimize(algorithms::count_triangles(v));
}

void BM_ClusteringUndirected(benchmark::State& state) {
  const algorithms::GraphView& v = fixture().view;
  for (auto _ : state) benchmark::DoNotOptimize(algorithms::local_clustering_coefficient(v));
}

// A few runs each: the graph is large and the machine shared.
BENCHMARK(BM_BuildView)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildViewPowerLaw)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PageRank20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Wcc)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scc)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Triangles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClusteringUndirected)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TrianglesPowerLaw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClusteringPowerLaw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PageRankPowerLaw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WccPowerLaw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SccPowerLaw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CdlpPowerLaw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

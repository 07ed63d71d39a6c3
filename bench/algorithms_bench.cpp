// Graph algorithms on a generated graph of 1,000,000 nodes and 10,000,000
// edges (uniform random endpoints, fixed seed), and build_view over the store
// holding it. The edge list is written to a file (TAVRISK_ALGO_BENCH_GRAPH,
// default /tmp/tavrisk_algo_bench_1m.txt) that algorithms_igraph.py times
// igraph on, so both sides run on the same graph.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "algo/build_view.h"
#include "tavrisk-graph-algorithms/src/community/components.h"
#include "tavrisk-graph-algorithms/src/lcc/lcc.h"
#include "tavrisk-graph-algorithms/src/pagerank/pagerank.h"
#include "tavrisk-graph-algorithms/src/topology/triangles.h"

namespace {

using namespace tavrisk;

constexpr std::size_t kNodes = 1'000'000;
constexpr std::size_t kEdges = 10'000'000;

std::string graph_path() {
  const char* env = std::getenv("TAVRISK_ALGO_BENCH_GRAPH");
  return env != nullptr ? env : "/tmp/tavrisk_algo_bench_1m.txt";
}

// Reads the edge list, writing it first when the file is missing.
std::vector<std::pair<std::uint32_t, std::uint32_t>> load_edges() {
  const std::string path = graph_path();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  edges.reserve(kEdges);
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    unsigned a = 0, b = 0;
    while (std::fscanf(f, "%u %u", &a, &b) == 2) edges.emplace_back(a, b);
    std::fclose(f);
    if (edges.size() == kEdges) return edges;
    edges.clear();
  }
  std::uint64_t state = 42;
  auto next = [&state] {  // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  std::FILE* f = std::fopen(path.c_str(), "w");
  for (std::size_t k = 0; k < kEdges; ++k) {
    const auto a = static_cast<std::uint32_t>(next() % kNodes);
    const auto b = static_cast<std::uint32_t>(next() % kNodes);
    edges.emplace_back(a, b);
    if (f != nullptr) std::fprintf(f, "%u %u\n", a, b);
  }
  if (f != nullptr) std::fclose(f);
  return edges;
}

struct Fixture {
  graph::GraphStore store;
  algorithms::GraphView view;
  Fixture() {
    for (std::size_t i = 0; i < kNodes; ++i) store.create_node_with_labels({});
    for (auto [a, b] : load_edges()) (void)store.create_edge(graph::NodeId(a + 1), graph::NodeId(b + 1), "E");
    view = algo::build_view(store, std::nullopt, std::nullopt, std::nullopt);
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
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
BENCHMARK(BM_PageRank20)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Wcc)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Scc)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Triangles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClusteringUndirected)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The embedded client's algorithm and vector operations, as the Python
// methods call them (python_algo_bench.py times the same calls from Python;
// the difference is the Python layer).
//
//   BM_ClientPageRank       page_rank() on the 1M-node / 10M-edge graph of
//                           bench_graph.h: the whole embedded call.
//   BM_ClientPageRankView   its first part, the projection under the lock.
//   BM_ClientPageRankIterations  its second part, 20 iterations on that view.
//   BM_ClientVectorSearch   vector_search over 100,000 vectors of 128
//                           dimensions (a 16-dimensional subspace plus noise,
//                           like learned embeddings), k = 10, per metric.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <vector>

#include "algo/build_view.h"
#include "bench_graph.h"
#include "bench_vectors.h"
#include "tavrisk-sdk/src/embedded.h"

namespace {

using namespace tavrisk;

sdk::EmbeddedClient& graph_client() {
  static sdk::EmbeddedClient* client = [] {
    auto* c = new sdk::EmbeddedClient();
    bench::load_graph(c->store()->store);
    return c;
  }();
  return *client;
}

// What the Python method passes.
const algorithms::PageRankConfig kConfig{0.85, 20, 1e-6, true};

void BM_ClientPageRank(benchmark::State& state) {
  sdk::EmbeddedClient& client = graph_client();
  for (auto _ : state) benchmark::DoNotOptimize(client.page_rank(kConfig, std::nullopt, std::nullopt));
}

void BM_ClientPageRankView(benchmark::State& state) {
  sdk::EmbeddedClient& client = graph_client();
  for (auto _ : state) {
    std::shared_lock lock(client.store()->lock);
    algorithms::GraphView view = algo::build_view(client.store()->store, std::nullopt, std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(view.out_targets.data());
  }
}

void BM_ClientPageRankIterations(benchmark::State& state) {
  sdk::EmbeddedClient& client = graph_client();
  const algorithms::GraphView view =
      algo::build_view(client.store()->store, std::nullopt, std::nullopt, std::nullopt);
  for (auto _ : state) benchmark::DoNotOptimize(algorithms::page_rank(view, kConfig));
}

BENCHMARK(BM_ClientPageRank)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClientPageRankView)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClientPageRankIterations)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr std::size_t kVectors = 100'000;
constexpr std::size_t kDim = bench::kDim;
constexpr std::size_t kQueries = 200;

std::vector<std::vector<float>> embeddings(std::size_t n, unsigned seed) {
  return bench::VectorSource(bench::kSubspaceData).make(n, seed);
}

// One client per metric, its index filled through add_vector.
sdk::EmbeddedClient& vector_client(vector::DistanceMetric metric) {
  static std::unique_ptr<sdk::EmbeddedClient> clients[3];
  auto& c = clients[static_cast<int>(metric)];
  if (!c) {
    c = std::make_unique<sdk::EmbeddedClient>();
    if (!c->create_vector_index("Doc", "emb", kDim, metric)) std::abort();
    const auto vectors = embeddings(kVectors, 1);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      if (!c->add_vector("Doc", "emb", i + 1, vectors[i])) std::abort();
    }
  }
  return *c;
}

void BM_ClientVectorSearch(benchmark::State& state) {
  const auto metric = static_cast<vector::DistanceMetric>(state.range(0));
  sdk::EmbeddedClient& client = vector_client(metric);
  static const auto queries = embeddings(kQueries, 2);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(client.vector_search("Doc", "emb", queries[i++ % kQueries], 10));
  state.SetLabel(metric == vector::DistanceMetric::L2 ? "l2"
                 : metric == vector::DistanceMetric::DotProduct ? "dot"
                                                                 : "cosine");
  state.counters["qps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ClientVectorSearch)
    ->Arg(static_cast<int>(vector::DistanceMetric::Cosine))
    ->Arg(static_cast<int>(vector::DistanceMetric::L2))
    ->Arg(static_cast<int>(vector::DistanceMetric::DotProduct))
    ->Unit(benchmark::kMicrosecond);

}  // namespace

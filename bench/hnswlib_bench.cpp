// Raw hnswlib, as shipped, on the vectors and queries of vector_call_bench.cpp:
// the yardstick for vector search from Cypher. The same parameters as the
// vector index: cosine as the inner product of unit vectors, 16 connections,
// construction width 200, search width 64 (what the index uses for k = 10);
// the query is scaled to unit length inside the timed loop, as the index does.
// BM_RawHnswlibBuild times hnswlib's own build of the vectors that
// schema_bench's BM_CreateVectorIndex indexes, on one thread and on all.
// Kept in an executable of its own: the vector index compiles hnswlib without
// its hand-vectorised paths, and one program must not hold both builds.
#include <benchmark/benchmark.h>

#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_vectors.h"

namespace {

using namespace tavrisk;
using bench::Data;

constexpr std::size_t kQueries = bench::SearchSet::kQueries;
constexpr std::size_t kK = bench::SearchSet::kK;
constexpr std::size_t kConnections = 16;
constexpr std::size_t kConstructionWidth = 200;
constexpr std::size_t kSearchWidth = 64;

void to_unit(const std::vector<float>& in, std::vector<float>& out) {
  double sum = 0.0;
  for (float x : in) sum += static_cast<double>(x) * x;
  const float scale = sum > 0.0 ? static_cast<float>(1.0 / std::sqrt(sum)) : 0.0f;
  out.resize(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = in[i] * scale;
}

struct Fixture {
  explicit Fixture(Data data) : set(data) {}
  bench::SearchSet set;
  hnswlib::InnerProductSpace space{bench::kDim};
  std::unique_ptr<hnswlib::HierarchicalNSW<float>> graph;
};

Fixture& fixture(Data data) {
  static std::unique_ptr<Fixture> fixtures[2];
  auto& f = fixtures[data];
  if (!f) {
    f = std::make_unique<Fixture>(data);
    const auto& vectors = f->set.vectors;
    f->graph = std::make_unique<hnswlib::HierarchicalNSW<float>>(&f->space, vectors.size(), kConnections,
                                                                 kConstructionWidth);
    std::vector<float> unit;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      to_unit(vectors[i], unit);
      f->graph->addPoint(unit.data(), i + 1);
    }
    f->graph->setEf(kSearchWidth);
  }
  return *f;
}

void BM_RawHnswlibSearch(benchmark::State& state) {
  const auto data = static_cast<Data>(state.range(0));
  Fixture& fx = fixture(data);
  std::vector<float> unit;
  std::size_t hits = 0, asked = 0, i = 0;
  for (auto _ : state) {
    const std::size_t q = i++ % kQueries;
    to_unit(fx.set.queries[q], unit);
    auto found = fx.graph->searchKnn(unit.data(), kK);
    for (; !found.empty(); found.pop()) hits += fx.set.truth[q].count(found.top().second);
    asked += kK;
  }
  state.SetLabel(data == bench::kIid ? "iid" : "subspace");
  state.counters["recall@10"] = static_cast<double>(hits) / static_cast<double>(asked);
  state.counters["qps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawHnswlibSearch)->Arg(bench::kSubspaceData)->Arg(bench::kIid)->Unit(benchmark::kMicrosecond);

// 100,000 vectors into a new graph on `threads` threads (0: one per core), the
// way hnswlib's Python binding fills an index in parallel: each thread takes
// the next vector from a shared counter, scales it to unit length and adds it.
void BM_RawHnswlibBuild(benchmark::State& state) {
  static const auto vectors = bench::VectorSource(bench::kSubspaceData).make(100'000, 21);
  const std::size_t threads =
      state.range(0) > 0 ? static_cast<std::size_t>(state.range(0)) : std::max(1u, std::thread::hardware_concurrency());
  for (auto _ : state) {
    hnswlib::InnerProductSpace space(bench::kDim);
    hnswlib::HierarchicalNSW<float> graph(&space, vectors.size(), kConnections, kConstructionWidth);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      std::vector<float> unit;
      for (std::size_t i; (i = next.fetch_add(1)) < vectors.size();) {
        to_unit(vectors[i], unit);
        graph.addPoint(unit.data(), i + 1);
      }
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    benchmark::DoNotOptimize(graph.cur_element_count);
  }
  state.SetLabel(std::to_string(threads) + " threads");
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(vectors.size()));
}
BENCHMARK(BM_RawHnswlibBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

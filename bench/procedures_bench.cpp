// The algorithm procedures as a query runs them, on the algorithm graph of
// bench_graph.h (1,000,000 nodes, 10,000,000 edges): CALL algo.wcc() split
// into its three stages (view, algorithm, rows), the operator and the whole
// statement through the engine; and principal component analysis of
// 100,000 x 50 values, both methods, on the matrix that bench/pca_sklearn.py
// times scikit-learn on.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "algo/build_view.h"
#include "bench_graph.h"
#include "query/executor/algorithm/algorithm_operator.h"
#include "query/executor/algorithm/node_rows.h"
#include "query/query_engine.h"
#include "tavrisk-graph-algorithms/src/community/components.h"
#include "tavrisk-graph-algorithms/src/pca/pca.h"

namespace {

using namespace tavrisk;

graph::GraphStore& store() {
  static graph::GraphStore* s = [] {
    auto* g = new graph::GraphStore();
    bench::load_graph(*g);
    return g;
  }();
  return *s;
}

void rows_per_second(benchmark::State& state) {
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(bench::kNodes * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CallWccView(benchmark::State& state) {
  const graph::GraphStore& s = store();
  for (auto _ : state) {
    algorithms::GraphView v = algo::build_view(s, std::nullopt, std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(v.out_targets.data());
  }
}

void BM_CallWccAlgorithm(benchmark::State& state) {
  const algorithms::GraphView v = algo::build_view(store(), std::nullopt, std::nullopt, std::nullopt);
  for (auto _ : state) benchmark::DoNotOptimize(algorithms::weakly_connected_components(v));
}

// The rows of the procedure from a finished result: existence check, the
// sort on the component id, one row of two values per node.
void BM_CallWccRows(benchmark::State& state) {
  const graph::GraphStore& s = store();
  const algorithms::WccResult result =
      algorithms::weakly_connected_components(algo::build_view(s, std::nullopt, std::nullopt, std::nullopt));
  for (auto _ : state) {
    executor::RowList rows(2);
    executor::append_node_rows(s, result.node_component, executor::RowOrder::Ascending, rows,
                               [](std::size_t c) { return static_cast<std::int64_t>(c); });
    benchmark::DoNotOptimize(rows.size());
  }
  rows_per_second(state);
}

// The operator pulled as the executor pulls it: the three stages, then the
// rows handed out in chunks.
void BM_CallWccOperator(benchmark::State& state) {
  const graph::GraphStore& s = store();
  for (auto _ : state) {
    executor::AlgorithmOperator op("algo.wcc", {});
    executor::ExecContext ctx{s};
    executor::StatePtr run = op.make_state();
    executor::Chunk chunk = op.make_chunk();
    std::size_t n = 0;
    for (;;) {
      auto more = op.pull(ctx, *run, chunk);
      if (!more || !*more) break;
      n += chunk.selection().count(chunk.size());
    }
    if (n != bench::kNodes) state.SkipWithError("wrong row count");
  }
  rows_per_second(state);
}

// The whole statement through the engine, as a read query runs it: parse,
// plan, the operator's three stages, the rows handed to the executor in
// batches of 1,024 and gathered into its result.
void BM_CallWccQuery(benchmark::State& state) {
  const graph::GraphStore& s = store();
  query::QueryEngine engine;
  for (auto _ : state) {
    auto result = engine.execute("CALL algo.wcc()", s);
    if (!result || result->records.size() != bench::kNodes) state.SkipWithError("query failed");
    benchmark::DoNotOptimize(result);
  }
  rows_per_second(state);
}

constexpr std::size_t kPcaRows = 100'000;
constexpr std::size_t kPcaColumns = 50;

std::string pca_path() {
  const char* env = std::getenv("TAVRISK_PCA_BENCH_MATRIX");
  return env != nullptr ? env : "/tmp/tavrisk_pca_bench_100k_50.f64";
}

// Five strong directions (standard deviations 9, 5, 3, 1.8, 1) mixed into 50
// columns, plus noise; raw float64 values, row-major. Written on first use.
const std::vector<double>& pca_matrix() {
  static std::vector<double>* m = [] {
    auto* data = new std::vector<double>(kPcaRows * kPcaColumns);
    const std::string path = pca_path();
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      const std::size_t got = std::fread(data->data(), sizeof(double), data->size(), f);
      std::fclose(f);
      if (got == data->size()) return data;
    }
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal;
    const double scales[] = {9.0, 5.0, 3.0, 1.8, 1.0};
    std::vector<double> mixing(5 * kPcaColumns);
    for (double& w : mixing) w = normal(rng) / std::sqrt(static_cast<double>(kPcaColumns));
    for (std::size_t i = 0; i < kPcaRows; ++i) {
      double latent[5];
      for (int f = 0; f < 5; ++f) latent[f] = normal(rng) * scales[f];
      for (std::size_t j = 0; j < kPcaColumns; ++j) {
        double v = 0.3 * normal(rng) + static_cast<double>(j);
        for (int f = 0; f < 5; ++f) v += latent[f] * mixing[f * kPcaColumns + j];
        (*data)[i * kPcaColumns + j] = v;
      }
    }
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(data->data(), sizeof(double), data->size(), f);
      std::fclose(f);
    }
    return data;
  }();
  return *m;
}

void run_pca(benchmark::State& state, algorithms::PcaSolver solver) {
  const std::vector<double>& x = pca_matrix();
  algorithms::PcaConfig config;
  config.solver = solver;
  config.n_components = 5;
  for (auto _ : state) {
    auto r = algorithms::pca(x, kPcaRows, kPcaColumns, config);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_PcaCovariance(benchmark::State& state) { run_pca(state, algorithms::PcaSolver::covariance()); }

// What the client's pca() runs (Auto, 100 iterations, tolerance 1e-6) on the
// first range(0) columns of the matrix, range(1) components.
void BM_PcaAuto(benchmark::State& state) {
  const auto columns = static_cast<std::size_t>(state.range(0));
  const std::vector<double>& all = pca_matrix();
  std::vector<double> x(kPcaRows * columns);
  for (std::size_t i = 0; i < kPcaRows; ++i) {
    std::copy_n(all.begin() + static_cast<std::ptrdiff_t>(i * kPcaColumns), columns,
                x.begin() + static_cast<std::ptrdiff_t>(i * columns));
  }
  algorithms::PcaConfig config;
  config.n_components = static_cast<std::size_t>(state.range(1));
  for (auto _ : state) {
    auto r = algorithms::pca(x, kPcaRows, columns, config);
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    benchmark::DoNotOptimize(r);
  }
}
void BM_PcaRandomized(benchmark::State& state) { run_pca(state, algorithms::PcaSolver::randomized(10, 4)); }

BENCHMARK(BM_CallWccView)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CallWccAlgorithm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CallWccRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CallWccOperator)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CallWccQuery)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PcaCovariance)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PcaRandomized)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PcaAuto)->Args({16, 2})->Args({50, 5})->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// Pattern predicates, comprehensions and reduce through QueryEngine::execute
// (parse from the cache, plan, run), each beside the query that does the same
// work without them.
//
// The graph is the store benchmark's shape: 1,000,000 nodes and 10,000,000
// edges with uniform random endpoints, types R, S, T, U in turn; every tenth
// node is labelled P (100,000 rows), the others Q.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "bench_graph.h"
#include "query/query_engine.h"

namespace {

using tavrisk::graph::GraphStore;
using tavrisk::graph::NodeId;

const GraphStore& graph() {
  static const GraphStore* store = [] {
    auto* s = new GraphStore();
    for (std::size_t i = 0; i < tavrisk::bench::kNodes; ++i) s->create_node_with_labels({i % 10 == 0 ? "P" : "Q"});
    static const char* const kTypes[] = {"R", "S", "T", "U"};
    std::mt19937_64 rng(42);
    std::uniform_int_distribution<std::uint64_t> pick(1, tavrisk::bench::kNodes);
    for (std::size_t i = 0; i < tavrisk::bench::kEdges; ++i) {
      if (!s->create_edge(NodeId(pick(rng)), NodeId(pick(rng)), kTypes[i & 3])) std::abort();
    }
    return s;
  }();
  return *store;
}

void run(benchmark::State& state, const std::string& text, std::int64_t rows) {
  const GraphStore& store = graph();
  tavrisk::query::QueryEngine engine;
  for (auto _ : state) {
    auto out = engine.execute(text, store);
    if (!out) {
      state.SkipWithError(out.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(out->records.data());
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_ExistsPredicate(benchmark::State& state) {
  run(state, "MATCH (a:P) WHERE EXISTS { MATCH (a)-[:R]->(:Q) } RETURN count(*)", 100'000);
}
BENCHMARK(BM_ExistsPredicate)->Unit(benchmark::kMillisecond);

void BM_ExpandCountDistinct(benchmark::State& state) {
  run(state, "MATCH (a:P)-[:R]->(:Q) RETURN count(DISTINCT a)", 100'000);
}
BENCHMARK(BM_ExpandCountDistinct)->Unit(benchmark::kMillisecond);

void BM_PatternComprehension(benchmark::State& state) {
  run(state, "MATCH (a:P) RETURN sum(size([(a)-[:R]->(b:Q) | b])) AS n", 100'000);
}
BENCHMARK(BM_PatternComprehension)->Unit(benchmark::kMillisecond);

void BM_ListComprehension(benchmark::State& state) {
  run(state, "UNWIND range(1, 100000) AS i RETURN sum(size([x IN [i, i + 1, i + 2, i + 3] WHERE x % 2 = 0 | x * 10]))",
      100'000);
}
BENCHMARK(BM_ListComprehension)->Unit(benchmark::kMillisecond);

void BM_ListComprehensionBaseline(benchmark::State& state) {
  run(state, "UNWIND range(1, 100000) AS i RETURN sum(size([i, i + 1, i + 2, i + 3]))", 100'000);
}
BENCHMARK(BM_ListComprehensionBaseline)->Unit(benchmark::kMillisecond);

void BM_Reduce(benchmark::State& state) {
  run(state, "RETURN reduce(s = 0, x IN range(1, 1000000) | s + x) AS s", 1'000'000);
}
BENCHMARK(BM_Reduce)->Unit(benchmark::kMillisecond);

void BM_UnwindSum(benchmark::State& state) {
  run(state, "UNWIND range(1, 1000000) AS x RETURN sum(x)", 1'000'000);
}
BENCHMARK(BM_UnwindSum)->Unit(benchmark::kMillisecond);

}  // namespace

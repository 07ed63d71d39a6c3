// Graph store load and walk figures on a graph of 1,000,000 nodes and
// 10,000,000 edges (uniformly random endpoints, 4 edge types, one integer and
// one string property per node).
//
// BM_Load builds the graph once and reports nodes and edges created per second
// and the resident memory the edges added (both adjacency directions, edge
// tables, type codes), per edge. The walk benchmarks reuse that graph.
// BM_LoadLabelled does the same with labelled nodes, so that every edge also
// updates the catalog.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"

namespace {

using tavrisk::graph::EdgeId;
using tavrisk::graph::GraphStore;
using tavrisk::graph::NodeId;
using tavrisk::graph::PropertyValue;

constexpr std::uint64_t kNodes = 1'000'000;
constexpr std::uint64_t kEdges = 10'000'000;
const char* const kTypes[] = {"KNOWS", "LIKES", "FOLLOWS", "BLOCKS"};

std::uint64_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return n == 2 ? resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Loaded {
  std::unique_ptr<GraphStore> store = std::make_unique<GraphStore>();
  double node_seconds = 0, edge_seconds = 0;
  std::uint64_t edge_rss_growth = 0;
};

// The graph; with `labels`, every node carries one of them (in turn), so every
// edge also updates the catalog's triples.
Loaded load(const std::vector<tavrisk::graph::Label>& labels) {
  Loaded l;
  GraphStore& s = *l.store;
  auto start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    const NodeId id = labels.empty() ? s.create_node_with_labels({})
                                     : s.create_node_with_labels({labels[i % labels.size()]});
    (void)s.set_node_property("bench", id, "rank", PropertyValue::integer(static_cast<std::int64_t>(i)));
    (void)s.set_node_property("bench", id, "name", PropertyValue::string("person-" + std::to_string(i)));
  }
  l.node_seconds = seconds_since(start);

  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::uint64_t> pick(1, kNodes);
  const std::uint64_t rss_before = resident_bytes();
  start = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < kEdges; ++i) {
    const NodeId a(pick(rng)), b(pick(rng));
    if (!s.create_edge(a, b, kTypes[i & 3])) std::abort();
  }
  l.edge_seconds = seconds_since(start);
  l.edge_rss_growth = resident_bytes() - rss_before;
  return l;
}

Loaded& graph() {
  static Loaded loaded = load({});
  return loaded;
}

void report(benchmark::State& state, const Loaded& l) {
  state.counters["nodes_per_s"] = static_cast<double>(kNodes) / l.node_seconds;
  state.counters["edges_per_s"] = static_cast<double>(kEdges) / l.edge_seconds;
  state.counters["rss_bytes_per_edge"] = static_cast<double>(l.edge_rss_growth) / static_cast<double>(kEdges);
  state.counters["edges"] = static_cast<double>(l.store->edge_count());
}

void BM_Load(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(&graph());
  report(state, graph());
}
BENCHMARK(BM_Load)->Iterations(1)->Unit(benchmark::kSecond);

// The same load with labelled nodes (Person and Company in turn): every edge
// is also counted in its catalog triple. Built and dropped on its own.
void BM_LoadLabelled(benchmark::State& state) {
  for (auto _ : state) {
    Loaded l = load({"Person", "Company"});
    report(state, l);
    state.counters["triples"] = static_cast<double>(l.store->catalog().triples().size());
  }
}
BENCHMARK(BM_LoadLabelled)->Iterations(1)->Unit(benchmark::kSecond);

// Every node's outgoing list, all types: the raw cost of walking adjacency.
void BM_FullOutNeighbourScan(benchmark::State& state) {
  const GraphStore& s = *graph().store;
  const std::uint64_t slots = s.node_slot_count();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint64_t n = 1; n < slots; ++n) {
      s.for_each_outgoing_neighbor(NodeId(n), std::nullopt,
                                   [&sum](NodeId m, EdgeId e) { sum += m.value ^ e.value; });
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.edge_count()));
  state.counters["edges_walked_per_s"] =
      benchmark::Counter(static_cast<double>(s.edge_count()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FullOutNeighbourScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same walk restricted to one of the four types.
void BM_TypedOutNeighbourScan(benchmark::State& state) {
  const GraphStore& s = *graph().store;
  const std::uint64_t slots = s.node_slot_count();
  const std::uint16_t code = *s.edge_type_code("LIKES");
  const std::span<const std::uint16_t> filter(&code, 1);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::uint64_t n = 1; n < slots; ++n) {
      s.for_each_outgoing_neighbor(NodeId(n), filter, [&sum](NodeId m, EdgeId) { sum += m.value; });
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["entries_scanned_per_s"] =
      benchmark::Counter(static_cast<double>(s.edge_count()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TypedOutNeighbourScan)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Point lookups by binary search in the source's list.
void BM_EdgeBetween(benchmark::State& state) {
  const GraphStore& s = *graph().store;
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::uint64_t> pick(1, kNodes);
  std::uint64_t found = 0;
  for (auto _ : state) {
    found += s.edge_between(NodeId(pick(rng)), NodeId(pick(rng))).has_value() ? 1 : 0;
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_EdgeBetween);

}  // namespace

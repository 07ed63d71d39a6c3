// Property-index lookups and vector-index search speed and recall.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench_vectors.h"
#include "index/manager.h"
#include "vector/index.h"

namespace {

using tavrisk::graph::NodeId;
using tavrisk::graph::PropertyValue;

// Times two kinds of index in isolation, calling them directly with no query engine around them.
// The property half shares one lazily built registry and cycles through a fixed list of probe
// keys; the vector half shares one fixture per data set and metric, holding the index, its queries
// and their exact answers. Benchmarks fetch these before their timed loops, so construction is not
// measured. Recall is the share of the exact nearest neighbours that the approximate search also
// returns.
constexpr std::int64_t kIndexEntries = 1'000'000;

// One index on (Person, uid) holding 1,000,000 nodes with distinct values.
tavrisk::index::IndexManager& property_registry() {
  // Built by the first caller and kept for the life of the process, so both property benchmarks
  // read the same index.
  static auto* registry = [] {
    auto* m = new tavrisk::index::IndexManager();
    m->create_index("Person", "uid");
    std::mt19937_64 rng(7);
    std::vector<std::int64_t> values(kIndexEntries);
    // Values are the multiples of 3 from 0 to 2,999,997, so a probe of 6 hits while 7 misses.
    for (std::int64_t i = 0; i < kIndexEntries; ++i) values[i] = i * 3;
    // Shuffling keeps the inserts from arriving in ascending key order and unties node ids from
    // values.
    std::shuffle(values.begin(), values.end(), rng);
    for (std::int64_t i = 0; i < kIndexEntries; ++i) {
      m->index_insert("Person", "uid", PropertyValue::integer(values[i]), NodeId(static_cast<std::uint64_t>(i + 1)));
    }
    return m;
  }();
  return *registry;
}

std::vector<PropertyValue> probes() {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<std::int64_t> pick(0, kIndexEntries * 3);  // a third of them hit
  std::vector<PropertyValue> out;
  // The count must stay a power of two matching the 4095 mask in the loops, where probe 4096 wraps
  // to key 0.
  for (int i = 0; i < 4096; ++i) out.push_back(PropertyValue::integer(pick(rng)));
  return out;
}

// The planner's path: registry lookup, index read lock, ordered-map find.
void BM_PropertyIndexEqualityCount(benchmark::State& state) {
  auto& m = property_registry();
  const auto keys = probes();
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    found += *m.indexed_equality_count("Person", "uid", keys[i++ & 4095]);
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PropertyIndexEqualityCount);

// The index-scan path: a held handle, the node ids of one value.
void BM_PropertyIndexLookupIds(benchmark::State& state) {
  // Taken once outside the loop, so the registry lookup is left out of the timing.
  auto handle = property_registry().get_index("Person", "uid");
  const auto keys = probes();
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    found += handle->lookup(keys[i++ & 4095]).size();
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PropertyIndexLookupIds);

constexpr std::size_t kVectors = 100'000;
constexpr std::size_t kQueries = 200;
constexpr std::size_t kK = 10;
using tavrisk::bench::kDim;
using tavrisk::bench::kIid;
using tavrisk::bench::kSubspaceData;
using tavrisk::bench::Data;
using tavrisk::bench::VectorSource;

using tavrisk::vector::DistanceMetric;

struct VectorFixture {
  explicit VectorFixture(DistanceMetric metric) : index(kDim, metric) {}
  tavrisk::vector::VectorIndex index;
  std::vector<std::vector<float>> queries;
  std::vector<std::set<std::uint64_t>> truth;
};

const char* metric_name(DistanceMetric metric) {
  switch (metric) {
    case DistanceMetric::L2: return "l2";
    case DistanceMetric::DotProduct: return "dot";
    case DistanceMetric::Cosine: break;
  }
  return "cosine";
}

// Second benchmark argument: the metric (0 l2, 1 cosine, 2 dot).
VectorFixture& vector_fixture(Data data, DistanceMetric metric = DistanceMetric::Cosine) {
  static std::unique_ptr<VectorFixture> fixtures[2][3];
  // The metric's enumerator value is the second subscript, so it has to stay within 0 to 2.
  auto& f = fixtures[data][static_cast<int>(metric)];
  if (!f) {
    f = std::make_unique<VectorFixture>(metric);
    VectorSource source(data);
    const auto vectors = source.make(kVectors, 1);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      // Ids start at 1: vectors[0] becomes node 1. A failed add aborts, since an incomplete index
      // would distort the figures.
      if (!f->index.add(NodeId(i + 1), vectors[i])) std::abort();
    }
    f->queries = source.make(kQueries, 2);
    for (const auto& q : f->queries) {
      std::set<std::uint64_t> ids;
      // The exact answers come from the same index, so they use the same metric and node ids as
      // the approximate hits they are compared with.
      for (const auto& hit : f->index.brute_force_search(q, kK)) ids.insert(hit.node_id.value);
      f->truth.push_back(std::move(ids));
    }
  }
  return *f;
}

// Approximate search, k = 10, against the exact answer.
void BM_VectorSearchHnsw(benchmark::State& state) {
  const auto metric = static_cast<DistanceMetric>(state.range(1));
  auto& fx = vector_fixture(static_cast<Data>(state.range(0)), metric);
  state.SetLabel(std::string(state.range(0) == kIid ? "iid " : "subspace ") + metric_name(metric));
  std::size_t hits = 0, asked = 0, i = 0;
  for (auto _ : state) {
    const std::size_t q = i++ % kQueries;
    auto found = fx.index.search(fx.queries[q], kK);
    for (const auto& n : *found) hits += fx.truth[q].count(n.node_id.value);
    // Adds the full k even if fewer hits come back, so a short result lowers recall: 9 true
    // neighbours per query gives 0.9.
    asked += kK;
  }
  state.counters["recall@10"] = static_cast<double>(hits) / static_cast<double>(asked);
  state.counters["qps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Each pair is data set first, metric second, matching range(0) and range(1).
BENCHMARK(BM_VectorSearchHnsw)
    ->Args({kSubspaceData, static_cast<int>(DistanceMetric::Cosine)})
    ->Args({kIid, static_cast<int>(DistanceMetric::Cosine)})
    ->Args({kSubspaceData, static_cast<int>(DistanceMetric::L2)})
    ->Args({kSubspaceData, static_cast<int>(DistanceMetric::DotProduct)})
    ->Unit(benchmark::kMicrosecond);

// Exact search over the same vectors, for scale.
void BM_VectorSearchExact(benchmark::State& state) {
  // Uses the default cosine metric, and so the very fixture the cosine runs of BM_VectorSearchHnsw
  // use.
  auto& fx = vector_fixture(static_cast<Data>(state.range(0)));
  state.SetLabel(state.range(0) == kIid ? "iid" : "subspace");
  std::size_t i = 0;
  for (auto _ : state) {
    auto found = fx.index.brute_force_search(fx.queries[i++ % kQueries], kK);
    benchmark::DoNotOptimize(found);
  }
  state.counters["qps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VectorSearchExact)->Arg(kSubspaceData)->Arg(kIid)->Unit(benchmark::kMillisecond);

}  // namespace

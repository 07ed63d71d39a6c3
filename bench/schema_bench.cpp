// Schema statements through QueryEngine::execute_mut (parse, plan, run):
// CREATE INDEX and CREATE CONSTRAINT over 1,000,000 nodes of one label, and
// CREATE VECTOR INDEX over 100,000 nodes holding 128-dimension vectors, per
// metric. The stores are built once, outside the timing; each iteration
// undoes its statement (DROP INDEX) or starts from a fresh copy of the
// statement's state, also untimed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_vectors.h"
#include "graph/store.h"
#include "query/query_engine.h"

namespace {

using tavrisk::graph::GraphStore;
using tavrisk::graph::NodeId;
using tavrisk::graph::PropertyValue;

constexpr std::uint64_t kNodes = 1'000'000;
constexpr std::size_t kVectorNodes = 100'000;

void run(tavrisk::query::QueryEngine& engine, GraphStore& store, const std::string& text, benchmark::State& state) {
  auto result = engine.execute_mut(text, store, "default");
  if (!result) {
    state.SkipWithError(result.error().to_string().c_str());
  }
}

// 1,000,000 Person nodes with a distinct integer uid and a name shared by
// about 1,000 nodes each, in shuffled order.
std::unique_ptr<GraphStore> people() {
  auto store = std::make_unique<GraphStore>();
  std::mt19937_64 rng(3);
  std::vector<std::int64_t> uids(kNodes);
  for (std::uint64_t i = 0; i < kNodes; ++i) uids[i] = static_cast<std::int64_t>(i) * 7;
  std::shuffle(uids.begin(), uids.end(), rng);
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    const NodeId id = store->create_node_with_labels({"Person"});
    if (!store->set_node_property("default", id, "uid", PropertyValue::integer(uids[i])) ||
        !store->set_node_property("default", id, "name", PropertyValue::string("name" + std::to_string(rng() % 1000)))) {
      std::abort();
    }
  }
  return store;
}

GraphStore& shared_people() {
  static std::unique_ptr<GraphStore> store = people();
  return *store;
}

// CREATE INDEX over 1M nodes, distinct values (/0) or ~1,000 nodes per value (/1).
void BM_CreateIndex(benchmark::State& state) {
  GraphStore& store = shared_people();
  tavrisk::query::QueryEngine engine;
  const std::string key = state.range(0) == 0 ? "uid" : "name";
  for (auto _ : state) {
    run(engine, store, "CREATE INDEX ON :Person(" + key + ")", state);
    state.PauseTiming();
    run(engine, store, "DROP INDEX ON :Person(" + key + ")", state);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kNodes));
}
BENCHMARK(BM_CreateIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// CREATE CONSTRAINT over 1M nodes of distinct values: the duplicate check, the
// constraint's value index and the property index that comes with it. A
// constraint cannot be dropped, so each iteration names a key of its own.
void BM_CreateConstraint(benchmark::State& state) {
  GraphStore& store = shared_people();
  tavrisk::query::QueryEngine engine;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The constrained key of this round: a copy of uid (distinct, shuffled)
    // under a new name.
    const std::string key = "uid" + std::to_string(round++);
    for (NodeId id : store.node_ids_by_label("Person")) {
      const auto uid = store.get_node(id)->get_property("uid");
      if (!uid || !store.set_node_property("default", id, key, *uid)) std::abort();
    }
    state.ResumeTiming();
    run(engine, store, "CREATE CONSTRAINT ON (p:Person) ASSERT p." + key + " IS UNIQUE", state);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kNodes));
}
BENCHMARK(BM_CreateConstraint)->Unit(benchmark::kMillisecond)->Iterations(3);

// CREATE VECTOR INDEX over 100,000 Doc nodes of 128-dimension embedding-like
// vectors: register, then fill (exact list and approximate graph). /0 cosine, /1 l2.
void BM_CreateVectorIndex(benchmark::State& state) {
  static std::unique_ptr<GraphStore> store = [] {
    auto s = std::make_unique<GraphStore>();
    tavrisk::bench::VectorSource source(tavrisk::bench::kSubspaceData);
    for (auto& v : source.make(kVectorNodes, 21)) {
      const NodeId id = s->create_node_with_labels({"Doc"});
      if (!s->set_node_property("default", id, "e", PropertyValue::vector(std::move(v)))) std::abort();
    }
    return s;
  }();
  tavrisk::query::QueryEngine engine;
  const std::string metric = state.range(0) == 0 ? "cosine" : "l2";
  const std::string text = "CREATE VECTOR INDEX FOR (d:Doc) ON (d.e) OPTIONS {dimensions: 128, similarity: '" + metric + "'}";
  for (auto _ : state) run(engine, *store, text, state);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kVectorNodes));
}
BENCHMARK(BM_CreateVectorIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

// Hierarchy index figures.
//
// Forest: a random forest of 1,000,000 nodes in a store, each with an integer
// measure: BM_ForestCreate builds the index from the store (poset read,
// nested-set numbering, measure read, sum/min/max rollups); the others put
// order tests, rollups and measure updates to it.
// Chain: 64 paths of 1,563 nodes (100,032 in all) with a second parent on
// most nodes from the neighbouring path, so the probe picks chains, width 64.
// Near-tree: a random forest of 2,000,000 nodes with 100,000 extra parent
// edges, the most the probe allows.
// Store writes: property, label and removal writes with no hierarchy index
// registered, the cost the hooks add when nobody uses them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "index/hierarchy/manager.h"

namespace {

using namespace tavrisk;
using graph::GraphStore;
using graph::NodeId;
using graph::PropertyValue;
using index::hierarchy::HierarchyEntry;
using index::hierarchy::HierarchyEntryHandle;
using index::hierarchy::HierarchySpec;
using index::hierarchy::MeasureSpec;
using index::hierarchy::MeasureValue;
using index::hierarchy::OehIndex;
using index::hierarchy::Pos;
using index::hierarchy::Poset;
using index::hierarchy::RollupOp;

constexpr std::size_t kQueries = 1 << 20;

// Random (a, b) position pairs, half of them chosen so that a lies below b.
std::vector<std::pair<Pos, Pos>> query_pairs(const OehIndex& ix, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const Pos n = static_cast<Pos>(ix.node_count());
  std::vector<std::pair<Pos, Pos>> out(kQueries);
  for (auto& [a, b] : out) {
    a = static_cast<Pos>(rng() % n);
    b = static_cast<Pos>(rng() % n);
    if (rng() % 2 == 0 && !ix.poset().parents(a).empty()) b = ix.poset().parents(a)[0];
  }
  return out;
}

void order_tests(benchmark::State& state, const OehIndex& ix) {
  const auto pairs = query_pairs(ix, 3);
  std::size_t i = 0, hits = 0;
  for (auto _ : state) {
    for (int k = 0; k < 1024; ++k) {
      const auto& [a, b] = pairs[i++ & (kQueries - 1)];
      hits += ix.subsumes(a, b) ? 1 : 0;
    }
  }
  benchmark::DoNotOptimize(hits);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
  state.counters["structural_bytes_per_node"] =
      static_cast<double>(ix.size_bytes().second) / static_cast<double>(ix.node_count());
}

// ---------------------------------------------------------------------------
// Forest of 1,000,000 nodes in a store

constexpr std::uint64_t kForestNodes = 1'000'000;

HierarchySpec forest_spec() {
  HierarchySpec spec("forest", {"PART_OF"});
  spec.measure = MeasureSpec{"cost", std::nullopt};
  spec.aggregates = {RollupOp::Sum, RollupOp::Count, RollupOp::Min, RollupOp::Max};
  return spec;
}

GraphStore& forest_store() {
  static std::unique_ptr<GraphStore> store = [] {
    auto s = std::make_unique<GraphStore>();
    std::mt19937_64 rng(1);
    std::vector<NodeId> ids;
    ids.reserve(kForestNodes);
    for (std::uint64_t i = 0; i < kForestNodes; ++i) {
      ids.push_back(s->create_node_with_labels({"Part"}));
      (void)s->set_node_property("bench", ids.back(), "cost", PropertyValue::integer(static_cast<std::int64_t>(rng() % 1000)));
    }
    // Node i hangs below a random earlier node; one in a thousand is a root.
    for (std::uint64_t i = 1; i < kForestNodes; ++i) {
      if (rng() % 1000 == 0) continue;
      (void)s->create_edge(ids[i], ids[rng() % i], "PART_OF");
    }
    return s;
  }();
  return *store;
}

HierarchyEntryHandle forest_entry() {
  static HierarchyEntryHandle handle = [] {
    GraphStore& s = forest_store();
    (void)s.hierarchy_indexes()->create(s, forest_spec());
    return s.hierarchy_indexes()->get("forest");
  }();
  return handle;
}

void BM_ForestCreate(benchmark::State& state) {
  GraphStore& s = forest_store();
  for (auto _ : state) {
    auto entry = index::hierarchy::HierarchyIndexManager::build_entry(s, forest_spec());
    benchmark::DoNotOptimize(entry);
  }
  state.counters["nodes"] = static_cast<double>(kForestNodes);
}
BENCHMARK(BM_ForestCreate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ForestSubsumes(benchmark::State& state) {
  forest_entry()->read([&](const HierarchyEntry& e) { order_tests(state, *e.index); });
}
BENCHMARK(BM_ForestSubsumes);

void BM_ForestSubsumesIds(benchmark::State& state) {
  forest_entry()->read([&](const HierarchyEntry& e) {
    const OehIndex& ix = *e.index;
    auto pairs = query_pairs(ix, 4);
    std::vector<std::pair<NodeId, NodeId>> ids;
    for (auto [a, b] : pairs) ids.emplace_back(ix.poset().ids()[a], ix.poset().ids()[b]);
    std::size_t i = 0, hits = 0;
    for (auto _ : state) {
      for (int k = 0; k < 1024; ++k) {
        const auto& [a, b] = ids[i++ & (kQueries - 1)];
        hits += ix.subsumes_ids(a, b).value_or(false) ? 1 : 0;
      }
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
  });
}
BENCHMARK(BM_ForestSubsumesIds);

void BM_ForestRollup(benchmark::State& state) {
  const auto op = static_cast<RollupOp>(state.range(0));
  forest_entry()->read([&](const HierarchyEntry& e) {
    const OehIndex& ix = *e.index;
    const auto pairs = query_pairs(ix, 5);
    std::size_t i = 0;
    for (auto _ : state) {
      for (int k = 0; k < 1024; ++k) benchmark::DoNotOptimize(ix.rollup(pairs[i++ & (kQueries - 1)].first, op));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
    state.SetLabel(std::string(index::hierarchy::rollup_name(op)));
  });
}
BENCHMARK(BM_ForestRollup)->Arg(0)->Arg(2)->Arg(3)->Arg(1);

void update_measures(benchmark::State& state, OehIndex& ix) {
  {
    std::mt19937_64 rng(6);
    std::vector<NodeId> ids(kQueries);
    for (auto& id : ids) id = ix.poset().ids()[rng() % ix.node_count()];
    std::size_t i = 0;
    for (auto _ : state) {
      for (int k = 0; k < 1024; ++k, ++i) {
        ix.update_measure(ids[i & (kQueries - 1)], MeasureValue::integer(static_cast<std::int64_t>(i % 1000)));
      }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
  }
}

// The index's own update: the Fenwick tree and both segment trees.
void BM_ForestUpdateMeasure(benchmark::State& state) {
  forest_entry()->write([&](HierarchyEntry& e) { update_measures(state, *e.index); });
}
BENCHMARK(BM_ForestUpdateMeasure);

// The same with a sum rollup only.
void BM_ForestUpdateMeasureSumOnly(benchmark::State& state) {
  HierarchySpec spec = forest_spec();
  spec.aggregates = {RollupOp::Sum};
  auto entry = index::hierarchy::HierarchyIndexManager::build_entry(forest_store(), spec);
  update_measures(state, *entry->index);
}
BENCHMARK(BM_ForestUpdateMeasureSumOnly);

// The whole road of a property write: the store's column and node, the
// registry's walk, the index update.
void BM_ForestStorePropertyWrite(benchmark::State& state) {
  GraphStore& s = forest_store();
  (void)forest_entry();
  std::mt19937_64 rng(7);
  std::size_t i = 0;
  for (auto _ : state) {
    const NodeId id(1 + rng() % kForestNodes);
    (void)s.set_node_property("bench", id, "cost", PropertyValue::integer(static_cast<std::int64_t>(i++ % 1000)));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ForestStorePropertyWrite);

// ---------------------------------------------------------------------------
// Chain and near-tree encodings, built from pairs

using IdPairs = std::vector<std::pair<NodeId, NodeId>>;

const IdPairs& chain_pairs() {
  static const IdPairs pairs = [] {
    constexpr std::uint64_t kPaths = 64, kLength = 1563;
    auto id = [](std::uint64_t path, std::uint64_t level) { return NodeId(1 + path * kLength + level); };
    IdPairs p;
    // Each path's own edges first, so that a node's first child is on its own path.
    for (std::uint64_t c = 0; c < kPaths; ++c) {
      for (std::uint64_t k = 1; k < kLength; ++k) p.emplace_back(id(c, k), id(c, k - 1));
    }
    for (std::uint64_t c = 0; c < kPaths; ++c) {
      for (std::uint64_t k = 1; k < kLength; ++k) p.emplace_back(id(c, k), id((c + 1) % kPaths, k - 1));
    }
    return p;
  }();
  return pairs;
}

const IdPairs& near_tree_pairs() {
  static const IdPairs pairs = [] {
    constexpr std::uint64_t kNodes = 2'000'000, kExtra = 100'000;
    std::mt19937_64 rng(8);
    IdPairs p;
    for (std::uint64_t i = 1; i < kNodes; ++i) {
      if (rng() % 1000 != 0) p.emplace_back(NodeId(1 + i), NodeId(1 + rng() % i));
    }
    // Extra parents: earlier nodes again, so the relation stays acyclic.
    for (std::uint64_t e = 0; e < kExtra;) {
      const std::uint64_t i = 2 + rng() % (kNodes - 2);
      p.emplace_back(NodeId(1 + i), NodeId(1 + rng() % i));
      ++e;
    }
    return p;
  }();
  return pairs;
}

void build_from(benchmark::State& state, const IdPairs& pairs) {
  for (auto _ : state) {
    auto ix = OehIndex::build(*Poset::from_pairs(pairs));
    benchmark::DoNotOptimize(ix);
    state.PauseTiming();
    state.counters["nodes"] = static_cast<double>(ix->node_count());
    state.counters["width"] = static_cast<double>(ix->width().value_or(0));
    state.SetLabel(std::string(index::hierarchy::encoding_name(ix->kind())));
    state.ResumeTiming();
  }
}

const OehIndex& built(const IdPairs& pairs) {
  static std::vector<std::pair<const IdPairs*, std::unique_ptr<OehIndex>>> cache;
  for (auto& [p, ix] : cache) {
    if (p == &pairs) return *ix;
  }
  cache.emplace_back(&pairs, std::make_unique<OehIndex>(*OehIndex::build(*Poset::from_pairs(pairs))));
  return *cache.back().second;
}

void BM_ChainBuild(benchmark::State& state) { build_from(state, chain_pairs()); }
BENCHMARK(BM_ChainBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_ChainSubsumes(benchmark::State& state) { order_tests(state, built(chain_pairs())); }
BENCHMARK(BM_ChainSubsumes);
void BM_NearTreeBuild(benchmark::State& state) { build_from(state, near_tree_pairs()); }
BENCHMARK(BM_NearTreeBuild)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_NearTreeSubsumes(benchmark::State& state) { order_tests(state, built(near_tree_pairs())); }
BENCHMARK(BM_NearTreeSubsumes);

// ---------------------------------------------------------------------------
// Store writes with no hierarchy index registered

void BM_StoreWritesNoHierarchy(benchmark::State& state) {
  GraphStore s;
  std::vector<NodeId> ids;
  for (int i = 0; i < 100000; ++i) ids.push_back(s.create_node_with_labels({"P"}));
  std::size_t i = 0;
  for (auto _ : state) {
    const NodeId id = ids[i++ % ids.size()];
    (void)s.set_node_property("bench", id, "cost", PropertyValue::integer(static_cast<std::int64_t>(i)));
    (void)s.add_label_to_node("bench", id, "Q");
    (void)s.remove_label_from_node(id, "Q");
    s.remove_node_property("bench", id, "cost");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 4);
}
BENCHMARK(BM_StoreWritesNoHierarchy);

}  // namespace

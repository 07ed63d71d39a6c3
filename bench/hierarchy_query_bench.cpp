// Hierarchy queries through Cypher, end to end (parse-cache hit, planning,
// run), over a random tree of 100,000 Part nodes (each node's parent drawn
// from the nodes before it) with an integer cost, a property index on
// Part(code) and the hierarchy index
//   CREATE HIERARCHY INDEX h ON ()-[:PART_OF]->() MEASURE Part.cost AGGREGATE sum, max
// Each query is measured with the index (the planner answers from it) and
// with the index dropped (the ordinary plan walks the graph):
//   Rollup:      MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'n0'}) RETURN sum(p.cost)
//   Descendants: MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'n0'}) RETURN p   (all 100,000 nodes)
//   Subsumption: MATCH (x:Part), (y:Part {code: 'n1'}) WHERE subsumes(x, y) RETURN count(x)
//                (dropped: the same with a second conjunct, so subsumes() runs per row)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "graph/store.h"
#include "query/query_engine.h"

namespace {

using namespace tavrisk;
using graph::GraphStore;
using graph::NodeId;
using graph::PropertyValue;

constexpr std::size_t kNodes = 100'000;

struct Tree {
  GraphStore store;
  query::QueryEngine engine;

  explicit Tree(bool indexed) {
    std::mt19937_64 rng(7);
    std::vector<NodeId> ids;
    ids.reserve(kNodes);
    for (std::size_t i = 0; i < kNodes; ++i) {
      const NodeId id = store.create_node_with_labels({"Part"});
      (void)store.set_node_property("default", id, "code", PropertyValue::string("n" + std::to_string(i)));
      (void)store.set_node_property("default", id, "cost", PropertyValue::integer(static_cast<std::int64_t>(rng() % 100)));
      if (i > 0) (void)store.create_edge(id, ids[rng() % i], "PART_OF");
      ids.push_back(id);
    }
    store.create_property_index("Part", "code");
    if (indexed) {
      auto r = engine.execute_mut(
          "CREATE HIERARCHY INDEX h ON ()-[:PART_OF]->() MEASURE Part.cost AGGREGATE sum, max", store, "default");
      if (!r) std::abort();
    }
  }
};

Tree& tree(bool indexed) {
  static Tree with(true);
  static Tree without(false);
  return indexed ? with : without;
}

void run_query(benchmark::State& state, const std::string& text, std::size_t rows_per_run) {
  Tree& t = tree(state.range(0) != 0);
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = t.engine.execute(text, t.store);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    rows += r->records.size();
    benchmark::DoNotOptimize(r->records.data());
  }
  if (rows_per_run > 0) {
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * rows_per_run), benchmark::Counter::kIsRate);
  }
  state.SetLabel(state.range(0) != 0 ? "hierarchy index" : "index dropped");
}

void BM_HierarchyRollupQuery(benchmark::State& state) {
  run_query(state, "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'n0'}) RETURN sum(p.cost)", 0);
}
BENCHMARK(BM_HierarchyRollupQuery)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_HierarchyDescendantsQuery(benchmark::State& state) {
  run_query(state, "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'n0'}) RETURN p", kNodes);
}
BENCHMARK(BM_HierarchyDescendantsQuery)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_HierarchySubsumptionQuery(benchmark::State& state) {
  run_query(state, "MATCH (x:Part), (y:Part {code: 'n1'}) WHERE subsumes(x, y) RETURN count(x)", kNodes);
}
BENCHMARK(BM_HierarchySubsumptionQuery)->Arg(1)->Unit(benchmark::kMillisecond);

// The same test through the function, row by row (a second conjunct keeps
// the planner from answering from the index).
void BM_HierarchySubsumptionFunction(benchmark::State& state) {
  run_query(state, "MATCH (x:Part), (y:Part {code: 'n1'}) WHERE subsumes(x, y) AND x.cost >= 0 RETURN count(x)",
            kNodes);
}
BENCHMARK(BM_HierarchySubsumptionFunction)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

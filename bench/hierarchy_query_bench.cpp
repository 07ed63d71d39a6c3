// Hierarchy queries through Cypher, end to end, over a random tree of
// 1,000,000 Part nodes (each node's parent drawn from the nodes before it)
// with an integer cost, a property index on Part(code) and the hierarchy index
//   CREATE HIERARCHY INDEX h ON ()-[:PART_OF]->() MEASURE Part.cost AGGREGATE sum, max
// Each query is measured with the index (the planner answers from it) and
// with the index dropped (the ordinary plan walks the graph):
//   Rollup:      MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'n0'}) RETURN sum(p.cost)
//   Descendants: MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'n0'}) RETURN p   (all 1,000,000 nodes)
//   Subsumption: MATCH (x:Part), (y:Part {code: 'n1'}) WHERE subsumes(x, y) RETURN count(x)
//                (dropped: the same with a second conjunct, so subsumes() runs per row)
// Two roads: `QueryEngine::execute` (parse-cache hit, planning, run, rows as
// records), and `EmbeddedClient::query`, what the Python module's `query`
// runs: the same statement with its rows turned into the result model (each
// node an object of its id, labels and properties, the node list gathered).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <random>
#include <string>

#include "graph/store.h"
#include "query/query_engine.h"
#include "tavrisk-sdk/src/embedded.h"

namespace {

using namespace tavrisk;
using graph::GraphStore;
using graph::NodeId;
using graph::PropertyValue;

constexpr std::size_t kNodes = 1'000'000;

struct Tree {
  sdk::EmbeddedClient client;
  query::QueryEngine engine;

  GraphStore& store() { return client.store()->store; }

  explicit Tree(bool indexed) {
    GraphStore& s = store();
    std::mt19937_64 rng(7);
    std::vector<NodeId> ids;
    ids.reserve(kNodes);
    for (std::size_t i = 0; i < kNodes; ++i) {
      const NodeId id = s.create_node_with_labels({"Part"});
      (void)s.set_node_property("default", id, "code", PropertyValue::string("n" + std::to_string(i)));
      (void)s.set_node_property("default", id, "cost", PropertyValue::integer(static_cast<std::int64_t>(rng() % 100)));
      if (i > 0) (void)s.create_edge(id, ids[rng() % i], "PART_OF");
      ids.push_back(id);
    }
    s.create_property_index("Part", "code");
    if (indexed) {
      auto r = client.query(sdk::kDefaultGraph,
                            "CREATE HIERARCHY INDEX h ON ()-[:PART_OF]->() MEASURE Part.cost AGGREGATE sum, max",
                            nullptr);
      if (!r) std::abort();
    }
  }
};

Tree& tree(bool indexed) {
  static Tree with(true);
  static Tree without(false);
  return indexed ? with : without;
}

void report(benchmark::State& state, std::size_t rows_per_run) {
  if (rows_per_run > 0) {
    state.counters["rows/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * rows_per_run), benchmark::Counter::kIsRate);
  }
  state.SetLabel(state.range(0) != 0 ? "hierarchy index" : "index dropped");
}

void run_query(benchmark::State& state, const std::string& text, std::size_t rows_per_run) {
  Tree& t = tree(state.range(0) != 0);
  for (auto _ : state) {
    std::shared_lock lock(t.client.store()->lock);
    auto r = t.engine.execute(text, t.store());
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    if (rows_per_run > 0 && r->records.size() != rows_per_run) {
      state.SkipWithError("wrong row count");
      return;
    }
    benchmark::DoNotOptimize(r->records.data());
  }
  report(state, rows_per_run);
}

void run_client_query(benchmark::State& state, const std::string& text, std::size_t rows_per_run) {
  Tree& t = tree(state.range(0) != 0);
  for (auto _ : state) {
    auto r = t.client.query(sdk::kDefaultGraph, text, nullptr);
    if (!r) {
      state.SkipWithError(r.error().to_string().c_str());
      return;
    }
    if (rows_per_run > 0 && (r->records.size() != rows_per_run || r->nodes.size() != rows_per_run)) {
      state.SkipWithError("wrong row count");
      return;
    }
    benchmark::DoNotOptimize(r->records.size());
  }
  report(state, rows_per_run);
}

const std::string kRollup = "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'n0'}) RETURN sum(p.cost)";
const std::string kDescendants = "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'n0'}) RETURN p";

void BM_HierarchyRollupQuery(benchmark::State& state) { run_query(state, kRollup, 0); }
BENCHMARK(BM_HierarchyRollupQuery)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_HierarchyRollupClient(benchmark::State& state) { run_client_query(state, kRollup, 0); }
BENCHMARK(BM_HierarchyRollupClient)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_HierarchyDescendantsQuery(benchmark::State& state) { run_query(state, kDescendants, kNodes); }
BENCHMARK(BM_HierarchyDescendantsQuery)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_HierarchyDescendantsClient(benchmark::State& state) { run_client_query(state, kDescendants, kNodes); }
BENCHMARK(BM_HierarchyDescendantsClient)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The floor of the client's descendant rows: the same nodes in the same
// order (ids taken once from the query), each one's record read and its
// properties walked, with the records and their property tables fetched
// ahead as the client does, and nothing written. What the store's layout
// costs per row on this machine, whatever the result is built into.
void BM_HierarchyDescendantsStoreFloor(benchmark::State& state) {
  Tree& t = tree(true);
  std::vector<NodeId> ids;
  {
    auto r = t.client.query(sdk::kDefaultGraph, "MATCH (p)-[:PART_OF*0..]->(r:Part {code: 'n0'}) RETURN id(p)",
                            nullptr);
    if (!r || r->records.size() != kNodes) {
      state.SkipWithError("no ids");
      return;
    }
    for (std::size_t i = 0; i < r->records.size(); ++i) ids.emplace_back(r->records.row(i)[0].as_uint());
  }
  const GraphStore& s = t.store();
  constexpr std::size_t kRecordAhead = 16;
  constexpr std::size_t kContentsAhead = 8;
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i + kRecordAhead < ids.size()) s.prefetch_node(ids[i + kRecordAhead]);
      if (i + kContentsAhead < ids.size()) s.prefetch_node_contents(ids[i + kContentsAhead]);
      const graph::Node* node = s.get_node(ids[i]);
      bytes += s.label_set_of(ids[i]);
      for (const auto& [k, v] : node->properties) bytes += k.size() + static_cast<std::size_t>(v.kind());
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * ids.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HierarchyDescendantsStoreFloor)->Unit(benchmark::kMillisecond);

void BM_HierarchySubsumptionQuery(benchmark::State& state) {
  run_query(state, "MATCH (x:Part), (y:Part {code: 'n1'}) WHERE subsumes(x, y) RETURN count(x)", 0);
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kNodes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HierarchySubsumptionQuery)->Arg(1)->Unit(benchmark::kMillisecond);

// The same test through the function, row by row (a second conjunct keeps
// the planner from answering from the index).
void BM_HierarchySubsumptionFunction(benchmark::State& state) {
  run_query(state, "MATCH (x:Part), (y:Part {code: 'n1'}) WHERE subsumes(x, y) AND x.cost >= 0 RETURN count(x)", 0);
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kNodes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HierarchySubsumptionFunction)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Write statements end to end through QueryEngine::execute_mut: parse, plan
// and run, every statement text distinct (so every one is parsed).
//
// BM_CreateNodes: 1,000 statements of 1,000 nodes each,
//   CREATE (:P {id: 1, name: 'n1'}), (:P {id: 2, name: 'n2'}), ...
// BM_CreateRelationships/N: over N P nodes (10,000 and 1,000,000) made by
// such statements, with an index on P(id),
//   MATCH (a:P {id: x}), (b:P {id: y}) CREATE (a)-[:R]->(b)
// one relationship per statement; TAVRISK_BENCH_RELATIONSHIPS sets how many
// (default 100,000). Every statement writes, so the next one plans against a
// statistics snapshot rebuilt after that write: the rate should not depend on
// N.
//
// Each reports its rate as items per second (nodes or relationships).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/parser/query_builder.h"
#include "query/query_engine.h"

namespace {

using tavrisk::graph::GraphStore;

constexpr std::uint64_t kStatements = 1000;
constexpr std::uint64_t kNodesPerStatement = 1000;

std::uint64_t relationship_count() {
  if (const char* text = std::getenv("TAVRISK_BENCH_RELATIONSHIPS")) {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (end != text && *end == '\0' && n > 0) return n;
  }
  return 100'000;
}

std::vector<std::string> node_statements(std::uint64_t statements = kStatements) {
  std::vector<std::string> out;
  out.reserve(statements);
  std::uint64_t id = 1;
  for (std::uint64_t s = 0; s < statements; ++s) {
    std::string text = "CREATE ";
    for (std::uint64_t i = 0; i < kNodesPerStatement; ++i, ++id) {
      if (i > 0) text += ", ";
      text += "(:P {id: " + std::to_string(id) + ", name: 'n" + std::to_string(id) + "'})";
    }
    out.push_back(std::move(text));
  }
  return out;
}

// Runs the node statements into `store`; false (after reporting) on a failure.
bool create_nodes(tavrisk::query::QueryEngine& engine, GraphStore& store, const std::vector<std::string>& texts,
                  benchmark::State& state) {
  for (const std::string& text : texts) {
    auto result = engine.execute_mut(text, store, "default");
    if (!result) {
      state.SkipWithError(result.error().to_string().c_str());
      return false;
    }
  }
  return true;
}

void BM_CreateNodes(benchmark::State& state) {
  const std::vector<std::string> texts = node_statements();
  for (auto _ : state) {
    GraphStore store;
    tavrisk::query::QueryEngine engine;
    const auto start = std::chrono::steady_clock::now();
    if (!create_nodes(engine, store, texts, state)) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (store.node_count() != kStatements * kNodesPerStatement) {
      state.SkipWithError("wrong node count");
      return;
    }
    state.counters["nodes_per_s"] = static_cast<double>(store.node_count()) / seconds;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kStatements * kNodesPerStatement));
}
BENCHMARK(BM_CreateNodes)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The share of parsing in BM_CreateNodes: the same texts, parsed only.
void BM_ParseNodeStatements(benchmark::State& state) {
  const std::vector<std::string> texts = node_statements();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& text : texts) {
      auto parsed = tavrisk::query::parser::parse_query(text);
      if (!parsed) {
        state.SkipWithError(parsed.error().to_string().c_str());
        return;
      }
      benchmark::DoNotOptimize(parsed);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["nodes_per_s"] = static_cast<double>(kStatements * kNodesPerStatement) / seconds;
  }
}
BENCHMARK(BM_ParseNodeStatements)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CreateRelationships(benchmark::State& state) {
  const std::uint64_t count = relationship_count();
  const std::uint64_t nodes = static_cast<std::uint64_t>(state.range(0));
  std::mt19937_64 random(42);
  std::uniform_int_distribution<std::uint64_t> pick(1, nodes);
  std::vector<std::string> texts;
  texts.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    texts.push_back("MATCH (a:P {id: " + std::to_string(pick(random)) + "}), (b:P {id: " +
                    std::to_string(pick(random)) + "}) CREATE (a)-[:R]->(b)");
  }
  for (auto _ : state) {
    GraphStore store;
    tavrisk::query::QueryEngine engine;
    if (!create_nodes(engine, store, node_statements(nodes / kNodesPerStatement), state)) return;
    store.create_property_index("P", "id");
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& text : texts) {
      auto result = engine.execute_mut(text, store, "default");
      if (!result) {
        state.SkipWithError(result.error().to_string().c_str());
        return;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (store.edge_count() != count) {
      state.SkipWithError("wrong relationship count");
      return;
    }
    state.counters["relationships_per_s"] = static_cast<double>(count) / seconds;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_CreateRelationships)
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// BM_SetThenSort/0: MATCH (n:W) SET n.v = 1 RETURN n.v ORDER BY n.v over
// 1,000,000 W nodes, one statement (every row is written before the sort
// reads it). BM_SetThenSort/1: the same work as two statements, the SET alone
// and then the sorted read, for comparison.
void BM_SetThenSort(benchmark::State& state) {
  constexpr std::uint64_t kW = 1'000'000;
  const bool split = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    GraphStore store;
    for (std::uint64_t i = 0; i < kW; ++i) {
      const auto id = store.create_node_with_labels({"W"});
      (void)store.set_node_property("default", id, "v", tavrisk::graph::PropertyValue::integer(
                                                           static_cast<std::int64_t>((i * 7919) % kW)));
    }
    tavrisk::query::QueryEngine engine;
    state.ResumeTiming();
    std::size_t rows = 0;
    if (split) {
      auto set = engine.execute_mut("MATCH (n:W) SET n.v = 1", store, "default");
      auto read = engine.execute("MATCH (n:W) RETURN n.v ORDER BY n.v", store);
      if (!set || !read) {
        state.SkipWithError(!set ? set.error().to_string().c_str() : read.error().to_string().c_str());
        return;
      }
      rows = read->records.size();
    } else {
      auto both = engine.execute_mut("MATCH (n:W) SET n.v = 1 RETURN n.v ORDER BY n.v", store, "default");
      if (!both) {
        state.SkipWithError(both.error().to_string().c_str());
        return;
      }
      rows = both->records.size();
    }
    if (rows != kW) {
      state.SkipWithError("wrong row count");
      return;
    }
    state.PauseTiming();
    {
      GraphStore gone = std::move(store);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kW));
}
BENCHMARK(BM_SetThenSort)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- Statement atomicity: the cost of the undo record and of a rollback ----

namespace tavrisk::graph {
// Bench-only view of the statement record's size; not reachable from Python.
struct GraphStoreTestAccess {
  static std::size_t record_bytes(const GraphStore& s) {
    // A deleted node's adjacency lists are counted by their holders only.
    return s.undo_.entries.size() * sizeof(undo::Entry) +
           s.undo_.row_values.size() * sizeof(s.undo_.row_values[0]) +
           s.undo_.maps.size() * sizeof(PropertyMap) + s.undo_.deleted_columns.size() * sizeof(std::uint32_t) +
           s.undo_.deleted_values.size() * sizeof(PropertyValue) +
           s.undo_.lists.size() * sizeof(std::pair<AdjacencyList, AdjacencyList>);
  }
  static std::size_t record_entries(const GraphStore& s) { return s.undo_.entries.size(); }
};
}  // namespace tavrisk::graph

namespace {

using tavrisk::graph::GraphStoreTestAccess;
using tavrisk::graph::NodeId;
using tavrisk::graph::PropertyValue;

constexpr std::uint64_t kSetNodes = 1'000'000;

void fill_p_nodes(GraphStore& store) {
  for (std::uint64_t i = 0; i < kSetNodes; ++i) {
    const auto id = store.create_node_with_labels({"P"});
    (void)store.set_node_property("default", id, "x", PropertyValue::integer(static_cast<std::int64_t>(i)));
  }
}

// BM_SetIncrement: MATCH (n:P) SET n.x = n.x + 1 over 1,000,000 P nodes, one
// statement through execute_mut (the statement's undo record included).
// One statement over the 1,000,000 P nodes of a fresh store per iteration,
// timed without filling or dropping the store; `fails`: the statement must
// fail (its run and rollback are timed).
void run_over_p_nodes(benchmark::State& state, const char* text, bool fails = false) {
  for (auto _ : state) {
    state.PauseTiming();
    GraphStore store;
    fill_p_nodes(store);
    tavrisk::query::QueryEngine engine;
    state.ResumeTiming();
    auto result = engine.execute_mut(text, store, "default");
    state.PauseTiming();
    if (result.has_value() == fails) {
      state.SkipWithError(fails ? "the statement should fail" : result.error().to_string().c_str());
      return;
    }
    {
      GraphStore gone = std::move(store);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSetNodes));
}

void BM_SetIncrement(benchmark::State& state) { run_over_p_nodes(state, "MATCH (n:P) SET n.x = n.x + 1"); }
BENCHMARK(BM_SetIncrement)->Iterations(3)->Unit(benchmark::kMillisecond);

// BM_SetIncrementFails: the same SET followed by RETURN 1 / (n.x - 1000000):
// the last node's row fails after every row is written, so this is the run
// plus its rollback.
void BM_SetIncrementFails(benchmark::State& state) {
  run_over_p_nodes(state, "MATCH (n:P) SET n.x = n.x + 1 RETURN 1 / (n.x - 1000000) AS boom", true);
}
BENCHMARK(BM_SetIncrementFails)->Iterations(3)->Unit(benchmark::kMillisecond);

// BM_StoreSet/0: 1,000,000 set_node_property calls outside any statement (no
// record); /1: the same inside an open statement, then committed. The
// difference is the record's cost at the store; bytes_per_change is the
// record's size over the changes.
void BM_StoreSet(benchmark::State& state) {
  const bool recorded = state.range(0) == 1;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GraphStore store;
    fill_p_nodes(store);
    state.ResumeTiming();
    if (recorded) store.open_statement();
    for (std::uint64_t i = 1; i <= kSetNodes; ++i) {
      (void)store.set_node_property("default", NodeId(i), "x", PropertyValue::integer(static_cast<std::int64_t>(i)));
    }
    if (recorded) {
      bytes = GraphStoreTestAccess::record_bytes(store);
      store.commit_statement();
    }
    state.PauseTiming();
    {
      GraphStore gone = std::move(store);
    }
    state.ResumeTiming();
  }
  state.counters["bytes_per_change"] = static_cast<double>(bytes) / static_cast<double>(kSetNodes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSetNodes));
}
BENCHMARK(BM_StoreSet)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// BM_StoreSetRollback: the rollback alone of those 1,000,000 recorded writes.
void BM_StoreSetRollback(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    GraphStore store;
    fill_p_nodes(store);
    store.open_statement();
    for (std::uint64_t i = 1; i <= kSetNodes; ++i) {
      (void)store.set_node_property("default", NodeId(i), "x", PropertyValue::integer(-1));
    }
    state.ResumeTiming();
    store.rollback_statement();
    state.PauseTiming();
    if (store.get_node(NodeId(5))->properties.at("x").as_integer() != 4) {
      state.SkipWithError("not rolled back");
      return;
    }
    {
      GraphStore gone = std::move(store);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kSetNodes));
}
BENCHMARK(BM_StoreSetRollback)->Iterations(3)->Unit(benchmark::kMillisecond);

// BM_DetachDeleteHub/0: MATCH (h:Hub) DETACH DELETE h for a hub with
// 1,000,000 relationships (to 1,000 leaves, 1,000 each, half of them
// pointing in), one statement; /1: the same deletion inside an open
// statement at the store, then the rollback alone is timed.
void BM_DetachDeleteHub(benchmark::State& state) {
  constexpr std::uint64_t kLeaves = 1000;
  constexpr std::uint64_t kEdges = 1'000'000;
  const bool rollback = state.range(0) == 1;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GraphStore store;
    const NodeId hub = store.create_node_with_labels({"Hub"});
    std::vector<NodeId> leaves;
    for (std::uint64_t i = 0; i < kLeaves; ++i) leaves.push_back(store.create_node_with_labels({"Leaf"}));
    for (std::uint64_t e = 0; e < kEdges; ++e) {
      const NodeId leaf = leaves[e % kLeaves];
      (void)(e % 2 == 0 ? store.create_edge(hub, leaf, "R") : store.create_edge(leaf, hub, "R"));
    }
    tavrisk::query::QueryEngine engine;
    if (rollback) {
      store.open_statement();
      (void)store.delete_node("default", hub);
      bytes = GraphStoreTestAccess::record_bytes(store);
    }
    state.ResumeTiming();
    if (rollback) {
      store.rollback_statement();
    } else {
      auto result = engine.execute_mut("MATCH (h:Hub) DETACH DELETE h", store, "default");
      if (!result) {
        state.SkipWithError(result.error().to_string().c_str());
        return;
      }
    }
    state.PauseTiming();
    if (store.edge_count() != (rollback ? kEdges : 0)) {
      state.SkipWithError("wrong relationship count");
      return;
    }
    {
      GraphStore gone = std::move(store);
    }
    state.ResumeTiming();
  }
  if (rollback) state.counters["record_bytes_per_relationship"] = static_cast<double>(bytes) / kEdges;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kEdges));
}
BENCHMARK(BM_DetachDeleteHub)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- Labels by the thousand, and one label on many nodes ----

// "L0:L1:...:L{n-1}".
std::string label_list(std::int64_t n) {
  std::string out;
  for (std::int64_t i = 0; i < n; ++i) {
    if (i > 0) out += ':';
    out += "L" + std::to_string(i);
  }
  return out;
}

// BM_ManyLabels/n/0: MATCH (n:X) SET n:L0:...:L{n-1} on one node that exists
// (with a relationship to another node); /n/1: MATCH (n:X) REMOVE n:L0:... of
// those labels from it. One statement each through execute_mut, parse
// included; n = 10,000 and 40,000. The node's label set is numbered once per
// batch, so the cost is linear in n (it was quadratic in time and memory).
void BM_ManyLabels(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const bool remove = state.range(1) == 1;
  const std::string labels = label_list(n);
  for (auto _ : state) {
    state.PauseTiming();
    GraphStore store;
    tavrisk::query::QueryEngine engine;
    const auto created = engine.execute_mut(remove ? "CREATE (:X:" + labels + ")-[:R]->(:Y)" : "CREATE (:X)-[:R]->(:Y)",
                                            store, "default");
    if (!created) {
      state.SkipWithError(created.error().to_string().c_str());
      return;
    }
    state.ResumeTiming();
    auto result = engine.execute_mut((remove ? "MATCH (n:X) REMOVE n:" : "MATCH (n:X) SET n:") + labels, store,
                                     "default");
    state.PauseTiming();
    if (!result) {
      state.SkipWithError(result.error().to_string().c_str());
      return;
    }
    if (store.get_node(NodeId(1))->labels.size() != (remove ? 1 : static_cast<std::size_t>(n) + 1)) {
      state.SkipWithError("wrong labels");
      return;
    }
    {
      GraphStore gone = std::move(store);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ManyLabels)->Args({10000, 0})->Args({40000, 0})->Args({10000, 1})->Args({40000, 1})
    ->Iterations(3)->Unit(benchmark::kMillisecond);

// BM_LabelEveryNode: MATCH (n:P) SET n:Q over 1,000,000 P nodes, one
// statement: a batch of one label per row, the road every SET of a few
// labels takes.
void BM_LabelEveryNode(benchmark::State& state) { run_over_p_nodes(state, "MATCH (n:P) SET n:Q"); }
BENCHMARK(BM_LabelEveryNode)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

// MERGE statements end to end through QueryEngine::execute_parsed_mut.
//
// BM_MergeNodes/0, /1: UNWIND $ids AS i MERGE (n:P {id: i}) with 100,000 ids
//   as a parameter and an index on P(id): /0 on an empty store (every row
//   creates), /1 run again over what /0 made (every row matches).
// BM_MergeRelationships/0, /1: 10,000 P nodes joined by 100,000 S
//   relationships between random pairs;
//   MATCH (a:P)-[:S]->(b:P) MERGE (a)-[:R]->(b), one statement: /0 creates
//   the R relationships, /1 runs it again and matches them.
//
// Each reports its rate as rows per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/query_engine.h"
#include "tavrisk-sdk/src/params.h"

namespace {

using tavrisk::graph::GraphStore;
using tavrisk::graph::PropertyValue;

constexpr std::int64_t kIds = 100'000;
constexpr std::int64_t kNodes = 10'000;
constexpr std::int64_t kPairs = 100'000;

bool run(tavrisk::query::QueryEngine& engine, GraphStore& store, const std::string& text,
         const tavrisk::executor::ParamMap& params, benchmark::State& state) {
  auto parsed = engine.cached_parse(text);
  if (!parsed) {
    state.SkipWithError(parsed.error().to_string().c_str());
    return false;
  }
  // The values go into a copy of the statement, as the client binds them.
  tavrisk::query::Query statement = **parsed;
  if (auto bound = tavrisk::sdk::bind_parameters(statement, params); !bound) {
    state.SkipWithError(bound.error().to_string().c_str());
    return false;
  }
  auto result = engine.execute_parsed_mut(statement, store, "default");
  if (!result) {
    state.SkipWithError(result.error().to_string().c_str());
    return false;
  }
  return true;
}

void BM_MergeNodes(benchmark::State& state) {
  PropertyValue::Array ids;
  ids.reserve(kIds);
  for (std::int64_t i = 0; i < kIds; ++i) ids.push_back(PropertyValue::integer(i));
  tavrisk::executor::ParamMap params;
  params.insert_or_assign("ids", PropertyValue::array(std::move(ids)));
  const std::string merge = "UNWIND $ids AS i MERGE (n:P {id: i})";
  for (auto _ : state) {
    GraphStore store;
    tavrisk::query::QueryEngine engine;
    if (!run(engine, store, "CREATE INDEX ON :P(id)", {}, state)) return;
    if (state.range(0) == 1 && !run(engine, store, merge, params, state)) return;
    const auto start = std::chrono::steady_clock::now();
    if (!run(engine, store, merge, params, state)) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (store.node_count() != static_cast<std::uint64_t>(kIds)) state.SkipWithError("wrong node count");
  }
  state.SetItemsProcessed(state.iterations() * kIds);
}
BENCHMARK(BM_MergeNodes)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MergeRelationships(benchmark::State& state) {
  const std::string merge = "MATCH (a:P)-[:S]->(b:P) MERGE (a)-[:R]->(b)";
  for (auto _ : state) {
    GraphStore store;
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::uint64_t> pick(1, kNodes);
    for (std::int64_t i = 0; i < kNodes; ++i) store.create_node_with_labels({"P"});
    for (std::int64_t i = 0; i < kPairs; ++i) {
      if (!store.create_edge(tavrisk::graph::NodeId(pick(random)), tavrisk::graph::NodeId(pick(random)), "S")) {
        state.SkipWithError("cannot create S");
        return;
      }
    }
    tavrisk::query::QueryEngine engine;
    if (state.range(0) == 1 && !run(engine, store, merge, {}, state)) return;
    const auto start = std::chrono::steady_clock::now();
    if (!run(engine, store, merge, {}, state)) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kPairs);
}
BENCHMARK(BM_MergeRelationships)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

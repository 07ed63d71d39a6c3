// Graph-native MATCH planning against the anchor planner on cyclic patterns,
// and the time the enumeration itself takes.
//
// BM_Triangle/native|anchor: MATCH (a)-[:R]->(b)-[:R]->(c), (a)-[:R]->(c)
//   over a random graph of 100,000 nodes and 1,000,000 R relationships
//   (uniform endpoints, fixed seed); the clause planned by each planner, its
//   rows counted straight from the root's chunks (both counts must agree).
// BM_FourCycle/native|anchor: MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(d)-[:R]->(a)
//   over 20,000 nodes and 100,000 relationships.
// BM_EnumerateSixNodes: pattern graph, enumeration (six candidates, three
//   rewrites each, costs) and the physical plan of the cheapest, for a
//   six-node pattern with two cycles.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>

#include "graph/store.h"
#include "query/executor/planner/logical_plan.h"
#include "query/executor/planner/physical_planner.h"
#include "query/executor/planner/plan_enumerator.h"
#include "query/executor/planner/query_planner.h"
#include "query/parser/query_builder.h"

namespace {

using namespace tavrisk;

graph::GraphStore* random_graph(std::size_t nodes, std::size_t edges, std::uint64_t seed) {
  auto* g = new graph::GraphStore();
  for (std::size_t i = 0; i < nodes; ++i) g->create_node_with_labels({});
  std::mt19937_64 rng(seed);
  for (std::size_t e = 0; e < edges; ++e) {
    const graph::NodeId a(1 + rng() % nodes);
    const graph::NodeId b(1 + rng() % nodes);
    if (!g->create_edge(a, b, "R")) std::abort();
  }
  return g;
}

const graph::GraphStore& triangle_graph() {
  static graph::GraphStore* g = random_graph(100'000, 1'000'000, 42);
  return *g;
}

const graph::GraphStore& cycle_graph() {
  static graph::GraphStore* g = random_graph(20'000, 100'000, 43);
  return *g;
}

std::uint64_t drain(executor::PhysicalOperator& op, const graph::GraphStore& store) {
  std::uint64_t rows = 0;
  executor::ExecContext ctx{store};
  executor::StatePtr state = op.make_state();
  executor::Chunk chunk = op.make_chunk();
  while (true) {
    auto more = op.pull(ctx, *state, chunk);
    if (!more) std::abort();
    if (!*more) return rows;
    rows += chunk.selection().count(chunk.size());
  }
}

void run_clause(benchmark::State& state, const std::string& text, const graph::GraphStore& store, bool native) {
  auto query = query::parser::parse_query(text);
  if (!query || query->match_clauses.empty()) std::abort();
  const executor::QueryPlanner planner(native);
  std::uint64_t rows = 0;
  for (auto _ : state) {
    auto plan = planner.dispatch_plan_match(query->match_clauses.front(), nullptr, store);
    if (!plan) std::abort();
    rows = drain(**plan, store);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_Triangle(benchmark::State& state) {
  run_clause(state, "MATCH (a)-[:R]->(b)-[:R]->(c), (a)-[:R]->(c) RETURN a", triangle_graph(), state.range(0) != 0);
}
BENCHMARK(BM_Triangle)->ArgName("native")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FourCycle(benchmark::State& state) {
  run_clause(state, "MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(d)-[:R]->(a) RETURN a", cycle_graph(), state.range(0) != 0);
}
BENCHMARK(BM_FourCycle)->ArgName("native")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EnumerateSixNodes(benchmark::State& state) {
  auto query = query::parser::parse_query(
      "MATCH (a:P)-[:R]->(b)-[:R]->(c)-[:R]->(a), (c)-[:S]->(d)-[:S]->(e)-[:S]->(f)-[:S]->(c), (b)-->(e) "
      "WHERE a.x > 1 AND d.y = 2 RETURN a");
  if (!query) std::abort();
  const graph::GraphStore& store = cycle_graph();
  for (auto _ : state) {
    const auto pattern = executor::PatternGraph::from_match_clause(query->match_clauses.front());
    auto candidates = executor::enumerate_plans(pattern, &query->where_clause->predicate, store, 64);
    if (candidates.size() != 6) std::abort();
    auto op = executor::logical_to_physical(std::move(candidates.front().plan), pattern);
    benchmark::DoNotOptimize(op);
  }
}
BENCHMARK(BM_EnumerateSixNodes)->Unit(benchmark::kMicrosecond);

}  // namespace

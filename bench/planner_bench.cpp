// Planning time against statement size: planning must stay linear, so the
// time per clause (or per item) should not grow with the clause count.
//
// BM_PlanMatchClauses/n: n - 1 MATCH clauses, each a labelled node with an
//   inline property and one relationship, and the RETURN; parsed once,
//   planned every iteration against a store with statistics for the label.
// BM_PlanReturnItems/n: a RETURN of n items over one MATCH.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "graph/store.h"
#include "query/executor/planner/query_planner.h"
#include "query/parser/query_builder.h"

namespace {

using namespace tavrisk;

const graph::GraphStore& store() {
  static graph::GraphStore* s = [] {
    auto* g = new graph::GraphStore();
    graph::NodeId previous = g->create_node_with_labels({"P"});
    for (int i = 1; i < 1000; ++i) {
      const graph::NodeId id = g->create_node_with_labels({"P"});
      (void)g->set_node_property("bench", id, "id", graph::PropertyValue::integer(i));
      if (!g->create_edge(previous, id, "R")) std::abort();
      previous = id;
    }
    return g;
  }();
  return *s;
}

void plan_repeatedly(benchmark::State& state, const std::string& text, std::int64_t units) {
  auto query = query::parser::parse_query(text);
  if (!query) std::abort();
  const executor::QueryPlanner planner;
  for (auto _ : state) {
    auto plan = planner.plan(*query, store());
    if (!plan) std::abort();
    benchmark::DoNotOptimize(plan);
  }
  state.SetItemsProcessed(state.iterations() * units);
  state.counters["us_per_unit"] = benchmark::Counter(static_cast<double>(units) * 1e-6,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_PlanMatchClauses(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  std::string text;
  for (std::int64_t i = 0; i + 1 < n; ++i) {
    const std::string k = std::to_string(i);
    text += "MATCH (a" + k + ":P {id: " + k + "})-[:R]->(b" + k + ") ";
  }
  text += "RETURN a0";
  plan_repeatedly(state, text, n);
}
BENCHMARK(BM_PlanMatchClauses)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_PlanReturnItems(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  std::string text = "MATCH (n:P) RETURN ";
  for (std::int64_t i = 0; i < n; ++i) {
    if (i > 0) text += ", ";
    text += "n.id + " + std::to_string(i) + " AS c" + std::to_string(i);
  }
  text += " ORDER BY c0";
  plan_repeatedly(state, text, n);
}
BENCHMARK(BM_PlanReturnItems)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

// CALL algo.or.solve on 100,000 Item nodes with a Float cost each, Jaya with
// population 50 and 100 iterations: the whole statement through the engine's
// mutating path, the solve alone on the same problem, and the statement with
// a solver that returns at once, which leaves what the procedure does
// outside the solver (reading the costs, writing the values back, the row).
// The share outside the solver is BM_OrSolveOutsideSolver / BM_OrSolveStatement.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/executor/algorithm/optimization_problem.h"
#include "query/executor/algorithm/solver_seam.h"
#include "query/query_engine.h"
#include "quiet_stdout.h"
#include "tavrisk-optimization/src/algorithms/jaya.h"

namespace {

using namespace tavrisk;

constexpr std::size_t kItems = 100'000;
constexpr const char* kCall =
    "CALL algo.or.solve({label: 'Item', property: 'x', cost_property: 'c', min: 0.0, max: 10.0, "
    "population_size: 50, max_iterations: 100})";

std::vector<double>& costs() {
  static std::vector<double> c = [] {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0.5, 2.0);
    std::vector<double> out(kItems);
    for (double& v : out) v = u(rng);
    return out;
  }();
  return c;
}

graph::GraphStore& store() {
  static graph::GraphStore* s = [] {
    auto* g = new graph::GraphStore();
    for (double c : costs()) {
      const graph::NodeId id = g->create_node_with_labels({"Item"});
      if (!g->set_node_property("default", id, "c", graph::PropertyValue::floating(c))) std::abort();
    }
    return g;
  }();
  return *s;
}

void run_statement(benchmark::State& state) {
  graph::GraphStore& s = store();
  query::QueryEngine engine;
  bench::QuietStdout quiet;
  for (auto _ : state) {
    auto result = engine.execute_mut(kCall, s, "default");
    if (!result || result->records.size() != 1) {
      state.SkipWithError("the statement failed");
      break;
    }
    benchmark::DoNotOptimize(result->records.data());
  }
}

void BM_OrSolveStatement(benchmark::State& state) { run_statement(state); }

// The solver's part: Jaya on the problem the procedure builds.
void BM_OrSolveJayaAlone(benchmark::State& state) {
  executor::GraphOptimizationProblem problem;
  problem.costs = costs();
  problem.dimension = kItems;
  problem.lower = 0.0;
  problem.upper = 10.0;
  optimization::JayaSolver jaya;
  jaya.population_size = 50;
  jaya.max_iterations = 100;
  bench::QuietStdout quiet;
  for (auto _ : state) benchmark::DoNotOptimize(jaya.solve(problem));
}

std::expected<optimization::OptimizationResult, optimization::SolverError> instant(
    const optimization::SolverConfig& head, const executor::GraphOptimizationProblem& p) {
  optimization::OptimizationResult r;
  r.best_variables.assign(p.dim(), 1.0);
  r.best_fitness = p.objective(r.best_variables);
  r.history.assign(head.max_iterations, r.best_fitness);
  return r;
}

// Everything but the solve: the same statement with a solver that answers at once.
void BM_OrSolveOutsideSolver(benchmark::State& state) {
  static constexpr executor::SolverCall kInstant[] = {{"Jaya", &instant, nullptr}};
  executor::SolverSeamScope seam(kInstant);
  run_statement(state);
}

}  // namespace

BENCHMARK(BM_OrSolveStatement)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OrSolveJayaAlone)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OrSolveOutsideSolver)->Unit(benchmark::kMillisecond)->Iterations(10);

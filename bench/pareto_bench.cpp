// Pareto ranking of the multi-objective solvers.
//
// BM_EvaluatePopulation/n/m  evaluate_population (fast non-dominated sort and
//                            crowding distance) on n random candidates with m
//                            objectives; the candidates lie near a front, so
//                            there are many fronts of moderate size.
#include <benchmark/benchmark.h>

#include <vector>

#include "tavrisk-optimization/src/algorithms/pareto.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace {

using namespace tavrisk::optimization;

void BM_EvaluatePopulation(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto m = static_cast<std::size_t>(state.range(1));
  Stream rng = solver_rng(1);
  std::vector<MultiObjectiveIndividual> population(n);
  for (auto& c : population) {
    // Points of the simplex sum(f) = 1, pushed out by a random factor.
    std::vector<double> f(m);
    double sum = 0.0;
    for (double& v : f) sum += (v = unit_draw(rng) + 1e-12);
    const double scale = 1.0 + unit_draw(rng);
    for (double& v : f) v = v / sum * scale;
    c.fitness = std::move(f);
  }
  for (auto _ : state) {
    evaluate_population(population);
    benchmark::DoNotOptimize(population.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_EvaluatePopulation)->Args({200, 2})->Args({300, 2})->Args({2000, 2})->Args({2000, 3})
    ->Unit(benchmark::kMillisecond);

}  // namespace

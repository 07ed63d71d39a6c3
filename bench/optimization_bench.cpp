// The solver framework's parallel candidate update: what one iteration's
// fan-out of 50 candidates costs on the data-parallel pool.
//
// BM_MapOverhead50         parallel_indexed_map over 50 items whose task does
//                          nothing: the pool's own cost of a fan-out and join.
// BM_CandidateUpdate50     parallel_candidate_update of 50 candidates whose move
//                          keeps the candidate: the above plus one child stream
//                          per task (keying, first refill).
// BM_JayaIteration50x30    the same with a Jaya move on the 30-dimensional
//                          sphere (two unit draws, 30 clamped updates, one
//                          evaluation, greedy acceptance): a whole iteration.
// BM_JayaIteration50x30Arena/k runs it in an arena of k threads (1: inline).
//
// Whole solves on the same sphere, 100 iterations each, reported as solver
// iterations per second ("iter/s"); progress lines go to /dev/null:
// BM_JayaSolve/population/threads   Jaya at population 50 or 1,000, in an
//                                   arena of 1 or 8 threads.
// BM_RaoSolve/variant/threads       Rao-1/2/3 (0, 1, 2) at population 50.
// BM_TlboSolve/population/threads   TLBO, as Jaya.
// BM_FireflySolve/population/threads  Firefly at population 50 or 200, in an
//                                   arena of 1, 2, 4 or 8 threads (its N^2 dim
//                                   move work is what the pool speeds up).
// BM_SwarmSolve/solver/population   ABC, GWO, Bat, GSA (0..3) on the
//                                   caller's thread, population 50 or 200
//                                   (GSA's force step is N^2 dim).
#include <benchmark/benchmark.h>

#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <vector>

#include "bench/quiet_stdout.h"
#include "tavrisk-optimization/src/algorithms/abc.h"
#include "tavrisk-optimization/src/algorithms/bat.h"
#include "tavrisk-optimization/src/algorithms/firefly.h"
#include "tavrisk-optimization/src/algorithms/gsa.h"
#include "tavrisk-optimization/src/algorithms/gwo.h"
#include "tavrisk-optimization/src/algorithms/jaya.h"
#include "tavrisk-optimization/src/algorithms/rao.h"
#include "tavrisk-optimization/src/algorithms/tlbo.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace {

using namespace tavrisk::optimization;

struct Sphere30 {
  double objective(std::span<const double> x) const {
    double s = 0.0;
    for (double v : x) s += v * v;
    return s;
  }
  double penalty(std::span<const double>) const { return 0.0; }
  std::size_t dim() const { return 30; }
  Bounds bounds() const { return {std::vector<double>(30, -5.12), std::vector<double>(30, 5.12)}; }
};

std::vector<Individual> population50() {
  Sphere30 p;
  Stream rng = solver_rng(1);
  const Bounds b = p.bounds();
  return init_population(rng, p, b.lower, b.upper, 50);
}

void BM_MapOverhead50(benchmark::State& state) {
  std::vector<int> items(50, 1);
  for (auto _ : state) {
    auto out = parallel_indexed_map(std::move(items), [](std::size_t, int v) { return v; });
    items = std::move(out);
    benchmark::DoNotOptimize(items.data());
  }
}
BENCHMARK(BM_MapOverhead50)->UseRealTime();

void BM_CandidateUpdate50(benchmark::State& state) {
  auto population = population50();
  std::uint64_t t = 0;
  for (auto _ : state) {
    auto next = parallel_candidate_update(std::move(population), std::uint64_t{7}, t++,
                                          [](std::size_t, Individual&& x, Stream&) { return std::move(x); });
    population = std::move(*next);
  }
}
BENCHMARK(BM_CandidateUpdate50)->UseRealTime();

void jaya_iterations(benchmark::State& state) {
  const Sphere30 problem;
  const Bounds b = problem.bounds();
  auto population = population50();
  std::uint64_t t = 0;
  for (auto _ : state) {
    const auto [bi, wi] = best_and_worst_index(population);
    const std::vector<double> best = population[bi].variables;
    const std::vector<double> worst = population[wi].variables;
    auto next = parallel_candidate_update(std::move(population), std::uint64_t{7}, t++,
                                          [&](std::size_t, Individual&& x, Stream& s) -> Individual {
                                            const double r1 = unit_draw(s);
                                            const double r2 = unit_draw(s);
                                            std::vector<double> v(x.variables.size());
                                            for (std::size_t j = 0; j < v.size(); ++j) {
                                              const double xj = x.variables[j];
                                              v[j] = clamp_to((xj + r1 * (best[j] - std::abs(xj))) -
                                                                  r2 * (worst[j] - std::abs(xj)),
                                                              b.lower[j], b.upper[j]);
                                            }
                                            const double f = evaluate(problem, v);
                                            if (improves(f, x.fitness)) return {std::move(v), f};
                                            return std::move(x);
                                          });
    population = std::move(*next);
  }
}

void BM_JayaIteration50x30(benchmark::State& state) { jaya_iterations(state); }
BENCHMARK(BM_JayaIteration50x30)->UseRealTime();

// The same in an arena of state.range(0) threads; 1 runs inline.
void BM_JayaIteration50x30Arena(benchmark::State& state) {
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  arena.execute([&] { jaya_iterations(state); });
}
BENCHMARK(BM_JayaIteration50x30Arena)->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

constexpr std::size_t kIterations = 100;

template <class Solver>
void run_solves(benchmark::State& state, Solver solver, int threads) {
  const Sphere30 problem;
  tbb::task_arena arena(threads);
  {
    tavrisk::bench::QuietStdout quiet;
    arena.execute([&] {
      std::uint64_t seed = 1;
      for (auto _ : state) {
        solver.seed = seed++;
        auto r = solver.solve(problem);
        benchmark::DoNotOptimize(r);
      }
    });
  }
  state.counters["iter/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kIterations),
                                                benchmark::Counter::kIsRate);
}

void BM_JayaSolve(benchmark::State& state) {
  JayaSolver s{{.population_size = static_cast<std::size_t>(state.range(0)), .max_iterations = kIterations}};
  run_solves(state, s, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_JayaSolve)->ArgsProduct({{50, 1000}, {1, 8}})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RaoSolve(benchmark::State& state) {
  RaoSolver s{{.population_size = 50, .max_iterations = kIterations}};
  s.variant = static_cast<RaoVariant>(state.range(0));
  run_solves(state, s, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_RaoSolve)->ArgsProduct({{0, 1, 2}, {1, 8}})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TlboSolve(benchmark::State& state) {
  TLBOSolver s{{.population_size = static_cast<std::size_t>(state.range(0)), .max_iterations = kIterations}};
  run_solves(state, s, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_TlboSolve)->ArgsProduct({{50, 1000}, {1, 8}})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FireflySolve(benchmark::State& state) {
  FireflySolver s{{.population_size = static_cast<std::size_t>(state.range(0)), .max_iterations = kIterations}};
  run_solves(state, s, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_FireflySolve)->ArgsProduct({{50, 200}, {1, 2, 4, 8}})->UseRealTime()->Unit(benchmark::kMillisecond);

template <class Solver>
void swarm_solves(benchmark::State& state) {
  Solver s;
  s.population_size = static_cast<std::size_t>(state.range(1));
  s.max_iterations = kIterations;
  run_solves(state, s, 1);
}

void BM_SwarmSolve(benchmark::State& state) {
  switch (state.range(0)) {
    case 0: return swarm_solves<ABCSolver>(state);
    case 1: return swarm_solves<GWOSolver>(state);
    case 2: return swarm_solves<BatSolver>(state);
    default: return swarm_solves<GSASolver>(state);
  }
}
BENCHMARK(BM_SwarmSolve)->ArgsProduct({{0, 1, 2, 3}, {50, 200}})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

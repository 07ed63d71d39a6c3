// The best copy held apart from the population, and the loop of the solvers
// built around it: per iteration the best copy's fitness into the history,
// then one generation; the result is the best copy, so it never gets worse
// and is always a pair that was evaluated together.
//
// Ownership: a solve owns its stream, bounds, population, best copy and
// scratch vectors on the caller's thread; the problem is borrowed read-only.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/algorithms/greedy_move.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace tavrisk::optimization {

// The best copy that cuckoo search, flower pollination, ABC, Bat and GSA keep
// apart from their population: the first candidate of minimal fitness (or
// whichever the solver starts from), then only strictly better ones.
struct BestCopy {
  std::vector<double> variables;
  double fitness = 0.0;

  static BestCopy of(std::span<const Individual> population) {
    const Individual& b = population[best_index(population)];
    return {b.variables, b.fitness};
  }
  void offer(std::span<const double> x, double f) {
    if (!improves(f, fitness)) return;
    variables.assign(x.begin(), x.end());
    fitness = f;
  }
  void offer(const Individual& c) { offer(c.variables, c.fitness); }
  OptimizationResult into_result(std::vector<double>&& history) && {
    return {std::move(history), std::move(variables), fitness};
  }
};

// What one generation of a best-copy solver works with: the solver stream, the
// box, the population, the best copy and two scratch vectors of dim values
// (a Lévy step and a candidate), reused so no generation allocates.
struct BestCopyState {
  Stream& rng;
  std::span<const double> lower;
  std::span<const double> upper;
  std::vector<Individual>& population;
  BestCopy& best;
  std::vector<double>& step;
  std::vector<double>& candidate;
};

// The loop that cuckoo search, flower pollination, ABC and Bat share: the initial
// population, the best copy, then per iteration the best copy's fitness into
// the history and generation(state, t); the result is the best copy.
template <Problem P, class Generation>
std::expected<OptimizationResult, SolverError> run_best_copy_loop(SolverNeeds needs, const SolverConfig& config,
                                                                  const P& problem, Generation&& generation) {
  auto start = start_solve(needs, config, problem);
  if (!start) return std::unexpected(std::move(start.error()));
  BestCopy best = BestCopy::of(start->population);
  std::vector<double> step(start->bounds.lower.size());
  std::vector<double> candidate(step.size());
  const BestCopyState state{start->rng, start->bounds.lower, start->bounds.upper, start->population, best, step,
                            candidate};
  std::vector<double> history;
  history.reserve(config.max_iterations);
  for (std::size_t t = 0; t < config.max_iterations; ++t) {
    history.push_back(best.fitness);
    generation(state, t);
  }
  return std::move(best).into_result(std::move(history));
}

}  // namespace tavrisk::optimization

// Genetic algorithm: a generational GA on real-valued variables. Each
// generation keeps one elite (copied with its recorded fitness, never
// re-evaluated) at index 0 and fills the rest with children made in pairs:
// two tournaments of two, uniform crossover with probability crossover_rate,
// Gaussian mutation of single variables with probability mutation_rate each.
//
// Streams: the solver stream draws the initial population and one unit draw
// per pair (crossover or copies). Each tournament, crossover and mutation
// keys a stream of its own from the solver stream at its call, in call order,
// so every call of a solve draws differently (restarting the seeded stream
// would make both tournaments of a pair and every child of a generation the
// same). A crossover that does not happen takes no key.
//
// Ownership: a solve owns its stream, bounds and both populations and runs on
// the caller's thread; the problem is borrowed read-only. No lock is taken.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/algorithms/greedy_move.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace tavrisk::optimization {

struct GASolver : SolverConfig {
  double crossover_rate = 0.8;
  double mutation_rate = 0.1;

  SolverNeeds needs() const { return {.name = "GA"}; }

  // A tournament of two: indices i then j; i wins only when j is strictly
  // worse, so a tie (or a NaN on either side) goes to j.
  static const Individual& select(std::span<const Individual> population, Stream& solver) {
    Stream stream = operator_rng(solver);
    const std::size_t i = index_draw(stream, population.size());
    const std::size_t j = index_draw(stream, population.size());
    return population[j].fitness > population[i].fitness ? population[i] : population[j];
  }

  // Uniform crossover: position k is exchanged when a 64-bit draw has its top
  // bit clear.
  static std::pair<std::vector<double>, std::vector<double>> crossover(std::span<const double> a,
                                                                       std::span<const double> b, Stream& solver) {
    Stream stream = operator_rng(solver);
    std::pair<std::vector<double>, std::vector<double>> children{std::vector<double>(a.begin(), a.end()),
                                                                 std::vector<double>(b.begin(), b.end())};
    const std::size_t n = std::min(children.first.size(), children.second.size());
    for (std::size_t k = 0; k < n; ++k) {
      if ((stream.next_u64() >> 63) == 0) std::swap(children.first[k], children.second[k]);
    }
    return children;
  }

  // Per position one unit draw; a mutated position takes one standard normal
  // z and becomes clamp(sigma z + x, lower, upper), sigma a tenth of its range.
  void mutate(std::span<double> x, std::span<const double> lower, std::span<const double> upper,
              Stream& solver) const {
    Stream stream = operator_rng(solver);
    for (std::size_t k = 0; k < x.size(); ++k) {
      if (!(mutation_rate > unit_draw(stream))) continue;
      const double sigma = (upper[k] - lower[k]) * 0.1;
      const double z = standard_normal(stream);
      x[k] = clamp_to(sigma * z + x[k], lower[k], upper[k]);
    }
  }

  template <Problem P>
  std::expected<OptimizationResult, SolverError> solve(const P& problem) const {
    auto start = start_solve(needs(), *this, problem);
    if (!start) return std::unexpected(std::move(start.error()));
    const Bounds& bounds = start->bounds;
    Stream& rng = start->rng;
    auto& population = start->population;

    OptimizationResult result;
    result.history.reserve(max_iterations);
    std::vector<Individual> next;
    next.reserve(population_size);
    for (std::size_t t = 0; t < max_iterations; ++t) {
      const Individual& elite = population[best_index(population)];
      result.history.push_back(elite.fitness);
      next.clear();
      next.push_back(elite);
      while (next.size() < population_size) {
        const Individual& a = select(population, rng);
        const Individual& b = select(population, rng);
        std::pair<std::vector<double>, std::vector<double>> children =
            crossover_rate > unit_draw(rng) ? crossover(a.variables, b.variables, rng)
                                            : std::pair{a.variables, b.variables};
        mutate(children.first, bounds.lower, bounds.upper, rng);
        mutate(children.second, bounds.lower, bounds.upper, rng);
        const double f1 = evaluate(problem, children.first);
        next.push_back(Individual{std::move(children.first), f1});
        if (next.size() < population_size) {
          const double f2 = evaluate(problem, children.second);
          next.push_back(Individual{std::move(children.second), f2});
        }
      }
      std::swap(population, next);
    }
    const Individual& best = population[best_index(population)];
    result.best_variables = best.variables;
    result.best_fitness = best.fitness;
    return result;
  }
};

}  // namespace tavrisk::optimization

// Simulated annealing on one current solution: per iteration one neighbour
// (every variable moved by a uniform step of at most 5% of its range, then
// clamped), accepted by the Metropolis rule at the current temperature, and
// the temperature multiplied by cooling_rate. population_size is never read:
// the initial solution is the single candidate that init_population would
// draw first.
//
// Acceptance: a strictly better candidate without a draw; otherwise one unit
// draw u and e^(-delta/T) > u. So delta = 0 passes at any positive
// temperature, only strictly better candidates pass at T = 0 (-0/0 is NaN),
// and a NaN delta never passes.
//
// Ownership: a solve owns its stream, bounds, current and best solutions and
// runs on the caller's thread; the problem is borrowed read-only.
#pragma once

#include <cmath>
#include <cstddef>
#include <expected>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/algorithms/greedy_move.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace tavrisk::optimization {

struct SASolver : SolverConfig {
  double initial_temperature = 1000.0;
  double cooling_rate = 0.95;

  SolverNeeds needs() const { return {.name = "SA", .reads_population = false}; }

  template <Problem P>
  std::expected<OptimizationResult, SolverError> solve(const P& problem) const {
    SolverConfig one = *this;
    one.population_size = 1;  // the one solution, whatever the request says
    auto start = start_solve(needs(), one, problem);
    if (!start) return std::unexpected(std::move(start.error()));
    const Bounds& bounds = start->bounds;
    Stream& rng = start->rng;
    Individual current = std::move(start->population.front());
    Individual best = current;
    double temperature = initial_temperature;

    OptimizationResult result;
    result.history.reserve(max_iterations);
    std::vector<double> candidate(current.variables.size());
    for (std::size_t t = 0; t < max_iterations; ++t) {
      result.history.push_back(best.fitness);
      for (std::size_t j = 0; j < candidate.size(); ++j) {
        const double range = bounds.upper[j] - bounds.lower[j];
        candidate[j] = clamp_to(current.variables[j] + (unit_draw(rng) - 0.5) * range * 0.1, bounds.lower[j],
                                bounds.upper[j]);
      }
      const double f = evaluate(problem, candidate);
      const double delta = f - current.fitness;
      const bool accepted = delta < 0.0 || std::exp(-delta / temperature) > unit_draw(rng);
      if (accepted) {
        std::swap(current.variables, candidate);
        current.fitness = f;
        if (improves(f, best.fitness)) best = current;
      }
      temperature *= cooling_rate;
    }
    result.best_variables = std::move(best.variables);
    result.best_fitness = best.fitness;
    return result;
  }
};

}  // namespace tavrisk::optimization

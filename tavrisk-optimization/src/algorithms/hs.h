// Harmony search: a memory of population_size harmonies; per iteration one
// new harmony composed variable by variable (from a randomly chosen harmony
// with probability hmcr, pitch-adjusted by up to bandwidth times the range
// with probability par; otherwise a fresh range draw), which replaces the
// worst harmony in place only when strictly better.
//
// Draws per variable, all from the solver stream: the considering draw, then
// either the index draw, the adjusting draw and (only when adjusting) the
// adjustment draw, or the range draw. At the end the memory is sorted by
// fitness (stable, NaN last) and the first harmony is the result.
//
// Ownership: a solve owns its stream, bounds and memory and runs on the
// caller's thread; the problem is borrowed read-only. No lock is taken.
#pragma once

#include <cstddef>
#include <expected>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/algorithms/greedy_move.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace tavrisk::optimization {

struct HSSolver : SolverConfig {
  double hmcr = 0.9;
  double par = 0.3;
  double bandwidth = 0.01;

  SolverNeeds needs() const { return {.name = "HS"}; }

  template <Problem P>
  std::expected<OptimizationResult, SolverError> solve(const P& problem) const {
    auto start = start_solve(needs(), *this, problem);
    if (!start) return std::unexpected(std::move(start.error()));
    const Bounds& bounds = start->bounds;
    Stream& rng = start->rng;
    auto& memory = start->population;
    const std::size_t dim = problem.dim();

    OptimizationResult result;
    result.history.reserve(max_iterations);
    std::vector<double> harmony(dim);
    for (std::size_t t = 0; t < max_iterations; ++t) {
      const auto [best, worst] = best_and_worst_index(memory);
      result.history.push_back(memory[best].fitness);
      for (std::size_t j = 0; j < dim; ++j) {
        const double lo = bounds.lower[j];
        const double hi = bounds.upper[j];
        if (hmcr > unit_draw(rng)) {
          harmony[j] = memory[index_draw(rng, memory.size())].variables[j];
          if (par > unit_draw(rng)) {
            harmony[j] = clamp_to(harmony[j] + (2.0 * (unit_draw(rng) - 0.5) * bandwidth) * (hi - lo), lo, hi);
          }
        } else {
          harmony[j] = range_draw(rng, lo, hi);
        }
      }
      const double f = evaluate(problem, harmony);
      if (improves(f, memory[worst].fitness)) {
        std::swap(memory[worst].variables, harmony);
        memory[worst].fitness = f;
      }
    }
    if (memory.size() >= 2) stable_sort_by_fitness(memory);
    result.best_variables = std::move(memory.front().variables);
    result.best_fitness = memory.front().fitness;
    return result;
  }
};

}  // namespace tavrisk::optimization

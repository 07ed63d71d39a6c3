// Jaya: every candidate moves towards the population's best and away from its
// worst, and keeps the move only when it is strictly better. The moves of one
// iteration run as one parallel candidate update on the oneTBB pool.
//
// run_best_worst_loop is the loop that Jaya and the Rao solvers share: the
// population from the solver stream, then per iteration the progress line,
// the best fitness into the history, copies of the best and worst variables
// (taken once, before any move; the tasks share them read-only) and the
// parallel update; the result is the best of the final population.
//
// Ownership: a solve owns its streams, bounds and population; the problem is
// borrowed and read concurrently by the tasks. No lock is taken.
#pragma once

#include <cmath>
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/algorithms/greedy_move.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace tavrisk::optimization {

// What a best/worst move reads besides its own candidate and stream.
struct BestWorstInputs {
  std::span<const double> best;
  std::span<const double> worst;
  std::span<const double> lower;
  std::span<const double> upper;
};

// move(problem, candidate, stream, inputs) returns the candidate's successor.
template <Problem P, class Move>
std::expected<OptimizationResult, SolverError> run_best_worst_loop(const SolverConfig& config, SolverNeeds needs,
                                                                   std::string_view progress, const P& problem,
                                                                   Move&& move) {
  auto start = start_solve(needs, config, problem);
  if (!start) return std::unexpected(std::move(start.error()));
  const Bounds& bounds = start->bounds;
  auto& population = start->population;

  OptimizationResult result;
  result.history.reserve(config.max_iterations);
  std::vector<double> best;
  std::vector<double> worst;
  for (std::size_t t = 0; t < config.max_iterations; ++t) {
    report_progress(progress, t, config.max_iterations);
    const auto [b, w] = best_and_worst_index(population);
    best = population[b].variables;
    worst = population[w].variables;
    result.history.push_back(population[b].fitness);
    const BestWorstInputs inputs{best, worst, bounds.lower, bounds.upper};
    auto next = parallel_candidate_update(std::move(population), config.seed, t,
                                          [&](std::size_t, Individual&& x, Stream& stream) -> Individual {
                                            return move(problem, std::move(x), stream, inputs);
                                          });
    if (!next) return std::unexpected(next.error());
    population = std::move(*next);
  }
  const std::size_t b = best_index(population);
  result.best_variables = population[b].variables;
  result.best_fitness = population[b].fitness;
  return result;
}

struct JayaSolver : SolverConfig {
  SolverNeeds needs() const { return {.name = "Jaya"}; }

  // (best, worst): strict comparisons from index 0, so the first index wins
  // ties in both roles; (0, 0) for an empty population.
  static std::pair<std::size_t, std::size_t> find_best_worst(std::span<const Individual> population) {
    return best_and_worst_index(population);
  }

  // The move of one candidate: r1 then r2 from its own stream, shared by all
  // of its variables; v = (x + r1 (best - |x|)) - r2 (worst - |x|).
  template <Problem P>
  static Individual move(const P& problem, Individual&& x, Stream& stream, const BestWorstInputs& in) {
    const double r1 = unit_draw(stream);
    const double r2 = unit_draw(stream);
    return greedy_move(problem, std::move(x), in.lower, in.upper, [&](std::size_t j, double xj) {
      return (xj + r1 * (in.best[j] - std::abs(xj))) - r2 * (in.worst[j] - std::abs(xj));
    });
  }

  template <Problem P>
  std::expected<OptimizationResult, SolverError> solve(const P& problem) const {
    return run_best_worst_loop(*this, needs(), kJayaProgress, problem,
                               [](const P& p, Individual&& x, Stream& s, const BestWorstInputs& in) {
                                 return move(p, std::move(x), s, in);
                               });
  }
};

}  // namespace tavrisk::optimization

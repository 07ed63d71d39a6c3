// The refusal of a request that a solve cannot run, the start that every
// single-objective solve shares, and the move shape that
// Jaya, Rao and TLBO share: a new variable vector built
// component by component from the candidate's own variables, each component
// clamped into the box, evaluated once, and kept only when strictly better.
//
// Who owns what: the candidate is moved in and moved (or handed back) out; the
// bounds and the problem are borrowed read-only and may be read by several
// tasks at once. No lock is taken.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/common/config.h"
#include "tavrisk-optimization/src/common/fitness.h"
#include "tavrisk-optimization/src/common/individual.h"
#include "tavrisk-optimization/src/common/population.h"
#include "tavrisk-optimization/src/common/problem.h"
#include "tavrisk-optimization/src/common/result.h"
#include "tavrisk-optimization/src/common/rng.h"

namespace tavrisk::optimization {

// The preconditions a solve relies on (the population is read, the bounds
// clamp and draw). A request that breaks one is refused instead of indexing
// past the population or the bounds.
inline std::optional<SolverError> refuse_request(SolverNeeds needs, const SolverConfig& head, std::size_t dim,
                                                 const Bounds& bounds) {
  if (auto text = check_request(needs, head, dim, bounds.lower, bounds.upper)) {
    return SolverError::invalid_config(std::move(*text));
  }
  return std::nullopt;
}

// What a single-objective solve starts from: the bounds (materialised once),
// the solver stream and the initial population drawn from it.
struct SolveStart {
  Bounds bounds;
  Stream rng;
  std::vector<Individual> population;
};

template <Problem P>
std::expected<SolveStart, SolverError> start_solve(SolverNeeds needs, const SolverConfig& config, const P& problem) {
  Bounds bounds = problem.bounds();
  if (auto refused = refuse_request(needs, config, problem.dim(), bounds)) return std::unexpected(std::move(*refused));
  auto rng = solver_rng(config.seed);
  if (!rng) return std::unexpected(rng.error());
  auto population = init_population(*rng, problem, bounds.lower, bounds.upper, config.population_size);
  return SolveStart{std::move(bounds), std::move(*rng), std::move(population)};
}

// step(j, x_j) gives the unclamped new value of variable j; it is called for
// j = 0 .. dim-1 in order, so draws it takes keep their order. The result is
// the moved candidate when its fitness is strictly below the incumbent's,
// else the incumbent (ties and NaN keep the incumbent).
template <Problem P, class Step>
Individual greedy_move(const P& problem, Individual&& candidate, std::span<const double> lower,
                       std::span<const double> upper, Step&& step) {
  const std::size_t dim = candidate.variables.size();
  std::vector<double> moved(dim);
  for (std::size_t j = 0; j < dim; ++j) moved[j] = clamp_to(step(j, candidate.variables[j]), lower[j], upper[j]);
  const double fitness = evaluate(problem, moved);
  if (improves(fitness, candidate.fitness)) return Individual{std::move(moved), fitness};
  return std::move(candidate);
}

}  // namespace tavrisk::optimization

// Firefly: every firefly moves towards each strictly brighter (lower fitness)
// one, attracted by beta0 * e^(-gamma * r^2) and jittered by alpha times each
// variable's range. All moves of an iteration read one snapshot of the
// population; they run on the oneTBB pool, one task per firefly, and the
// caller's thread evaluates the moved fireflies and writes them back in index
// order with no acceptance test.
//
// Streams: the solver stream gives one key per iteration (fan_out_key) and
// task i draws from child_rng(key, t, i), so no task replays another's draws
// and a seeded solve is identical on any number of workers.
//
// Ownership: a solve owns its stream, bounds, population and the per-iteration
// snapshot (a flat copy of the variables and fitnesses), which the tasks only
// read; each task owns its stream and its moving position. The problem is read
// on the caller's thread only. No lock is taken.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/algorithms/greedy_move.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace tavrisk::optimization {

struct FireflySolver : SolverConfig {
  double alpha = 0.2;  // random term, as a share of each variable's range
  double beta0 = 1.0;  // attractiveness at distance zero
  double gamma = 1.0;  // light absorption

  SolverNeeds needs() const { return {.name = "Firefly"}; }

  // The population as the moves of one iteration read it.
  struct Snapshot {
    std::size_t dim = 0;
    std::vector<double> variables;  // firefly j at [j * dim, (j + 1) * dim)
    std::vector<double> fitness;

    void take(std::span<const Individual> population) {
      variables.resize(population.size() * dim);
      fitness.resize(population.size());
      for (std::size_t j = 0; j < population.size(); ++j) {
        std::copy(population[j].variables.begin(), population[j].variables.end(), variables.begin() + j * dim);
        fitness[j] = population[j].fitness;
      }
    }
    std::span<const double> at(std::size_t j) const { return {variables.data() + j * dim, dim}; }
  };

  // Firefly i's moves towards every strictly brighter firefly of the snapshot,
  // in index order, each from where the last ended; nothing when none is
  // brighter (NaN on either side is not brighter).
  std::optional<std::vector<double>> move(const Snapshot& snap, std::size_t i, Stream& stream,
                                          std::span<const double> lower, std::span<const double> upper) const {
    const std::size_t dim = snap.dim;
    const double fi = snap.fitness[i];
    std::optional<std::vector<double>> moved;
    for (std::size_t j = 0; j < snap.fitness.size(); ++j) {
      if (j == i || !(snap.fitness[j] < fi)) continue;
      if (!moved) moved.emplace(snap.at(i).begin(), snap.at(i).end());
      std::vector<double>& x = *moved;
      const std::span<const double> y = snap.at(j);
      double r2 = 0.0;
      for (std::size_t k = 0; k < dim; ++k) r2 += (x[k] - y[k]) * (x[k] - y[k]);
      const double beta = beta0 * std::exp(-gamma * r2);
      for (std::size_t k = 0; k < dim; ++k) {
        const double u = unit_draw(stream);
        const double v = ((y[k] - x[k]) * beta + x[k]) + (upper[k] - lower[k]) * (alpha * (u - 0.5));
        x[k] = clamp_to(v, lower[k], upper[k]);
      }
    }
    return moved;
  }

  template <Problem P>
  std::expected<OptimizationResult, SolverError> solve(const P& problem) const {
    auto start = start_solve(needs(), *this, problem);
    if (!start) return std::unexpected(std::move(start.error()));
    Stream& rng = start->rng;
    const std::span<const double> lower = start->bounds.lower;
    const std::span<const double> upper = start->bounds.upper;
    auto& population = start->population;
    std::size_t best = best_index(population);

    OptimizationResult result;
    result.history.reserve(max_iterations);
    Snapshot snap{.dim = lower.size()};
    for (std::size_t t = 0; t < max_iterations; ++t) {
      result.history.push_back(population[best].fitness);
      snap.take(population);
      const std::uint64_t key = fan_out_key(rng);
      auto moves = parallel_index_map(population.size(), [&](std::size_t i) {
        Stream stream = child_rng(key, t, i);
        return move(snap, i, stream, lower, upper);
      });
      for (std::size_t i = 0; i < moves.size(); ++i) {
        if (!moves[i]) continue;
        population[i].variables = std::move(*moves[i]);
        population[i].fitness = evaluate(problem, population[i].variables);
      }
      for (std::size_t k = 0; k < population.size(); ++k) {
        if (improves(population[k].fitness, population[best].fitness)) best = k;
      }
    }
    result.best_variables = population[best].variables;
    result.best_fitness = population[best].fitness;
    return result;
  }
};

}  // namespace tavrisk::optimization

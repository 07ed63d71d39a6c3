// Bat algorithm. Every bat flies relative to the best position found so far
// with a drawn frequency and a persistent (never clamped) velocity; on a
// pulse test it then either tries a random walk around the best, scaled by
// the colony's mean loudness and adopted only when strictly better than the
// bat's recorded fitness and its loudness allows, or re-evaluates the
// position it flew to. The best copy is updated after every bat, so later
// bats of an iteration already fly towards it.
//
// A bat that rejects its walk keeps its flown-to position beside the fitness
// of its latest evaluation (an earlier position): that is the algorithm's
// rule. The best copy never takes such a pair: a recorded fitness was
// offered to the best when it was evaluated, so it is never below the best.
//
// Ownership: a solve owns its stream, bounds, bats and best copy, on the
// caller's thread; the problem is borrowed read-only.
#pragma once

#include <cmath>
#include <cstddef>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/algorithms/best_copy.h"
#include "tavrisk-optimization/src/algorithms/greedy_move.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace tavrisk::optimization {

struct BatSolver : SolverConfig {
  double f_min = 0.0;
  double f_max = 2.0;
  double alpha = 0.9;  // loudness factor per adopted walk
  double gamma = 0.9;  // rise of the pulse rate given on adoption

  SolverNeeds needs() const { return {.name = "Bat"}; }

  // r_t = 0.5 (1 - e^(-gamma t)).
  static double pulse_rate(double gamma, std::size_t t) {
    return 0.5 * (1.0 - std::exp(-gamma * static_cast<double>(t)));
  }

  // Per-bat state beside the population (bat i's velocity is row i of dim).
  struct Colony {
    std::vector<double> velocity;
    std::vector<double> loudness;
    std::vector<double> pulse;

    double mean_loudness() const {
      double s = 0.0;
      for (double l : loudness) s += l;
      return s / static_cast<double>(loudness.size());
    }
  };

  // One bat's turn in iteration t: frequency, flight, pulse test, then a
  // walk or a re-evaluation. Draw order: frequency, pulse test, one per
  // dimension for a walk, and the loudness draw only for a strictly better
  // walk. `walk` is reused storage.
  template <Problem P>
  void fly(const P& problem, Individual& bat, Colony& colony, std::size_t i, const BestCopy& best, double r_t,
           Stream& stream, std::span<const double> lower, std::span<const double> upper,
           std::vector<double>& walk) const {
    const std::size_t dim = bat.variables.size();
    double* v = colony.velocity.data() + i * dim;
    const double f = f_min + (f_max - f_min) * unit_draw(stream);
    for (std::size_t j = 0; j < dim; ++j) {
      v[j] += (bat.variables[j] - best.variables[j]) * f;
      bat.variables[j] = clamp_to(bat.variables[j] + v[j], lower[j], upper[j]);
    }
    if (unit_draw(stream) > colony.pulse[i]) {
      walk.assign(best.variables.begin(), best.variables.end());
      const double mean = colony.mean_loudness();
      for (std::size_t j = 0; j < dim; ++j) {
        walk[j] = clamp_to(walk[j] + 2.0 * (unit_draw(stream) - 0.5) * mean, lower[j], upper[j]);
      }
      const double fc = evaluate(problem, walk);
      if (improves(fc, bat.fitness) && colony.loudness[i] > unit_draw(stream)) {
        bat.variables.swap(walk);
        bat.fitness = fc;
        colony.loudness[i] *= alpha;
        colony.pulse[i] = r_t;
      }
    } else {
      bat.fitness = evaluate(problem, bat.variables);
    }
  }

  template <Problem P>
  std::expected<OptimizationResult, SolverError> solve(const P& problem) const {
    Colony colony{std::vector<double>(population_size * problem.dim(), 0.0), std::vector<double>(population_size, 1.0),
                  std::vector<double>(population_size, 0.5)};
    return run_best_copy_loop(needs(), *this, problem, [&](const BestCopyState& s, std::size_t t) {
      const double r_t = pulse_rate(gamma, t);
      for (std::size_t i = 0; i < population_size; ++i) {
        fly(problem, s.population[i], colony, i, s.best, r_t, s.rng, s.lower, s.upper, s.candidate);
        s.best.offer(s.population[i]);
      }
    });
  }
};

}  // namespace tavrisk::optimization

// Grey wolf optimiser. The alpha, beta and delta leaders are copies of the
// three best positions seen so far (they persist across iterations and are
// not references into the pack); every iteration updates them from the pack,
// records the alpha score, and moves each wolf unconditionally to the mean of
// three positions derived from the leaders, with an exploration width a that
// falls linearly from 2 towards 0.
//
// With no iteration the leaders are still updated once from the initial pack,
// so the result is the best initial wolf with its own fitness rather than the
// first wolf beside a score of +inf.
//
// Ownership: a solve owns its stream, bounds, pack and leaders, on the
// caller's thread; the problem is borrowed read-only.
#pragma once

#include <cmath>
#include <cstddef>
#include <expected>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/algorithms/greedy_move.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace tavrisk::optimization {

struct GWOSolver : SolverConfig {
  SolverNeeds needs() const { return {.name = "GWO"}; }

  struct Leader {
    std::vector<double> variables;
    double score = std::numeric_limits<double>::infinity();

    void take(std::span<const double> x, double f) {
      variables.assign(x.begin(), x.end());
      score = f;
    }
  };

  struct Leaders {
    Leader alpha, beta, delta;

    // All three start as copies of the first wolf with score +inf.
    explicit Leaders(std::span<const double> first)
        : alpha{std::vector<double>(first.begin(), first.end())}, beta{alpha}, delta{alpha} {}

    // Strict rules, wolf by wolf: a fitness equal to the alpha or beta score
    // never enters a lower rank. Demoted leaders move down by swapping
    // storage; only the newcomer is copied.
    void update(std::span<const Individual> pack) {
      for (const Individual& wolf : pack) {
        const double f = wolf.fitness;
        if (f < alpha.score) {
          std::swap(delta, beta);
          std::swap(beta, alpha);  // beta = old alpha, alpha = old delta's storage
          alpha.take(wolf.variables, f);
        } else if (f > alpha.score && f < beta.score) {
          std::swap(delta, beta);
          beta.take(wolf.variables, f);
        } else if (f > beta.score && f < delta.score) {
          delta.take(wolf.variables, f);
        }
      }
    }
  };

  // a = 2 - (t / T) * 2.
  static double exploration(std::size_t t, std::size_t max_iterations) {
    return 2.0 - (static_cast<double>(t) / static_cast<double>(max_iterations)) * 2.0;
  }

  // X_L for one leader value, draws r1 then r2.
  static double towards(double leader, double x, double a, double r1, double r2) {
    const double A = (r1 * (2.0 * a)) - a;
    const double C = r2 + r2;
    const double D = std::abs(C * leader - x);
    return leader - A * D;
  }

  // The new position of one wolf, dimension by dimension with six unit draws
  // each (alpha pair, beta pair, delta pair), clamped; then evaluated. Each
  // dimension reads only its own old value, so the move is done in place.
  template <Problem P>
  static void move(const P& problem, Individual& wolf, const Leaders& leaders, double a, Stream& stream,
                   std::span<const double> lower, std::span<const double> upper) {
    for (std::size_t d = 0; d < wolf.variables.size(); ++d) {
      const double x = wolf.variables[d];
      double r[6];
      for (double& u : r) u = unit_draw(stream);
      const double x1 = towards(leaders.alpha.variables[d], x, a, r[0], r[1]);
      const double x2 = towards(leaders.beta.variables[d], x, a, r[2], r[3]);
      const double x3 = towards(leaders.delta.variables[d], x, a, r[4], r[5]);
      wolf.variables[d] = clamp_to(((x1 + x2) + x3) / 3.0, lower[d], upper[d]);
    }
    wolf.fitness = evaluate(problem, wolf.variables);
  }

  template <Problem P>
  std::expected<OptimizationResult, SolverError> solve(const P& problem) const {
    auto start = start_solve(needs(), *this, problem);
    if (!start) return std::unexpected(std::move(start.error()));
    const Bounds& bounds = start->bounds;
    Stream& stream = start->rng;
    auto& pack = start->population;
    Leaders leaders(pack.front().variables);

    OptimizationResult result;
    result.history.reserve(max_iterations);
    for (std::size_t t = 0; t < max_iterations; ++t) {
      leaders.update(pack);
      result.history.push_back(leaders.alpha.score);
      const double a = exploration(t, max_iterations);
      for (Individual& wolf : pack) move(problem, wolf, leaders, a, stream, bounds.lower, bounds.upper);
    }
    if (max_iterations == 0) leaders.update(pack);
    result.best_variables = std::move(leaders.alpha.variables);
    result.best_fitness = leaders.alpha.score;
    return result;
  }
};

}  // namespace tavrisk::optimization

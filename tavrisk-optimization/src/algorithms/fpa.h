// Flower pollination: every flower is pollinated once per iteration, globally
// (a Lévy step along its difference from the best copy, with probability p)
// or locally (a random share of the difference of two distinct flowers), and
// keeps the result only when strictly better; the best copy follows at once.
//
// One flower has no partner for the local step: the configuration check
// refuses population_size 1 unless p >= 1, and a solve that still reaches the
// local step with one flower leaves the flower as it is.
//
// Ownership: a solve owns its stream, bounds, flowers and best copy and runs
// on the caller's thread; the problem is borrowed read-only. No lock is taken.
#pragma once

#include <algorithm>
#include <cstddef>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/algorithms/cuckoo.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace tavrisk::optimization {

struct FPASolver : SolverConfig {
  double p = 0.8;  // chance of global pollination

  // The local step draws two distinct flowers whenever it can be taken.
  SolverNeeds needs() const { return {.name = "FPA", .distinct_partner = !(p >= 1.0)}; }

  static std::vector<double> levy_flight(Stream& solver, std::size_t n) { return CuckooSolver::levy_flight(solver, n); }

  template <Problem P>
  std::expected<OptimizationResult, SolverError> solve(const P& problem) const {
    const Bounds bounds = problem.bounds();
    if (auto refused = refuse_request(needs(), *this, problem.dim(), bounds)) {
      return std::unexpected(std::move(*refused));
    }
    auto rng = solver_rng(seed);
    if (!rng) return std::unexpected(rng.error());
    const std::span<const double> lower = bounds.lower;
    const std::span<const double> upper = bounds.upper;
    const std::size_t n = population_size;
    const std::size_t dim = lower.size();
    auto flowers = init_population(*rng, problem, lower, upper, n);
    BestCopy best = BestCopy::of(flowers);

    std::vector<double> history;
    history.reserve(max_iterations);
    std::vector<double> step(dim);
    std::vector<double> c(dim);
    for (std::size_t t = 0; t < max_iterations; ++t) {
      history.push_back(best.fitness);
      for (std::size_t i = 0; i < n; ++i) {
        const std::vector<double>& x = flowers[i].variables;
        if (unit_draw(*rng) < p) {
          optimization::levy_flight(*rng, step);
          const std::vector<double>& g = best.variables;
          for (std::size_t k = 0; k < dim; ++k) {
            c[k] = clamp_to(((x[k] - g[k]) * step[k]) + x[k], lower[k], upper[k]);
          }
        } else {
          if (n < 2) continue;
          std::size_t a = 0;
          std::size_t b = 0;
          do {
            a = index_draw(*rng, n);
            b = index_draw(*rng, n);
          } while (a == b);
          const double eps = unit_draw(*rng);
          const std::vector<double>& xa = flowers[a].variables;
          const std::vector<double>& xb = flowers[b].variables;
          for (std::size_t k = 0; k < dim; ++k) {
            c[k] = clamp_to((eps * (xa[k] - xb[k])) + x[k], lower[k], upper[k]);
          }
        }
        const double fc = evaluate(problem, c);
        if (improves(fc, flowers[i].fitness)) {
          std::copy(c.begin(), c.end(), flowers[i].variables.begin());
          flowers[i].fitness = fc;
          best.offer(c, fc);
        }
      }
    }
    return std::move(best).into_result(std::move(history));
  }
};

}  // namespace tavrisk::optimization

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
    const std::size_t n = population_size;
    return run_best_copy_loop(needs(), *this, problem, [&](const BestCopyState& s, std::size_t) {
      auto& flowers = s.population;
      std::vector<double>& c = s.candidate;
      const std::size_t dim = c.size();
      for (std::size_t i = 0; i < n; ++i) {
        const std::vector<double>& x = flowers[i].variables;
        if (unit_draw(s.rng) < p) {
          optimization::levy_flight(s.rng, s.step);
          const std::vector<double>& g = s.best.variables;
          for (std::size_t k = 0; k < dim; ++k) {
            c[k] = clamp_to(((x[k] - g[k]) * s.step[k]) + x[k], s.lower[k], s.upper[k]);
          }
        } else {
          if (n < 2) continue;
          std::size_t a = 0;
          std::size_t b = 0;
          do {
            a = index_draw(s.rng, n);
            b = index_draw(s.rng, n);
          } while (a == b);
          const double eps = unit_draw(s.rng);
          const std::vector<double>& xa = flowers[a].variables;
          const std::vector<double>& xb = flowers[b].variables;
          for (std::size_t k = 0; k < dim; ++k) {
            c[k] = clamp_to((eps * (xa[k] - xb[k])) + x[k], s.lower[k], s.upper[k]);
          }
        }
        const double fc = evaluate(problem, c);
        if (improves(fc, flowers[i].fitness)) {
          std::copy(c.begin(), c.end(), flowers[i].variables.begin());
          flowers[i].fitness = fc;
          s.best.offer(c, fc);
        }
      }
    });
  }
};

}  // namespace tavrisk::optimization

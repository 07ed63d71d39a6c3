// Cuckoo search: every nest lays one egg, a copy of itself moved by a Lévy
// step scaled to each variable's range, which replaces a randomly chosen nest
// when strictly better; then the nests are ranked (stable, NaN last) and the
// worst share J = trunc(population_size * pa), at most population_size, is
// rebuilt unconditionally by a random walk along the difference of two nests.
// A best copy is held apart from the nests, so abandoning its nest loses
// nothing.
//
// levy_flight is the Lévy step (Mantegna, beta 1.5) that flower pollination
// shares. Each call keys a stream of its own from the solver stream, so every
// step of a solve differs and none asks the operating system for entropy.
//
// Ownership: a solve owns its stream, bounds, nests and best copy and runs on
// the caller's thread; the problem is borrowed read-only. No lock is taken.
#pragma once

#include <algorithm>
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

inline constexpr double kLevySigma = 0.7276323239855625;
inline constexpr double kLevyInverseBeta = 0.6666666666666666;

// One Lévy step per component of `out`: z1 then z2 standard normal from a
// stream keyed by one draw of the solver stream, step = sigma*z1 / |z2|^(1/beta).
// A zero z2 gives an infinite component, which the caller's clamp puts on a
// bound.
inline void levy_flight(Stream& solver, std::span<double> out) {
  Stream stream = operator_rng(solver);
  for (double& step : out) {
    const double z1 = standard_normal(stream);
    const double z2 = standard_normal(stream);
    step = (kLevySigma * z1) / std::pow(std::abs(z2), kLevyInverseBeta);
  }
}

struct CuckooSolver : SolverConfig {
  double pa = 0.25;  // share of the nests rebuilt every generation

  SolverNeeds needs() const { return {.name = "Cuckoo"}; }

  // trunc(population_size * pa); 0 for a negative or NaN share, never more
  // than the nests there are.
  std::size_t abandon_count() const {
    const double share = static_cast<double>(population_size) * pa;
    if (!(share > 0.0)) return 0;
    if (share >= static_cast<double>(population_size)) return population_size;
    return static_cast<std::size_t>(share);
  }

  static std::vector<double> levy_flight(Stream& solver, std::size_t n) {
    std::vector<double> step(n);
    optimization::levy_flight(solver, step);
    return step;
  }

  template <Problem P>
  std::expected<OptimizationResult, SolverError> solve(const P& problem) const {
    const std::size_t n = population_size;
    const std::size_t abandoned = abandon_count();
    return run_best_copy_loop(needs(), *this, problem, [&](const BestCopyState& s, std::size_t) {
      auto& nests = s.population;
      std::vector<double>& c = s.candidate;
      const std::size_t dim = c.size();
      for (std::size_t i = 0; i < n; ++i) {
        optimization::levy_flight(s.rng, s.step);
        const std::vector<double>& x = nests[i].variables;
        for (std::size_t k = 0; k < dim; ++k) {
          c[k] = clamp_to(((s.step[k] * 0.01) * (s.upper[k] - s.lower[k])) + x[k], s.lower[k], s.upper[k]);
        }
        const double fc = evaluate(problem, c);
        const std::size_t j = index_draw(s.rng, n);
        if (improves(fc, nests[j].fitness)) {
          std::copy(c.begin(), c.end(), nests[j].variables.begin());
          nests[j].fitness = fc;
          s.best.offer(c, fc);
        }
      }
      stable_sort_by_fitness(nests);
      for (std::size_t m = n - abandoned; m < n; ++m) {
        const std::size_t r1 = index_draw(s.rng, n);
        const std::size_t r2 = index_draw(s.rng, n);
        const std::vector<double>& a = nests[r1].variables;
        const std::vector<double>& b = nests[r2].variables;
        const std::vector<double>& x = nests[m].variables;
        for (std::size_t k = 0; k < dim; ++k) {
          const double u = unit_draw(s.rng);
          c[k] = clamp_to((u * (a[k] - b[k])) + x[k], s.lower[k], s.upper[k]);
        }
        const double fc = evaluate(problem, c);
        std::copy(c.begin(), c.end(), nests[m].variables.begin());
        nests[m].fitness = fc;
        s.best.offer(c, fc);
      }
    });
  }
};

}  // namespace tavrisk::optimization

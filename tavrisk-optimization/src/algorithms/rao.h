// Rao-1, Rao-2 and Rao-3: parameter-free moves along the difference between
// the population's best and worst candidates, on Jaya's loop (jaya.h). Rao-2
// and Rao-3 also compare the candidate with a partner: a fresh random point of
// the box, built and evaluated inside the candidate's own task.
//
// Ownership: as Jaya; each task also owns its partner point.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/algorithms/jaya.h"

namespace tavrisk::optimization {

enum class RaoVariant : std::uint8_t { Rao1 = 0, Rao2 = 1, Rao3 = 2 };

struct RaoSolver : SolverConfig {
  RaoVariant variant = RaoVariant::Rao1;

  SolverNeeds needs() const {
    switch (variant) {
      case RaoVariant::Rao2: return {.name = "Rao2"};
      case RaoVariant::Rao3: return {.name = "Rao3"};
      default: return {.name = "Rao1"};
    }
  }

  static std::pair<std::size_t, std::size_t> find_best_worst(std::span<const Individual> population) {
    return best_and_worst_index(population);
  }

  // r1 and r2 are drawn for every variant, so the three variants see the same
  // r1, r2 in the task of one iteration and index. Rao-2 and Rao-3 then draw
  // the partner p; d = x - p when the candidate is strictly better than p,
  // else p - x (also on a tie or a NaN).
  template <Problem P>
  static Individual move(RaoVariant variant, const P& problem, Individual&& x, Stream& stream,
                         const BestWorstInputs& in) {
    const double r1 = unit_draw(stream);
    const double r2 = unit_draw(stream);
    if (variant == RaoVariant::Rao1) {
      return greedy_move(problem, std::move(x), in.lower, in.upper,
                         [&](std::size_t j, double xj) { return r1 * (in.best[j] - in.worst[j]) + xj; });
    }
    const std::vector<double> partner = random_point(stream, in.lower, in.upper);
    const bool candidate_better = evaluate(problem, partner) > x.fitness;
    const bool absolute_worst = variant == RaoVariant::Rao3;
    return greedy_move(problem, std::move(x), in.lower, in.upper, [&](std::size_t j, double xj) {
      const double d = candidate_better ? xj - partner[j] : partner[j] - xj;
      const double w = absolute_worst ? std::abs(in.worst[j]) : in.worst[j];
      const double step = r2 * d + r1 * (in.best[j] - w);
      return step + xj;
    });
  }

  template <Problem P>
  std::expected<OptimizationResult, SolverError> solve(const P& problem) const {
    const RaoVariant v = variant;
    return run_best_worst_loop(*this, needs(), kRaoProgress, problem,
                               [v](const P& p, Individual&& x, Stream& s, const BestWorstInputs& in) {
                                 return move(v, p, std::move(x), s, in);
                               });
  }
};

}  // namespace tavrisk::optimization

// Fitness, the "better" relation and the float order that every sort uses.
//
// Fitness of a single-objective candidate: the objective, computed first, plus
// the penalty. "Better" is strictly smaller, so greedy acceptance (Jaya, Rao,
// TLBO and others) keeps the incumbent on a tie and whenever a NaN is
// involved. Sorting by float keys must never meet NaN's non-order: every sort
// by fitness or objective value uses nan_last_less, a total order in which
// NaN comes after every number (all NaNs equivalent, -0.0 equivalent to 0.0).
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "tavrisk-optimization/src/common/individual.h"
#include "tavrisk-optimization/src/common/problem.h"

namespace tavrisk::optimization {

template <Problem P>
inline double evaluate(const P& problem, std::span<const double> x) {
  double f = problem.objective(x);
  f += problem.penalty(x);
  return f;
}

template <MultiObjectiveProblem P>
inline std::vector<double> evaluate_objectives(const P& problem, std::span<const double> x) {
  return problem.objectives(x);
}

// True when a challenger of fitness `challenger` replaces an incumbent of
// fitness `incumbent`: strictly smaller only (false on ties and NaN).
inline bool improves(double challenger, double incumbent) { return challenger < incumbent; }

// Strict weak order on doubles with NaN after every number.
inline bool nan_last_less(double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; }

// Ascending fitness, stable (equal fitness keeps population order), NaN last.
inline void stable_sort_by_fitness(std::vector<Individual>& population) {
  std::stable_sort(population.begin(), population.end(),
                   [](const Individual& a, const Individual& b) { return nan_last_less(a.fitness, b.fitness); });
}

}  // namespace tavrisk::optimization

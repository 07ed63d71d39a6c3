// What the solver test tables share: a recording problem, a solver built from
// a configuration head plus its own settings, and the checks every
// single-objective result passes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "tavrisk-optimization/src/common/solver.h"
#include "tests/optimization/test_problems.h"

namespace tavrisk::optimization::testing {

// Sphere (or a constant objective) that records every evaluated point and its
// value; the first `nan_first` evaluations give NaN. For solves whose
// evaluations all run on the test's thread.
struct Recorded {
  std::size_t n = 4;
  double lo = -100.0;
  double hi = 100.0;
  bool constant = false;
  std::size_t nan_first = 0;
  mutable std::vector<std::vector<double>> points;
  mutable std::vector<double> values;
  double objective(std::span<const double> x) const {
    double s = 0.0;
    if (!constant) {
      for (double v : x) s += v * v;
    }
    if (points.size() < nan_first) s = std::numeric_limits<double>::quiet_NaN();
    points.emplace_back(x.begin(), x.end());
    values.push_back(s);
    return s;
  }
  double penalty(std::span<const double>) const { return 0.0; }
  std::size_t dim() const { return n; }
  Bounds bounds() const { return {std::vector<double>(n, lo), std::vector<double>(n, hi)}; }
};

using Solve = std::function<std::expected<OptimizationResult, SolverError>(const SolverConfig&)>;

// Solver S with the given head and settings, on a six-variable sphere.
template <class S>
Solve solver_of(std::function<void(S&)> set = {}) {
  return [set](const SolverConfig& head) {
    S s;
    static_cast<SolverConfig&>(s) = head;
    if (set) set(s);
    return s.solve(Sphere{.n = 6});
  };
}

struct SolverCase {
  std::string name;
  Solve solve;
};

inline void expect_same(const OptimizationResult& a, const OptimizationResult& b, const std::string& what) {
  EXPECT_EQ(a.history, b.history) << what;
  EXPECT_EQ(a.best_variables, b.best_variables) << what;
  EXPECT_EQ(a.best_fitness, b.best_fitness) << what;
}

// A seeded solve of the six-variable sphere: one history entry per iteration,
// never increasing, an improvement over the start, the recorded fitness of
// the returned point, and the point inside the box.
inline void expect_sound_result(const SolverCase& c, std::size_t iterations) {
  const Sphere problem{.n = 6};
  const Bounds b = problem.bounds();
  auto r = c.solve(SolverConfig{.seed = 7, .population_size = 12, .max_iterations = iterations});
  ASSERT_TRUE(r.has_value()) << c.name;
  ASSERT_EQ(r->history.size(), iterations) << c.name;
  for (std::size_t t = 1; t < r->history.size(); ++t) EXPECT_LE(r->history[t], r->history[t - 1]) << c.name;
  EXPECT_LE(r->best_fitness, r->history.back()) << c.name;
  EXPECT_LT(r->best_fitness, r->history.front()) << c.name << ": the run improved nothing";
  EXPECT_EQ(r->best_fitness, problem.objective(r->best_variables)) << c.name;
  ASSERT_EQ(r->best_variables.size(), 6u) << c.name;
  for (std::size_t j = 0; j < 6; ++j) {
    EXPECT_GE(r->best_variables[j], b.lower[j]) << c.name;
    EXPECT_LE(r->best_variables[j], b.upper[j]) << c.name;
  }
}

// Two unseeded solves of one request differ.
inline void expect_unseeded_runs_differ(const SolverCase& c, std::size_t population_size, std::size_t iterations) {
  const SolverConfig head{.population_size = population_size, .max_iterations = iterations};
  auto a = c.solve(head);
  auto b = c.solve(head);
  ASSERT_TRUE(a && b) << c.name;
  EXPECT_NE(a->best_variables, b->best_variables) << c.name;
}

// The initial population of nine that seed 5 draws on the six-variable sphere.
inline std::vector<Individual> initial_population_of_seed_5() {
  const Sphere problem{.n = 6};
  const Bounds b = problem.bounds();
  Stream rng = solver_rng(std::uint64_t{5});
  return init_population(rng, problem, b.lower, b.upper, 9);
}

// No iterations (seed 5, population 9): an empty history and `want`.
inline void expect_no_iteration_result(const SolverCase& c, const Individual& want) {
  auto r = c.solve(SolverConfig{.seed = 5, .population_size = 9, .max_iterations = 0});
  ASSERT_TRUE(r.has_value()) << c.name;
  EXPECT_TRUE(r->history.empty()) << c.name;
  EXPECT_EQ(r->best_variables, want.variables) << c.name;
  EXPECT_EQ(r->best_fitness, want.fitness) << c.name;
}

}  // namespace tavrisk::optimization::testing

// GraphOptimizationProblem: the problem that CALL algo.or.solve poses over
// the nodes of one label. Variable i is the value that the i-th node of the
// run's node list receives; every variable shares the bounds [lower, upper].
//
// Single objective (fewer than two cost properties): the cost-weighted sum
// of the variables, plus the penalties for a weighted sum above the budget,
// (S - budget)^2, and for a plain sum below min_total, 100 (min_total - T)^2.
// Several objectives (two or more cost properties): one weighted sum per cost
// property; the penalties play no part.
//
// A plain value, built once per run from costs read before solving; the
// solvers only read it, from several threads at once, so every member
// function is const and touches nothing but a per-thread count of its
// evaluations (for the deadline).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tavrisk-optimization/src/common/problem.h"

namespace tavrisk::executor {

// Thrown by an evaluation once the statement's deadline has passed, and
// caught around the solve call: the solvers know nothing of deadlines, and
// every candidate they try passes through an evaluation.
struct SolveTimedOut {};

struct GraphOptimizationProblem {
  std::optional<double> budget;
  std::optional<double> min_total;
  // One cost per node, filled when there are fewer than two cost properties.
  std::vector<double> costs;
  // One list per cost property, each with one cost per node, filled when
  // there are two or more.
  std::vector<std::vector<double>> cost_vectors;
  std::size_t dimension = 0;
  double lower = 0.0;
  double upper = 100.0;
  // The statement's deadline, if it has one.
  std::optional<std::chrono::steady_clock::time_point> deadline;

  std::size_t dim() const { return dimension; }

  optimization::Bounds bounds() const {
    return {std::vector<double>(dimension, lower), std::vector<double>(dimension, upper)};
  }

  // Σ costs[i] x[i], from 0.0 in index order: the solvers' inner loop.
  double objective(std::span<const double> x) const {
    check_time();
    return weighted_sum(costs, x);
  }

  double penalty(std::span<const double> x) const {
    double p = 0.0;
    if (budget) {
      const double s = weighted_sum(costs, x);
      if (s > *budget) p += (s - *budget) * (s - *budget);
    }
    if (min_total) {
      double t = 0.0;
      for (std::size_t i = 0; i < std::min(dimension, x.size()); ++i) t += x[i];
      if (t < *min_total) p += 100.0 * (*min_total - t) * (*min_total - t);
    }
    return p;
  }

  std::vector<double> objectives(std::span<const double> x) const {
    check_time();
    std::vector<double> out;
    out.reserve(cost_vectors.size());
    for (const std::vector<double>& c : cost_vectors) out.push_back(weighted_sum(c, x));
    return out;
  }

 private:
  // The clock is read once per 1,024 evaluations on each thread.
  void check_time() const {
    if (!deadline) return;
    thread_local std::uint32_t evaluations = 0;
    if (++evaluations % 1024 != 0) return;
    if (std::chrono::steady_clock::now() > *deadline) throw SolveTimedOut{};
  }

  // Bounded by both lengths, so a candidate of another length reads nothing
  // past either.
  double weighted_sum(const std::vector<double>& c, std::span<const double> x) const {
    const std::size_t n = std::min({dimension, c.size(), x.size()});
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += c[i] * x[i];
    return s;
  }
};

static_assert(optimization::Problem<GraphOptimizationProblem>);
static_assert(optimization::MultiObjectiveProblem<GraphOptimizationProblem>);

}  // namespace tavrisk::executor

// Small problems for the solver tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

#include "tavrisk-optimization/src/common/problem.h"

namespace tavrisk::optimization::testing {

// Sum of squares on [lo, hi]^dim, with an optional penalty for a sum below
// min_total (as the graph problem's minimum total).
struct Sphere {
  std::size_t n = 3;
  double lo = -5.12;
  double hi = 5.12;
  double min_total = -1e300;
  double objective(std::span<const double> x) const {
    double s = 0.0;
    for (double v : x) s += v * v;
    return s;
  }
  double penalty(std::span<const double> x) const {
    double t = 0.0;
    for (double v : x) t += v;
    return t < min_total ? (min_total - t) * (min_total - t) * 100.0 : 0.0;
  }
  std::size_t dim() const { return n; }
  Bounds bounds() const { return {std::vector<double>(n, lo), std::vector<double>(n, hi)}; }
};

// Two objectives (x0 and 1 - x0 scaled), or none when `count` is 0.
struct TwoObjectives {
  std::size_t n = 2;
  std::size_t count = 2;
  std::vector<double> objectives(std::span<const double> x) const {
    if (count == 0) return {};
    return {x[0], 1.0 - x[0] + x[1] * x[1]};
  }
  std::size_t dim() const { return n; }
  Bounds bounds() const { return {std::vector<double>(n, 0.0), std::vector<double>(n, 1.0)}; }
};

// ZDT2 on [0, 1]^n: f1 = x0, f2 = g (1 - (x0 / g)^2) with
// g = 1 + 9 (x1 + ... + x_{n-1}) / (n - 1). Its front (g = 1) is concave, and
// x0 = 0 gives the corner (0, g) that dominates every point with f2 >= g.
struct Zdt2 {
  std::size_t n = 10;
  std::vector<double> objectives(std::span<const double> x) const {
    double sum = 0.0;
    for (std::size_t j = 1; j < x.size(); ++j) sum += x[j];
    const double g = 1.0 + 9.0 * sum / static_cast<double>(x.size() - 1);
    const double q = x[0] / g;
    return {x[0], g * (1.0 - q * q)};
  }
  std::size_t dim() const { return n; }
  Bounds bounds() const { return {std::vector<double>(n, 0.0), std::vector<double>(n, 1.0)}; }
};

}  // namespace tavrisk::optimization::testing

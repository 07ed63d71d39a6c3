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

}  // namespace tavrisk::optimization::testing

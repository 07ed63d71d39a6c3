// The benchmark problems of the solver comparison, each counting its
// evaluations (objective calls; the tasks of a parallel solver call it from
// several threads, so the count is atomic).
//
//   sphere     sum of x^2 on [-5.12, 5.12]^d, optimum 0 at the origin.
//   rastrigin  10 d + sum(x^2 - 10 cos(2 pi x)) on the same box, optimum 0.
//   zdt1       two objectives on [0, 1]^d: f1 = x1, g = 1 + 9/(d-1) sum x2..xd,
//              f2 = g (1 - sqrt(f1 / g)); the true front (g = 1) scores a
//              hypervolume of 0.8767 against the reference point (1.1, 1.1).
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/common/problem.h"

namespace tavrisk::bench {

using optimization::Bounds;

class BoxProblem {
 public:
  enum class Kind { Sphere, Rastrigin };

  BoxProblem(Kind kind, std::size_t dim) : kind_(kind), dim_(dim) {}

  std::string_view name() const { return kind_ == Kind::Sphere ? "sphere" : "rastrigin"; }

  double objective(std::span<const double> x) const {
    evaluations_.fetch_add(1, std::memory_order_relaxed);
    double s = 0.0;
    if (kind_ == Kind::Sphere) {
      for (double v : x) s += v * v;
      return s;
    }
    for (double v : x) s += v * v - 10.0 * std::cos(2.0 * std::numbers::pi * v);
    return 10.0 * static_cast<double>(x.size()) + s;
  }
  double penalty(std::span<const double>) const { return 0.0; }
  std::size_t dim() const { return dim_; }
  Bounds bounds() const { return {std::vector<double>(dim_, -5.12), std::vector<double>(dim_, 5.12)}; }

  std::uint64_t evaluations() const { return evaluations_.load(); }

 private:
  Kind kind_;
  std::size_t dim_;
  mutable std::atomic<std::uint64_t> evaluations_{0};
};

class Zdt1 {
 public:
  explicit Zdt1(std::size_t dim) : dim_(dim) {}

  std::string_view name() const { return "zdt1"; }

  std::vector<double> objectives(std::span<const double> x) const {
    evaluations_.fetch_add(1, std::memory_order_relaxed);
    const double f1 = x[0];
    double tail = 0.0;
    for (std::size_t i = 1; i < x.size(); ++i) tail += x[i];
    const double g = 1.0 + 9.0 * tail / static_cast<double>(x.size() - 1);
    return {f1, g * (1.0 - std::sqrt(f1 / g))};
  }
  std::size_t dim() const { return dim_; }
  Bounds bounds() const { return {std::vector<double>(dim_, 0.0), std::vector<double>(dim_, 1.0)}; }

  std::uint64_t evaluations() const { return evaluations_.load(); }

 private:
  std::size_t dim_;
  mutable std::atomic<std::uint64_t> evaluations_{0};
};

inline constexpr double kZdt1Reference = 1.1;

// Hypervolume of a set of two-objective points (minimised) against the
// reference point (ref, ref); points that do not dominate it count nothing.
inline double hypervolume_2d(std::vector<std::pair<double, double>> points, double ref = kZdt1Reference) {
  std::erase_if(points, [&](const auto& p) {
    return !(p.first < ref && p.second < ref) || std::isnan(p.first) || std::isnan(p.second);
  });
  std::sort(points.begin(), points.end());
  double volume = 0.0;
  // Sweeping in f1 order, everything above the lowest f2 seen so far is
  // already covered from this f1 on, so a point adds (ref - f1) * (ceiling - f2).
  double ceiling = ref;
  for (const auto& [f1, f2] : points) {
    if (f2 >= ceiling) continue;  // dominated by an earlier point
    volume += (ref - f1) * (ceiling - f2);
    ceiling = f2;
  }
  return volume;
}

}  // namespace tavrisk::bench

// The problem interfaces that every solver works through, as compile-time
// concepts: a solver is a template over its problem type, so a problem whose
// objective is defined inline (the graph problem's dot product) is inlined
// into the solver's inner loop instead of being called through a vtable.
//
// A candidate vector is a span of dim() doubles. Problems are read-only during
// a solve and are read from several threads at once by the parallel solvers,
// so their const members must be safe to call concurrently.
#pragma once

#include <concepts>
#include <cstddef>
#include <span>
#include <vector>

namespace tavrisk::optimization {

// Per-variable bounds: lower[j] and upper[j] for j below dim().
struct Bounds {
  std::vector<double> lower;
  std::vector<double> upper;
};

// Single objective: fitness = objective(x) + penalty(x), lower is better;
// penalty is 0 for a candidate that breaks no constraint.
template <class P>
concept Problem = requires(const P& p, std::span<const double> x) {
  { p.objective(x) } -> std::convertible_to<double>;
  { p.penalty(x) } -> std::convertible_to<double>;
  { p.dim() } -> std::convertible_to<std::size_t>;
  { p.bounds() } -> std::convertible_to<Bounds>;
};

// Several objectives, each lower-is-better; the same number of values for
// every candidate. A multi-objective solve never reads a penalty.
template <class P>
concept MultiObjectiveProblem = requires(const P& p, std::span<const double> x) {
  { p.objectives(x) } -> std::convertible_to<std::vector<double>>;
  { p.dim() } -> std::convertible_to<std::size_t>;
  { p.bounds() } -> std::convertible_to<Bounds>;
};

}  // namespace tavrisk::optimization

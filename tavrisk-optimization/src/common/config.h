// The head of every solver configuration, and the one check that refuses a
// request a solver cannot run.
//
// A solver is a configuration record derived from SolverConfig (seed,
// population_size, max_iterations, then its own fields) with
//   SolverNeeds needs() const;      what check_config must ensure for it
//   solve(const P& problem) const;  returns std::expected<OptimizationResult
//                                   or MultiObjectiveResult, SolverError>
//
// check_config(config, problem) returns nothing when the request can run, or
// the text of the first reason it cannot, in this order:
//   "population_size must be at least 1, got 0"            (not for solvers that
//                                                           keep one candidate)
//   "population_size must be at least 2 for TLBO, got 1"   (solvers that draw a
//                                                           partner other than the
//                                                           candidate itself)
//   "max_iterations must be between 0 and 1000000, got N"  (the history)
//   "the problem has no variables"
//   "the problem must give one lower and one upper bound per variable"
//   "min must be below max, both finite"
//   "max - min must be finite"
//   "population_size times the number of variables must be at most 100000000,
//    got N"                                                (the population)
//   "NSGA2 needs at least one objective, got 0"            (multi-objective)
// The optimization procedure puts "algo.or.solve: " before the text and
// refuses the query; nothing is solved or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavrisk-optimization/src/common/problem.h"

namespace tavrisk::optimization {

struct SolverConfig {
  std::optional<std::uint64_t> seed;  // absent: streams keyed from operating-system entropy
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;
};

// What a solver asks of its request beyond the shared preconditions.
struct SolverNeeds {
  std::string_view name;          // as the refusal texts name the solver, e.g. "TLBO"
  bool reads_population = true;   // false for a solver that keeps one candidate (SA)
  bool distinct_partner = false;  // draws a partner other than the candidate itself
  bool multi_objective = false;   // needs at least one objective
};

inline constexpr std::size_t kMaxIterationsLimit = 1'000'000;
inline constexpr std::uint64_t kMaxPopulationCells = 100'000'000;  // 800 MB of variables

template <class C>
concept SolverConfiguration = std::derived_from<C, SolverConfig> && requires(const C& c) {
  { c.needs() } -> std::convertible_to<SolverNeeds>;
};

// The pieces of check_request, in its order, for a caller that holds the
// counts as signed numbers (a negative count is refused with its own value)
// or one pair of bounds for every variable.
std::optional<std::string> check_counts(const SolverNeeds& needs, std::int64_t population_size,
                                        std::int64_t max_iterations);
std::optional<std::string> check_bound_pair(double lower, double upper);
std::optional<std::string> check_population_cells(const SolverNeeds& needs, std::size_t population_size,
                                                  std::size_t dim);

// The checks of the configuration head and of the problem's shape, before any
// objective is evaluated.
std::optional<std::string> check_request(const SolverNeeds& needs, const SolverConfig& head, std::size_t dim,
                                         std::span<const double> lower, std::span<const double> upper);

// The multi-objective check on the number of objectives of one evaluation.
std::optional<std::string> check_objective_count(const SolverNeeds& needs, std::size_t objectives);

template <SolverConfiguration C, class P>
std::optional<std::string> check_config(const C& config, const P& problem) {
  const SolverNeeds needs = config.needs();
  const Bounds bounds = problem.bounds();
  if (auto refused = check_request(needs, config, problem.dim(), bounds.lower, bounds.upper)) return refused;
  if constexpr (MultiObjectiveProblem<P>) {
    if (needs.multi_objective) return check_objective_count(needs, problem.objectives(bounds.lower).size());
  }
  return std::nullopt;
}

}  // namespace tavrisk::optimization

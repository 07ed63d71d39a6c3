/*
 * Checks solver requests and returns the text of the first reason for refusal, or nullopt when
 * none is found. check_request chains the count, shape, bound and size checks, stopping at the
 * first refusal; the smaller functions offer single steps to callers holding only part of a
 * request. Nothing here keeps state or evaluates an objective.
 */
#include "tavrisk-optimization/src/common/config.h"

#include <cmath>
#include <type_traits>

namespace tavrisk::optimization {

namespace {

// The count checks over the unsigned head and over signed counts alike, so a
// negative count is reported as written rather than as a huge unsigned one.
template <class Count>
std::optional<std::string> count_refusal(const SolverNeeds& needs, Count population_size, Count max_iterations) {
  // A solver that keeps one candidate passes with any population_size, even 0, and
  // distinct_partner is then not consulted.
  if (needs.reads_population) {
    if (population_size < 1) return "population_size must be at least 1, got " + std::to_string(population_size);
    if (needs.distinct_partner && population_size < 2) {
      return "population_size must be at least 2 for " + std::string(needs.name) + ", got " +
             std::to_string(population_size);
    }
  }
  bool negative = false;
  if constexpr (std::is_signed_v<Count>) negative = max_iterations < 0;
  // Zero iterations pass, 1000000 is the last accepted value and 1000001 is refused.
  if (negative || static_cast<std::uint64_t>(max_iterations) > kMaxIterationsLimit) {
    return "max_iterations must be between 0 and " + std::to_string(kMaxIterationsLimit) + ", got " +
           std::to_string(max_iterations);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_counts(const SolverNeeds& needs, std::int64_t population_size,
                                        std::int64_t max_iterations) {
  return count_refusal(needs, population_size, max_iterations);
}

std::optional<std::string> check_bound_pair(double lower, double upper) {
  if (!std::isfinite(lower) || !std::isfinite(upper) || !(lower < upper)) return "min must be below max, both finite";
  // Finite bounds can still have an infinite range: -1e308 and 1e308 differ by 2e308, which
  // overflows a double.
  if (!std::isfinite(upper - lower)) return "max - min must be finite";
  return std::nullopt;
}

std::optional<std::string> check_population_cells(const SolverNeeds& needs, std::size_t population_size,
                                                  std::size_t dim) {
  if (!needs.reads_population) return std::nullopt;
  // In 64 bits, 2^32 candidates of 2^32 variables would wrap to 0 and pass the limit.
  const unsigned __int128 cells = static_cast<unsigned __int128>(population_size) * dim;
  if (cells <= kMaxPopulationCells) return std::nullopt;
  std::string got;
  // std::to_string takes no 128-bit integer, so digits are peeled off from the lowest and put in
  // front: 250 builds "0", "50", "250".
  for (unsigned __int128 v = cells; v != 0; v /= 10) got.insert(got.begin(), static_cast<char>('0' + v % 10));
  return "population_size times the number of variables must be at most " + std::to_string(kMaxPopulationCells) +
         ", got " + got;
}

std::optional<std::string> check_request(const SolverNeeds& needs, const SolverConfig& head, std::size_t dim,
                                         std::span<const double> lower, std::span<const double> upper) {
  if (auto refused = count_refusal(needs, head.population_size, head.max_iterations)) return refused;
  if (dim == 0) return "the problem has no variables";
  // Must precede the loop, which indexes both spans up to dim.
  if (lower.size() != dim || upper.size() != dim) {
    return "the problem must give one lower and one upper bound per variable";
  }
  for (std::size_t j = 0; j < dim; ++j) {
    if (auto refused = check_bound_pair(lower[j], upper[j])) return refused;
  }
  return check_population_cells(needs, head.population_size, dim);
}

std::optional<std::string> check_objective_count(const SolverNeeds& needs, std::size_t objectives) {
  if (objectives == 0) return std::string(needs.name) + " needs at least one objective, got 0";
  return std::nullopt;
}

}  // namespace tavrisk::optimization

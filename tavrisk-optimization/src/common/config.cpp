#include "tavrisk-optimization/src/common/config.h"

#include <cmath>

namespace tavrisk::optimization {

std::optional<std::string> check_request(const SolverNeeds& needs, const SolverConfig& head, std::size_t dim,
                                         std::span<const double> lower, std::span<const double> upper) {
  if (needs.reads_population) {
    if (head.population_size == 0) return "population_size must be at least 1, got 0";
    if (needs.distinct_partner && head.population_size < 2) {
      return "population_size must be at least 2 for " + std::string(needs.name) + ", got " +
             std::to_string(head.population_size);
    }
  }
  if (head.max_iterations > kMaxIterationsLimit) {
    return "max_iterations must be between 0 and " + std::to_string(kMaxIterationsLimit) + ", got " +
           std::to_string(head.max_iterations);
  }
  if (dim == 0) return "the problem has no variables";
  if (lower.size() != dim || upper.size() != dim) {
    return "the problem must give one lower and one upper bound per variable";
  }
  for (std::size_t j = 0; j < dim; ++j) {
    if (!std::isfinite(lower[j]) || !std::isfinite(upper[j]) || !(lower[j] < upper[j])) {
      return "min must be below max, both finite";
    }
    if (!std::isfinite(upper[j] - lower[j])) return "max - min must be finite";
  }
  if (needs.reads_population) {
    const unsigned __int128 cells = static_cast<unsigned __int128>(head.population_size) * dim;
    if (cells > kMaxPopulationCells) {
      std::string got;
      for (unsigned __int128 v = cells; v != 0; v /= 10) got.insert(got.begin(), static_cast<char>('0' + v % 10));
      return "population_size times the number of variables must be at most " + std::to_string(kMaxPopulationCells) +
             ", got " + got;
    }
  }
  return std::nullopt;
}

std::optional<std::string> check_objective_count(const SolverNeeds& needs, std::size_t objectives) {
  if (objectives == 0) return std::string(needs.name) + " needs at least one objective, got 0";
  return std::nullopt;
}

}  // namespace tavrisk::optimization

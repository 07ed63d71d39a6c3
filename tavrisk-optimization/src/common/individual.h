// The candidates that the solvers work on. Plain values, owned by the
// population (or, during a parallel update, by the task that was handed one).
#pragma once

#include <cstddef>
#include <vector>

namespace tavrisk::optimization {

// A single-objective candidate: fitness = objective + penalty of variables.
struct Individual {
  std::vector<double> variables;
  double fitness = 0.0;
};

// A multi-objective candidate. fitness holds exactly the problem's objectives
// (no penalty). The bookkeeping fields start at zero; the violation is stored
// as negative zero, which compares equal to zero.
struct MultiObjectiveIndividual {
  std::vector<double> variables;
  std::vector<double> fitness;
  double constraint_violation = -0.0;
  std::size_t rank = 0;  // front number, 0 = non-dominated
  double crowding_distance = 0.0;
};

}  // namespace tavrisk::optimization

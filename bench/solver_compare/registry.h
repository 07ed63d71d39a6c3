// The solvers that the comparison runs. Each solver issue adds its rows to
// registry.cpp: a name (as the optimization procedure spells it) and a call
// that builds the solver's configuration from the run's seed, population size
// and iteration count and solves the given problem.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "bench/solver_compare/problems.h"
#include "tavrisk-optimization/src/common/result.h"

namespace tavrisk::bench {

struct RunSpec {
  std::uint64_t seed = 1;
  std::size_t population_size = 50;
  std::size_t max_iterations = 100;
};

using SingleObjectiveRun = std::function<std::expected<optimization::OptimizationResult, optimization::SolverError>(
    const BoxProblem&, const RunSpec&)>;
using MultiObjectiveRun = std::function<std::expected<optimization::MultiObjectiveResult, optimization::SolverError>(
    const Zdt1&, const RunSpec&)>;

struct SingleObjectiveEntry {
  std::string name;
  SingleObjectiveRun run;
};

struct MultiObjectiveEntry {
  std::string name;
  MultiObjectiveRun run;
};

std::vector<SingleObjectiveEntry> single_objective_solvers();
std::vector<MultiObjectiveEntry> multi_objective_solvers();

}  // namespace tavrisk::bench

// How CALL algo.or.solve reaches the solver library.
//
// Two tables. The catalogue is fixed: every solver name the procedure knows,
// what the solver needs of its request (for the refusals checked before
// solving) and whether it optimises several objectives. The seam is the
// table from a solver name to its solve call; the built-in seam holds every
// solver of the library, each given the procedure's fixed parameters. A test
// can put its own seam in force on its thread (SolverSeamScope), for example
// one whose solver returns fixed variables; a catalogued name missing from
// the seam in force has no solver to run and the procedure says so.
//
// The tables are constants. The seam in force is per thread: the procedure
// solves on the query's own thread.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "query/executor/algorithm/optimization_problem.h"
#include "tavrisk-optimization/src/common/config.h"
#include "tavrisk-optimization/src/common/result.h"

namespace tavrisk::executor {

struct SolverSpec {
  std::string_view name;
  optimization::SolverNeeds needs;
  bool multi_objective = false;
};

// The solver a configured name runs with k cost properties, compared exactly:
// "MOTLBO"; then "NSGA2", or any name when k >= 2; then the single-objective
// solver of that name, Jaya for a name the catalogue does not hold.
const SolverSpec& choose_solver(std::string_view configured, std::size_t cost_properties);

using SingleObjectiveSolve = std::expected<optimization::OptimizationResult, optimization::SolverError> (*)(
    const optimization::SolverConfig& head, const GraphOptimizationProblem& problem);
using MultiObjectiveSolve = std::expected<optimization::MultiObjectiveResult, optimization::SolverError> (*)(
    const optimization::SolverConfig& head, const GraphOptimizationProblem& problem);

// One solver's solve call: `single` for a single-objective solver, `multi`
// for a multi-objective one.
struct SolverCall {
  std::string_view name;
  SingleObjectiveSolve single = nullptr;
  MultiObjectiveSolve multi = nullptr;
};

// Every solver of the library.
std::span<const SolverCall> builtin_solver_seam();

// The call for `name` in the seam in force on this thread, or nullptr.
const SolverCall* find_solver_call(std::string_view name);

// Puts `seam` in force on this thread until the scope ends.
class SolverSeamScope {
 public:
  explicit SolverSeamScope(std::span<const SolverCall> seam);
  ~SolverSeamScope();
  SolverSeamScope(const SolverSeamScope&) = delete;
  SolverSeamScope& operator=(const SolverSeamScope&) = delete;

 private:
  std::span<const SolverCall> previous_;
};

}  // namespace tavrisk::executor

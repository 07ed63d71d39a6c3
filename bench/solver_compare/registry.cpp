/*
 * Builds two tables of named solver callbacks, one for single-objective box problems and one for
 * Zdt1. Building a table solves nothing: the problem and the RunSpec arrive only when a caller
 * invokes an entry's run. The library solvers go through solve_with, which writes the spec's three
 * values into them, while the two random searches defined here read the spec themselves. Each call
 * starts from a newly built solver or a stream made from the seed, so entries carry no state from
 * one run to the next.
 */
#include "bench/solver_compare/registry.h"

#include "tavrisk-optimization/src/algorithms/abc.h"
#include "tavrisk-optimization/src/algorithms/bat.h"
#include "tavrisk-optimization/src/algorithms/cuckoo.h"
#include "tavrisk-optimization/src/algorithms/firefly.h"
#include "tavrisk-optimization/src/algorithms/fpa.h"
#include "tavrisk-optimization/src/algorithms/ga.h"
#include "tavrisk-optimization/src/algorithms/gsa.h"
#include "tavrisk-optimization/src/algorithms/gwo.h"
#include "tavrisk-optimization/src/algorithms/hs.h"
#include "tavrisk-optimization/src/algorithms/jaya.h"
#include "tavrisk-optimization/src/algorithms/motlbo.h"
#include "tavrisk-optimization/src/algorithms/nsga2.h"
#include "tavrisk-optimization/src/algorithms/rao.h"
#include "tavrisk-optimization/src/algorithms/sa.h"
#include "tavrisk-optimization/src/algorithms/tlbo.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace tavrisk::bench {

namespace {

using namespace tavrisk::optimization;

// Reference rows: uniform random points of the box, population_size of them
// per iteration plus the initial ones (the evaluation count of Jaya), built
// from the framework alone. A solver that does not beat these is broken.
std::expected<OptimizationResult, SolverError> random_search(const BoxProblem& p, const RunSpec& spec) {
  Stream rng = solver_rng(spec.seed);
  const Bounds b = p.bounds();
  OptimizationResult result;
  auto population = init_population(rng, p, b.lower, b.upper, spec.population_size);
  // A copy, because the loop replaces the population this individual came from.
  Individual best = population[best_index(population)];
  for (std::size_t t = 0; t < spec.max_iterations; ++t) {
    // Recorded before the new draw, so entry 0 is the initial population's best and the history
    // has exactly max_iterations entries. An improvement found in the last draw shows only in
    // best_fitness.
    result.history.push_back(best.fitness);
    population = init_population(rng, p, b.lower, b.upper, spec.population_size);
    const Individual& challenger = population[best_index(population)];
    if (improves(challenger.fitness, best.fitness)) best = challenger;
  }
  result.best_variables = best.variables;
  result.best_fitness = best.fitness;
  return result;
}

// Pareto dominance for minimisation: a must be no worse in each objective and strictly better in
// at least one. (1, 2) dominates (1, 3), but (1, 2) and (2, 1) do not dominate each other, and
// equal vectors do not either. b must have at least as many objectives as a.
bool dominates(const std::vector<double>& a, const std::vector<double>& b) {
  bool strictly = false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k] > b[k]) return false;
    strictly = strictly || a[k] < b[k];
  }
  return strictly;
}

std::expected<MultiObjectiveResult, SolverError> random_search_mo(const Zdt1& p, const RunSpec& spec) {
  Stream rng = solver_rng(spec.seed);
  const Bounds b = p.bounds();
  MultiObjectiveResult result;
  // The bound is inclusive to cover the initial population: max_iterations = 100 draws 101
  // populations.
  for (std::size_t t = 0; t <= spec.max_iterations; ++t) {
    for (auto& m : init_mo_population(rng, p, b.lower, b.upper, spec.population_size)) {
      const bool dominated = std::any_of(result.front.begin(), result.front.end(),
                                         [&](const auto& f) { return dominates(f.fitness, m.fitness); });
      // Skipping the removal step loses nothing: dominance is transitive, so a point dominated by
      // a front member cannot dominate another member without that member being dominated already.
      if (dominated) continue;
      // Keeps the front mutually non-dominated. With (1, 3) and (3, 1) in it, a new (1, 2) evicts
      // (1, 3) and joins (3, 1). Points of equal fitness stay side by side, and the front's size
      // has no cap. This has to precede the move below, since the predicate reads m.fitness.
      std::erase_if(result.front, [&](const auto& f) { return dominates(m.fitness, f.fitness); });
      result.front.push_back(std::move(m));
    }
    // The last population still updates the front but adds no entry, which keeps the history at
    // max_iterations entries.
    if (t < spec.max_iterations) result.history.push_back(static_cast<double>(result.front.size()));
  }
  return result;
}

// A solver as the procedure configures it (NSGA-II: mutation rate 0.1), with
// the run's seed, population size and iteration count.
template <class S, class P>
auto solve_with(S solver, const P& p, const RunSpec& spec) {
  // The solver was taken by value, so these writes stay local. They replace whatever the caller
  // had set in these three fields; other settings, such as the variant chosen in rao, pass through
  // unchanged.
  solver.seed = spec.seed;
  solver.population_size = spec.population_size;
  solver.max_iterations = spec.max_iterations;
  return solver.solve(p);
}

SingleObjectiveRun rao(RaoVariant variant) {
  // The variant is captured by value because the callback outlives this function's parameter.
  return [variant](const BoxProblem& p, const RunSpec& spec) {
    RaoSolver s;
    s.variant = variant;
    return solve_with(s, p, spec);
  };
}

}  // namespace

std::vector<SingleObjectiveEntry> single_objective_solvers() {
  return {
      {"RandomSearch", random_search},
      {"Jaya", [](const BoxProblem& p, const RunSpec& spec) { return solve_with(JayaSolver{}, p, spec); }},
      {"Rao1", rao(RaoVariant::Rao1)},
      {"Rao2", rao(RaoVariant::Rao2)},
      {"Rao3", rao(RaoVariant::Rao3)},
      {"TLBO", [](const BoxProblem& p, const RunSpec& spec) { return solve_with(TLBOSolver{}, p, spec); }},
      {"Firefly", [](const BoxProblem& p, const RunSpec& spec) { return solve_with(FireflySolver{}, p, spec); }},
      {"Cuckoo", [](const BoxProblem& p, const RunSpec& spec) { return solve_with(CuckooSolver{}, p, spec); }},
      {"FPA", [](const BoxProblem& p, const RunSpec& spec) { return solve_with(FPASolver{}, p, spec); }},
      {"ABC", [](const BoxProblem& p, const RunSpec& spec) { return solve_with(ABCSolver{}, p, spec); }},
      {"GWO", [](const BoxProblem& p, const RunSpec& spec) { return solve_with(GWOSolver{}, p, spec); }},
      {"Bat", [](const BoxProblem& p, const RunSpec& spec) { return solve_with(BatSolver{}, p, spec); }},
      {"GSA", [](const BoxProblem& p, const RunSpec& spec) { return solve_with(GSASolver{}, p, spec); }},
      {"GA", [](const BoxProblem& p, const RunSpec& spec) { return solve_with(GASolver{}, p, spec); }},
      {"SA", [](const BoxProblem& p, const RunSpec& spec) { return solve_with(SASolver{}, p, spec); }},
      {"HS", [](const BoxProblem& p, const RunSpec& spec) { return solve_with(HSSolver{}, p, spec); }},
  };
}

std::vector<MultiObjectiveEntry> multi_objective_solvers() {
  return {
      {"RandomSearch", random_search_mo},
      {"NSGA2", [](const Zdt1& p, const RunSpec& spec) { return solve_with(NSGA2Solver{}, p, spec); }},
      {"MOTLBO", [](const Zdt1& p, const RunSpec& spec) { return solve_with(MOTLBOSolver{}, p, spec); }},
  };
}

}  // namespace tavrisk::bench

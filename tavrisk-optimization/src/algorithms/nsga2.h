// NSGA-II: elitist non-dominated sorting genetic algorithm for several
// objectives. Each iteration breeds population_size offspring by binary
// tournament (rank, then crowding distance), blend crossover on about half of
// the variables and a bounded random mutation, ranks parents and offspring
// together and keeps the better half. The result's front is the final
// population's rank-0 members, in survivor order (the first one an end point
// of some objective, crowding +inf, once an iteration has run).
//
// Streams: the solver stream builds the initial population; every
// tournament, crossover and mutation call takes an operator stream keyed from
// it, so seeded runs are reproducible and successive calls draw differently.
// The whole solve runs on the caller's thread; no lock.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <expected>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/algorithms/pareto.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace tavrisk::optimization {

struct NSGA2Solver : SolverConfig {
  double mutation_rate = 0.1;  // probability that a child's variable is perturbed

  SolverNeeds needs() const { return {.name = "NSGA2", .multi_objective = true}; }

  template <MultiObjectiveProblem P>
  std::expected<MultiObjectiveResult, SolverError> solve(const P& problem) const {
    const Bounds b = problem.bounds();
    auto start = start_mo_solve(needs(), *this, problem, b);
    if (!start) return std::unexpected(start.error());
    Stream& rng = start->rng;
    auto& population = start->population;

    MultiObjectiveResult result;
    result.history.reserve(max_iterations);
    std::vector<MultiObjectiveIndividual> offspring;
    for (std::size_t t = 0; t < max_iterations; ++t) {
      offspring.clear();
      offspring.reserve(population_size);
      while (offspring.size() < population_size) {
        const MultiObjectiveIndividual& p1 = tournament_select(rng, population);
        const MultiObjectiveIndividual& p2 = tournament_select(rng, population);
        auto [c1, c2] = crossover(rng, p1.variables, p2.variables);
        mutate(rng, c1, b.lower, b.upper);
        mutate(rng, c2, b.lower, b.upper);
        offspring.push_back(make_mo_candidate(problem, std::move(c1)));
        if (offspring.size() < population_size) offspring.push_back(make_mo_candidate(problem, std::move(c2)));
      }
      next_generation(population, offspring, population_size, result.history);
    }
    result.front = first_front(std::move(population));
    return result;
  }

  // Binary tournament: lower rank wins, then strictly larger crowding
  // distance; a full tie goes to the second draw. Returns a reference into
  // the population. Needs a non-empty population.
  const MultiObjectiveIndividual& tournament_select(Stream& solver,
                                                    std::span<const MultiObjectiveIndividual> population) const {
    Stream s = operator_rng(solver);
    const std::size_t i = index_draw(s, population.size());
    const std::size_t j = index_draw(s, population.size());
    const MultiObjectiveIndividual& a = population[i];
    const MultiObjectiveIndividual& b = population[j];
    if (a.rank != b.rank) return a.rank < b.rank ? a : b;
    return a.crowding_distance > b.crowding_distance ? a : b;
  }

  // Blend crossover (alpha 0.5) on the variables whose 64-bit draw has a clear
  // top bit; children may leave the bounds (mutate clamps them).
  std::pair<std::vector<double>, std::vector<double>> crossover(Stream& solver, std::span<const double> parent1,
                                                                std::span<const double> parent2) const {
    Stream s = operator_rng(solver);
    std::vector<double> child1(parent1.begin(), parent1.end());
    std::vector<double> child2(parent2.begin(), parent2.end());
    const std::size_t dim = std::min(child1.size(), child2.size());
    for (std::size_t j = 0; j < dim; ++j) {
      if (s.next_u64() >> 63) continue;
      double lo = std::min(parent1[j], parent2[j]);
      double hi = std::max(parent1[j], parent2[j]);
      if (std::isnan(parent1[j])) lo = hi = parent2[j];
      if (std::isnan(parent2[j])) lo = hi = parent1[j];
      const double d = (hi - lo) * 0.5;
      const double from = lo - d;
      const double to = d + hi;
      if (!(to - from > 1e-9)) continue;
      child1[j] = range_draw(s, from, to);
      child2[j] = range_draw(s, from, to);
    }
    return {std::move(child1), std::move(child2)};
  }

  // Each variable moves with probability mutation_rate by up to 5% of its
  // range either way; then every variable is clamped into its bounds.
  void mutate(Stream& solver, std::vector<double>& x, std::span<const double> lower,
              std::span<const double> upper) const {
    Stream s = operator_rng(solver);
    bounded_mutation(s, x, lower, upper, mutation_rate);
  }

  void evaluate_population(std::span<MultiObjectiveIndividual> population) const {
    optimization::evaluate_population(population);
  }
};

}  // namespace tavrisk::optimization

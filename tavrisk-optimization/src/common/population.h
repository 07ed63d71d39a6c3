// Building populations and the small scans that several solvers share.
//
// init_population: for candidate k = 0 .. size-1, variable j = 0 .. dim-1 in
// that order, a range draw in [lower[j], upper[j]) from the solver stream,
// then the candidate's fitness. The solver stream's first draws therefore go
// to candidate 0, variable 0. init_mo_population makes the same draws and
// stores the objectives instead (violation -0.0, rank 0, crowding 0).
//
// best_index / best_and_worst_index: strict comparisons from index 0, so the
// first candidate in population order wins a tie and a NaN fitness is chosen
// only when it sits at index 0; an empty population gives 0 (and (0, 0)).
//
// rank_indices(population, r): ascending indices of the members of rank r.
// first_front(population): keeps the rank-0 members in population order, in
// the same storage.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/common/fitness.h"
#include "tavrisk-optimization/src/common/individual.h"
#include "tavrisk-optimization/src/common/problem.h"
#include "tavrisk-optimization/src/common/rng.h"

namespace tavrisk::optimization {

// v clamped to [lo, hi]; a NaN stays NaN. Needs lo <= hi.
inline double clamp_to(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A fresh point of the box: one range draw per variable, in order.
inline std::vector<double> random_point(Stream& rng, std::span<const double> lower, std::span<const double> upper) {
  const std::size_t dim = std::min(lower.size(), upper.size());
  std::vector<double> x(dim);
  for (std::size_t j = 0; j < dim; ++j) x[j] = range_draw(rng, lower[j], upper[j]);
  return x;
}

template <Problem P>
std::vector<Individual> init_population(Stream& rng, const P& problem, std::span<const double> lower,
                                        std::span<const double> upper, std::size_t population_size) {
  std::vector<Individual> population;
  population.reserve(population_size);
  for (std::size_t k = 0; k < population_size; ++k) {
    Individual candidate{random_point(rng, lower, upper), 0.0};
    candidate.fitness = evaluate(problem, candidate.variables);
    population.push_back(std::move(candidate));
  }
  return population;
}

template <MultiObjectiveProblem P>
std::vector<MultiObjectiveIndividual> init_mo_population(Stream& rng, const P& problem, std::span<const double> lower,
                                                         std::span<const double> upper, std::size_t population_size) {
  std::vector<MultiObjectiveIndividual> population;
  population.reserve(population_size);
  for (std::size_t k = 0; k < population_size; ++k) {
    MultiObjectiveIndividual candidate;
    candidate.variables = random_point(rng, lower, upper);
    candidate.fitness = evaluate_objectives(problem, candidate.variables);
    population.push_back(std::move(candidate));
  }
  return population;
}

inline std::size_t best_index(std::span<const Individual> population) {
  std::size_t best = 0;
  for (std::size_t k = 0; k < population.size(); ++k) {
    if (population[best].fitness > population[k].fitness) best = k;
  }
  return best;
}

inline std::pair<std::size_t, std::size_t> best_and_worst_index(std::span<const Individual> population) {
  std::size_t best = 0;
  std::size_t worst = 0;
  for (std::size_t k = 0; k < population.size(); ++k) {
    if (population[best].fitness > population[k].fitness) best = k;
    if (population[k].fitness > population[worst].fitness) worst = k;
  }
  return {best, worst};
}

inline std::vector<std::size_t> rank_indices(std::span<const MultiObjectiveIndividual> population, std::size_t rank) {
  std::vector<std::size_t> indices;
  for (std::size_t k = 0; k < population.size(); ++k) {
    if (population[k].rank == rank) indices.push_back(k);
  }
  return indices;
}

inline std::vector<MultiObjectiveIndividual> first_front(std::vector<MultiObjectiveIndividual> population) {
  std::erase_if(population, [](const MultiObjectiveIndividual& m) { return m.rank != 0; });
  return population;
}

}  // namespace tavrisk::optimization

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
// the same storage, each point once: a member that repeats an earlier one
// (same objectives and variables) is dropped, since a front is a set of
// solutions and copies would only inflate its size.
// repeated_members(population): for each member, whether an earlier member is
// the same point (== on both vectors, so -0.0 matches 0.0 and NaN nothing).
//
// bounded_mutation(rng, x, lower, upper, rate): each variable, with
// probability `rate` (a unit draw), moves by a second unit draw w to
// x + (upper - lower) * (w - 0.5) * 0.1, within 5% of its range either way;
// then every variable is clamped into its bounds (a NaN stays).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_set>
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

inline void bounded_mutation(Stream& rng, std::vector<double>& x, std::span<const double> lower,
                             std::span<const double> upper, double rate) {
  const std::size_t dim = std::min({x.size(), lower.size(), upper.size()});
  for (std::size_t j = 0; j < dim; ++j) {
    if (unit_draw(rng) < rate) {
      const double w = unit_draw(rng);
      x[j] = x[j] + ((upper[j] - lower[j]) * (w - 0.5)) * 0.1;
    }
    x[j] = clamp_to(x[j], lower[j], upper[j]);
  }
}

inline std::vector<std::size_t> rank_indices(std::span<const MultiObjectiveIndividual> population, std::size_t rank) {
  std::vector<std::size_t> indices;
  for (std::size_t k = 0; k < population.size(); ++k) {
    if (population[k].rank == rank) indices.push_back(k);
  }
  return indices;
}

inline std::vector<bool> repeated_members(std::span<const MultiObjectiveIndividual> population) {
  // Equal doubles must hash alike: -0.0 is folded onto 0.0 (NaN, equal to
  // nothing, may hash as it likes).
  const auto hash_values = [](std::uint64_t h, const std::vector<double>& values) {
    for (const double v : values) {
      h ^= std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    }
    return h;
  };
  const auto hash = [&](std::size_t k) {
    return static_cast<std::size_t>(hash_values(hash_values(population[k].fitness.size(), population[k].fitness),
                                                population[k].variables));
  };
  const auto same = [&](std::size_t a, std::size_t b) {
    return population[a].fitness == population[b].fitness && population[a].variables == population[b].variables;
  };
  std::unordered_set<std::size_t, decltype(hash), decltype(same)> seen(population.size(), hash, same);
  std::vector<bool> repeated(population.size(), false);
  for (std::size_t k = 0; k < population.size(); ++k) repeated[k] = !seen.insert(k).second;
  return repeated;
}

inline std::vector<MultiObjectiveIndividual> first_front(std::vector<MultiObjectiveIndividual> population) {
  std::erase_if(population, [](const MultiObjectiveIndividual& m) { return m.rank != 0; });
  const std::vector<bool> repeated = repeated_members(population);
  std::size_t kept = 0;
  for (std::size_t k = 0; k < population.size(); ++k) {
    if (repeated[k]) continue;
    if (kept != k) population[kept] = std::move(population[k]);
    ++kept;
  }
  population.erase(population.begin() + static_cast<std::ptrdiff_t>(kept), population.end());
  return population;
}

}  // namespace tavrisk::optimization

// Pareto dominance, fast non-dominated sorting and crowding distance: the
// ranking that both multi-objective solvers (NSGA-II, MOTLBO) apply once per
// iteration, and the survivor order they sort by.
//
// Ownership: every function here works on a population the calling solver
// owns exclusively for the call; no lock, no state kept between calls.
//
// dominates(a, b): a zero violation beats a positive one; of two positive
// violations the smaller wins; otherwise objective by objective, false at the
// first a_k > b_k, true if some a_k < b_k was met. NaN neither blocks nor
// establishes dominance; equal vectors dominate neither way.
//
// evaluate_population(population): writes rank and crowding_distance of every
// candidate. Ranks come from fast non-dominated sorting (pairs in index
// order, fronts one by one). NaN objectives can make dominance cyclic, so a
// candidate that no front reaches gets the rank after the last front instead
// of keeping a stale one. Crowding, per rank: 0, then per objective a stable
// sort by value (NaN last), both ends +inf, inner members add
// (next - previous) / range only when range > 1e-9 and the group has at least
// three members. +inf stays.
//
// survivor_before(a, b): the survivor order: lower rank first, then larger
// crowding distance, NaN distances last; used with a stable sort.
//
// Repeats::YieldToDistinct (MOTLBO): after that sort, a member that is the
// same point as one before it (same objectives and variables) moves behind
// every distinct member, so a copy survives only when fewer than `keep`
// distinct candidates exist. Copies share a rank and never dominate each
// other; competing on rank alone they can fill the population.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/common/fitness.h"
#include "tavrisk-optimization/src/common/config.h"
#include "tavrisk-optimization/src/common/individual.h"
#include "tavrisk-optimization/src/common/population.h"
#include "tavrisk-optimization/src/common/problem.h"
#include "tavrisk-optimization/src/common/result.h"
#include "tavrisk-optimization/src/common/rng.h"

namespace tavrisk::optimization {

namespace pareto_detail {

// Violation rules of the dominance test: 1 = a dominates, -1 = it does not,
// 0 = the objectives decide.
inline int violation_verdict(double va, double vb) {
  if (va == 0.0 && vb > 0.0) return 1;
  if (va > 0.0) {
    if (vb == 0.0) return -1;
    if (vb > 0.0) return va < vb ? 1 : -1;
  }
  return 0;
}

}  // namespace pareto_detail

inline bool dominates(const MultiObjectiveIndividual& a, const MultiObjectiveIndividual& b) {
  if (const int v = pareto_detail::violation_verdict(a.constraint_violation, b.constraint_violation)) return v > 0;
  const std::size_t m = std::min(a.fitness.size(), b.fitness.size());
  bool strictly = false;
  for (std::size_t k = 0; k < m; ++k) {
    if (a.fitness[k] > b.fitness[k]) return false;
    strictly = strictly || a.fitness[k] < b.fitness[k];
  }
  return strictly;
}

// Both directions of the dominance test in one pass over m objectives:
// first = a dominates b, second = b dominates a.
inline std::pair<bool, bool> mutual_dominance(const double* fa, double va, const double* fb, double vb,
                                              std::size_t m) {
  const int verdict_ab = pareto_detail::violation_verdict(va, vb);
  const int verdict_ba = pareto_detail::violation_verdict(vb, va);
  if (verdict_ab != 0 && verdict_ba != 0) return {verdict_ab > 0, verdict_ba > 0};
  bool a_less = false;
  bool b_less = false;
  for (std::size_t k = 0; k < m; ++k) {
    a_less = a_less || fa[k] < fb[k];
    b_less = b_less || fb[k] < fa[k];
    if (a_less && b_less) break;
  }
  // a dominates b: never a_k > b_k (b_less false) and some a_k < b_k.
  const bool ab = verdict_ab != 0 ? verdict_ab > 0 : (a_less && !b_less);
  const bool ba = verdict_ba != 0 ? verdict_ba > 0 : (b_less && !a_less);
  return {ab, ba};
}

inline std::pair<bool, bool> mutual_dominance(const MultiObjectiveIndividual& a, const MultiObjectiveIndividual& b) {
  return mutual_dominance(a.fitness.data(), a.constraint_violation, b.fitness.data(), b.constraint_violation,
                          std::min(a.fitness.size(), b.fitness.size()));
}

// A new candidate as both solvers create it: its objectives, violation -0.0,
// rank and crowding distance zero.
template <MultiObjectiveProblem P>
MultiObjectiveIndividual make_mo_candidate(const P& problem, std::vector<double> x) {
  MultiObjectiveIndividual candidate;
  candidate.fitness = evaluate_objectives(problem, x);
  candidate.variables = std::move(x);
  return candidate;
}

// Objective 0, the history entry of an iteration (NaN for a candidate
// without objectives, which the configuration check refuses up front).
inline double first_objective(const MultiObjectiveIndividual& m) {
  return m.fitness.empty() ? std::numeric_limits<double>::quiet_NaN() : m.fitness.front();
}

inline bool survivor_before(const MultiObjectiveIndividual& a, const MultiObjectiveIndividual& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (std::isnan(a.crowding_distance)) return false;
  if (std::isnan(b.crowding_distance)) return true;
  return a.crowding_distance > b.crowding_distance;
}

enum class Repeats { Compete, YieldToDistinct };

// Stable sort into survivor order, then keep the first `keep`; with
// YieldToDistinct the repeated points go behind the distinct ones first.
inline void truncate_to_survivors(std::vector<MultiObjectiveIndividual>& population, std::size_t keep,
                                  Repeats repeats = Repeats::Compete) {
  std::stable_sort(population.begin(), population.end(), survivor_before);
  if (repeats == Repeats::YieldToDistinct && population.size() > keep) {
    const std::vector<bool> repeated = repeated_members(population);
    std::vector<MultiObjectiveIndividual> ordered;
    ordered.reserve(keep);
    for (const bool second_pass : {false, true}) {
      for (std::size_t k = 0; k < population.size() && ordered.size() < keep; ++k) {
        if (repeated[k] == second_pass) ordered.push_back(std::move(population[k]));
      }
    }
    population = std::move(ordered);
  }
  if (population.size() > keep) population.erase(population.begin() + static_cast<std::ptrdiff_t>(keep), population.end());
}

inline void evaluate_population(std::span<MultiObjectiveIndividual> population) {
  const std::size_t n = population.size();
  if (n == 0) return;
  // Fast non-dominated sorting. Each unordered pair is tested once; the
  // dominated lists still come out in ascending index order, as a scan of
  // every ordered pair in index order would build them.
  // Objectives copied into one row-major block for the pair scan; a
  // candidate short of values is padded with NaN, which decides nothing.
  const std::size_t objectives = population[0].fitness.size();
  std::vector<double> rows(n * objectives, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& f = population[i].fitness;
    std::copy_n(f.begin(), std::min(f.size(), objectives), rows.begin() + static_cast<std::ptrdiff_t>(i * objectives));
  }
  std::vector<std::uint32_t> counter(n, 0);
  std::vector<std::vector<std::uint32_t>> dominated(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double* fi = rows.data() + i * objectives;
    const double vi = population[i].constraint_violation;
    for (std::size_t j = i + 1; j < n; ++j) {
      const auto [ij, ji] =
          mutual_dominance(fi, vi, rows.data() + j * objectives, population[j].constraint_violation, objectives);
      if (ij) {
        dominated[i].push_back(static_cast<std::uint32_t>(j));
        ++counter[j];
      } else if (ji) {
        dominated[j].push_back(static_cast<std::uint32_t>(i));
        ++counter[i];
      }
    }
  }
  constexpr std::size_t kUnreached = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> rank(n, kUnreached);
  std::vector<std::uint32_t> front;
  for (std::size_t i = 0; i < n; ++i) {
    if (counter[i] == 0) {
      rank[i] = 0;
      front.push_back(static_cast<std::uint32_t>(i));
    }
  }
  std::size_t fronts = 0;
  std::vector<std::uint32_t> next;
  while (!front.empty()) {
    next.clear();
    for (const std::uint32_t p : front) {
      for (const std::uint32_t q : dominated[p]) {
        if (--counter[q] == 0) {
          rank[q] = fronts + 1;
          next.push_back(q);
        }
      }
    }
    ++fronts;
    front.swap(next);
  }
  // Candidates caught in a dominance cycle (possible only with NaN) would
  // otherwise keep whatever rank they had.
  bool any_unreached = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (rank[i] == kUnreached) {
      rank[i] = fronts;
      any_unreached = true;
    }
    population[i].rank = rank[i];
    population[i].crowding_distance = 0.0;
  }
  const std::size_t groups_count = fronts + (any_unreached ? 1 : 0);

  // Crowding distance per rank group, members in ascending index order.
  std::vector<std::vector<std::uint32_t>> groups(groups_count);
  for (std::size_t i = 0; i < n; ++i) groups[rank[i]].push_back(static_cast<std::uint32_t>(i));
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<std::pair<double, std::uint32_t>> order;
  for (const auto& group : groups) {
    const std::size_t size = group.size();
    for (std::size_t m = 0; m < objectives; ++m) {
      if (size == 1) {
        population[group[0]].crowding_distance = kInf;
        continue;
      }
      order.clear();
      for (const std::uint32_t k : group) order.emplace_back(rows[k * objectives + m], k);
      // (value, index) with NaN last: the order of a stable sort by value.
      std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
        if (nan_last_less(a.first, b.first)) return true;
        if (nan_last_less(b.first, a.first)) return false;
        return a.second < b.second;
      });
      population[order.front().second].crowding_distance = kInf;
      population[order.back().second].crowding_distance = kInf;
      const double range = order.back().first - order.front().first;
      if (!(range > 1e-9) || size < 3) continue;
      for (std::size_t k = 1; k + 1 < size; ++k) {
        population[order[k].second].crowding_distance += (order[k + 1].first - order[k - 1].first) / range;
      }
    }
  }
}

// The start of a multi-objective solve: the request checked (no entropy is
// drawn and nothing evaluated for a refused one), the solver stream, the
// initial population from it, its objective count checked and the population
// ranked.
struct MultiObjectiveStart {
  Stream rng;
  std::vector<MultiObjectiveIndividual> population;
};

template <MultiObjectiveProblem P>
std::expected<MultiObjectiveStart, SolverError> start_mo_solve(const SolverNeeds& needs, const SolverConfig& config,
                                                               const P& problem, const Bounds& b) {
  if (auto refused = check_request(needs, config, problem.dim(), b.lower, b.upper)) {
    return std::unexpected(SolverError::invalid_config(std::move(*refused)));
  }
  auto rng = solver_rng(config.seed);
  if (!rng) return std::unexpected(rng.error());
  auto population = init_mo_population(*rng, problem, b.lower, b.upper, config.population_size);
  if (auto refused = check_objective_count(needs, population.front().fitness.size())) {
    return std::unexpected(SolverError::invalid_config(std::move(*refused)));
  }
  evaluate_population(population);
  return MultiObjectiveStart{std::move(*rng), std::move(population)};
}

// The end of an iteration: the new candidates appended after the population,
// all ranked together, the best `keep` kept in survivor order, and objective 0
// of the first survivor appended to the history.
inline void next_generation(std::vector<MultiObjectiveIndividual>& population,
                            std::vector<MultiObjectiveIndividual>& fresh, std::size_t keep,
                            std::vector<double>& history, Repeats repeats = Repeats::Compete) {
  population.reserve(population.size() + fresh.size());
  for (auto& candidate : fresh) population.push_back(std::move(candidate));
  fresh.clear();
  evaluate_population(population);
  truncate_to_survivors(population, keep, repeats);
  history.push_back(first_objective(population.front()));
}

}  // namespace tavrisk::optimization

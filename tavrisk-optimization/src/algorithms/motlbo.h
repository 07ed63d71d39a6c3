// MOTLBO: multi-objective teaching-learning-based optimisation. Each
// iteration makes two new candidates per learner: a teacher-phase move towards
// a teacher drawn from the first front and away from the class mean, and a
// learner-phase move relative to a random classmate, whose direction Pareto
// dominance decides. Parents and all new candidates (3 x population_size) are
// ranked together and the best third survives.
//
// Keeping the search alive. A learner that neither dominates nor is dominated
// by its partner has no direction to move in; re-evaluating it unchanged adds
// an exact copy. Copies never dominate one another, so they multiply inside
// the first front, and every move of both phases is a difference between
// members (teacher, mean, partner), so a variable on which all members agree
// (typically all clamped onto one bound) can never change again. On ZDT2 that
// ends with the whole population at one corner point. Two guards, both used
// only where the plain scheme would stall: such a learner's copy gets the
// library's bounded mutation (rate kStalledMutationRate, within 5% of each
// range), and in survivor selection a repeated point (same objectives and
// variables) yields its place to every distinct candidate.
//
// Streams: the solver stream builds the initial population and keys the
// teacher choice of every iteration (an operator stream per call). Learner i
// of iteration t moves with child_rng(seed, t, i) in the teacher phase and
// child_rng(seed, t, population_size + i) in the learner phase, so the two
// phases never read the same words; a stalled learner's mutation draws follow
// its move draws on the learner-phase stream. The whole solve runs on the
// caller's thread; no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/algorithms/pareto.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace tavrisk::optimization {

struct MOTLBOSolver : SolverConfig {
  // Per-variable mutation probability of a learner that neither dominates nor
  // is dominated by its partner (the rate the procedure gives NSGA-II).
  static constexpr double kStalledMutationRate = 0.1;

  SolverNeeds needs() const { return {.name = "MOTLBO", .distinct_partner = true, .multi_objective = true}; }

  template <MultiObjectiveProblem P>
  std::expected<MultiObjectiveResult, SolverError> solve(const P& problem) const {
    const Bounds b = problem.bounds();
    auto start = start_mo_solve(needs(), *this, problem, b);
    if (!start) return std::unexpected(start.error());
    Stream& rng = start->rng;
    auto& population = start->population;
    const std::size_t n = population_size;
    const std::size_t dim = problem.dim();

    MultiObjectiveResult result;
    result.history.reserve(max_iterations);
    std::vector<MultiObjectiveIndividual> fresh;
    std::vector<double> y;
    for (std::size_t t = 0; t < max_iterations; ++t) {
      const std::vector<double> teacher = population[select_teacher(rng, population)].variables;
      const std::vector<double> mean = calculate_mean(population, dim);
      fresh.clear();
      fresh.reserve(2 * n);

      for (std::size_t i = 0; i < n; ++i) {
        auto s = child_rng(seed, t, i);
        if (!s) return std::unexpected(s.error());
        const std::vector<double>& x = population[i].variables;
        const double tf = static_cast<double>(word_range_draw(*s, 1, 2));
        y.assign(dim, 0.0);
        for (std::size_t j = 0; j < dim; ++j) {
          const double r = unit_draw(*s);
          y[j] = clamp_to(x[j] + r * (teacher[j] - tf * mean[j]), b.lower[j], b.upper[j]);
        }
        fresh.push_back(make_mo_candidate(problem, y));
      }

      for (std::size_t i = 0; i < n; ++i) {
        auto s = child_rng(seed, t, n + i);
        if (!s) return std::unexpected(s.error());
        std::size_t k = index_draw(*s, n);
        while (k == i) k = index_draw(*s, n);  // n >= 2: another member exists
        const MultiObjectiveIndividual& learner = population[i];
        const MultiObjectiveIndividual& partner = population[k];
        const bool i_dominates = dominates(learner, partner);
        const bool k_dominates = dominates(partner, learner);
        const std::vector<double>& x = learner.variables;
        const std::vector<double>& xk = partner.variables;
        y.assign(dim, 0.0);
        for (std::size_t j = 0; j < dim; ++j) {
          const double r = unit_draw(*s);
          if (i_dominates) {
            y[j] = clamp_to(x[j] + r * (x[j] - xk[j]), b.lower[j], b.upper[j]);
          } else if (k_dominates) {
            y[j] = clamp_to(x[j] + r * (xk[j] - x[j]), b.lower[j], b.upper[j]);
          } else {
            y[j] = x[j];
          }
        }
        if (!i_dominates && !k_dominates) bounded_mutation(*s, y, b.lower, b.upper, kStalledMutationRate);
        fresh.push_back(make_mo_candidate(problem, y));
      }

      next_generation(population, fresh, n, result.history, Repeats::YieldToDistinct);
    }
    result.front = first_front(std::move(population));
    return result;
  }

  // A rank-0 member chosen with equal probability (index 0 when none has
  // rank 0), drawn from an operator stream of the solver stream.
  std::size_t select_teacher(Stream& solver, std::span<const MultiObjectiveIndividual> population) const {
    const std::vector<std::size_t> front = rank_indices(population, 0);
    Stream s = operator_rng(solver);
    if (front.empty()) return 0;
    const std::size_t last = front.size() - 1;
    if (last <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      return front[static_cast<std::size_t>(word_range_draw(s, 0, static_cast<std::int32_t>(last)))];
    }
    return front[index_draw(s, front.size())];
  }

  // Element-wise mean of the members' variables, summed in population order.
  std::vector<double> calculate_mean(std::span<const MultiObjectiveIndividual> population, std::size_t dim) const {
    std::vector<double> mean(dim, 0.0);
    for (const auto& member : population) {
      const std::size_t m = std::min(dim, member.variables.size());
      for (std::size_t j = 0; j < m; ++j) mean[j] += member.variables[j];
    }
    const double count = static_cast<double>(population.size());
    for (double& v : mean) v /= count;
    return mean;
  }

  bool dominates(const MultiObjectiveIndividual& a, const MultiObjectiveIndividual& b) const {
    return optimization::dominates(a, b);
  }

  void evaluate_population(std::span<MultiObjectiveIndividual> population) const {
    optimization::evaluate_population(population);
  }
};

}  // namespace tavrisk::optimization

// TLBO, teaching-learning-based optimisation. Each iteration has a teacher
// phase (every learner moves towards the best candidate and away from the
// population's mean; one parallel candidate update on the oneTBB pool) and a
// learner phase (each learner in turn moves relative to a classmate drawn
// from the solver stream, in place, so later learners see earlier accepted
// moves). A move replaces a learner only when strictly better.
//
// A learner phase needs a classmate other than the learner: with a single
// candidate there is none, so the phase is skipped rather than drawing
// partners forever (check_config refuses such a request for the procedure).
//
// Ownership: a solve owns its streams, bounds, population, teacher and mean;
// the problem is borrowed and read concurrently by the teacher tasks. The
// solver stream and the learner phase stay on the solve's thread.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/algorithms/greedy_move.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace tavrisk::optimization {

struct TLBOSolver : SolverConfig {
  SolverNeeds needs() const { return {.name = "TLBO", .distinct_partner = true}; }

  // The first candidate in population order wins a tie; 0 when empty.
  static std::size_t find_best(std::span<const Individual> population) { return best_index(population); }

  // Summed in population order, then divided by N.
  static std::vector<double> calculate_mean(std::span<const Individual> population, std::size_t dim) {
    std::vector<double> mean(dim, 0.0);
    for (const Individual& c : population) {
      for (std::size_t j = 0; j < dim; ++j) mean[j] += c.variables[j];
    }
    const double n = static_cast<double>(population.size());
    for (double& m : mean) m /= n;
    return mean;
  }

  // TF (1 or 2) first, then one unit draw per variable:
  // v = r (teacher - mean TF) + x.
  template <Problem P>
  static Individual teach(const P& problem, Individual&& x, Stream& stream, std::span<const double> teacher,
                          std::span<const double> mean, std::span<const double> lower,
                          std::span<const double> upper) {
    const double tf = static_cast<double>(word_range_draw(stream, 1, 2));
    return greedy_move(problem, std::move(x), lower, upper, [&](std::size_t j, double xj) {
      return unit_draw(stream) * (teacher[j] - mean[j] * tf) + xj;
    });
  }

  // Learner i against a classmate k != i drawn from the solver stream; needs
  // a population of at least two.
  template <Problem P>
  static void learn(const P& problem, std::vector<Individual>& population, std::size_t i, Stream& stream,
                    std::span<const double> lower, std::span<const double> upper) {
    std::size_t k = i;
    while (k == i) k = static_cast<std::size_t>(index_draw(stream, population.size()));
    const Individual& partner = population[k];
    const bool learner_better = partner.fitness > population[i].fitness;
    population[i] = greedy_move(problem, std::move(population[i]), lower, upper, [&](std::size_t j, double xj) {
      const double d = learner_better ? xj - partner.variables[j] : partner.variables[j] - xj;
      return unit_draw(stream) * d + xj;
    });
  }

  template <Problem P>
  std::expected<OptimizationResult, SolverError> solve(const P& problem) const {
    const Bounds bounds = problem.bounds();
    // One candidate is run (teacher phase only) rather than refused here;
    // the procedure's check refuses it earlier.
    SolverNeeds shared = needs();
    shared.distinct_partner = false;
    if (auto refused = refuse_request(shared, *this, problem.dim(), bounds)) {
      return std::unexpected(std::move(*refused));
    }
    auto rng = solver_rng(seed);
    if (!rng) return std::unexpected(rng.error());
    const std::size_t dim = problem.dim();
    auto population = init_population(*rng, problem, bounds.lower, bounds.upper, population_size);

    OptimizationResult result;
    result.history.reserve(max_iterations);
    std::vector<double> teacher;
    for (std::size_t t = 0; t < max_iterations; ++t) {
      report_progress(kTlboProgress, t, max_iterations);
      const std::size_t b = find_best(population);
      teacher = population[b].variables;
      const std::vector<double> mean = calculate_mean(population, dim);
      result.history.push_back(population[b].fitness);
      auto next = parallel_candidate_update(std::move(population), seed, t,
                                            [&](std::size_t, Individual&& x, Stream& stream) -> Individual {
                                              return teach(problem, std::move(x), stream, teacher, mean,
                                                           bounds.lower, bounds.upper);
                                            });
      if (!next) return std::unexpected(next.error());
      population = std::move(*next);
      if (population.size() < 2) continue;
      for (std::size_t i = 0; i < population.size(); ++i) learn(problem, population, i, *rng, bounds.lower, bounds.upper);
    }
    const std::size_t b = find_best(population);
    result.best_variables = population[b].variables;
    result.best_fitness = population[b].fitness;
    return result;
  }
};

}  // namespace tavrisk::optimization

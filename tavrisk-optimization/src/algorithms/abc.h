// Artificial bee colony. The candidates are food sources; each iteration an
// employed bee tries a neighbour of every source, onlookers then try
// neighbours of sources picked in proportion to their quality until exactly
// population_size trials are made, and every source whose trial counter is
// above the limit is replaced by a random one (a scout). The best copy is
// updated once per iteration, after the scouts.
//
// A neighbour trial needs a partner source other than its own and a variable
// to change: with one source (or no variable) there is none, so the trial is
// skipped instead of redrawing the partner forever (check_config refuses such
// a request for the procedure).
//
// Selection probabilities are weight / sum of weights, which only sum to one
// for finite weights: a NaN or infinite fitness (or all sources at +inf, a
// zero sum) would leave the onlooker loop drawing forever, so such an
// iteration gives every source 1 / population_size instead.
//
// Ownership: a solve owns its stream, bounds, sources, counters and best
// copy, on the caller's thread; the problem is borrowed read-only.
#pragma once

#include <cmath>
#include <cstddef>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/algorithms/best_copy.h"
#include "tavrisk-optimization/src/algorithms/greedy_move.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace tavrisk::optimization {

struct ABCSolver : SolverConfig {
  // The abandonment limit; 100 stands for population_size * dim / 2.
  std::size_t limit = 100;

  static constexpr std::size_t kScaledLimit = 100;

  SolverNeeds needs() const { return {.name = "ABC", .distinct_partner = true}; }

  static std::size_t effective_limit(std::size_t limit, std::size_t population_size, std::size_t dim) {
    return limit == kScaledLimit ? population_size * dim / 2 : limit;
  }

  // 1 / (1 + f) for f >= 0, 1 + |f| below 0 (and NaN for NaN).
  static double weight(double fitness) { return fitness >= 0.0 ? 1.0 / (1.0 + fitness) : 1.0 + std::abs(fitness); }

  // Fills `probabilities` for the sources; uniform when the weights do not
  // give probabilities that sum to one (see the file comment).
  static void selection_probabilities(std::span<const Individual> sources, std::vector<double>& probabilities) {
    const std::size_t n = sources.size();
    probabilities.resize(n);
    double sum = 0.0;
    bool finite = true;
    for (std::size_t i = 0; i < n; ++i) {
      probabilities[i] = weight(sources[i].fitness);
      finite = finite && std::isfinite(probabilities[i]);
      sum += probabilities[i];
    }
    if (!finite || !(sum > 0.0) || !std::isfinite(sum)) {
      probabilities.assign(n, 1.0 / static_cast<double>(n));
      return;
    }
    for (double& p : probabilities) p /= sum;
  }

  // Neighbour trial of source i: j below dim, a partner k != i, phi in
  // [-1, 1); only component j changes. Strictly better resets the counter,
  // anything else counts one failure. `scratch` is reused storage.
  template <Problem P>
  static void neighbour_trial(const P& problem, std::vector<Individual>& sources, std::vector<std::size_t>& trials,
                              std::size_t i, Stream& stream, std::span<const double> lower,
                              std::span<const double> upper, std::vector<double>& scratch) {
    const std::size_t dim = sources[i].variables.size();
    if (sources.size() < 2 || dim == 0) return;
    const std::size_t j = static_cast<std::size_t>(index_draw(stream, dim));
    std::size_t k = i;
    while (k == i) k = static_cast<std::size_t>(index_draw(stream, sources.size()));
    const double phi = range_draw(stream, -1.0, 1.0);
    const double xij = sources[i].variables[j];
    scratch.assign(sources[i].variables.begin(), sources[i].variables.end());
    scratch[j] = clamp_to((phi * (xij - sources[k].variables[j])) + xij, lower[j], upper[j]);
    const double fitness = evaluate(problem, scratch);
    if (improves(fitness, sources[i].fitness)) {
      sources[i].variables.swap(scratch);
      sources[i].fitness = fitness;
      trials[i] = 0;
    } else {
      ++trials[i];
    }
  }

  // Every source whose counter is strictly above the limit is replaced by a
  // fresh random point of the box (drawn as the initial population's are),
  // evaluated, with its counter back at 0.
  template <Problem P>
  static void scout_phase(const P& problem, std::vector<Individual>& sources, std::vector<std::size_t>& trials,
                          std::size_t max_trials, Stream& stream, std::span<const double> lower,
                          std::span<const double> upper) {
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (trials[i] <= max_trials) continue;
      sources[i].variables = random_point(stream, lower, upper);
      sources[i].fitness = evaluate(problem, sources[i].variables);
      trials[i] = 0;
    }
  }

  template <Problem P>
  std::expected<OptimizationResult, SolverError> solve(const P& problem) const {
    // One source is run (its trials skipped) rather than refused here; the
    // procedure's check refuses it earlier.
    SolverNeeds shared = needs();
    shared.distinct_partner = false;
    const std::size_t max_trials = effective_limit(limit, population_size, problem.dim());
    std::vector<std::size_t> trials(population_size, 0);
    std::vector<double> probabilities;
    return run_best_copy_loop(shared, *this, problem, [&](const BestCopyState& s, std::size_t) {
      auto& sources = s.population;
      for (std::size_t i = 0; i < population_size; ++i) {
        neighbour_trial(problem, sources, trials, i, s.rng, s.lower, s.upper, s.candidate);
      }
      selection_probabilities(sources, probabilities);
      for (std::size_t n = 0, i = 0; n < population_size; i = (i + 1 == population_size) ? 0 : i + 1) {
        if (unit_draw(s.rng) < probabilities[i]) {
          ++n;
          neighbour_trial(problem, sources, trials, i, s.rng, s.lower, s.upper, s.candidate);
        }
      }
      scout_phase(problem, sources, trials, max_trials, s.rng, s.lower, s.upper);
      for (const Individual& source : sources) s.best.offer(source);
    });
  }
};

}  // namespace tavrisk::optimization

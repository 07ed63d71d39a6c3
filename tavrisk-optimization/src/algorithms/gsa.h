// Gravitational search. Every agent has a mass from its fitness relative to
// the best found so far and the worst current agent; all agents attract one
// another with randomly weighted forces under a gravitational constant that
// decays over the run; each agent keeps a random part of its velocity, adds
// its acceleration and moves, without any acceptance test. The best copy is
// updated only by the scan at the start of an iteration.
//
// Masses: m_k = (f_k - worst) / (best - worst), normalised to sum 1, when
// |worst - best| > 1e-9. When every current agent sits at the worst fitness
// while the best so far is better (raw masses summing to 0), or a NaN or
// infinite fitness makes the sum meaningless, every mass is 1 / N, as when
// all agents are alike; nothing is divided by zero.
//
// Cost: the force step is N^2 dim with one draw per (i, j, d). The distance
// of a pair is the same both ways (the same squares summed in the same
// order), so it is computed once per unordered pair.
//
// Ownership: a solve owns its stream, bounds, agents, velocities, masses,
// accelerations and best copy, on the caller's thread; the problem is
// borrowed read-only.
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

struct GSASolver : SolverConfig {
  double g0 = 100.0;    // gravitational constant of iteration 0
  double alpha = 20.0;  // its decay rate

  SolverNeeds needs() const { return {.name = "GSA"}; }

  static constexpr double kEqualFitness = 1e-9;
  static constexpr double kDistanceFloor = 1e-6;

  // Masses of the current agents against the best fitness so far and the
  // worst current fitness (see the file comment for the uniform case).
  static void masses(std::span<const Individual> agents, double best, double worst, std::vector<double>& out) {
    const std::size_t n = agents.size();
    out.resize(n);
    const double uniform = 1.0 / static_cast<double>(n);
    if (!(std::abs(worst - best) > kEqualFitness)) {
      out.assign(n, uniform);
      return;
    }
    double sum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
      out[k] = (agents[k].fitness - worst) / (best - worst);
      sum += out[k];
    }
    if (!(sum > 0.0) || !std::isfinite(sum)) {
      out.assign(n, uniform);
      return;
    }
    for (double& m : out) m /= sum;
  }

  // G = g0 e^(-alpha t / T).
  double gravity(std::size_t t) const {
    return g0 * std::exp(-alpha * static_cast<double>(t) / static_cast<double>(max_iterations));
  }

  // Accelerations (n * dim, row per agent) of the agents at their current
  // positions: for i, then j != i, then d, one unit draw each.
  // `distance` is reused storage of n * n.
  static void accelerations(std::span<const Individual> agents, std::span<const double> mass, double g,
                            Stream& stream, std::vector<double>& acc, std::vector<double>& distance) {
    const std::size_t n = agents.size();
    const std::size_t dim = n == 0 ? 0 : agents[0].variables.size();
    acc.assign(n * dim, 0.0);
    if (dim == 0) return;
    distance.resize(n * n);
    for (std::size_t i = 0; i < n; ++i) {
      const double* xi = agents[i].variables.data();
      for (std::size_t j = i + 1; j < n; ++j) {
        const double* xj = agents[j].variables.data();
        double s = 0.0;
        for (std::size_t d = 0; d < dim; ++d) s += (xj[d] - xi[d]) * (xj[d] - xi[d]);
        distance[i * n + j] = distance[j * n + i] = std::sqrt(s) + kDistanceFloor;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const double* xi = agents[i].variables.data();
      double* ai = acc.data() + i * dim;
      for (std::size_t j = 0; j < n; ++j) {
        if (j == i) continue;
        const double* xj = agents[j].variables.data();
        const double pull = (mass[i] * mass[j] / distance[i * n + j]) * g;
        for (std::size_t d = 0; d < dim; ++d) ai[d] += (xj[d] - xi[d]) * pull * unit_draw(stream);
      }
    }
  }

  template <Problem P>
  std::expected<OptimizationResult, SolverError> solve(const P& problem) const {
    auto start = start_solve(needs(), *this, problem);
    if (!start) return std::unexpected(std::move(start.error()));
    const Bounds& bounds = start->bounds;
    Stream& stream = start->rng;
    const std::size_t n = population_size;
    const std::size_t dim = problem.dim();
    auto& agents = start->population;
    std::vector<double> velocity(n * dim, 0.0);
    BestCopy best{agents[0].variables, agents[0].fitness};

    std::vector<double> history;
    history.reserve(max_iterations);
    std::vector<double> mass, acc, distance;
    for (std::size_t t = 0; t < max_iterations; ++t) {
      double worst = agents[0].fitness;
      for (const Individual& agent : agents) {
        best.offer(agent);
        if (agent.fitness > worst) worst = agent.fitness;
      }
      history.push_back(best.fitness);
      masses(agents, best.fitness, worst, mass);
      accelerations(agents, mass, gravity(t), stream, acc, distance);
      for (std::size_t i = 0; i < n; ++i) {
        std::vector<double>& x = agents[i].variables;
        double* v = velocity.data() + i * dim;
        const double* a = acc.data() + i * dim;
        for (std::size_t d = 0; d < dim; ++d) {
          v[d] = unit_draw(stream) * v[d] + a[d];
          x[d] = clamp_to(x[d] + v[d], bounds.lower[d], bounds.upper[d]);
        }
        agents[i].fitness = evaluate(problem, x);
      }
    }
    return std::move(best).into_result(std::move(history));
  }
};

}  // namespace tavrisk::optimization

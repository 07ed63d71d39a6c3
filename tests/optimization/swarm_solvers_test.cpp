// Firefly, Cuckoo search and Flower pollination: the properties every solve
// keeps (a table over the solvers and their edge parameters) and cases that
// pin their move, acceptance and stream rules.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tavrisk-optimization/src/algorithms/cuckoo.h"
#include "tavrisk-optimization/src/algorithms/firefly.h"
#include "tavrisk-optimization/src/algorithms/fpa.h"
#include "tests/optimization/solver_cases.h"

namespace tavrisk::optimization {
namespace {

using testing::expect_same;
using testing::expect_no_iteration_result;
using testing::expect_sound_result;
using testing::expect_unseeded_runs_differ;
using testing::Recorded;
using testing::solver_of;
using testing::Sphere;
using Case = testing::SolverCase;

std::vector<Case> cases() {
  return {
      {"Firefly", solver_of<FireflySolver>()},
      {"Cuckoo", solver_of<CuckooSolver>()},
      {"Cuckoo pa 0", solver_of<CuckooSolver>([](CuckooSolver& s) { s.pa = 0.0; })},
      {"Cuckoo pa 1", solver_of<CuckooSolver>([](CuckooSolver& s) { s.pa = 1.0; })},
      {"Cuckoo pa 3", solver_of<CuckooSolver>([](CuckooSolver& s) { s.pa = 3.0; })},
      {"FPA", solver_of<FPASolver>()},
      {"FPA p 0", solver_of<FPASolver>([](FPASolver& s) { s.p = 0.0; })},
      {"FPA p 1", solver_of<FPASolver>([](FPASolver& s) { s.p = 1.0; })},
  };
}

TEST(SwarmSolversTest, EverySolveKeepsTheShapeOfItsResult) {
  for (const Case& c : cases()) expect_sound_result(c, 40);
}

TEST(SwarmSolversTest, SeededSolvesRepeatAndFireflyRepeatsInArenasOfAnySize) {
  const SolverConfig head{.seed = 99, .population_size = 30, .max_iterations = 25};
  for (const Case& c : cases()) {
    std::vector<OptimizationResult> runs;
    for (int threads : {1, 2, 8}) {
      tbb::task_arena arena(threads);
      arena.execute([&] {
        auto r = c.solve(head);
        ASSERT_TRUE(r.has_value());
        runs.push_back(std::move(*r));
      });
    }
    ASSERT_EQ(runs.size(), 3u) << c.name;
    expect_same(runs[0], runs[1], c.name + " 1 vs 2 threads");
    expect_same(runs[0], runs[2], c.name + " 1 vs 8 threads");
    expect_unseeded_runs_differ(c, 30, 25);
  }
}

TEST(SwarmSolversTest, NoIterationsGiveAnEmptyHistoryAndTheBestInitialMember) {
  const auto initial = testing::initial_population_of_seed_5();
  for (const Case& c : cases()) expect_no_iteration_result(c, initial[best_index(initial)]);
}

// --- Firefly ---------------------------------------------------------------

FireflySolver::Snapshot snapshot(std::vector<std::vector<double>> xs, std::vector<double> fitness) {
  std::vector<Individual> population;
  for (std::size_t j = 0; j < xs.size(); ++j) population.push_back({xs[j], fitness[j]});
  FireflySolver::Snapshot s{.dim = xs[0].size()};
  s.take(population);
  return s;
}

TEST(FireflyTest, OnlyAStrictlyBrighterFireflyAttracts) {
  const FireflySolver solver;
  const std::vector<double> lower(2, -10.0);
  const std::vector<double> upper(2, 10.0);
  const std::vector<double> a{1.0, 2.0};
  const std::vector<double> b{-3.0, 4.0};
  const std::vector<double> c{5.0, -1.0};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    std::string what;
    std::vector<double> fitness;
    bool moves;
  };
  const std::vector<Row> rows{
      {"all equal", {1.0, 1.0, 1.0}, false},
      {"the brightest", {0.5, 1.0, 2.0}, false},
      {"one brighter", {1.0, 0.5, 2.0}, true},
      {"own NaN", {nan, 0.5, 2.0}, false},
      {"others NaN", {1.0, nan, nan}, false},
  };
  for (const Row& row : rows) {
    Stream s = solver_rng(std::uint64_t{3});
    EXPECT_EQ(solver.move(snapshot({a, b, c}, row.fitness), 0, s, lower, upper).has_value(), row.moves) << row.what;
  }
  // A rival of equal fitness is passed over: the move is the one towards the
  // brighter firefly alone, with the same draws.
  Stream s1 = solver_rng(std::uint64_t{3});
  Stream s2 = solver_rng(std::uint64_t{3});
  const auto with_tie = solver.move(snapshot({a, b, c}, {1.0, 1.0, 0.0}), 0, s1, lower, upper);
  const auto alone = solver.move(snapshot({a, c}, {1.0, 0.0}), 0, s2, lower, upper);
  ASSERT_TRUE(with_tie && alone);
  EXPECT_EQ(*with_tie, *alone);
}

TEST(FireflyTest, OneFireflyNeverMovesAndATiedPopulationStaysPut) {
  FireflySolver solver;
  solver.seed = 11;
  solver.max_iterations = 5;
  solver.population_size = 1;
  Recorded lone;
  auto r = solver.solve(lone);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(lone.points.size(), 1u);  // the initial firefly only
  EXPECT_EQ(r->best_variables, lone.points[0]);

  solver.population_size = 6;
  Recorded flat{.constant = true};
  r = solver.solve(flat);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(flat.points.size(), 6u);  // nobody moved, so nothing was evaluated again
  EXPECT_EQ(r->best_variables, flat.points[0]);
}

// Each iteration keys its tasks from the solver stream: the draws that built
// the initial population are not replayed by the moves.
TEST(FireflyTest, MovesDrawFromTheIterationKeyNotTheSeed) {
  FireflySolver solver;
  solver.seed = 21;
  solver.population_size = 2;
  solver.max_iterations = 1;
  Recorded problem{.n = 3};
  ASSERT_TRUE(solver.solve(problem).has_value());
  ASSERT_EQ(problem.points.size(), 3u);  // two initial fireflies and the dimmer one moved

  const Bounds b = problem.bounds();
  const std::size_t dimmer = problem.values[0] < problem.values[1] ? 1 : 0;
  const auto snap = snapshot({problem.points[0], problem.points[1]}, {problem.values[0], problem.values[1]});
  Stream rng = solver_rng(std::uint64_t{21});
  for (std::size_t k = 0; k < 6; ++k) (void)unit_draw(rng);  // the initial population's draws
  Stream task = child_rng(fan_out_key(rng), 0, dimmer);
  EXPECT_EQ(solver.move(snap, dimmer, task, b.lower, b.upper), problem.points[2]);
  Stream replayed = solver_rng(std::uint64_t{21});
  EXPECT_NE(solver.move(snap, dimmer, replayed, b.lower, b.upper), problem.points[2]);
}

// --- Lévy step ---------------------------------------------------------------

TEST(LevyFlightTest, EachCallIsKeyedFromTheSolverStreamAndFollowsMantegna) {
  Stream solver = solver_rng(std::uint64_t{8});
  Stream copy = solver;
  const auto first = CuckooSolver::levy_flight(solver, 5);
  const auto second = FPASolver::levy_flight(solver, 5);
  EXPECT_NE(first, second);

  Stream own = solver_rng(copy.next_u64());
  for (std::size_t k = 0; k < 5; ++k) {
    const double z1 = standard_normal(own);
    const double z2 = standard_normal(own);
    EXPECT_EQ(first[k], (0.7276323239855625 * z1) / std::pow(std::abs(z2), 0.6666666666666666)) << k;
  }
  // The solver stream gave one 64-bit key per call and nothing more.
  (void)copy.next_u64();
  EXPECT_EQ(copy.next_u64(), solver.next_u64());
}

// --- Cuckoo search -------------------------------------------------------------

TEST(CuckooTest, AbandonedShareIsTruncatedAndBounded) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    std::size_t n;
    double pa;
    std::size_t j;
  };
  for (const Row& row : std::vector<Row>{{50, 0.25, 12}, {50, 0.0, 0}, {50, 1.0, 50}, {50, 3.0, 50},
                                         {1, 0.99, 0}, {1, 1.0, 1}, {10, -0.5, 0}, {10, nan, 0},
                                         {10, std::numeric_limits<double>::infinity(), 10}}) {
    CuckooSolver s;
    s.population_size = row.n;
    s.pa = row.pa;
    EXPECT_EQ(s.abandon_count(), row.j) << row.n << " " << row.pa;
  }
}

// Every candidate better than the best copy is taken (an egg better than the
// best is better than any nest), so the best copy is the best point ever
// evaluated, even when every nest is rebuilt.
TEST(CuckooTest, TheBestCopyOutlivesEveryRebuild) {
  for (double pa : {0.25, 1.0}) {
    CuckooSolver s;
    s.seed = 4;
    s.population_size = 8;
    s.max_iterations = 15;
    s.pa = pa;
    Recorded problem;
    auto r = s.solve(problem);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(problem.values.size(), 8 + 15 * (8 + s.abandon_count())) << pa;
    const auto min = std::min_element(problem.values.begin(), problem.values.end());
    EXPECT_EQ(r->best_fitness, *min) << pa;
    EXPECT_EQ(r->best_variables, problem.points[min - problem.values.begin()]) << pa;
  }
}

TEST(CuckooTest, ASingleNestRebuiltFromItselfKeepsItsVariables) {
  CuckooSolver s;
  s.seed = 6;
  s.population_size = 1;
  s.max_iterations = 10;
  s.pa = 1.0;
  Recorded problem;
  ASSERT_TRUE(s.solve(problem).has_value());
  ASSERT_EQ(problem.points.size(), 21u);  // the nest, then an egg and a rebuild per generation
  std::vector<double> nest = problem.points[0];
  double fitness = problem.values[0];
  for (std::size_t g = 0; g < 10; ++g) {
    const std::size_t egg = 1 + 2 * g;
    if (problem.values[egg] < fitness) {
      nest = problem.points[egg];
      fitness = problem.values[egg];
    }
    EXPECT_EQ(problem.points[egg + 1], nest) << g;
  }
}

// Eggs of equal fitness never replace a nest; with pa 0 the generation still
// sorts (stable), so equal nests keep their order and nest 0 stays the best.
TEST(CuckooTest, AnEggOfEqualFitnessNeverReplaces) {
  CuckooSolver s;
  s.seed = 12;
  s.population_size = 5;
  s.max_iterations = 4;
  s.pa = 0.0;
  Recorded problem{.constant = true};
  auto r = s.solve(problem);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(problem.points.size(), 5u + 4 * 5);
  EXPECT_EQ(r->best_variables, problem.points[0]);
  // Nest i's eggs are laid from its initial position every generation.
  const Bounds b = problem.bounds();
  Stream rng = solver_rng(std::uint64_t{12});
  for (std::size_t k = 0; k < 5 * 4; ++k) (void)unit_draw(rng);
  std::vector<double> step(4);
  for (std::size_t g = 0; g < 4; ++g) {
    for (std::size_t i = 0; i < 5; ++i) {
      levy_flight(rng, step);
      (void)index_draw(rng, 5);
      const auto& x = problem.points[i];
      std::vector<double> egg(4);
      for (std::size_t k = 0; k < 4; ++k) {
        egg[k] = clamp_to(((step[k] * 0.01) * (b.upper[k] - b.lower[k])) + x[k], b.lower[k], b.upper[k]);
      }
      EXPECT_EQ(problem.points[5 + g * 5 + i], egg) << g << " " << i;
    }
  }
}

// With pa 0 the nests are still ranked each generation: the first egg of the
// second generation is laid from the best nest, not from nest 0.
TEST(CuckooTest, NestsAreSortedEvenWhenNoneIsAbandoned) {
  CuckooSolver s;
  s.seed = 31;
  s.population_size = 6;
  s.max_iterations = 1;
  s.pa = 0.0;
  auto one = s.solve(Recorded{});
  ASSERT_TRUE(one.has_value());
  s.max_iterations = 2;
  Recorded problem;
  ASSERT_TRUE(s.solve(problem).has_value());
  ASSERT_NE(problem.points[0], one->best_variables) << "pick a seed whose best is not nest 0";

  const Bounds b = problem.bounds();
  Stream rng = solver_rng(std::uint64_t{31});
  for (std::size_t k = 0; k < 6 * 4; ++k) (void)unit_draw(rng);
  std::vector<double> step(4);
  for (std::size_t i = 0; i < 6; ++i) {
    levy_flight(rng, step);
    (void)index_draw(rng, 6);
  }
  levy_flight(rng, step);
  const auto& egg = problem.points[12];
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(egg[k] - (step[k] * 0.01) * (b.upper[k] - b.lower[k]), one->best_variables[k], 1e-9) << k;
  }
}

// --- Flower pollination ----------------------------------------------------------

// A constant objective: no candidate is ever taken (equal fitness never
// replaces), the best copy stays flower 0 and every candidate is built from
// the initial flowers. Global: c - x = (x - g) * L, a different factor per
// variable, and zero for the best flower itself. Local (two flowers):
// c - x = eps (x_a - x_b), one factor below 1 in size for the whole flower.
TEST(FPATest, PollinationIsAllGlobalAtPOneAndAllLocalAtPZero) {
  for (double p : {1.0, 0.0}) {
    FPASolver s;
    s.seed = 17;
    s.population_size = 2;
    s.max_iterations = 5;
    s.p = p;
    Recorded problem{.constant = true};
    auto r = s.solve(problem);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(problem.points.size(), 2u + 5 * 2);
    EXPECT_EQ(r->best_variables, problem.points[0]);
    const auto& x0 = problem.points[0];
    const auto& x1 = problem.points[1];
    // The factor of each variable that the clamp left alone.
    auto factors = [&](const std::vector<double>& c, const std::vector<double>& x) {
      std::vector<double> out;
      for (std::size_t k = 0; k < 4; ++k) {
        if (c[k] > problem.lo && c[k] < problem.hi) out.push_back((c[k] - x[k]) / (x1[k] - x0[k]));
      }
      return out;
    };
    for (std::size_t t = 0; t < 5; ++t) {
      const auto& c0 = problem.points[2 + 2 * t];
      const auto& c1 = problem.points[3 + 2 * t];
      const auto f0 = factors(c0, x0);
      const auto f1 = factors(c1, x1);
      if (p == 1.0) {
        EXPECT_EQ(c0, x0) << t;
        ASSERT_GE(f1.size(), 2u) << t;
        EXPECT_GT(std::abs(f1[0] - f1[1]), 1e-9) << t;
      } else {
        for (const auto* f : {&f0, &f1}) {
          ASSERT_FALSE(f->empty()) << t;
          for (double v : *f) EXPECT_NEAR(v, f->front(), 1e-9) << t;
          EXPECT_LT(std::abs(f->front()), 1.0) << t;
        }
      }
    }
  }
}

TEST(FPATest, TheBestCopyIsTheBestPointEverEvaluated) {
  FPASolver s;
  s.seed = 2;
  s.population_size = 7;
  s.max_iterations = 20;
  Recorded problem;
  auto r = s.solve(problem);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(problem.values.size(), 7u + 20 * 7);
  const auto min = std::min_element(problem.values.begin(), problem.values.end());
  EXPECT_EQ(r->best_fitness, *min);
  EXPECT_EQ(r->best_variables, problem.points[min - problem.values.begin()]);
}

// One flower has no partner for the local step: refused below p 1, allowed
// at p 1 (always global, where it is the best copy and never moves).
TEST(FPATest, OneFlowerIsRefusedUnlessEveryStepIsGlobal) {
  FPASolver s;
  s.seed = 1;
  s.population_size = 1;
  s.max_iterations = 3;
  for (double p : {0.8, 0.0, std::numeric_limits<double>::quiet_NaN()}) {
    s.p = p;
    EXPECT_EQ(check_config(s, Sphere{}), "population_size must be at least 2 for FPA, got 1") << p;
    auto r = s.solve(Sphere{});
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().to_string(), "population_size must be at least 2 for FPA, got 1");
  }
  s.p = 1.0;
  EXPECT_EQ(check_config(s, Sphere{}), std::nullopt);
  Recorded problem;
  auto r = s.solve(problem);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->best_variables, problem.points[0]);
  EXPECT_EQ(r->history, std::vector<double>(3, problem.values[0]));
}

}  // namespace
}  // namespace tavrisk::optimization

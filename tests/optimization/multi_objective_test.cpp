#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/algorithms/motlbo.h"
#include "tavrisk-optimization/src/algorithms/nsga2.h"
#include "tests/optimization/test_problems.h"

namespace tavrisk::optimization {
namespace {

using testing::TwoObjectives;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Three objectives on [-1, 2]^4 that conflict, and a log of every evaluated
// point (the solves are single-threaded).
struct Recording {
  std::size_t n = 4;
  mutable std::vector<std::vector<double>> seen;
  std::vector<double> objectives(std::span<const double> x) const {
    seen.emplace_back(x.begin(), x.end());
    double a = 0.0, b = 0.0, c = 0.0;
    for (std::size_t j = 0; j < x.size(); ++j) {
      a += x[j] * x[j];
      b += (x[j] - 1.0) * (x[j] - 1.0);
      c += std::abs(x[j] + 0.5) * static_cast<double>(j + 1);
    }
    return {a, b, c};
  }
  std::size_t dim() const { return n; }
  Bounds bounds() const { return {std::vector<double>(n, -1.0), std::vector<double>(n, 2.0)}; }
};

template <class Solver>
Solver configured(std::optional<std::uint64_t> seed, std::size_t population, std::size_t iterations) {
  Solver s;
  s.seed = seed;
  s.population_size = population;
  s.max_iterations = iterations;
  return s;
}

bool same(const MultiObjectiveResult& a, const MultiObjectiveResult& b) {
  if (a.history != b.history || a.front.size() != b.front.size()) return false;
  for (std::size_t k = 0; k < a.front.size(); ++k) {
    if (a.front[k].variables != b.front[k].variables || a.front[k].fitness != b.front[k].fitness) return false;
  }
  return true;
}

template <class Solver>
class MultiObjectiveSolverTest : public ::testing::Test {};

using Solvers = ::testing::Types<NSGA2Solver, MOTLBOSolver>;
TYPED_TEST_SUITE(MultiObjectiveSolverTest, Solvers);

// New candidates per iteration: N offspring (NSGA-II), 2N (MOTLBO).
template <class Solver>
constexpr std::size_t kNewPerMember = std::is_same_v<Solver, NSGA2Solver> ? 1 : 2;

TYPED_TEST(MultiObjectiveSolverTest, EvaluationsBoundsHistoryAndFront) {
  for (const std::size_t iterations : {1u, 7u}) {
    Recording problem;
    const auto solver = configured<TypeParam>(11, 5, iterations);
    const auto result = solver.solve(problem);
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    // Exactly five offspring per iteration with N = 5 (the third pair's
    // second child is never evaluated), ten for MOTLBO.
    EXPECT_EQ(problem.seen.size(), 5 + 5 * kNewPerMember<TypeParam> * iterations);
    for (const auto& x : problem.seen) {
      for (double v : x) {
        EXPECT_GE(v, -1.0);
        EXPECT_LE(v, 2.0);
      }
    }
    EXPECT_EQ(result->history.size(), iterations);
    ASSERT_FALSE(result->front.empty());
    EXPECT_EQ(result->front.front().crowding_distance, kInf);
    EXPECT_EQ(result->history.back(), result->front.front().fitness[0]);
    for (const auto& m : result->front) EXPECT_EQ(m.rank, 0u);
  }
}

TYPED_TEST(MultiObjectiveSolverTest, ZeroIterationsGiveTheInitialFirstFront) {
  Recording problem;
  const auto result = configured<TypeParam>(3, 12, 0).solve(problem);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->history.empty());

  Recording replay;
  Stream rng = solver_rng(3);
  const Bounds b = replay.bounds();
  auto initial = init_mo_population(rng, replay, b.lower, b.upper, 12);
  evaluate_population(initial);
  const auto expected = first_front(initial);
  ASSERT_EQ(result->front.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(result->front[k].variables, expected[k].variables);
}

TYPED_TEST(MultiObjectiveSolverTest, SeededSolvesRepeatAndOffspringDiffer) {
  Recording p1, p2, p3;
  const auto a = configured<TypeParam>(42, 8, 6).solve(p1);
  const auto b = configured<TypeParam>(42, 8, 6).solve(p2);
  const auto c = configured<TypeParam>(43, 8, 6).solve(p3);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(same(*a, *b));
  EXPECT_FALSE(same(*a, *c));
  // The new candidates of iteration 0: replayed operator streams would make
  // every tournament pick the same pair and every offspring equal.
  const std::set<std::vector<double>> distinct(p1.seen.begin() + 8, p1.seen.begin() + 8 + 8 * kNewPerMember<TypeParam>);
  EXPECT_GT(distinct.size(), 4u);
}

// Area that a two-objective front dominates within the reference point.
double hypervolume(std::vector<MultiObjectiveIndividual> front, double ref0, double ref1) {
  std::sort(front.begin(), front.end(), [](const auto& a, const auto& b) { return a.fitness < b.fitness; });
  double area = 0.0;
  double ceiling = ref1;
  for (const auto& m : front) {
    if (m.fitness[0] >= ref0 || m.fitness[1] >= ceiling) continue;
    area += (ref0 - m.fitness[0]) * (ceiling - m.fitness[1]);
    ceiling = m.fitness[1];
  }
  return area;
}

// On ZDT2 the moves pile learners onto x0 = 0, whose best point then
// dominates the whole class; MOTLBO used to end some seeds with the
// population all on the corner (0, 1) and a front of copies of it. Within
// (1.1, 1.1) the whole front covers 0.543, the corner alone 0.11.
TYPED_TEST(MultiObjectiveSolverTest, Zdt2FrontIsSpreadAndHoldsEachPointOnce) {
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    const auto result = configured<TypeParam>(seed, 30, 150).solve(testing::Zdt2{});
    ASSERT_TRUE(result.has_value());
    std::set<std::pair<std::vector<double>, std::vector<double>>> points;
    for (const auto& m : result->front) points.emplace(m.fitness, m.variables);
    EXPECT_EQ(points.size(), result->front.size()) << "seed " << seed;
    EXPECT_GT(hypervolume(result->front, 1.1, 1.1), 0.45) << "seed " << seed;
  }
}

TYPED_TEST(MultiObjectiveSolverTest, UnseededSolvesRun) {
  Recording problem;
  const auto result = configured<TypeParam>(std::nullopt, 6, 3).solve(problem);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->history.size(), 3u);
}

TYPED_TEST(MultiObjectiveSolverTest, RefusesAProblemWithoutObjectives) {
  const auto solver = configured<TypeParam>(1, 4, 3);
  const TwoObjectives none{.count = 0};
  const std::string name(solver.needs().name);
  const auto result = solver.solve(none);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), SolverError::Kind::InvalidConfig);
  EXPECT_EQ(result.error().to_string(), name + " needs at least one objective, got 0");
  EXPECT_EQ(check_config(solver, none), result.error().to_string());
}

TEST(MOTLBOTest, RefusesFewerThanTwoMembers) {
  for (const std::size_t n : {0u, 1u}) {
    const auto solver = configured<MOTLBOSolver>(1, n, 3);
    const auto result = solver.solve(TwoObjectives{});
    ASSERT_FALSE(result.has_value()) << n;
    EXPECT_EQ(result.error().to_string(), check_config(solver, TwoObjectives{}).value());
  }
  EXPECT_EQ(check_config(configured<MOTLBOSolver>(1, 1, 3), TwoObjectives{}),
            "population_size must be at least 2 for MOTLBO, got 1");
}

TEST(MOTLBOTest, TeacherIsARankZeroMemberAndVaries) {
  std::vector<MultiObjectiveIndividual> population(40);
  for (std::size_t k = 0; k < population.size(); ++k) population[k].rank = k % 3 == 0 ? 0 : 2;
  const auto solver = configured<MOTLBOSolver>(5, 40, 1);
  Stream rng = solver_rng(5);
  std::set<std::size_t> picked;
  for (int call = 0; call < 50; ++call) {
    const std::size_t t = solver.select_teacher(rng, population);
    EXPECT_EQ(population[t].rank, 0u);
    picked.insert(t);
  }
  EXPECT_GT(picked.size(), 5u);  // a restarted seeded stream would pick one member every time
  for (auto& m : population) m.rank = 1;
  EXPECT_EQ(solver.select_teacher(rng, population), 0u);
}

// Where no learner dominates its partner (here every objective vector is
// equal) the learner phase would only copy each learner; the copy is mutated
// instead, by at most 5% of the range in a variable, within the bounds.
TEST(MOTLBOTest, StalledLearnersAreMutatedNotCopied) {
  struct Flat {
    std::size_t n = 8;
    mutable std::vector<std::vector<double>> seen;
    std::vector<double> objectives(std::span<const double> x) const {
      seen.emplace_back(x.begin(), x.end());
      return {1.0, 1.0};
    }
    std::size_t dim() const { return n; }
    Bounds bounds() const { return {std::vector<double>(n, -1.0), std::vector<double>(n, 2.0)}; }
  } problem;
  constexpr std::size_t kMembers = 6;
  ASSERT_TRUE(configured<MOTLBOSolver>(8, kMembers, 1).solve(problem).has_value());
  ASSERT_EQ(problem.seen.size(), 3 * kMembers);
  std::size_t moved = 0;
  for (std::size_t i = 0; i < kMembers; ++i) {
    const auto& learner = problem.seen[i];
    const auto& candidate = problem.seen[2 * kMembers + i];  // after the teacher phase's
    for (std::size_t j = 0; j < problem.n; ++j) {
      EXPECT_LE(std::abs(candidate[j] - learner[j]), 0.15);
      EXPECT_GE(candidate[j], -1.0);
      EXPECT_LE(candidate[j], 2.0);
      if (candidate[j] != learner[j]) ++moved;
    }
  }
  EXPECT_GT(moved, 0u);
  EXPECT_LT(moved, kMembers * problem.n);  // a mutation, not a move of every variable
}

TEST(MOTLBOTest, MeanInPopulationOrder) {
  std::vector<MultiObjectiveIndividual> population(3);
  population[0].variables = {1.0, 4.0};
  population[1].variables = {2.0, 5.0};
  population[2].variables = {6.0, 0.0};
  EXPECT_EQ(MOTLBOSolver{}.calculate_mean(population, 2), (std::vector<double>{3.0, 3.0}));
}

TEST(NSGA2Test, TournamentPrefersRankThenStrictlyLargerCrowding) {
  std::vector<MultiObjectiveIndividual> population(2);
  population[0].rank = 0;
  population[1].rank = 1;
  const auto solver = configured<NSGA2Solver>(9, 2, 1);
  Stream rng = solver_rng(9);
  std::set<const MultiObjectiveIndividual*> winners;
  for (int call = 0; call < 40; ++call) winners.insert(&solver.tournament_select(rng, population));
  // The worse member wins only when drawn twice; both outcomes occur once the
  // calls stop replaying one pair.
  EXPECT_EQ(winners.size(), 2u);
  population[1].rank = 0;
  population[0].crowding_distance = 1.0;
  population[1].crowding_distance = 1.0;  // full tie: the second draw wins
  for (int call = 0; call < 20; ++call) {
    Stream probe = rng;
    Stream op = operator_rng(probe);
    index_draw(op, 2);
    const std::size_t j = index_draw(op, 2);
    EXPECT_EQ(&solver.tournament_select(rng, population), &population[j]);
  }
}

TEST(NSGA2Test, CrossoverAndMutation) {
  const auto solver = configured<NSGA2Solver>(4, 2, 1);
  Stream rng = solver_rng(4);
  const std::vector<double> p1{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const std::vector<double> p2{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  auto [c1, c2] = solver.crossover(rng, p1, p2);
  std::size_t blended = 0;
  for (std::size_t j = 0; j < p1.size(); ++j) {
    const bool kept = c1[j] == p1[j] && c2[j] == p2[j];
    if (!kept) ++blended;
    EXPECT_GE(c1[j], -0.5);
    EXPECT_LT(c1[j], 1.5);
  }
  EXPECT_GT(blended, 0u);
  // Identical parents: a zero-width interval leaves both children unchanged.
  auto [d1, d2] = solver.crossover(rng, p1, p1);
  EXPECT_EQ(d1, p1);
  EXPECT_EQ(d2, p1);
  // A NaN parent value takes the other's: the interval has width 0.
  const std::vector<double> nan_parent(8, std::numeric_limits<double>::quiet_NaN());
  auto [e1, e2] = solver.crossover(rng, nan_parent, p2);
  for (std::size_t j = 0; j < 8; ++j) EXPECT_TRUE(std::isnan(e1[j]) || e1[j] == 1.0);

  // Mutation at rate 1 moves by under 5% of the range, then clamps.
  auto all = configured<NSGA2Solver>(4, 2, 1);
  all.mutation_rate = 1.0;
  std::vector<double> x{0.0, 0.5, 1.0, 7.0};
  const std::vector<double> lower(4, 0.0), upper(4, 1.0);
  all.mutate(rng, x, lower, upper);
  EXPECT_GE(x[0], 0.0);
  EXPECT_LE(std::abs(x[1] - 0.5), 0.05);
  EXPECT_NE(x[1], 0.5);
  EXPECT_LE(x[2], 1.0);
  EXPECT_EQ(x[3], 1.0);
}

TEST(NSGA2Test, SingleMemberPopulation) {
  Recording problem;
  const auto result = configured<NSGA2Solver>(2, 1, 10).solve(problem);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(problem.seen.size(), 11u);
  EXPECT_EQ(result->front.size(), 1u);
  EXPECT_EQ(result->history.size(), 10u);
}

}  // namespace
}  // namespace tavrisk::optimization

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/algorithms/pareto.h"
#include "tavrisk-optimization/src/common/solver.h"

namespace tavrisk::optimization {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

MultiObjectiveIndividual candidate(std::vector<double> fitness, double violation = -0.0) {
  MultiObjectiveIndividual m;
  m.fitness = std::move(fitness);
  m.constraint_violation = violation;
  return m;
}

std::vector<MultiObjectiveIndividual> population_of(const std::vector<std::vector<double>>& objectives) {
  std::vector<MultiObjectiveIndividual> population;
  for (const auto& f : objectives) population.push_back(candidate(f));
  return population;
}

TEST(DominatesTest, ViolationsThenObjectives) {
  struct Case {
    std::vector<double> a;
    double va;
    std::vector<double> b;
    double vb;
    bool expected;
  };
  const Case cases[] = {
      // Violations decide before any objective.
      {{9, 9}, 0.0, {1, 1}, 0.5, true},
      {{1, 1}, 0.5, {9, 9}, 0.0, false},
      {{9, 9}, 0.2, {1, 1}, 0.5, true},
      {{1, 1}, 0.5, {9, 9}, 0.2, false},
      {{1, 1}, 0.5, {9, 9}, 0.5, false},
      {{1, 1}, -0.0, {2, 2}, 0.0, true},  // negative zero is zero
      // Objectives.
      {{1, 2}, 0.0, {2, 2}, 0.0, true},
      {{1, 3}, 0.0, {2, 2}, 0.0, false},
      {{2, 2}, 0.0, {2, 2}, 0.0, false},  // equal vectors
      {{}, 0.0, {}, 0.0, false},          // no objectives
      // NaN neither blocks nor establishes.
      {{kNaN, 1}, 0.0, {0, 2}, 0.0, true},
      {{1, kNaN}, 0.0, {1, 0}, 0.0, false},
      {{kNaN, kNaN}, 0.0, {1, 1}, 0.0, false},
      {{1, 1}, 0.0, {kNaN, 2}, 0.0, true},
      // A NaN violation leaves it to the objectives.
      {{1, 1}, kNaN, {2, 2}, 0.5, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dominates(candidate(c.a, c.va), candidate(c.b, c.vb)), c.expected)
        << "a violation " << c.va << " b violation " << c.vb;
    const auto [ab, ba] = mutual_dominance(candidate(c.a, c.va), candidate(c.b, c.vb));
    EXPECT_EQ(ab, c.expected);
    EXPECT_EQ(ba, dominates(candidate(c.b, c.vb), candidate(c.a, c.va)));
  }
}

TEST(EvaluatePopulationTest, RanksAndCrowding) {
  struct Case {
    const char* name;
    std::vector<std::vector<double>> objectives;
    std::vector<std::size_t> ranks;
    std::vector<double> crowding;
  };
  const Case cases[] = {
      {"three on one front", {{1, 5}, {2, 3}, {4, 1}}, {0, 0, 0}, {kInf, 2.0, kInf}},
      {"a dominated fourth alone on its front", {{1, 5}, {2, 3}, {4, 1}, {3, 4}}, {0, 0, 0, 1}, {kInf, 2.0, kInf, kInf}},
      {"equal vectors share a rank", {{1, 1}, {1, 1}}, {0, 0}, {kInf, kInf}},
      {"one member", {{3, 3}}, {0}, {kInf}},
      {"no objectives", {{}}, {0}, {0.0}},
      {"two-member front", {{0, 1}, {1, 0}, {2, 2}}, {0, 0, 1}, {kInf, kInf, kInf}},
      // Objective 0 is constant: its ends (in index order) get +inf, the inner
      // member nothing from it; objectives 1 and 2 add (3 - 1) / 2 each.
      {"constant objective", {{5, 1, 3}, {5, 2, 2}, {5, 3, 1}}, {0, 0, 0}, {kInf, 2.0, kInf}},
      // Objective 0 ranges over 1e-9 exactly, objective 1 over 4e-10: no inner
      // contribution from either.
      {"tiny range", {{0, 4e-10}, {5e-10, 2e-10}, {1e-9, 0}}, {0, 0, 0}, {kInf, 0.0, kInf}},
      // A chain: every member on its own front.
      {"chain", {{3, 3}, {1, 1}, {2, 2}}, {2, 0, 1}, {kInf, kInf, kInf}},
  };
  for (const Case& c : cases) {
    auto population = population_of(c.objectives);
    evaluate_population(population);
    for (std::size_t k = 0; k < population.size(); ++k) {
      EXPECT_EQ(population[k].rank, c.ranks[k]) << c.name << " #" << k;
      EXPECT_DOUBLE_EQ(population[k].crowding_distance, c.crowding[k]) << c.name << " #" << k;
    }
  }
}

TEST(EvaluatePopulationTest, EmptyPopulationIsUntouched) {
  std::vector<MultiObjectiveIndividual> population;
  evaluate_population(population);
  EXPECT_TRUE(population.empty());
}

TEST(EvaluatePopulationTest, OverwritesEarlierRanksAndDistances) {
  auto population = population_of({{1, 5}, {2, 3}, {4, 1}});
  for (auto& m : population) {
    m.rank = 7;
    m.crowding_distance = 123.0;
  }
  evaluate_population(population);
  for (const auto& m : population) EXPECT_EQ(m.rank, 0u);
  EXPECT_DOUBLE_EQ(population[1].crowding_distance, 2.0);
}

// With NaN, dominance can be cyclic: a = (0, NaN, 1), b = (1, 0, NaN),
// c = (NaN, 1, 0): a over b over c over a. No front reaches them; they must
// get the rank after the last front, not a stale one.
TEST(EvaluatePopulationTest, DominanceCycleGetsTheRankAfterTheLastFront) {
  auto population = population_of({{0, kNaN, 1}, {1, 0, kNaN}, {kNaN, 1, 0}});
  ASSERT_TRUE(dominates(population[0], population[1]));
  ASSERT_TRUE(dominates(population[1], population[2]));
  ASSERT_TRUE(dominates(population[2], population[0]));
  population.push_back(candidate({-1, -1, -1}));  // dominates all three: the only front
  for (auto& m : population) m.rank = 99;
  evaluate_population(population);
  EXPECT_EQ(population[3].rank, 0u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(population[k].rank, 1u) << k;
  // Sorted with NaN last, each objective's NaN holder is an end point.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(population[k].crowding_distance, kInf) << k;
  // The survivor order is a strict weak order even with NaN distances.
  for (auto& m : population) m.crowding_distance = kNaN;
  population[1].crowding_distance = 1.0;
  truncate_to_survivors(population, 4);
  EXPECT_EQ(population[0].rank, 0u);
  EXPECT_DOUBLE_EQ(population[1].crowding_distance, 1.0);
}

// With YieldToDistinct a repeated point (same objectives and variables) goes
// behind every distinct candidate and survives only to fill the places left;
// the copy that comes first in survivor order keeps its place.
TEST(TruncateTest, RepeatsYieldToDistinctCandidates) {
  const struct {
    std::vector<double> fitness;
    std::size_t rank;
    double crowding;
  } members[] = {
      {{1, 1}, 0, 1.0},  // 0: a copy of 1, later in survivor order
      {{1, 1}, 0, kInf}, // 1
      {{0, 3}, 0, kInf}, // 2
      {{1, 1}, 0, 0.0},  // 3: a copy of 1
      {{2, 2}, 1, kInf}, // 4
      {{3, 3}, 2, kInf}, // 5
  };
  const auto build = [&] {
    std::vector<MultiObjectiveIndividual> population;
    for (const auto& m : members) {
      population.push_back(candidate(m.fitness));
      population.back().variables = {m.fitness[0]};
      population.back().rank = m.rank;
      population.back().crowding_distance = m.crowding;
    }
    return population;
  };
  const auto order = [](const std::vector<MultiObjectiveIndividual>& population) {
    std::vector<std::pair<double, double>> out;
    for (const auto& m : population) out.emplace_back(m.fitness[1], m.crowding_distance);
    return out;
  };
  using Order = std::vector<std::pair<double, double>>;
  auto compete = build();
  truncate_to_survivors(compete, 4);
  EXPECT_EQ(order(compete), (Order{{1, kInf}, {3, kInf}, {1, 1.0}, {1, 0.0}}));
  auto distinct = build();
  truncate_to_survivors(distinct, 4, Repeats::YieldToDistinct);
  EXPECT_EQ(order(distinct), (Order{{1, kInf}, {3, kInf}, {2, kInf}, {3, kInf}}));
  auto filled = build();
  truncate_to_survivors(filled, 5, Repeats::YieldToDistinct);
  EXPECT_EQ(order(filled), (Order{{1, kInf}, {3, kInf}, {2, kInf}, {3, kInf}, {1, 1.0}}));
}

// Rank 0 exactly when nothing dominates; otherwise one more than the largest
// rank among the dominators.
TEST(EvaluatePopulationTest, RandomPopulationsMatchTheDefinition) {
  Stream rng = solver_rng(7);
  for (int round = 0; round < 60; ++round) {
    const std::size_t n = 1 + index_draw(rng, 40);
    const std::size_t m = 1 + index_draw(rng, 3);
    std::vector<MultiObjectiveIndividual> population;
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<double> f(m);
      for (double& v : f) v = static_cast<double>(index_draw(rng, 4));  // coarse grid: many ties
      population.push_back(candidate(f, index_draw(rng, 6) == 0 ? 0.5 * static_cast<double>(index_draw(rng, 3)) : 0.0));
    }
    evaluate_population(population);
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t expected = 0;
      bool dominated = false;
      for (std::size_t j = 0; j < n; ++j) {
        if (j != i && dominates(population[j], population[i])) {
          expected = dominated ? std::max(expected, population[j].rank + 1) : population[j].rank + 1;
          dominated = true;
        }
      }
      EXPECT_EQ(population[i].rank, expected) << "round " << round << " candidate " << i;
      EXPECT_GE(population[i].crowding_distance, 0.0);
    }
  }
}

}  // namespace
}  // namespace tavrisk::optimization

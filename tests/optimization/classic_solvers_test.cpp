// Genetic algorithm, Simulated annealing and Harmony search: the properties
// every solve keeps (a table over the solvers and their edge parameters) and
// cases that pin their selection, acceptance, replacement and stream rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tavrisk-optimization/src/algorithms/ga.h"
#include "tavrisk-optimization/src/algorithms/hs.h"
#include "tavrisk-optimization/src/algorithms/sa.h"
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

// The names do more than label failures: the test without iterations picks its expected member by
// whether a name begins with "SA", so a new SA row must keep that prefix.
std::vector<Case> cases() {
  return {
      {"GA", solver_of<GASolver>()},
      {"GA no crossover", solver_of<GASolver>([](GASolver& s) { s.crossover_rate = 0.0; })},
      {"GA always mutate", solver_of<GASolver>([](GASolver& s) { s.mutation_rate = 1.0; })},
      {"SA", solver_of<SASolver>()},
      {"SA cooling 1", solver_of<SASolver>([](SASolver& s) { s.cooling_rate = 1.0; })},
      {"SA cold", solver_of<SASolver>([](SASolver& s) { s.initial_temperature = 0.0; })},
      {"HS", solver_of<HSSolver>()},
      {"HS hmcr 0", solver_of<HSSolver>([](HSSolver& s) { s.hmcr = 0.0; })},
      {"HS par 1", solver_of<HSSolver>([](HSSolver& s) {
         // With par 1 every component taken from memory is also shifted, within a small bandwidth.
         s.par = 1.0;
         s.bandwidth = 0.05;
       })},
  };
}

TEST(ClassicSolversTest, EverySolveKeepsTheShapeOfItsResult) {
  for (const Case& c : cases()) expect_sound_result(c, 200);
}

TEST(ClassicSolversTest, SeededSolvesRepeatAndUnseededOnesDiffer) {
  const SolverConfig head{.seed = 99, .population_size = 10, .max_iterations = 50};
  for (const Case& c : cases()) {
    auto a = c.solve(head);
    auto b = c.solve(head);
    ASSERT_TRUE(a && b) << c.name;
    // The seeded pair must match exactly, while the helper on the next line runs the same solver
    // without a seed and expects a difference.
    expect_same(*a, *b, c.name);
    expect_unseeded_runs_differ(c, 10, 50);
  }
}

TEST(ClassicSolversTest, NoIterationsGiveAnEmptyHistoryAndTheBestInitialMember) {
  const auto initial = testing::initial_population_of_seed_5();
  for (const Case& c : cases()) {
    // SA keeps one solution: the first candidate init_population draws.
    expect_no_iteration_result(c, c.name.starts_with("SA") ? initial.front() : initial[best_index(initial)]);
  }
}

// --- Genetic algorithm -------------------------------------------------------

TEST(GASolverTest, OneIndividualIsTheEliteAloneAndNothingIsEvaluatedAgain) {
  Recorded problem{.n = 3};
  GASolver ga;
  ga.seed = 3;
  ga.population_size = 1;
  ga.max_iterations = 20;
  auto r = ga.solve(problem);
  ASSERT_TRUE(r.has_value());
  // The elite is carried over with its known fitness, and a population of one has no places for
  // children. Twenty generations thus add no evaluation to the first.
  ASSERT_EQ(problem.points.size(), 1u);
  EXPECT_EQ(r->best_variables, problem.points[0]);
  EXPECT_EQ(r->history, std::vector<double>(20, r->best_fitness));
}

TEST(GASolverTest, EachGenerationEvaluatesOneChildPerPlaceAndDropsAnOddPairsSecondChild) {
  for (std::size_t n : {2u, 3u, 4u, 5u, 8u, 9u}) {
    Recorded problem{.n = 3};
    GASolver ga;
    ga.seed = 11;
    ga.population_size = n;
    ga.max_iterations = 7;
    ASSERT_TRUE(ga.solve(problem).has_value());
    // Each generation keeps one elite unevaluated and evaluates n - 1 children. For n = 4, two
    // pairs make four children and the last is dropped unevaluated, which gives 4 + 7 * 3 = 25.
    // For n = 3 one pair fills both places: 3 + 7 * 2 = 17.
    EXPECT_EQ(problem.points.size(), n + 7 * (n - 1)) << "population " << n;
  }
}

TEST(GASolverTest, WithoutCrossoverOrMutationChildrenAreCopiesOfParents) {
  Recorded problem{.n = 5};
  GASolver ga;
  ga.seed = 21;
  ga.population_size = 6;
  ga.max_iterations = 10;
  ga.crossover_rate = 0.0;
  ga.mutation_rate = 0.0;
  ASSERT_TRUE(ga.solve(problem).has_value());
  // Points are recorded in the order of evaluation, so the first six are the initial population
  // and all later ones are children.
  const std::vector<std::vector<double>> initial(problem.points.begin(), problem.points.begin() + 6);
  for (std::size_t k = 6; k < problem.points.size(); ++k) {
    // The match is exact. It holds for later generations as well, since copies of copies still
    // equal an initial member.
    EXPECT_NE(std::find(initial.begin(), initial.end(), problem.points[k]), initial.end()) << "child " << k;
  }
}

TEST(GASolverTest, CrossoverOnlyExchangesValuesPositionByPosition) {
  Recorded problem{.n = 5};
  GASolver ga;
  ga.seed = 22;
  ga.population_size = 6;
  ga.max_iterations = 10;
  ga.crossover_rate = 1.0;
  ga.mutation_rate = 0.0;
  ASSERT_TRUE(ga.solve(problem).has_value());
  const std::vector<std::vector<double>> initial(problem.points.begin(), problem.points.begin() + 6);
  bool mixed = false;
  for (std::size_t k = 6; k < problem.points.size(); ++k) {
    for (std::size_t j = 0; j < 5; ++j) {
      // Crossover must not move a value to another position or blend two values, so position j of
      // every child, in any generation, still holds some initial member's value at j.
      EXPECT_TRUE(std::any_of(initial.begin(), initial.end(),
                              [&](const auto& x) { return x[j] == problem.points[k][j]; }))
          << "child " << k << " position " << j;
    }
    // Plain copies would also satisfy the check above. At least one child must therefore differ
    // from every initial member.
    mixed = mixed || std::find(initial.begin(), initial.end(), problem.points[k]) == initial.end();
  }
  EXPECT_TRUE(mixed) << "no child mixed two parents";
}

TEST(GASolverTest, ATournamentTieGoesToTheSecondDraw) {
  // Three members tie at 2.0, so many seeds draw a tie between different members, while the 9.0
  // shows that a worse one loses in either place.
  const std::vector<Individual> population{{{1.0}, 2.0}, {{2.0}, 2.0}, {{3.0}, 2.0}, {{4.0}, 9.0}};
  std::size_t second_wins = 0;
  for (std::uint64_t seed = 0; seed < 64; ++seed) {
    Stream solver = solver_rng(seed);
    Stream replay = solver_rng(seed);
    // A selection first derives its own stream from the solver's and draws both indices from that.
    // The replay has to take the same steps in the same order.
    Stream own = operator_rng(replay);
    const std::size_t i = index_draw(own, population.size());
    const std::size_t j = index_draw(own, population.size());
    const Individual& won = GASolver::select(population, solver);
    // The first draw wins only if the second is strictly worse, so equal fitness gives the second.
    const std::size_t want = population[j].fitness > population[i].fitness ? i : j;
    // Compares addresses, because tied members have the same fitness and could not be told apart
    // by it. The selection must return a reference into the population itself.
    EXPECT_EQ(&won, &population[want]) << "seed " << seed;
    // Drawing the same member twice is no evidence for the tie rule, so only ties between
    // different members are counted.
    if (i != j && population[i].fitness == population[j].fitness) ++second_wins;
  }
  EXPECT_GT(second_wins, 0u) << "no seed drew a tie between two individuals";
}

TEST(GASolverTest, MutationDrawsANormalOnlyForAMutatedPosition) {
  const std::vector<double> lower(8, -1.0);
  const std::vector<double> upper(8, 1.0);
  for (double rate : {0.0, 0.5, 1.0}) {
    GASolver ga;
    ga.mutation_rate = rate;
    std::vector<double> x{0.9, -0.9, 0.0, 0.5, -0.5, 0.1, 0.2, 0.3};
    std::vector<double> want = x;
    Stream solver = solver_rng(std::uint64_t{4});
    Stream replay = solver_rng(std::uint64_t{4});
    Stream own = operator_rng(replay);
    for (std::size_t k = 0; k < want.size(); ++k) {
      // Every position takes one uniform draw, and only a mutated one takes a normal draw after
      // it. A normal drawn for a skipped position would shift all later positions. At rate 0
      // nothing passes.
      if (!(rate > unit_draw(own))) continue;
      // The result is compared exactly, so both the order of the draws and the arithmetic matter
      // here.
      want[k] = std::clamp(0.2 * standard_normal(own) + want[k], -1.0, 1.0);
    }
    ga.mutate(x, lower, upper, solver);
    EXPECT_EQ(x, want) << "rate " << rate;
    if (rate == 0.0) {
      EXPECT_EQ(x, (std::vector<double>{0.9, -0.9, 0.0, 0.5, -0.5, 0.1, 0.2, 0.3}));
    }
  }
}

TEST(GASolverTest, MutationClampsToTheNearerBound) {
  GASolver ga;
  ga.mutation_rate = 1.0;
  const std::vector<double> lower(200, 0.0);
  const std::vector<double> upper(200, 1.0);
  // Starting just under the upper bound, any upward step of more than 0.01 leaves the box, so
  // among 200 positions some must be clamped.
  std::vector<double> x(200, 0.99);
  Stream solver = solver_rng(std::uint64_t{8});
  ga.mutate(x, lower, upper, solver);
  EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](double v) { return v >= 0.0 && v <= 1.0; }));
  // Looks for values of exactly 1.0, which shows that an overshoot lands on the bound it crossed
  // and is not redrawn or reflected.
  EXPECT_GT(std::count(x.begin(), x.end(), 1.0), 0) << "no mutation left the box upwards";
}

// With a seed, each operator call draws its own stream: the children of one
// generation differ, and two tournaments in a row are not replays.
TEST(GASolverTest, SeededChildrenOfOneGenerationAreNotAllEqual) {
  Recorded problem{.n = 4};
  GASolver ga;
  ga.seed = 5;
  ga.population_size = 10;
  ga.max_iterations = 1;
  ASSERT_TRUE(ga.solve(problem).has_value());
  // The first 10 points are the initial population, and the 9 after it are the children of the
  // only generation, one place being kept for the elite.
  const std::vector<std::vector<double>> children(problem.points.begin() + 10, problem.points.end());
  ASSERT_EQ(children.size(), 9u);
  EXPECT_FALSE(std::all_of(children.begin(), children.end(), [&](const auto& c) { return c == children[0]; }));

  std::vector<Individual> population;
  for (int k = 0; k < 16; ++k) population.push_back({{double(k)}, double(k % 3)});
  Stream solver = solver_rng(std::uint64_t{5});
  std::size_t distinct_pairs = 0;
  for (int pair = 0; pair < 20; ++pair) {
    const Individual* a = &GASolver::select(population, solver);
    const Individual* b = &GASolver::select(population, solver);
    // Two independent tournaments can choose the same member by chance, so one differing pair in
    // 20 is enough. If a selection did not advance the solver's stream, every second call would
    // repeat the first.
    if (a != b) ++distinct_pairs;
  }
  EXPECT_GT(distinct_pairs, 0u);
}

// --- Simulated annealing -----------------------------------------------------

// Largest per-coordinate distance of the points from `from`, as a fraction of
// the range.
double spread(const std::vector<std::vector<double>>& points, std::size_t first, std::size_t last,
              const std::vector<double>& from, double range) {
  // Looks at points from first up to but not including last, and gives 0 for an empty range.
  double d = 0.0;
  for (std::size_t k = first; k < last; ++k) {
    for (std::size_t j = 0; j < from.size(); ++j) d = std::max(d, std::abs(points[k][j] - from[j]) / range);
  }
  return d;
}

TEST(SASolverTest, TheSameRunForAnyPopulationSize) {
  std::vector<OptimizationResult> runs;
  // SA keeps one solution, so the population size must have no effect: 0 is not refused, and the
  // huge size must neither be allocated nor change the draws.
  for (std::size_t n : {0u, 1u, 50u, 100000000u}) {
    SASolver sa;
    sa.seed = 17;
    sa.population_size = n;
    sa.max_iterations = 300;
    auto r = sa.solve(Sphere{.n = 5});
    ASSERT_TRUE(r.has_value()) << n;
    runs.push_back(std::move(*r));
  }
  for (std::size_t k = 1; k < runs.size(); ++k) expect_same(runs[0], runs[k], "population " + std::to_string(k));
}

// On a flat objective every candidate has delta 0: accepted at any positive
// temperature (the walk leaves the first neighbourhood), never at 0 (every
// candidate stays within 5% of the initial solution).
TEST(SASolverTest, AnEqualCandidatePassesOnlyAtAPositiveTemperature) {
  struct Run {
    double initial_temperature;
    double cooling_rate;
    bool walks;
  };
  // Cooling is switched off in the first run so that the temperature stays at 1000. The two runs
  // from 0 show that the cooling rate makes no difference once the temperature is zero.
  for (const Run& run : {Run{1000.0, 1.0, true}, Run{0.0, 0.95, false}, Run{0.0, 1.0, false}}) {
    Recorded problem{.n = 3, .lo = 0.0, .hi = 1.0, .constant = true};
    SASolver sa;
    sa.seed = 9;
    sa.max_iterations = 400;
    sa.initial_temperature = run.initial_temperature;
    sa.cooling_rate = run.cooling_rate;
    auto r = sa.solve(problem);
    ASSERT_TRUE(r.has_value());
    // One initial evaluation and one candidate for each of the 400 iterations.
    ASSERT_EQ(problem.points.size(), 401u);
    EXPECT_EQ(r->best_variables, problem.points[0]) << "no candidate is strictly better";
    const double d = spread(problem.points, 1, 401, problem.points[0], 1.0);
    if (run.walks) {
      // One candidate lies within 5% of the range from the current solution, so a point farther
      // than that from the start proves that some candidate was accepted.
      EXPECT_GT(d, 0.05) << "T " << run.initial_temperature;
    } else {
      EXPECT_LE(d, 0.05) << "T " << run.initial_temperature;
    }
  }
}

// With cooling_rate 1 the temperature never changes; with 0.5 from 1 it
// underflows to 0 after 1075 halvings, and from then on the flat walk stops.
TEST(SASolverTest, CoolingMultipliesTheTemperatureEveryIterationUntilItUnderflows) {
  for (double cooling : {1.0, 0.5}) {
    Recorded problem{.n = 2, .lo = 0.0, .hi = 1.0, .constant = true};
    SASolver sa;
    sa.seed = 12;
    // Leaves more than 1300 iterations after the underflow, enough for a walk that is still moving
    // to show itself.
    sa.max_iterations = 2400;
    sa.initial_temperature = 1.0;
    sa.cooling_rate = cooling;
    ASSERT_TRUE(sa.solve(problem).has_value());
    // Iteration t evaluates point t + 1; from iteration 1076 on T is 0 for 0.5.
    const std::vector<double> frozen_at = problem.points[1076];
    const double late = spread(problem.points, 1077, 2401, frozen_at, 1.0);
    if (cooling == 1.0) {
      EXPECT_GT(late, 0.05);
    } else {
      // The reference point is itself a candidate. Two candidates within 0.05 on either side of
      // the same solution can be up to 0.1 apart, hence twice the usual limit.
      EXPECT_LE(late, 0.1);  // candidates around the one current solution
    }
  }
}

TEST(SASolverTest, ANaNCandidateIsNeverAccepted) {
  // Initial solution finite, every candidate NaN.
  struct NaNAfterFirst {
    // Mutable because the objective is const and still has to record its points. Their number also
    // tells it which call is the first.
    mutable std::vector<std::vector<double>> points;
    double objective(std::span<const double> x) const {
      points.emplace_back(x.begin(), x.end());
      return points.size() == 1 ? 1.0 : std::numeric_limits<double>::quiet_NaN();
    }
    double penalty(std::span<const double>) const { return 0.0; }
    std::size_t dim() const { return 3; }
    Bounds bounds() const { return {std::vector<double>(3, 0.0), std::vector<double>(3, 1.0)}; }
  } problem;
  SASolver sa;
  sa.seed = 2;
  sa.max_iterations = 300;
  // Keeps the temperature at its starting value, so a rejection cannot be explained by cooling.
  sa.cooling_rate = 1.0;
  auto r = sa.solve(problem);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->best_fitness, 1.0);
  EXPECT_EQ(r->best_variables, problem.points[0]);
  // All candidates stay around the first point, so the current solution never moved. Checking only
  // the best would miss a NaN accepted as the current solution.
  EXPECT_LE(spread(problem.points, 1, problem.points.size(), problem.points[0], 1.0), 0.05);
}

// --- Harmony search ----------------------------------------------------------

// The first new harmony, drawn by hand from the stream after the memory.
std::vector<double> first_harmony(const HSSolver& hs, const Recorded& shape) {
  // The seed is optional and is read without a check, so the caller must have set it.
  Stream rng = solver_rng(*hs.seed);
  const Bounds b = shape.bounds();
  // Filling the memory evaluates its members, and this copy takes those calls.
  Recorded quiet = shape;
  const auto memory = init_population(rng, quiet, b.lower, b.upper, hs.population_size);
  std::vector<double> h(shape.n);
  for (std::size_t j = 0; j < shape.n; ++j) {
    // Each branch uses a different number of draws, so one extra or missing draw changes all the
    // components after it. From memory it takes the choice, the index, the adjustment test and
    // perhaps the shift; otherwise it takes the choice and one value.
    if (hs.hmcr > unit_draw(rng)) {
      h[j] = memory[index_draw(rng, memory.size())].variables[j];
      if (hs.par > unit_draw(rng)) {
        // The shift lies within bandwidth times the range on either side. With bandwidth 0.2 and a
        // range of 5 it is at most 1, and the result is clamped to the bounds.
        h[j] = std::clamp(h[j] + (2.0 * (unit_draw(rng) - 0.5) * hs.bandwidth) * (b.upper[j] - b.lower[j]),
                          b.lower[j], b.upper[j]);
      }
    } else {
      h[j] = range_draw(rng, b.lower[j], b.upper[j]);
    }
  }
  return h;
}

TEST(HSSolverTest, TheFirstHarmonyTakesItsDrawsInOrder) {
  struct Params {
    double hmcr, par;
  };
  // The pairs cover mixed choices, no use of memory, memory without adjustment, and memory with
  // every component adjusted.
  for (const Params& p : {Params{0.9, 0.3}, Params{0.0, 0.3}, Params{1.0, 0.0}, Params{1.0, 1.0}}) {
    const Recorded shape{.n = 7, .lo = -2.0, .hi = 3.0};
    Recorded problem = shape;
    HSSolver hs;
    hs.seed = 31;
    hs.population_size = 5;
    hs.max_iterations = 1;
    hs.hmcr = p.hmcr;
    hs.par = p.par;
    hs.bandwidth = 0.2;
    ASSERT_TRUE(hs.solve(problem).has_value());
    ASSERT_EQ(problem.points.size(), 6u);
    // Points 0 to 4 are the memory, so point 5 is the first new harmony and must equal the replay
    // exactly.
    EXPECT_EQ(problem.points[5], first_harmony(hs, shape)) << "hmcr " << p.hmcr << " par " << p.par;
    if (p.hmcr == 1.0 && p.par == 0.0) {
      for (std::size_t j = 0; j < 7; ++j) {
        // Without adjustment each component is an unchanged copy of some member's value at the
        // same position. This check does not depend on the replay.
        EXPECT_TRUE(std::any_of(problem.points.begin(), problem.points.begin() + 5,
                                [&](const auto& x) { return x[j] == problem.points[5][j]; }));
      }
    }
  }
}

// One harmony, taken whole (hmcr 1, par 0): every new harmony equals the
// worst and is dropped, so the memory never changes.
TEST(HSSolverTest, OneHarmonyAndANewHarmonyEqualToTheWorstIsDropped) {
  Recorded problem{.n = 4};
  HSSolver hs;
  hs.seed = 6;
  hs.population_size = 1;
  hs.max_iterations = 25;
  hs.hmcr = 1.0;
  hs.par = 0.0;
  auto r = hs.solve(problem);
  ASSERT_TRUE(r.has_value());
  // One member of the memory plus 25 new harmonies: each one is evaluated even though it repeats
  // the only member.
  ASSERT_EQ(problem.points.size(), 26u);
  for (const auto& p : problem.points) EXPECT_EQ(p, problem.points[0]);
  EXPECT_EQ(r->best_variables, problem.points[0]);
  EXPECT_EQ(r->history, std::vector<double>(25, r->best_fitness));
}

TEST(HSSolverTest, ANaNHarmonyIsSortedLast) {
  Recorded problem{.n = 3, .nan_first = 1};
  HSSolver hs;
  hs.seed = 14;
  hs.population_size = 6;
  // Without iterations the result comes straight from the initial memory, so its sorting alone
  // decides which member is best.
  hs.max_iterations = 0;
  auto r = hs.solve(problem);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(problem.points.size(), 6u);
  double want = std::numeric_limits<double>::infinity();
  std::size_t at = 0;
  // Starts at 1 to leave out the first point, whose recorded fitness is NaN. The best must come
  // from the other five, which a sort that placed NaN first would not give.
  for (std::size_t k = 1; k < 6; ++k) {
    const double f = Sphere{.n = 3}.objective(problem.points[k]);
    if (f < want) want = f, at = k;
  }
  EXPECT_EQ(r->best_fitness, want);
  EXPECT_EQ(r->best_variables, problem.points[at]);
}

}  // namespace
}  // namespace tavrisk::optimization

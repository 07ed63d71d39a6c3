// ABC, GWO, Bat and GSA: the properties every solve keeps (a table over the
// four solvers and two problems) and the cases that pin their rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tavrisk-optimization/src/algorithms/abc.h"
#include "tavrisk-optimization/src/algorithms/bat.h"
#include "tavrisk-optimization/src/algorithms/gsa.h"
#include "tavrisk-optimization/src/algorithms/gwo.h"
#include "tests/optimization/test_problems.h"

namespace tavrisk::optimization {
namespace {

using testing::Sphere;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The same objective everywhere (NaN included), on [-1, 1]^n.
struct Constant {
  std::size_t n = 4;
  double value = 3.0;
  // Since no point is better than another, tests can tell a strict comparison from one that also
  // accepts equality.
  double objective(std::span<const double>) const { return value; }
  double penalty(std::span<const double>) const { return 0.0; }
  std::size_t dim() const { return n; }
  Bounds bounds() const { return {std::vector<double>(n, -1.0), std::vector<double>(n, 1.0)}; }
};

// Sum of |x - 1| on [-4, 6]^n: a shifted optimum, away from the box's centre.
struct ShiftedAbs {
  std::size_t n = 5;
  double objective(std::span<const double> x) const {
    double s = 0.0;
    for (double v : x) s += std::abs(v - 1.0);
    return s;
  }
  double penalty(std::span<const double>) const { return 0.0; }
  std::size_t dim() const { return n; }
  Bounds bounds() const { return {std::vector<double>(n, -4.0), std::vector<double>(n, 6.0)}; }
};

// The initial population a solve with this seed starts from.
template <class P>
std::vector<Individual> initial(const P& p, std::uint64_t seed, std::size_t n) {
  const Bounds b = p.bounds();
  // Repeats how a seeded solve begins: the generator is made from the seed and the population is
  // drawn from it first. Tests compare solver results with this population, so a draw placed
  // before it in a solver would break them.
  Stream rng = solver_rng(seed);
  return init_population(rng, p, b.lower, b.upper, n);
}

using Solve = std::function<std::expected<OptimizationResult, SolverError>(const SolverConfig&, bool sphere)>;

template <class S>
Solve solver_of() {
  return [](const SolverConfig& head, bool sphere) {
    S s;
    // Assigns only the shared configuration part of the solver. The parameters that belong to the
    // algorithm itself keep their defaults.
    static_cast<SolverConfig&>(s) = head;
    // The flag selects six variables on the sphere or five on the shifted problem. The caller must
    // use the same choice for the bounds and the re-evaluation.
    return sphere ? s.solve(Sphere{.n = 6}) : s.solve(ShiftedAbs{});
  };
}

struct Case {
  std::string name;
  Solve solve;
};

std::vector<Case> cases() {
  return {{"ABC", solver_of<ABCSolver>()},
          {"GWO", solver_of<GWOSolver>()},
          {"Bat", solver_of<BatSolver>()},
          {"GSA", solver_of<GSASolver>()}};
}

// Compares doubles exactly, because the same seed must repeat the same draws and the same
// arithmetic. A tolerance would hide a run that drifted slightly.
void expect_same(const OptimizationResult& a, const OptimizationResult& b, const std::string& what) {
  EXPECT_EQ(a.history, b.history) << what;
  EXPECT_EQ(a.best_variables, b.best_variables) << what;
  EXPECT_EQ(a.best_fitness, b.best_fitness) << what;
}

TEST(SwarmSolversTest, EverySolveKeepsItsHistoryBoundsAndSeed) {
  for (const Case& c : cases()) {
    for (bool sphere : {true, false}) {
      const std::string what = c.name + (sphere ? " sphere" : " shifted");
      const Bounds b = sphere ? Sphere{.n = 6}.bounds() : ShiftedAbs{}.bounds();
      const SolverConfig head{.seed = 11, .population_size = 15, .max_iterations = 60};
      ::testing::internal::CaptureStdout();
      auto r = c.solve(head, sphere);
      // Solvers must write nothing to standard output. The capture covers only the first solve of
      // each pair.
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << what;
      ASSERT_TRUE(r.has_value()) << what;
      ASSERT_EQ(r->history.size(), 60u) << what;
      // History holds the best value so far, so an entry may repeat the one before it but must not
      // rise.
      for (std::size_t t = 1; t < r->history.size(); ++t) EXPECT_LE(r->history[t], r->history[t - 1]) << what;
      // The inequality leaves room for a solver whose final best is found after its last history
      // entry was recorded.
      EXPECT_LE(r->best_fitness, r->history.back()) << what;
      EXPECT_LT(r->best_fitness, r->history.front()) << what << ": sixty iterations improved nothing";
      ASSERT_EQ(r->best_variables.size(), b.lower.size()) << what;
      for (std::size_t j = 0; j < b.lower.size(); ++j) {
        // Both limits are inclusive, so a best point may lie exactly on a bound.
        EXPECT_GE(r->best_variables[j], b.lower[j]) << what;
        EXPECT_LE(r->best_variables[j], b.upper[j]) << what;
      }
      // The result is an evaluated pair.
      const double refit =
          sphere ? evaluate(Sphere{.n = 6}, r->best_variables) : evaluate(ShiftedAbs{}, r->best_variables);
      // Evaluating the returned point again must give the returned fitness exactly. This fails if
      // the variables and the fitness were taken from different candidates or at different
      // moments.
      EXPECT_EQ(refit, r->best_fitness) << what;

      auto again = c.solve(head, sphere);
      ASSERT_TRUE(again.has_value());
      expect_same(*r, *again, what + " repeated");
    }
    // No seed is set here, so two runs must start from different random states. Their points are
    // continuous values, which makes a chance match practically impossible.
    const SolverConfig unseeded{.population_size = 10, .max_iterations = 3};
    auto a = c.solve(unseeded, true);
    auto b = c.solve(unseeded, true);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->best_variables, b->best_variables) << c.name;
  }
}

TEST(SwarmSolversTest, NoIterationsGiveAnEvaluatedInitialCandidate) {
  const Sphere p{.n = 3};
  // The seed and size must equal those in the configuration below, or the expected rows would
  // refer to another population.
  const auto population = initial(p, 5, 9);
  const std::size_t best = best_index(population);
  // The table expects the best candidate for three solvers and candidate 0 for GSA. If the two
  // were the same candidate, the rows could not tell these rules apart.
  ASSERT_NE(best, 0u) << "pick a seed whose first candidate is not the best";
  const SolverConfig head{.seed = 5, .population_size = 9, .max_iterations = 0};
  const struct {
    std::string name;
    std::expected<OptimizationResult, SolverError> result;
    std::size_t expected;
  } table[] = {
      {"ABC", ABCSolver{head}.solve(p), best},
      // The leaders are updated once from the initial pack, so the result is
      // the best wolf with its own fitness, not wolf 0 beside +inf.
      {"GWO", GWOSolver{head}.solve(p), best},
      {"Bat", BatSolver{head}.solve(p), best},
      // GSA's best starts as agent 0 and changes only in an iteration's scan.
      {"GSA", GSASolver{head}.solve(p), 0},
  };
  for (const auto& row : table) {
    ASSERT_TRUE(row.result.has_value()) << row.name;
    EXPECT_TRUE(row.result->history.empty()) << row.name;
    // Variables and fitness are both checked against the same member, so a result that joins one
    // candidate's point to another's score fails.
    EXPECT_EQ(row.result->best_variables, population[row.expected].variables) << row.name;
    EXPECT_EQ(row.result->best_fitness, population[row.expected].fitness) << row.name;
  }
}

TEST(SwarmSolversTest, RequestsThatCannotRunAreRefused) {
  const GWOSolver empty_pack{{.seed = 1, .population_size = 0}};
  EXPECT_EQ(empty_pack.solve(Sphere{}).error().to_string(), "population_size must be at least 1, got 0");
  const BatSolver bats{{.seed = 1, .population_size = 3}};
  EXPECT_EQ(bats.solve(Sphere{.n = 0}).error().to_string(), "the problem has no variables");
  const GSASolver agents{{.seed = 1, .population_size = 3}};
  // Equal limits count as an empty range: 2 to 2 is refused, although both are finite.
  EXPECT_EQ(agents.solve(Sphere{.lo = 2.0, .hi = 2.0}).error().to_string(), "min must be below max, both finite");
  const ABCSolver bees{{.seed = 1, .population_size = 3}};
  EXPECT_EQ(bees.solve(Sphere{.n = 0}).error().to_string(), "the problem has no variables");
}

// ---- ABC -----------------------------------------------------------------

TEST(AbcTest, EffectiveLimitAndWeights) {
  // Of the limits tried, only 100 is replaced, by half the product of population size and
  // dimension: 50 * 10 / 2 = 250, and 3 * 3 / 2 = 4. The limits 99, 101 and 0 pass through
  // unchanged, so 0 stays a real limit.
  EXPECT_EQ(ABCSolver::effective_limit(100, 50, 10), 250u);
  EXPECT_EQ(ABCSolver::effective_limit(100, 3, 3), 4u);  // integer division
  EXPECT_EQ(ABCSolver::effective_limit(99, 50, 10), 99u);
  EXPECT_EQ(ABCSolver::effective_limit(101, 50, 10), 101u);
  EXPECT_EQ(ABCSolver::effective_limit(0, 50, 10), 0u);

  const struct {
    double fitness, weight;
  } weights[] = {{0.0, 1.0}, {1.0, 0.5}, {-3.0, 4.0}, {3.0, 0.25}};
  // Fitness at or above zero weighs 1 / (1 + f), so 3 gives 0.25. A negative fitness weighs 1 +
  // |f|, so -3 gives 4. Lower fitness thus always weighs more, and the weight stays positive on
  // both sides of zero for finite values.
  for (const auto& w : weights) EXPECT_EQ(ABCSolver::weight(w.fitness), w.weight) << w.fitness;

  std::vector<double> p;
  // The weights are 1, 0.5 and 4, which sum to 5.5, and each probability is its weight over that
  // sum.
  ABCSolver::selection_probabilities(std::vector<Individual>{{{}, 0.0}, {{}, 1.0}, {{}, -3.0}}, p);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_DOUBLE_EQ(p[0], 1.0 / 5.5);
  EXPECT_DOUBLE_EQ(p[1], 0.5 / 5.5);
  EXPECT_DOUBLE_EQ(p[2], 4.0 / 5.5);
}

TEST(AbcTest, WeightsWithoutProbabilitiesGiveUniformSelection) {
  // A NaN or infinite fitness, or all sources at +inf (a zero sum), would
  // keep the onlookers drawing forever.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the second set each weight is 1 / (1 + inf) = 0, so the sum is zero. In the third, -inf
  // weighs infinity, and infinity divided by an infinite sum is NaN.
  const std::vector<std::vector<double>> fitness_sets = {{1.0, nan, 2.0, 0.0}, {kInf, kInf, kInf, kInf},
                                                         {1.0, -kInf, 2.0, 3.0}};
  for (const auto& set : fitness_sets) {
    std::vector<Individual> sources;
    for (double f : set) sources.push_back({{}, f});
    std::vector<double> p;
    ABCSolver::selection_probabilities(sources, p);
    // One unusable fitness makes the whole set uniform, so the sources with ordinary values also
    // get 1/4.
    EXPECT_EQ(p, std::vector<double>(4, 0.25));
  }
  // And whole solves of such problems end.
  for (double value : {nan, kInf, -kInf}) {
    auto r = ABCSolver{{.seed = 2, .population_size = 6, .max_iterations = 20}}.solve(Constant{.value = value});
    ASSERT_TRUE(r.has_value());
    // Reaching this line with all 20 entries shows that the onlooker phase ended in every
    // iteration.
    EXPECT_EQ(r->history.size(), 20u);
  }
}

TEST(AbcTest, OnlyCountersAboveTheLimitSpawnScouts) {
  const Sphere p{.n = 3};
  const Bounds b = p.bounds();
  Stream rng = solver_rng(8);
  auto sources = init_population(rng, p, b.lower, b.upper, 4);
  const auto before = sources;
  // The comparison is strict: 7 equals the limit and stays, while 8 and 9 are above it and spawn
  // scouts.
  std::vector<std::size_t> trials{7, 8, 0, 9};  // limit 7
  Stream draws = solver_rng(9);
  // Copied before the phase runs, so it can replay the same numbers from the same starting state.
  Stream expected_draws = draws;
  ABCSolver::scout_phase(p, sources, trials, 7, draws, b.lower, b.upper);

  // Source 0 keeps its count of 7, and the two replaced sources start again from 0.
  EXPECT_EQ(trials, (std::vector<std::size_t>{7, 0, 0, 0}));
  EXPECT_EQ(sources[0].variables, before[0].variables);
  EXPECT_EQ(sources[2].variables, before[2].variables);
  // Scouts are fresh points drawn in source order, evaluated.
  for (std::size_t i : {1u, 3u}) {
    // Each call advances the replayed stream, so this loop has to visit source 1 before source 3,
    // as the phase does.
    EXPECT_EQ(sources[i].variables, random_point(expected_draws, b.lower, b.upper)) << i;
    EXPECT_EQ(sources[i].fitness, evaluate(p, sources[i].variables)) << i;
  }
}

TEST(AbcTest, NeighbourTrialChangesOneComponentAndCountsFailures) {
  // Equal fitness everywhere: every trial fails and only counts.
  const Constant flat{.n = 5};
  const Bounds b = flat.bounds();
  Stream rng = solver_rng(4);
  auto sources = init_population(rng, flat, b.lower, b.upper, 3);
  const auto before = sources;
  std::vector<std::size_t> trials(3, 0);
  std::vector<double> scratch;
  // Five trials on source 1 leave its counter at 5, because a candidate of equal fitness is a
  // failure. The counters of the other two sources must not move, even though those sources may
  // serve as partners.
  for (int k = 0; k < 5; ++k) ABCSolver::neighbour_trial(flat, sources, trials, 1, rng, b.lower, b.upper, scratch);
  EXPECT_EQ(trials, (std::vector<std::size_t>{0, 5, 0}));
  EXPECT_EQ(sources[1].variables, before[1].variables);

  // A strictly better candidate differs from its source in one component
  // and resets the counter.
  const Sphere p{.n = 5};
  sources = init_population(rng, p, b.lower, b.upper, 3);
  // The counter starts above zero so that a reset can be seen.
  trials = {0, 4, 0};
  // A single candidate may well be worse, so up to 200 are tried. The loop ends at the first
  // success, which sets the counter to 0.
  for (int k = 0; k < 200 && trials[1] != 0; ++k) {
    const auto old = sources[1].variables;
    ABCSolver::neighbour_trial(p, sources, trials, 1, rng, b.lower, b.upper, scratch);
    std::size_t changed = 0;
    for (std::size_t j = 0; j < 5; ++j) changed += old[j] != sources[1].variables[j];
    // No component changes after a failed trial and one changes after a successful one. More than
    // one would mean that the trial altered other positions too.
    EXPECT_LE(changed, 1u);
  }
  EXPECT_EQ(trials[1], 0u);
}

TEST(AbcTest, OneSourceIsRefusedByTheCheckAndRunsWithoutTrials) {
  const ABCSolver lone{{.seed = 3, .population_size = 1, .max_iterations = 30}};
  // The configuration check is stricter than the solve: a lone source has no partner for a
  // neighbour trial and is reported here, yet the solve below still runs and records all 30
  // iterations.
  EXPECT_EQ(check_config(lone, Sphere{}), "population_size must be at least 2 for ABC, got 1");
  auto r = lone.solve(Sphere{});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->history.size(), 30u);
}

// ---- GWO -----------------------------------------------------------------

TEST(GwoTest, ExplorationFallsFromTwoToTwoOverT) {
  // The value follows 2 * (1 - t / T). The last of 100 iterations, t = 99, gives 0.02, so it does
  // not reach zero. With a single iteration the value is 2 throughout.
  EXPECT_EQ(GWOSolver::exploration(0, 100), 2.0);
  EXPECT_NEAR(GWOSolver::exploration(99, 100), 0.02, 1e-12);
  EXPECT_EQ(GWOSolver::exploration(0, 1), 2.0);
}

TEST(GwoTest, EqualFitnessLeavesBetaAndDeltaAtInfinity) {
  const Constant flat{.n = 3};
  const Bounds b = flat.bounds();
  Stream rng = solver_rng(6);
  const auto pack = init_population(rng, flat, b.lower, b.upper, 5);
  // All three leaders start at wolf 0's position with an infinite score. This is why beta and
  // delta still hold that position below.
  GWOSolver::Leaders leaders(pack[0].variables);
  // Wolf 0 scores 3, below infinity, and becomes alpha. The other four also score 3: that is not
  // below alpha, and not strictly above it either, so they enter no rank.
  leaders.update(pack);
  EXPECT_EQ(leaders.alpha.score, 3.0);
  EXPECT_EQ(leaders.alpha.variables, pack[0].variables);
  for (const auto* l : {&leaders.beta, &leaders.delta}) {
    EXPECT_EQ(l->score, kInf);
    EXPECT_EQ(l->variables, pack[0].variables);
  }

  // The leaders demote strictly: a new alpha pushes alpha to beta, beta to delta.
  std::vector<Individual> wolves{{{1.0, 1.0, 1.0}, 2.0}, {{0.5, 0.5, 0.5}, 2.5}, {{0.0, 0.0, 0.0}, 1.0},
                                 {{0.2, 0.2, 0.2}, 2.0}};
  // Starts from the leaders left by the first update, with alpha at 3. Wolf 0 (2.0) takes alpha,
  // wolf 1 (2.5) takes beta, and wolf 2 (1.0) then takes alpha and pushes both down one rank.
  leaders.update(wolves);
  EXPECT_EQ(leaders.alpha.variables, wolves[2].variables);
  EXPECT_EQ(leaders.beta.variables, wolves[0].variables);
  EXPECT_EQ(leaders.beta.score, 2.0);
  EXPECT_EQ(leaders.delta.score, 2.5);  // equal to beta's score: wolf 3 enters no rank
  EXPECT_EQ(leaders.delta.variables, wolves[1].variables);
}

TEST(GwoTest, OneIterationGivesTheBestInitialWolfAndItsScore) {
  const Sphere p{.n = 4};
  const auto pack = initial(p, 21, 8);
  auto r = GWOSolver{{.seed = 21, .population_size = 8, .max_iterations = 1}}.solve(p);
  ASSERT_TRUE(r.has_value());
  // The entry for the first iteration is the score of the initial pack, so the move made in that
  // iteration does not show in the result.
  EXPECT_EQ(r->history, std::vector<double>{pack[best_index(pack)].fitness});
  EXPECT_EQ(r->best_variables, pack[best_index(pack)].variables);

  auto longer = GWOSolver{{.seed = 21, .population_size = 8, .max_iterations = 30}}.solve(p);
  ASSERT_TRUE(longer.has_value());
  // Stricter than the shared test, which also allows a best below the last entry: here the two
  // must be equal.
  EXPECT_EQ(longer->best_fitness, longer->history.back());
}

// ---- Bat -----------------------------------------------------------------

TEST(BatTest, PulseRates) {
  // The rate is 0.5 * (1 - exp(-a * t)), with a the first argument and t the second. It is
  // therefore 0 at t = 0 whatever a is, and 0 at every t when a is 0.
  EXPECT_EQ(BatSolver::pulse_rate(0.9, 0), 0.0);
  EXPECT_EQ(BatSolver::pulse_rate(0.0, 0), 0.0);
  EXPECT_EQ(BatSolver::pulse_rate(0.0, 57), 0.0);
  EXPECT_NEAR(BatSolver::pulse_rate(0.9, 1), 0.5 * (1.0 - std::exp(-0.9)), 1e-15);
}

TEST(BatTest, AWalkIsAdoptedOnlyWhenStrictlyBetterAndOnlyThenDrawsLoudness) {
  const Constant flat{.n = 3, .value = 3.0};
  const Bounds b = flat.bounds();
  const BatSolver solver{{.seed = 1, .population_size = 2, .max_iterations = 1}};
  // The flat objective gives 3 for any walk, so a recorded 3 makes the walk equal and a recorded 4
  // makes it strictly better.
  for (double recorded : {3.0, 4.0}) {
    Stream rng = solver_rng(12);
    auto bats = init_population(rng, flat, b.lower, b.upper, 2);
    // Six zero velocities for two bats of three variables, then the loudness of each bat, then the
    // pulse rate of each.
    BatSolver::Colony colony{std::vector<double>(6, 0.0),
                             {1.0, 1.0}, {-1.0, 0.5}};  // bat 0 walks at any pulse draw
    // Overwrites the evaluated fitness, so that one position can stand for both cases.
    bats[0].fitness = recorded;
    const BestCopy best{{0.1, 0.2, 0.3}, 3.0};
    Stream stream = solver_rng(13);
    Stream reference = stream;
    std::vector<double> walk;
    solver.fly(flat, bats[0], colony, 0, best, 0.25, stream, b.lower, b.upper, walk);
    // frequency, pulse test, one per dimension, then a loudness draw only
    // for a strictly better walk
    const int draws = 2 + 3 + (recorded > 3.0 ? 1 : 0);
    for (int k = 0; k < draws; ++k) (void)unit_draw(reference);
    // Equal next draws show that exactly 5 numbers were used for the equal walk and 6 for the
    // better one. A draw too many or too few would shift the two streams against each other.
    EXPECT_EQ(unit_draw(stream), unit_draw(reference)) << recorded;
    if (recorded > 3.0) {
      EXPECT_EQ(bats[0].fitness, 3.0);
      // Adoption multiplies the loudness of 1.0 by 0.9 and sets the pulse rate to the 0.25 passed
      // in. Without adoption both keep their values.
      EXPECT_EQ(colony.loudness[0], 0.9);
      EXPECT_EQ(colony.pulse[0], 0.25);
    } else {
      EXPECT_EQ(bats[0].fitness, 3.0);
      EXPECT_EQ(colony.loudness[0], 1.0);
      EXPECT_EQ(colony.pulse[0], -1.0);
    }
  }
}

TEST(BatTest, GammaZeroStillConverges) {
  BatSolver s{{.seed = 4, .population_size = 10, .max_iterations = 50}};
  // With gamma 0 the pulse rate is 0 at every iteration, the edge case of the rate formula, and
  // the solve must still improve.
  s.gamma = 0.0;
  auto r = s.solve(Sphere{.n = 4});
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->history.size(), 50u);
  for (std::size_t t = 1; t < r->history.size(); ++t) EXPECT_LE(r->history[t], r->history[t - 1]);
  EXPECT_LT(r->best_fitness, r->history.front());
}

// ---- GSA -----------------------------------------------------------------

TEST(GsaTest, OneAgentNeverMoves) {
  const Sphere p{.n = 4};
  const auto agents = initial(p, 30, 1);
  auto r = GSASolver{{.seed = 30, .population_size = 1, .max_iterations = 25}}.solve(p);
  ASSERT_TRUE(r.has_value());
  // With no second agent there is no force, so the position and the fitness stay the same and all
  // 25 entries equal the first evaluation exactly.
  EXPECT_EQ(r->history, std::vector<double>(25, agents[0].fitness));
  EXPECT_EQ(r->best_variables, agents[0].variables);
}

TEST(GsaTest, AgentsAtOnePointFeelNoForce) {
  const std::vector<Individual> agents{{{0.5, -1.0, 2.0}, 1.0}, {{0.5, -1.0, 2.0}, 1.0}};
  const std::vector<double> mass{0.5, 0.5};
  Stream rng = solver_rng(1);
  std::vector<double> acc, distance;
  GSASolver::accelerations(agents, mass, 100.0, rng, acc, distance);
  // Two agents of three variables give six accelerations in one flat vector. Each is zero because
  // the position differences are zero.
  EXPECT_EQ(acc, std::vector<double>(6, 0.0));
  // Coinciding agents get a distance of 1e-6 and not 0, which keeps a division by the distance
  // finite.
  EXPECT_EQ(distance[1], 1e-6);
}

TEST(GsaTest, MassesAreUniformWhenAlikeOrWhenTheirSumIsZero) {
  std::vector<double> m;
  const std::vector<Individual> alike{{{}, 2.0}, {{}, 2.0}, {{}, 2.0 + 1e-10}, {{}, 2.0}};
  // A best and worst that differ by only 1e-10 count as alike. Dividing by so small a range would
  // turn rounding noise into very different masses.
  GSASolver::masses(alike, 2.0, 2.0 + 1e-10, m);
  EXPECT_EQ(m, std::vector<double>(4, 0.25));

  // Every current agent at the worst fitness, the best so far far below.
  const std::vector<Individual> stuck{{{}, 5.0}, {{}, 5.0}, {{}, 5.0}, {{}, 5.0}};
  // Each raw mass is (5 - 5) / (1 - 5) = 0, so their sum cannot be used to normalise and the
  // masses become 1/4 each.
  GSASolver::masses(stuck, 1.0, 5.0, m);
  EXPECT_EQ(m, std::vector<double>(4, 0.25));

  // The general case: (f - worst) / (best - worst), normalised.
  const std::vector<Individual> spread{{{}, 1.0}, {{}, 3.0}, {{}, 5.0}};
  // The raw masses are 1, 0.5 and 0 with sum 1.5. The worst agent ends with exactly no mass.
  GSASolver::masses(spread, 1.0, 5.0, m);
  EXPECT_DOUBLE_EQ(m[0], 1.0 / 1.5);
  EXPECT_DOUBLE_EQ(m[1], 0.5 / 1.5);
  EXPECT_EQ(m[2], 0.0);
}

TEST(GsaTest, GravityDecaysFromG0) {
  GSASolver s{{.seed = 1, .population_size = 2, .max_iterations = 10}};
  EXPECT_EQ(s.gravity(0), 100.0);
  // The exponent is -20 * t / T, so halfway through 10 iterations it is -10.
  EXPECT_NEAR(s.gravity(5), 100.0 * std::exp(-10.0), 1e-12);
}

}  // namespace
}  // namespace tavrisk::optimization

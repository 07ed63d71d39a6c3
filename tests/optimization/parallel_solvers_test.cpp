// Jaya, Rao-1/2/3 and TLBO: the properties every solve keeps (a table over the
// five solvers and two problems) and the cases that pin their move rules.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tavrisk-optimization/src/algorithms/jaya.h"
#include "tavrisk-optimization/src/algorithms/rao.h"
#include "tavrisk-optimization/src/algorithms/tlbo.h"
#include "tests/optimization/test_problems.h"

namespace tavrisk::optimization {
namespace {

using testing::Sphere;

// Sum of c * x on [0, 10]^n with a quadratic penalty above a budget on the
// total, as the graph problem poses costs on node properties.
struct LinearBudget {
  std::size_t n = 5;
  double c = 2.0;
  double budget = 20.0;
  double objective(std::span<const double> x) const {
    double s = 0.0;
    for (double v : x) s += c * v;
    return s;
  }
  // Nothing is added up to and including the budget; above it the squared excess counts 1000
  // times. A total of 22 scores 44 from the objective plus 2 * 2 * 1000 = 4000 here. With the
  // default five variables of at most 10 the total can reach 50, so random starts can fall on
  // either side.
  double penalty(std::span<const double> x) const {
    double t = 0.0;
    for (double v : x) t += v;
    return t > budget ? (t - budget) * (t - budget) * 1000.0 : 0.0;
  }
  std::size_t dim() const { return n; }
  Bounds bounds() const { return {std::vector<double>(n, 0.0), std::vector<double>(n, 10.0)}; }
};

// Returns the scripted objective values in call order (then the last one
// again), no penalty; for one move on the test's own thread.
struct Scripted {
  std::size_t n = 4;
  // Must hold at least one value: objective() computes size() - 1, which wraps for an empty
  // vector.
  std::vector<double> values{0.0};
  // Mutable because objective() is const, and not synchronised, so concurrent evaluations would
  // race on it. Tests also read it to count evaluations.
  mutable std::size_t calls = 0;
  double objective(std::span<const double>) const {
    // With values {0.0, -1.0} the calls return 0.0, -1.0, -1.0 and so on.
    const double v = values[std::min(calls, values.size() - 1)];
    ++calls;
    return v;
  }
  double penalty(std::span<const double>) const { return 0.0; }
  std::size_t dim() const { return n; }
  Bounds bounds() const { return {std::vector<double>(n, -10.0), std::vector<double>(n, 10.0)}; }
};

using Solve = std::function<std::expected<OptimizationResult, SolverError>(const SolverConfig&, bool sphere)>;

// Hides the solver type behind one signature, so a single table can hold all five. Each call
// builds a new solver, so nothing carries over between runs.
template <class S>
Solve solver_of(std::function<void(S&)> set = {}) {
  return [set](const SolverConfig& head, bool sphere) {
    S s;
    // Assigns the SolverConfig base alone; the fields that S adds keep their defaults. set runs
    // afterwards, so whatever it changes wins over head.
    static_cast<SolverConfig&>(s) = head;
    if (set) set(s);
    return sphere ? s.solve(Sphere{.n = 6}) : s.solve(LinearBudget{});
  };
}

struct Case {
  std::string name;
  Solve solve;
};

// The names are more than labels: the test without iterations compares them with "Jaya" and "TLBO"
// and takes the Rao variant from the last character, so a renamed or added row must fit that.
std::vector<Case> cases() {
  return {
      {"Jaya", solver_of<JayaSolver>()},
      {"Rao1", solver_of<RaoSolver>([](RaoSolver& s) { s.variant = RaoVariant::Rao1; })},
      {"Rao2", solver_of<RaoSolver>([](RaoSolver& s) { s.variant = RaoVariant::Rao2; })},
      {"Rao3", solver_of<RaoSolver>([](RaoSolver& s) { s.variant = RaoVariant::Rao3; })},
      {"TLBO", solver_of<TLBOSolver>()},
  };
}

// Compares without a tolerance, since a repeated seeded run has to reproduce the same doubles and
// not merely close ones.
void expect_same(const OptimizationResult& a, const OptimizationResult& b, const std::string& what) {
  EXPECT_EQ(a.history, b.history) << what;
  EXPECT_EQ(a.best_variables, b.best_variables) << what;
  EXPECT_EQ(a.best_fitness, b.best_fitness) << what;
}

TEST(ParallelSolversTest, EverySolveKeepsTheShapeOfItsResult) {
  for (const Case& c : cases()) {
    for (bool sphere : {true, false}) {
      const std::string what = c.name + (sphere ? " sphere" : " linear");
      const Bounds b = sphere ? Sphere{.n = 6}.bounds() : LinearBudget{}.bounds();
      auto r = c.solve(SolverConfig{.seed = 7, .population_size = 12, .max_iterations = 40}, sphere);
      ASSERT_TRUE(r.has_value()) << what;
      ASSERT_EQ(r->history.size(), 40u) << what;
      // The recorded best may stay level but must not rise, so equality is allowed between
      // neighbours.
      for (std::size_t t = 1; t < r->history.size(); ++t) EXPECT_LE(r->history[t], r->history[t - 1]) << what;
      // An inequality, because the returned candidate may be better than the last recorded value.
      EXPECT_LE(r->best_fitness, r->history.back()) << what;
      EXPECT_LT(r->best_fitness, r->history.front()) << what << ": forty iterations improved nothing";
      // Must be an ASSERT: the loop below indexes best_variables by the number of bounds.
      ASSERT_EQ(r->best_variables.size(), b.lower.size()) << what;
      for (std::size_t j = 0; j < b.lower.size(); ++j) {
        EXPECT_GE(r->best_variables[j], b.lower[j]) << what;
        EXPECT_LE(r->best_variables[j], b.upper[j]) << what;
      }
    }
  }
}

TEST(ParallelSolversTest, SeededSolvesRepeatBitForBitInArenasOfAnySizeAndUnseededOnesDiffer) {
  for (const Case& c : cases()) {
    const SolverConfig head{.seed = 99, .population_size = 30, .max_iterations = 25};
    std::vector<OptimizationResult> runs;
    for (int threads : {1, 2, 8}) {
      tbb::task_arena arena(threads);
      arena.execute([&] {
        auto r = c.solve(head, true);
        // A failing ASSERT inside the lambda leaves only the lambda. The size check after the loop
        // is what stops the test before runs is indexed.
        ASSERT_TRUE(r.has_value());
        runs.push_back(std::move(*r));
      });
    }
    ASSERT_EQ(runs.size(), 3u);
    expect_same(runs[0], runs[1], c.name + " 1 vs 2 threads");
    expect_same(runs[0], runs[2], c.name + " 1 vs 8 threads");

    // No seed is set, so two runs of the same configuration must end at different points.
    const SolverConfig unseeded{.population_size = 30, .max_iterations = 5};
    auto a = c.solve(unseeded, true);
    auto b = c.solve(unseeded, true);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->best_variables, b->best_variables) << c.name;
  }
}

TEST(ParallelSolversTest, NoIterationsGiveTheBestInitialCandidateAndNoLine) {
  const Sphere p{.n = 3};
  const Bounds b = p.bounds();
  // Rebuilds the solver's starting population outside the solver. Seed 5, the same bounds and the
  // same size of 9 must match the configuration below, or the expected candidate is a different
  // one.
  Stream rng = solver_rng(5);
  const auto population = init_population(rng, p, b.lower, b.upper, 9);
  const std::size_t best = best_index(population);
  for (const Case& c : cases()) {
    ::testing::internal::CaptureStdout();
    auto r = [&] {
      const SolverConfig head{.seed = 5, .population_size = 9, .max_iterations = 0};
      if (c.name == "Jaya") return JayaSolver{head}.solve(p);
      if (c.name == "TLBO") return TLBOSolver{head}.solve(p);
      RaoSolver s{head};
      // Maps the last character to the enumerator value: "Rao1" gives 0 and "Rao3" gives 2. This
      // relies on the variants being numbered from zero in that order.
      s.variant = static_cast<RaoVariant>(c.name.back() - '1');
      return s.solve(p);
    }();
    // The leading :: reaches GoogleTest's namespace, because plain testing finds the project's own
    // namespace that holds Sphere.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.name;
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_TRUE(r->history.empty()) << c.name;
    EXPECT_EQ(r->best_variables, population[best].variables) << c.name;
    EXPECT_EQ(r->best_fitness, population[best].fitness) << c.name;
  }
}

TEST(ParallelSolversTest, ProgressLinesEveryTenIterations) {
  const struct {
    std::function<void()> run;
    // Iterations count from zero, so the last index is one below the maximum: 21 iterations reach
    // index 20 and print it, while 10 iterations stop at 9 and print only the line for 0.
    std::string expected;
  } table[] = {
      {[] { (void)JayaSolver{{.seed = 1, .population_size = 4, .max_iterations = 21}}.solve(Sphere{}); },
       "Jaya Solver: Iteration 0/21\nJaya Solver: Iteration 10/21\nJaya Solver: Iteration 20/21\n"},
      {[] {
         RaoSolver s{{.seed = 1, .population_size = 4, .max_iterations = 11}};
         s.variant = RaoVariant::Rao3;
         (void)s.solve(Sphere{});
       },
       "Rao Solver: Iteration 0/11\nRao Solver: Iteration 10/11\n"},
      {[] { (void)TLBOSolver{{.seed = 1, .population_size = 4, .max_iterations = 10}}.solve(Sphere{}); },
       "TLBO Solver: Iteration 0/10\n"},
  };
  for (const auto& row : table) {
    ::testing::internal::CaptureStdout();
    row.run();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), row.expected);
  }
}

TEST(ParallelSolversTest, RequestsThatCannotRunAreRefusedAndTlboRunsWithOneCandidate) {
  auto jaya = JayaSolver{{.seed = 1, .population_size = 0, .max_iterations = 3}}.solve(Sphere{});
  ASSERT_FALSE(jaya.has_value());
  EXPECT_EQ(jaya.error(), SolverError::invalid_config("population_size must be at least 1, got 0"));
  // Equal bounds are refused as well, since the minimum has to be strictly below the maximum.
  auto rao = RaoSolver{{.seed = 1, .population_size = 3, .max_iterations = 3}}.solve(Sphere{.lo = 1.0, .hi = 1.0});
  ASSERT_FALSE(rao.has_value());
  EXPECT_EQ(rao.error().to_string(), "min must be below max, both finite");

  // One learner has no classmate: the procedure's check refuses it, and the
  // solver itself runs the teacher phase alone instead of drawing forever.
  const TLBOSolver lone{{.seed = 3, .population_size = 1, .max_iterations = 30}};
  EXPECT_EQ(check_config(lone, Sphere{}), "population_size must be at least 2 for TLBO, got 1");
  auto r = lone.solve(Sphere{});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->history.size(), 30u);
  EXPECT_LE(r->best_fitness, r->history.back());
}

TEST(ParallelSolversTest, EqualFitnessMakesCandidateZeroBestAndWorst) {
  const std::vector<Individual> equal(4, Individual{{1.0}, 3.0});
  EXPECT_EQ(JayaSolver::find_best_worst(equal), (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_EQ(RaoSolver::find_best_worst(equal), (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_EQ(TLBOSolver::find_best(equal), 0u);
  // An empty population also yields index 0 twice, so a caller has to rule out emptiness before it
  // uses the indices.
  EXPECT_EQ(JayaSolver::find_best_worst({}), (std::pair<std::size_t, std::size_t>{0, 0}));
  const std::vector<Individual> mixed{{{0.0}, 2.0}, {{0.0}, 1.0}, {{0.0}, 5.0}, {{0.0}, 1.0}, {{0.0}, 5.0}};
  // Ties go to the lowest index: fitness 1.0 sits at 1 and 3, fitness 5.0 at 2 and 4, which gives
  // the pair (1, 2).
  EXPECT_EQ(JayaSolver::find_best_worst(mixed), (std::pair<std::size_t, std::size_t>{1, 2}));
  EXPECT_EQ(TLBOSolver::find_best(mixed), 1u);
}

TEST(ParallelSolversTest, TlboMeanIsThePopulationAverage) {
  const std::vector<Individual> population{{{1.0, -2.0}, 0.0}, {{2.0, 4.0}, 0.0}, {{6.0, 1.0}, 0.0}};
  // The second argument is the number of variables. The columns average (1 + 2 + 6) / 3 = 3 and
  // (-2 + 4 + 1) / 3 = 1.
  EXPECT_EQ(TLBOSolver::calculate_mean(population, 2), (std::vector<double>{3.0, 1.0}));
}

// Mixes negative, positive and zero values so that both sides of the absolute value in the Jaya
// step are used. Its length matches the default n of Scripted and the size of kBox.
const std::vector<double> kX{-3.0, 2.5, -0.5, 0.0};
const Bounds kBox{std::vector<double>(4, -10.0), std::vector<double>(4, 10.0)};

TEST(ParallelSolversTest, JayaMovesALoneNegativeVariableByTwiceItselfTimesR1MinusR2) {
  // A second stream with the same key replays the draws that move() will make, r1 first and then
  // r2.
  Stream draws = child_rng(11, 3, 2);
  const double r1 = unit_draw(draws);
  const double r2 = unit_draw(draws);
  Stream stream = child_rng(11, 3, 2);
  // One candidate: it is both the best and the worst.
  const BestWorstInputs in{kX, kX, kBox.lower, kBox.upper};
  const Individual moved = JayaSolver::move(Scripted{}, Individual{kX, 1.0}, stream, in);
  // The incumbent has fitness 1 and the script returns 0, so this shows that the move was accepted
  // and the variables below are the new ones.
  ASSERT_EQ(moved.fitness, 0.0);
  for (std::size_t j = 0; j < kX.size(); ++j) {
    const double x = kX[j];
    // With best and worst both equal to x, each difference is x - |x|, which is 2x for a negative
    // x and 0 otherwise. For x = -3 the result is -3 - 6 * r1 + 6 * r2, which stays inside the
    // box. The grouping matters: summing in another order can round differently, and the
    // comparison is exact.
    EXPECT_EQ(moved.variables[j], x < 0 ? (x + r1 * (x + x)) - r2 * (x + x) : x) << j;
  }
  // Without this the test could pass on a move that changed nothing.
  EXPECT_NE(moved.variables[0], kX[0]);
}

TEST(ParallelSolversTest, JayaClampsIntoTheBox) {
  // Both points lie far outside the box, and they push the same way. For x = -3 the step is r1 *
  // 97 + r2 * 103, which passes the upper bound of 10 unless both draws are small.
  const std::vector<double> far_best{100.0, 100.0, 100.0, 100.0};
  const std::vector<double> far_worst{-100.0, -100.0, -100.0, -100.0};
  Stream stream = child_rng(2, 0, 0);
  const Individual moved =
      JayaSolver::move(Scripted{}, Individual{kX, 1.0}, stream, {far_best, far_worst, kBox.lower, kBox.upper});
  for (double v : moved.variables) EXPECT_TRUE(v >= -10.0 && v <= 10.0) << v;
}

TEST(ParallelSolversTest, RaoVariantsShareR1R2AndFollowTheirSteps) {
  const std::vector<double> best{1.0, -2.0, 0.5, 4.0};
  const std::vector<double> worst{-4.0, 3.0, -1.5, 2.0};
  // Partner fitness 5 against the candidate's 1 (candidate strictly better:
  // d = x - p), 1 against 1 (a tie: d = p - x); the moved point scores 0.
  for (double partner_fitness : {5.0, 1.0}) {
    for (RaoVariant v : {RaoVariant::Rao1, RaoVariant::Rao2, RaoVariant::Rao3}) {
      Stream draws = child_rng(21, 4, 7);
      const double r1 = unit_draw(draws);
      const double r2 = unit_draw(draws);
      // The partner is a fresh random point in the box, drawn after r1 and r2. Drawing it earlier
      // would shift both factors and break the values they share across variants.
      const std::vector<double> p = random_point(draws, kBox.lower, kBox.upper);
      Stream stream = child_rng(21, 4, 7);
      // Rao2 and Rao3 score the partner first and the moved point second. Rao1 has no partner, so
      // its first and only call must already return the moved point's 0.
      const Scripted problem{.values = {v == RaoVariant::Rao1 ? 0.0 : partner_fitness, 0.0}};
      const Individual moved =
          RaoSolver::move(v, problem, Individual{kX, 1.0}, stream, {best, worst, kBox.lower, kBox.upper});
      EXPECT_EQ(problem.calls, v == RaoVariant::Rao1 ? 1u : 2u);
      for (std::size_t j = 0; j < kX.size(); ++j) {
        const double x = kX[j];
        const double d = partner_fitness > 1.0 ? x - p[j] : p[j] - x;
        // For variable 0 the best is 1 and the worst is -4, so Rao1 and Rao2 scale r1 by 1 + 4 =
        // 5, while Rao3 takes the absolute value of the worst and scales it by 1 - 4 = -3.
        double s = r1 * (best[j] - worst[j]);
        if (v == RaoVariant::Rao2) s = r2 * d + r1 * (best[j] - worst[j]);
        if (v == RaoVariant::Rao3) s = r2 * d + r1 * (best[j] - std::abs(worst[j]));
        EXPECT_EQ(moved.variables[j], clamp_to(s + x, -10.0, 10.0)) << static_cast<int>(v) << " " << j;
      }
    }
  }
}

TEST(ParallelSolversTest, RaoOneNeverMovesALoneCandidate) {
  const Sphere p{.n = 4};
  // The variant stays at its default, and the test relies on that being Rao1. A lone candidate is
  // both best and worst, so best - worst is 0 and the move lands where it started.
  RaoSolver s{{.seed = 8, .population_size = 1, .max_iterations = 50}};
  auto r = s.solve(p);
  ASSERT_TRUE(r.has_value());
  for (double h : r->history) EXPECT_EQ(h, r->history.front());
  const Bounds b = p.bounds();
  Stream rng = solver_rng(8);
  EXPECT_EQ(r->best_variables, init_population(rng, p, b.lower, b.upper, 1)[0].variables);
}

TEST(ParallelSolversTest, RaoVariantsShareTheInitialPopulation) {
  std::vector<std::vector<double>> starts;
  for (RaoVariant v : {RaoVariant::Rao1, RaoVariant::Rao2, RaoVariant::Rao3}) {
    // With no iterations the result is simply the best starting candidate, so a difference could
    // only come from how the population is drawn.
    RaoSolver s{{.seed = 17, .population_size = 10, .max_iterations = 0}};
    s.variant = v;
    starts.push_back(s.solve(Sphere{})->best_variables);
  }
  EXPECT_EQ(starts[0], starts[1]);
  EXPECT_EQ(starts[0], starts[2]);
}

TEST(ParallelSolversTest, AMoveOntoTheIncumbentsFitnessIsRejected) {
  // A single scripted value is returned on each call, so partner and moved point alike score 1.0,
  // exactly the incumbent's fitness. Acceptance needs a strictly lower value.
  const Scripted same{.values = {1.0}};
  const std::vector<double> best{5.0, 5.0, 5.0, 5.0};
  const std::vector<double> worst{-5.0, -5.0, -5.0, -5.0};
  const BestWorstInputs in{best, worst, kBox.lower, kBox.upper};
  Stream a = child_rng(4, 1, 1);
  EXPECT_EQ(JayaSolver::move(same, Individual{kX, 1.0}, a, in).variables, kX);
  for (RaoVariant v : {RaoVariant::Rao1, RaoVariant::Rao2, RaoVariant::Rao3}) {
    Stream s = child_rng(4, 1, 1);
    EXPECT_EQ(RaoSolver::move(v, same, Individual{kX, 1.0}, s, in).variables, kX);
  }
  Stream t = child_rng(4, 1, 1);
  const std::vector<double> mean{0.0, 0.0, 0.0, 0.0};
  EXPECT_EQ(TLBOSolver::teach(same, Individual{kX, 1.0}, t, best, mean, kBox.lower, kBox.upper).variables, kX);
  std::vector<Individual> pair{{kX, 1.0}, {best, 1.0}};
  Stream l = solver_rng(4);
  // learn() changes the population in place, so the check reads pair[0] instead of a returned
  // candidate.
  TLBOSolver::learn(same, pair, 0, l, kBox.lower, kBox.upper);
  EXPECT_EQ(pair[0].variables, kX);
}

TEST(ParallelSolversTest, TlboTeacherDrawsTheFactorFirstThenOneUnitPerVariable) {
  const std::vector<double> teacher{1.0, 2.0, -3.0, 0.5};
  const std::vector<double> mean{0.5, -1.0, 1.0, 0.25};
  for (std::uint64_t i = 0; i < 8; ++i) {
    Stream draws = child_rng(31, 2, i);
    // The teaching factor is 1 or 2 and is drawn once per move, before the unit draws; draws then
    // stands at the first variable's value.
    const double tf = word_range_draw(draws, 1, 2);
    ASSERT_TRUE(tf == 1.0 || tf == 2.0);
    Stream stream = child_rng(31, 2, i);
    const Individual moved =
        TLBOSolver::teach(Scripted{}, Individual{kX, 1.0}, stream, teacher, mean, kBox.lower, kBox.upper);
    for (std::size_t j = 0; j < kX.size(); ++j) {
      // Each pass consumes one unit draw, so variables must be visited in index order. For
      // variable 0 a factor of 2 gives 1 - 0.5 * 2 = 0 and no movement, while a factor of 1 gives
      // a difference of 0.5.
      EXPECT_EQ(moved.variables[j], clamp_to(unit_draw(draws) * (teacher[j] - mean[j] * tf) + kX[j], -10.0, 10.0));
    }
  }
}

TEST(ParallelSolversTest, TlboWithTwoCandidatesPairsEachWithTheOther) {
  // Equal fitness: each learner moves towards its partner (d = y - x). With
  // two candidates the partner of 0 is 1 and of 1 is 0, and learner 1 sees
  // learner 0's accepted move.
  const std::vector<double> y{4.0, -4.0, 1.0, 9.0};
  std::vector<Individual> pair{{kX, 1.0}, {y, 1.0}};
  Stream stream = solver_rng(12);
  Stream draws = solver_rng(12);
  // Both values beat the learner they are meant for: 0.0 against fitness 1 for learner 0, then
  // -1.0 against fitness 1 for learner 1.
  const Scripted problem{.values = {0.0, -1.0}};
  TLBOSolver::learn(problem, pair, 0, stream, kBox.lower, kBox.upper);
  // Repeats the partner choice, which redraws until the index differs from the learner's own. The
  // number of redraws depends on the stream, so they have to be replayed and not skipped.
  while (index_draw(draws, 2) == 0) {
  }
  std::vector<double> x0(4);
  // No clamp is needed here, because the point lies between kX and y and both are inside the box.
  for (std::size_t j = 0; j < 4; ++j) x0[j] = unit_draw(draws) * (y[j] - kX[j]) + kX[j];
  EXPECT_EQ(pair[0].variables, x0);
  EXPECT_EQ(pair[0].fitness, 0.0);

  // Learner 1 (fitness 1) is now worse than learner 0 (fitness 0): it moves
  // towards the improved learner 0.
  TLBOSolver::learn(problem, pair, 1, stream, kBox.lower, kBox.upper);
  while (index_draw(draws, 2) == 1) {
  }
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_EQ(pair[1].variables[j], clamp_to(unit_draw(draws) * (x0[j] - y[j]) + y[j], -10.0, 10.0));
  }
  EXPECT_EQ(pair[1].fitness, -1.0);
  // Equal next values show that both learner moves together used exactly the draws replayed above,
  // with none left over.
  EXPECT_EQ(stream.next_u64(), draws.next_u64()) << "the learner phase consumed other draws";
}

}  // namespace
}  // namespace tavrisk::optimization

/*
 * Pins the pieces that solvers share: seeded random streams, fitness comparison and sorting,
 * population set-up, front extraction and progress lines. Much of it works by replay: a second
 * stream with the same seed is drawn by hand in the expected order and must match what the library
 * produced, so a changed draw order fails even if the values look plausible. Problems that log
 * their calls show the order of evaluation. The entropy test swaps a shared source and has to put
 * it back before it asserts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tavrisk-optimization/src/common/solver.h"
#include "tests/optimization/test_problems.h"

namespace tavrisk::optimization {
namespace {

using testing::Sphere;
using testing::TwoObjectives;

// Takes the stream by value, so the draws advance a copy. The caller's stream stays where it was,
// which lets the same stream be read from its start more than once.
std::vector<std::uint32_t> words(Stream s, std::size_t n) {
  std::vector<std::uint32_t> out(n);
  for (auto& w : out) w = s.next_u32();
  return out;
}

// Includes both ends of the 64-bit range and the multiplier that child_seed applies to the
// iteration.
constexpr std::uint64_t kSeeds[] = {0, 1, 42, 0x9E3779B97F4A7C15ULL, std::numeric_limits<std::uint64_t>::max()};

TEST(StreamTest, ChildOfIterationZeroIndexZeroIsTheSolverStream) {
  for (std::uint64_t seed : kSeeds) {
    // Iteration 0 and index 0 contribute zero to the XOR in child_seed, so the seed comes through
    // unchanged.
    EXPECT_EQ(words(child_rng(seed, 0, 0), 150), words(solver_rng(seed), 150)) << seed;
    auto optional_child = child_rng(std::optional<std::uint64_t>(seed), 0, 0);
    // The optional overload can fail for lack of entropy, so its result is checked before it is
    // dereferenced.
    ASSERT_TRUE(optional_child.has_value());
    EXPECT_EQ(words(*optional_child, 150), words(solver_rng(seed), 150)) << seed;
  }
}

TEST(StreamTest, ChildSeedsMixIterationAndIndex) {
  const std::uint64_t s = 1234;
  // The products wrap modulo 2^64, which unsigned arithmetic defines: 3 times the first constant
  // becomes 0xDAA66D2C7DDF743F.
  EXPECT_EQ(child_seed(s, 3, 5), s ^ (3 * 0x9E3779B97F4A7C15ULL) ^ (5 * 0xBF58476D1CE4E5B9ULL));
  EXPECT_EQ(words(child_rng(s, 3, 5), 8), words(solver_rng(child_seed(s, 3, 5)), 8));
  // Every (iteration, index) of a small solve gets its own stream.
  std::set<std::vector<std::uint32_t>> seen;
  // 20 iterations times 50 indices give 1000 pairs. Two streams that open with the same four words
  // would collapse into one set entry and leave fewer than 1000.
  for (std::uint64_t t = 0; t < 20; ++t) {
    for (std::uint64_t i = 0; i < 50; ++i) seen.insert(words(child_rng(s, t, i), 4));
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(StreamTest, EqualSeedsGiveEqualWordsAcrossTheRefillAndOtherSeedsDiffer) {
  for (std::uint64_t seed : kSeeds) {
    const auto a = words(solver_rng(seed), 64 * 3 + 5);
    EXPECT_EQ(a, words(solver_rng(seed), 64 * 3 + 5));
    EXPECT_EQ(a, words(*solver_rng(std::optional<std::uint64_t>(seed)), 64 * 3 + 5));
    // For the largest seed, seed + 1 wraps to 0, which is still a different seed.
    const auto b = words(solver_rng(seed + 1), 64 * 3 + 5);
    std::size_t equal = 0;
    // Unrelated 32-bit words agree by chance about once in 2^32, so up to two matches among the
    // 197 are tolerated.
    for (std::size_t i = 0; i < a.size(); ++i) equal += a[i] == b[i];
    EXPECT_LT(equal, 3u) << seed;
  }
  auto x = solver_rng(std::nullopt);
  auto y = solver_rng(std::nullopt);
  ASSERT_TRUE(x && y);
  EXPECT_NE(words(*x, 16), words(*y, 16));
}

// Leaves the buffer untouched and reports failure; its text must reappear at the end of the
// SolverError message.
std::expected<void, random::RandomError> no_entropy(std::span<std::uint8_t>) {
  return std::unexpected(random::RandomError::entropy_unavailable("Resource temporarily unavailable"));
}

TEST(StreamTest, EntropyFailureIsAnErrorValue) {
  const auto previous = random::exchange_entropy_source(&no_entropy);
  auto s = solver_rng(std::nullopt);
  auto c = child_rng(std::nullopt, 4, 2);
  // Restored before the assertions, because a failing ASSERT returns from the test at once and
  // would leave the broken source in place for later tests.
  random::exchange_entropy_source(previous);
  ASSERT_FALSE(s.has_value());
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(s.error().kind(), SolverError::Kind::EntropyUnavailable);
  EXPECT_EQ(s.error().to_string(), "Cannot obtain operating-system entropy: Resource temporarily unavailable");
}

TEST(StreamTest, OperatorStreamsAreKeyedFromTheSolverStreamInCallOrder) {
  Stream solver = solver_rng(77);
  Stream replay = solver_rng(77);
  // Takes the solver stream by reference and advances it by two 32-bit words, hence the 4 words
  // after two calls.
  Stream first = operator_rng(solver);
  Stream second = operator_rng(solver);
  // Each call consumed one 64-bit draw of the solver stream ...
  EXPECT_EQ(solver.words_consumed(), 4u);
  // ... and is keyed by it, so consecutive calls never replay each other.
  EXPECT_EQ(words(first, 70), words(solver_rng(replay.next_u64()), 70));
  // Depends on the line above having drawn the first key from replay; this draw is the second key,
  // and swapping the two checks would break both.
  EXPECT_EQ(words(second, 70), words(solver_rng(replay.next_u64()), 70));
  EXPECT_NE(words(first, 8), words(second, 8));
  // The same seed repeats the same sequence of operator streams.
  Stream again = solver_rng(77);
  EXPECT_EQ(words(operator_rng(again), 8), words(first, 8));

  Stream fan = solver_rng(5);
  // The key is one 64-bit draw, then serves as the seed from which child_rng derives a stream per
  // index.
  const std::uint64_t key = fan_out_key(fan);
  EXPECT_EQ(key, solver_rng(5).next_u64());
  EXPECT_NE(words(child_rng(key, 0, 1), 4), words(child_rng(key, 0, 2), 4));
}

// Records the order in which the problem is asked.
struct CallLog {
  // Mutable because objective and penalty are const yet have to log.
  mutable std::vector<std::string> calls;
  double objective(std::span<const double> x) const {
    calls.push_back("objective");
    return x[0];
  }
  double penalty(std::span<const double>) const {
    calls.push_back("penalty");
    return 0.5;
  }
  std::size_t dim() const { return 2; }
  // The two ranges do not overlap, so a mix-up of the variables' bounds would show in the drawn
  // values.
  Bounds bounds() const { return {{0.0, 10.0}, {1.0, 20.0}}; }
};

TEST(FitnessTest, ObjectiveFirstThenPenalty) {
  CallLog p;
  const std::vector<double> x = {2.0, 3.0};
  // The first variable, 2.0, lies above its upper bound of 1.0 and still counts in full, 2.0 +
  // 0.5: evaluate does not clamp.
  EXPECT_EQ(evaluate(p, x), 2.5);
  EXPECT_EQ(p.calls, (std::vector<std::string>{"objective", "penalty"}));
}

TEST(FitnessTest, GreedyAcceptanceIsStrictAndRefusesNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Only a strictly smaller challenger wins. A NaN on either side makes the comparison false, so a
  // NaN incumbent stays even against 1.0, and -0.0 counts as equal to 0.0.
  const struct {
    double challenger, incumbent;
    bool replaces;
  } cases[] = {
      {1.0, 2.0, true}, {2.0, 2.0, false}, {3.0, 2.0, false}, {nan, 2.0, false},
      {1.0, nan, false}, {nan, nan, false}, {-0.0, 0.0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(improves(c.challenger, c.incumbent), c.replaces) << c.challenger << c.incumbent;
}

TEST(FitnessTest, SortsPutNaNAfterEveryNumberAndKeepTiesInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Individual> pop;
  const double fitness[] = {nan, 3.0, -inf, nan, 1.0, inf, 1.0, -0.0, 0.0};
  // Each member carries its original index as its variable, which makes the order of ties and NaNs
  // visible after the sort.
  for (std::size_t k = 0; k < std::size(fitness); ++k) pop.push_back({{double(k)}, fitness[k]});
  stable_sort_by_fitness(pop);
  std::vector<double> order;
  for (const auto& m : pop) order.push_back(m.variables[0]);
  // -inf, then -0.0 and 0.0 in their order, the two 1.0s in order, 3, inf, the NaNs in order.
  EXPECT_EQ(order, (std::vector<double>{2, 7, 8, 4, 6, 1, 5, 0, 3}));

  // Many NaNs among numbers: the order stays a valid strict weak order.
  std::vector<Individual> big;
  Stream s = solver_rng(3);
  // The second draw happens only when the first is at least 0.3, so roughly 30% of the members are
  // NaN.
  for (int i = 0; i < 5000; ++i) big.push_back({{}, unit_draw(s) < 0.3 ? nan : unit_draw(s)});
  stable_sort_by_fitness(big);
  bool seen_nan = false;
  for (std::size_t k = 0; k < big.size(); ++k) {
    if (std::isnan(big[k].fitness)) {
      seen_nan = true;
    } else {
      ASSERT_FALSE(seen_nan) << "number after NaN at " << k;
    }
    // Compares neighbours only before the first NaN, where both are numbers.
    if (k > 0 && !seen_nan) {
      ASSERT_LE(big[k - 1].fitness, big[k].fitness);
    }
  }
}

TEST(PopulationTest, InitialDrawsGoCandidateByCandidateVariableByVariable) {
  CallLog p;
  const Bounds b = p.bounds();
  Stream rng = solver_rng(9);
  const auto pop = init_population(rng, p, b.lower, b.upper, 3);
  ASSERT_EQ(pop.size(), 3u);
  Stream replay = solver_rng(9);
  for (const auto& m : pop) {
    ASSERT_EQ(m.variables.size(), 2u);
    // The replay draws in the expected order, both variables of one candidate before the next
    // candidate.
    EXPECT_EQ(m.variables[0], range_draw(replay, 0.0, 1.0));
    EXPECT_EQ(m.variables[1], range_draw(replay, 10.0, 20.0));
    EXPECT_EQ(m.fitness, m.variables[0] + 0.5);
  }
  // Equal counts show that set-up drew nothing beyond the variables.
  EXPECT_EQ(rng.words_consumed(), replay.words_consumed());
  // Three candidates with one objective and one penalty call each.
  EXPECT_EQ(p.calls.size(), 6u);

  TwoObjectives mo;
  Stream rng2 = solver_rng(9);
  // Same seed and bounds as above, so the variables must match those of the single-objective
  // population.
  const auto mpop = init_mo_population(rng2, mo, std::vector<double>{0.0, 10.0}, std::vector<double>{1.0, 20.0}, 3);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(mpop[k].variables, pop[k].variables);
    EXPECT_EQ(mpop[k].fitness, mo.objectives(mpop[k].variables));
    EXPECT_EQ(mpop[k].constraint_violation, 0.0);
    // The violation starts as -0.0. The comparison with 0.0 above passes for either sign, so the
    // sign is checked separately.
    EXPECT_TRUE(std::signbit(mpop[k].constraint_violation));
    EXPECT_EQ(mpop[k].rank, 0u);
    EXPECT_EQ(mpop[k].crowding_distance, 0.0);
  }
}

TEST(PopulationTest, BestAndWorstTakeTheFirstOnTiesAndSkipNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In {3, 1, 4, 1, 5, 5} the smallest value sits at 1 and 3 and the largest at 4 and 5, giving 1
  // and 4. A NaN at index 0 is never displaced, so it is both best and worst. An empty population
  // also gives 0, which is not a valid index into it.
  const struct {
    std::vector<double> fitness;
    std::size_t best, worst;
  } cases[] = {
      {{}, 0, 0},
      {{5}, 0, 0},
      {{2, 2, 2}, 0, 0},
      {{3, 1, 4, 1, 5, 5}, 1, 4},
      {{3, nan, 1}, 2, 0},  // a NaN is never chosen away from index 0
      {{nan, 1, 2}, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<Individual> pop;
    for (double f : c.fitness) pop.push_back({{}, f});
    EXPECT_EQ(best_index(pop), c.best);
    EXPECT_EQ(best_and_worst_index(pop), std::make_pair(c.best, c.worst));
  }
}

TEST(PopulationTest, RankIndicesAndFirstFront) {
  std::vector<MultiObjectiveIndividual> pop(6);
  const std::size_t ranks[] = {1, 0, 2, 0, 1, 0};
  for (std::size_t k = 0; k < 6; ++k) {
    pop[k].rank = ranks[k];
    pop[k].variables = {double(k)};
  }
  EXPECT_EQ(rank_indices(pop, 0), (std::vector<std::size_t>{1, 3, 5}));
  EXPECT_EQ(rank_indices(pop, 1), (std::vector<std::size_t>{0, 4}));
  EXPECT_TRUE(rank_indices(pop, 7).empty());
  // The population is moved away here, so the rank_indices checks have to come first.
  const auto front = first_front(std::move(pop));
  ASSERT_EQ(front.size(), 3u);
  EXPECT_EQ(front[0].variables[0], 1.0);
  EXPECT_EQ(front[1].variables[0], 3.0);
  EXPECT_EQ(front[2].variables[0], 5.0);
  EXPECT_TRUE(first_front({}).empty());
}

// A front is a set of points: a member equal to an earlier one in objectives
// and variables goes; equal objectives alone, or equal variables alone, do
// not make a repeat. Equality is ==: -0.0 matches 0.0, NaN matches nothing.
TEST(PopulationTest, FirstFrontKeepsEachPointOnce) {
  const double nan = std::nan("");
  const struct {
    std::vector<double> fitness, variables;
    std::size_t rank;
  } members[] = {
      {{1, 2}, {0.5, 0.0}, 0},   // 0 kept
      {{1, 2}, {0.5, 0.0}, 0},   // 1 repeats 0
      {{1, 2}, {0.5, 1e-16}, 0}, // 2 kept: other variables
      {{3, 0}, {0.5, 0.0}, 0},   // 3 kept: other objectives
      {{1, 2}, {0.5, -0.0}, 0},  // 4 repeats 0
      {{nan, 1}, {0.0, 0.0}, 0}, // 5 kept
      {{nan, 1}, {0.0, 0.0}, 0}, // 6 kept: NaN equals nothing
      {{3, 0}, {0.5, 0.0}, 1},   // 7 not in the front
  };
  std::vector<MultiObjectiveIndividual> pop;
  for (const auto& m : members) {
    pop.emplace_back();
    pop.back().fitness = m.fitness;
    pop.back().variables = m.variables;
    pop.back().rank = m.rank;
  }
  // The last entry is true although member 7 has rank 1: it equals member 3, and ranks play no
  // part in this function. Dropping other ranks is left to first_front, which keeps members 0, 2,
  // 3, 5 and 6.
  EXPECT_EQ(repeated_members(pop), (std::vector<bool>{false, true, false, false, true, false, false, true}));
  const auto front = first_front(std::move(pop));
  ASSERT_EQ(front.size(), 5u);
  EXPECT_EQ(front[1].variables[1], 1e-16);
  EXPECT_EQ(front[2].fitness[0], 3.0);
  EXPECT_TRUE(std::isnan(front[3].fitness[0]));
  EXPECT_TRUE(std::isnan(front[4].fitness[0]));
}

TEST(PopulationTest, ClampKeepsNaN) {
  EXPECT_EQ(clamp_to(-1.0, 0.0, 1.0), 0.0);
  EXPECT_EQ(clamp_to(2.0, 0.0, 1.0), 1.0);
  EXPECT_EQ(clamp_to(0.25, 0.0, 1.0), 0.25);
  // Both bound comparisons are false for NaN, so it passes through instead of turning into a
  // bound.
  EXPECT_TRUE(std::isnan(clamp_to(std::nan(""), 0.0, 1.0)));
}

TEST(ProgressTest, EveryTenthIterationOnStandardOutput) {
  const struct {
    std::string_view label;
    std::size_t max_iterations;
    std::string expected;
  } cases[] = {
      {kJayaProgress, 100,
       "Jaya Solver: Iteration 0/100\nJaya Solver: Iteration 10/100\nJaya Solver: Iteration 20/100\n"
       "Jaya Solver: Iteration 30/100\nJaya Solver: Iteration 40/100\nJaya Solver: Iteration 50/100\n"
       "Jaya Solver: Iteration 60/100\nJaya Solver: Iteration 70/100\nJaya Solver: Iteration 80/100\n"
       "Jaya Solver: Iteration 90/100\n"},
      {kRaoProgress, 11, "Rao Solver: Iteration 0/11\nRao Solver: Iteration 10/11\n"},
      {kTlboProgress, 1, "TLBO Solver: Iteration 0/1\n"},
      {kTlboProgress, 0, ""},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStdout();
    // Iterations count from 0 to max_iterations - 1, so a run of 100 ends with the line for 90,
    // and a run of 0 prints nothing.
    for (std::size_t t = 0; t < c.max_iterations; ++t) report_progress(c.label, t, c.max_iterations);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.expected);
  }
}

}  // namespace
}  // namespace tavrisk::optimization

/*
 * Pins the promise the parallel helpers make to the solvers: equal items and an equal seed give
 * exactly equal results, whatever the size of the arena. The map cases check result order,
 * move-only items, inline execution and exceptions, and the update cases check which random stream
 * a candidate receives and how an entropy failure comes back. A small solve joins the pieces: it
 * draws a population, then repeatedly reads the best and worst, moves the population into the
 * update and takes the new one back.
 */
#include <gtest/gtest.h>

#include <oneapi/tbb/task_arena.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tavrisk-optimization/src/common/solver.h"
#include "tests/optimization/test_problems.h"

namespace tavrisk::optimization {
namespace {

using testing::Sphere;

// A Jaya-shaped solve built from the framework alone: the shape the parallel
// solvers take, used to check that a seeded run does not depend on workers.
OptimizationResult jaya_like_solve(const Sphere& problem, std::uint64_t seed, std::size_t n, std::size_t iterations) {
  Stream rng = solver_rng(seed);
  const Bounds b = problem.bounds();
  auto population = init_population(rng, problem, b.lower, b.upper, n);
  OptimizationResult result;
  result.history.reserve(iterations);
  for (std::size_t t = 0; t < iterations; ++t) {
    const auto [bi, wi] = best_and_worst_index(population);
    // Copies, not references: the population is moved into the update below while the tasks still
    // read these two points.
    const std::vector<double> best = population[bi].variables;
    const std::vector<double> worst = population[wi].variables;
    // Recorded before this iteration's moves, so the final best can be lower than the last entry.
    result.history.push_back(population[bi].fitness);
    // Seed, iteration and index select a candidate's stream, so its draws do not depend on which
    // worker runs it. The tasks share the captured data for reading only.
    auto next = parallel_candidate_update(std::move(population), seed, t,
                                          [&](std::size_t, Individual&& x, Stream& s) -> Individual {
                                            // Separate statements fix the order of the two draws;
                                            // inside one expression the compiler could choose
                                            // either order.
                                            const double r1 = unit_draw(s);
                                            const double r2 = unit_draw(s);
                                            std::vector<double> v(x.variables.size());
                                            for (std::size_t j = 0; j < v.size(); ++j) {
                                              const double xj = x.variables[j];
                                              // Before clamping, x = -3, best = 1, worst = -4, r1
                                              // = 0.5 and r2 = 0.25 give -3 + 0.5 * (1 - 3) - 0.25
                                              // * (-4 - 3) = -2.25.
                                              v[j] = clamp_to((xj + r1 * (best[j] - std::abs(xj))) -
                                                                  r2 * (worst[j] - std::abs(xj)),
                                                              b.lower[j], b.upper[j]);
                                            }
                                            const double f = evaluate(problem, v);
                                            // v is a separate vector, so x is still intact and can
                                            // be handed back unchanged when the move does not
                                            // improve it.
                                            if (improves(f, x.fitness)) return {std::move(v), f};
                                            return std::move(x);
                                          });
    EXPECT_TRUE(next.has_value());
    population = std::move(*next);
  }
  const std::size_t bi = best_index(population);
  result.best_variables = population[bi].variables;
  result.best_fitness = population[bi].fitness;
  return result;
}

TEST(ParallelMapTest, ResultsLandInIndexOrderBitIdenticalForAnyArena) {
  const Sphere problem{.n = 30};
  std::vector<std::vector<double>> maps;
  std::vector<OptimizationResult> solves;
  for (int threads : {1, 2, 8}) {
    tbb::task_arena arena(threads);
    arena.execute([&] {
      std::vector<std::uint64_t> items(1000);
      // Items differ from their indices, so a callback given the wrong pair would seed another
      // stream: index 3 must arrive with item 21.
      for (std::size_t i = 0; i < items.size(); ++i) items[i] = i * 7;
      auto out = parallel_indexed_map(std::move(items), [](std::size_t i, std::uint64_t item) {
        Stream s = child_rng(99, item, i);
        double acc = 0;
        for (int k = 0; k < 50; ++k) acc += unit_draw(s);
        return acc;
      });
      maps.push_back(std::move(out));
      solves.push_back(jaya_like_solve(problem, 2024, 50, 40));
    });
  }
  // Run 0 used the arena of one thread and is the reference for the other two.
  for (std::size_t k = 1; k < maps.size(); ++k) {
    EXPECT_EQ(maps[k], maps[0]);
    EXPECT_EQ(solves[k].history, solves[0].history);
    EXPECT_EQ(solves[k].best_variables, solves[0].best_variables);
    EXPECT_EQ(solves[k].best_fitness, solves[0].best_fitness);
  }
  // The solve made progress and its history never rises.
  EXPECT_LT(solves[0].best_fitness, solves[0].history.front());
  for (std::size_t t = 1; t < solves[0].history.size(); ++t) EXPECT_LE(solves[0].history[t], solves[0].history[t - 1]);
}

TEST(ParallelMapTest, MoveOnlyItemsMoveIn) {
  std::vector<std::unique_ptr<int>> items;
  for (int i = 0; i < 64; ++i) items.push_back(std::make_unique<int>(i));
  auto out = parallel_indexed_map(std::move(items), [&](std::size_t i, std::unique_ptr<int>&& p) {
    return std::make_unique<int>(*p * 2 + static_cast<int>(i));
  });
  ASSERT_EQ(out.size(), 64u);
  // Doubling the item and adding its index gives 3 * i, so element 5 must hold 15.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(*out[i], 3 * i);

  auto indexed = parallel_index_map(5, [](std::size_t i) { return std::optional<std::size_t>(i * i); });
  EXPECT_EQ(indexed[4], std::optional<std::size_t>(16));
  EXPECT_TRUE(parallel_index_map(0, [](std::size_t) { return 1; }).empty());
}

TEST(ParallelMapTest, SmallFanOutsRunInlineWithTheSameResult) {
  const auto caller = std::this_thread::get_id();
  // A single item must be handled on the calling thread, without a hop to a worker.
  auto out = parallel_indexed_map(std::vector<int>{41}, [&](std::size_t, int v) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    return v + 1;
  });
  EXPECT_EQ(out, std::vector<int>{42});
}

TEST(ParallelMapTest, ATaskExceptionReachesTheCaller) {
  for (int threads : {1, 4}) {
    tbb::task_arena arena(threads);
    arena.execute([&] {
      std::vector<int> items(100, 1);
      EXPECT_THROW(parallel_indexed_map(std::move(items),
                                        [](std::size_t i, int v) {
                                          // One task in a hundred throws, and the caller must
                                          // receive the original exception type, with one thread
                                          // as well as with four.
                                          if (i == 37) throw std::runtime_error("task 37");
                                          return v;
                                        }),
                   std::runtime_error);
    });
  }
}

// An entropy source that always fails; its text reappears after the colon in the message checked
// by the last test.
std::expected<void, random::RandomError> no_entropy(std::span<std::uint8_t>) {
  return std::unexpected(random::RandomError::entropy_unavailable("No entropy"));
}

TEST(CandidateUpdateTest, SeededTasksUseChildStreamsOfIterationAndIndex) {
  std::vector<Individual> pop(8, Individual{{0.0}, 1.0});
  auto next = parallel_candidate_update(std::move(pop), std::uint64_t{5}, 3,
                                        [](std::size_t, Individual&& x, Stream& s) -> Individual {
                                          return {{unit_draw(s)}, x.fitness};
                                        });
  ASSERT_TRUE(next.has_value());
  for (std::size_t i = 0; i < 8; ++i) {
    // The key order is seed, iteration, index. Swapping the last two would still give repeatable
    // runs, but different ones.
    Stream expected = child_rng(5, 3, i);
    EXPECT_EQ(next->at(i).variables[0], unit_draw(expected));
  }
}

TEST(CandidateUpdateTest, UnseededUpdateReportsAnEntropyFailureAndKeepsCandidates) {
  std::vector<Individual> pop;
  for (int i = 0; i < 10; ++i) pop.push_back({{double(i)}, double(i)});
  // Passes a copy, because pop is needed again for the failing call.
  auto ok = parallel_candidate_update(std::vector<Individual>(pop), std::nullopt, 0,
                                      [](std::size_t, Individual&& x, Stream& s) -> Individual {
                                        return {{unit_draw(s)}, x.fitness};
                                      });
  ASSERT_TRUE(ok.has_value());
  EXPECT_NE(ok->at(0).variables, ok->at(1).variables);

  const auto previous = random::exchange_entropy_source(&no_entropy);
  // The callback draws nothing, so the failure has to come from setting up the streams.
  auto failed = parallel_candidate_update(std::move(pop), std::nullopt, 0,
                                          [](std::size_t, Individual&& x, Stream&) { return std::move(x); });
  // Restored before the assertions: a failing ASSERT returns at once and would leave the failing
  // source in place for later tests.
  random::exchange_entropy_source(previous);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "Cannot obtain operating-system entropy: No entropy");
}

}  // namespace
}  // namespace tavrisk::optimization

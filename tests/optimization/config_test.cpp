/*
 * Pins what check_config refuses, and in what order, by comparing its result with an exact message
 * or with an empty optional, which means the configuration is accepted. The small structs derive
 * from SolverConfig and add a needs() that says which rules apply, so one shared head of seed,
 * population and iterations can be tried under different demands. No solve runs: a configuration
 * and a problem go in, a text or nothing comes out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "tavrisk-optimization/src/common/config.h"
#include "tests/optimization/test_problems.h"

namespace tavrisk::optimization {
namespace {

using testing::Sphere;
using testing::TwoObjectives;

// Stand-ins for solver configurations: the head plus what each solver needs.
struct PlainSolver : SolverConfig {
  SolverNeeds needs() const { return {.name = "Jaya"}; }
};
struct PartnerSolver : SolverConfig {
  SolverNeeds needs() const { return {.name = "TLBO", .distinct_partner = true}; }
};
struct SingleCandidateSolver : SolverConfig {
  // With no population to read, the population rules drop out: the table expects 0 candidates to
  // pass, and 1,000,000 candidates with 101 variables too. The iteration limit still applies.
  SolverNeeds needs() const { return {.name = "SA", .reads_population = false}; }
};
struct ParetoSolver : SolverConfig {
  SolverNeeds needs() const { return {.name = "NSGA2", .multi_objective = true}; }
};
// A partner is drawn only when the switch probability is below 1.
struct SwitchSolver : SolverConfig {
  // Follows the base in aggregate order, so SwitchSolver{head(1, 10), 1.0} sets it by position.
  double p = 0.8;
  // Worked out at each call from the current p: 0.8 asks for a partner and so for 2 candidates,
  // while exactly 1.0 does not, and a population of 1 passes.
  SolverNeeds needs() const { return {.name = "FPA", .distinct_partner = p < 1.0}; }
};

SolverConfig head(std::size_t population, std::size_t iterations) {
  return {.seed = std::nullopt, .population_size = population, .max_iterations = iterations};
}

TEST(CheckConfigTest, RefusalsInOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto plain = [](SolverConfig h) { return PlainSolver{h}; };
  // Rows with two faults fix the order of the checks: 0 candidates for TLBO must report the
  // minimum of 1, not 2, and 0 candidates with 0 objectives must report the population. The row
  // past 64 bits needs the exact product (2^64 - 1) * 4; wrapped arithmetic would give
  // 18446744073709551612. The infinite width row has two finite bounds whose difference, 2e308,
  // exceeds the double range.
  const struct {
    const char* what;
    std::optional<std::string> got;
    std::optional<std::string> expected;
  } cases[] = {
      {"defaults", check_config(plain(head(50, 100)), Sphere{}), std::nullopt},
      {"one candidate", check_config(plain(head(1, 0)), Sphere{}), std::nullopt},
      {"no candidate", check_config(plain(head(0, 10)), Sphere{}), "population_size must be at least 1, got 0"},
      {"partner with one", check_config(PartnerSolver{head(1, 10)}, Sphere{}),
       "population_size must be at least 2 for TLBO, got 1"},
      {"partner with none", check_config(PartnerSolver{head(0, 10)}, Sphere{}),
       "population_size must be at least 1, got 0"},
      {"partner with two", check_config(PartnerSolver{head(2, 10)}, Sphere{}), std::nullopt},
      {"FPA p 0.8", check_config(SwitchSolver{head(1, 10), 0.8}, Sphere{}),
       "population_size must be at least 2 for FPA, got 1"},
      {"FPA p 1", check_config(SwitchSolver{head(1, 10), 1.0}, Sphere{}), std::nullopt},
      {"SA ignores the population", check_config(SingleCandidateSolver{head(0, 10)}, Sphere{}), std::nullopt},
      {"iterations at the limit", check_config(plain(head(1, 1'000'000)), Sphere{}), std::nullopt},
      {"iterations over the limit", check_config(plain(head(1, 1'000'001)), Sphere{}),
       "max_iterations must be between 0 and 1000000, got 1000001"},
      {"SA iterations over the limit", check_config(SingleCandidateSolver{head(0, 5'000'000)}, Sphere{}),
       "max_iterations must be between 0 and 1000000, got 5000000"},
      {"no variables", check_config(plain(head(5, 5)), Sphere{.n = 0}), "the problem has no variables"},
      {"equal bounds", check_config(plain(head(5, 5)), Sphere{.lo = 1.0, .hi = 1.0}),
       "min must be below max, both finite"},
      {"reversed bounds", check_config(plain(head(5, 5)), Sphere{.lo = 2.0, .hi = 1.0}),
       "min must be below max, both finite"},
      {"infinite bound", check_config(plain(head(5, 5)), Sphere{.lo = 0.0, .hi = inf}),
       "min must be below max, both finite"},
      {"NaN bound", check_config(plain(head(5, 5)), Sphere{.lo = nan, .hi = 1.0}),
       "min must be below max, both finite"},
      {"infinite width", check_config(plain(head(5, 5)), Sphere{.lo = -1e308, .hi = 1e308}),
       "max - min must be finite"},
      {"population at the cell limit", check_config(plain(head(1'000'000, 1)), Sphere{.n = 100}), std::nullopt},
      {"population over the cell limit", check_config(plain(head(1'000'000, 1)), Sphere{.n = 101}),
       "population_size times the number of variables must be at most 100000000, got 101000000"},
      {"product past 64 bits", check_config(plain(head(std::numeric_limits<std::size_t>::max(), 1)), Sphere{.n = 4}),
       "population_size times the number of variables must be at most 100000000, got 73786976294838206460"},
      {"SA keeps one candidate of any size", check_config(SingleCandidateSolver{head(1'000'000, 1)}, Sphere{.n = 101}),
       std::nullopt},
      {"two objectives", check_config(ParetoSolver{head(10, 10)}, TwoObjectives{}), std::nullopt},
      {"no objectives", check_config(ParetoSolver{head(10, 10)}, TwoObjectives{.count = 0}),
       "NSGA2 needs at least one objective, got 0"},
      {"multi-objective bounds first", check_config(ParetoSolver{head(0, 10)}, TwoObjectives{.count = 0}),
       "population_size must be at least 1, got 0"},
  };
  // The calls already ran while the table was built, so this loop only compares; EXPECT lets later
  // rows report after a failure.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// A problem whose bounds disagree with its dimension is refused before a
// solver could read past them.
struct ShortBounds : Sphere {
  // The two lists differ in length, so at least one of them is wrong whatever dimension Sphere
  // reports.
  Bounds bounds() const { return {{0.0}, {1.0, 2.0}}; }
};

TEST(CheckConfigTest, BoundsOfTheWrongLengthAreRefused) {
  // An accepted configuration would fail here too, since an empty optional never equals a string.
  EXPECT_EQ(check_config(PlainSolver{head(5, 5)}, ShortBounds{}),
            "the problem must give one lower and one upper bound per variable");
}

}  // namespace
}  // namespace tavrisk::optimization

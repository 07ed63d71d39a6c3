// Everything a solver needs of the framework, in one include.
//
// How a solver is written (one file per solver in ../algorithms/):
//
//   struct JayaSolver : SolverConfig {           // seed, population_size, max_iterations
//     SolverNeeds needs() const { return {.name = "Jaya"}; }
//
//     template <Problem P>
//     std::expected<OptimizationResult, SolverError> solve(const P& problem) const {
//       auto rng = solver_rng(seed);              // entropy without a seed: may fail
//       if (!rng) return std::unexpected(rng.error());
//       const Bounds b = problem.bounds();        // materialised once
//       auto population = init_population(*rng, problem, b.lower, b.upper, population_size);
//       OptimizationResult result;
//       result.history.reserve(max_iterations);
//       for (std::size_t t = 0; t < max_iterations; ++t) {
//         report_progress(kJayaProgress, t, max_iterations);
//         ... shared inputs (best_and_worst_index, copies) ...
//         auto next = parallel_candidate_update(std::move(population), seed, t,
//             [&](std::size_t i, Individual&& x, Stream& s) -> Individual { ... });
//         if (!next) return std::unexpected(next.error());
//         population = std::move(*next);
//       }
//       ...
//     }
//   };
//
// Rules every solver keeps:
//  - The solver stream is used on the solve's thread only, in a fixed order.
//  - An operator that needs its own generator (a Lévy step, a tournament, a
//    crossover, a mutation, a teacher choice) takes operator_rng(solver
//    stream) at each call, never solver_rng(seed): restarting the seeded
//    stream would replay the same draws at every call.
//  - A fan-out whose tasks share a snapshot (Firefly) takes
//    key = fan_out_key(solver stream) once per iteration and gives task i
//    child_rng(key, t, i).
//  - Sorting by fitness or objective values uses nan_last_less (or
//    stable_sort_by_fitness), never a bare < .
//  - A loop that draws a partner other than the candidate itself is entered
//    only when there is one (population of at least 2); nothing indexes past
//    the population or the bounds.
//  - The procedure refuses requests through check_config before solving; a
//    solver may call it too and return SolverError::invalid_config(text).
#pragma once

#include "tavrisk-optimization/src/common/config.h"
#include "tavrisk-optimization/src/common/fitness.h"
#include "tavrisk-optimization/src/common/individual.h"
#include "tavrisk-optimization/src/common/parallel.h"
#include "tavrisk-optimization/src/common/population.h"
#include "tavrisk-optimization/src/common/problem.h"
#include "tavrisk-optimization/src/common/progress.h"
#include "tavrisk-optimization/src/common/result.h"
#include "tavrisk-optimization/src/common/rng.h"

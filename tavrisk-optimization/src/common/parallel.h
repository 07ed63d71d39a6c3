// The fan-out of candidate updates onto the data-parallel pool (oneTBB).
//
// parallel_indexed_map(items, task): the items move in; task(i, item) runs
// once for every index i, each on some worker, and its result lands at index
// i of the returned vector, so the output is in index order whatever the
// number of workers or the order in which tasks run. The caller's thread
// joins the work (TBB injects it into the current task arena) and blocks until
// every task has returned. A task that throws: the exception is carried back
// to the caller after the join. A fan-out of fewer than two items, or one in
// an arena of one thread, runs inline on the caller's thread with the same
// results. The result type must be default-constructible and movable.
//
// parallel_index_map(n, task): the same over task(i) for i below n, for tasks
// that read a shared snapshot instead of owning an item (Firefly).
//
// parallel_candidate_update(population, seed, t, move): the update of Jaya,
// Rao and TLBO: task i builds child_rng(seed, t, i) and calls
// move(i, candidate_i, stream), which returns the new candidate or the one it
// was given. With a seed a task's draws depend only on (seed, t, i), so a
// seeded solve is bit-identical for any number of workers. Without a seed
// each task keys its stream from fresh entropy; should that fail, the task
// keeps its candidate and the update returns the error.
//
// Tasks only read what they share (best, worst, bounds, the problem); each
// owns its candidate and its stream. No lock is taken.
#pragma once

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/common/result.h"
#include "tavrisk-optimization/src/common/rng.h"

namespace tavrisk::optimization {

namespace detail {

template <class Body>
void for_each_index(std::size_t n, Body&& body) {
  if (n < 2 || tbb::this_task_arena::max_concurrency() <= 1) {
    for (std::size_t i = 0; i < n; ++i) body(i);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) body(i);
  });
}

}  // namespace detail

template <class Item, class Task>
auto parallel_indexed_map(std::vector<Item>&& items, Task&& task) {
  using Out = std::decay_t<std::invoke_result_t<Task&, std::size_t, Item&&>>;
  static_assert(std::is_default_constructible_v<Out>, "results are collected into a vector of defaults");
  std::vector<Item> owned = std::move(items);
  std::vector<Out> out(owned.size());
  detail::for_each_index(owned.size(), [&](std::size_t i) { out[i] = task(i, std::move(owned[i])); });
  return out;
}

template <class Task>
auto parallel_index_map(std::size_t n, Task&& task) {
  using Out = std::decay_t<std::invoke_result_t<Task&, std::size_t>>;
  static_assert(std::is_default_constructible_v<Out>, "results are collected into a vector of defaults");
  std::vector<Out> out(n);
  detail::for_each_index(n, [&](std::size_t i) { out[i] = task(i); });
  return out;
}

template <class Candidate, class Move>
std::expected<std::vector<Candidate>, SolverError> parallel_candidate_update(std::vector<Candidate>&& population,
                                                                             std::optional<std::uint64_t> seed,
                                                                             std::uint64_t iteration, Move&& move) {
  std::mutex error_mutex;
  std::optional<SolverError> error;
  auto next = parallel_indexed_map(std::move(population), [&](std::size_t i, Candidate&& candidate) -> Candidate {
    if (seed) {
      Stream stream = child_rng(*seed, iteration, i);
      return move(i, std::move(candidate), stream);
    }
    auto stream = child_rng(std::nullopt, iteration, i);
    if (!stream) {
      std::lock_guard lock(error_mutex);
      if (!error) error = std::move(stream.error());
      return std::move(candidate);
    }
    return move(i, std::move(candidate), *stream);
  });
  if (error) return std::unexpected(std::move(*error));
  return next;
}

}  // namespace tavrisk::optimization

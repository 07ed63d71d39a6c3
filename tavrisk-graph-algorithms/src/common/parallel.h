// The data-parallel pool as the algorithms use it (oneTBB underneath): a
// parallel pass over an index range, and a sum whose grouping is fixed by the
// range alone, so that it gives the same bits on every run and thread count.
//
// Algorithms switch to the pool at kParallelThreshold nodes; below that the
// cost of waking workers outweighs the work.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include <cstddef>

namespace tavrisk::algorithms {

inline constexpr std::size_t kParallelThreshold = 1000;

// Which loops an algorithm runs: the calling thread's, or the pool's. Callers
// normally let the view's size decide (`choose_execution`); tests force each.
enum class Execution { Sequential, Parallel };

inline Execution choose_execution(std::size_t node_count) {
  return node_count >= kParallelThreshold ? Execution::Parallel : Execution::Sequential;
}

// Number of worker threads of the pool.
inline int worker_count() { return tbb::this_task_arena::max_concurrency(); }

// Calls body(begin, end) over contiguous sub-ranges covering [0, n), on the
// pool. Each sub-range is handled by one thread, so per-range scratch space
// can live inside the body.
template <class Body>
void parallel_ranges(std::size_t n, std::size_t grain, Body&& body) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, grain),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

// body(begin, end) over [0, n): in sub-ranges on the pool, or once on the
// calling thread.
template <class Body>
void run_ranges(std::size_t n, std::size_t grain, Execution execution, Body&& body) {
  if (execution == Execution::Parallel) {
    parallel_ranges(n, grain, body);
  } else {
    body(0, n);
  }
}

// Sum over [0, n) of the values range_sum(begin, end) gives for contiguous
// sub-ranges, the partial sums added pairwise as the halves join. The split
// depends only on n and the grain, so the result is reproducible.
template <class T, class RangeSum>
T parallel_sum(std::size_t n, std::size_t grain, RangeSum&& range_sum) {
  return tbb::parallel_deterministic_reduce(
      tbb::blocked_range<std::size_t>(0, n, grain), T{},
      [&](const tbb::blocked_range<std::size_t>& r, T acc) { return acc + range_sum(r.begin(), r.end()); },
      [](T a, T b) { return a + b; }, tbb::simple_partitioner());
}

}  // namespace tavrisk::algorithms

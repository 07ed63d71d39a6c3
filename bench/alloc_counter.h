// Counts heap allocations so a benchmark can report them per call.
//
// Include in exactly one source file of a benchmark executable: it replaces
// the global operator new and delete of that program. The counter is
// relaxed; it is read before and after a timed loop on one thread.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

inline std::atomic<std::uint64_t> g_allocations{0};

// The replacements pair malloc with free; GCC cannot see that they match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

// Runs `pass` (one pass over `per_pass` items) once per benchmark iteration
// and reports items per second and the heap allocations per item under the
// counter `name`.
template <class Pass>
void time_with_allocations(benchmark::State& state, std::size_t per_pass, const char* name, Pass&& pass) {
  std::uint64_t allocs = 0;
  for (auto _ : state) {
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    pass();
    allocs += g_allocations.load(std::memory_order_relaxed) - before;
  }
  const double items = static_cast<double>(state.iterations()) * static_cast<double>(per_pass);
  state.SetItemsProcessed(static_cast<std::int64_t>(items));
  state.counters[name] = static_cast<double>(allocs) / items;
}

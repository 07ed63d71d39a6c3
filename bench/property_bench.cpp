// PropertyValue is the hottest type of the engine: hashing and both orders over
// a million mixed values.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "graph/model/property.h"

using tavrisk::graph::PropertyValue;

namespace {

// The fixed seed gives the same sequence on each run, so timings compare over equal data. The
// first draw picks one of six kinds about evenly and a second draw picks the payload; null takes
// no second draw.
std::vector<PropertyValue> mixed_values(std::size_t n) {
  std::mt19937_64 rng(42);
  std::vector<PropertyValue> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (rng() % 6) {
      case 0: out.push_back(PropertyValue::integer(static_cast<std::int64_t>(rng() % 1000000))); break;
      // Dividing by 7 leaves fractions in most values: 10 gives about 1.43, while 14 gives exactly
      // 2.0.
      case 1: out.push_back(PropertyValue::floating(static_cast<double>(rng() % 1000000) / 7.0)); break;
      case 2: out.push_back(PropertyValue::string("name-" + std::to_string(rng() % 100000))); break;
      case 3: out.push_back(PropertyValue::boolean(rng() % 2)); break;
      // The full 64-bit draw is cast to signed, so negative datetimes occur as well.
      case 4: out.push_back(PropertyValue::datetime(static_cast<std::int64_t>(rng()))); break;
      default: out.push_back(PropertyValue::null()); break;
    }
  }
  return out;
}

// Built on the first call and shared read-only afterwards. Callers reach it before their loop or
// with the timer paused, which keeps the build out of the figures.
const std::vector<PropertyValue>& values() {
  static const std::vector<PropertyValue> v = mixed_values(1'000'000);
  return v;
}

void BM_Hash(benchmark::State& state) {
  const auto& v = values();
  for (auto _ : state) {
    std::size_t acc = 0;
    // XOR folds each hash into one result, so no call can be dropped as unused.
    for (const auto& x : v) acc ^= x.hash();
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * v.size());
}
BENCHMARK(BM_Hash)->Unit(benchmark::kMillisecond);

void BM_SortIndexKeyOrder(benchmark::State& state) {
  for (auto _ : state) {
    // Sorting works in place, so each iteration needs a fresh unsorted copy; reusing one would
    // time already sorted input from the second iteration on.
    state.PauseTiming();
    auto v = values();
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), [](const PropertyValue& a, const PropertyValue& b) { return PropertyValue::cmp(a, b) < 0; });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * values().size());
}
BENCHMARK(BM_SortIndexKeyOrder)->Unit(benchmark::kMillisecond);

void BM_SortCypherOrder(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto v = values();
    state.ResumeTiming();
    // Testing for below zero makes equal values compare false, as std::sort requires of its
    // comparator.
    std::sort(v.begin(), v.end(), [](const PropertyValue& a, const PropertyValue& b) {
      return tavrisk::graph::cypher_order(a, b) < 0;
    });
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * values().size());
}
BENCHMARK(BM_SortCypherOrder)->Unit(benchmark::kMillisecond);

void BM_CompareAdjacent(benchmark::State& state) {
  const auto& v = values();
  for (auto _ : state) {
    int acc = 0;
    // Each comparison adds 0 or 1. Starting at 1 gives every element a predecessor: 1,000,000
    // values make 999,999 comparisons, the count reported below.
    for (std::size_t i = 1; i < v.size(); ++i) acc += PropertyValue::cmp(v[i - 1], v[i]) < 0;
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * (values().size() - 1));
}
BENCHMARK(BM_CompareAdjacent)->Unit(benchmark::kMillisecond);

}  // namespace

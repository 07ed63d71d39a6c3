// Temporal functions and calendar arithmetic over many values.
//
// BM_DateTimeParse reads 1,000,000 distinct RFC 3339 texts with datetime();
// BM_DateTimePlusMonth adds duration('P1M') to 1,000,000 DateTimes through
// the operator's borrowing path. The counter allocs_per_call counts heap
// allocations per call (a DateTime result is inline, so the target is 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <random>
#include <vector>

#include "alloc_counter.h"
#include "query/executor/eval/binary.h"
#include "query/executor/eval/functions.h"
#include "query/executor/eval/temporal_functions.h"
#include "query/executor/eval/temporal_math.h"
#include "query/executor/eval/temporal_parse.h"

namespace {

using namespace tavrisk::executor;
using tavrisk::graph::PropertyValue;

constexpr std::size_t kCalls = 1'000'000;

// Instants spread over the years 1900 to 2100, a third with milliseconds.
std::vector<std::int64_t> instants() {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> pick(days_from_civil(1900, 1, 1) * 86'400'000LL,
                                                   days_from_civil(2100, 1, 1) * 86'400'000LL);
  std::vector<std::int64_t> out(kCalls);
  for (std::size_t i = 0; i < kCalls; ++i) {
    out[i] = pick(rng);
    if (i % 3 != 0) out[i] -= ((out[i] % 1000) + 1000) % 1000;
  }
  return out;
}

void BM_DateTimeParse(benchmark::State& state) {
  std::vector<Value> texts;
  texts.reserve(kCalls);
  for (std::int64_t t : instants()) {
    std::string text = datetime_text(t);
    // Some with an offset other than UTC, as clients send them.
    if (t % 2 == 0) text.replace(text.size() - 6, 6, "-05:30");
    texts.emplace_back(PropertyValue::string(text));
  }
  time_with_allocations(state, kCalls, "allocs_per_call", [&] {
    std::int64_t sum = 0;
    for (const Value& text : texts) {
      auto r = fn_datetime(std::span<const Value>(&text, 1), nullptr);
      sum += r->as_property()->as_datetime();
    }
    benchmark::DoNotOptimize(sum);
  });
}
BENCHMARK(BM_DateTimeParse)->Unit(benchmark::kMillisecond);

// The same calls through the catalogue, the name resolved once as a call
// site does: adds the dispatch and the argument hand-over (a copy of each
// evaluated argument, so a text longer than the inline capacity allocates).
void BM_DateTimeParseThroughCatalogue(benchmark::State& state) {
  std::vector<Value> texts;
  texts.reserve(kCalls);
  for (std::int64_t t : instants()) texts.emplace_back(PropertyValue::string(datetime_text(t)));
  const FunctionDef* datetime = resolve_function("datetime");
  time_with_allocations(state, kCalls, "allocs_per_call", [&] {
    std::int64_t sum = 0;
    for (const Value& text : texts) {
      EvaluatedArguments args(std::span<const Value>(&text, 1));
      auto r = call_function(datetime, "datetime", args, nullptr);
      sum += r->as_property()->as_datetime();
    }
    benchmark::DoNotOptimize(sum);
  });
}
BENCHMARK(BM_DateTimeParseThroughCatalogue)->Unit(benchmark::kMillisecond);

void BM_DateTimePlusMonth(benchmark::State& state) {
  const std::vector<std::int64_t> times = instants();
  const PropertyValue month = PropertyValue::duration(*parse_iso_duration("P1M"));
  const PropView right = PropView::of(month);
  time_with_allocations(state, kCalls, "allocs_per_call", [&] {
    std::int64_t sum = 0;
    PropView left = PropView::null();
    left.kind = tavrisk::graph::PropertyKind::DateTime;
    PropView out;
    std::optional<PropertyValue> storage;
    std::optional<ExecutionError> error;
    for (std::int64_t t : times) {
      left.i = t;
      binary_into(BinaryOp::Add, left, right, out, storage, error);
      sum += out.i;
    }
    benchmark::DoNotOptimize(sum);
  });
}
BENCHMARK(BM_DateTimePlusMonth)->Unit(benchmark::kMillisecond);

// The calendar shift alone, without the operator's dispatch.
void BM_AddMonthDirect(benchmark::State& state) {
  const std::vector<std::int64_t> times = instants();
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (std::int64_t t : times) sum += add_duration_to_datetime(t, 1, 0, 0).as_datetime();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCalls));
}
BENCHMARK(BM_AddMonthDirect)->Unit(benchmark::kMillisecond);

}  // namespace

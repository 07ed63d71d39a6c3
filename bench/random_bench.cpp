// The shared ChaCha12 generator: unit draws per second on one core, the
// other draws, and the cost of keying a stream.
#include <benchmark/benchmark.h>

#include "random/chacha.h"
#include "random/draws.h"

namespace {

using tavrisk::random::ChaCha12;

// The generator is keyed once, before the loop, so only draws are timed, and its stream runs on
// from one iteration to the next.
void BM_UnitDraw(benchmark::State& state) {
  ChaCha12 g = ChaCha12::from_seed(42);
  double sum = 0;
  for (auto _ : state) {
    // A batch of 1,024 draws spreads the loop's own cost thinly; the item count multiplies by the
    // same 1,024, so the reported rate is per draw.
    for (int i = 0; i < 1024; ++i) sum += g.unit();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_UnitDraw);

void BM_RangeDraw(benchmark::State& state) {
  ChaCha12 g = ChaCha12::from_seed(42);
  double sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1024; ++i) sum += tavrisk::random::range_draw(g, -5.12, 5.12);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_RangeDraw);

void BM_IndexDraw(benchmark::State& state) {
  ChaCha12 g = ChaCha12::from_seed(42);
  std::uint64_t sum = 0;
  for (auto _ : state) {
    // The sum is unsigned, so even a wrap-around would be well defined.
    for (int i = 0; i < 1024; ++i) sum += tavrisk::random::index_draw(g, 50);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_IndexDraw);

void BM_StandardNormal(benchmark::State& state) {
  ChaCha12 g = ChaCha12::from_seed(42);
  double sum = 0;
  for (auto _ : state) {
    // Summing uses each result, which keeps the draws from being optimised away.
    for (int i = 0; i < 1024; ++i) sum += tavrisk::random::standard_normal(g);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_StandardNormal);

// Each iteration keys a new generator from the next seed, starting at 1, and takes one draw. Setup
// work is therefore timed whether it happens at keying or at the first draw.
void BM_KeyFromSeedAndFirstDraw(benchmark::State& state) {
  std::uint64_t seed = 0;
  double sum = 0;
  for (auto _ : state) {
    ChaCha12 g = ChaCha12::from_seed(++seed);
    sum += g.unit();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_KeyFromSeedAndFirstDraw);

void BM_KeyFromEntropy(benchmark::State& state) {
  for (auto _ : state) {
    auto g = ChaCha12::from_entropy();
    // No draw follows here, so the generator itself is marked as used.
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_KeyFromEntropy);

}  // namespace

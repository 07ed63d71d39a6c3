// Whole solves of Jaya, Rao and TLBO on the 30-dimensional sphere, reported
// as solver iterations per second ("iter/s").
//
// BM_JayaSolve/population/threads   100 iterations of Jaya at population 50
//                                   or 1,000, in an arena of 1 or 8 threads.
// BM_RaoSolve/variant/threads       the same for Rao-1/2/3 (0, 1, 2), population 50.
// BM_TlboSolve/population/threads   the same for TLBO.
//
// The solvers' progress lines go to /dev/null while a benchmark runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <oneapi/tbb/task_arena.h>
#include <unistd.h>

#include <cstdio>
#include <span>
#include <vector>

#include "tavrisk-optimization/src/algorithms/jaya.h"
#include "tavrisk-optimization/src/algorithms/rao.h"
#include "tavrisk-optimization/src/algorithms/tlbo.h"

namespace {

using namespace tavrisk::optimization;

// Serves both as each solver's iteration limit and as the factor in the "iter/s" counter, so the
// two must change together.
constexpr std::size_t kIterations = 100;

struct Sphere30 {
  double objective(std::span<const double> x) const {
    double s = 0.0;
    for (double v : x) s += v * v;
    return s;
  }
  double penalty(std::span<const double>) const { return 0.0; }
  std::size_t dim() const { return 30; }
  Bounds bounds() const { return {std::vector<double>(30, -5.12), std::vector<double>(30, 5.12)}; }
};

class QuietStdout {
 public:
  // Flushing first sends text already buffered to the real stdout; after the dup2 it would go to
  // /dev/null. The descriptor is duplicated so the destructor can put it back.
  QuietStdout() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    // If /dev/null can't be opened, stdout stays as it was and the progress lines show.
    if (null >= 0) {
      ::dup2(null, STDOUT_FILENO);
      ::close(null);
    }
  }
  ~QuietStdout() {
    // Must come before the dup2 below: progress lines still in the buffer are dropped here instead
    // of appearing on the restored stdout.
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
  }

 private:
  int saved_ = -1;
};

template <class Solver>
void run_solves(benchmark::State& state, Solver solver, int threads) {
  const Sphere30 problem;
  tbb::task_arena arena(threads);
  {
    QuietStdout quiet;
    // The timing loop runs inside the arena, so TBB work started by a solve is limited to its
    // thread count.
    arena.execute([&] {
      std::uint64_t seed = 1;
      for (auto _ : state) {
        // Every solve gets a new seed, starting again from 1 on each call, so equal iteration
        // counts cover the same seeds.
        solver.seed = seed++;
        auto r = solver.solve(problem);
        benchmark::DoNotOptimize(r);
      }
    });
  }
  // kIsRate divides by elapsed time: 20 solves make 2,000 iterations, which over 4 seconds gives
  // 500 iter/s.
  state.counters["iter/s"] = benchmark::Counter(static_cast<double>(state.iterations() * kIterations),
                                                benchmark::Counter::kIsRate);
}

void BM_JayaSolve(benchmark::State& state) {
  JayaSolver s{{.population_size = static_cast<std::size_t>(state.range(0)), .max_iterations = kIterations}};
  run_solves(state, s, static_cast<int>(state.range(1)));
}
// Real time is used because the calling thread's CPU time would miss work done on other arena
// threads.
BENCHMARK(BM_JayaSolve)->ArgsProduct({{50, 1000}, {1, 8}})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RaoSolve(benchmark::State& state) {
  RaoSolver s{{.population_size = 50, .max_iterations = kIterations}};
  // Argument 0 is cast unchecked, so the values registered below must match the enum.
  s.variant = static_cast<RaoVariant>(state.range(0));
  run_solves(state, s, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_RaoSolve)->ArgsProduct({{0, 1, 2}, {1, 8}})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TlboSolve(benchmark::State& state) {
  TLBOSolver s{{.population_size = static_cast<std::size_t>(state.range(0)), .max_iterations = kIterations}};
  run_solves(state, s, static_cast<int>(state.range(1)));
}
BENCHMARK(BM_TlboSolve)->ArgsProduct({{50, 1000}, {1, 8}})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

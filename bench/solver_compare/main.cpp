// solver_compare: runs every registered solver on sphere and rastrigin
// (single objective) and ZDT1 (two objectives) over a range of seeds, at the
// procedure's default population and iteration count, and prints the medians
// as a Markdown table: best fitness (hypervolume against (1.1, 1.1) for
// ZDT1), evaluations counted by the problem, and wall time. With --json FILE
// it also writes one JSON line per run, which bench/solver_compare.py reads to
// run mealpy and pymoo at the same evaluation counts.
//
//   solver_compare [--seeds 30] [--dim 30] [--population 50] [--iterations 100]
//                  [--only NAME] [--json FILE]
//
// The solvers' own progress lines are kept off standard output while they run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/quiet_stdout.h"
#include "bench/solver_compare/problems.h"
#include "bench/solver_compare/registry.h"

namespace {

using tavrisk::bench::BoxProblem;
using tavrisk::bench::QuietStdout;
using tavrisk::bench::RunSpec;
using tavrisk::bench::Zdt1;

struct Options {
  std::size_t seeds = 30;
  std::size_t dim = 30;
  std::size_t population = 50;
  std::size_t iterations = 100;
  std::string only;
  std::string json;
};

struct Run {
  double score;  // best fitness, or hypervolume
  double evaluations;
  double wall_ms;
  double front_size;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

void summarise(const std::string& solver, const std::string& problem, const std::vector<Run>& runs, bool pareto) {
  std::vector<double> score, evals, wall, front;
  for (const Run& r : runs) {
    score.push_back(r.score);
    evals.push_back(r.evaluations);
    wall.push_back(r.wall_ms);
    front.push_back(r.front_size);
  }
  std::printf("| %s | %s | %.6g | %s | %.0f | %.3f |\n", solver.c_str(), problem.c_str(), median(score),
              pareto ? std::to_string(static_cast<long>(median(front))).c_str() : "-", median(evals), median(wall));
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--seeds") opt.seeds = std::stoul(value);
    else if (flag == "--dim") opt.dim = std::stoul(value);
    else if (flag == "--population") opt.population = std::stoul(value);
    else if (flag == "--iterations") opt.iterations = std::stoul(value);
    else if (flag == "--only") opt.only = value;
    else if (flag == "--json") opt.json = value;
    else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  std::ofstream json;
  if (!opt.json.empty()) json.open(opt.json);
  const auto record = [&](const std::string& solver, std::string_view problem, std::uint64_t seed, const Run& r) {
    if (!json) return;
    json << "{\"solver\":\"" << solver << "\",\"problem\":\"" << problem << "\",\"dim\":" << opt.dim
         << ",\"population\":" << opt.population << ",\"iterations\":" << opt.iterations << ",\"seed\":" << seed
         << ",\"score\":" << r.score << ",\"evaluations\":" << r.evaluations << ",\"wall_ms\":" << r.wall_ms
         << "}\n";
  };
  std::printf("d = %zu, population %zu, %zu iterations, %zu seeds; medians\n\n", opt.dim, opt.population,
              opt.iterations, opt.seeds);
  std::printf("| solver | problem | best fitness / hypervolume | front size | evaluations | wall ms |\n");
  std::printf("|---|---|---|---|---|---|\n");
  // Runs one solver over every seed on a fresh problem each time; false when a
  // solve failed (reported on standard error).
  const auto run_seeds = [&](const auto& entry, const auto& make_problem, const auto& score) {
    const std::string problem_name(make_problem()->name());
    std::vector<Run> runs;
    for (std::uint64_t seed = 1; seed <= opt.seeds; ++seed) {
      const auto problem = make_problem();
      const RunSpec spec{seed, opt.population, opt.iterations};
      const auto start = std::chrono::steady_clock::now();
      auto result = [&] {
        QuietStdout quiet;
        return entry.run(*problem, spec);
      }();
      const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (!result) {
        std::fprintf(stderr, "%s on %s failed: %s\n", entry.name.c_str(), problem_name.c_str(),
                     result.error().to_string().c_str());
        return false;
      }
      Run run = score(*result);
      run.evaluations = static_cast<double>(problem->evaluations());
      run.wall_ms = wall;
      record(entry.name, problem_name, seed, run);
      runs.push_back(run);
    }
    summarise(entry.name, problem_name, runs, problem_name == "zdt1");
    return true;
  };

  for (const auto& entry : tavrisk::bench::single_objective_solvers()) {
    if (!opt.only.empty() && opt.only != entry.name) continue;
    for (auto kind : {BoxProblem::Kind::Sphere, BoxProblem::Kind::Rastrigin}) {
      const auto make = [&] { return std::make_unique<BoxProblem>(kind, opt.dim); };
      const auto score = [](const tavrisk::optimization::OptimizationResult& r) { return Run{r.best_fitness, 0, 0, 0}; };
      if (!run_seeds(entry, make, score)) return 1;
    }
  }
  for (const auto& entry : tavrisk::bench::multi_objective_solvers()) {
    if (!opt.only.empty() && opt.only != entry.name) continue;
    const auto make = [&] { return std::make_unique<Zdt1>(opt.dim); };
    const auto score = [](const tavrisk::optimization::MultiObjectiveResult& r) {
      std::vector<std::pair<double, double>> points;
      for (const auto& m : r.front) points.emplace_back(m.fitness.at(0), m.fitness.at(1));
      return Run{tavrisk::bench::hypervolume_2d(points), 0, 0, static_cast<double>(r.front.size())};
    };
    if (!run_seeds(entry, make, score)) return 1;
  }
  return 0;
}

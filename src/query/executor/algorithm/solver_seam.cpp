// The solver catalogue and the built-in seam: every solver of the library,
// instantiated over GraphOptimizationProblem so its objective (a dot
// product) is inlined into the solver's inner loop.
#include "query/executor/algorithm/solver_seam.h"

#include <array>

#include "tavrisk-optimization/src/algorithms/abc.h"
#include "tavrisk-optimization/src/algorithms/bat.h"
#include "tavrisk-optimization/src/algorithms/cuckoo.h"
#include "tavrisk-optimization/src/algorithms/firefly.h"
#include "tavrisk-optimization/src/algorithms/fpa.h"
#include "tavrisk-optimization/src/algorithms/ga.h"
#include "tavrisk-optimization/src/algorithms/gsa.h"
#include "tavrisk-optimization/src/algorithms/gwo.h"
#include "tavrisk-optimization/src/algorithms/hs.h"
#include "tavrisk-optimization/src/algorithms/jaya.h"
#include "tavrisk-optimization/src/algorithms/motlbo.h"
#include "tavrisk-optimization/src/algorithms/nsga2.h"
#include "tavrisk-optimization/src/algorithms/rao.h"
#include "tavrisk-optimization/src/algorithms/sa.h"
#include "tavrisk-optimization/src/algorithms/tlbo.h"

namespace tavrisk::executor {

namespace {

namespace opt = optimization;

// The solver `S` with the request's head and the procedure's fixed
// parameters (`fix` sets them).
template <class S, class Fix>
S configured(const opt::SolverConfig& head, Fix fix) {
  S solver;
  // Assigns only the SolverConfig part, so the solver's own fields keep their defaults. fix runs
  // afterwards, so a value it sets wins over one from the head.
  static_cast<opt::SolverConfig&>(solver) = head;
  fix(solver);
  return solver;
}

template <class S>
S configured(const opt::SolverConfig& head) {
  // An empty fix leaves the solver's own parameters at the library's defaults.
  return configured<S>(head, [](S&) {});
}

template <class S>
SolverSpec spec(bool multi = false, S solver = S{}) {
  // The catalogue name is the one the solver reports, while kBuiltin spells its names as literals.
  // The two must agree exactly, or find_solver_call returns nullptr for a catalogued solver.
  const opt::SolverNeeds needs = solver.needs();
  return {needs.name, needs, multi};
}

opt::RaoSolver rao(opt::RaoVariant v) {
  opt::RaoSolver s;
  // Set before spec() calls needs(), so what the solver reports can depend on the variant.
  s.variant = v;
  return s;
}

// The first entry is the one an unknown single-objective name runs.
const std::array<SolverSpec, 17>& catalogue() {
  // Built once, on the first call, and kept until the program ends, so references to its entries
  // stay valid. The solver objects serve only to be asked for their needs and are not kept.
  static const std::array<SolverSpec, 17> specs = {
      spec<opt::JayaSolver>(),
      spec<opt::RaoSolver>(false, rao(opt::RaoVariant::Rao1)),
      spec<opt::RaoSolver>(false, rao(opt::RaoVariant::Rao2)),
      spec<opt::RaoSolver>(false, rao(opt::RaoVariant::Rao3)),
      spec<opt::TLBOSolver>(),
      spec<opt::FireflySolver>(),
      spec<opt::CuckooSolver>(),
      spec<opt::GWOSolver>(),
      spec<opt::BatSolver>(),
      spec<opt::ABCSolver>(),
      spec<opt::GSASolver>(),
      spec<opt::FPASolver>(),
      spec<opt::GASolver>(),
      spec<opt::SASolver>(),
      spec<opt::HSSolver>(),
      spec<opt::NSGA2Solver>(true),
      spec<opt::MOTLBOSolver>(true),
  };
  return specs;
}

const SolverSpec& spec_named(std::string_view name) {
  for (const SolverSpec& s : catalogue()) {
    if (s.name == name) return s;
  }
  // An unknown name is not an error. Case matters too: "ga" matches no entry and so runs Jaya, not
  // GA.
  return catalogue().front();
}

using Head = opt::SolverConfig;
using GOP = GraphOptimizationProblem;

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. Each call configures a new solver, so no solver object is shared between solves or
// threads.
constexpr std::array<SolverCall, 17> kBuiltin = {{
    {"Jaya", [](const Head& h, const GOP& p) { return configured<opt::JayaSolver>(h).solve(p); }},
    {"Rao1",
     [](const Head& h, const GOP& p) {
       // The variant is set again here because the catalogue's solver objects are never the ones
       // that solve.
       return configured<opt::RaoSolver>(h, [](auto& s) { s.variant = opt::RaoVariant::Rao1; }).solve(p);
     }},
    {"Rao2",
     [](const Head& h, const GOP& p) {
       return configured<opt::RaoSolver>(h, [](auto& s) { s.variant = opt::RaoVariant::Rao2; }).solve(p);
     }},
    {"Rao3",
     [](const Head& h, const GOP& p) {
       return configured<opt::RaoSolver>(h, [](auto& s) { s.variant = opt::RaoVariant::Rao3; }).solve(p);
     }},
    {"TLBO", [](const Head& h, const GOP& p) { return configured<opt::TLBOSolver>(h).solve(p); }},
    {"Firefly",
     [](const Head& h, const GOP& p) {
       return configured<opt::FireflySolver>(h, [](auto& s) {
                // Fixed for the procedure: these are set after the request's head is copied in, so
                // the request cannot change them.
                s.alpha = 0.2;
                s.beta0 = 1.0;
                s.gamma = 1.0;
              }).solve(p);
     }},
    {"Cuckoo",
     [](const Head& h, const GOP& p) {
       return configured<opt::CuckooSolver>(h, [](auto& s) { s.pa = 0.25; }).solve(p);
     }},
    {"GWO", [](const Head& h, const GOP& p) { return configured<opt::GWOSolver>(h).solve(p); }},
    {"Bat",
     [](const Head& h, const GOP& p) {
       return configured<opt::BatSolver>(h, [](auto& s) {
                s.f_min = 0.0;
                s.f_max = 2.0;
                s.alpha = 0.9;
                s.gamma = 0.9;
              }).solve(p);
     }},
    {"ABC",
     [](const Head& h, const GOP& p) {
       return configured<opt::ABCSolver>(h, [](auto& s) { s.limit = 100; }).solve(p);
     }},
    {"GSA",
     [](const Head& h, const GOP& p) {
       return configured<opt::GSASolver>(h, [](auto& s) {
                s.g0 = 100.0;
                s.alpha = 20.0;
              }).solve(p);
     }},
    {"FPA",
     [](const Head& h, const GOP& p) {
       return configured<opt::FPASolver>(h, [](auto& s) { s.p = 0.8; }).solve(p);
     }},
    {"GA",
     [](const Head& h, const GOP& p) {
       return configured<opt::GASolver>(h, [](auto& s) {
                s.crossover_rate = 0.8;
                s.mutation_rate = 0.1;
              }).solve(p);
     }},
    {"SA",
     [](const Head& h, const GOP& p) {
       return configured<opt::SASolver>(h, [](auto& s) {
                s.initial_temperature = 1000.0;
                s.cooling_rate = 0.95;
              }).solve(p);
     }},
    {"HS",
     [](const Head& h, const GOP& p) {
       return configured<opt::HSSolver>(h, [](auto& s) {
                s.hmcr = 0.9;
                s.par = 0.3;
                s.bandwidth = 0.01;
              }).solve(p);
     }},
    {"NSGA2", nullptr,
     [](const Head& h, const GOP& p) {
       // Fills the multi slot and leaves single null, so the caller must choose the pointer that
       // fits the solver's kind before calling.
       return configured<opt::NSGA2Solver>(h, [](auto& s) { s.mutation_rate = 0.1; }).solve(p);
     }},
    {"MOTLBO", nullptr, [](const Head& h, const GOP& p) { return configured<opt::MOTLBOSolver>(h).solve(p); }},
}};

// Each thread starts with the built-in table, and replacing it on one thread does not affect
// another. The span does not own the table it views.
thread_local std::span<const SolverCall> seam_in_force = kBuiltin;

}  // namespace

const SolverSpec& choose_solver(std::string_view configured, std::size_t cost_properties) {
  // Tested first, since the next line would turn MOTLBO with two cost properties into NSGA2. It
  // also holds with one cost property.
  if (configured == "MOTLBO") return spec_named("MOTLBO");
  // With two cost properties "GA" runs NSGA2; with one it falls through and runs GA.
  if (configured == "NSGA2" || cost_properties >= 2) return spec_named("NSGA2");
  return spec_named(configured);
}

std::span<const SolverCall> builtin_solver_seam() { return kBuiltin; }

// Searches only the seam in force, with no fallback to the built-in table. The pointer leads into
// that seam's table and is valid only as long as the table is.
const SolverCall* find_solver_call(std::string_view name) {
  for (const SolverCall& call : seam_in_force) {
    if (call.name == name) return &call;
  }
  return nullptr;
}

// previous_ is initialised before the body replaces the seam, so nested scopes each remember the
// one outside them. The caller's table must outlive the scope, as only a view of it is held.
SolverSeamScope::SolverSeamScope(std::span<const SolverCall> seam) : previous_(seam_in_force) { seam_in_force = seam; }

// Must run on the thread that built the scope, because the seam is thread-local; nested scopes
// must end in reverse order to restore the right one.
SolverSeamScope::~SolverSeamScope() { seam_in_force = previous_; }

}  // namespace tavrisk::executor

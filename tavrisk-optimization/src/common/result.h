// What a solve returns: a result record, or a SolverError when the solve
// could not run (no operating-system entropy for an unseeded stream, or a
// request that check_config refuses).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tavrisk-optimization/src/common/individual.h"

namespace tavrisk::optimization {

// The result of every single-objective solver.
struct OptimizationResult {
  std::vector<double> history;         // one entry per iteration (meaning: each solver's own)
  std::vector<double> best_variables;  // copy of the best candidate's variables
  double best_fitness = 0.0;
};

// The result of the multi-objective solvers.
struct MultiObjectiveResult {
  std::vector<MultiObjectiveIndividual> front;  // rank-0 members, in population order
  std::vector<double> history;
};

class SolverError {
 public:
  enum class Kind { EntropyUnavailable, InvalidConfig };

  static SolverError entropy_unavailable(std::string text) { return {Kind::EntropyUnavailable, std::move(text)}; }
  static SolverError invalid_config(std::string text) { return {Kind::InvalidConfig, std::move(text)}; }

  Kind kind() const { return kind_; }
  // EntropyUnavailable: "Cannot obtain operating-system entropy: " and the
  // operating system's words; InvalidConfig: check_config's text.
  const std::string& to_string() const { return text_; }

  friend bool operator==(const SolverError&, const SolverError&) = default;

 private:
  SolverError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace tavrisk::optimization

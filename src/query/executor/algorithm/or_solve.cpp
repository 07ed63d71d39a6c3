// CALL algo.or.solve({config}): one numeric property of a label's nodes as
// the variables of an optimization problem, solved by a solver of the
// library and written back as Floats.
//
// Order of a run: the argument checks (nothing read yet), the configuration,
// the refusals of requests a solver cannot run (checked before any cost is
// read, so a refused call changes nothing), the costs, the solve through the
// seam in force, the write-back with the tenant, and the one summary row. A
// write the store refuses fails the statement with the store's error.
//
// Runs on the query's thread under the mutating executor's exclusive lock.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "graph/model/property_column.h"
#include "graph/store.h"
#include "query/executor/algorithm/algorithm_operator.h"
#include "query/executor/algorithm/arguments.h"
#include "query/executor/algorithm/optimization_problem.h"
#include "query/executor/algorithm/or_solve.h"
#include "query/executor/algorithm/solver_seam.h"
#include "query/executor/operator/deadline.h"

namespace tavrisk::executor {

namespace {

using graph::PropertyKind;
using graph::PropertyValue;
using namespace algorithm_args;

constexpr std::string_view kPrefix = "algo.or.solve: ";

// The configuration map's settings and their defaults.
struct SolveSettings {
  std::string algorithm = "Jaya";
  std::string_view label;
  std::string_view property;
  double min = 0.0;
  double max = 100.0;
  std::vector<std::string_view> cost_properties;
  std::optional<double> budget;
  std::optional<double> min_total;
  std::int64_t population_size = 50;
  std::int64_t max_iterations = 100;
};

// The settings, or the argument error, checked before anything is read.
ExecResult<SolveSettings> read_settings(const std::vector<query::Expression>& args) {
  if (args.empty()) return std::unexpected(ExecutionError::runtime("algo.or.solve requires a config map"));
  if (auto unresolved = unresolved_parameter(args, 0)) return std::unexpected(std::move(*unresolved));
  const PropertyValue::Map* map = literal_map(args, 0);
  if (map == nullptr) return std::unexpected(ExecutionError::type("First argument must be a map"));
  SolveSettings s;
  const auto* label = config_entry(*map, "label", PropertyKind::String);
  if (label == nullptr) return std::unexpected(ExecutionError::runtime("Missing 'label' in config"));
  const auto* property = config_entry(*map, "property", PropertyKind::String);
  if (property == nullptr) return std::unexpected(ExecutionError::runtime("Missing 'property' in config"));
  s.label = label->as_string();
  s.property = property->as_string();

  ConfigMap config("algo.or.solve", *map,
                   {"algorithm", "label", "property", "min", "max", "cost_property", "cost_properties", "budget",
                    "min_total", "population_size", "max_iterations"});
  config.read("algorithm", s.algorithm);
  config.read("min", s.min);
  config.read("max", s.max);
  if (config.has("cost_property")) {
    std::string_view cost;
    config.read("cost_property", cost);
    s.cost_properties.push_back(cost);
  } else {
    config.read("cost_properties", s.cost_properties);
  }
  config.read("budget", s.budget);
  config.read("min_total", s.min_total);
  config.read("population_size", s.population_size);
  config.read("max_iterations", s.max_iterations);
  if (config.error()) return std::unexpected(*config.error());
  return s;
}

ExecutionError refusal(std::string text) { return ExecutionError::runtime(std::string(kPrefix) + std::move(text)); }

// What no solver can run, checked before a cost is read: the counts, the
// bounds, and a Pareto solver named with fewer than two cost properties.
std::optional<ExecutionError> refuse_request(const SolveSettings& s, const SolverSpec& solver) {
  if (auto text = optimization::check_counts(solver.needs, s.population_size, s.max_iterations)) {
    return refusal(std::move(*text));
  }
  if (auto text = optimization::check_bound_pair(s.min, s.max)) return refusal(std::move(*text));
  if (solver.multi_objective && s.cost_properties.size() < 2) {
    return refusal(std::string(solver.name) + " needs at least two cost properties, got " +
                   std::to_string(s.cost_properties.size()));
  }
  return std::nullopt;
}

// One cost per node: a Float as it is, an Integer as its value, 1.0 for a
// missing value or one of any other kind.
void read_costs(const graph::GraphStore& store, std::string_view key, std::span<const graph::NodeId> ids,
                graph::PropertyColumn& column, std::vector<double>& out) {
  store.read_node_property(key, ids, column);
  out.assign(ids.size(), 1.0);
  switch (column.kind()) {
    case graph::PropertyColumn::Kind::Float: {
      const auto values = column.floats();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (column.valid(i)) out[i] = values[i];
      }
      break;
    }
    case graph::PropertyColumn::Kind::Integer: {
      const auto values = column.integers();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (column.valid(i)) out[i] = static_cast<double>(values[i]);
      }
      break;
    }
    case graph::PropertyColumn::Kind::Value: {
      const auto values = column.values();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (values[i].is(PropertyKind::Float)) out[i] = values[i].as_float();
        if (values[i].is(PropertyKind::Integer)) out[i] = static_cast<double>(values[i].as_integer());
      }
      break;
    }
    default:
      break;
  }
}

GraphOptimizationProblem build_problem(const graph::GraphStore& store, const SolveSettings& s,
                                       std::span<const graph::NodeId> ids) {
  GraphOptimizationProblem problem;
  problem.budget = s.budget;
  problem.min_total = s.min_total;
  problem.dimension = ids.size();
  problem.lower = s.min;
  problem.upper = s.max;
  graph::PropertyColumn column;
  const std::size_t k = s.cost_properties.size();
  if (k == 0) {
    problem.costs.assign(ids.size(), 1.0);
  } else if (k == 1) {
    read_costs(store, s.cost_properties.front(), ids, column, problem.costs);
  } else {
    problem.cost_vectors.resize(k);
    for (std::size_t j = 0; j < k; ++j) read_costs(store, s.cost_properties[j], ids, column, problem.cost_vectors[j]);
  }
  return problem;
}

// Variable i into node i, as a Float; the first write the store refuses ends
// the run with the store's error.
ExecResult<void> write_back(graph::GraphStore& store, std::string_view tenant, std::string_view property,
                            std::span<const graph::NodeId> ids, std::span<const double> values) {
  const std::size_t n = std::min(ids.size(), values.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto written = store.set_node_property(tenant, ids[i], std::string(property), PropertyValue::floating(values[i]));
    if (!written) return std::unexpected(ExecutionError::graph(written.error()));
  }
  return {};
}

Value float_list(std::span<const double> values) {
  PropertyValue::Array items;
  items.reserve(values.size());
  for (double v : values) items.push_back(PropertyValue::floating(v));
  return Value(PropertyValue::array(std::move(items)));
}

bool solves_several_objectives(const SolveSettings& s) {
  return choose_solver(s.algorithm, s.cost_properties.size()).multi_objective;
}

}  // namespace

std::vector<std::string> or_solve_columns(const std::vector<query::Expression>& args) {
  auto settings = read_settings(args);
  if (settings && solves_several_objectives(*settings)) return {"fitness", "algorithm", "front_size"};
  return {"fitness", "algorithm", "iterations", "history"};
}

ExecResult<void> AlgorithmOperator::execute_or_solve(GraphStore& store, std::string_view tenant, RowList& rows) const {
  auto settings = read_settings(args_);
  if (!settings) return std::unexpected(std::move(settings.error()));
  const SolveSettings& s = *settings;
  const SolverSpec& solver = choose_solver(s.algorithm, s.cost_properties.size());
  if (auto refused = refuse_request(s, solver)) return std::unexpected(std::move(*refused));

  const std::vector<graph::NodeId> ids = store.node_ids_by_label(s.label);
  if (ids.empty()) return {};
  const optimization::SolverConfig head{.seed = std::nullopt,
                                        .population_size = static_cast<std::size_t>(s.population_size),
                                        .max_iterations = static_cast<std::size_t>(s.max_iterations)};
  if (auto text = optimization::check_population_cells(solver.needs, head.population_size, ids.size())) {
    return std::unexpected(refusal(std::move(*text)));
  }
  const SolverCall* call = find_solver_call(solver.name);
  if (call == nullptr || (solver.multi_objective ? call->multi == nullptr : call->single == nullptr)) {
    return std::unexpected(refusal("the " + std::string(solver.name) + " solver is not available"));
  }

  GraphOptimizationProblem problem = build_problem(store, s, ids);
  problem.deadline = query_deadline();
  const Value algorithm(PropertyValue::string(s.algorithm));
  // The solve call, cut off by the statement's deadline.
  auto in_time = [](auto&& solve) -> ExecResult<decltype(solve())> {
    try {
      return solve();
    } catch (const SolveTimedOut&) {
      return std::unexpected(ExecutionError::runtime("Query timed out"));
    }
  };
  if (!solver.multi_objective) {
    auto timed = in_time([&] { return call->single(head, problem); });
    if (!timed) return std::unexpected(std::move(timed.error()));
    auto& result = *timed;
    if (!result) return std::unexpected(refusal(result.error().to_string()));
    if (auto written = write_back(store, tenant, s.property, ids, result->best_variables); !written) {
      return std::unexpected(std::move(written.error()));
    }
    rows.add(Value(PropertyValue::floating(result->best_fitness)), algorithm,
             Value(PropertyValue::integer(s.max_iterations)), float_list(result->history));
    return {};
  }

  auto timed = in_time([&] { return call->multi(head, problem); });
  if (!timed) return std::unexpected(std::move(timed.error()));
  auto& result = *timed;
  if (!result) return std::unexpected(refusal(result.error().to_string()));
  // An empty front writes nothing and has no fitness to show.
  Value fitness;
  if (!result->front.empty()) {
    const optimization::MultiObjectiveIndividual& first = result->front.front();
    if (auto written = write_back(store, tenant, s.property, ids, first.variables); !written) {
      return std::unexpected(std::move(written.error()));
    }
    fitness = float_list(first.fitness);
  }
  rows.add(std::move(fitness), algorithm, Value(PropertyValue::integer(static_cast<std::int64_t>(result->front.size()))));
  return {};
}

}  // namespace tavrisk::executor

// The procedures that give one row per node: pagerank, wcc, scc, cdlp, lcc.
// Each builds its view, runs the library and hands the result map to
// append_node_rows, which orders it and builds the rows.
#include <cstdint>
#include <string>
#include <utility>

#include "algo/build_view.h"
#include "graph/store.h"
#include "query/executor/algorithm/algorithm_operator.h"
#include "query/executor/algorithm/arguments.h"
#include "query/executor/algorithm/node_rows.h"
#include "query/executor/operator/deadline.h"
#include "tavrisk-graph-algorithms/src/cdlp/cdlp.h"
#include "tavrisk-graph-algorithms/src/community/components.h"
#include "tavrisk-graph-algorithms/src/lcc/lcc.h"
#include "tavrisk-graph-algorithms/src/pagerank/pagerank.h"

namespace tavrisk::executor {

namespace {

using algorithms::GraphView;
using graph::PropertyKind;
using namespace algorithm_args;

// A node label and an edge type: the first two arguments when they are
// literal strings.
struct ViewFilter {
  std::optional<std::string_view> label;
  std::optional<std::string_view> edge_type;
};

ViewFilter view_filter(const std::vector<query::Expression>& args) {
  return {literal_string(args, 0), literal_string(args, 1)};
}

// Ends an iterative run once the query's deadline has passed; the caller
// then reports the time-out.
algorithms::StopRequest deadline_stop() {
  if (!query_deadline()) return {};
  return [] { return query_deadline_passed(); };
}

// A count read from a configuration map: an Integer, never below zero (read
// as unsigned, a negative count would ask for an endless run).
ExecResult<std::size_t> checked_count(std::string_view procedure, std::string_view key, std::int64_t value) {
  if (value < 0) {
    return std::unexpected(ExecutionError::runtime(std::string(procedure) + ": " + std::string(key) +
                                                   " must not be negative, got " + std::to_string(value)));
  }
  return static_cast<std::size_t>(value);
}

// Unsigned results of the library become Integers of the same bits.
std::int64_t as_integer(std::uint64_t v) { return static_cast<std::int64_t>(v); }

}  // namespace

ExecResult<void> AlgorithmOperator::execute_pagerank(const GraphStore& store, RowList& rows) const {
  std::int64_t iterations = 20;
  double damping = 0.85;
  for_each_config_map(args_, [&](const graph::PropertyValue::Map& map) {
    if (const auto* v = config_entry(map, "iterations", PropertyKind::Integer)) iterations = v->as_integer();
    if (const auto* v = config_entry(map, "damping", PropertyKind::Float)) damping = v->as_float();
  });
  auto count = checked_count("pageRank", "iterations", iterations);
  if (!count) return std::unexpected(std::move(count.error()));
  algorithms::PageRankConfig config;
  config.damping = damping;
  config.iterations = *count;
  config.tolerance = 0.0001;
  config.dangling_redistribution = true;

  const ViewFilter filter = view_filter(args_);
  const GraphView view = algo::build_view(store, filter.label, filter.edge_type, std::nullopt);
  if (auto ok = check_query_deadline(); !ok) return ok;
  const auto scores =
      algorithms::page_rank(view, config, algorithms::choose_execution(view.node_count), deadline_stop());
  if (auto ok = check_query_deadline(); !ok) return ok;
  append_node_rows(store, scores, RowOrder::Descending, rows, [](double s) { return s; });
  return {};
}

ExecResult<void> AlgorithmOperator::execute_wcc(const GraphStore& store, RowList& rows) const {
  const ViewFilter filter = view_filter(args_);
  const GraphView view = algo::build_view(store, filter.label, filter.edge_type, std::nullopt);
  if (auto ok = check_query_deadline(); !ok) return ok;
  const algorithms::WccResult result = algorithms::weakly_connected_components(view);
  if (auto ok = check_query_deadline(); !ok) return ok;
  append_node_rows(store, result.node_component, RowOrder::Ascending, rows,
                   [](std::size_t c) { return as_integer(c); });
  return {};
}

ExecResult<void> AlgorithmOperator::execute_scc(const GraphStore& store, RowList& rows) const {
  const GraphView view = algo::build_view(store, std::nullopt, std::nullopt, std::nullopt);
  if (auto ok = check_query_deadline(); !ok) return ok;
  const algorithms::SccResult result = algorithms::strongly_connected_components(view);
  if (auto ok = check_query_deadline(); !ok) return ok;
  append_node_rows(store, result.node_component, RowOrder::Ascending, rows,
                   [](std::size_t c) { return as_integer(c); });
  return {};
}

ExecResult<void> AlgorithmOperator::execute_cdlp(const GraphStore& store, RowList& rows) const {
  std::int64_t max_iterations = 100;
  for_each_config_map(args_, [&](const graph::PropertyValue::Map& map) {
    if (const auto* v = config_entry(map, "maxIterations", PropertyKind::Integer)) max_iterations = v->as_integer();
  });
  auto count = checked_count("cdlp", "maxIterations", max_iterations);
  if (!count) return std::unexpected(std::move(count.error()));

  const ViewFilter filter = view_filter(args_);
  const GraphView view = algo::build_view(store, filter.label, filter.edge_type, std::nullopt);
  if (auto ok = check_query_deadline(); !ok) return ok;
  const algorithms::CdlpResult result =
      algorithms::cdlp(view, algorithms::CdlpConfig{*count}, algorithms::choose_execution(view.node_count),
                       deadline_stop());
  if (auto ok = check_query_deadline(); !ok) return ok;
  append_node_rows(store, result.labels, RowOrder::Ascending, rows,
                   [](std::uint64_t label) { return as_integer(label); });
  return {};
}

ExecResult<void> AlgorithmOperator::execute_lcc(const GraphStore& store, RowList& rows) const {
  const ViewFilter filter = view_filter(args_);
  const GraphView view = algo::build_view(store, filter.label, filter.edge_type, std::nullopt);
  if (auto ok = check_query_deadline(); !ok) return ok;
  const algorithms::LccResult result = algorithms::local_clustering_coefficient(view);
  if (auto ok = check_query_deadline(); !ok) return ok;
  append_node_rows(store, result.coefficients, RowOrder::Descending, rows,
                   [](double c) { return c; });
  return {};
}

}  // namespace tavrisk::executor

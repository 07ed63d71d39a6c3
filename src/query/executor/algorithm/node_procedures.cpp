// The procedures that give one row per node: pagerank, wcc, scc, cdlp, lcc.
// Each builds its view, runs the library and hands the result map to
// append_node_rows, which orders it and builds the rows; pagerank hands its
// scores straight from the view's order to append_walked_node_rows.
#include <cstdint>
#include <string>
#include <utility>

#include "graph/store.h"
#include "query/executor/algorithm/algorithm_operator.h"
#include "query/executor/algorithm/arguments.h"
#include "query/executor/algorithm/node_rows.h"
#include "query/executor/algorithm/view_run.h"
#include "query/executor/operator/deadline.h"
#include "tavrisk-graph-algorithms/src/cdlp/cdlp.h"
#include "tavrisk-graph-algorithms/src/community/components.h"
#include "tavrisk-graph-algorithms/src/lcc/lcc.h"
#include "tavrisk-graph-algorithms/src/pagerank/pagerank.h"

namespace tavrisk::executor {

namespace {

using algorithms::GraphView;
using namespace algorithm_args;

// A node label and an edge type: the first two arguments when they are
// literal strings.
ViewSpec view_filter(const std::vector<query::Expression>& args) {
  return {literal_string(args, 0), literal_string(args, 1), std::nullopt};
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
  if (auto failed = for_each_config_map(args_, "pageRank", {"iterations", "damping"}, [&](ConfigMap& config) {
        config.read("iterations", iterations);
        config.read("damping", damping);
      })) {
    return std::unexpected(std::move(*failed));
  }
  auto count = checked_count("pageRank", "iterations", iterations);
  if (!count) return std::unexpected(std::move(count.error()));
  algorithms::PageRankConfig config;
  config.damping = damping;
  config.iterations = *count;
  config.tolerance = 0.0001;
  config.dangling_redistribution = true;

  // The scores are walked in the view's order, with no map between.
  auto ranked = run_on_view(store, view_filter(args_), [&](const GraphView& view) {
    const std::vector<double> scores =
        algorithms::page_rank_by_index(view, config, algorithms::choose_execution(view.node_count), deadline_stop());
    RowList out = new_rows();
    append_walked_node_rows<double>(
        store, scores.size(),
        [&](auto&& add) {
          for (std::size_t i = 0; i < scores.size(); ++i) add(view.index_to_node[i], scores[i]);
        },
        RowOrder::Descending, out);
    return out;
  });
  if (!ranked) return std::unexpected(std::move(ranked.error()));
  rows = std::move(*ranked);
  return {};
}

ExecResult<void> AlgorithmOperator::execute_wcc(const GraphStore& store, RowList& rows) const {
  auto result = run_on_view(store, view_filter(args_), algorithms::weakly_connected_components);
  if (!result) return std::unexpected(std::move(result.error()));
  append_node_rows(store, result->node_component, RowOrder::Ascending, rows, as_integer);
  return {};
}

ExecResult<void> AlgorithmOperator::execute_scc(const GraphStore& store, RowList& rows) const {
  auto result = run_on_view(store, ViewSpec{}, algorithms::strongly_connected_components);
  if (!result) return std::unexpected(std::move(result.error()));
  append_node_rows(store, result->node_component, RowOrder::Ascending, rows, as_integer);
  return {};
}

ExecResult<void> AlgorithmOperator::execute_cdlp(const GraphStore& store, RowList& rows) const {
  std::int64_t max_iterations = 100;
  if (auto failed = for_each_config_map(args_, "cdlp", {"maxIterations"},
                                        [&](ConfigMap& config) { config.read("maxIterations", max_iterations); })) {
    return std::unexpected(std::move(*failed));
  }
  auto count = checked_count("cdlp", "maxIterations", max_iterations);
  if (!count) return std::unexpected(std::move(count.error()));

  auto result = run_on_view(store, view_filter(args_), [&](const GraphView& view) {
    return algorithms::cdlp(view, algorithms::CdlpConfig{*count}, algorithms::choose_execution(view.node_count),
                            deadline_stop());
  });
  if (!result) return std::unexpected(std::move(result.error()));
  append_node_rows(store, result->labels, RowOrder::Ascending, rows, as_integer);
  return {};
}

ExecResult<void> AlgorithmOperator::execute_lcc(const GraphStore& store, RowList& rows) const {
  auto result = run_on_view(store, view_filter(args_), [](const GraphView& view) {
    return algorithms::local_clustering_coefficient(view);
  });
  if (!result) return std::unexpected(std::move(result.error()));
  append_node_rows(store, result->coefficients, RowOrder::Descending, rows, [](double c) { return c; });
  return {};
}

}  // namespace tavrisk::executor

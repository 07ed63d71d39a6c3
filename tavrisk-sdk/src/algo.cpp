// The embedded client's algorithm operations.
#include "tavrisk-sdk/src/algo.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/build_view.h"
#include "graph/model/property_column.h"
#include "query/executor/operator/deadline.h"
#include "tavrisk-graph-algorithms/src/common/parallel.h"
#include "tavrisk-graph-algorithms/src/topology/triangles.h"
#include "tavrisk-sdk/src/embedded.h"

namespace tavrisk::sdk {

namespace {

// Runs `run` on the store's view of the selection (kept since the last
// write, or built and kept now) with the store's lock held shared throughout.
template <class Run>
auto on_view(const EmbeddedClient::Database& db, OptionalText label, OptionalText edge_type,
             OptionalText weight_property, Run&& run) {
  std::shared_lock lock(db.lock);
  const std::shared_ptr<const algorithms::GraphView> view =
      algo::kept_view(db.store, label, edge_type, weight_property);
  return std::forward<Run>(run)(*view);
}

// A cell of the feature matrix: Float as is, Integer converted, else 0.0.
double feature_value(const graph::PropertyValue& value) {
  if (value.is(graph::PropertyKind::Float)) return value.as_float();
  if (value.is(graph::PropertyKind::Integer)) return static_cast<double>(value.as_integer());
  return 0.0;
}

// Rows are read this many at a time: one store call per property and run,
// in which the name is resolved to its column once and the run's values are
// read off it, with no lookup by name per cell.
constexpr std::size_t kFeatureRun = 2048;

// Writes rows [begin, end) of the feature matrix: column c of row r is
// property c of node ids[r] (the column's value, else the node's own),
// converted by feature_value; a missing value is 0.0.
void read_feature_rows(const graph::GraphStore& store, std::span<const std::uint64_t> ids,
                       std::span<const std::string_view> properties, std::size_t begin, std::size_t end,
                       double* cells) {
  const std::size_t p = properties.size();
  std::vector<graph::NodeId> run;
  run.reserve(kFeatureRun);
  graph::PropertyColumn values;
  for (std::size_t first = begin; first < end; first += kFeatureRun) {
    const std::size_t rows = std::min(kFeatureRun, end - first);
    run.clear();
    for (std::size_t r = first; r < first + rows; ++r) run.push_back(graph::NodeId(ids[r]));
    double* const block = cells + first * p;
    for (std::size_t c = 0; c < p; ++c) {
      store.read_node_property(properties[c], run, values);
      auto put = [&](auto&& cell) {
        for (std::size_t i = 0; i < rows; ++i) block[i * p + c] = values.valid(i) ? cell(i) : 0.0;
      };
      switch (values.kind()) {
        case graph::PropertyColumn::Kind::Float:
          put([f = values.floats()](std::size_t i) { return f[i]; });
          break;
        case graph::PropertyColumn::Kind::Integer:
          put([v = values.integers()](std::size_t i) { return static_cast<double>(v[i]); });
          break;
        case graph::PropertyColumn::Kind::Value:
          put([v = values.values()](std::size_t i) { return feature_value(v[i]); });
          break;
        default:
          put([](std::size_t) { return 0.0; });
          break;
      }
    }
  }
}

}  // namespace

algorithms::PcaResult empty_pca_result(std::size_t columns) {
  algorithms::PcaResult out;
  out.mean.assign(columns, 0.0);
  out.std_dev.assign(columns, 1.0);
  out.n_features = columns;
  return out;
}

std::expected<absl::flat_hash_map<AlgoNodeId, double>, TavriskError> EmbeddedClient::page_rank(
    const algorithms::PageRankConfig& config, OptionalText label, OptionalText edge_type) {
  // The read lock is held for the whole run, so the run answers to the
  // query time-out as a read query does.
  const executor::Deadline deadline = executor::deadline_after(engine_.timeout_seconds());
  bool stopped = false;
  algorithms::StopRequest stop;
  if (deadline) stop = [deadline, &stopped] { return stopped = executor::Clock::now() > *deadline; };
  auto scores = on_view(*store_, label, edge_type, std::nullopt, [&](const algorithms::GraphView& view) {
    return algorithms::page_rank(view, config, algorithms::choose_execution(view.node_count), stop);
  });
  if (stopped) return std::unexpected(TavriskError::query("Query timed out"));
  return scores;
}

algorithms::WccResult EmbeddedClient::weakly_connected_components(OptionalText label, OptionalText edge_type) {
  return on_view(*store_, label, edge_type, std::nullopt,
                 [](const algorithms::GraphView& view) { return algorithms::weakly_connected_components(view); });
}

algorithms::SccResult EmbeddedClient::strongly_connected_components(OptionalText label, OptionalText edge_type) {
  return on_view(*store_, label, edge_type, std::nullopt,
                 [](const algorithms::GraphView& view) { return algorithms::strongly_connected_components(view); });
}

std::optional<algorithms::PathResult> EmbeddedClient::bfs(AlgoNodeId source, AlgoNodeId target, OptionalText label,
                                                          OptionalText edge_type) {
  return on_view(*store_, label, edge_type, std::nullopt,
                 [&](const algorithms::GraphView& view) { return algorithms::bfs(view, source, target); });
}

std::optional<algorithms::PathResult> EmbeddedClient::dijkstra(AlgoNodeId source, AlgoNodeId target,
                                                               OptionalText label, OptionalText edge_type,
                                                               OptionalText weight_property) {
  return on_view(*store_, label, edge_type, weight_property,
                 [&](const algorithms::GraphView& view) { return algorithms::dijkstra(view, source, target); });
}

std::size_t EmbeddedClient::count_triangles(OptionalText label, OptionalText edge_type) {
  return on_view(*store_, label, edge_type, std::nullopt,
                 [](const algorithms::GraphView& view) { return algorithms::count_triangles(view); });
}

std::expected<algorithms::PcaResult, TavriskError> EmbeddedClient::pca(OptionalText label,
                                                                       std::span<const std::string_view> properties,
                                                                       const algorithms::PcaConfig& config) {
  // A matrix without columns has no components and no rows to cut.
  if (properties.empty()) return std::unexpected(TavriskError::algorithm("pca needs at least one property name"));
  const Database& db = *store_;
  std::shared_lock lock(db.lock);
  const std::vector<std::uint64_t> ids = algo::chosen_node_ids(db.store, label);
  const std::size_t n = ids.size();
  const std::size_t p = properties.size();
  if (n == 0) return empty_pca_result(p);
  if (p > std::vector<double>().max_size() / n) {
    return std::unexpected(TavriskError::algorithm("pca feature matrix of " + std::to_string(n) + " rows and " +
                                                   std::to_string(p) + " columns is too large"));
  }

  // One row-major buffer, every cell written once (so it starts
  // uninitialised); runs of rows split between the pool's threads.
  const std::unique_ptr<double[]> cells = std::make_unique_for_overwrite<double[]>(n * p);
  algorithms::run_ranges(n, kFeatureRun, algorithms::choose_execution(n), [&](std::size_t begin, std::size_t end) {
    read_feature_rows(db.store, ids, properties, begin, end, cells.get());
  });
  auto result = algorithms::pca(std::span<const double>(cells.get(), n * p), n, p, config);
  if (!result) return std::unexpected(TavriskError::algorithm(result.error().to_string()));
  return std::move(*result);
}

}  // namespace tavrisk::sdk

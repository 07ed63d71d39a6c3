// The embedded client's algorithm operations.
#include "tavrisk-sdk/src/algo.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/build_view.h"
#include "query/executor/operator/deadline.h"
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
  const std::vector<const graph::Node*> nodes =
      label ? db.store.get_nodes_by_label(*label) : db.store.all_nodes();
  const std::size_t n = nodes.size();
  const std::size_t p = properties.size();
  if (n == 0) return empty_pca_result(p);
  if (p > std::vector<double>().max_size() / n) {
    return std::unexpected(TavriskError::algorithm("pca feature matrix of " + std::to_string(n) + " rows and " +
                                                   std::to_string(p) + " columns is too large"));
  }

  // One zero-filled row-major buffer, written cell by cell. A name the node
  // does not hold itself is read from its column row.
  std::vector<double> cells(n * p, 0.0);
  const auto& columns = db.store.node_columns();
  for (std::size_t r = 0; r < n; ++r) {
    const graph::Node& node = *nodes[r];
    double* row = cells.data() + r * p;
    for (std::size_t c = 0; c < p; ++c) {
      if (auto it = node.properties.find(properties[c]); it != node.properties.end()) {
        row[c] = feature_value(it->second);
      } else {
        row[c] = feature_value(columns.get_property(node.id.value, properties[c]));
      }
    }
  }
  auto result = algorithms::pca(cells, n, p, config);
  if (!result) return std::unexpected(TavriskError::algorithm(result.error().to_string()));
  return std::move(*result);
}

}  // namespace tavrisk::sdk

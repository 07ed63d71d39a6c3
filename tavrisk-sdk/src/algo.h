// AlgorithmClient: graph algorithms run against a database: PageRank, weakly
// and strongly connected components, breadth-first and Dijkstra paths,
// triangle count, and principal component analysis of numeric node
// properties. Only the embedded client offers them (EmbeddedClient defines
// its operations in algo.cpp).
//
// Every operation runs on the store's view of its selection, kept between
// calls until the next write (algo::kept_view), while holding the store's lock
// shared until the library function has returned, so each run sees one state
// of the store.
// Operations are synchronous. None changes the store.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "tavrisk-graph-algorithms/src/community/components.h"
#include "tavrisk-graph-algorithms/src/pagerank/pagerank.h"
#include "tavrisk-graph-algorithms/src/pathfinding/pathfinding.h"
#include "tavrisk-graph-algorithms/src/pca/pca.h"
#include "tavrisk-sdk/src/error.h"

namespace tavrisk::sdk {

// A node's id number, as the algorithms take and give it.
using AlgoNodeId = algorithms::NodeId;
// An absent label selects every node; an absent edge type every edge type.
// Present texts are used exactly as given (letter case counts).
using OptionalText = std::optional<std::string_view>;

class AlgorithmClient {
 public:
  virtual ~AlgorithmClient() = default;

  // Score per node of the selection; the run stops at the query time-out.
  virtual std::expected<absl::flat_hash_map<AlgoNodeId, double>, TavriskError> page_rank(const algorithms::PageRankConfig& config,
                                                            OptionalText label, OptionalText edge_type) = 0;
  virtual algorithms::WccResult weakly_connected_components(OptionalText label, OptionalText edge_type) = 0;
  virtual algorithms::SccResult strongly_connected_components(OptionalText label, OptionalText edge_type) = 0;
  // Nothing when either node is outside the selection or no path leads
  // from source to target along edges in their own direction.
  virtual std::optional<algorithms::PathResult> bfs(AlgoNodeId source, AlgoNodeId target, OptionalText label,
                                                    OptionalText edge_type) = 0;
  // Edge weights from `weight_property` (a Float as is, an Integer
  // converted, 1.0 otherwise); every edge weighs 1.0 without it.
  virtual std::optional<algorithms::PathResult> dijkstra(AlgoNodeId source, AlgoNodeId target, OptionalText label,
                                                         OptionalText edge_type, OptionalText weight_property) = 0;
  virtual std::size_t count_triangles(OptionalText label, OptionalText edge_type) = 0;
  // One row per selected node, one column per name (in order, repeats kept):
  // a Float as is, an Integer converted, 0.0 for anything else or nothing.
  // No selected node gives the empty result (mean zeros, std_dev ones,
  // n_samples 0). Fails only for an empty list of names, or when the
  // randomized method cannot key its generator.
  virtual std::expected<algorithms::PcaResult, TavriskError> pca(OptionalText label,
                                                                 std::span<const std::string_view> properties,
                                                                 const algorithms::PcaConfig& config) = 0;
};

// The result pca gives for no selected node and `columns` names.
algorithms::PcaResult empty_pca_result(std::size_t columns);

}  // namespace tavrisk::sdk

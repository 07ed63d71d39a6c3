// GraphView: the dense, read-only projection that every graph algorithm of
// this library runs on.
//
// Ownership: a view owns all of its contents and holds nothing of the store it
// was projected from (the database fills it; this library never sees the
// store). Once built it never changes, so any number of threads may read it at
// once without a lock.
//
// Layout: nodes are dense indices 0..node_count-1; edges are compressed
// adjacency lists (an offset array plus an entry array) in both directions.
// Each edge is one outgoing entry of its source and one incoming entry of its
// target; parallel edges repeat, a self-loop appears in both lists of its node.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavrisk::algorithms {

// A node of the database, as the algorithms see it: its id's number.
using NodeId = std::uint64_t;

struct GraphView {
  // Entry i is the node id of dense index i.
  std::vector<NodeId> index_to_node;
  // node_count + 1 entries; the outgoing entries of i are out_targets[out_offsets[i] .. out_offsets[i + 1]).
  std::vector<std::size_t> out_offsets{0};
  std::vector<std::size_t> out_targets;
  // The same for incoming entries, holding source indices.
  std::vector<std::size_t> in_offsets{0};
  std::vector<std::size_t> in_sources;
  // Present only when the view was asked for weights: entry k weighs out_targets[k].
  std::optional<std::vector<double>> weights;
  // Inverse of index_to_node.
  absl::flat_hash_map<NodeId, std::size_t> node_to_index;
  std::size_t node_count = 0;

  std::size_t out_degree(std::size_t i) const { return out_offsets[i + 1] - out_offsets[i]; }
  std::span<const std::size_t> out_neighbors(std::size_t i) const {
    return {out_targets.data() + out_offsets[i], out_targets.data() + out_offsets[i + 1]};
  }
  std::span<const std::size_t> in_neighbors(std::size_t i) const {
    return {in_sources.data() + in_offsets[i], in_sources.data() + in_offsets[i + 1]};
  }
  // The weights of out_neighbors(i), position by position; nothing for an unweighted view.
  std::optional<std::span<const double>> out_weights(std::size_t i) const {
    if (!weights) return std::nullopt;
    return std::span<const double>(weights->data() + out_offsets[i], weights->data() + out_offsets[i + 1]);
  }
  // The dense index of a node id, or nothing when the node is not in the view.
  std::optional<std::size_t> index_of(NodeId id) const {
    auto it = node_to_index.find(id);
    if (it == node_to_index.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace tavrisk::algorithms

// Views built straight from edge lists, for the library's own tests (the
// database builds them from the store instead).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "tavrisk-graph-algorithms/src/common/graph_view.h"

namespace tavrisk::algorithms::testing {

struct TestEdge {
  std::size_t from;
  std::size_t to;
  double weight = 1.0;
};

// Node id of dense index i in views made by make_view: distinct from i, so
// that a mix-up of ids and indices shows.
inline NodeId id_of(std::size_t i) { return 100 + i; }

// n nodes with ids id_of(i) (or `ids` when given); each node's outgoing
// entries in the order the edges are listed, incoming entries by ascending
// source index, as the database's projection lays them out.
inline GraphView make_view(std::size_t n, const std::vector<TestEdge>& edges, bool weighted = false,
                           std::optional<std::vector<NodeId>> ids = std::nullopt) {
  GraphView v;
  v.node_count = n;
  for (std::size_t i = 0; i < n; ++i) {
    v.index_to_node.push_back(ids ? (*ids)[i] : id_of(i));
    v.node_to_index.emplace(v.index_to_node.back(), i);
  }
  std::vector<std::vector<std::size_t>> out(n), in(n);
  std::vector<std::vector<double>> w(n);
  for (const TestEdge& e : edges) {
    out[e.from].push_back(e.to);
    w[e.from].push_back(e.weight);
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j : out[i]) in[j].push_back(i);
  }
  if (weighted) v.weights.emplace();
  v.out_offsets.assign(1, 0);
  v.in_offsets.assign(1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    v.out_targets.insert(v.out_targets.end(), out[i].begin(), out[i].end());
    if (weighted) v.weights->insert(v.weights->end(), w[i].begin(), w[i].end());
    v.out_offsets.push_back(v.out_targets.size());
    v.in_sources.insert(v.in_sources.end(), in[i].begin(), in[i].end());
    v.in_offsets.push_back(v.in_sources.size());
  }
  return v;
}

}  // namespace tavrisk::algorithms::testing

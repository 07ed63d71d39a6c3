// A power-law graph of 100,000 nodes and 1,000,000 edges (fixed seed), the
// shape on which triangle counting and the clustering coefficient are
// compared with igraph: endpoints drawn with probability proportional to
// (rank + 1)^-0.9 (a degree exponent near 2.1, so a few hubs hold tens of
// thousands of edges), the ranks scattered over the node numbers. The edge
// list is kept in a file (TAVRISK_POWERLAW_GRAPH, default
// /tmp/tavrisk_powerlaw_100k_1m.txt) that algorithms_igraph.py reads, so both
// sides run on the same graph.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "graph/store.h"

namespace tavrisk::bench {

constexpr std::size_t kPowerLawNodes = 100'000;
constexpr std::size_t kPowerLawEdges = 1'000'000;

inline std::string powerlaw_path() {
  const char* env = std::getenv("TAVRISK_POWERLAW_GRAPH");
  return env != nullptr ? env : "/tmp/tavrisk_powerlaw_100k_1m.txt";
}

// Reads the edge list, writing it first when the file is missing.
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> powerlaw_edges() {
  const std::string path = powerlaw_path();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  edges.reserve(kPowerLawEdges);
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    unsigned a = 0, b = 0;
    while (std::fscanf(f, "%u %u", &a, &b) == 2) edges.emplace_back(a, b);
    std::fclose(f);
    if (edges.size() == kPowerLawEdges) return edges;
    edges.clear();
  }
  std::mt19937_64 rng(2024);
  std::vector<double> cumulative(kPowerLawNodes);
  double total = 0.0;
  for (std::size_t r = 0; r < kPowerLawNodes; ++r) {
    total += std::pow(static_cast<double>(r + 1), -0.9);
    cumulative[r] = total;
  }
  std::vector<std::uint32_t> node_of_rank(kPowerLawNodes);
  std::iota(node_of_rank.begin(), node_of_rank.end(), 0u);
  std::shuffle(node_of_rank.begin(), node_of_rank.end(), rng);
  std::uniform_real_distribution<double> unit(0.0, total);
  auto draw = [&] {
    const auto r = std::lower_bound(cumulative.begin(), cumulative.end(), unit(rng)) - cumulative.begin();
    return node_of_rank[std::min<std::size_t>(static_cast<std::size_t>(r), kPowerLawNodes - 1)];
  };
  std::FILE* f = std::fopen(path.c_str(), "w");
  for (std::size_t k = 0; k < kPowerLawEdges; ++k) {
    const std::uint32_t a = draw();
    const std::uint32_t b = draw();
    edges.emplace_back(a, b);
    if (f != nullptr) std::fprintf(f, "%u %u\n", a, b);
  }
  if (f != nullptr) std::fclose(f);
  return edges;
}

// Fills an empty store with the graph: node i of the list is NodeId(i + 1),
// every edge of type "E".
inline void load_powerlaw_graph(graph::GraphStore& store) {
  for (std::size_t i = 0; i < kPowerLawNodes; ++i) store.create_node_with_labels({});
  for (auto [a, b] : powerlaw_edges()) (void)store.create_edge(graph::NodeId(a + 1), graph::NodeId(b + 1), "E");
}

}  // namespace tavrisk::bench

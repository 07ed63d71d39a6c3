// The generated graph of the algorithm benchmarks: 1,000,000 nodes and
// 10,000,000 edges with uniform random endpoints (fixed seed). The edge list
// is kept in a file (TAVRISK_ALGO_BENCH_GRAPH, default
// /tmp/tavrisk_algo_bench_1m.txt) that algorithms_igraph.py times igraph on,
// so both sides run on the same graph.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "graph/store.h"

namespace tavrisk::bench {

constexpr std::size_t kNodes = 1'000'000;
constexpr std::size_t kEdges = 10'000'000;

inline std::string graph_path() {
  const char* env = std::getenv("TAVRISK_ALGO_BENCH_GRAPH");
  return env != nullptr ? env : "/tmp/tavrisk_algo_bench_1m.txt";
}

// Reads the edge list, writing it first when the file is missing.
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> load_edges() {
  const std::string path = graph_path();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
  edges.reserve(kEdges);
  if (std::FILE* f = std::fopen(path.c_str(), "r")) {
    unsigned a = 0, b = 0;
    while (std::fscanf(f, "%u %u", &a, &b) == 2) edges.emplace_back(a, b);
    std::fclose(f);
    if (edges.size() == kEdges) return edges;
    edges.clear();
  }
  std::uint64_t state = 42;
  auto next = [&state] {  // splitmix64
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  std::FILE* f = std::fopen(path.c_str(), "w");
  for (std::size_t k = 0; k < kEdges; ++k) {
    const auto a = static_cast<std::uint32_t>(next() % kNodes);
    const auto b = static_cast<std::uint32_t>(next() % kNodes);
    edges.emplace_back(a, b);
    if (f != nullptr) std::fprintf(f, "%u %u\n", a, b);
  }
  if (f != nullptr) std::fclose(f);
  return edges;
}

// Fills an empty store with the graph: node i of the list is NodeId(i + 1),
// every edge of type "E".
inline void load_graph(graph::GraphStore& store) {
  for (std::size_t i = 0; i < kNodes; ++i) store.create_node_with_labels({});
  for (auto [a, b] : load_edges()) (void)store.create_edge(graph::NodeId(a + 1), graph::NodeId(b + 1), "E");
}

}  // namespace tavrisk::bench

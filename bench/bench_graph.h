// The generated graphs of the benchmarks, each of 1,000,000 nodes and
// 10,000,000 edges with uniform random endpoints (fixed seeds):
// - the algorithm graph (load_graph): unlabelled, one edge type; its edge list
//   is kept in a file (TAVRISK_ALGO_BENCH_GRAPH, default
//   /tmp/tavrisk_algo_bench_1m.txt) that algorithms_igraph.py times igraph
//   on, so both sides run on the same graph;
// - the operator graph (build_person_graph): every node labelled Person with
//   properties of the caller's choice, four edge types; the operator
//   benchmarks and their floors measure on it, so their figures compare.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <random>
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

inline const char* const kTypes[] = {"KNOWS", "LIKES", "FOLLOWS", "BLOCKS"};

// Nodes labelled Person (ids 1..kNodes in creation order); `set_properties(
// store, id, i)` runs for the i-th node (from 0) as it is made. The store is
// never freed: benchmarks share it for the whole run.
template <class SetProperties>
graph::GraphStore* build_person_graph(SetProperties&& set_properties) {
  auto* s = new graph::GraphStore();
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    const graph::NodeId id = s->create_node_with_labels({"Person"});
    set_properties(*s, id, i);
  }
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<std::uint64_t> pick(1, kNodes);
  for (std::uint64_t i = 0; i < kEdges; ++i) {
    if (!s->create_edge(graph::NodeId(pick(rng)), graph::NodeId(pick(rng)), kTypes[i & 3])) std::abort();
  }
  return s;
}

}  // namespace tavrisk::bench

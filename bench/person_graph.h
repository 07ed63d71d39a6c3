// The graph the operator benchmarks and their floors measure on, built the
// same way in each so their figures compare: kNodes nodes labelled Person
// (ids 1..kNodes in creation order), each given its properties by the
// caller, then kEdges uniformly random edges of four types (fixed seed).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>

#include "graph/store.h"

namespace tavrisk::bench {

inline constexpr std::uint64_t kNodes = 1'000'000;
inline constexpr std::uint64_t kEdges = 10'000'000;
inline const char* const kTypes[] = {"KNOWS", "LIKES", "FOLLOWS", "BLOCKS"};

// `set_properties(store, id, i)` runs for the i-th node (from 0) as it is made.
// The store is never freed: benchmarks share it for the whole run.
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

// Seeded random multigraphs for the library's tests: parallel edges,
// self-loops, isolated nodes and nodes without outgoing entries all occur.
#pragma once

#include <random>
#include <vector>

#include "test_views.h"

namespace tavrisk::algorithms::testing {

inline GraphView random_view(std::size_t n, std::size_t m, std::uint64_t seed, bool weighted = false) {
  std::mt19937_64 rng(seed);
  std::vector<TestEdge> edges;
  // Leave a tenth of the nodes without any edge.
  const std::size_t live = n - n / 10;
  for (std::size_t k = 0; k < m && live > 0; ++k) {
    const std::size_t a = rng() % live;
    const std::size_t b = rng() % 8 == 0 ? a : rng() % live;
    edges.push_back({a, b, static_cast<double>(static_cast<int>(rng() % 21) - 5)});
    if (rng() % 10 == 0) edges.push_back(edges.back());  // a parallel edge
  }
  return make_view(n, edges, weighted);
}

}  // namespace tavrisk::algorithms::testing

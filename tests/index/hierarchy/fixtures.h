// Shared helpers of the hierarchy tests: posets from edge lists, random
// DAGs and forests, and a brute-force reachability closure to check the
// encodings against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <set>
#include <utility>
#include <vector>

#include "index/hierarchy/oeh.h"
#include "index/hierarchy/poset.h"

namespace tavrisk::index::hierarchy::testing {

// (child, parent) node-id pairs.
using Edges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

inline Poset poset_of(const Edges& edges) {
  std::vector<std::pair<graph::NodeId, graph::NodeId>> pairs;
  for (auto [c, p] : edges) pairs.emplace_back(graph::NodeId(c), graph::NodeId(p));
  auto poset = Poset::from_pairs(pairs);
  if (!poset) throw std::runtime_error(poset.error().to_string());
  return std::move(*poset);
}

// below[a][b]: a lies at or below b, by walking parent lists.
inline std::vector<std::vector<bool>> closure(const Poset& poset) {
  const std::size_t n = poset.node_count();
  std::vector<std::vector<bool>> below(n, std::vector<bool>(n, false));
  for (Pos a = 0; a < n; ++a) {
    std::vector<Pos> stack{a};
    below[a][a] = true;
    while (!stack.empty()) {
      const Pos x = stack.back();
      stack.pop_back();
      for (Pos p : poset.parents(x)) {
        if (!below[a][p]) {
          below[a][p] = true;
          stack.push_back(p);
        }
      }
    }
  }
  return below;
}

// Minimal common ancestors by definition, ascending.
inline std::vector<Pos> brute_lca(const std::vector<std::vector<bool>>& below, Pos a, Pos b) {
  const std::size_t n = below.size();
  std::vector<Pos> common;
  for (Pos c = 0; c < n; ++c) {
    if (below[a][c] && below[b][c]) common.push_back(c);
  }
  std::vector<Pos> out;
  for (Pos c : common) {
    bool lowest = true;
    for (Pos d : common) lowest = lowest && (d == c || !below[d][c]);
    if (lowest) out.push_back(c);
  }
  return out;
}

// A random DAG over node ids 1..n: each node gets up to `max_parents`
// parents among the nodes with larger ids; node ids are shuffled so that
// positions do not follow the order.
inline Edges random_dag(std::mt19937_64& rng, std::size_t n, std::size_t max_parents, double edge_chance) {
  std::vector<std::uint64_t> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i] = i + 1;
  std::shuffle(ids.begin(), ids.end(), rng);
  Edges edges;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    std::set<std::size_t> chosen;
    for (std::size_t k = 0; k < max_parents; ++k) {
      if (u(rng) > edge_chance) continue;
      chosen.insert(std::uniform_int_distribution<std::size_t>(i + 1, n - 1)(rng));
    }
    for (std::size_t j : chosen) edges.emplace_back(ids[i], ids[j]);
  }
  std::shuffle(edges.begin(), edges.end(), rng);
  return edges;
}

using Builder = OehIndex (*)(Poset);

// The three builders, called directly; nested-set only takes forests.
struct NamedBuilder {
  const char* name;
  Builder build;
  bool needs_forest;
};
inline const NamedBuilder kBuilders[] = {
    {"nested-set", &OehIndex::build_nested_set, true},
    {"near-tree", &OehIndex::build_near_tree, false},
    {"chain", &OehIndex::build_chain, false},
};

// A random forest: each node but some roots has exactly one parent.
inline Edges random_forest(std::mt19937_64& rng, std::size_t n) { return random_dag(rng, n, 1, 0.85); }

}  // namespace tavrisk::index::hierarchy::testing

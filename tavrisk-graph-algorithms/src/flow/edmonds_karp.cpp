#include "tavrisk-graph-algorithms/src/flow/edmonds_karp.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <vector>

namespace tavrisk::algorithms {
namespace {

constexpr double kSaturated = 1e-9;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The residual graph: for every index u its arcs u -> v, one per distinct
// neighbour in either direction, sorted by v, each knowing its reverse arc.
struct Residual {
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> target;
  std::vector<double> capacity;
  std::vector<std::size_t> reverse;
};

Residual build_residual(const GraphView& view) {
  const std::size_t n = view.node_count;
  // Every stored edge u -> v adds its capacity to u -> v and makes sure the
  // arc v -> u exists. The sort is stable, so the capacities of one pair are
  // added in stored order.
  struct Contribution {
    std::size_t from;
    std::size_t to;
    double capacity;
  };
  std::vector<Contribution> all;
  all.reserve(2 * view.out_targets.size());
  for (std::size_t u = 0; u < n; ++u) {
    for (std::size_t p = view.out_offsets[u]; p < view.out_offsets[u + 1]; ++p) {
      const std::size_t v = view.out_targets[p];
      all.push_back({u, v, view.weights ? (*view.weights)[p] : 1.0});
      all.push_back({v, u, 0.0});
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const Contribution& a, const Contribution& b) {
    return a.from != b.from ? a.from < b.from : a.to < b.to;
  });

  Residual r;
  r.offsets.assign(n + 1, 0);
  for (std::size_t k = 0; k < all.size();) {
    const std::size_t from = all[k].from, to = all[k].to;
    // Starting at +0.0, adding the 0.0 of a reverse marker changes nothing.
    double sum = 0.0;
    for (; k < all.size() && all[k].from == from && all[k].to == to; ++k) sum += all[k].capacity;
    r.target.push_back(to);
    r.capacity.push_back(sum);
    ++r.offsets[from + 1];
  }
  for (std::size_t u = 0; u < n; ++u) r.offsets[u + 1] += r.offsets[u];
  r.reverse.resize(r.target.size());
  for (std::size_t u = 0; u < n; ++u) {
    for (std::size_t a = r.offsets[u]; a < r.offsets[u + 1]; ++a) {
      const std::size_t v = r.target[a];
      const auto first = r.target.begin() + static_cast<std::ptrdiff_t>(r.offsets[v]);
      const auto last = r.target.begin() + static_cast<std::ptrdiff_t>(r.offsets[v + 1]);
      r.reverse[a] = static_cast<std::size_t>(std::lower_bound(first, last, u) - r.target.begin());
    }
  }
  return r;
}

}  // namespace

std::optional<double> edmonds_karp(const GraphView& view, NodeId source, NodeId sink) {
  const std::optional<std::size_t> s = view.index_of(source);
  const std::optional<std::size_t> t = view.index_of(sink);
  if (!s || !t) return std::nullopt;
  // The search would take the sink at once and find an empty path with an
  // unbounded bottleneck, for ever.
  if (*s == *t) return 0.0;

  Residual r = build_residual(view);
  const std::size_t n = view.node_count;
  std::vector<bool> visited(n);
  std::vector<std::size_t> via(n);  // the arc that reached each index
  std::deque<std::size_t> queue;
  double flow = 0.0;
  for (;;) {
    std::fill(visited.begin(), visited.end(), false);
    queue.clear();
    visited[*s] = true;
    via[*s] = kNone;
    queue.push_back(*s);
    bool reached = false;
    while (!queue.empty()) {
      const std::size_t u = queue.front();
      queue.pop_front();
      if (u == *t) {
        reached = true;
        break;
      }
      for (std::size_t a = r.offsets[u]; a < r.offsets[u + 1]; ++a) {
        const std::size_t v = r.target[a];
        if (r.capacity[a] > kSaturated && !visited[v]) {
          visited[v] = true;
          via[v] = a;
          queue.push_back(v);
        }
      }
    }
    if (!reached) return flow;

    double bottleneck = std::numeric_limits<double>::infinity();
    for (std::size_t v = *t; v != *s; v = r.target[r.reverse[via[v]]]) {
      bottleneck = std::min(bottleneck, r.capacity[via[v]]);
    }
    for (std::size_t v = *t; v != *s; v = r.target[r.reverse[via[v]]]) {
      r.capacity[via[v]] -= bottleneck;
      r.capacity[r.reverse[via[v]]] += bottleneck;
    }
    flow += bottleneck;
  }
}

}  // namespace tavrisk::algorithms

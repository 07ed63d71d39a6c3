#include "tavrisk-graph-algorithms/src/pathfinding/pathfinding.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <queue>

namespace tavrisk::algorithms {
namespace {

constexpr std::size_t kNoPredecessor = std::numeric_limits<std::size_t>::max();

// The ids from the source to `t`, walking the predecessor map back from `t`.
template <class PredecessorOf>
std::vector<NodeId> collect_path(const GraphView& view, std::size_t t, PredecessorOf&& predecessor_of) {
  std::vector<NodeId> path;
  for (std::size_t c = t; c != kNoPredecessor; c = predecessor_of(c)) path.push_back(view.index_to_node[c]);
  std::reverse(path.begin(), path.end());
  return path;
}

}  // namespace

std::optional<PathResult> bfs(const GraphView& view, NodeId source, NodeId target) {
  const std::optional<std::size_t> s = view.index_of(source);
  const std::optional<std::size_t> t = view.index_of(target);
  if (!s || !t) return std::nullopt;

  // An index with an entry has been discovered; the source's entry is kNoPredecessor.
  absl::flat_hash_map<std::size_t, std::size_t> predecessor;
  std::deque<std::size_t> queue;
  predecessor.emplace(*s, kNoPredecessor);
  queue.push_back(*s);
  while (!queue.empty()) {
    const std::size_t u = queue.front();
    queue.pop_front();
    if (u == *t) {
      PathResult result;
      result.path = collect_path(view, u, [&](std::size_t c) { return predecessor.find(c)->second; });
      result.source = source;
      result.target = target;
      result.cost = static_cast<double>(result.path.size() - 1);
      return result;
    }
    for (std::size_t v : view.out_neighbors(u)) {
      if (predecessor.try_emplace(v, u).second) queue.push_back(v);
    }
  }
  return std::nullopt;
}

std::optional<PathResult> dijkstra(const GraphView& view, NodeId source, NodeId target) {
  const std::optional<std::size_t> s = view.index_of(source);
  const std::optional<std::size_t> t = view.index_of(target);
  if (!s || !t) return std::nullopt;

  struct Entry {
    double distance;
    std::size_t index;
  };
  // Ordered by distance alone; the smallest comes out first.
  auto later = [](const Entry& a, const Entry& b) { return a.distance > b.distance; };
  std::priority_queue<Entry, std::vector<Entry>, decltype(later)> queue(later);
  absl::flat_hash_map<std::size_t, double> distance;  // absent = +infinity
  absl::flat_hash_map<std::size_t, std::size_t> predecessor;

  distance.emplace(*s, 0.0);
  queue.push({0.0, *s});
  while (!queue.empty()) {
    const Entry top = queue.top();
    queue.pop();
    const std::size_t u = top.index;
    const double d = top.distance;
    if (u == *t) {
      PathResult result;
      result.path = collect_path(view, u, [&](std::size_t c) {
        auto it = predecessor.find(c);
        return it == predecessor.end() ? kNoPredecessor : it->second;
      });
      result.source = source;
      result.target = target;
      result.cost = d;
      return result;
    }
    if (d > distance.find(u)->second) continue;  // stale: u was reached more cheaply since
    const auto targets = view.out_neighbors(u);
    const auto weights = view.out_weights(u);
    for (std::size_t k = 0; k < targets.size(); ++k) {
      double w = 1.0;
      if (weights) {
        w = (*weights)[k];
        if (w < 0.0) continue;
      }
      const double candidate = w + d;
      const std::size_t v = targets[k];
      auto [it, inserted] = distance.try_emplace(v, std::numeric_limits<double>::infinity());
      // NaN and +infinity fail this test, so such edges never improve anything.
      if (it->second > candidate) {
        it->second = candidate;
        predecessor.insert_or_assign(v, u);
        queue.push({candidate, v});
      } else if (inserted) {
        distance.erase(it);  // keep the map to reached nodes only
      }
    }
  }
  return std::nullopt;
}

}  // namespace tavrisk::algorithms

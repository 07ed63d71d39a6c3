#include "tavrisk-graph-algorithms/src/pathfinding/pathfinding.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cstdint>
#include <span>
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

// One side of the two-sided breadth-first search: the discovered indices by
// depth (level k is order[starts[k] .. starts[k + 1])) and each one's depth.
class Side {
 public:
  explicit Side(std::size_t root) {
    depth_.emplace(root, 0);
    order_.push_back(root);
    starts_ = {0, 1};
  }
  // Depth of the deepest level discovered.
  std::uint32_t frontier_depth() const { return static_cast<std::uint32_t>(starts_.size() - 2); }
  std::span<const std::size_t> level(std::size_t k) const {
    return {order_.data() + starts_[k], order_.data() + starts_[k + 1]};
  }
  std::optional<std::uint32_t> depth_of(std::size_t i) const {
    auto it = depth_.find(i);
    if (it == depth_.end()) return std::nullopt;
    return it->second;
  }
  // Discovers the next level through `neighbors` of the frontier; returns the
  // least depth sum over the newly discovered indices that `other` has
  // discovered too, if any.
  template <class Neighbors>
  std::optional<std::size_t> expand(Neighbors&& neighbors, const Side& other) {
    const std::uint32_t next = frontier_depth() + 1;
    const std::size_t begin = starts_[starts_.size() - 2];
    const std::size_t end = starts_.back();
    std::optional<std::size_t> meeting;
    for (std::size_t q = begin; q < end; ++q) {
      for (std::size_t v : neighbors(order_[q])) {
        if (!depth_.try_emplace(v, next).second) continue;
        order_.push_back(v);
        if (const auto there = other.depth_of(v)) {
          const std::size_t sum = std::size_t{next} + *there;
          if (!meeting || sum < *meeting) meeting = sum;
        }
      }
    }
    starts_.push_back(order_.size());
    return meeting;
  }
  // Entries the next expansion would scan.
  template <class Degree>
  std::size_t frontier_work(Degree&& degree) const {
    std::size_t work = 0;
    for (std::size_t u : level(frontier_depth())) work += degree(u);
    return work;
  }
  bool frontier_empty() const { return starts_.back() == starts_[starts_.size() - 2]; }

 private:
  absl::flat_hash_map<std::size_t, std::uint32_t> depth_;
  std::vector<std::size_t> order_;
  std::vector<std::size_t> starts_;
};

}  // namespace

// The search runs from both ends, a whole level at a time on the side whose
// frontier has fewer entries to scan, until the two meet; that gives the
// distance d while reaching far fewer nodes than a search from the source
// alone. The path is then the one the one-sided search gives: of all paths
// of d edges, the one whose first step is the earliest possible outgoing
// entry of the source, then the earliest possible entry of that node, and so
// on (the queue takes the nodes of each level in exactly that order, so each
// node's first discoverer is its predecessor along that path). It is walked
// greedily from the source, taking at each node its first entry that lies on
// some path of d edges: within the source side's levels, those nodes are
// marked back from where the sides met; past them, a node lies on such a path
// exactly when its distance to the target, known from the target's side, is
// the edges still to go.
std::optional<PathResult> bfs(const GraphView& view, NodeId source, NodeId target) {
  const std::optional<std::size_t> s = view.index_of(source);
  const std::optional<std::size_t> t = view.index_of(target);
  if (!s || !t) return std::nullopt;
  PathResult result;
  result.source = source;
  result.target = target;
  if (*s == *t) {
    result.path.push_back(source);
    return result;
  }

  Side forward(*s);
  Side backward(*t);
  auto out = [&](std::size_t u) { return view.out_neighbors(u); };
  auto in = [&](std::size_t u) { return view.in_neighbors(u); };
  std::optional<std::size_t> distance;
  while (!distance) {
    if (forward.frontier_empty() || backward.frontier_empty()) return std::nullopt;
    const std::size_t ahead = forward.frontier_work([&](std::size_t u) { return view.out_degree(u); });
    const std::size_t behind =
        backward.frontier_work([&](std::size_t u) { return view.in_offsets[u + 1] - view.in_offsets[u]; });
    distance = ahead <= behind ? forward.expand(out, backward) : backward.expand(in, forward);
  }
  const std::size_t d = *distance;
  const std::uint32_t split = forward.frontier_depth();

  // Source-side nodes on a path of d edges, by level: at the split level, the
  // ones whose distance to the target completes d; below, the ones with an
  // entry into a marked node of the next level.
  absl::flat_hash_set<std::size_t> on_path;
  for (std::size_t v : forward.level(split)) {
    const auto there = backward.depth_of(v);
    if (there && split + *there == d) on_path.insert(v);
  }
  for (std::uint32_t k = split; k-- > 0;) {
    for (std::size_t u : forward.level(k)) {
      for (std::size_t v : view.out_neighbors(u)) {
        if (on_path.contains(v) && forward.depth_of(v) == k + 1) {
          on_path.insert(u);
          break;
        }
      }
    }
  }

  result.path.reserve(d + 1);
  result.path.push_back(source);
  std::size_t at = *s;
  for (std::size_t step = 1; step <= d; ++step) {
    for (std::size_t v : view.out_neighbors(at)) {
      const bool fits = step <= split ? on_path.contains(v) && forward.depth_of(v) == step
                                      : backward.depth_of(v) == d - step;
      if (fits) {
        at = v;
        break;
      }
    }
    result.path.push_back(view.index_to_node[at]);
  }
  result.cost = static_cast<double>(d);
  return result;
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
  // A reached index's distance and predecessor, in one lookup; an index
  // without an entry is at +infinity.
  struct Reached {
    double distance;
    std::size_t predecessor;
  };
  absl::flat_hash_map<std::size_t, Reached> reached;

  reached.emplace(*s, Reached{0.0, kNoPredecessor});
  queue.push({0.0, *s});
  while (!queue.empty()) {
    const Entry top = queue.top();
    queue.pop();
    const std::size_t u = top.index;
    const double d = top.distance;
    if (u == *t) {
      PathResult result;
      result.path = collect_path(view, u, [&](std::size_t c) { return reached.find(c)->second.predecessor; });
      result.source = source;
      result.target = target;
      result.cost = d;
      return result;
    }
    if (d > reached.find(u)->second.distance) continue;  // stale: u was reached more cheaply since
    const auto targets = view.out_neighbors(u);
    const auto weights = view.out_weights(u);
    for (std::size_t k = 0; k < targets.size(); ++k) {
      double w = 1.0;
      if (weights) {
        w = (*weights)[k];
        if (w < 0.0) continue;
      }
      const double candidate = w + d;
      // NaN and +infinity are never below the infinity of an unreached
      // index nor below any distance, so such edges never improve anything.
      if (!(candidate < std::numeric_limits<double>::infinity())) continue;
      const std::size_t v = targets[k];
      auto [it, inserted] = reached.try_emplace(v, Reached{candidate, u});
      if (!inserted) {
        if (!(it->second.distance > candidate)) continue;
        it->second = Reached{candidate, u};
      }
      queue.push({candidate, v});
    }
  }
  return std::nullopt;
}

}  // namespace tavrisk::algorithms

#include "tavrisk-graph-algorithms/src/community/components.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace tavrisk::algorithms {

namespace {

template <class Index>
WccResult weak_components(const GraphView& view) {
  const std::size_t n = view.node_count;
  BasicUnionFind<Index> sets(n);
  const std::size_t* targets = view.out_targets.data();
  const std::size_t m = view.out_targets.size();
  constexpr std::size_t kAhead = 16;
  for (std::size_t u = 0; u < n; ++u) {
    // The root of u's tree is carried from one union to the next instead of
    // being searched again; roots and ranks come out the same.
    Index ru = sets.find(static_cast<Index>(u));
    for (std::size_t p = view.out_offsets[u]; p < view.out_offsets[u + 1]; ++p) {
      if (p + kAhead < m) sets.prefetch(static_cast<Index>(targets[p + kAhead]));
      ru = sets.unite_roots(ru, sets.find(static_cast<Index>(targets[p])));
    }
  }
  std::vector<Index> root(n);
  std::vector<std::size_t> size(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    root[i] = sets.find(static_cast<Index>(i));
    ++size[root[i]];
  }
  WccResult result;
  result.node_component.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (size[i] != 0) result.components[i].reserve(size[i]);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const NodeId id = view.index_to_node[i];
    result.components.find(root[i])->second.push_back(id);
    result.node_component.emplace(id, root[i]);
  }
  return result;
}

}  // namespace

WccResult weakly_connected_components(const GraphView& view) {
  if (view.node_count <= std::numeric_limits<std::uint32_t>::max()) return weak_components<std::uint32_t>(view);
  return weak_components<std::size_t>(view);
}

namespace {

// Visit number and low-link of one node side by side: one cache line serves both.
template <class Index>
struct TarjanMark {
  Index visit;
  Index low;
};

// Tarjan's search with its call stack kept on the heap. `Index` is the width
// of the per-node working state; two sentinels sit at its top.
template <class Index>
SccResult strong_components(const GraphView& view) {
  const std::size_t n = view.node_count;
  constexpr Index kUnvisited = std::numeric_limits<Index>::max();
  // A node whose component is complete. Visited but not yet complete is
  // exactly "on the search stack", so no separate flag is kept.
  constexpr Index kDone = kUnvisited - 1;
  using Mark = TarjanMark<Index>;
  std::vector<Mark> mark(n, Mark{kUnvisited, 0});
  std::vector<Index> stack;
  // One frame per node whose search is under way: the node and the position
  // of its next outgoing entry.
  struct Frame {
    std::size_t node;
    std::size_t next;
  };
  std::vector<Frame> frames;
  const std::size_t* targets = view.out_targets.data();
  Index next_visit = 0;
  std::size_t next_component = 0;
  SccResult result;
  result.node_component.reserve(n);

  auto enter = [&](std::size_t v) {
    stack.push_back(static_cast<Index>(v));
    mark[v].visit = mark[v].low = next_visit++;
    frames.push_back({v, view.out_offsets[v]});
  };

  for (std::size_t start = 0; start < n; ++start) {
    if (mark[start].visit != kUnvisited) continue;
    enter(start);
    while (!frames.empty()) {
      Frame& top = frames.back();
      const std::size_t v = top.node;
      const std::size_t end = view.out_offsets[v + 1];
      // v's entries up to the first unvisited target, with its position and
      // low-link held in registers meanwhile: the same low-link in the end,
      // as a minimum does not depend on when it is taken.
      std::size_t p = top.next;
      Index low = mark[v].low;
      bool descend = false;
      std::size_t w = 0;
      while (p < end) {
        if (p + 4 < end) __builtin_prefetch(&mark[targets[p + 4]]);
        w = targets[p++];
        const Index seen = mark[w].visit;
        if (seen == kUnvisited) {
          descend = true;
          break;
        }
        if (seen != kDone) low = std::min(low, seen);
      }
      mark[v].low = low;
      top.next = p;
      if (descend) {
        enter(w);  // `top` is dangling from here on
        continue;
      }
      // All of v's entries are done: close its component if it is the root,
      // then hand its low-link to the node that reached it.
      if (low == mark[v].visit) {
        const std::size_t c = next_component++;
        std::vector<NodeId>& members = result.components[c];
        do {
          w = stack.back();
          stack.pop_back();
          mark[w].visit = kDone;
          const NodeId id = view.index_to_node[w];
          result.node_component.emplace(id, c);
          members.push_back(id);
        } while (w != v);
      }
      frames.pop_back();
      if (!frames.empty()) {
        Mark& parent = mark[frames.back().node];
        parent.low = std::min(parent.low, low);
      }
    }
  }
  return result;
}

}  // namespace

SccResult strongly_connected_components(const GraphView& view) {
  if (view.node_count < std::numeric_limits<std::uint32_t>::max() - 1) return strong_components<std::uint32_t>(view);
  return strong_components<std::size_t>(view);
}

}  // namespace tavrisk::algorithms

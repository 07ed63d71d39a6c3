#include "tavrisk-graph-algorithms/src/topology/triangles.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace tavrisk::algorithms {
namespace {

constexpr std::size_t kGrain = 64;

// Per-thread scratch of the count: the later neighbours of u, and per member
// the last v that counted it.
struct Scratch {
  std::vector<std::size_t> later;
  std::vector<std::size_t> seen_by;
};

// Triangles whose smallest index is u: pairs v < w of u's later neighbours
// that are joined themselves. Each w is counted once per v however many
// entries join them.
std::size_t triangles_at(const GraphView& view, std::size_t u, Scratch& s) {
  s.later.clear();
  for (std::size_t x : view.out_neighbors(u)) {
    if (x > u) s.later.push_back(x);
  }
  for (std::size_t x : view.in_neighbors(u)) {
    if (x > u) s.later.push_back(x);
  }
  if (s.later.size() < 2) return 0;
  std::sort(s.later.begin(), s.later.end());
  s.later.erase(std::unique(s.later.begin(), s.later.end()), s.later.end());
  s.seen_by.assign(s.later.size(), std::numeric_limits<std::size_t>::max());

  std::size_t count = 0;
  for (std::size_t vi = 0; vi + 1 < s.later.size(); ++vi) {
    const std::size_t v = s.later[vi];
    auto visit = [&](std::size_t w) {
      if (w <= v) return;
      auto it = std::lower_bound(s.later.begin() + static_cast<std::ptrdiff_t>(vi + 1), s.later.end(), w);
      if (it == s.later.end() || *it != w) return;
      std::size_t& seen = s.seen_by[static_cast<std::size_t>(it - s.later.begin())];
      if (seen != v) {
        seen = v;
        ++count;
      }
    };
    for (std::size_t w : view.out_neighbors(v)) visit(w);
    for (std::size_t w : view.in_neighbors(v)) visit(w);
  }
  return count;
}

}  // namespace

std::size_t count_triangles(const GraphView& view) { return count_triangles(view, choose_execution(view.node_count)); }

std::size_t count_triangles(const GraphView& view, Execution execution) {
  const std::size_t n = view.node_count;
  auto range_count = [&](std::size_t begin, std::size_t end) {
    Scratch s;
    std::size_t count = 0;
    for (std::size_t u = begin; u < end; ++u) count += triangles_at(view, u, s);
    return count;
  };
  if (execution == Execution::Parallel) return parallel_sum<std::size_t>(n, kGrain, range_count);
  return range_count(0, n);
}

}  // namespace tavrisk::algorithms

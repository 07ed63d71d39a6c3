#include "tavrisk-graph-algorithms/src/common/neighbor_sets.h"

#include <algorithm>

namespace tavrisk::algorithms {

NeighborSets::NeighborSets(const GraphView& view, Side side, Execution execution) {
  const std::size_t n = view.node_count;
  start_.resize(n + 1);
  size_.resize(n);
  for (std::size_t i = 0; i <= n; ++i) {
    start_[i] = (side != Side::In ? view.out_offsets[i] : 0) + (side != Side::Out ? view.in_offsets[i] : 0);
  }
  members_.resize(start_[n]);
  auto fill = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      std::size_t* first = members_.data() + start_[i];
      std::size_t* last = first;
      if (side != Side::In) {
        for (std::size_t x : view.out_neighbors(i)) {
          if (x != i) *last++ = x;
        }
      }
      if (side != Side::Out) {
        for (std::size_t x : view.in_neighbors(i)) {
          if (x != i) *last++ = x;
        }
      }
      std::sort(first, last);
      size_[i] = static_cast<std::size_t>(std::unique(first, last) - first);
    }
  };
  if (execution == Execution::Parallel) {
    parallel_ranges(n, 256, fill);
  } else {
    fill(0, n);
  }
}

std::size_t intersection_size(std::span<const std::size_t> a, std::span<const std::size_t> b) {
  std::size_t count = 0;
  const std::size_t* p = a.data();
  const std::size_t* pe = p + a.size();
  const std::size_t* q = b.data();
  const std::size_t* qe = q + b.size();
  while (p != pe && q != qe) {
    if (*p < *q) {
      ++p;
    } else if (*q < *p) {
      ++q;
    } else {
      ++count;
      ++p;
      ++q;
    }
  }
  return count;
}

}  // namespace tavrisk::algorithms

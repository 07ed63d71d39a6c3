#include "tavrisk-graph-algorithms/src/common/forward_adjacency.h"

#include <tbb/enumerable_thread_specific.h>

#include <algorithm>

namespace tavrisk::algorithms {

namespace {

constexpr std::size_t kGrain = 256;

}  // namespace

template <class Index>
ForwardAdjacency<Index>::ForwardAdjacency(const GraphView& view, Execution execution) {
  const std::size_t n = view.node_count;
  auto raw_degree = [&view](std::size_t u) {
    return view.out_offsets[u + 1] - view.out_offsets[u] + view.in_offsets[u + 1] - view.in_offsets[u];
  };

  // Ranks by a counting sort on the raw degree; indices are taken in
  // ascending order, so ties stay in index order.
  std::size_t max_degree = 0;
  for (std::size_t u = 0; u < n; ++u) max_degree = std::max(max_degree, raw_degree(u));
  std::vector<std::size_t> first_of_degree(max_degree + 2, 0);
  for (std::size_t u = 0; u < n; ++u) ++first_of_degree[raw_degree(u) + 1];
  for (std::size_t d = 0; d <= max_degree; ++d) first_of_degree[d + 1] += first_of_degree[d];
  std::vector<Index> rank(n);
  node_at_.resize(n);
  for (std::size_t u = 0; u < n; ++u) {
    const std::size_t r = first_of_degree[raw_degree(u)]++;
    rank[u] = static_cast<Index>(r);
    node_at_[r] = static_cast<Index>(u);
  }

  // Room: the entries of rank r's node that lead above r, with repeats. Each
  // edge leads up from exactly one of its ends, so the rooms add up to at
  // most the edge count.
  start_.assign(n + 1, 0);
  run_ranges(n, kGrain * 4, execution, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      const std::size_t u = node_at_[r];
      std::size_t room = 0;
      for (std::size_t v : view.out_neighbors(u)) room += rank[v] > r;
      for (std::size_t v : view.in_neighbors(u)) room += rank[v] > r;
      start_[r + 1] = room;
    }
  });
  for (std::size_t r = 0; r < n; ++r) start_[r + 1] += start_[r];

  size_.resize(n);
  degree_.resize(n);
  members_.resize(start_[n]);
  // A node's distinct neighbours are told apart by stamping each one's slot
  // in `seen` (a table per thread, one slot per index) with the node's rank
  // plus one: one read per entry, where merging the two sorted lists took a
  // compare and an unpredictable branch, and no order of the lists assumed.
  tbb::enumerable_thread_specific<std::vector<Index>> seen_tables([n] { return std::vector<Index>(n, 0); });
  run_ranges(n, kGrain, execution, [&](std::size_t begin, std::size_t end) {
    Index* const seen = seen_tables.local().data();
    for (std::size_t r = begin; r < end; ++r) {
      const std::size_t u = node_at_[r];
      const Index stamp = static_cast<Index>(r + 1);
      seen[u] = stamp;  // the node itself is no neighbour
      Index* const out = members_.data() + start_[r];
      Index* last = out;
      std::size_t degree = 0;
      auto take = [&](std::size_t v) {
        if (seen[v] == stamp) return;
        seen[v] = stamp;
        ++degree;
        if (rank[v] > r) *last++ = rank[v];
      };
      for (std::size_t v : view.out_neighbors(u)) take(v);
      for (std::size_t v : view.in_neighbors(u)) take(v);
      std::sort(out, last);
      size_[r] = static_cast<Index>(last - out);
      degree_[r] = static_cast<Index>(degree);
    }
  });
}

template class ForwardAdjacency<std::uint32_t>;
template class ForwardAdjacency<std::size_t>;

}  // namespace tavrisk::algorithms

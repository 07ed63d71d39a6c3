/*
 * Gives each node room for all its raw entries, then fills the rooms range by range with the
 * distinct neighbours, merging the view's lists as they stand when a check over all nodes finds
 * them sorted.
 */
#include "tavrisk-graph-algorithms/src/common/neighbor_sets.h"

#include <algorithm>

namespace tavrisk::algorithms {

namespace {

constexpr std::size_t kGrain = 256;

bool lists_sorted(const std::vector<std::size_t>& offsets, const std::vector<std::size_t>& entries,
                  std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    // Equal neighbours in a row pass, so parallel edges do not count as disorder.
    if (!std::is_sorted(entries.begin() + static_cast<std::ptrdiff_t>(offsets[i]),
                        entries.begin() + static_cast<std::ptrdiff_t>(offsets[i + 1]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool adjacency_sorted(const GraphView& view, Side side, Execution execution) {
  auto unsorted_in = [&](std::size_t begin, std::size_t end) -> std::size_t {
    const bool out_ok = side == Side::In || lists_sorted(view.out_offsets, view.out_targets, begin, end);
    const bool in_ok = side == Side::Out || lists_sorted(view.in_offsets, view.in_sources, begin, end);
    // A range with an unsorted list yields 1, so only a total of 0 means sorted.
    return out_ok && in_ok ? 0 : 1;
  };
  const std::size_t n = view.node_count;
  if (execution == Execution::Parallel) return parallel_sum<std::size_t>(n, kGrain * 16, unsorted_in) == 0;
  return unsorted_in(0, n) == 0;
}

NeighborSets::NeighborSets(const GraphView& view, Side side, Execution execution) {
  const std::size_t n = view.node_count;
  start_.resize(n + 1);
  size_.resize(n);
  for (std::size_t i = 0; i <= n; ++i) {
    // Offsets are running totals already, so for Both {0, 2, 3} and {0, 1, 3} simply add up to {0,
    // 3, 6}.
    start_[i] = (side != Side::In ? view.out_offsets[i] : 0) + (side != Side::Out ? view.in_offsets[i] : 0);
  }
  members_.resize(start_[n]);
  const bool sorted = adjacency_sorted(view, side, execution);
  auto fill = [&](std::size_t begin, std::size_t end) {
    std::vector<std::size_t> scratch;
    for (std::size_t i = begin; i < end; ++i) {
      std::size_t* first = members_.data() + start_[i];
      std::size_t* last = first;
      // Distinct neighbours never outnumber the entries, so writes stay in node i's room and
      // threads need no lock.
      for_each_distinct_neighbor(view, i, side, sorted, scratch, [&last](std::size_t x) { *last++ = x; });
      size_[i] = static_cast<std::size_t>(last - first);
    }
  };
  run_ranges(n, kGrain, execution, fill);
}

}  // namespace tavrisk::algorithms

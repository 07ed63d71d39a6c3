// Distinct neighbour indices of every node, each list sorted ascending and
// without the node itself: the neighbour sets of the clustering coefficient,
// kept flat so that set intersections are merges of two sorted runs.
//
// Built once per call and owned by it; read-only afterwards, so workers share
// it without locks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "tavrisk-graph-algorithms/src/common/graph_view.h"
#include "tavrisk-graph-algorithms/src/common/parallel.h"

namespace tavrisk::algorithms {

// Which entries of a node make up its set.
enum class Side { Out, In, Both };

class NeighborSets {
 public:
  NeighborSets(const GraphView& view, Side side, Execution execution);

  std::span<const std::size_t> of(std::size_t i) const { return {members_.data() + start_[i], size_[i]}; }

 private:
  // Node i's set occupies members_[start_[i] .. start_[i] + size_[i]); its
  // room is the number of its entries, of which duplicates leave some unused.
  std::vector<std::size_t> start_;
  std::vector<std::size_t> size_;
  std::vector<std::size_t> members_;
};

// Whether every list of `side` in the view is in ascending order (the
// database's projection lays them out so; a view made otherwise need not be).
bool adjacency_sorted(const GraphView& view, Side side, Execution execution);

// Calls f(x) for every distinct neighbour x of u on `side`, u itself left
// out, in ascending order. With `sorted` (see adjacency_sorted) the two lists
// are merged as they stand; otherwise they are gathered into `scratch` and
// sorted there.
template <class F>
void for_each_distinct_neighbor(const GraphView& view, std::size_t u, Side side, bool sorted,
                                std::vector<std::size_t>& scratch, F&& f) {
  std::span<const std::size_t> a, b;
  if (side != Side::In) a = view.out_neighbors(u);
  if (side != Side::Out) b = view.in_neighbors(u);
  if (!sorted) {
    scratch.assign(a.begin(), a.end());
    scratch.insert(scratch.end(), b.begin(), b.end());
    std::sort(scratch.begin(), scratch.end());
    a = scratch;
    b = {};
  }
  const std::size_t* p = a.data();
  const std::size_t* const pe = p + a.size();
  const std::size_t* q = b.data();
  const std::size_t* const qe = q + b.size();
  std::size_t last = u;  // the last value seen; u itself is never handed out
  while (p != pe || q != qe) {
    const std::size_t x = (q == qe || (p != pe && *p <= *q)) ? *p++ : *q++;
    if (x != last && x != u) f(x);
    last = x;
  }
}

}  // namespace tavrisk::algorithms

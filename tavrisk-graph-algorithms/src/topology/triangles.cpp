#include "tavrisk-graph-algorithms/src/topology/triangles.h"

#include "tavrisk-graph-algorithms/src/common/forward_adjacency.h"
#include "tavrisk-graph-algorithms/src/common/intersect.h"

namespace tavrisk::algorithms {
namespace {

constexpr std::size_t kGrain = 64;

// Triangles whose lowest rank lies in [begin, end): for every later
// neighbour s of r, the later neighbours of r beyond s that s shares.
template <class Index>
std::size_t triangles_in(const ForwardAdjacency<Index>& forward, std::size_t begin, std::size_t end) {
  std::size_t count = 0;
  for (std::size_t r = begin; r < end; ++r) {
    const std::span<const Index> fr = forward.of(r);
    for (std::size_t k = 0; k + 1 < fr.size(); ++k) count += intersection_size(fr.subspan(k + 1), forward.of(fr[k]));
  }
  return count;
}

}  // namespace

std::size_t count_triangles(const GraphView& view) { return count_triangles(view, choose_execution(view.node_count)); }

std::size_t count_triangles(const GraphView& view, Execution execution) {
  const std::size_t n = view.node_count;
  return with_index_width(n, [&]<class Index>() -> std::size_t {
    const ForwardAdjacency<Index> forward(view, execution);
    if (execution == Execution::Parallel) {
      return parallel_sum<std::size_t>(
          n, kGrain, [&](std::size_t begin, std::size_t end) { return triangles_in(forward, begin, end); });
    }
    return triangles_in(forward, 0, n);
  });
}

}  // namespace tavrisk::algorithms

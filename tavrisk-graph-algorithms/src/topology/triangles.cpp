#include "tavrisk-graph-algorithms/src/topology/triangles.h"

#include <tbb/enumerable_thread_specific.h>

#include <cstdint>
#include <vector>

#include "tavrisk-graph-algorithms/src/common/forward_adjacency.h"
#include "tavrisk-graph-algorithms/src/common/intersect.h"

namespace tavrisk::algorithms {
namespace {

constexpr std::size_t kGrain = 64;

// Triangles whose lowest rank lies in [begin, end): for every later
// neighbour s of r, the later neighbours of r beyond s that s shares. F(r)'s
// members are marked in `member` (the caller's table of zeros, one byte per
// rank, left all zeros) while r is worked on, so the shared ones are a sum
// of F(s)'s marks; only when F(s) is many times longer than the part of F(r)
// after s is that part galloped through F(s) instead.
template <class Index>
std::size_t triangles_in(const ForwardAdjacency<Index>& forward, std::size_t begin, std::size_t end,
                         std::vector<std::uint8_t>& member) {
  std::uint8_t* const marked = member.data();
  std::size_t count = 0;
  for (std::size_t r = begin; r < end; ++r) {
    const std::span<const Index> fr = forward.of(r);
    if (fr.size() < 2) continue;
    for (const Index t : fr) marked[t] = 1;
    for (std::size_t k = 0; k + 1 < fr.size(); ++k) {
      const std::span<const Index> fs = forward.of(fr[k]);
      const std::span<const Index> rest = fr.subspan(k + 1);
      if (fs.size() / rest.size() >= detail::kGallopRatio) {
        count += intersection_size(rest, fs);
      } else {
        for (const Index t : fs) count += marked[t];
      }
    }
    for (const Index t : fr) marked[t] = 0;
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
      tbb::enumerable_thread_specific<std::vector<std::uint8_t>> members([n] { return std::vector<std::uint8_t>(n, 0); });
      return parallel_sum<std::size_t>(n, kGrain, [&](std::size_t begin, std::size_t end) {
        return triangles_in(forward, begin, end, members.local());
      });
    }
    std::vector<std::uint8_t> member(n, 0);
    return triangles_in(forward, 0, n, member);
  });
}

}  // namespace tavrisk::algorithms

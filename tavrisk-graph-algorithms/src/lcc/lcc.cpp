#include "tavrisk-graph-algorithms/src/lcc/lcc.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <vector>

namespace tavrisk::algorithms {
namespace {

constexpr std::size_t kGrain = 256;

// Triangles through every node, each triangle found once: at its smallest
// node u, from u's later neighbours v and their later neighbours shared with
// u. A node's joined neighbour pairs are exactly its triangles.
std::vector<std::size_t> triangles_per_node(const NeighborSets& both, std::size_t n, Execution execution) {
  std::vector<std::size_t> triangles(n, 0);
  auto later = [&](std::size_t i) {
    const auto set = both.of(i);
    return set.subspan(static_cast<std::size_t>(std::upper_bound(set.begin(), set.end(), i) - set.begin()));
  };
  auto count = [&](std::size_t begin, std::size_t end) {
    std::vector<std::size_t> found;
    for (std::size_t u = begin; u < end; ++u) {
      const auto fu = later(u);
      for (std::size_t k = 0; k < fu.size(); ++k) {
        const std::size_t v = fu[k];
        // w > v in both: the rest of u's later neighbours against v's.
        found.clear();
        const auto fv = later(v);
        std::set_intersection(fu.begin() + static_cast<std::ptrdiff_t>(k + 1), fu.end(), fv.begin(), fv.end(),
                              std::back_inserter(found));
        if (found.empty()) continue;
        std::atomic_ref<std::size_t>(triangles[u]).fetch_add(found.size(), std::memory_order_relaxed);
        std::atomic_ref<std::size_t>(triangles[v]).fetch_add(found.size(), std::memory_order_relaxed);
        for (std::size_t w : found) std::atomic_ref<std::size_t>(triangles[w]).fetch_add(1, std::memory_order_relaxed);
      }
    }
  };
  if (execution == Execution::Parallel) {
    parallel_ranges(n, 64, count);
  } else {
    count(0, n);
  }
  return triangles;
}

double undirected_clustering(std::size_t d, std::size_t links) {
  const std::size_t pairs = d * (d - 1) / 2;
  return static_cast<double>(links) / static_cast<double>(pairs);
}

}  // namespace

double directed_clustering(std::size_t i, const NeighborSets& in, const NeighborSets& out) {
  const auto in_i = in.of(i);
  const auto out_i = out.of(i);
  std::size_t t = 0;
  auto add = [&](std::size_t x) {
    t += intersection_size(out.of(x), out_i) + intersection_size(in.of(x), out_i) +
         intersection_size(out.of(x), in_i) + intersection_size(in.of(x), in_i);
  };
  for (std::size_t x : in_i) add(x);
  for (std::size_t x : out_i) add(x);
  if (t == 0) return 0.0;
  const std::size_t total = out_i.size() + in_i.size();
  const std::size_t reciprocal = intersection_size(out_i, in_i);
  const std::size_t all_pairs = total * (total - 1);
  if (all_pairs <= 2 * reciprocal) return 0.0;
  const std::size_t denominator = all_pairs - 2 * reciprocal;
  return static_cast<double>(t) / static_cast<double>(2 * denominator);
}

LccResult local_clustering_coefficient(const GraphView& view) {
  return local_clustering_coefficient_directed(view, false);
}

LccResult local_clustering_coefficient_directed(const GraphView& view, bool directed) {
  return local_clustering_coefficient_directed(view, directed, choose_execution(view.node_count));
}

LccResult local_clustering_coefficient_directed(const GraphView& view, bool directed, Execution execution) {
  const std::size_t n = view.node_count;
  LccResult result;
  if (n == 0) return result;

  const NeighborSets both(view, Side::Both, execution);
  std::optional<NeighborSets> in, out;
  if (directed) {
    in.emplace(view, Side::In, execution);
    out.emplace(view, Side::Out, execution);
  }
  std::vector<std::size_t> links;
  if (!directed) links = triangles_per_node(both, n, execution);
  std::vector<double> coefficient(n);
  auto compute = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::size_t d = both.of(i).size();
      if (d < 2) {
        coefficient[i] = 0.0;
      } else {
        coefficient[i] = directed ? directed_clustering(i, *in, *out) : undirected_clustering(d, links[i]);
      }
    }
  };
  if (execution == Execution::Parallel) {
    parallel_ranges(n, kGrain, compute);
  } else {
    compute(0, n);
  }

  result.coefficients.reserve(n);
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    result.coefficients.emplace(view.index_to_node[i], coefficient[i]);
    sum += coefficient[i];
  }
  result.average_coefficient = sum / static_cast<double>(n);
  return result;
}

}  // namespace tavrisk::algorithms

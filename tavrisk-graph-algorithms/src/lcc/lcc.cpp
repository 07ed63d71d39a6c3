#include "tavrisk-graph-algorithms/src/lcc/lcc.h"

#include <optional>
#include <vector>

namespace tavrisk::algorithms {
namespace {

constexpr std::size_t kGrain = 256;

double undirected_clustering(std::size_t i, const NeighborSets& both) {
  const auto ni = both.of(i);
  const std::size_t d = ni.size();
  if (d < 2) return 0.0;
  // Each joined pair {x, y} is seen twice: y in N(x) and x in N(y).
  std::size_t twice_links = 0;
  for (std::size_t x : ni) twice_links += intersection_size(both.of(x), ni);
  const std::size_t pairs = d * (d - 1) / 2;
  return static_cast<double>(twice_links / 2) / static_cast<double>(pairs);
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
  std::vector<double> coefficient(n);
  auto compute = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (both.of(i).size() < 2) {
        coefficient[i] = 0.0;
      } else {
        coefficient[i] = directed ? directed_clustering(i, *in, *out) : undirected_clustering(i, both);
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

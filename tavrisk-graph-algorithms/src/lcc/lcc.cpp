#include "tavrisk-graph-algorithms/src/lcc/lcc.h"

#include <tbb/enumerable_thread_specific.h>

#include <atomic>
#include <span>
#include <vector>

#include "tavrisk-graph-algorithms/src/common/forward_adjacency.h"
#include "tavrisk-graph-algorithms/src/common/intersect.h"

namespace tavrisk::algorithms {
namespace {

constexpr std::size_t kGrain = 256;

// Adds to triangles[x] the triangles through rank x whose lowest rank lies
// in [begin, end): a node's joined neighbour pairs are exactly its
// triangles. A triangle r < s < t is found at r, as s and t members of F(r)
// with t also in F(s). What r's triangles give its later neighbours is
// tallied in `count` first (the caller's table of zeros, one slot per rank,
// left all zeros), so each later neighbour of r takes one addition, not one
// per triangle. On the pool other ranges add to the same slots, so those
// additions are atomic there (`kShared`); whole numbers, so their order does
// not matter.
//
// While r is worked on, the slot of each member of F(r) holds one more than
// its tally, the others zero: F(r) ∩ F(s) is then a read of each member of
// F(s) in the table and a write of the read value plus one if it was not
// zero, with no branch on the outcome (one in six or so meets, which a
// predictor cannot learn). Only when F(s) is many times longer than the part
// of F(r) after s is that part galloped through F(s) instead.
template <bool kShared, class Index>
void add_triangles(const ForwardAdjacency<Index>& forward, std::size_t begin, std::size_t end,
                   std::vector<std::size_t>& triangles, std::vector<Index>& count) {
  auto add = [&triangles](std::size_t x, std::size_t k) {
    if constexpr (kShared) {
      std::atomic_ref<std::size_t>(triangles[x]).fetch_add(k, std::memory_order_relaxed);
    } else {
      triangles[x] += k;
    }
  };
  Index* const c = count.data();
  for (std::size_t r = begin; r < end; ++r) {
    const std::span<const Index> fr = forward.of(r);
    if (fr.size() < 2) continue;
    for (const Index t : fr) c[t] = 1;
    std::size_t at_r = 0;
    for (std::size_t k = 0; k + 1 < fr.size(); ++k) {
      const std::span<const Index> fs = forward.of(fr[k]);
      const std::span<const Index> rest = fr.subspan(k + 1);
      Index at_s = 0;
      if (fs.size() / rest.size() >= detail::kGallopRatio) {
        for_each_common(rest, fs, [&](std::size_t j) {
          ++c[rest[j]];
          ++at_s;
        });
      } else {
        for (const Index t : fs) {
          const Index v = c[t];
          const Index met = v != 0;
          c[t] = v + met;
          at_s += met;
        }
      }
      c[fr[k]] += at_s;
      at_r += at_s;
    }
    for (const Index t : fr) {
      if (c[t] > 1) add(t, c[t] - 1);
      c[t] = 0;
    }
    if (at_r != 0) add(r, at_r);
  }
}

double undirected_clustering(std::size_t d, std::size_t links) {
  const std::size_t pairs = d * (d - 1) / 2;
  return static_cast<double>(links) / static_cast<double>(pairs);
}

// Undirected coefficients from the degree-oriented graph.
void undirected_coefficients(const GraphView& view, Execution execution, std::vector<double>& coefficient) {
  const std::size_t n = view.node_count;
  with_index_width(n, [&]<class Index>() {
    const ForwardAdjacency<Index> forward(view, execution);
    std::vector<std::size_t> links(n, 0);
    if (execution == Execution::Parallel) {
      tbb::enumerable_thread_specific<std::vector<Index>> counts([n] { return std::vector<Index>(n, 0); });
      parallel_ranges(n, 64, [&](std::size_t begin, std::size_t end) {
        add_triangles<true>(forward, begin, end, links, counts.local());
      });
    } else {
      std::vector<Index> count(n, 0);
      add_triangles<false>(forward, 0, n, links, count);
    }
    run_ranges(n, kGrain, execution, [&](std::size_t begin, std::size_t end) {
      for (std::size_t r = begin; r < end; ++r) {
        const std::size_t d = forward.degree(r);
        coefficient[forward.node_at(r)] = d < 2 ? 0.0 : undirected_clustering(d, links[r]);
      }
    });
  });
}

void directed_coefficients(const GraphView& view, Execution execution, std::vector<double>& coefficient) {
  const NeighborSets in(view, Side::In, execution);
  const NeighborSets out(view, Side::Out, execution);
  run_ranges(view.node_count, kGrain, execution, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      // Distinct neighbours in either direction: the two sets less those in both.
      const std::size_t d = in.of(i).size() + out.of(i).size() - intersection_size(in.of(i), out.of(i));
      coefficient[i] = d < 2 ? 0.0 : directed_clustering(i, in, out);
    }
  });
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

  std::vector<double> coefficient(n);
  if (directed) {
    directed_coefficients(view, execution, coefficient);
  } else {
    undirected_coefficients(view, execution, coefficient);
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

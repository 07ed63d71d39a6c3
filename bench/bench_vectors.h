// Random vectors for the vector-index benchmarks, 128 dimensions.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace tavrisk::bench {

constexpr std::size_t kDim = 128;
constexpr std::size_t kSubspace = 16;

// Two kinds of random vectors:
//  0 "iid": independent standard normal elements. Every direction is as likely
//    as any other, so near and far neighbours differ little: the hardest case
//    for any graph index.
//  1 "subspace": a random 16-dimensional subspace of the 128 dimensions plus a
//    little noise, the shape of learned embeddings.
enum Data : int { kIid = 0, kSubspaceData = 1 };

struct VectorSource {
  explicit VectorSource(Data data) : data(data), basis(kDim * kSubspace) {
    std::mt19937 rng(5);
    for (auto& x : basis) x = normal(rng);
  }
  std::vector<std::vector<float>> make(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<float>> out(n, std::vector<float>(kDim));
    std::vector<float> z(kSubspace);
    for (auto& v : out) {
      if (data == kIid) {
        for (auto& x : v) x = normal(rng);
        continue;
      }
      for (auto& x : z) x = normal(rng);
      for (std::size_t d = 0; d < kDim; ++d) {
        float s = 0.0f;
        for (std::size_t r = 0; r < kSubspace; ++r) s += basis[d * kSubspace + r] * z[r];
        v[d] = s + 0.05f * normal(rng);
      }
    }
    return out;
  }
  Data data;
  std::vector<float> basis;
  std::normal_distribution<float> normal{0.0f, 1.0f};
};

// The exact k nearest of each query by cosine distance (in double precision),
// as ids i + 1 for data[i]: the answer recall is measured against.
inline std::vector<std::set<std::uint64_t>> cosine_truth(const std::vector<std::vector<float>>& data,
                                                         const std::vector<std::vector<float>>& queries,
                                                         std::size_t k) {
  std::vector<double> norm(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    double s = 0.0;
    for (float x : data[i]) s += static_cast<double>(x) * x;
    norm[i] = std::sqrt(s);
  }
  std::vector<std::set<std::uint64_t>> truth;
  std::vector<std::pair<double, std::size_t>> scored(data.size());
  for (const auto& q : queries) {
    for (std::size_t i = 0; i < data.size(); ++i) {
      double dot = 0.0;
      for (std::size_t d = 0; d < q.size(); ++d) dot += static_cast<double>(q[d]) * data[i][d];
      scored[i] = {-dot / norm[i], i};  // the query's own length ranks nothing
    }
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(k), scored.end());
    std::set<std::uint64_t> ids;
    for (std::size_t j = 0; j < k; ++j) ids.insert(scored[j].second + 1);
    truth.push_back(std::move(ids));
  }
  return truth;
}

// The search workload of the Cypher-against-hnswlib comparison
// (vector_call_bench.cpp, hnswlib_bench.cpp): 100,000 vectors, 200 queries,
// k = 10, and the exact answer of each query.
struct SearchSet {
  static constexpr std::size_t kVectors = 100'000;
  static constexpr std::size_t kQueries = 200;
  static constexpr std::size_t kK = 10;

  explicit SearchSet(Data data) {
    VectorSource source(data);
    vectors = source.make(kVectors, 1);
    queries = source.make(kQueries, 2);
    truth = cosine_truth(vectors, queries, kK);
  }

  std::vector<std::vector<float>> vectors;  // node i + 1 holds vectors[i]
  std::vector<std::vector<float>> queries;
  std::vector<std::set<std::uint64_t>> truth;
};

}  // namespace tavrisk::bench

// Random vectors for the vector-index benchmarks, 128 dimensions.
#pragma once

#include <cstddef>
#include <random>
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

}  // namespace tavrisk::bench

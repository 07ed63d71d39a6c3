// The approximate nearest-neighbour graph inside a VectorIndex: hnswlib's HNSW
// over our own distance for the index's metric. Internal to the vector library (and its tests);
// owned by exactly one VectorIndex and guarded by that index's lock.
#pragma once

// hnswlib's hand-vectorised paths prefetch one entry past the end of its link
// lists (an out-of-bounds read) and define non-inline functions in the header;
// the distance is ours anyway, so they are switched off.
#ifndef NO_MANUAL_VECTORIZATION
#define NO_MANUAL_VECTORIZATION
#endif
#include <hnswlib/hnswlib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "vector/index.h"

namespace tavrisk::vector {

// The graph's own distances. They steer the graph walk only: every distance
// reported and every order returned comes from metric_distance over the
// stored vectors. Each sums on independent partial sums, which the compiler
// turns into vector instructions.
//
// Cosine: the graph holds every vector scaled to unit length, so that the
// distance is one dot product: 1 - u.v, clamped to [0, 2]. A vector without
// length is stored as zeros (distance 1 to everything) and one with NaN or
// infinite elements as NaNs (distance 2), as the exact distance has it.
// L2 (squared, which orders alike) and dot product: the vectors as given; a
// NaN distance counts as the largest float, so the walk never heads for it.
inline constexpr std::size_t kDistanceLanes = 16;

// a.b summed on kDistanceLanes independent partial sums.
inline float lane_dot(const float* a, const float* b, std::size_t n) {
  float lanes[kDistanceLanes] = {};
  std::size_t i = 0;
  for (; i + kDistanceLanes <= n; i += kDistanceLanes) {
    for (std::size_t j = 0; j < kDistanceLanes; ++j) lanes[j] += a[i + j] * b[i + j];
  }
  float dot = 0.0f;
  for (std::size_t j = 0; j < kDistanceLanes; ++j) dot += lanes[j];
  for (; i < n; ++i) dot += a[i] * b[i];
  return dot;
}

inline float squared_l2_lanes(const float* a, const float* b, std::size_t n) {
  float lanes[kDistanceLanes] = {};
  std::size_t i = 0;
  for (; i + kDistanceLanes <= n; i += kDistanceLanes) {
    for (std::size_t j = 0; j < kDistanceLanes; ++j) {
      const float diff = a[i + j] - b[i + j];
      lanes[j] += diff * diff;
    }
  }
  float sum = 0.0f;
  for (std::size_t j = 0; j < kDistanceLanes; ++j) sum += lanes[j];
  for (; i < n; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

// What the walk makes of the sums, whichever instructions computed them.
inline float unit_distance_from_dot(float dot) {
  const float d = 1.0f - dot;
  if (std::isnan(d)) return 2.0f;
  return std::clamp(d, 0.0f, 2.0f);
}

inline float walk_distance(float d) { return std::isnan(d) ? std::numeric_limits<float>::max() : d; }

inline float unit_dot_distance(const float* a, const float* b, std::size_t n) {
  return unit_distance_from_dot(lane_dot(a, b, n));
}

inline float squared_l2_walk_distance(const float* a, const float* b, std::size_t n) {
  return walk_distance(squared_l2_lanes(a, b, n));
}

inline float dot_walk_distance(const float* a, const float* b, std::size_t n) {
  return walk_distance(1.0f - lane_dot(a, b, n));
}

#if defined(__x86_64__)
// The same distances with 256-bit fused multiply-adds, chosen at run time on
// processors that have them: the walk spends most of its time here, and the
// portable build may assume no more than SSE2.
#define TAVRISK_AVX2 __attribute__((target("avx2,fma")))

TAVRISK_AVX2 inline float horizontal_sum(__m256 v) {
  __m128 x = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  x = _mm_add_ps(x, _mm_movehl_ps(x, x));
  x = _mm_add_ss(x, _mm_shuffle_ps(x, x, 1));
  return _mm_cvtss_f32(x);
}

TAVRISK_AVX2 inline float lane_dot_avx2(const float* a, const float* b, std::size_t n) {
  __m256 s0 = _mm256_setzero_ps();
  __m256 s1 = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
  }
  float dot = horizontal_sum(_mm256_add_ps(s0, s1));
  for (; i < n; ++i) dot += a[i] * b[i];
  return dot;
}

TAVRISK_AVX2 inline float squared_l2_avx2(const float* a, const float* b, std::size_t n) {
  __m256 s0 = _mm256_setzero_ps();
  __m256 s1 = _mm256_setzero_ps();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 d0 = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
    const __m256 d1 = _mm256_sub_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8));
    s0 = _mm256_fmadd_ps(d0, d0, s0);
    s1 = _mm256_fmadd_ps(d1, d1, s1);
  }
  float sum = horizontal_sum(_mm256_add_ps(s0, s1));
  for (; i < n; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

TAVRISK_AVX2 inline float unit_dot_distance_avx2(const float* a, const float* b, std::size_t n) {
  return unit_distance_from_dot(lane_dot_avx2(a, b, n));
}

TAVRISK_AVX2 inline float squared_l2_walk_distance_avx2(const float* a, const float* b, std::size_t n) {
  return walk_distance(squared_l2_avx2(a, b, n));
}

TAVRISK_AVX2 inline float dot_walk_distance_avx2(const float* a, const float* b, std::size_t n) {
  return walk_distance(1.0f - lane_dot_avx2(a, b, n));
}

inline bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return yes;
}
#endif

// Scales `in` to unit length into `out` (same size), as the graph stores it.
inline void to_unit(std::span<const float> in, float* out) {
  double sum = 0.0;
  for (float x : in) sum += static_cast<double>(x) * static_cast<double>(x);
  if (std::isnan(sum) || std::isinf(sum)) {
    std::fill_n(out, in.size(), std::numeric_limits<float>::quiet_NaN());
    return;
  }
  if (sum <= 0.0) {
    std::fill_n(out, in.size(), 0.0f);
    return;
  }
  const double inv = 1.0 / std::sqrt(sum);
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<float>(in[i] * inv);
}

// The form in which the graph of a `metric` index holds a vector (or takes a
// query): unit length for cosine, as given otherwise.
inline void to_graph_form(DistanceMetric metric, std::span<const float> in, float* out) {
  if (metric == DistanceMetric::Cosine) {
    to_unit(in, out);
  } else {
    std::copy(in.begin(), in.end(), out);
  }
}

// hnswlib asks a space for its distance function and the function's
// parameter, here the dimension.
class MetricSpace final : public hnswlib::SpaceInterface<float> {
 public:
  MetricSpace(std::size_t dimensions, DistanceMetric metric) : dimensions_(dimensions), metric_(metric) {}
  std::size_t get_data_size() override { return dimensions_ * sizeof(float); }
  hnswlib::DISTFUNC<float> get_dist_func() override {
#if defined(__x86_64__)
    if (has_avx2()) {
      switch (metric_) {
        case DistanceMetric::L2: return &call_avx2<squared_l2_walk_distance_avx2>;
        case DistanceMetric::DotProduct: return &call_avx2<dot_walk_distance_avx2>;
        case DistanceMetric::Cosine: break;
      }
      return &call_avx2<unit_dot_distance_avx2>;
    }
#endif
    switch (metric_) {
      case DistanceMetric::L2: return &call<squared_l2_walk_distance>;
      case DistanceMetric::DotProduct: return &call<dot_walk_distance>;
      case DistanceMetric::Cosine: break;
    }
    return &call<unit_dot_distance>;
  }
  void* get_dist_func_param() override { return &dimensions_; }

 private:
  using Distance = float (*)(const float*, const float*, std::size_t);
  template <Distance F>
  static float call(const void* a, const void* b, const void* param) {
    return F(static_cast<const float*>(a), static_cast<const float*>(b), *static_cast<const std::size_t*>(param));
  }
#if defined(__x86_64__)
  // Its own target, so that the distance is inlined into it.
  template <Distance F>
  TAVRISK_AVX2 static float call_avx2(const void* a, const void* b, const void* param) {
    return F(static_cast<const float*>(a), static_cast<const float*>(b), *static_cast<const std::size_t*>(param));
  }
#endif
  std::size_t dimensions_;
  DistanceMetric metric_;
};

// At most 16 connections per element, construction candidate width 200.
inline constexpr std::size_t kAnnConnections = 16;
inline constexpr std::size_t kAnnConstructionWidth = 200;

struct VectorIndex::Ann {
  Ann(std::size_t dimensions, DistanceMetric metric, std::size_t capacity)
      : space(dimensions, metric), graph(&space, capacity, kAnnConnections, kAnnConstructionWidth) {}
  // The graph keeps a pointer to the space: declared (so built) first.
  MetricSpace space;
  hnswlib::HierarchicalNSW<float> graph;
};

}  // namespace tavrisk::vector

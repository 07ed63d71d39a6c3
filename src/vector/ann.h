// The approximate nearest-neighbour graph inside a VectorIndex: hnswlib's HNSW
// over our own cosine distance. Internal to the vector library (and its tests);
// owned by exactly one VectorIndex and guarded by that index's lock.
#pragma once

// hnswlib's hand-vectorised paths prefetch one entry past the end of its link
// lists (an out-of-bounds read) and define non-inline functions in the header;
// the distance is ours anyway, so they are switched off.
#ifndef NO_MANUAL_VECTORIZATION
#define NO_MANUAL_VECTORIZATION
#endif
#include <hnswlib/hnswlib.h>

#include <cstddef>

#include "vector/index.h"

namespace tavrisk::vector {

// hnswlib asks a space for its distance function and the function's parameter;
// ours is the cosine distance, its parameter the dimension.
class CosineSpace final : public hnswlib::SpaceInterface<float> {
 public:
  explicit CosineSpace(std::size_t dimensions) : dimensions_(dimensions) {}
  std::size_t get_data_size() override { return dimensions_ * sizeof(float); }
  hnswlib::DISTFUNC<float> get_dist_func() override { return &distance; }
  void* get_dist_func_param() override { return &dimensions_; }

 private:
  static float distance(const void* a, const void* b, const void* param) {
    const std::size_t d = *static_cast<const std::size_t*>(param);
    return cosine_distance({static_cast<const float*>(a), d}, {static_cast<const float*>(b), d});
  }
  std::size_t dimensions_;
};

// At most 16 connections per element, construction candidate width 200.
inline constexpr std::size_t kAnnConnections = 16;
inline constexpr std::size_t kAnnConstructionWidth = 200;

struct VectorIndex::Ann {
  Ann(std::size_t dimensions, std::size_t capacity)
      : space(dimensions), graph(&space, capacity, kAnnConnections, kAnnConstructionWidth) {}
  // The graph keeps a pointer to the space: declared (so built) first.
  CosineSpace space;
  hnswlib::HierarchicalNSW<float> graph;
};

}  // namespace tavrisk::vector

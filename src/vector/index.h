// VectorIndex: k-nearest-neighbour search over the 32-bit float vectors that the
// nodes of one label hold in one property, by the metric the index was made
// with: cosine distance, Euclidean (l2) distance, or 1 - dot product.
//
// Ownership: an index owns its vectors twice: a flat list in insertion order
// (the truth, used for exact search and rebuilding) and, once the index holds
// more than kExactSearchLimit vectors, an approximate HNSW graph over the same
// vectors keyed by slot. Vectors enter the graph in batches, inserted side by
// side on the TBB pool; until its batch is due a vector is scored exactly by
// every search. Each node has at most one vector: adding a node's vector
// again replaces the earlier one.
// Locks: none inside. The registry hands an index out as a LockedVectorIndex,
// whose read-write lock guards it: searches share it, changes take it alone
// (a batch insert runs its pool tasks inside that exclusive hold). Const
// searches never change the approximate index (its search width is passed per
// call, never stored), so concurrent searches are safe.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "graph/model/types.h"
#include "vector/error.h"

namespace tavrisk::vector {

using graph::NodeId;

// Named at creation and kept; it decides every distance the index reports
// and every order it returns.
enum class DistanceMetric { L2, Cosine, DotProduct };

// The metric a text names, in any letter case: "cosine", "l2", "dot" or
// "inner_product" (the last two both DotProduct). Nothing for any other text.
std::optional<DistanceMetric> metric_from_text(std::string_view text);

struct Neighbor {
  NodeId node_id;
  float distance = 0.0f;
  friend bool operator==(const Neighbor&, const Neighbor&) = default;
};

// Cosine distance over the common prefix of the two vectors: 0 for the same
// direction, 1 for orthogonal vectors (and whenever either has no length), 2 for
// opposite ones. Sums run in 32-bit floats in element order. A NaN cosine (from
// NaN or infinite elements) counts as the largest distance, 2, so such a vector
// is never anyone's nearest neighbour.
// The last step of the cosine distance, from the three sums.
inline float cosine_from_sums(float dot, float na, float nb) {
  if (na <= 0.0f || nb <= 0.0f) return 1.0f;
  float c = dot / (std::sqrt(na) * std::sqrt(nb));
  if (std::isnan(c)) return 2.0f;
  c = std::clamp(c, -1.0f, 1.0f);
  return std::max(0.0f, 1.0f - c);
}

// Sum of squares in element order, as the cosine distance takes it.
inline float squared_norm(std::span<const float> v) {
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  return sum;
}

inline float cosine_distance(std::span<const float> a, std::span<const float> b) {
  const std::size_t m = a.size() < b.size() ? a.size() : b.size();
  if (m == 0) return 1.0f;
  const float* x = a.data();
  const float* y = b.data();
  float dot = 0.0f, na = 0.0f, nb = 0.0f;
  for (std::size_t i = 0; i < m; ++i) {
    dot += x[i] * y[i];
    na += x[i] * x[i];
    nb += y[i] * y[i];
  }
  return cosine_from_sums(dot, na, nb);
}

// Euclidean distance: the square root of the summed squared differences,
// summed in 32-bit floats in element order over the common prefix.
inline float l2_distance(std::span<const float> a, std::span<const float> b) {
  const std::size_t m = a.size() < b.size() ? a.size() : b.size();
  float sum = 0.0f;
  for (std::size_t i = 0; i < m; ++i) {
    const float diff = a[i] - b[i];
    sum += diff * diff;
  }
  return std::sqrt(sum);
}

// 1 - a.b over the common prefix (summed in 32-bit floats in element order):
// the largest dot product is the nearest. It may be negative.
inline float dot_distance(std::span<const float> a, std::span<const float> b) {
  const std::size_t m = a.size() < b.size() ? a.size() : b.size();
  float dot = 0.0f;
  for (std::size_t i = 0; i < m; ++i) dot += a[i] * b[i];
  return 1.0f - dot;
}

inline float metric_distance(DistanceMetric metric, std::span<const float> a, std::span<const float> b) {
  switch (metric) {
    case DistanceMetric::L2: return l2_distance(a, b);
    case DistanceMetric::DotProduct: return dot_distance(a, b);
    case DistanceMetric::Cosine: break;
  }
  return cosine_distance(a, b);
}

// The order of search results: ascending distance, a distance that is not a
// number after every number, equal distances by insertion (`a_first` says
// whether a was inserted first).
inline bool ranks_before(float a, float b, bool a_first) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  if (a_nan || b_nan) return (a_nan == b_nan) ? a_first : b_nan;
  return a < b || (a == b && a_first);
}

// Up to this many vectors every search is exact and no approximate graph exists.
inline constexpr std::size_t kExactSearchLimit = 128;
// Vectors added one at a time wait (searched exactly) until this many have
// gathered, then enter the graph together on the pool: one insertion into the
// graph costs as much as an exact pass over thousands of vectors, and
// inserted side by side they take a fraction of the time.
inline constexpr std::size_t kGraphBatch = 128;

class VectorIndex {
 public:
  VectorIndex(std::size_t dimensions, DistanceMetric metric);
  ~VectorIndex();
  VectorIndex(VectorIndex&&) noexcept;
  VectorIndex& operator=(VectorIndex&&) noexcept;
  VectorIndex(const VectorIndex&) = delete;
  VectorIndex& operator=(const VectorIndex&) = delete;

  std::size_t dimensions() const { return dimensions_; }
  DistanceMetric metric() const { return metric_; }
  // The number of vectors stored (one per node).
  std::size_t size() const { return live_; }
  bool contains(NodeId id) const { return slot_of_.contains(id); }
  // The node's stored vector, or nullopt.
  std::optional<std::vector<float>> vector_of(NodeId id) const {
    auto it = slot_of_.find(id);
    if (it == slot_of_.end()) return std::nullopt;
    const std::span<const float> v = row(it->second);
    return std::vector<float>(v.begin(), v.end());
  }

  // Stores the node's vector, replacing any earlier one (which then counts as
  // added now for the order of equal distances). DimensionMismatch for a wrong
  // length; IndexFailure when the approximate graph fails (the index then keeps
  // its previous contents, drops the graph and answers exactly until a later
  // add builds it again).
  std::expected<void, VectorError> add(NodeId id, std::span<const float> vector);
  using Item = std::pair<NodeId, std::vector<float>>;
  // add() for each item in order, the approximate graph then brought up to
  // date in one batch on the pool. Returns how many items were refused for
  // their length. A graph failure leaves the vectors stored and no graph.
  std::size_t add_all(std::span<const Item> items);
  // Takes the node's vector out; false when it had none.
  bool remove(NodeId id);

  // The min(k, size) nearest vectors, nearest first. DimensionMismatch for a
  // query of the wrong length.
  std::expected<std::vector<Neighbor>, VectorError> search(std::span<const float> query, std::size_t k) const;
  // Exact search: every stored vector scored, ties in insertion order.
  std::vector<Neighbor> brute_force_search(std::span<const float> query, std::size_t k) const;

  // Whether the approximate graph exists, and its element capacity (0 without).
  bool has_approximate_index() const { return ann_ != nullptr; }
  std::size_t approximate_capacity() const;

 private:
  friend struct VectorIndexTestPeer;
  struct Ann;

  std::span<const float> row(std::size_t slot) const {
    return {data_.data() + slot * dimensions_, dimensions_};
  }
  // Appends the vector as the node's new slot; returns the slot it replaced.
  std::optional<std::size_t> store(NodeId id, std::span<const float> vector);
  // Takes back the last store() after the graph failed to follow it.
  void unstore(NodeId id, std::optional<std::size_t> replaced);
  // Once holes outnumber the vectors, squeezes them out and rebuilds the graph
  // (whose labels are slot numbers) over the compacted slots.
  void compact_if_sparse();
  // Exact distance from a query (of the index's length, with its sum of
  // squares) to a slot; the same value as metric_distance.
  float distance_to(std::span<const float> query, float query_sq_norm, std::size_t slot) const;
  // A new graph over the live slots. Throws what hnswlib throws.
  std::unique_ptr<Ann> build_ann() const;
  // Inserts the live slots from `first_slot` on into the graph, side by side
  // on the pool. Throws what hnswlib throws.
  void insert_into_graph(Ann& ann, std::size_t first_slot) const;
  // Builds the graph once the index passes the exact limit, and hands it the
  // slots stored since its last batch once at least `min_pending` wait.
  void update_graph(std::size_t min_pending);
  // Marks a replaced or removed slot deleted in the graph, if it is there.
  void forget_in_graph(std::optional<std::size_t> slot);
  void drop_graph();

  std::size_t dimensions_;
  DistanceMetric metric_;
  // Slot i holds data_[i*d, (i+1)*d) for node slot_node_[i]; a removed or
  // replaced slot stays as a hole (live_slot_[i] == 0) until compaction, so
  // slot order is insertion order. The graph knows each vector by its slot
  // number and has every hole made since it was built marked deleted.
  std::vector<float> data_;
  // Each slot's sum of squares: the same number cosine_distance would sum
  // again for every query, so exact search sums only the dot product.
  std::vector<float> sq_norm_;
  std::vector<NodeId> slot_node_;
  std::vector<std::uint8_t> live_slot_;
  absl::flat_hash_map<NodeId, std::size_t> slot_of_;
  std::size_t live_ = 0;
  std::size_t holes_ = 0;
  std::unique_ptr<Ann> ann_;
  // Slots below this were offered to the graph; later ones wait for the next
  // batch, and searches score them exactly beside the graph's candidates.
  std::size_t graph_slots_ = 0;
};

// A VectorIndex behind its own read-write lock; the unit the registry hands out.
class LockedVectorIndex {
 public:
  explicit LockedVectorIndex(VectorIndex index) : index_(std::move(index)) {}

  template <class F>
  decltype(auto) read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(std::as_const(index_));
  }
  template <class F>
  decltype(auto) write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(index_);
  }

 private:
  mutable std::shared_mutex mutex_;
  VectorIndex index_;
};

}  // namespace tavrisk::vector

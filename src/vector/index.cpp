#include "vector/index.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <stdexcept>
#include <string>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "vector/ann.h"

namespace tavrisk::vector {

namespace {

// The graph is created with room for this many elements (or twice the count
// it starts with) and doubles whenever it fills up, so memory follows the
// number of vectors instead of a fixed capacity reserved up front.
constexpr std::size_t kAnnInitialCapacity = 256;
// Search candidate width floor.
constexpr std::size_t kAnnMinSearchWidth = 64;
// Beyond the k asked for, at least this many of the walk's nearest are scored
// exactly (k more when k is larger).
constexpr std::size_t kRescoreMargin = 8;
// Inserts handed to one pool task at a time.
constexpr std::size_t kInsertGrain = 4;

// Grows a vector's capacity geometrically before appending `extra` items, so
// that the appends after it cannot fail half-way.
template <class T>
void reserve_for(std::vector<T>& v, std::size_t extra) {
  const std::size_t need = v.size() + extra;
  if (need > v.capacity()) v.reserve(std::max(need, v.capacity() * 2));
}

using Graph = hnswlib::HierarchicalNSW<float>;
using hnswlib::tableint;

struct Candidate {
  float distance;
  tableint id;
  friend bool operator<(const Candidate& a, const Candidate& b) { return a.distance < b.distance; }
  friend bool operator>(const Candidate& a, const Candidate& b) { return a.distance > b.distance; }
};

// A stored vector's slot with its exact distance from the query.
struct Scored {
  float distance;
  std::size_t slot;
};

// The k best of `scored` by ranks_before (slots ascend in insertion order, so
// equal distances keep it), as the nodes and distances a search returns.
std::vector<Neighbor> best_of(std::span<Scored> scored, std::size_t k, const std::vector<NodeId>& slot_node) {
  const std::size_t n = std::min(k, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(n), scored.end(),
                    [](const Scored& a, const Scored& b) { return ranks_before(a.distance, b.distance, a.slot < b.slot); });
  std::vector<Neighbor> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back({slot_node[scored[i].slot], scored[i].distance});
  return out;
}

// What one search needs besides its answer, kept per thread so that a search
// allocates nothing once its thread has searched before: the query in the
// graph's form, the walk's two heaps and the scored candidates.
struct SearchScratch {
  std::vector<float> form;
  std::vector<Candidate> top;       // max-heap: the farthest of the best on top
  std::vector<Candidate> frontier;  // min-heap by way of std::greater
  std::vector<Scored> found;
};

SearchScratch& search_scratch() {
  thread_local SearchScratch scratch;
  return scratch;
}

// The graph's own search walk, kept here rather than called through hnswlib
// for three reasons: the candidate width is an argument instead of the graph's
// shared ef setting; neighbour data is prefetched (hnswlib's own prefetching
// reads past its link lists, so it is compiled out); and a damaged link
// raises an error instead of being followed. Leaves the `width` nearest
// elements that are not marked deleted in `top`, nearest first.
void graph_search(const Graph& graph, const float* query, std::size_t width, SearchScratch& scratch) {
  auto& top = scratch.top;
  auto& frontier = scratch.frontier;
  top.clear();
  frontier.clear();
  const std::size_t count = graph.cur_element_count;
  if (count == 0 || width == 0) return;
  const auto distance = graph.fstdistfunc_;
  const void* param = graph.dist_func_param_;
  auto checked = [count](tableint id) {
    if (id >= count) throw std::runtime_error("graph link to element " + std::to_string(id) + " out of range");
    return id;
  };
  auto links_of = [](const hnswlib::linklistsizeint* list) {
    return std::span<const tableint>(reinterpret_cast<const tableint*>(list + 1),
                                     *reinterpret_cast<const unsigned short*>(list));
  };

  // Greedy descent through the upper layers.
  tableint current = checked(graph.enterpoint_node_);
  float current_distance = distance(query, graph.getDataByInternalId(current), param);
  for (int level = graph.maxlevel_; level > 0; --level) {
    for (bool moved = true; moved;) {
      moved = false;
      for (tableint next : links_of(graph.get_linklist(current, level))) {
        const float d = distance(query, graph.getDataByInternalId(checked(next)), param);
        if (d < current_distance) {
          current_distance = d;
          current = next;
          moved = true;
        }
      }
    }
  }

  // Best-first search of the bottom layer, keeping the `width` nearest
  // elements that are not marked deleted. The deletion mark sits on another
  // cache line than the vector, so it is read only when the graph has any.
  struct VisitedGuard {
    hnswlib::VisitedListPool* pool;
    hnswlib::VisitedList* list;
    ~VisitedGuard() { pool->releaseVisitedList(list); }
  } visited{graph.visited_list_pool_, graph.visited_list_pool_->getFreeVisitedList()};
  hnswlib::vl_type* seen = visited.list->mass;
  const hnswlib::vl_type tag = visited.list->curV;
  const bool has_deleted = graph.num_deleted_ > 0;
  auto deleted = [&](tableint id) { return has_deleted && graph.isMarkedDeleted(id); };
  const auto nearer = std::greater<>();
  auto push_top = [&](Candidate c) {
    top.push_back(c);
    std::push_heap(top.begin(), top.end());
  };
  auto push_frontier = [&](Candidate c) {
    frontier.push_back(c);
    std::push_heap(frontier.begin(), frontier.end(), nearer);
  };

  float bound = std::numeric_limits<float>::max();
  seen[current] = tag;
  if (!deleted(current)) {
    push_top({current_distance, current});
    bound = current_distance;
  }
  push_frontier({current_distance, current});
  const std::size_t prefetch_bytes = std::min<std::size_t>(graph.data_size_, 512);
  // An element's unseen neighbours are picked out first and all their
  // vectors requested at once, so that their fetches from memory overlap
  // instead of each distance waiting for its own.
  std::array<tableint, 2 * kAnnConnections> fresh;
  while (!frontier.empty()) {
    const Candidate next = frontier.front();
    if (next.distance > bound && (top.size() == width || !has_deleted)) break;
    std::pop_heap(frontier.begin(), frontier.end(), nearer);
    frontier.pop_back();
    const auto links = links_of(graph.get_linklist0(next.id));
    if (links.size() > fresh.size()) throw std::runtime_error("graph element with too many links");
    std::size_t fresh_count = 0;
    for (const tableint link : links) {
      const tableint id = checked(link);
      if (seen[id] == tag) continue;
      seen[id] = tag;
      fresh[fresh_count++] = id;
      const char* data = graph.getDataByInternalId(id);
      for (std::size_t off = 0; off < prefetch_bytes; off += 64) __builtin_prefetch(data + off);
      __builtin_prefetch(data + prefetch_bytes - 1);  // rows need not start on a cache line
    }
    // The element expanded next, most likely: its links are fetched meanwhile.
    if (!frontier.empty()) __builtin_prefetch(graph.get_linklist0(frontier.front().id));
    for (std::size_t j = 0; j < fresh_count; ++j) {
      const tableint id = fresh[j];
      const float d = distance(query, graph.getDataByInternalId(id), param);
      if (top.size() < width || d < bound) {
        push_frontier({d, id});
        if (!deleted(id)) push_top({d, id});
        if (top.size() > width) {
          std::pop_heap(top.begin(), top.end());
          top.pop_back();
        }
        if (!top.empty()) bound = top.front().distance;
      }
    }
  }
  std::sort_heap(top.begin(), top.end());
}

// The dot products of q with four rows of length d, each summed in element
// order (so each is exactly the plain loop's sum), the four side by side.
void dot4(const float* q, const std::array<const float*, 4>& rows, std::size_t d, float out[4]) {
  const float* r0 = rows[0];
  const float* r1 = rows[1];
  const float* r2 = rows[2];
  const float* r3 = rows[3];
  float d0 = 0.0f, d1 = 0.0f, d2 = 0.0f, d3 = 0.0f;
  for (std::size_t i = 0; i < d; ++i) {
    d0 += q[i] * r0[i];
    d1 += q[i] * r1[i];
    d2 += q[i] * r2[i];
    d3 += q[i] * r3[i];
  }
  out[0] = d0;
  out[1] = d1;
  out[2] = d2;
  out[3] = d3;
}

void prefetch_row(const float* row, std::size_t d) {
  const char* bytes = reinterpret_cast<const char*>(row);
  for (std::size_t off = 0; off < d * sizeof(float); off += 64) __builtin_prefetch(bytes + off);
}

}  // namespace

std::optional<DistanceMetric> metric_from_text(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "cosine") return DistanceMetric::Cosine;
  if (lower == "l2") return DistanceMetric::L2;
  if (lower == "dot" || lower == "inner_product") return DistanceMetric::DotProduct;
  return std::nullopt;
}

VectorIndex::VectorIndex(std::size_t dimensions, DistanceMetric metric)
    : dimensions_(dimensions), metric_(metric) {}
VectorIndex::~VectorIndex() = default;
VectorIndex::VectorIndex(VectorIndex&&) noexcept = default;
VectorIndex& VectorIndex::operator=(VectorIndex&&) noexcept = default;

std::size_t VectorIndex::approximate_capacity() const { return ann_ ? ann_->graph.max_elements_ : 0; }

std::unique_ptr<VectorIndex::Ann> VectorIndex::build_ann() const {
  auto ann = std::make_unique<Ann>(dimensions_, metric_, std::max(kAnnInitialCapacity, 2 * live_));
  insert_into_graph(*ann, 0);
  return ann;
}

void VectorIndex::insert_into_graph(Ann& ann, std::size_t first_slot) const {
  Graph& graph = ann.graph;
  std::vector<std::size_t> slots;
  for (std::size_t slot = first_slot; slot < slot_node_.size(); ++slot) {
    if (live_slot_[slot]) slots.push_back(slot);
  }
  if (slots.empty()) return;
  const std::size_t need = graph.cur_element_count + slots.size();
  if (need > graph.max_elements_) graph.resizeIndex(std::max(need, graph.max_elements_ * 2));
  // hnswlib's insertion takes distinct labels from any number of threads
  // (each element's lists under its own lock, the entry point under the
  // graph's); the slots are distinct labels.
  auto insert_range = [&](std::size_t begin, std::size_t end) {
    std::vector<float> form(dimensions_);
    for (std::size_t i = begin; i < end; ++i) {
      to_graph_form(metric_, row(slots[i]), form.data());
      graph.addPoint(form.data(), slots[i]);
    }
  };
  if (slots.size() <= kInsertGrain) {
    insert_range(0, slots.size());
    return;
  }
  // Isolated: the caller holds the index's write lock, and while it waits for
  // the inserts it must not pick up unrelated pool work that might want it.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, slots.size(), kInsertGrain),
                      [&](const tbb::blocked_range<std::size_t>& range) { insert_range(range.begin(), range.end()); });
  });
}

void VectorIndex::update_graph(std::size_t min_pending) {
  if (live_ <= kExactSearchLimit || dimensions_ == 0) return;
  if (!ann_) {
    ann_ = build_ann();
  } else if (slot_node_.size() - graph_slots_ >= min_pending) {
    insert_into_graph(*ann_, graph_slots_);
  } else {
    return;
  }
  graph_slots_ = slot_node_.size();
}

void VectorIndex::drop_graph() {
  ann_.reset();
  graph_slots_ = 0;
}

std::optional<std::size_t> VectorIndex::store(NodeId id, std::span<const float> vector) {
  // Everything that can fail comes first, so a failure leaves no trace.
  reserve_for(data_, dimensions_);
  reserve_for(sq_norm_, 1);
  reserve_for(slot_node_, 1);
  reserve_for(live_slot_, 1);
  const std::size_t slot = slot_node_.size();
  auto [it, inserted] = slot_of_.try_emplace(id, slot);
  std::optional<std::size_t> replaced;
  if (inserted) {
    ++live_;
  } else {
    replaced = it->second;
    live_slot_[*replaced] = 0;
    ++holes_;
    it->second = slot;
  }
  data_.insert(data_.end(), vector.begin(), vector.end());
  sq_norm_.push_back(squared_norm(vector));
  slot_node_.push_back(id);
  live_slot_.push_back(1);
  return replaced;
}

void VectorIndex::unstore(NodeId id, std::optional<std::size_t> replaced) {
  data_.resize(data_.size() - dimensions_);
  sq_norm_.pop_back();
  slot_node_.pop_back();
  live_slot_.pop_back();
  if (replaced) {
    live_slot_[*replaced] = 1;
    --holes_;
    slot_of_[id] = *replaced;
  } else {
    slot_of_.erase(id);
    --live_;
  }
}

void VectorIndex::compact_if_sparse() {
  if (live_ == 0) {
    data_.clear();
    sq_norm_.clear();
    slot_node_.clear();
    live_slot_.clear();
    slot_of_.clear();
    holes_ = 0;
    drop_graph();
    return;
  }
  if (holes_ <= kExactSearchLimit || holes_ <= live_) return;
  std::size_t out = 0;
  for (std::size_t slot = 0; slot < slot_node_.size(); ++slot) {
    if (!live_slot_[slot]) continue;
    if (out != slot) {
      std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(slot * dimensions_), dimensions_,
                  data_.begin() + static_cast<std::ptrdiff_t>(out * dimensions_));
      sq_norm_[out] = sq_norm_[slot];
      slot_node_[out] = slot_node_[slot];
      slot_of_[slot_node_[out]] = out;
    }
    ++out;
  }
  data_.resize(out * dimensions_);
  sq_norm_.resize(out);
  slot_node_.resize(out);
  live_slot_.assign(out, 1);
  holes_ = 0;
  // The graph's labels were the old slot numbers.
  drop_graph();
  try {
    update_graph(0);
  } catch (const std::exception&) {
    // Searches answer exactly; a later add builds the graph again.
    drop_graph();
  }
}

std::expected<void, VectorError> VectorIndex::add(NodeId id, std::span<const float> vector) {
  if (vector.size() != dimensions_) {
    return std::unexpected(VectorError::dimension_mismatch(dimensions_, vector.size()));
  }
  std::optional<std::size_t> replaced;
  try {
    replaced = store(id, vector);
  } catch (const std::exception& e) {
    return std::unexpected(VectorError::index_failure(e.what()));
  }
  try {
    forget_in_graph(replaced);
    update_graph(kGraphBatch);
  } catch (const std::exception& e) {
    // The graph may be half changed: drop it, and the vector with it.
    drop_graph();
    unstore(id, replaced);
    return std::unexpected(VectorError::index_failure(std::string("approximate index: ") + e.what()));
  }
  compact_if_sparse();
  return {};
}

std::size_t VectorIndex::add_all(std::span<const Item> items) {
  std::size_t skipped = 0;
  try {
    reserve_for(data_, items.size() * dimensions_);
    for (const auto& [id, vector] : items) {
      if (vector.size() != dimensions_) {
        ++skipped;
        continue;
      }
      forget_in_graph(store(id, vector));
    }
    update_graph(0);
  } catch (const std::exception&) {
    // What was stored stays; without a graph every search is exact until a
    // later add builds it again.
    drop_graph();
  }
  compact_if_sparse();
  return skipped;
}

void VectorIndex::forget_in_graph(std::optional<std::size_t> slot) {
  if (slot && ann_ && ann_->graph.label_lookup_.contains(*slot)) ann_->graph.markDelete(*slot);
}

bool VectorIndex::remove(NodeId id) {
  auto it = slot_of_.find(id);
  if (it == slot_of_.end()) return false;
  const std::size_t slot = it->second;
  live_slot_[slot] = 0;
  slot_of_.erase(it);
  --live_;
  ++holes_;
  try {
    forget_in_graph(slot);
  } catch (const std::exception&) {
    drop_graph();
  }
  compact_if_sparse();
  return true;
}

float VectorIndex::distance_to(std::span<const float> query, float query_sq_norm, std::size_t slot) const {
  if (metric_ != DistanceMetric::Cosine) return metric_distance(metric_, query, row(slot));
  if (dimensions_ == 0) return 1.0f;
  const float* r = data_.data() + slot * dimensions_;
  float dot = 0.0f;
  for (std::size_t i = 0; i < dimensions_; ++i) dot += query[i] * r[i];
  return cosine_from_sums(dot, query_sq_norm, sq_norm_[slot]);
}

std::vector<Neighbor> VectorIndex::brute_force_search(std::span<const float> query, std::size_t k) const {
  // Slots ascend in insertion order, so (distance, slot) orders like a stable
  // sort by distance; ranks_before puts NaN last, so this is a total order.
  std::vector<Scored> scored;
  scored.reserve(live_);
  const std::size_t slots = slot_node_.size();
  std::size_t slot = 0;
  if (metric_ == DistanceMetric::Cosine && query.size() == dimensions_ && dimensions_ > 0) {
    // Four dot products at a time: each still sums in element order (so the
    // distances are exactly cosine_distance's), but the four run side by side.
    const float qn = squared_norm(query);
    const std::size_t d = dimensions_;
    for (; slot + 4 <= slots; slot += 4) {
      const float* r0 = data_.data() + slot * d;
      float dots[4];
      dot4(query.data(), {r0, r0 + d, r0 + 2 * d, r0 + 3 * d}, d, dots);
      for (std::size_t j = 0; j < 4; ++j) {
        if (live_slot_[slot + j]) scored.push_back({cosine_from_sums(dots[j], qn, sq_norm_[slot + j]), slot + j});
      }
    }
  }
  for (; slot < slots; ++slot) {
    if (live_slot_[slot]) scored.push_back({metric_distance(metric_, query, row(slot)), slot});
  }
  return best_of(scored, k, slot_node_);
}

std::expected<std::vector<Neighbor>, VectorError> VectorIndex::search(std::span<const float> query,
                                                                      std::size_t k) const {
  if (query.size() != dimensions_) {
    return std::unexpected(VectorError::dimension_mismatch(dimensions_, query.size()));
  }
  const std::size_t n = live_;
  if (n == 0 || k == 0) return std::vector<Neighbor>{};
  const std::size_t want = std::min(k, n);
  if (n <= kExactSearchLimit || !ann_) return brute_force_search(query, want);

  // The width is passed to the walk, never stored in the graph, so concurrent
  // searches need no lock of their own.
  const std::size_t width = std::min(n, std::max(2 * want, kAnnMinSearchWidth));
  SearchScratch& scratch = search_scratch();
  auto& found = scratch.found;
  found.clear();
  std::size_t graph_hits = 0;
  try {
    scratch.form.resize(dimensions_);
    to_graph_form(metric_, query, scratch.form.data());
    graph_search(ann_->graph, scratch.form.data(), width, scratch);
    // The answer is the `want` nearest by the exact distance. The graph's
    // distance differs from it only by rounding, so only the graph's nearest
    // few beyond `want` can enter it: those are scored exactly, the rest of
    // the walk's candidates (which only widened it) are not.
    const std::size_t scored = std::min(scratch.top.size(), want + std::max(want, kRescoreMargin));
    for (std::size_t i = 0; i < scored; ++i) {
      const std::size_t slot = ann_->graph.getExternalLabel(scratch.top[i].id);
      // Holes are marked deleted in the graph and never returned; the list is
      // the truth all the same.
      if (slot < live_slot_.size() && live_slot_[slot]) found.push_back({0.0f, slot});
    }
    graph_hits = found.size();
    // Vectors added since the graph took its last batch are not in it yet:
    // they are scored with the candidates.
    for (std::size_t slot = graph_slots_; slot < live_slot_.size(); ++slot) {
      if (live_slot_[slot]) found.push_back({0.0f, slot});
    }
    // The exact distances. The candidates' rows lie scattered over the list:
    // the next four are fetched while four are scored, and for cosine their
    // dot products run side by side (each still summed in element order).
    const float query_sq_norm = squared_norm(query);
    std::size_t i = 0;
    if (metric_ == DistanceMetric::Cosine && dimensions_ > 0) {
      const std::size_t d = dimensions_;
      auto row_of = [&](std::size_t j) { return data_.data() + found[j].slot * d; };
      for (std::size_t j = 0; j < std::min<std::size_t>(4, found.size()); ++j) prefetch_row(row_of(j), d);
      for (; i + 4 <= found.size(); i += 4) {
        for (std::size_t j = i + 4; j < std::min(i + 8, found.size()); ++j) prefetch_row(row_of(j), d);
        float dots[4];
        dot4(query.data(), {row_of(i), row_of(i + 1), row_of(i + 2), row_of(i + 3)}, d, dots);
        for (std::size_t j = 0; j < 4; ++j) {
          found[i + j].distance = cosine_from_sums(dots[j], query_sq_norm, sq_norm_[found[i + j].slot]);
        }
      }
    }
    for (; i < found.size(); ++i) found[i].distance = distance_to(query, query_sq_norm, found[i].slot);
  } catch (const std::exception&) {
    std::fprintf(stderr, "[vector] HNSW search panicked on %zu-vector index; using exact brute-force fallback\n",
                 n);
    return brute_force_search(query, want);
  }
  if (graph_hits == 0) {
    std::fprintf(stderr, "[vector] HNSW returned no neighbours from a %zu-vector index; using exact fallback\n", n);
    return brute_force_search(query, want);
  }
  // Ordered by the exact distance, equal distances in insertion order, as the
  // exact search orders them.
  return best_of(found, want, slot_node_);
}

}  // namespace tavrisk::vector

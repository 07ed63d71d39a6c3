// Adjacency storage of the graph store: one flat, sorted array of entries per
// node and direction.
//
// Ownership: the GraphStore owns every list; readers get spans into them that
// stay valid until the next write. Locking: none of its own; the store's owner
// holds the store's read-write lock (writes exclusive, reads shared).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>

#include "base/prefetch.h"
#include "graph/model/types.h"

namespace tavrisk::graph {

// Edge type codes: the position of the name among the interned names.
inline constexpr std::uint16_t kNoEdgeType = 0xFFFF;
// Codes 0..65534 are usable; 0xFFFF marks a slot that holds no edge.
inline constexpr std::size_t kMaxEdgeTypes = 65535;
// Edge ids share a word with the type code inside an adjacency entry. Ids are
// handed out densely (freed ones first), so reaching this bound would take
// petabytes of live edges; the store still refuses to pass it.
inline constexpr std::uint64_t kMaxEdgeId = (std::uint64_t{1} << 48) - 1;

// One adjacency entry: the neighbour (the target in an outgoing list, the source
// in an incoming one), the edge and the edge's type code. The code rides along
// so that walks filtered by type never leave the list.
class AdjEntry {
 public:
  AdjEntry() = default;
  AdjEntry(NodeId neighbor, EdgeId edge, std::uint16_t type_code)
      : neighbor_(neighbor.value), packed_(edge.value | (std::uint64_t{type_code} << 48)) {}

  NodeId neighbor() const { return NodeId(neighbor_); }
  EdgeId edge() const { return EdgeId(packed_ & kMaxEdgeId); }
  std::uint16_t type_code() const { return static_cast<std::uint16_t>(packed_ >> 48); }

 private:
  std::uint64_t neighbor_ = 0;
  std::uint64_t packed_ = 0;
};
static_assert(sizeof(AdjEntry) == 16 && std::is_trivially_copyable_v<AdjEntry>);

// A list sorted ascending by neighbour id. Entries for the same neighbour
// (parallel edges) keep insertion's order: a new one goes immediately before
// the last existing one. Two words per list; the capacity follows from the
// size (a 1.5x/2x ladder), so lists of typical degree waste little.
class AdjacencyList {
 public:
  AdjacencyList() = default;
  ~AdjacencyList() { std::free(data_); }
  AdjacencyList(AdjacencyList&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  AdjacencyList& operator=(AdjacencyList&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  AdjacencyList(const AdjacencyList&) = delete;
  AdjacencyList& operator=(const AdjacencyList&) = delete;

  std::span<const AdjEntry> entries() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const AdjEntry* begin() const { return data_; }
  const AdjEntry* end() const { return data_ + size_; }
  const AdjEntry& operator[](std::size_t i) const { return data_[i]; }

  // Starts loading the entries; a write that touches two lists overlaps their
  // cache misses this way. An empty list's hints point nowhere, harmlessly.
  void prefetch() const {
    const auto base = reinterpret_cast<std::uintptr_t>(data_);
    prefetch_read(reinterpret_cast<const void*>(base));
    prefetch_read(reinterpret_cast<const void*>(base + size_ / 2 * sizeof(AdjEntry)));
    // Where an entry for a neighbour larger than all goes: lists are often
    // filled in neighbour order.
    prefetch_read(reinterpret_cast<const void*>(base + (size_ == 0 ? 0 : size_ - 1) * sizeof(AdjEntry)));
  }

  // Where a new entry for `neighbor` goes: before the last entry for it when
  // there is one, else before the first larger neighbour, else at the end.
  static std::size_t insert_position(std::span<const AdjEntry> list, NodeId neighbor) {
    std::size_t size = list.size();
    if (size == 0) return 0;
    // Lists are often filled in neighbour order: the end answers without a
    // search through entries that are not in the cache.
    const NodeId last = list[size - 1].neighbor();
    if (last < neighbor) return size;
    if (last == neighbor) return size - 1;
    std::size_t base = 0;
    while (size > 1) {
      const std::size_t half = size / 2;
      if (list[base + half].neighbor() <= neighbor) base += half;
      size -= half;
    }
    const NodeId at = list[base].neighbor();
    if (at == neighbor) return base;
    return at < neighbor ? base + 1 : base;
  }

  // First index whose neighbour is not less than `neighbor`.
  static std::size_t lower_bound(std::span<const AdjEntry> list, NodeId neighbor) {
    std::size_t lo = 0, hi = list.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (list[mid].neighbor() < neighbor) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  void insert(AdjEntry entry) {
    const std::size_t pos = insert_position(entries(), entry.neighbor());
    if (capacity_for(size_) == size_) grow();
    std::memmove(data_ + pos + 1, data_ + pos, (size_ - pos) * sizeof(AdjEntry));
    data_[pos] = entry;
    ++size_;
  }

  // Removes the entry of `edge` among the entries for `neighbor`; false when absent.
  bool erase(NodeId neighbor, EdgeId edge) { return erase_at(neighbor, edge) != kAbsent; }

  static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
  // As erase, returning the position the entry held (kAbsent when absent),
  // so that insert_at can put it back where it was.
  std::size_t erase_at(NodeId neighbor, EdgeId edge) {
    for (std::size_t i = lower_bound(entries(), neighbor); i < size_ && data_[i].neighbor() == neighbor; ++i) {
      if (data_[i].edge() == edge) {
        std::memmove(data_ + i, data_ + i + 1, (size_ - i - 1) * sizeof(AdjEntry));
        --size_;
        return i;
      }
    }
    return kAbsent;
  }

  // Puts the entry at `pos` (at most size()); only for restoring an entry
  // erase_at took out, which keeps the list sorted and parallel edges in
  // their order.
  void insert_at(std::size_t pos, AdjEntry entry) {
    if (capacity_for(size_) == size_) grow();
    std::memmove(data_ + pos + 1, data_ + pos, (size_ - pos) * sizeof(AdjEntry));
    data_[pos] = entry;
    ++size_;
  }

  // Allocated room for a list of n entries: 0, 1, 2, 3, 4, 6, 8, then four
  // steps per doubling (10, 12, 14, 16, 20, 24, 28, 32, ...), so a list wastes
  // at most a quarter of its size.
  static std::size_t capacity_for(std::size_t n) {
    if (n <= 4) return n;
    if (n <= 8) return n <= 6 ? 6 : 8;
    const std::size_t b = std::size_t{1} << (63 - __builtin_clzll(n - 1));  // largest power of two < n
    const std::size_t q = b / 4;
    return b + (n - b + q - 1) / q * q;
  }

 private:
  void grow() {
    // Capacity is a function of the size, so after removals the block may be
    // larger than capacity_for(size_); a new block of the right size is taken
    // either way. A fresh block and a copy, rather than realloc: lists grow
    // in small steps, and the allocator's per-size caches serve a malloc and
    // a free much faster than realloc moves a small block.
    void* p = std::malloc(capacity_for(size_ + 1) * sizeof(AdjEntry));
    if (p == nullptr) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(p, data_, size_ * sizeof(AdjEntry));
    std::free(data_);
    data_ = static_cast<AdjEntry*>(p);
  }

  AdjEntry* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tavrisk::graph

// NodeTable: the store's node records by id, in segments of fixed size.
//
// A table that doubles moved every record at each step and touched twice
// the memory the records need: on a bulk load, the kernel's first-touch
// faults on the copies were half of all the load's faults. Segments stay
// where they are; growing the table adds segments, shrinking it (a rolled
// back statement) empties the records past the new end and frees the
// segments past it. A record's address holds while the table only grows.
// Ownership and locking: owned by the GraphStore, under its lock.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/prefault.h"
#include "graph/model/node.h"

namespace tavrisk::graph {

class NodeTable {
 public:
  using Slot = std::optional<Node>;
  static constexpr std::size_t kShift = 10;
  static constexpr std::size_t kSegment = std::size_t{1} << kShift;

  NodeTable() = default;
  // A table moved from is empty.
  NodeTable(NodeTable&& other) noexcept
      : segments_(std::move(other.segments_)), size_(std::exchange(other.size_, 0)) {}
  NodeTable& operator=(NodeTable&& other) noexcept {
    if (this != &other) {
      segments_ = std::move(other.segments_);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }

  std::size_t size() const noexcept { return size_; }
  Slot& operator[](std::size_t i) noexcept { return segments_[i >> kShift][i & (kSegment - 1)]; }
  const Slot& operator[](std::size_t i) const noexcept { return segments_[i >> kShift][i & (kSegment - 1)]; }

  // New slots are empty.
  void resize(std::size_t n) {
    if (n > size_) {
      const std::size_t needed = (n + kSegment - 1) >> kShift;
      segments_.reserve(needed);
      while (segments_.size() < needed) segments_.push_back(make_segment());
    } else {
      for (std::size_t i = n; i < size_; ++i) (*this)[i].reset();
      segments_.resize((n + kSegment - 1) >> kShift);
    }
    size_ = n;
  }
  void clear() noexcept {
    segments_.clear();
    size_ = 0;
  }

  template <class F>
  void for_each(F&& f) const {
    for (std::size_t i = 0; i < size_; ++i) f((*this)[i]);
  }

 private:
  struct SegmentDelete {
    void operator()(Slot* slots) const noexcept {
      std::destroy_n(slots, kSegment);
      ::operator delete(slots);
    }
  };
  using Segment = std::unique_ptr<Slot[], SegmentDelete>;

  // Every slot of a new segment is written at once (made empty), so its
  // pages are asked for in one call.
  static_assert(alignof(Slot) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  static Segment make_segment() {
    void* raw = ::operator new(sizeof(Slot) * kSegment);
    prefault_for_write(raw, sizeof(Slot) * kSegment);
    Slot* slots = static_cast<Slot*>(raw);
    std::uninitialized_value_construct_n(slots, kSegment);
    return Segment(slots);
  }

  std::vector<Segment> segments_;
  std::size_t size_ = 0;
};

}  // namespace tavrisk::graph

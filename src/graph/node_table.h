// NodeTable: the store's node records by id, in segments of fixed size.
//
// A table that doubles moved every record at each step and touched twice
// the memory the records need: on a bulk load, the kernel's first-touch
// faults on the copies were half of all the load's faults. Segments stay
// where they are; growing the table adds segments, shrinking it (a rolled
// back statement) empties the records past the new end and frees the
// segments past it. A record's address holds while the table only grows.
//
// A segment is made when a record in it is first written (slot_for_write),
// and one whose records are all empty again (its nodes deleted) may be given
// back (release_segment); until then it reads as empty records. Plain writes
// (operator[] on a table that is not const) are for records that hold a
// node, whose segment is there.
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
  // A record whose segment is there (one that holds a node, or any record
  // of a table that released no segment).
  Slot& operator[](std::size_t i) noexcept { return segments_[i >> kShift][i & (kSegment - 1)]; }
  const Slot& operator[](std::size_t i) const noexcept {
    const Slot* segment = segments_[i >> kShift].get();
    return segment != nullptr ? segment[i & (kSegment - 1)] : kEmpty;
  }
  // The record, its segment made again first when it was given back.
  Slot& slot_for_write(std::size_t i) {
    Segment& segment = segments_[i >> kShift];
    if (segment == nullptr) segment = make_segment();
    return segment[i & (kSegment - 1)];
  }

  // New slots are empty; their segments are made when first written.
  void resize(std::size_t n) {
    if (n > size_) {
      segments_.resize((n + kSegment - 1) >> kShift);
    } else {
      for (std::size_t i = n; i < size_; ++i) {
        if (segments_[i >> kShift] != nullptr) (*this)[i].reset();
      }
      segments_.resize((n + kSegment - 1) >> kShift);
    }
    size_ = n;
  }
  void clear() noexcept {
    segments_.clear();
    size_ = 0;
  }
  // Segments hold kSegment records: segment s holds [s * kSegment, (s + 1) * kSegment).
  std::size_t segment_count() const noexcept { return segments_.size(); }
  // Gives back segment s, every record of which is empty.
  void release_segment(std::size_t s) noexcept { segments_[s].reset(); }
  // The segments not given back.
  std::size_t segments_held() const noexcept {
    std::size_t held = 0;
    for (const Segment& segment : segments_) held += segment != nullptr ? 1 : 0;
    return held;
  }
  // Gives back the room past the segments of a table that shrank.
  void shrink_to_fit() {
    if (segments_.capacity() > 2 * segments_.size()) segments_.shrink_to_fit();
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

  static inline const Slot kEmpty{};

  std::vector<Segment> segments_;  // null where given back
  std::size_t size_ = 0;
};

}  // namespace tavrisk::graph

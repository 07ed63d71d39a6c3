// LabelMembers: the node ids carrying one label, kept in ascending order.
//
// Ids are split by their high bits into chunks of 65,536; a chunk holds a
// sorted array of the low 16 bits while it has at most 4,096 members and an
// 8 KiB bitmap above that, so a member costs at most two bytes and a scan
// reads ids in ascending order without copying or sorting them.
//
// Snapshots: snapshot() shares the chunks, it does not copy them. A write to
// a chunk that a snapshot still holds copies that one chunk first, so a scan
// that took a snapshot keeps seeing the members as they were when it started
// even when the statement it runs in adds or removes members of the label.
//
// Ownership and locking: the GraphStore owns one per label and changes it
// only under its exclusive lock. Reads, snapshot() included, run under the
// shared lock. A snapshot is released before its holder gives up the lock
// (plans live inside one statement), so a writer that finds a chunk unshared
// really is its only user. Live iterators are valid until the next write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <vector>

#include "graph/model/types.h"

namespace tavrisk::graph {

class LabelMembers {
 public:
  // One chunk: the ids (key << 16) | low for each member low.
  struct Chunk {
    std::vector<std::uint16_t> array;  // sorted; used while `bits` is empty
    std::vector<std::uint64_t> bits;   // 1,024 words once the chunk is dense
    std::uint32_t count = 0;
    bool dense() const { return !bits.empty(); }
  };
  using ChunkPtr = std::shared_ptr<const Chunk>;

  // Ascending over a table of chunks (the live one or a snapshot's).
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = NodeId;
    using difference_type = std::ptrdiff_t;
    using pointer = const NodeId*;
    using reference = NodeId;

    iterator() = default;
    NodeId operator*() const {
      const Chunk& c = *chunks_[chunk_];
      const std::uint64_t low = c.dense() ? pos_ : c.array[pos_];
      return NodeId((static_cast<std::uint64_t>(chunk_) << 16) | low);
    }
    iterator& operator++();
    // Writes up to `n` members from here on into `out` and moves past
    // them; how many were written (fewer only at the end). A dense chunk is
    // read a word of its bitmap at a time.
    std::size_t fill(NodeId* out, std::size_t n);
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.chunk_ == b.chunk_ && a.pos_ == b.pos_;
    }

   private:
    friend class LabelMembers;
    iterator(std::span<const ChunkPtr> chunks, std::size_t chunk);
    // Moves to the first member of the first non-empty chunk from `chunk_` on.
    void settle();

    std::span<const ChunkPtr> chunks_;
    std::size_t chunk_ = 0;
    std::uint32_t pos_ = 0;  // array index, or the bit of a dense chunk
  };

  // The members at the moment it was taken; see the file comment.
  class Snapshot {
   public:
    Snapshot() = default;
    iterator begin() const { return iterator(chunks_, 0); }
    iterator end() const { return iterator(chunks_, chunks_.size()); }
    std::uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool contains(NodeId id) const { return LabelMembers::contains_in(chunks_, id); }

   private:
    friend class LabelMembers;
    std::vector<ChunkPtr> chunks_;
    std::uint64_t size_ = 0;
  };

  // Whether the id was new.
  bool insert(NodeId id);
  // Whether the id was a member.
  bool erase(NodeId id);
  bool contains(NodeId id) const { return contains_in(chunks_, id); }
  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Every member lies within [low(), high()] (meaningless while empty). The
  // bounds widen with each insertion and do not narrow with an erasure, so
  // they may be wider than the members: a walk over a list sorted by id can
  // skip what lies outside them.
  NodeId low() const { return NodeId(low_); }
  NodeId high() const { return NodeId(high_); }

  iterator begin() const { return iterator(chunks_, 0); }
  iterator end() const { return iterator(chunks_, chunks_.size()); }
  Snapshot snapshot() const;

  friend bool operator==(const LabelMembers& a, const LabelMembers& b);

 private:
  static constexpr std::uint32_t kArrayMax = 4096;  // above this a chunk turns into a bitmap
  static constexpr std::uint32_t kBitmapMin = 1024;  // below this a bitmap turns back
  static constexpr std::size_t kWords = 1024;

  static bool contains_in(std::span<const ChunkPtr> chunks, NodeId id);
  // The chunk for the key, created when absent and copied when a snapshot shares it.
  Chunk& writable(std::size_t key);

  std::vector<ChunkPtr> chunks_;  // by key; nullptr for a key without members
  std::uint64_t size_ = 0;
  std::uint64_t low_ = 0;
  std::uint64_t high_ = 0;
};

}  // namespace tavrisk::graph

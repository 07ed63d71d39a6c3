/*
 * Stores a set of node ids as a table of chunks indexed by the id's high bits, and walks it in
 * ascending order. Insert and erase test membership first, then get a chunk they may change from
 * writable(), which copies it if a snapshot shares it, and switch the chunk between array and
 * bitmap as its count moves. Iterators rely on settle() to rest either on a member or at the end
 * of the table.
 */
#include "graph/model/label_members.h"

#include <algorithm>
#include <new>

namespace tavrisk::graph {

namespace {

// Id 65,541 splits into key 1 and low part 5.
std::size_t key_of(NodeId id) { return static_cast<std::size_t>(id.value >> 16); }
std::uint16_t low_of(NodeId id) { return static_cast<std::uint16_t>(id.value & 0xFFFF); }

// The first set bit at or after `from` in the chunk's bitmap; 65,536 when none.
std::uint32_t next_bit(const std::vector<std::uint64_t>& bits, std::uint32_t from) {
  // Stepping past bit 65,535 asks for 65,536, whose word would lie beyond the bitmap.
  if (from >= 65536) return 65536;
  std::size_t w = from >> 6;
  // Masks off the bits below `from`: for 70 this is word 1 with its lowest six bits cleared.
  std::uint64_t word = bits[w] & (~std::uint64_t{0} << (from & 63));
  while (word == 0) {
    if (++w == bits.size()) return 65536;
    word = bits[w];
  }
  return static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(word)));
}

}  // namespace

LabelMembers::iterator::iterator(std::span<const ChunkPtr> chunks, std::size_t chunk) : chunks_(chunks), chunk_(chunk) {
  settle();
}

void LabelMembers::iterator::settle() {
  while (chunk_ < chunks_.size()) {
    const Chunk* c = chunks_[chunk_].get();
    // A chunk can be present with no members when an insertion ran out of memory after writable()
    // had created it.
    if (c != nullptr && c->count > 0) {
      pos_ = c->dense() ? next_bit(c->bits, 0) : 0;
      return;
    }
    ++chunk_;
  }
  // Equality compares pos_ too, so an exhausted iterator needs the same 0 that end() has.
  pos_ = 0;
}

LabelMembers::iterator& LabelMembers::iterator::operator++() {
  const Chunk& c = *chunks_[chunk_];
  if (c.dense()) {
    pos_ = next_bit(c.bits, pos_ + 1);
    if (pos_ < 65536) return *this;
  } else if (++pos_ < c.array.size()) {
    return *this;
  }
  ++chunk_;
  settle();
  return *this;
}

std::size_t LabelMembers::iterator::fill(NodeId* out, std::size_t n) {
  std::size_t k = 0;
  while (k < n && chunk_ < chunks_.size()) {
    const Chunk& c = *chunks_[chunk_];
    const std::uint64_t high = static_cast<std::uint64_t>(chunk_) << 16;
    if (c.dense()) {
      // pos_ is a member: emit from it, stopping at the member after the
      // last one written.
      std::size_t w = pos_ >> 6;
      std::uint64_t word = c.bits[w] & (~std::uint64_t{0} << (pos_ & 63));
      for (;;) {
        while (word == 0) {
          if (++w == c.bits.size()) break;
          word = c.bits[w];
        }
        if (word == 0) break;
        const auto bit = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(word)));
        // Tested only once a further member is found, so pos_ rests on a real member; a chunk that
        // ends just as `out` fills moves on to the next chunk instead.
        if (k == n) {
          pos_ = bit;
          return k;
        }
        out[k++] = NodeId(high | bit);
        // Clears the lowest set bit, the one just written.
        word &= word - 1;
      }
    } else {
      const std::size_t take = std::min<std::size_t>(n - k, c.array.size() - pos_);
      for (std::size_t i = 0; i < take; ++i) out[k + i] = NodeId(high | c.array[pos_ + i]);
      k += take;
      pos_ += static_cast<std::uint32_t>(take);
      if (pos_ < c.array.size()) return k;
    }
    ++chunk_;
    settle();
  }
  return k;
}

bool LabelMembers::contains_in(std::span<const ChunkPtr> chunks, NodeId id) {
  const std::size_t key = key_of(id);
  if (key >= chunks.size() || chunks[key] == nullptr) return false;
  const Chunk& c = *chunks[key];
  const std::uint16_t low = low_of(id);
  if (c.dense()) return ((c.bits[low >> 6] >> (low & 63)) & 1) != 0;
  return std::binary_search(c.array.begin(), c.array.end(), low);
}

LabelMembers::Chunk& LabelMembers::writable(std::size_t key) {
  // Keys skipped by the growth stay nullptr, so the table's length follows the highest key, not
  // the number of members.
  if (key >= chunks_.size()) chunks_.resize(key + 1);
  ChunkPtr& slot = chunks_[key];
  if (slot == nullptr) {
    slot = std::make_shared<Chunk>();
  } else if (slot.use_count() > 1) {
    slot = std::make_shared<Chunk>(*slot);  // a snapshot keeps the old one
  }
  // Every chunk is created non-const above and is shared only through
  // snapshots, which never write; this object is now its sole owner.
  return const_cast<Chunk&>(*slot);
}

bool LabelMembers::insert(NodeId id) {
  // Testing first also spares a shared chunk from being copied for a duplicate.
  if (contains(id)) return false;
  Chunk& c = writable(key_of(id));
  const std::uint16_t low = low_of(id);
  if (c.dense()) {
    c.bits[low >> 6] |= std::uint64_t{1} << (low & 63);
  } else if (c.count < kArrayMax) {
    // Ids mostly arrive ascending: appending is the common case.
    if (c.array.empty() || c.array.back() < low) {
      c.array.push_back(low);
    } else {
      c.array.insert(std::lower_bound(c.array.begin(), c.array.end(), low), low);
    }
  } else {
    // The 4,097th member turns the array into a bitmap.
    c.bits.assign(kWords, 0);
    for (std::uint16_t v : c.array) c.bits[v >> 6] |= std::uint64_t{1} << (v & 63);
    c.bits[low >> 6] |= std::uint64_t{1} << (low & 63);
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<std::uint16_t>().swap(c.array);
  }
  ++c.count;
  // The first member after the set was empty replaces bounds left over from erased ones.
  if (size_++ == 0) {
    low_ = high_ = id.value;
  } else {
    low_ = std::min(low_, id.value);
    high_ = std::max(high_, id.value);
  }
  return true;
}

bool LabelMembers::erase(NodeId id) {
  if (!contains(id)) return false;
  const std::size_t key = key_of(id);
  Chunk& c = writable(key);
  const std::uint16_t low = low_of(id);
  --c.count;
  --size_;
  if (c.count == 0) {
    chunks_[key].reset();
    while (!chunks_.empty() && chunks_.back() == nullptr) chunks_.pop_back();
    return true;
  }
  if (c.dense()) {
    c.bits[low >> 6] &= ~(std::uint64_t{1} << (low & 63));
    // Turning back only at 1,023 members, far below the 4,096 limit, keeps a chunk near that limit
    // from converting back and forth.
    if (c.count < kBitmapMin) {
      // The smaller form is taken only when it can be made: an erasure
      // never fails for want of memory (a failed write takes back its
      // inserts this way).
      std::vector<std::uint16_t> array;
      try {
        array.reserve(c.count);
      } catch (const std::bad_alloc&) {
        // The bit is already cleared and the count lowered, so the chunk stays valid as a bitmap.
        return true;
      }
      for (std::uint32_t b = next_bit(c.bits, 0); b < 65536; b = next_bit(c.bits, b + 1)) {
        array.push_back(static_cast<std::uint16_t>(b));
      }
      c.array = std::move(array);
      std::vector<std::uint64_t>().swap(c.bits);
    }
  } else {
    c.array.erase(std::lower_bound(c.array.begin(), c.array.end(), low));
  }
  return true;
}

LabelMembers::Snapshot LabelMembers::snapshot() const {
  Snapshot s;
  // Copying the pointers raises each chunk's use count, which is what makes writable() copy before
  // a change.
  s.chunks_ = chunks_;
  s.size_ = size_;
  return s;
}

bool operator==(const LabelMembers& a, const LabelMembers& b) {
  // Compares ids rather than chunks, since 2,000 members may be an array in one set and a bitmap
  // in the other.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace tavrisk::graph

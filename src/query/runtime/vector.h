// Column vectors of a DataChunk: a fixed room of kChunkCapacity rows, each
// vector with a null mask.
//
//  - NodeIdVector, EdgeIdVector: node and relationship variables as plain ids.
//  - Int64Vector, DoubleVector, BoolVector: values whose kind the plan knows.
//  - ValueVector<V>: values whose kind is known only at run time. The value
//    type is a parameter because the executor's value model sits above this
//    library; the executor names its own instance.
//
// Ownership: a vector owns its room, sized once at construction, so a chunk
// reused from pull to pull never allocates for its fixed-width vectors.
// No lock: a chunk belongs to one pull on one thread.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/assert.h"
#include "graph/model/property_column.h"
#include "graph/model/types.h"

namespace tavrisk::runtime {

// Rows per chunk.
inline constexpr std::size_t kChunkCapacity = 2048;

// Bit i set: row i holds a value; clear: the row is null. Room for the
// rows of reserve(), which a chunk grows as it fills.
class ValidityMask {
 public:
  bool valid(std::size_t row) const {
    TAVRISK_ASSERT((row >> 6) < words_.size());
    return ((words_[row >> 6] >> (row & 63)) & 1) != 0;
  }
  void set_valid(std::size_t row) {
    TAVRISK_ASSERT((row >> 6) < words_.size());
    words_[row >> 6] |= std::uint64_t{1} << (row & 63);
  }
  void set_null(std::size_t row) {
    TAVRISK_ASSERT((row >> 6) < words_.size());
    words_[row >> 6] &= ~(std::uint64_t{1} << (row & 63));
  }
  void set(std::size_t row, bool is_valid) { is_valid ? set_valid(row) : set_null(row); }
  // Room for rows [0, n); rows added are null.
  void reserve(std::size_t n) {
    const std::size_t words = (n + 63) / 64;
    if (words > words_.size()) words_.resize(words, 0);
  }
  // Rows [0, n) valid, the rest null.
  void set_first_valid(std::size_t n) {
    reserve(n);
    std::fill(words_.begin(), words_.end(), 0);
    for (std::size_t w = 0; w < n / 64; ++w) words_[w] = ~std::uint64_t{0};
    if (n % 64 != 0) words_[n / 64] = (std::uint64_t{1} << (n % 64)) - 1;
  }
  void set_all_null() { std::fill(words_.begin(), words_.end(), 0); }
  // Copies the mask of a store read (as many rows as there is room for).
  void assign(std::span<const std::uint64_t> words) {
    std::fill(words_.begin(), words_.end(), 0);
    for (std::size_t w = 0; w < words.size() && w < words_.size(); ++w) words_[w] = words[w];
  }
  std::size_t count_valid(std::size_t rows) const {
    TAVRISK_ASSERT((rows + 63) / 64 <= words_.size());
    std::size_t n = 0;
    for (std::size_t w = 0; w < rows / 64; ++w) n += static_cast<std::size_t>(std::popcount(words_[w]));
    if (rows % 64 != 0) n += static_cast<std::size_t>(std::popcount(words_[rows / 64] & ((std::uint64_t{1} << (rows % 64)) - 1)));
    return n;
  }

 private:
  std::vector<std::uint64_t> words_;
};

// A vector of T with a null mask. Rows past the chunk's size are undefined.
// Room grows with reserve() up to kChunkCapacity and is kept from pull to
// pull, so a chunk of a narrow plan allocates once and a chunk of a very wide
// one holds no more rows than it is given.
template <class T>
class FlatVector {
 public:
  using value_type = T;
  FlatVector() = default;

  // Room for rows [0, n), n at most kChunkCapacity.
  void reserve(std::size_t n) {
    if (n <= values_.size()) return;
    values_.resize(n);
    validity_.reserve(n);
  }
  std::size_t capacity() const { return values_.size(); }

  T& operator[](std::size_t row) {
    TAVRISK_ASSERT(row < values_.size());
    return values_[row];
  }
  const T& operator[](std::size_t row) const {
    TAVRISK_ASSERT(row < values_.size());
    return values_[row];
  }
  T* data() { return values_.data(); }
  const T* data() const { return values_.data(); }
  std::span<const T> first(std::size_t n) const {
    TAVRISK_ASSERT(n <= values_.size());
    return std::span<const T>(values_.data(), n);
  }
  ValidityMask& validity() { return validity_; }
  const ValidityMask& validity() const { return validity_; }
  bool valid(std::size_t row) const { return validity_.valid(row); }
  // Writes a value and marks the row valid.
  void set(std::size_t row, T v) {
    TAVRISK_ASSERT(row < values_.size());
    values_[row] = std::move(v);
    validity_.set_valid(row);
  }
  void set_null(std::size_t row) { validity_.set_null(row); }

 private:
  std::vector<T> values_;
  ValidityMask validity_;
};

using NodeIdVector = FlatVector<graph::NodeId>;
using EdgeIdVector = FlatVector<graph::EdgeId>;
using Int64Vector = FlatVector<std::int64_t>;
using DoubleVector = FlatVector<double>;
using BoolVector = FlatVector<std::uint8_t>;
template <class V>
using ValueVector = FlatVector<V>;

// Fills a typed vector from a store read of the same rows (at most
// kChunkCapacity of them); false, leaving the vector unchanged, when the
// read's kind is not the vector's (the caller then keeps a ValueVector).
// A read whose rows are all null fits every typed vector.
bool load(const graph::PropertyColumn& read, Int64Vector& out);
bool load(const graph::PropertyColumn& read, DoubleVector& out);
bool load(const graph::PropertyColumn& read, BoolVector& out);

}  // namespace tavrisk::runtime

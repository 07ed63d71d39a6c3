// DataChunk: up to kChunkCapacity rows handed between operators as columns,
// with a selection vector naming the rows still alive.
//
// Each column is one vector of vector.h, chosen by the plan: ids for node
// and relationship variables, typed vectors for integers, floats and
// booleans, value vectors where the kind is known only at run time.
//
// Filters narrow the selection instead of copying rows. A chunk may also be
// factorised: its inner columns hold a second level of rows in runs, run r
// belonging to outer row r (for example the far-end ids of one source node,
// read straight from its adjacency, without repeating the source's columns
// per far end). A flat chunk has no inner columns.
//
// Ownership: a chunk owns its vectors; an operator keeps one and refills it
// on every pull. No lock: one pull on one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "base/assert.h"
#include "query/runtime/vector.h"

namespace tavrisk::runtime {

enum class ColumnType : std::uint8_t { NodeId, EdgeId, Int64, Double, Bool, Value };

// The chunk rows in play, in order. Inactive, it selects every row below the
// chunk's size without keeping a list.
class SelectionVector {
 public:
  bool active() const { return active_; }
  std::size_t count(std::size_t chunk_size) const { return active_ ? count_ : chunk_size; }
  std::size_t row(std::size_t i) const {
    TAVRISK_ASSERT(!active_ || i < count_);
    return active_ ? rows_[i] : i;
  }
  void select_all() {
    active_ = false;
    count_ = 0;
  }
  // Selects exactly these rows (ascending, each below the chunk's size).
  void assign(std::span<const std::uint16_t> rows) {
    TAVRISK_ASSERT(rows.size() <= kChunkCapacity);
    active_ = true;
    count_ = rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i) rows_[i] = rows[i];
  }
  // Keeps the selected rows for which keep(row) is true, in their order.
  template <class Keep>
  void refine(std::size_t chunk_size, Keep&& keep) {
    const std::size_t n = count(chunk_size);
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = row(i);
      rows_[out] = static_cast<std::uint16_t>(r);
      out += keep(r) ? 1 : 0;
    }
    active_ = true;
    count_ = out;
  }

 private:
  std::array<std::uint16_t, kChunkCapacity> rows_{};
  std::size_t count_ = 0;
  bool active_ = false;
};

template <class V>
class DataChunk {
 public:
  using Column = std::variant<NodeIdVector, EdgeIdVector, Int64Vector, DoubleVector, BoolVector, ValueVector<V>>;
  // Marks the outer row of an inner row in a flat chunk's iteration.
  static constexpr std::size_t kNoInner = static_cast<std::size_t>(-1);

  // One column per entry of `types`, all outer; `inner` lists the columns
  // that hold the second level of a factorised chunk (none when flat).
  explicit DataChunk(std::span<const ColumnType> types, std::span<const std::size_t> inner = {})
      : types_(types.begin(), types.end()), inner_(types.size(), false) {
    columns_.reserve(types.size());
    for (ColumnType t : types) columns_.push_back(make(t));
    for (std::size_t c : inner) inner_.at(c) = true;
    factorised_ = !inner.empty();
    if (factorised_) offsets_.reserve(kChunkCapacity + 1);
  }

  std::size_t column_count() const { return columns_.size(); }
  ColumnType type(std::size_t column) const {
    TAVRISK_ASSERT(column < types_.size());
    return types_[column];
  }
  bool is_inner(std::size_t column) const {
    TAVRISK_ASSERT(column < inner_.size());
    return inner_[column];
  }
  bool factorised() const { return factorised_; }

  // The column as its vector type. Only a planning fault can ask for a
  // column that is not there or not of that type: an assertion in checked
  // builds, std::bad_variant_access (an error at the client boundary, not a
  // crash) otherwise.
  template <class Vec>
  Vec& column(std::size_t c) {
    TAVRISK_ASSERT(c < columns_.size() && std::holds_alternative<Vec>(columns_[c]));
    return std::get<Vec>(columns_.at(c));
  }
  template <class Vec>
  const Vec& column(std::size_t c) const {
    TAVRISK_ASSERT(c < columns_.size() && std::holds_alternative<Vec>(columns_[c]));
    return std::get<Vec>(columns_.at(c));
  }

  // Room for rows [0, n) in every column (n at most kChunkCapacity): writers
  // reserve before they write. Room grows by doubling and is kept, so a
  // reused chunk stops allocating once it has held its largest pull.
  void reserve(std::size_t n) {
    if (n <= room_) return;
    const std::size_t grown = std::min(kChunkCapacity, std::max(n, room_ * 2));
    for (Column& c : columns_) std::visit([&](auto& v) { v.reserve(grown); }, c);
    room_ = grown;
  }
  std::size_t room() const { return room_; }

  // Exchanges column c with column `oc` of `other` (both of one type), so an
  // operator that passes its input's rows on hands up the input's columns
  // without copying a cell. Both chunks must have room for kChunkCapacity
  // rows: each then keeps room for every row it may be given.
  void swap_column(std::size_t c, DataChunk& other, std::size_t oc) {
    TAVRISK_ASSERT(c < columns_.size() && oc < other.columns_.size());
    TAVRISK_ASSERT(types_[c] == other.types_[oc] && room_ == kChunkCapacity && other.room_ == kChunkCapacity);
    std::swap(columns_[c], other.columns_[oc]);
  }

  // Outer rows filled, at most kChunkCapacity.
  std::size_t size() const { return size_; }
  void set_size(std::size_t n) {
    TAVRISK_ASSERT(n <= kChunkCapacity && (n <= room_ || columns_.empty()));
    size_ = n;
  }
  SelectionVector& selection() { return selection_; }
  const SelectionVector& selection() const { return selection_; }

  // The inner rows of outer row r: [run_begin(r), run_end(r)).
  std::size_t run_begin(std::size_t r) const {
    TAVRISK_ASSERT(r + 1 < offsets_.size());
    return offsets_[r];
  }
  std::size_t run_end(std::size_t r) const {
    TAVRISK_ASSERT(r + 1 < offsets_.size());
    return offsets_[r + 1];
  }
  std::size_t inner_size() const { return offsets_.empty() ? 0 : offsets_.back(); }
  // Appends the next outer row's run of `length` inner rows, which the
  // caller writes at [inner_size() before the call, + length).
  void close_run(std::size_t length) {
    if (offsets_.empty()) offsets_.push_back(0);
    offsets_.push_back(offsets_.back() + length);
  }

  // Empties the chunk for the next pull: no rows, every row selected.
  void clear() {
    size_ = 0;
    selection_.select_all();
    offsets_.clear();
  }

  // Rows the chunk stands for: its selected rows, or for a factorised chunk
  // the inner rows of its selected outer rows.
  std::size_t flat_count() const {
    const std::size_t n = selection_.count(size_);
    if (!factorised_) return n;
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = selection_.row(i);
      total += run_end(r) - run_begin(r);
    }
    return total;
  }
  // Calls visit(outer row, inner row) for every row the chunk stands for, in
  // order; the inner row is kNoInner in a flat chunk.
  template <class Visit>
  void for_each_row(Visit&& visit) const {
    const std::size_t n = selection_.count(size_);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t r = selection_.row(i);
      if (!factorised_) {
        visit(r, kNoInner);
        continue;
      }
      for (std::size_t k = run_begin(r); k < run_end(r); ++k) visit(r, k);
    }
  }

 private:
  static Column make(ColumnType t) {
    switch (t) {
      case ColumnType::NodeId:
        return Column(std::in_place_type<NodeIdVector>);
      case ColumnType::EdgeId:
        return Column(std::in_place_type<EdgeIdVector>);
      case ColumnType::Int64:
        return Column(std::in_place_type<Int64Vector>);
      case ColumnType::Double:
        return Column(std::in_place_type<DoubleVector>);
      case ColumnType::Bool:
        return Column(std::in_place_type<BoolVector>);
      case ColumnType::Value:
        break;
    }
    return Column(std::in_place_type<ValueVector<V>>);
  }

  std::vector<ColumnType> types_;
  std::vector<Column> columns_;
  std::vector<bool> inner_;
  bool factorised_ = false;
  std::size_t size_ = 0;
  std::size_t room_ = 0;
  SelectionVector selection_;
  std::vector<std::size_t> offsets_;  // factorised: outer row r's run is [offsets_[r], offsets_[r + 1])
};

}  // namespace tavrisk::runtime

// PropertyColumn: one property of a run of nodes or relationships, as
// GraphStore::read_node_property and read_edge_property fill it: row i
// holds the value of the i-th id asked for, or null.
//
// The values are typed when every value read has one scalar kind (integers,
// floats, booleans, or strings) and PropertyValues otherwise, so readers
// never see the store's dense, sparse or mixed column encodings. A null mask
// says which rows hold a value; a null row's typed slot holds 0, false or an
// empty string.
//
// Ownership: the caller owns the column and reuses it across reads (its
// arrays keep their room). Strings are views into the store: valid until
// the store's next write, like every read under the store's shared lock.
// No lock inside; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "graph/model/property.h"

namespace tavrisk::graph {

class PropertyColumn {
 public:
  // Null: no row holds a value. Value: the rows hold more than one kind, or
  // a kind without a typed form (lists, maps, temporal values, vectors).
  enum class Kind : std::uint8_t { Null, Integer, Float, Boolean, String, Value };

  Kind kind() const { return kind_; }
  std::size_t size() const { return size_; }
  bool valid(std::size_t row) const { return ((validity_[row >> 6] >> (row & 63)) & 1) != 0; }
  // The null mask: bit i of word i / 64 set when row i holds a value.
  std::span<const std::uint64_t> validity() const { return validity_; }
  std::size_t valid_count() const;

  // The typed values; empty unless the column has that kind.
  std::span<const std::int64_t> integers() const { return span_of(integers_, Kind::Integer); }
  std::span<const double> floats() const { return span_of(floats_, Kind::Float); }
  std::span<const std::uint8_t> booleans() const { return span_of(booleans_, Kind::Boolean); }
  std::span<const std::string_view> strings() const { return span_of(strings_, Kind::String); }
  // Kind Value: every row, a null row as the null PropertyValue.
  std::span<const PropertyValue> values() const { return span_of(values_, Kind::Value); }

  // Row `row` as an owned value (Null for a null row), whatever the kind.
  PropertyValue get(std::size_t row) const;

 private:
  friend struct ColumnFiller;  // the store's column reads (store_columns.cpp)

  template <class T>
  std::span<const T> span_of(const std::vector<T>& v, Kind k) const {
    return kind_ == k ? std::span<const T>(v.data(), size_) : std::span<const T>();
  }

  // Empties the column to `rows` null rows of kind Null, keeping its room.
  void reset(std::size_t rows);
  // Stores a value of the given kind at the row, which must be null so far;
  // the column turns into kind Value when the kinds disagree.
  void put_integer(std::size_t row, std::int64_t v);
  void put_float(std::size_t row, double v);
  void put_boolean(std::size_t row, bool v);
  void put_string(std::size_t row, std::string_view v);
  // Any value; a scalar goes through its typed put, the null value is skipped.
  void put_value(std::size_t row, const PropertyValue& v);
  // The typed put: into `typed` while the kind allows, else as `wide(v)`.
  template <class T, class Wide>
  void put_typed(std::size_t row, Kind k, std::vector<T>& typed, T v, Wide wide);
  // Makes `k` the column's kind when it is still Null; false when another
  // kind is already set (the caller then stores a PropertyValue).
  bool claim(Kind k);
  // Moves every value into `values_` and makes the kind Value.
  void widen();
  void mark(std::size_t row) { validity_[row >> 6] |= std::uint64_t{1} << (row & 63); }

  Kind kind_ = Kind::Null;
  std::size_t size_ = 0;
  std::vector<std::uint64_t> validity_;
  std::vector<std::int64_t> integers_;
  std::vector<double> floats_;
  std::vector<std::uint8_t> booleans_;
  std::vector<std::string_view> strings_;
  std::vector<PropertyValue> values_;
};

}  // namespace tavrisk::graph

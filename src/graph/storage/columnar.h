// ColumnStore: property values by row (a node or edge id's number) and property
// name, one column per name.
//
// Ownership: the GraphStore owns two of these (node and edge properties); a
// column owns its values. Thread safety: no lock inside; the store's owner holds
// the store's read-write lock around every call (writes exclusive, reads shared).
//
// A column whose values are all of one scalar kind keeps them unboxed, either
// dense (a value array indexed by row - base plus a validity bitmap) or sparse
// (a row-to-value hash map), and switches between the two by comparing their
// estimated memory. A column that sees a second kind becomes Mixed for good.
#pragma once

#include "base/relocating_array.h"

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "graph/model/hash.h"
#include "graph/model/property.h"

namespace tavrisk::graph::storage {

using Row = std::uint64_t;

// Memory model of the two forms, in bits. D: dense cost per row of the span
// (one slot plus one validity bit). S: 64 x the bytes of one map entry (row key,
// slot, control byte), so that S / 7 is an entry at the map's 7/8 load.
struct ColumnCost {
  std::uint64_t dense_per_row;
  std::uint64_t sparse_numerator;
};
inline constexpr ColumnCost kIntegerCost{65, 1088};
inline constexpr ColumnCost kFloatCost{65, 1088};
inline constexpr ColumnCost kStringCost{129, 1600};
inline constexpr ColumnCost kBooleanCost{9, 640};

// Whether `span` rows stored densely cost less than `values` map entries:
// span x D < (values x S) / 7, both products saturating.
bool dense_is_cheaper(ColumnCost cost, std::uint64_t span, std::uint64_t values);

// Sparse columns are judged for promotion only at these sizes, because judging
// scans the whole map.
inline bool promotion_due(std::uint64_t entries) {
  return entries >= 1024 && (entries & (entries - 1)) == 0;
}

enum class ColumnKind : std::uint8_t { Integer, Float, String, Boolean, Mixed };
enum class ColumnForm : std::uint8_t { Sparse, Dense, Mixed };

// Storage of one scalar element type. Booleans are kept as one byte each.
template <class T>
struct ColumnTraits;
template <>
struct ColumnTraits<std::int64_t> {
  using Slot = std::int64_t;
  static constexpr ColumnKind kind = ColumnKind::Integer;
  static constexpr PropertyKind property_kind = PropertyKind::Integer;
  static constexpr ColumnCost cost = kIntegerCost;
  static Slot from(const PropertyValue& v) { return v.as_integer(); }
  static PropertyValue to(const Slot& s) { return PropertyValue::integer(s); }
};
template <>
struct ColumnTraits<double> {
  using Slot = double;
  static constexpr ColumnKind kind = ColumnKind::Float;
  static constexpr PropertyKind property_kind = PropertyKind::Float;
  static constexpr ColumnCost cost = kFloatCost;
  static Slot from(const PropertyValue& v) { return v.as_float(); }
  static PropertyValue to(const Slot& s) { return PropertyValue::floating(s); }
};
// Strings are kept as the values themselves: a long text's bytes are shared
// with the value stored and with every value read back, never copied.
template <>
struct ColumnTraits<std::string> {
  using Slot = PropertyValue;
  static constexpr ColumnKind kind = ColumnKind::String;
  static constexpr PropertyKind property_kind = PropertyKind::String;
  static constexpr ColumnCost cost = kStringCost;
  static Slot from(const PropertyValue& v) { return v; }
  static PropertyValue to(const Slot& s) { return s; }
};
template <>
struct ColumnTraits<bool> {
  using Slot = std::uint8_t;
  static constexpr ColumnKind kind = ColumnKind::Boolean;
  static constexpr PropertyKind property_kind = PropertyKind::Boolean;
  static constexpr ColumnCost cost = kBooleanCost;
  static Slot from(const PropertyValue& v) { return v.as_bool() ? 1 : 0; }
  static PropertyValue to(const Slot& s) { return PropertyValue::boolean(s != 0); }
};

// The typed values of one column, dense or sparse.
template <class T>
class ColumnData {
 public:
  using Traits = ColumnTraits<T>;
  using Slot = typename Traits::Slot;

  struct Dense {
    // Grown by realloc: a column that grows with a bulk load keeps its
    // pages instead of copying them into fresh ones at every doubling.
    RelocatingArray<Slot> values;           // position i holds row base + i
    RelocatingArray<std::uint64_t> validity;  // bit i set when position i holds a value
    Row base = 0;
    std::uint64_t count = 0;            // number of set validity bits
  };
  using Sparse = absl::flat_hash_map<Row, Slot>;

  // The element stored for the row, or nullptr.
  const Slot* get(Row row) const;
  // Stores a value of this column's kind, switching form when that is cheaper.
  void set(Row row, Slot value);
  // Removes the row's value; never changes the form or shrinks the arrays.
  void remove(Row row);
  // A dense form ends at its last value and gives back the room past it.
  void give_back_room() noexcept;

  bool is_dense() const { return std::holds_alternative<Dense>(data_); }
  const Dense* dense() const { return std::get_if<Dense>(&data_); }
  const Sparse* sparse() const { return std::get_if<Sparse>(&data_); }
  std::uint64_t size() const;

  // Calls fn(row, slot) for every held value (rows ascending when dense).
  template <class F>
  void for_each(F&& fn) const {
    if (const Dense* d = dense()) {
      for (std::size_t w = 0; w < d->validity.size(); ++w) {
        std::uint64_t bits = d->validity[w];
        while (bits != 0) {
          const std::size_t pos = w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
          bits &= bits - 1;
          fn(d->base + pos, d->values[pos]);
        }
      }
    } else {
      for (const auto& [row, slot] : std::get<Sparse>(data_)) fn(row, slot);
    }
  }

 private:
  void set_dense(Dense& d, Row row, Slot&& value);
  void promote_if_cheaper(Sparse& s);
  void demote(Dense& d, Row row, Slot&& value);

  std::variant<Sparse, Dense> data_;
};

using MixedData = absl::flat_hash_map<Row, PropertyValue>;

// One property's values. Created by its first value; see the file comment for
// how its kind and form change.
class Column {
 public:
  explicit Column(ColumnKind kind);

  ColumnKind kind() const;
  ColumnForm form() const;

  // The row's value; Null when the row has none.
  PropertyValue get(Row row) const;
  // Whether the row has a value (for Mixed: an entry, a stored Null included).
  bool has(Row row) const;
  void set(Row row, PropertyValue value);
  void remove(Row row);
  // See ColumnData::give_back_room; nothing for a Mixed column.
  void give_back_room() noexcept;
  // Number of rows that hold a value.
  std::uint64_t size() const;

  // Typed access for readers that know the kind; nullptr for other kinds.
  template <class T>
  const ColumnData<T>* typed() const {
    return std::get_if<ColumnData<T>>(&data_);
  }
  const MixedData* mixed() const { return std::get_if<MixedData>(&data_); }

 private:
  template <class T>
  void become_mixed(ColumnData<T>& typed, Row row, PropertyValue value);

  std::variant<ColumnData<std::int64_t>, ColumnData<double>, ColumnData<std::string>, ColumnData<bool>, MixedData>
      data_;
};

class ColumnStore {
 public:
  // The row's value for the property; Null when there is no column or no value.
  PropertyValue get_property(Row row, std::string_view name) const;
  // Stores the value, creating the column (its kind chosen by the value) on first use.
  void set_property(Row row, std::string_view name, PropertyValue value);
  // As set_property, reporting what the row held before: `had` and `old`
  // (when it had a value). Returns the column's position; a new column is
  // added at the end.
  std::size_t exchange_property(Row row, std::string_view name, PropertyValue value, bool& had,
                                PropertyValue& old);
  // Removes the row's value from the named column; nothing when there is none.
  void remove_property(Row row, std::string_view name);
  // Removes the row's value from every column (a node or edge was deleted).
  void remove_row(Row row);

  // The named column, or nullptr. Columns are only ever added; only a
  // statement's rollback takes back the ones it added (drop_columns_from).
  const Column* column(std::string_view name) const;
  // The named column's position in columns(), or nullopt.
  std::optional<std::size_t> find(std::string_view name) const;
  // The column at a position, for restoring a value a statement changed.
  Column& column_at(std::size_t i) { return columns_[i]; }
  // Removes the row's value from every column, appending (position, value)
  // for each column that held one to `out`.
  void take_row(Row row, std::vector<std::pair<std::uint32_t, PropertyValue>>& out);
  // The same, handing each to take(position, value).
  template <class Take>
  void take_row(Row row, Take&& take) {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      Column& c = columns_[i];
      if (!c.has(row)) continue;
      take(static_cast<std::uint32_t>(i), c.get(row));
      c.remove(row);
    }
  }
  // Drops the columns from position `count` on (columns a rolled-back
  // statement created).
  void drop_columns_from(std::size_t count);
  // Dense columns end at their last value and give back the room past it
  // (rows whose values a deletion or a rollback removed). Never fails.
  void give_back_room() noexcept;
  const std::vector<Column>& columns() const { return columns_; }
  // names()[i] names columns()[i].
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<Column> columns_;
  std::vector<std::string> names_;
  StringMap<std::size_t> index_;
};

}  // namespace tavrisk::graph::storage

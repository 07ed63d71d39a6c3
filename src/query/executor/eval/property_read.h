// Property reads: var.key for a row, the property of one value, and a cursor
// that reads one fixed var.key for many rows.
//
// Nodes and relationships are read from the store at the moment of the
// access: the column store first (the primary property storage), then the
// node's visible version or the relationship's record. The store is borrowed
// read-only; views returned here borrow the row, the store or the caller's
// scratch value and are valid only while those are unchanged. No locks: the
// caller holds the store's lock for the whole evaluation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "graph/model/property.h"
#include "graph/storage/columnar.h"
#include "query/executor/eval/prop_view.h"
#include "query/executor/record/execution_error.h"
#include "query/executor/record/record.h"
#include "query/executor/record/value.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

using graph::GraphStore;

// Remembers where column stores keep property names, so that reading the
// same var.key on many rows skips the name lookup. Keyed by the column store
// and the location of the key's bytes (an expression's key string stays put
// while the expression lives); every hit is checked against the store's name
// table, so an entry left over from another store or key can never answer
// wrongly. Owned by one user at a time (an operator, or a thread); no lock.
class ColumnIndexCache {
 public:
  const graph::storage::Column* find(const graph::storage::ColumnStore& columns, std::string_view key) {
    Slot& slot = slots_[slot_of(&columns, key.data())];
    if (slot.store == &columns && slot.key == key.data() && slot.index < columns.names().size() &&
        same_text(columns.names()[slot.index], key)) {
      return &columns.columns()[slot.index];
    }
    const graph::storage::Column* column = columns.column(key);
    if (column) {
      slot.store = &columns;
      slot.key = key.data();
      slot.index = static_cast<std::size_t>(column - columns.columns().data());
    }
    return column;
  }

  // The cache of the calling thread, for callers that keep none.
  static ColumnIndexCache& for_thread();

 private:
  struct Slot {
    const graph::storage::ColumnStore* store = nullptr;
    const char* key = nullptr;
    std::size_t index = 0;
  };
  static std::size_t slot_of(const void* store, const char* key) {
    const auto mix = reinterpret_cast<std::uintptr_t>(store) ^
                     (reinterpret_cast<std::uintptr_t>(key) * 0x9E3779B97F4A7C15ULL);
    return (mix >> 17) % kSlots;
  }
  static constexpr std::size_t kSlots = 16;
  Slot slots_[kSlots]{};
};

// A property key and where the store's node and relationship column tables
// keep its column. Resolved when a plan is compiled, if the column exists
// then; columns are only ever added, so a resolved index stays right for that
// store. A key with no column yet (one a write of the same statement may
// create) is looked up by name at each read. Immutable once built.
class PropertyKey {
 public:
  PropertyKey() = default;
  PropertyKey(std::string_view text, const GraphStore* store);

  std::string_view text() const noexcept { return text_.view(); }
  // The key's column among the store's node (or relationship) columns, or
  // nullptr when there is none.
  const graph::storage::Column* node_column(const GraphStore& store) const;
  const graph::storage::Column* edge_column(const GraphStore& store) const;

 private:
  static constexpr std::uint32_t kUnresolved = 0xFFFFFFFFu;
  const graph::storage::Column* lookup(const graph::storage::ColumnStore& columns,
                                       const graph::storage::ColumnStore* resolved_in, std::uint32_t index) const;

  Name text_;
  const graph::storage::ColumnStore* node_columns_ = nullptr;
  const graph::storage::ColumnStore* edge_columns_ = nullptr;
  std::uint32_t node_index_ = kUnresolved;
  std::uint32_t edge_index_ = kUnresolved;
};

// The value of a node's property straight from a dense typed column, for
// evaluators' hot paths; false when the fast route does not apply (no
// column, a sparse or mixed column, no value for the row), and the caller
// resolves the property in full.
inline bool dense_column_read(const graph::storage::Column* column, std::uint64_t row, PropView& out) {
  if (!column) return false;
  auto dense_slot = [row](const auto* data) -> decltype(&data->dense()->values[0]) {
    if (!data) return nullptr;
    const auto* d = data->dense();
    if (!d || row < d->base) return nullptr;
    const std::uint64_t pos = row - d->base;
    if (pos >= d->values.size() || ((d->validity[pos >> 6] >> (pos & 63)) & 1) == 0) return nullptr;
    return &d->values[pos];
  };
  if (const auto* v = dense_slot(column->typed<std::int64_t>())) {
    out.set_int(*v);
    return true;
  }
  if (const auto* v = dense_slot(column->typed<std::string>())) {
    out.set_string(v->as_string());
    return true;
  }
  if (const auto* v = dense_slot(column->typed<double>())) {
    out.set_float(*v);
    return true;
  }
  return false;
}
inline bool dense_column_read(const graph::storage::ColumnStore& columns_of_kind, std::uint64_t row,
                              std::string_view key, ColumnIndexCache& cache, PropView& out) {
  return dense_column_read(cache.find(columns_of_kind, key), row, out);
}

// The property named `key` of any value, written into `out` as a view; Null
// for anything absent. See Value::resolve_property for the rules.
void resolve_property_into(const Value& value, std::string_view key, const GraphStore& store, PropView& out,
                           std::optional<PropertyValue>& scratch, ColumnIndexCache& columns);
// The same for a compiled key.
void resolve_property_into(const Value& value, const PropertyKey& key, const GraphStore& store, PropView& out,
                           std::optional<PropertyValue>& scratch);
// The same returning the view, which may point into `scratch`.
PropView resolve_property_view(const Value& value, std::string_view key, const GraphStore& store,
                               PropertyValue& scratch);

// Part `key` (year, month, ..., epochMillis) of a date-time, as a property
// read of it gives it: an integer, or null for another key or a date-time
// outside the calendar's range.
void datetime_part(std::int64_t millis, std::string_view key, PropView& out);

}  // namespace tavrisk::executor

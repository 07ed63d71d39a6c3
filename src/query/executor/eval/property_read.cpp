/*
 * Finds the property a key names in a value and returns it as a view. resolve_with picks the route
 * by the value's kind: nodes and edges try their column first and then their record, date-times
 * and durations compute a part, property maps look up an entry. The two resolve_property_into
 * overloads differ only in how they find the column, through a ColumnIndexCache or an index kept
 * in a PropertyKey. Views borrow from the store or the value, except that a property taken from a
 * fetched edge moves into the caller's scratch, which must then outlive the view.
 */
#include "query/executor/eval/property_read.h"

#include <array>

#include "graph/store.h"
#include "query/executor/eval/temporal_math.h"

namespace tavrisk::executor {

namespace {

using graph::storage::Column;
using graph::storage::ColumnData;
using graph::storage::ColumnStore;
using K = graph::PropertyKind;

// The column's value for the row, borrowed, into `out`; false when the row
// has none.
// A dense column's slot for the row, read in place; nullptr when absent.
template <class T>
inline const typename ColumnData<T>::Slot* slot_of_row(const ColumnData<T>& data, std::uint64_t row) {
  if (const auto* d = data.dense()) {
    // The subtraction may wrap, which is well defined for unsigned values, and the test against
    // base then rejects the row: base 10 and row 7 never reach the bitmap.
    const std::uint64_t pos = row - d->base;
    if (row < d->base || pos >= d->values.size()) return nullptr;
    if (((d->validity[pos >> 6] >> (pos & 63)) & 1) == 0) return nullptr;
    return &d->values[pos];
  }
  return data.get(row);
}

// Tries each column type in turn. On false out is untouched, and the caller goes on to the record.
bool column_value(const Column& column, std::uint64_t row, PropView& out) {
  if (const auto* d = column.typed<std::int64_t>()) {
    const auto* v = slot_of_row(*d, row);
    if (v) out.set_int(*v);
    return v != nullptr;
  }
  if (const auto* d = column.typed<std::string>()) {
    const auto* v = slot_of_row(*d, row);
    if (v) out.set_string(v->as_string());
    return v != nullptr;
  }
  if (const auto* d = column.typed<double>()) {
    const auto* v = slot_of_row(*d, row);
    if (v) out.set_float(*v);
    return v != nullptr;
  }
  if (const auto* d = column.typed<bool>()) {
    const auto* v = slot_of_row(*d, row);
    if (v) out.set_bool(*v != 0);
    return v != nullptr;
  }
  if (const auto* m = column.mixed()) {
    auto it = m->find(row);
    // A stored null counts as absent, so the record is still asked.
    if (it == m->end() || it->second.is_null()) return false;
    out.assign(it->second);
    return true;
  }
  return false;
}

void entry_into(const graph::PropertyMap& map, std::string_view key, PropView& out) {
  auto it = map.find(key);
  if (it == map.end()) {
    out.set_null();
  } else {
    out.assign(it->second);
  }
}

void node_property(NodeId id, const Node* materialised, std::string_view key, const GraphStore& store,
                   PropView& out, const Column* column) {
  // The column is asked before the materialised copy, so where both have a value the store's
  // column wins.
  if (column) {
    if (column_value(*column, id.value, out)) return;
  }
  // Fetched only when the value carries no node of its own; a node the store does not find reads
  // as null.
  if (!materialised) materialised = store.get_node(id);
  if (materialised) {
    entry_into(materialised->properties, key, out);
  } else {
    out.set_null();
  }
}

void edge_record_property(EdgeId id, std::string_view key, const GraphStore& store, PropView& out,
                          std::optional<PropertyValue>& scratch) {
  std::optional<Edge> edge = store.get_edge_at_version(id, GraphStore::current_version);
  if (!edge) return out.set_null();
  auto it = edge->properties.find(key);
  if (it == edge->properties.end()) return out.set_null();
  // Moved out of the local edge, which is destroyed on return. The emplace also destroys what
  // scratch held, so an earlier view into it ends here.
  out.assign(scratch.emplace(std::move(it->second)));
}

void edge_property(EdgeId id, const Edge* materialised, std::string_view key, const GraphStore& store,
                   PropView& out, std::optional<PropertyValue>& scratch, const Column* column) {
  if (column) {
    if (column_value(*column, id.value, out)) return;
  }
  // Only the last route, with neither a column value nor a materialised edge, fills scratch.
  if (materialised) return entry_into(materialised->properties, key, out);
  edge_record_property(id, key, store, out, scratch);
}

void duration_part(const graph::Duration& d, std::string_view key, PropView& out) {
  if (key == "months") return out.set_int(d.months);
  if (key == "days") return out.set_int(d.days);
  if (key == "hours") return out.set_int(d.seconds / 3600);
  // Hours and seconds are totals of the seconds field, minutes a remainder within the hour: 3725
  // seconds give hours 1, minutes 2, seconds 3725 and secondsOfMinute 5. Division truncates toward
  // zero, so -90 gives minutes -1 and secondsOfMinute -30.
  if (key == "minutes" || key == "minutesOfHour") return out.set_int(d.seconds % 3600 / 60);
  if (key == "seconds") return out.set_int(d.seconds);
  if (key == "nanoseconds") return out.set_int(d.nanos);
  if (key == "secondsOfMinute") return out.set_int(d.seconds % 60);
  out.set_null();
}

// Column access through a remembered index; false sends the caller to its
// fallback.

// Moves a built value from the optional scratch into the caller's plain one,
// re-pointing the view at it.
PropView into_plain_scratch(const PropView& v, std::optional<PropertyValue>& built, PropertyValue& scratch) {
  if (!built || v.full != &*built) return v;
  scratch = std::move(*built);
  // The view is rebuilt because its pointer, and the bytes of a string, may still refer to the
  // moved-from optional.
  return PropView::of(scratch);
}

PropertyValue owned_result(const PropView& v, std::optional<PropertyValue>& scratch) {
  // A value already built for this read can be moved out; anything else is copied, so the result
  // no longer depends on the store.
  if (scratch && v.full == &*scratch) return std::move(*scratch);
  return v.materialize();
}

}  // namespace

void datetime_part(std::int64_t millis, std::string_view key, PropView& out) {
  const std::optional<DateTimeParts> parts = split_datetime(millis);
  if (!parts) return out.set_null();
  if (key == "year") return out.set_int(parts->date.year);
  if (key == "month") return out.set_int(parts->date.month);
  if (key == "day") return out.set_int(parts->date.day);
  if (key == "hour") return out.set_int(parts->second_of_day / 3600);
  // For 12:34:56 second_of_day is 45296: 45296 / 60 is 754, and 754 % 60 gives minute 34.
  if (key == "minute") return out.set_int(parts->second_of_day / 60 % 60);
  if (key == "second") return out.set_int(parts->second_of_day % 60);
  if (key == "millisecond") return out.set_int(parts->millisecond);
  if (key == "epochMillis") return out.set_int(millis);
  out.set_null();
}

ColumnIndexCache& ColumnIndexCache::for_thread() {
  // One cache per thread, made on first use, so no lock is needed as long as the reference stays
  // on its thread.
  thread_local ColumnIndexCache cache;
  return cache;
}

namespace {

// The property of any value; `node_column` and `edge_column` find the key's
// column of either kind when the value needs one.
template <class NodeColumn, class EdgeColumn>
void resolve_with(const Value& value, std::string_view key, const GraphStore& store, PropView& out,
                  std::optional<PropertyValue>& scratch, NodeColumn&& node_column, EdgeColumn&& edge_column) {
  // The column finders are called only in the node and edge cases, so reading a part of a
  // date-time costs no column lookup.
  switch (value.kind()) {
    case Value::Kind::Node: {
      const NodeValue& n = *value.as_node();
      return node_property(n.id, &n.node, key, store, out, node_column());
    }
    case Value::Kind::NodeRef:
      return node_property(value.as_node_ref()->id, nullptr, key, store, out, node_column());
    case Value::Kind::Edge: {
      const EdgeValue& e = *value.as_edge();
      return edge_property(e.id, &e.edge, key, store, out, scratch, edge_column());
    }
    case Value::Kind::EdgeRef:
      return edge_property(value.as_edge_ref()->id, nullptr, key, store, out, scratch, edge_column());
    case Value::Kind::Property: {
      const PropertyValue& p = *value.as_property();
      switch (p.kind()) {
        case K::DateTime:
          return datetime_part(p.as_datetime(), key, out);
        case K::Duration:
          return duration_part(p.as_duration(), key, out);
        case K::Map:
          return entry_into(p.as_map(), key, out);
        default:
          return out.set_null();
      }
    }
    default:
      return out.set_null();
  }
}

}  // namespace

void resolve_property_into(const Value& value, std::string_view key, const GraphStore& store, PropView& out,
                           std::optional<PropertyValue>& scratch, ColumnIndexCache& columns) {
  resolve_with(
      value, key, store, out, scratch, [&] { return columns.find(store.node_columns(), key); },
      [&] { return columns.find(store.edge_columns(), key); });
}

void resolve_property_into(const Value& value, const PropertyKey& key, const GraphStore& store, PropView& out,
                           std::optional<PropertyValue>& scratch) {
  resolve_with(
      value, key.text(), store, out, scratch, [&] { return key.node_column(store); },
      [&] { return key.edge_column(store); });
}

PropertyKey::PropertyKey(std::string_view text, const GraphStore* store) : text_(text) {
  if (!store) return;
  auto index_in = [&](const ColumnStore& columns) {
    const Column* column = columns.column(text);
    // An index is kept rather than a pointer, since the column table may move as it grows.
    return column ? static_cast<std::uint32_t>(column - columns.columns().data()) : kUnresolved;
  };
  node_columns_ = &store->node_columns();
  edge_columns_ = &store->edge_columns();
  node_index_ = index_in(*node_columns_);
  edge_index_ = index_in(*edge_columns_);
}

const Column* PropertyKey::lookup(const ColumnStore& columns, const ColumnStore* resolved_in,
                                  std::uint32_t index) const {
  // The index holds only for the store it was resolved in. kUnresolved fails the size test and
  // falls to the lookup by name, which remembers no missing column and so finds one created later.
  if (resolved_in == &columns && index < columns.columns().size()) return &columns.columns()[index];
  return ColumnIndexCache::for_thread().find(columns, text_.view());
}

const Column* PropertyKey::node_column(const GraphStore& store) const {
  return lookup(store.node_columns(), node_columns_, node_index_);
}

const Column* PropertyKey::edge_column(const GraphStore& store) const {
  return lookup(store.edge_columns(), edge_columns_, edge_index_);
}

PropView resolve_property_view(const Value& value, std::string_view key, const GraphStore& store,
                               PropertyValue& scratch) {
  // This optional is local to the call, so a value placed in it must move to the caller's scratch
  // before returning.
  std::optional<PropertyValue> built;
  PropView v;
  resolve_property_into(value, key, store, v, built, ColumnIndexCache::for_thread());
  return into_plain_scratch(v, built, scratch);
}

PropertyValue Value::resolve_property(std::string_view key, const GraphStore& store) const {
  std::optional<PropertyValue> scratch;
  PropView v;
  resolve_property_into(*this, key, store, v, scratch, ColumnIndexCache::for_thread());
  return owned_result(v, scratch);
}

}  // namespace tavrisk::executor

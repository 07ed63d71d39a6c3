/*
 * Resolves variable.key by finding the bound value in the row and choosing a source by its kind.
 * Nodes and relationships try their column first and fall back to a property map, dates and
 * durations compute the part from the key, and maps look the key up. Results travel as borrowed
 * views. A value taken from a temporary relationship record is moved into the caller's scratch
 * first, and the owning forms check for that before they build a value of their own.
 */
#include "query/executor/record/property_read.h"

#include <array>

#include "graph/store.h"
#include "query/executor/eval/temporal_math.h"

namespace tavrisk::executor {

namespace {

using graph::storage::Column;
using graph::storage::ColumnData;
using graph::storage::ColumnStore;
using K = graph::PropertyKind;

// Where a column store keeps a property name, remembered per thread so that
// evaluating the same var.key on many rows skips the name lookup. Entries are
// checked against the store's name table on every hit, so an entry left over
// from another store or another key can never return a wrong column.
class ColumnIndexCache {
 public:
  // The slot is picked from the addresses of the store and of the key's bytes, not from the key's
  // text. Equal text at another address therefore just takes the full lookup.
  const Column* find(const ColumnStore& columns, std::string_view key) {
    Slot& slot = slots_[slot_of(&columns, key.data())];
    // The range check must come before the name is read: the store may have fewer columns than
    // when the index was remembered.
    if (slot.store == &columns && slot.key == key.data() && slot.index < columns.names().size()) {
      const std::string& name = columns.names()[slot.index];
      // Matching addresses prove nothing about the text, since memory can be reused and a view can
      // start at the same byte with another length. The name decides.
      if (name.size() == key.size() && name == key) return &columns.columns()[slot.index];
    }
    const Column* column = columns.column(key);
    // A missing column is not remembered, so a column added later is found by the next lookup.
    if (column) {
      slot.store = &columns;
      slot.key = key.data();
      // The pointer difference is the index only because the column lies in the array behind
      // columns(); find uses the same index for names().
      slot.index = static_cast<std::size_t>(column - columns.columns().data());
    }
    return column;
  }

 private:
  struct Slot {
    const ColumnStore* store = nullptr;
    const char* key = nullptr;
    std::size_t index = 0;
  };
  // Two pairs that fall into one slot merely overwrite each other. That costs a full lookup,
  // because find compares the store and key held in the slot.
  static std::size_t slot_of(const void* store, const char* key) {
    const auto mix = reinterpret_cast<std::uintptr_t>(store) ^ (reinterpret_cast<std::uintptr_t>(key) * 0x9E3779B97F4A7C15ULL);
    return (mix >> 17) % kSlots;
  }
  static constexpr std::size_t kSlots = 64;
  std::array<Slot, kSlots> slots_{};
};

const Column* find_column(const ColumnStore& columns, std::string_view key) {
  // One cache serves node and edge columns alike; the column store's address in the slot keeps
  // them apart.
  thread_local ColumnIndexCache cache;
  return cache.find(columns, key);
}

// The column's value for the row, borrowed; Null when the row has none.
PropView column_view(const Column& column, std::uint64_t row) {
  // The first type that matches settles the answer: a row without a value returns Null at once
  // instead of trying the other types.
  if (const auto* d = column.typed<std::int64_t>()) {
    if (const auto* v = d->get(row)) return PropView::integer(*v);
    return PropView::null();
  }
  if (const auto* d = column.typed<std::string>()) {
    if (const auto* v = d->get(row)) return PropView::string(*v);
    return PropView::null();
  }
  if (const auto* d = column.typed<double>()) {
    if (const auto* v = d->get(row)) return PropView::floating(*v);
    return PropView::null();
  }
  if (const auto* d = column.typed<bool>()) {
    if (const auto* v = d->get(row)) return PropView::boolean(*v != 0);
    return PropView::null();
  }
  if (const auto* m = column.mixed()) {
    if (auto it = m->find(row); it != m->end()) return PropView::of(it->second);
  }
  return PropView::null();
}

PropView entry_view(const graph::PropertyMap& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? PropView::null() : PropView::of(it->second);
}

// The id's number is the row in the column. A Null from the column means no value there, so the
// search goes on to the copy carried by the value or, without one, to the store's node. When both
// hold the key, the column wins over the copy.
PropView node_property(NodeId id, const Node* materialised, std::string_view key, const GraphStore& store) {
  if (const Column* column = find_column(store.node_columns(), key)) {
    PropView v = column_view(*column, id.value);
    if (!v.is_null()) return v;
  }
  if (materialised) return entry_view(materialised->properties, key);
  const Node* node = store.get_node(id);
  return node ? entry_view(node->properties, key) : PropView::null();
}

// Follows the order of node_property, but the store hands out a relationship as a temporary
// record, which is why this one needs scratch.
PropView edge_property(EdgeId id, const Edge* materialised, std::string_view key, const GraphStore& store,
                       PropertyValue& scratch) {
  if (const Column* column = find_column(store.edge_columns(), key)) {
    PropView v = column_view(*column, id.value);
    if (!v.is_null()) return v;
  }
  if (materialised) return entry_view(materialised->properties, key);
  std::optional<Edge> edge = store.get_edge_at_version(id, GraphStore::current_version);
  if (!edge) return PropView::null();
  auto it = edge->properties.find(key);
  if (it == edge->properties.end()) return PropView::null();
  // The record dies when this function returns, so the value is moved out before a view of it is
  // made.
  scratch = std::move(it->second);
  return PropView::of(scratch);
}

// For second_of_day 45296 the hour is 45296 / 3600 = 12, the minute is 754 % 60 = 34 and the
// second is 56. When the split fails, every key reads as Null, epochMillis included.
PropView datetime_part(std::int64_t millis, std::string_view key) {
  const std::optional<DateTimeParts> parts = split_datetime(millis);
  if (!parts) return PropView::null();
  if (key == "year") return PropView::integer(parts->date.year);
  if (key == "month") return PropView::integer(parts->date.month);
  if (key == "day") return PropView::integer(parts->date.day);
  if (key == "hour") return PropView::integer(parts->second_of_day / 3600);
  if (key == "minute") return PropView::integer(parts->second_of_day / 60 % 60);
  if (key == "second") return PropView::integer(parts->second_of_day % 60);
  if (key == "millisecond") return PropView::integer(parts->millisecond);
  if (key == "epochMillis") return PropView::integer(millis);
  return PropView::null();
}

// Hours and seconds are totals of the seconds field, while minutes are what is left within the
// hour. With 3725 seconds: hours 1, minutes 2, seconds 3725, secondsOfMinute 5. With 90000
// seconds, hours is 25 and days is unaffected.
PropView duration_part(const graph::Duration& d, std::string_view key) {
  if (key == "months") return PropView::integer(d.months);
  if (key == "days") return PropView::integer(d.days);
  if (key == "hours") return PropView::integer(d.seconds / 3600);
  if (key == "minutes" || key == "minutesOfHour") return PropView::integer(d.seconds % 3600 / 60);
  if (key == "seconds") return PropView::integer(d.seconds);
  if (key == "nanoseconds") return PropView::integer(d.nanos);
  if (key == "secondsOfMinute") return PropView::integer(d.seconds % 60);
  return PropView::null();
}

// Column access through a remembered index; the fallback is the caller's.
PropView remembered_column(std::optional<std::uint32_t>& remembered, const ColumnStore& columns,
                           std::string_view key, std::uint64_t row) {
  // The key is compared only until an index is remembered. After that the index alone picks the
  // column, so a cursor relies on columns keeping their positions.
  if (!remembered) {
    const Column* column = columns.column(key);
    // Nothing is remembered here, so the next row asks again and can pick up a column created
    // meanwhile.
    if (!column) return PropView::null();
    remembered = static_cast<std::uint32_t>(column - columns.columns().data());
  }
  if (*remembered >= columns.columns().size()) return PropView::null();
  return column_view(columns.columns()[*remembered], row);
}

}  // namespace

// Full nodes and relationships pass the copy they carry, while references pass nullptr and so fall
// back to the store. Kinds without properties, runtime maps among them, read as Null;
// read_property_view handles such maps before it calls this. Only the relationship cases write to
// scratch.
PropView resolve_property_view(const Value& value, std::string_view key, const GraphStore& store,
                               PropertyValue& scratch) {
  switch (value.kind()) {
    case Value::Kind::Node: {
      const NodeValue& n = *value.as_node();
      return node_property(n.id, &n.node, key, store);
    }
    case Value::Kind::NodeRef:
      return node_property(value.as_node_ref()->id, nullptr, key, store);
    case Value::Kind::Edge: {
      const EdgeValue& e = *value.as_edge();
      return edge_property(e.id, &e.edge, key, store, scratch);
    }
    case Value::Kind::EdgeRef:
      return edge_property(value.as_edge_ref()->id, nullptr, key, store, scratch);
    case Value::Kind::Property: {
      const PropertyValue& p = *value.as_property();
      switch (p.kind()) {
        case K::DateTime:
          return datetime_part(p.as_datetime(), key);
        case K::Duration:
          return duration_part(p.as_duration(), key);
        case K::Map:
          return entry_view(p.as_map(), key);
        default:
          return PropView::null();
      }
    }
    default:
      return PropView::null();
  }
}

PropertyValue Value::resolve_property(std::string_view key, const GraphStore& store) const {
  PropertyValue scratch;
  PropView v = resolve_property_view(*this, key, store, scratch);
  // A view that points at the local scratch would dangle after the return, so the scratch value
  // itself is handed back.
  if (v.full == &scratch) return scratch;
  return v.materialize();
}

ExecResult<PropView> read_property_view(const Record& row, std::string_view variable, std::string_view key,
                                        const GraphStore& store, PropertyValue& scratch, const Value** map_entry) {
  *map_entry = nullptr;
  const Value* bound = row.get(variable);
  // An unbound variable is an error, whereas a missing property of a bound one is just Null.
  if (!bound) return std::unexpected(ExecutionError::variable_not_found(std::string(variable)));
  if (const ValueMap* map = bound->as_map()) {
    // A non-null map_entry tells the caller that the variable held a map. An absent key therefore
    // points at this Null, which is static because the pointer outlives the call.
    static const Value kNull;
    const Value* entry = map->find(key);
    *map_entry = entry ? entry : &kNull;
    return PropView::null();
  }
  return resolve_property_view(*bound, key, store, scratch);
}

ExecResult<Value> read_property(const Record& row, std::string_view variable, std::string_view key,
                                const GraphStore& store) {
  PropertyValue scratch;
  const Value* entry = nullptr;
  auto v = read_property_view(row, variable, key, store, scratch, &entry);
  if (!v) return std::unexpected(std::move(v.error()));
  // The entry is tested before the view, because for a map the view is only a placeholder Null.
  if (entry) return *entry;
  if (v->full == &scratch) return Value(std::move(scratch));
  return Value(v->materialize());
}

PropertyCursor::PropertyCursor(std::string_view variable, std::string_view key) : variable_(variable), key_(key) {}

// Unlike resolve_property_view, this does not consult the copy carried by a node or relationship
// value: after the remembered column it goes to the store. An unbound variable gives Null here,
// not an error.
PropView PropertyCursor::read_view(const Record& row, const GraphStore& store, PropertyValue& scratch) {
  const Value* bound = row.get(variable_.view());
  if (!bound) return PropView::null();
  const std::string_view key = key_.view();
  if (auto id = bound->node_id()) {
    PropView v = remembered_column(node_column_, store.node_columns(), key, id->value);
    if (!v.is_null()) return v;
    const Node* node = store.get_node(*id);
    return node ? entry_view(node->properties, key) : PropView::null();
  }
  if (auto id = bound->edge_id()) {
    PropView v = remembered_column(edge_column_, store.edge_columns(), key, id->value);
    if (!v.is_null()) return v;
    std::optional<Edge> edge = store.get_edge_at_version(*id, GraphStore::current_version);
    if (!edge) return PropView::null();
    auto it = edge->properties.find(key);
    if (it == edge->properties.end()) return PropView::null();
    // As in edge_property, the value must leave the local record before the record is destroyed.
    scratch = std::move(it->second);
    return PropView::of(scratch);
  }
  // What remains is neither node nor relationship, so no column applies.
  return resolve_property_view(*bound, key, store, scratch);
}

PropertyValue PropertyCursor::read(const Record& row, const GraphStore& store) {
  PropertyValue scratch;
  PropView v = read_view(row, store, scratch);
  if (v.full == &scratch) return scratch;
  return v.materialize();
}

}  // namespace tavrisk::executor

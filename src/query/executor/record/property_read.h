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

#include "graph/property.h"
#include "query/executor/eval/prop_view.h"
#include "query/executor/operator/execution_error.h"
#include "query/executor/record/record.h"
#include "query/executor/record/value.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

using graph::GraphStore;

// The value of variable.key for the row: a runtime map's entry (the value
// Null when absent), else the property of the bound value as a Property
// value. Fails only when the variable is unbound (VariableNotFound).
ExecResult<Value> read_property(const Record& row, std::string_view variable, std::string_view key,
                                const GraphStore& store);

// The borrowing form of read_property. When the variable is bound to a
// runtime map, `*map_entry` is set to the entry (nullptr when absent: the
// value Null) and the returned view is unused; otherwise `*map_entry` is
// nullptr and the view holds the property. Values that must be built (a
// relationship read from its record) are put into `scratch`.
ExecResult<PropView> read_property_view(const Record& row, std::string_view variable, std::string_view key,
                                        const GraphStore& store, PropertyValue& scratch, const Value** map_entry);

// The property named `key` of any value, as a view; Null for anything absent.
// See Value::resolve_property for the rules.
PropView resolve_property_view(const Value& value, std::string_view key, const GraphStore& store,
                               PropertyValue& scratch);

// Reads one fixed variable.key for many rows, remembering where the store
// keeps that property. Owned by one operator; not shared between threads.
class PropertyCursor {
 public:
  PropertyCursor(std::string_view variable, std::string_view key);

  // variable.key for the row; Null when unbound or absent (a runtime map
  // reads as Null here).
  PropertyValue read(const Record& row, const GraphStore& store);
  // The borrowing form; see read_property_view for `scratch`.
  PropView read_view(const Record& row, const GraphStore& store, PropertyValue& scratch);

  std::string_view variable() const noexcept { return variable_.view(); }
  std::string_view key() const noexcept { return key_.view(); }

 private:
  std::optional<std::uint32_t> node_column_;
  std::optional<std::uint32_t> edge_column_;
  Name variable_;
  Name key_;
};

}  // namespace tavrisk::executor

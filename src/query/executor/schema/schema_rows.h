// What the schema operators share: the text values of their rows, the rows
// of an index or constraint listing, the first relationships of each type
// that the property-key and schema scans look at, and the describe text of a
// (label, keys) pair.
//
// Free functions over the store, called under the lock the executor holds;
// no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graph/model/types.h"
#include "index/manager.h"
#include "query/executor/misc/row_list.h"

namespace tavrisk::graph {
class GraphStore;
}

namespace tavrisk::executor {

// Relationships examined per type by db.propertyKeys() and
// db.schema.visualization().
inline constexpr std::size_t kSchemaEdgeSample = 1000;

inline Value text_value(std::string_view text) { return Value(graph::PropertyValue::string(text)); }

// Rows (label, property, `type`) of the pairs, in the order given.
RowList index_key_rows(const std::vector<index::PropertyIndexKey>& keys, std::string_view type);

// For each relationship type code, the ids of its first `limit` live
// relationships, ascending: one pass over the type-code table in id order,
// which stops once every live relationship has been seen or every type has
// its `limit`.
std::vector<std::vector<graph::EdgeId>> first_edges_per_type(const graph::GraphStore& store, std::size_t limit);

// ":" label "(" keys joined by ", " ")": the EXPLAIN details of the index
// and constraint statements.
std::string label_keys_text(std::string_view label, const std::vector<std::string>& keys);

}  // namespace tavrisk::executor

// Rows of the procedures that give one row per node (pagerank, wcc, scc,
// cdlp, lcc): built from the library's result map, ordered on the value.
// Used by those procedures and by the benchmark that times row building.
// Plain function; the store is only read (under the caller's shared lock).
#pragma once

#include <algorithm>
#include <cmath>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "query/executor/record/record.h"

namespace tavrisk::executor {

enum class RowOrder { Ascending, Descending };

// One row per entry of `values` whose node exists: "node" (a reference to the
// node) and `column` (the value), stably sorted on the value. The map's own
// order decides between equal values. Sorting (value, id) pairs first keeps
// the rows themselves from being moved about.
template <class Map, class Key>
inline void append_node_rows(const graph::GraphStore& store, const Map& values, std::string_view column,
                             RowOrder order, std::vector<Record>& rows, Key key_of) {
  using K = decltype(key_of(values.begin()->second));
  std::vector<std::pair<K, graph::NodeId>> entries;
  entries.reserve(values.size());
  for (const auto& [id, value] : values) {
    const graph::NodeId node(id);
    if (store.node_exists(node)) entries.emplace_back(key_of(value), node);
  }
  if (order == RowOrder::Ascending) {
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  } else {
    // Greater first; a NaN (possible only with an extreme damping) after every number.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.first > b.first || (!std::isnan(a.first) && std::isnan(b.first));
    });
  }
  const Name node_name("node");
  const Name value_name(column);
  rows.reserve(rows.size() + entries.size());
  for (const auto& [k, node] : entries) {
    Record& row = rows.emplace_back();
    row.bindings.push_back(Binding{node_name, Value::node_ref(node)});
    if constexpr (std::is_floating_point_v<K>) {
      row.bindings.push_back(Binding{value_name, Value(graph::PropertyValue::floating(k))});
    } else {
      row.bindings.push_back(Binding{value_name, Value(graph::PropertyValue::integer(k))});
    }
  }
}

}  // namespace tavrisk::executor

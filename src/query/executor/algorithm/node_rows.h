// Rows of the procedures that give one row per node (pagerank, wcc, scc,
// cdlp, lcc): built from the library's result map, ordered on the value.
// Used by those procedures and by the benchmark that times row building.
// Plain function; the store is only read (under the caller's shared lock).
#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <vector>

#include "graph/store.h"
#include "query/executor/misc/row_list.h"

namespace tavrisk::executor {

enum class RowOrder { Ascending, Descending };

// One row per entry of `values` whose node exists: the node (a reference)
// and the value, stably sorted on the value; the map's own order decides
// between equal values. Sorting (value, id) pairs first keeps the rows
// themselves from being moved about.
template <class Map, class Key>
inline void append_node_rows(const graph::GraphStore& store, const Map& values, RowOrder order, RowList& rows,
                             Key key_of) {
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
  rows.reserve(rows.size() + entries.size());
  for (const auto& [k, node] : entries) {
    if constexpr (std::is_floating_point_v<K>) {
      rows.add(Value::node_ref(node), Value(graph::PropertyValue::floating(k)));
    } else {
      rows.add(Value::node_ref(node), Value(graph::PropertyValue::integer(k)));
    }
  }
}

}  // namespace tavrisk::executor

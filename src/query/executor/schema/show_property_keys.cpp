/*
 * Merges node keys from the statistics with keys read from a sample of relationships into one
 * sorted list.
 */
#include "query/executor/schema/show_property_keys.h"

#include <set>
#include <string>
#include <vector>

#include "graph/store.h"
#include "query/executor/schema/schema_rows.h"

namespace tavrisk::executor {

ShowPropertyKeysOperator::ShowPropertyKeysOperator() : RowListOperator({"propertyKey"}, "ShowPropertyKeys") {}

ExecResult<RowList> ShowPropertyKeysOperator::compute_rows(const GraphStore& store) {
  // The set both removes repeats, such as a key found under two labels or on nodes and
  // relationships alike, and gives the ascending order of the rows.
  std::set<std::string, std::less<>> keys;
  // Node keys from the statistics snapshot (computed and cached when there
  // is none), so no node is read here.
  const auto statistics = store.statistics();
  for (const auto& entry : statistics->property_stats) keys.insert(entry.first.property);
  for (const std::vector<graph::EdgeId>& edges : first_edges_per_type(store, kSchemaEdgeSample)) {
    for (graph::EdgeId id : edges) {
      // The properties are read at the current version; an id that yields no relationship there
      // adds no keys.
      if (auto edge = store.get_edge_at_version(id, GraphStore::current_version)) {
        for (const auto& entry : edge->properties) keys.insert(entry.first.str());
      }
    }
  }
  RowList rows = new_rows();
  rows.reserve(keys.size());
  for (const std::string& key : keys) rows.add(text_value(key));
  return rows;
}

}  // namespace tavrisk::executor

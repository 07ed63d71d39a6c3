/*
 * Derives the graph's shape from a sample of relationships: it resolves both end nodes of each one
 * and pairs every source label with every target label under the relationship's type. A set shared
 * across all types keeps a triple from being listed twice.
 */
#include "query/executor/schema/schema_visualization.h"

#include <string_view>
#include <tuple>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "graph/store.h"
#include "query/executor/schema/schema_rows.h"

namespace tavrisk::executor {

SchemaVisualizationOperator::SchemaVisualizationOperator()
    : RowListOperator({"source_label", "relationship_type", "target_label"}, "SchemaVisualization") {}

ExecResult<RowList> SchemaVisualizationOperator::compute_rows(const GraphStore& store) {
  // The names point into the store, which no one changes while the rows are
  // computed (the executor holds its lock).
  using Triple = std::tuple<std::string_view, std::string_view, std::string_view>;
  absl::flat_hash_set<Triple> seen;
  RowList rows = new_rows();
  const auto& type_names = store.edge_type_names();
  const auto sample = first_edges_per_type(store, kSchemaEdgeSample);
  for (std::size_t code = 0; code < sample.size(); ++code) {
    // The outer index of the sample is the type code, so it also selects the type's name.
    const std::string_view type = type_names[code];
    for (graph::EdgeId id : sample[code]) {
      const auto ends = store.edge_endpoints(id);
      if (!ends) continue;
      const graph::Node* source = store.get_node(ends->source);
      const graph::Node* target = store.get_node(ends->target);
      if (source == nullptr || target == nullptr) continue;
      // Labels {A, B} to {C} under type T give (A, T, C) and (B, T, C); an end without labels
      // gives no row.
      for (std::string_view from : source->labels) {
        for (std::string_view to : target->labels) {
          // emplace reports true only on the first insertion, so rows keep the order in which
          // triples are first met.
          if (seen.emplace(from, type, to).second) rows.add(text_value(from), text_value(type), text_value(to));
        }
      }
    }
  }
  return rows;
}

}  // namespace tavrisk::executor

/*
 * Hands the stored definition to the graph store, which creates the index, and turns the snapshot
 * it returns into a single row. A refusal by the store becomes a runtime error, and then no row is
 * made.
 */
#include "query/executor/hierarchy/create_hierarchy_index.h"

#include "graph/store.h"
#include "query/executor/hierarchy/hierarchy_rows.h"

namespace tavrisk::executor {

namespace {

// "{name} on {types}", the types joined by "|".
std::string create_details(const index::hierarchy::HierarchySpec& spec) {
  std::string out = spec.name + " on ";
  for (std::size_t i = 0; i < spec.edge_types.size(); ++i) {
    if (i > 0) out += '|';
    out += spec.edge_types[i];
  }
  return out;
}

}  // namespace

// The base class is initialized before spec_, so create_details reads `spec` while it is still
// whole; only then is it moved.
CreateHierarchyIndexOperator::CreateHierarchyIndexOperator(index::hierarchy::HierarchySpec spec)
    : RowListOperator(hierarchy_info_columns(), "CreateHierarchyIndex", create_details(spec),
                      std::string(kReadOnlyMessage)),
      spec_(std::move(spec)) {}

ExecResult<RowList> CreateHierarchyIndexOperator::compute_rows_mut(GraphStore& store, std::string_view) {
  auto info = store.create_hierarchy_index(spec_);
  if (!info) return std::unexpected(hierarchy_error(info.error()));
  RowList rows = new_rows();
  add_info_row(rows, *info);
  return rows;
}

}  // namespace tavrisk::executor

/*
 * Asks the store to rebuild the index called name_ and turns its answer into a single row, or a
 * failure into the statement's error.
 */
#include "query/executor/hierarchy/rebuild_hierarchy_index.h"

#include "graph/store.h"
#include "query/executor/hierarchy/hierarchy_rows.h"

namespace tavrisk::executor {

// The base is initialised before name_, so it reads name before the move empties it.
RebuildHierarchyIndexOperator::RebuildHierarchyIndexOperator(std::string name)
    : RowListOperator(hierarchy_info_columns(), "RebuildHierarchyIndex", name, std::string(kReadOnlyMessage)),
      name_(std::move(name)) {}

ExecResult<RowList> RebuildHierarchyIndexOperator::compute_rows_mut(GraphStore& store, std::string_view) {
  auto info = store.rebuild_hierarchy_index(name_);
  if (!info) return std::unexpected(hierarchy_error(info.error()));
  RowList rows = new_rows();
  add_info_row(rows, *info);
  return rows;
}

}  // namespace tavrisk::executor

/*
 * Turns the registry's list of hierarchy indexes into rows, one per entry and in the list's own
 * order; with no index registered the row list stays empty.
 */
#include "query/executor/hierarchy/show_hierarchy_indexes.h"

#include "graph/store.h"
#include "query/executor/hierarchy/hierarchy_rows.h"

namespace tavrisk::executor {

ShowHierarchyIndexesOperator::ShowHierarchyIndexesOperator()
    : RowListOperator(hierarchy_info_columns(), "ShowHierarchyIndexes") {}

ExecResult<RowList> ShowHierarchyIndexesOperator::compute_rows(const GraphStore& store) {
  const auto infos = store.hierarchy_indexes()->list();
  RowList rows = new_rows();
  rows.reserve(infos.size());
  for (const auto& info : infos) add_info_row(rows, info);
  return rows;
}

}  // namespace tavrisk::executor

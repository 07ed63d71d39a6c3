/*
 * Removes the named index through the graph store and returns an empty row list, or the store's
 * refusal as a runtime error.
 */
#include "query/executor/hierarchy/drop_hierarchy_index.h"

#include "graph/store.h"
#include "query/executor/hierarchy/hierarchy_rows.h"

namespace tavrisk::executor {

// The base receives `name` as its detail text before the same string is moved into name_.
DropHierarchyIndexOperator::DropHierarchyIndexOperator(std::string name)
    : RowListOperator({}, "DropHierarchyIndex", name, std::string(kReadOnlyMessage)), name_(std::move(name)) {}

ExecResult<RowList> DropHierarchyIndexOperator::compute_rows_mut(GraphStore& store, std::string_view) {
  if (auto dropped = store.drop_hierarchy_index(name_); !dropped) {
    return std::unexpected(hierarchy_error(dropped.error()));
  }
  return new_rows();
}

}  // namespace tavrisk::executor

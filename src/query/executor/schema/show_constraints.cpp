/*
 * Lists the registry's unique constraints through the row builder shared with the index listing,
 * with the fixed text "UNIQUE" in the type column.
 */
#include "query/executor/schema/show_constraints.h"

#include "graph/store.h"
#include "query/executor/schema/schema_rows.h"

namespace tavrisk::executor {

ShowConstraintsOperator::ShowConstraintsOperator()
    : RowListOperator({"label", "property", "type"}, "ShowConstraints") {}

ExecResult<RowList> ShowConstraintsOperator::compute_rows(const GraphStore& store) {
  return index_key_rows(store.property_indexes()->list_constraints(), "UNIQUE");
}

}  // namespace tavrisk::executor

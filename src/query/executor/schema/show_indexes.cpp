/*
 * Lists the registry's property indexes through the row builder shared with the constraint
 * listing, with "BTREE" as the type of each row.
 */
#include "query/executor/schema/show_indexes.h"

#include "graph/store.h"
#include "query/executor/schema/schema_rows.h"

namespace tavrisk::executor {

ShowIndexesOperator::ShowIndexesOperator() : RowListOperator({"label", "property", "type"}, "ShowIndexes") {}

ExecResult<RowList> ShowIndexesOperator::compute_rows(const GraphStore& store) {
  return index_key_rows(store.property_indexes()->list_indexes(), "BTREE");
}

}  // namespace tavrisk::executor
